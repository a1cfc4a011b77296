// A search over a port that a device thread of this program serves: the start-up detection thread
// and the manager's single-port probe pass the port over. The thread's exchanges with its device
// go on and none fails, the device hears nothing but the thread's own requests, and the port the
// thread holds open stays open. The same for a device found whose thread has not started yet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/log/DebugOut.h"
#include "ports/DetectionHooks.h"
#include "ports/DetectionThread.h"
#include "ports/PortKeep.h"
#include "ports/PortProbe.h"
#include "ports/PortRecords.h"

namespace {

using namespace std::chrono_literals;

constexpr int kServedPort = 1; // the port of the detection thread's first test number
constexpr char kServingGroup[] = "served port's device";
constexpr char kRequest[] = "PING\r";
constexpr char kAnswer[] = "PONG\r\n";
constexpr int kExchangesBeside = 3;    // exchanges of the thread before and after the search
constexpr auto kClosedBetween = 100ms; // the port closed between two exchanges, as between polls

// A device thread that asks its device and reads the answer, over and over, with the port open
// all the time or closed between two exchanges (as the meter threads close it between polls).
class CServingThread {
public:
    explicit CServingThread(bool closeBetween) : m_bCloseBetween(closeBetween) {
        EXPECT_TRUE(StartPortThread(kServingGroup, kServedPort, [this] { Run(); }));
    }
    ~CServingThread() {
        m_bStop = true;
        DeviceThreads().Join(kServingGroup);
    }
    CServingThread(const CServingThread&) = delete;
    CServingThread& operator=(const CServingThread&) = delete;

