#include "core/foundation/DeviceThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A gate a thread waits at until the test opens it; it ignores every stop request.
struct SGate {
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    void Open() {
        {
            std::lock_guard hold(lock);
            open = true;
        }
        cv.notify_all();
    }
    void Wait() {
        std::unique_lock hold(lock);
        cv.wait(hold, [&] { return open; });
    }
};

// A thread that ignores the stop for a moment is reported once, then joined: the join returns
// only after the thread ended, so what it still touches is alive while it runs.
TEST(DeviceThreads, ALateThreadIsReportedAndJoinedNotLeftRunning) {
    SGate gate;
    std::vector<std::string> lines;
    auto touched = std::make_unique<std::atomic<int>>(0);
    std::atomic<bool> endedAtReport{true};
    std::atomic<int>* seen = touched.get();
    // The report is the moment the join has given up waiting: only then does the thread go on.
    CThreadOwner owner(1ms, [&](const std::string& line) {
        lines.push_back(line);
        endedAtReport = seen->load() != 0;
        gate.Open();
    });
    owner.Start("slow adapter", [&gate, seen] {
        gate.Wait();
        seen->store(1);
    });
    EXPECT_EQ(owner.Join("slow adapter"), 1);
    EXPECT_FALSE(endedAtReport.load()) << "the thread was reported while it still ran";
    EXPECT_EQ(touched->load(), 1) << "the join returned before the late thread ended";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("slow adapter"), std::string::npos) << lines[0];
    EXPECT_EQ(owner.Count("slow adapter"), 0);
    touched.reset(); // a detached thread would still be able to reach it
}

// A thread that watches its stop token ends when the join asks it; nothing is reported.
TEST(DeviceThreads, AJoinAsksTheThreadsOfItsGroupToStop) {
    std::vector<std::string> lines;
    CThreadOwner owner(10min, [&](const std::string& line) { lines.push_back(line); });
    std::atomic<int> stopped{0};
    for (int i = 0; i < 3; ++i)
        owner.Start("meter", [&stopped](std::stop_token stop) {
            std::mutex lock;
            std::condition_variable_any cv;
            std::unique_lock hold(lock);
            cv.wait(hold, stop, [] { return false; });
            stopped.fetch_add(1);
        });
    EXPECT_EQ(owner.Count("meter"), 3);
    EXPECT_EQ(owner.Join("meter"), 3);
    EXPECT_EQ(stopped.load(), 3);
    EXPECT_TRUE(lines.empty());
}

// Joins and reaps touch only their own group: a group's join leaves the others running, a reap
// joins only the threads that ended.
TEST(DeviceThreads, JoinsAndReapsKeepToTheirGroup) {
    CThreadOwner owner;
    SGate gate;
    std::atomic<int> quick{0};
    owner.Start("held", [&gate] { gate.Wait(); });
    owner.Start("quick", [&quick] { quick.fetch_add(1); });
    EXPECT_EQ(owner.Join("quick"), 1);
    EXPECT_EQ(quick.load(), 1);
    EXPECT_EQ(owner.Count("held"), 1);
    EXPECT_EQ(owner.Running("held"), 1);
    owner.Reap("held");
    EXPECT_EQ(owner.Count("held"), 1) << "a reap joined a thread that still runs";

    gate.Open();
    EXPECT_EQ(owner.JoinAll(), 1);
    EXPECT_EQ(owner.Count("held"), 0);
}

// A thread that joins its own group does not wait for itself; it stays kept for a later join.
TEST(DeviceThreads, AThreadNeverJoinsItself) {
    CThreadOwner owner;
    std::atomic<int> joinedBySelf{-1};
    SGate started;
    owner.Start("modem", [&] {
        joinedBySelf = owner.Join("modem");
        started.Open();
    });
    started.Wait();
    EXPECT_EQ(joinedBySelf.load(), 0);
    EXPECT_EQ(owner.Join("modem"), 1);
}

// A thread the system does not create is no thread of the owner: the start says so, nothing of
// it stays kept, and a join after it neither waits for it nor reports it. The groups started
// beside it run and are joined as usual.
TEST(DeviceThreads, AThreadThatCannotBeCreatedLeavesNothingToJoin) {
    std::vector<std::string> lines;
    CThreadOwner owner(5s, [&](const std::string& line) { lines.push_back(line); });
    owner.SetStartRefusal([](const std::string& group) { return group == "meter"; });
    std::atomic<int> ran{0};
    try {
        owner.Start("meter", [&ran] { ran.fetch_add(1); });
        ADD_FAILURE() << "a refused start returned as if the thread ran";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EAGAIN);
    }
    owner.Start("receiver", [&ran] { ran.fetch_add(10); });
    EXPECT_EQ(owner.Count("meter"), 0) << "a thread never created is kept";
    EXPECT_EQ(owner.JoinAll(), 1);
    EXPECT_EQ(ran.load(), 10);
    EXPECT_TRUE(lines.empty()) << lines.front();

    owner.SetStartRefusal(nullptr);
    owner.Start("meter", [&ran] { ran.fetch_add(1); });
    EXPECT_EQ(owner.Join("meter"), 1);
    EXPECT_EQ(ran.load(), 11);
}

} // namespace
