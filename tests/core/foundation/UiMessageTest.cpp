// Program messages that worker threads post to a window by role: they travel through the UI
// bridge and find their receiver only when they are delivered.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "core/foundation/UiBridge.h"

namespace {

// Queues the posted calls until the test (the UI thread) runs them.
class CQueueBridge : public IUiBridge {
public:
    // Several workers post at the same time, so the queue is only touched under the lock.
    void Post(std::function<void()> fn) override {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(fn));
    }
    // Takes the whole queue out under the lock and runs the calls after releasing it. A call that
    // posts again therefore does not block on the mutex; its new call waits for the next RunAll.
    // Returns how many calls ran.
    int RunAll() {
        std::vector<std::function<void()>> queue;
        {
            std::lock_guard lock(m_mutex);
            queue.swap(m_queue);
        }
        for (auto& fn : queue)
            fn();
        return static_cast<int>(queue.size());
    }

private:
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_queue;
};

struct SDelivered {
    EUiReceiver receiver;
    std::uint32_t message;
    std::int32_t wParam, lParam;
    int router;
};

// Notes its own id with each message, so a test can tell which router was installed at the time of
// delivery.
class CRecordingRouter : public IUiMessageRouter {
public:
    CRecordingRouter(int id, std::vector<SDelivered>& out) : m_id(id), m_out(out) {}
    void Deliver(EUiReceiver receiver, std::uint32_t message, std::int32_t wParam, std::int32_t lParam) override {
        m_out.push_back({receiver, message, wParam, lParam, m_id});
    }

private:
    int m_id;
    // Owned by the test and must outlive the router.
    std::vector<SDelivered>& m_out;
};

class UiMessages : public ::testing::Test {
protected:
    // The bridge and the router are global. The destructor takes both out while m_bridge still
    // exists, so no later test posts into a destroyed object.
    UiMessages() { SetUiBridge(&m_bridge); }
    ~UiMessages() override {
        SetUiMessageRouter(nullptr);
        SetUiBridge(nullptr);
    }
    CQueueBridge m_bridge;
    std::vector<SDelivered> m_delivered;
};

TEST_F(UiMessages, WorkersPostAndTheReceiverIsFoundAtDelivery) {
    CRecordingRouter first(1, m_delivered), second(2, m_delivered);
    SetUiMessageRouter(&first);
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([i] {
            // lParam tells the sender: k stays below 100, so lParam / 100 gives the worker back.
            // 307 comes from worker 3, which is odd and posts to MainGrid.
            for (int k = 0; k < 50; ++k)
                PostUiMessage(i % 2 ? EUiReceiver::MainGrid : EUiReceiver::MainFrame, 0x9024, 'F', i * 100 + k);
        });
    for (auto& t : workers)
        t.join();
    SetUiMessageRouter(&second); // the window was replaced before the messages arrived
    // 4 workers with 50 messages each; all of them must reach the second router although the first
    // was installed when they were posted.
    EXPECT_EQ(m_bridge.RunAll(), 200);
    ASSERT_EQ(m_delivered.size(), 200u);
    for (const SDelivered& d : m_delivered) {
        EXPECT_EQ(d.router, 2);
        EXPECT_EQ(d.message, 0x9024u);
        EXPECT_EQ(d.receiver, (d.lParam / 100) % 2 ? EUiReceiver::MainGrid : EUiReceiver::MainFrame);
    }
}

TEST_F(UiMessages, WithoutARouterAtDeliveryTheMessageIsDropped) {
    CRecordingRouter router(1, m_delivered);
    SetUiMessageRouter(&router);
    PostUiMessage(EUiReceiver::MainFrame, 0x9024, '2', -3);
    SetUiMessageRouter(nullptr); // the frame went away
    // The queued call itself still runs and is counted; only its delivery finds no router.
    EXPECT_EQ(m_bridge.RunAll(), 1);
    EXPECT_TRUE(m_delivered.empty());
}

// Uses no fixture and so has no bridge: the message must have reached the router before
// PostUiMessage returns, as the router is taken out right after it.
TEST(UiMessagesWithoutBridge, AreDeliveredAtOnce) {
    std::vector<SDelivered> delivered;
    CRecordingRouter router(7, delivered);
    SetUiMessageRouter(&router);
    PostUiMessage(EUiReceiver::MainGrid, 0x7A, 0, 0);
    SetUiMessageRouter(nullptr);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].receiver, EUiReceiver::MainGrid);
}

} // namespace
