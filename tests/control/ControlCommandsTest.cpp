/*
 * Runs name-pattern commands that switch outputs, set a potentiometer and reset counters, first
 * directly and then from a worker thread that hands them to the UI thread. The fixture builds an
 * adapter with a switch row and a potentiometer row, and fakes record resets, log calls and saved
 * cells as strings to compare. The threaded tests replace the UI bridge with a queue that has its
 * own thread, or with one that runs nothing. Hooks, services and bridge are global, so they must
 * be taken out before the objects behind them go away.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <latch>
#include <mutex>

#include "GridFakes.h"
#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/UiBridge.h"
#include "control/ControlCommands.h"
#include "grid/GridLog.h"
#include "grid/GridServices.h"
#include "grid/RefreshScheduler.h"
#include "control/StatusSms.h"
#include "grid/TreeLock.h"

namespace {

// Keeps each reset as text with its arguments. The readings differ per kind of counter, so a saved
// or logged value can be traced to the kind it came from.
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
    // Four devices per bus: bus index 1 starts at device 4, on which the expected "modbus 5 4"
    // rests.
    int FirstModbusDevice(int bus) override { return bus * 4; }
    std::vector<std::string> resets;
};

class ControlCommandsTest : public CGridFixture {
protected:
    void SetUp() override {
        CGridFixture::SetUp();
        gTVS.nReadCycles = 2;
        bSwitchRequest = 0;
        SetControllableDevices(&devices);
        // An entry reads cat|label|text|n. A null text becomes an empty one, because appending a
        // null pointer to a std::string is undefined.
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
        gTVS.g_TLNAdapters[0].pNodes = buffer;
        tarvelin = tree.InsertRootItem(Row("Tarvelin 1", {"", "", "", "", "COM1"}));
        sw = tree.InsertItem(tarvelin, Row("1", {"11111111000005", "0", "Garden Pump", "", "", "Off"}));
        pot = tree.InsertItem(tarvelin, Row("2", {"2222222200002C", "0", "Dimmer"}));
    }
    void TearDown() override {
        // The node pointer, the fake devices and the hooks all refer to members of this fixture,
        // so they are taken out while it still exists.
        gTVS.g_TLNAdapters[0].pNodes = nullptr;
        SetControllableDevices(nullptr);
        SetGridLogHook(nullptr);
        SetGridServices({});
        CGridFixture::TearDown();
    }
    // Runs the command on the calling thread and returns how many rows it counted. The 2 is the
    // index of the cell that holds the name in the rows built by SetUp.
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

// The steps build on each other: each starts from the state the one before left, so a step with
// count 0 must also leave the shown state alone. Two of them change something, "garden_*" to On
// and "G*" to Off.
TEST_F(ControlCommandsTest, SwitchingByPatternOnceAndOnlyForOnOff) {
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
    // Two changes still give 1, so this is a flag and not a counter.
    EXPECT_EQ(bSwitchRequest.load(), 1);
    ASSERT_EQ(log.size(), 2u);
    // The command was "garden_*" with "on"; the log has the row's own name with '_' for the blank,
    // and the value in capitals.
    EXPECT_EQ(log[0], "EOI|Garden_Pump|ON|0");
}

// The cases run in order on one row, so a refused value shows as the request left by the case
// before. After 255 the values 256, -1, -300 and a single 0 leave 255 standing, while "00" sets 0.
TEST_F(ControlCommandsTest, PotentiometerTakesOnly0To255) {
    struct {
        const char* value;
        int request;
    } cases[] = {{"12", 12}, {"255", 255}, {"256", 255}, {"-1", 255}, {"-300", 255}, {"0", 255}, {"00", 0}, {"x1", 0}};
    for (const auto& c : cases) {
        Exec("Dimmer", c.value);
        // The row labelled 2 has node index 1.
        EXPECT_EQ(buffer[1].OutputRequest(), c.request) << c.value;
    }
    EXPECT_EQ(bSwitchRequest.load(), 0) << "the potentiometer raises no switch request";
}

TEST_F(ControlCommandsTest, NothingBeforeTheSecondReadCycleOrWhileTheTreeIsRebuilt) {
    gTVS.nReadCycles = 1;
    EXPECT_EQ(Exec("G*", "ON"), 0);
    gTVS.nReadCycles = 2;
    SetOption(OPT_TREE_REBUILDING);
    EXPECT_EQ(Exec("G*", "ON"), 0);
    ClearOption(OPT_TREE_REBUILDING);
    // The count of 1 also proves that the refused calls left the pump off, since switching on a
    // row that is already on counts 0.
    EXPECT_EQ(Exec("G*", "ON"), 1);
}

// One pattern reaches five rows of four kinds. The Modbus row for channel 3 matches by name but is
// not reset, so the count is 4.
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
    // Labels count from 1, these arguments mostly from 0: S0 row 3 gives node 2. Modbus-I/O 2 is
    // bus index 1, whose first device is 1 * 4 = 4; row 2.4 is the second device there, 4 + 1 = 5,
    // and its channel 4 is passed unchanged.
    EXPECT_EQ(devices.resets, (std::vector<std::string>{"edl 0 0", "s0 2", "modbus 5 4", "rain 0"}));
    EXPECT_EQ(saved, (std::vector<std::string>{"-3=0", "-3=12.2500"}));
    // The log takes an int, so the rain reading 12.25 arrives as 12, while the saved cell keeps
    // four decimals.
    EXPECT_EQ(log.back(), "RES|Rain-Counter-Reset..|Meter Rain|12");
}

// The UI thread of the test: runs what the bridge queues, one call at a time.
class CQueueBridge : public IUiBridge {
public:
    // The thread starts in the body, when mutex, condition and queue are already constructed. It
    // registers itself as the UI thread before it runs a first call.
    CQueueBridge() {
        thread = std::jthread([this](std::stop_token st) {
            SetGridUiThread(std::this_thread::get_id());
            std::unique_lock lock(mutex);
            while (!st.stop_requested()) {
                // A stop request does not wake this condition variable, so the wait is limited to
                // 5 ms and the loop then looks at the stop token again.
                cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return !queue.empty(); });
                while (!queue.empty()) {
                    auto fn = std::move(queue.front());
                    queue.pop_front();
                    // The call runs without the lock, because Post needs the same mutex and would
                    // otherwise block for as long as the call takes.
                    lock.unlock();
                    fn();
                    lock.lock();
                }
            }
        });
    }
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

// The pump starts off and the commands alternate, beginning with ON, so each of the 50 changes the
// row, counts 1 and logs once. The tree has one adapter row, so its formatter notes one entry per
// pass.
TEST_F(ControlCommandsTest, WorkerCommandsRunOnTheUiThreadBetweenPasses) {
    CManualClock clock(1'000'000);
    CProgramClockScope clockScope(clock);
    gTVS.tStartTime = 999'000;
    CRefreshPass pass(tree, view);
    // Which thread ran each pass and each command, and whether a command ran while a pass did.
    std::mutex mutex;
    std::vector<std::thread::id> passThreads, commandThreads;
    bool passRunning = false;
    int overlaps = 0;
    RegisterRowFormatter(FMT_TARVELIN, [&](CTabulorixTree&, CTreeItem*, int, int) {
        std::lock_guard lock(mutex);
        passThreads.push_back(std::this_thread::get_id());
        return 0;
    });
    // The flag changes under the mutex but the pass runs without it: the formatter locks the same
    // mutex, and one thread cannot lock a std::mutex twice.
    auto runPass = [&] {
        {
            std::lock_guard lock(mutex);
            passRunning = true;
        }
        pass.Run();
        std::lock_guard lock(mutex);
        passRunning = false;
    };
    // The switch of the walk logs each change; that is where the command runs.
    SetGridLogHook([&](const char*, const char*, const char*, int) {
        std::lock_guard lock(mutex);
        commandThreads.push_back(std::this_thread::get_id());
        overlaps += passRunning ? 1 : 0;
        return 1;
    });
    constexpr int kCommands = 50;
    int total = 0;
    std::thread::id uiThread;
    {
        CQueueBridge bridge;
        // Copied while the thread runs, because after the join in the bridge's destructor get_id()
        // no longer returns this id.
        uiThread = bridge.thread.get_id();
        SetUiBridge(&bridge);
        // A command thread: each command follows a pass it queued itself, so passes and
        // commands alternate on the UI thread.
        std::jthread worker([&] {
            for (int i = 0; i < kCommands; ++i) {
                bridge.Post(runPass);
                total += ExecOnAllControllableItemsFromWorker(tree, "Garden_Pump", 2, i % 2 ? "OFF" : "ON");
            }
        });
        worker.join();
        SetUiBridge(nullptr);
    }
    // The formatter refers to locals of this test. The UI thread has been joined by now, so no
    // pass can be using it.
    RegisterRowFormatter(FMT_TARVELIN, nullptr);
    EXPECT_EQ(total, kCommands);
    EXPECT_EQ(commandThreads, std::vector<std::thread::id>(kCommands, uiThread)) << "every command on the UI thread";
    EXPECT_EQ(passThreads, std::vector<std::thread::id>(kCommands, uiThread));
    EXPECT_EQ(overlaps, 0);
}

// A thread that holds a tree lock must not wait for the UI thread: the UI thread needs the
// lock exclusively before it gets to the queued call, so neither would ever go on.
TEST_F(ControlCommandsTest, CallsThatWaitForTheUiThreadAreRefusedUnderATreeLock) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Stands for a UI thread that is blocked: it records what is queued and stops the program,
    // so a call that does wait returns at once instead of hanging the test.
    class CBlockedUiThread : public IUiBridge {
    public:
        void Post(std::function<void()>) override {
            ++posted;
            gTVS.bStop = 1;
        }
        int posted = 0;
    } bridge;
    SetUiBridge(&bridge);
    struct {
        const char* call;
        std::function<bool()> refused;
    } calls[] = {
        {"set command", [&] { return ExecOnAllControllableItemsFromWorker(tree, "G*", 2, "ON") == -1; }},
        {"status SMS", [&] { return !SendStatusSMS(tree, view, ""); }},
    };
    struct {
        const char* lock;
        std::function<void(const std::function<void()>&)> whileHeld;
    } locks[] = {
        {"shared",
         [&](const std::function<void()>& body) {
             CTreeReadLock lock(tree.Lock());
             body();
         }},
        {"shared, nested",
         [&](const std::function<void()>& body) {
             CTreeReadLock outer(tree.Lock());
             CTreeReadLock inner(tree.Lock());
             body();
         }},
        {"exclusive",
         [&](const std::function<void()>& body) {
             CTreeWriteLock lock(tree.Lock());
             body();
         }},
        {"another tree's",
         [&](const std::function<void()>& body) {
             // What counts is that the thread holds a tree lock at all, so a lock on an unrelated
             // tree leads to the refusal too.
             CTabulorixTree other;
             CTreeReadLock lock(other.Lock());
             body();
         }},
    };
    for (const auto& l : locks)
        for (const auto& c : calls)
            l.whileHeld([&] {
                // A debug build must die with "tree lock" in its output. With NDEBUG the macro
                // simply runs the statement, and the inner EXPECT_TRUE checks that the call came
                // back refused.
                EXPECT_DEBUG_DEATH(EXPECT_TRUE(c.refused()), "tree lock") << c.call << " under a " << l.lock << " lock";
            });
    EXPECT_EQ(bridge.posted, 0);
    // Without a lock the same calls are queued to the UI thread.
    for (const auto& c : calls) {
        // Post raises the stop flag, so it is lowered again to let the next call start in a
        // running program.
        gTVS.bStop = 0;
        c.refused();
    }
    EXPECT_EQ(bridge.posted, 2);
    SetUiBridge(nullptr);
}

TEST_F(ControlCommandsTest, WorkerGivesUpWhenTheProgramStops) {
    CQueueBridge bridge;
    SetUiBridge(&bridge);
    // The UI thread is busy until the call has returned, so only the stop can end the wait.
    std::latch busy(1);
    bridge.Post([&] { busy.wait(); });
    gTVS.bStop = 1;
    EXPECT_EQ(ExecOnAllControllableItemsFromWorker(tree, "G*", 2, "ON"), -1);
    // Must come before the bridge is destroyed: its destructor joins the thread, which sits in
    // busy.wait() until now.
    busy.count_down();
    SetUiBridge(nullptr);
}

} // namespace