    int Answered() const { return m_nAnswered.load(); }
    int Failed() const { return m_nFailed.load(); }
    // Waits until the thread has closed its port after an exchange (the search then comes in its
    // pause, as between two polls of a meter).
    void WaitUntilClosed() const {
        const int closes = m_nCloses.load();
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (m_nCloses.load() == closes && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
    }
    // Waits until the thread has had count more answers than now; false when they did not come.
    bool WaitForMoreAnswers(int count) const {
        const int until = Answered() + count;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (Answered() < until && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms); // the thread's exchanges take their own time
        return Answered() >= until;
    }

private:
    void Run() {
        CIrdaPort com;
        while (!m_bStop) {
            if (!com.IsPortOpen(kServedPort) && !com.OpenCOM(kServedPort, 9600, 3)) {
                ++m_nFailed;
                continue;
            }
            (Exchange(com) ? m_nAnswered : m_nFailed).fetch_add(1);
            if (m_bCloseBetween) {
                com.CloseCOM(kServedPort);
                ++m_nCloses;
                std::this_thread::sleep_for(kClosedBetween);
            }
        }
        if (com.IsPortOpen(kServedPort))
            com.CloseCOM(kServedPort);
    }
    // One request and its whole answer within a second.
    static bool Exchange(CIrdaPort& com) {
        constexpr int kLength = sizeof kRequest - 1;
        if (com.WriteCOM(kServedPort, kRequest, kLength) != kLength)
            return false;
        std::string got;
        const auto end = std::chrono::steady_clock::now() + 1s;
        while (got.find(kAnswer) == std::string::npos && std::chrono::steady_clock::now() < end) {
            char byte = 0;
            const int n = com.ReadCOM(kServedPort, &byte, 1, 1);
            if (n < 0)
                return false;
            if (n == 1)
                got += byte;
        }
        return got == kAnswer;
    }

    const bool m_bCloseBetween;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nAnswered{0};
    std::atomic<int> m_nFailed{0};
    std::atomic<int> m_nCloses{0};
};

// What the device heard, with the thread's own requests taken out.
std::string HeardBesideTheRequests(std::string heard) {
    for (auto at = heard.find(kRequest); at != std::string::npos; at = heard.find(kRequest))
        heard.erase(at, sizeof kRequest - 1);
    return heard;
}

TEST(ServedPort, ASearchPassesOverAPortItsDeviceThreadServes) {
    enum class EUse { OpenAllTheTime, ClosedBetweenExchanges, FoundWaitingForItsThread };
    const struct {
        const char* name;
        std::function<void()> search;
    } searches[] = {
        {"the detection thread", [] { EXPECT_EQ(ComPortTestThreadFunction(), kServedPort); }},
        {"the single-port probe",
         [] {
             SetPortType(kServedPort, -1); // as the manager resets the port's record before
             EXPECT_EQ(PortProbe_ThreadProc(kServedPort), 1);
             EXPECT_EQ(GetPortField(kServedPort, &SPortInfo::nProbeStep), 12) << "the record shows a search";
         }},
    };
    const struct {
        const char* name;
        EUse use;
    } uses[] = {
        {"a thread with its port open", EUse::OpenAllTheTime},
        {"a thread that closes its port between exchanges", EUse::ClosedBetweenExchanges},
        {"a device found whose thread starts later", EUse::FoundWaitingForItsThread},
    };
    for (const auto& search : searches) {
        for (const auto& use : uses) {
            SCOPED_TRACE(std::string(search.name) + ", " + use.name);
            CPortTestEnv env;
            gTVS.nMaxPort = 255;
            g_PortTimings.nByteReadCapMs = 2;
            g_PortTimings.nBlockReadCapMs = 200;
            std::mutex traceLock;
            std::string traces;
            SetDebugSink([&](const std::string& line) {
                std::lock_guard guard(traceLock);
                traces += line;
            });
            // The meter readers the probes try ask the meter as the program's do: a sign-on.
            SDetectionHooks hooks;
            const auto signOn = [](int port, int) {
                (void)CIrdaPort().WriteCOM(port, "/?!\r\n", 5);
                return 0;
            };
            hooks.GetSMLStatusC = signOn;
            hooks.ReadIEC1107ModeC = signOn;
            SetDetectionHooks(hooks);
            CPtyDevice device;
            ASSERT_TRUE(device.IsOpen());
            device.Script().OnRequest(kRequest, kAnswer);
            MapComPortPath(kServedPort, device.SlavePath());
            SetPortUsed(kServedPort, true);

            CIrdaPort com;
            std::optional<CServingThread> thread;
            if (use.use == EUse::FoundWaitingForItsThread) {
                // The search that found it left the port open for the thread.
                ASSERT_EQ(com.OpenCOM(kServedPort, 9600, 3), 1);
                AwaitPortThread(kServedPort);
            } else {
                thread.emplace(use.use == EUse::ClosedBetweenExchanges);
                ASSERT_TRUE(thread->WaitForMoreAnswers(kExchangesBeside)) << "the thread does not read its device";
                if (use.use == EUse::ClosedBetweenExchanges)
                    thread->WaitUntilClosed();
            }
            const int opens = device.HostOpens();

            search.search();

            if (thread) {
                EXPECT_TRUE(thread->WaitForMoreAnswers(kExchangesBeside)) << "the thread's reads stopped";
                EXPECT_EQ(thread->Failed(), 0) << "exchanges of the thread failed";
                thread.reset();
            } else {
                EXPECT_TRUE(com.IsPortOpen(kServedPort)) << "the search closed the port of the device found";
                EXPECT_EQ(device.HostOpens(), opens) << "the search opened the device";
                HandOverAwaitedKeep(kServedPort); // as its thread takes the port
                com.CloseCOM(kServedPort);
            }
            EXPECT_EQ(HeardBesideTheRequests(device.Script().Received()), "") << "the search wrote to the device";
            {
                std::lock_guard guard(traceLock);
                EXPECT_NE(traces.find("COM1 served by a device thread"), std::string::npos) << traces;
            }
            SetDebugSink(nullptr);
            SetDetectionHooks({});
            EXPECT_FALSE(IsPortKept(kServedPort)) << "the port is kept after its thread and the search ended";
        }
    }
}

} // namespace
