/*
 * Drives switch, dimmer and counter commands by name pattern through a small tree and checks what
 * reaches the cells, the node buffer, the fake devices, the log and the save hook. The first tests
 * call the command function directly on the test thread. The last two go through a bridge with its
 * own thread that plays the UI thread, while the test thread acts as the worker. The fixture
 * installs the hooks and the node buffer before any command and takes them away before its members
 * die.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "GridFakes.h"
#include "core/foundation/Clock.h"
#include "core/foundation/UiBridge.h"
#include "grid/ControlCommands.h"
#include "grid/GridLog.h"
#include "grid/GridServices.h"
#include "grid/RefreshScheduler.h"

namespace {

// Notes each reset as text in call order and returns a different reading per kind, so a test can
// tell from a saved or logged number which counter it came from.
class CFakeDevices : public IControllableDevices {
public:
    std::optional<double> ResetEdlCounter(int group, int counter) override {
        resets.push_back("edl " + std::to_string(group) + " " + std::to_string(counter));
        return 1234.5;
    }
    std::optional<double> ResetS0Counter(int node) override {
        resets.push_back("s0 " + std::to_string(node));
        return 77;
    }
    std::optional<double> ResetModbusCounter(int device, int channel) override {
        resets.push_back("modbus " + std::to_string(device) + " " + std::to_string(channel));
        return 9;
    }
    std::optional<double> ResetRainCounter(int group) override {
        resets.push_back("rain " + std::to_string(group));
        return 12.25;
    }
    // Four devices per bus: the root "Modbus-I/O 2" has bus index 1, which starts at 4, so node 2
    // (index 1) becomes device 5.
    int FirstModbusDevice(int bus) override { return bus * 4; }
    std::vector<std::string> resets;
};

class ControlCommandsTest : public CGridFixture {
protected:
    // Two read cycles are set because commands are ignored before the second one. The pump starts
    // as "Off", which the first ON command needs to count as a change.
    void SetUp() override {
        CGridFixture::SetUp();
        gTVS.nReadCycles = 2;
        bSwitchRequest = 0;
        SetControllableDevices(&devices);
        SetGridLogHook([this](const char* cat, const char* label, const char* text, int n) {
            log.push_back(std::string(cat) + "|" + label + "|" + (text ? text : "") + "|" + std::to_string(n));
            return 1;
        });
        SGridServices services;
        services.SaveItemCell = [this](CTabulorixTree&, CTreeItem*, int sub, const std::string& text) {
            saved.push_back(std::to_string(sub) + "=" + text);
        };
        SetGridServices(services);
        std::memset(buffer, 0, sizeof buffer);
        // The adapter points into the fixture's own buffer, so TearDown has to clear the pointer
        // before the fixture is destroyed.
        gTVS.g_TLNAdapters[0].pNodes = buffer;
        tarvelin = tree.InsertRootItem(Row("Tarvelin 1", {"", "", "", "", "COM1"}));
        sw = tree.InsertItem(tarvelin, Row("1", {"11111111000005", "0", "Garden Pump", "", "", "Off"}));
        pot = tree.InsertItem(tarvelin, Row("2", {"2222222200002C", "0", "Dimmer"}));
    }
    void TearDown() override {
        gTVS.g_TLNAdapters[0].pNodes = nullptr;
        SetControllableDevices(nullptr);
        SetGridLogHook(nullptr);
        SetGridServices({});
        CGridFixture::TearDown();
    }
    // Returns how many rows the command counted, starting from zero on every call.
    int Exec(const std::string& pattern, const std::string& value) {
        int count = 0;
        ExecOnAllControllableItems(tree, pattern, 2, value, count);
        return count;
    }
    CFakeDevices devices;
    std::vector<std::string> log, saved;
    SNodeInfo buffer[32];
    CTreeItem *tarvelin, *sw, *pot;
};

TEST_F(ControlCommandsTest, SwitchingByPatternOnceAndOnlyForOnOff) {
    // The steps share one row and build on each other: the expected text after a refused command
    // is what the step before left behind, so their order matters.
    struct {
        const char* pattern;
        const char* value;
        int count;
        const char* shown;
    } steps[] = {
        {"G", "ON", 0, "Off"},                                  // a pattern of one character changes nothing
        {"garden_*", "on", 1, "On"},                            // prefix, any case, blanks as '_'
        {"Garden_Pump", "ON", 0, "On"},                         // already on
        {"Garden Pump", "OFF", 0, "On"},                        // the pattern must use '_'
        {"Garden_Pum", "OFF", 0, "On"},                         // no '*': one character short never matches
        {"Garden_Pum?", "12", 0, "On"},                         // a number on a switch row changes nothing
        {"G*", "OFF", 1, "Off"},         {"*", "ON", 0, "Off"}, // a lone star is too short a pattern
    };
    for (const auto& s : steps) {
        EXPECT_EQ(Exec(s.pattern, s.value), s.count) << s.pattern << " " << s.value;
        EXPECT_EQ(sw->GetInfo()->GetSubItem(5), s.shown) << s.pattern << " " << s.value;
    }
    EXPECT_EQ(bSwitchRequest.load(), 1);
    // Two of the steps really switched the pump, and refused commands leave no log entry. The
    // logged name has '_' in place of the blank.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "EOI|Garden_Pump|ON|0");
}

// The dimmer is node 2, so its request lands in buffer[1]. Refused values show up as the request
// of the case before: after "255" the inputs "256", "-1" and "-300" leave 255 in place. A single
// "0" leaves it too, while "00" writes 0.
TEST_F(ControlCommandsTest, PotentiometerTakesOnly0To255) {
    struct {
        const char* value;
        int request;
    } cases[] = {{"12", 12}, {"255", 255}, {"256", 255}, {"-1", 255}, {"-300", 255}, {"0", 255}, {"00", 0}, {"x1", 0}};
    for (const auto& c : cases) {
        Exec("Dimmer", c.value);
        EXPECT_EQ(buffer[1].anRaw[1], c.request) << c.value;
    }
    EXPECT_EQ(bSwitchRequest.load(), 0) << "the potentiometer raises no switch request";
}

// Both refusals leave the pump "Off", so the last ON still finds something to change and counts 1.
// Option 33 marks the rebuild of the tree.
TEST_F(ControlCommandsTest, NothingBeforeTheSecondReadCycleOrWhileTheTreeIsRebuilt) {
    gTVS.nReadCycles = 1;
    EXPECT_EQ(Exec("G*", "ON"), 0);
    gTVS.nReadCycles = 2;
    SetOption(33);
    EXPECT_EQ(Exec("G*", "ON"), 0);
    ClearOption(33);
    EXPECT_EQ(Exec("G*", "ON"), 1);
}

// "Meter*" matches five rows, but the Modbus row on channel 3 is not reset, which gives the count
// of 4. Node numbers reach the devices counted from zero: S0 node 3 arrives as 2.
TEST_F(ControlCommandsTest, CounterResetsOnlyForTheValueZero) {
    CTreeItem* edl = tree.InsertRootItem(Row("EDL-1"));
    tree.InsertItem(edl, Row("1", {"00000000002000F8", "0", "Meter A"}));
    CTreeItem* s0 = tree.InsertRootItem(Row("S0-1"));
    tree.InsertItem(s0, Row("3", {"00000000000000DE", "0", "Meter B"}));
    CTreeItem* modbus = tree.InsertRootItem(Row("Modbus-I/O 2"));
    tree.InsertItem(modbus, Row("2.4", {"000000000000F0F8", "0", "Meter C"}));
    tree.InsertItem(modbus, Row("2.3", {"000000000000F0F8", "0", "Meter C3"}));
    CTreeItem* weather = tree.InsertRootItem(Row("WEATHER"));
    tree.InsertItem(weather, Row("1", {"0000000000800AF8", "0", "Meter Rain"}));

    EXPECT_EQ(Exec("Meter*", "1"), 0);
    EXPECT_EQ(Exec("Meter*", "ZERO"), 0) << "a word is no zero";
    EXPECT_TRUE(devices.resets.empty());
    EXPECT_EQ(Exec("Meter*", "0"), 4) << "EDL, S0, Modbus channel 4 and the rain counter each count";
    EXPECT_EQ(devices.resets, (std::vector<std::string>{"edl 0 0", "s0 2", "modbus 5 4", "rain 0"}));
    // The rain reading 12.25 is saved with four decimals, and the log takes its whole part, 12.
    EXPECT_EQ(saved, (std::vector<std::string>{"-3=0", "-3=12.2500"}));
    EXPECT_EQ(log.back(), "RES|Rain-Counter-Reset..|Meter Rain|12");
}

// The UI thread of the test: runs what the bridge queues, one call at a time.
class CQueueBridge : public IUiBridge {
public:
    // The thread starts in the constructor body, when mutex, condition variable and queue already
    // exist. It registers itself as the grid's UI thread before it takes the first call.
    CQueueBridge() {
        thread = std::jthread([this](std::stop_token st) {
            SetGridUiThread(std::this_thread::get_id());
            std::unique_lock lock(mutex);
            while (!st.stop_requested()) {
                // A stop request does not notify the condition variable, so the 5 ms limit is what
                // lets the loop notice it.
                cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return !queue.empty(); });
                while (!queue.empty()) {
                    auto fn = std::move(queue.front());
                    queue.pop_front();
                    // The lock is released while a call runs, so other threads, or the call
                    // itself, can post without a deadlock.
                    lock.unlock();
                    fn();
                    lock.lock();
                }
            }
        });
    }
    // The join comes first, so no queued call can run once the UI thread id is cleared and the
    // members are destroyed.
    ~CQueueBridge() override {
        thread.request_stop();
        thread.join();
        SetGridUiThread({});
    }
    void Post(std::function<void()> fn) override {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(fn));
        cv.notify_one();
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::jthread thread;
};

TEST_F(ControlCommandsTest, WorkerCommandsRunOnTheUiThreadBetweenPasses) {
    CManualClock clock(1'000'000);
    CProgramClockScope clockScope(clock);
    gTVS.tStartTime = 999'000;
    CRefreshPass pass(tree, view);
    std::atomic<bool> passRunning{false};
    std::atomic<int> overlaps{0};
    // The formatter runs inside the pass and sleeps briefly, which widens the time in which a
    // command could wrongly cut in.
    RegisterRowFormatter(FMT_TARVELIN, [&](CTabulorixTree& grid, CTreeItem*, int, int) {
        passRunning = true;
        // A formatter reads cells while the worker's command is waiting for the UI thread.
        (void)grid.GetRowCount();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        passRunning = false;
        return 0;
    });
    {
        // The inner block ends the bridge thread before the counters are read and the formatter is
        // removed; queued calls hold references to pass, passRunning and overlaps.
        CQueueBridge bridge;
        SetUiBridge(&bridge);
        std::atomic<bool> stop{false};
        std::jthread timer([&] {
            while (!stop) {
                bridge.Post([&] { pass.Run(); });
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        // One pass is queued ahead of the first command, so at least one pass has run by the
        // time that command returns, however the timer thread is scheduled.
        bridge.Post([&] { pass.Run(); });
        int total = 0;
        for (int i = 0; i < 50; ++i) {
            bridge.Post([&] {
                if (passRunning)
                    ++overlaps;
            });
            // ON and OFF alternate from an initial "Off", so each of the 50 calls changes the pump
            // and adds 1. A lost or doubled command would show in the total.
            total += ExecOnAllControllableItemsFromWorker(tree, "Garden_Pump", 2, i % 2 ? "OFF" : "ON");
        }
        // The timer posts into the bridge, so it must end before the bridge is detached and
        // destroyed.
        stop = true;
        timer.join();
        SetUiBridge(nullptr);
        EXPECT_EQ(total, 50);
    }
    RegisterRowFormatter(FMT_TARVELIN, nullptr);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(pass.GetPassCount(), 0);
}

TEST_F(ControlCommandsTest, WorkerGivesUpWhenTheProgramStops) {
    CQueueBridge bridge;
    SetUiBridge(&bridge);
    // The sleeping call is ahead in the queue and keeps the UI thread busy, so the command is
    // still waiting when the worker sees the stop flag and returns -1.
    bridge.Post([&] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    gTVS.bStop = 1;
    EXPECT_EQ(ExecOnAllControllableItemsFromWorker(tree, "G*", 2, "ON"), -1);
    SetUiBridge(nullptr);
}

} // namespace
