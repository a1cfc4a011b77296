// The meter thread over a fake port host and scripted readers: polling runs, failure counting,
// lost and back events, the used-port set, row clamp and interval waits.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "meters/EDLThread.h"
#include "ports/IrdaPort.h"
#include "ports/MeterProbeRows.h"
#include "ports/PortDetection.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kEdlPort = 9;

// A pushed meter's reader that answers as reader does, whatever wait it is given.
EDLPushedReader AsPushed(EDLReader reader) {
    return [reader](int port, int row, int) { return reader(port, row); };
}

class CFakeHost final : public IEDLThreadHost {
public:
    bool handle = false;
    bool closed = true;
    bool used = true;
    std::deque<bool> opens; // results of Open; empty: success
    std::vector<int> events;
    std::vector<int> pauses; // the thread's pauses, taken by the host's clock while the host lives
    std::string trace;       // the pauses in ms and the polls ("p") in their order
    int stopAtPause = 0;     // the pause of this number (1-based) sets the stop flag; 0: none
    CWaitsClock clock;
    CProgramClockScope clockScope{clock};

    CFakeHost() {
        clock.Take(EWaiter::Port, [this](int ms) {
            pauses.push_back(ms);
            trace += std::to_string(ms) + " ";
            if (static_cast<int>(pauses.size()) == stopAtPause)
                gTVS.bStop.store(1);
        });
    }

    bool Open(int, int, int) override {
        const bool ok = opens.empty() || opens.front();
        if (!opens.empty())
            opens.pop_front();
        handle = ok;
        closed = !ok;
        return ok;
    }
    void Close(int) override {
        handle = false;
        closed = true;
    }
    bool HasHandle(int) override { return handle; }
    bool IsMarkedClosed(int) override { return closed; }
    void ForgetHandle(int) override { handle = false; }
    void PrepareLine(int) override {}
    bool IsPortUsed(int) override { return used; }
    void Report(int state, int port) override {
        EXPECT_EQ(port, kEdlPort);
        events.push_back(state);
    }
};

class EDLThread : public ::testing::Test {
protected:
    void SetUp() override {
        gTVS.bStop.store(0);
        gTVS.g_PortFlags[kEdlPort].store(0);
        ClearPortFlags(kEdlPort, 0xFFFFFFFFu);
        for (int row : {0, 7, 63})
            std::memset(static_cast<void*>(&gTVS.g_EDLMeters[row]), 0, sizeof(SEDLMeter));
        gTVS.nMeters = 1;
    }
    void TearDown() override { SetEDLReaders(m_saved); }

    // Readers of every kind answer from one script; when it runs dry the port leaves the used set.
    void Script(CFakeHost& host, std::deque<int> results, std::vector<int>* calls = nullptr, int row = 7) {
        m_saved = SetEDLReaders({});
        auto reader = [&host, results, calls, row](int port, int r) mutable {
            EXPECT_EQ(port, kEdlPort);
            EXPECT_EQ(r, row);
            host.trace += "p ";
            if (results.empty()) {
                host.used = false;
                return 5;
            }
            const int result = results.front();
            results.pop_front();
            if (calls)
                calls->push_back(result);
            return result;
        };
        SetEDLReaders({reader, reader, reader, reader, AsPushed(reader)});
    }
    static SEDLMeter& Meter(int row) { return gTVS.g_EDLMeters[row]; }

    SEDLReaders m_saved;
};

TEST_F(EDLThread, ThreeBadPollsCloseReportLostThenBack) {
    SetPortType(kEdlPort, 79);
    Meter(7).nPort = kEdlPort;
    CFakeHost host;
    // Each unanswered readout counts: the first poll's two and the next poll's three end the
    // polling run; the reopened port's readouts fail until the script runs dry.
    Script(host, {0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(EDL_ThreadProc(7, host), kEdlPort);
    EXPECT_EQ(host.events, (std::vector<int>{2, 0}));
    EXPECT_EQ(gTVS.nMeters, 0);
    EXPECT_NE(GetPortFlags(kEdlPort) & 0x10u, 0u);
    EXPECT_NE(GetPortFlags(kEdlPort) & 0x08u, 0u);
    EXPECT_EQ(Meter(7).nBaud, 300);
}

// Meter A (record 0) and meter B (record 1) were found; A's port leaves use and its thread ends.
// A meter found then never takes B's record, though the count of running meters now names it: a
// new meter takes a record never had, and A, found again on its port, its own.
TEST_F(EDLThread, AMeterFoundAfterAnotherOnesThreadEndedLeavesTheRunningOnesRecord) {
    std::memset(static_cast<void*>(&gTVS.g_EDLMeters[1]), 0, sizeof(SEDLMeter));
    constexpr int kOtherPort = 21;
    SetPortType(kEdlPort, 79);
    Meter(0).nPort = kEdlPort;
    Meter(0).nRecordState = EDL_RECORD_RUNNING;
    Meter(1).nPort = kOtherPort;
    Meter(1).nRecordState = EDL_RECORD_RUNNING;
    std::strcpy(Meter(1).szMeterId, "METERB01");
    gTVS.nMeters = 2;
    CFakeHost host;
    Script(host, {0, 0, 0}, nullptr, 0);
    EXPECT_EQ(EDL_ThreadProc(0, host), kEdlPort);
    EXPECT_EQ(gTVS.nMeters, 1);
    EXPECT_EQ(Meter(0).nRecordState, EDL_RECORD_ENDED);
    const struct {
        const char* name;
        int port;
        int record;
    } cases[] = {{"a meter on another port", 22, 2}, {"meter A again", kEdlPort, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::lock_guard lock(_critSectionCPT);
        EXPECT_EQ(TakeMeterRecordLocked(c.port, -1), c.record);
    }
    EXPECT_EQ(Meter(1).nPort, kOtherPort);
    EXPECT_STREQ(Meter(1).szMeterId, "METERB01");
}

TEST_F(EDLThread, FourthFailedOpenReportsLostOnce) {
    SetPortType(kEdlPort, 80);
    Meter(7).nPort = kEdlPort;
    CFakeHost host;
    host.opens = {false, false, false, false, false, false, true};
    Script(host, {});
    EDL_ThreadProc(7, host);
    EXPECT_EQ(host.events, (std::vector<int>{2, 0}));
}

// A meter that falls silent for three polling runs, then answers: it is lost once and back once,
// with the answer; its failure count goes on across the runs (a new run and the port's reopening
// are no answer), so its rows stay stale until then.
TEST_F(EDLThread, SilentMeterIsLostOnceStaysStaleAndIsBackWithItsAnswer) {
    SetPortType(kEdlPort, 80); // one reader call a poll
    Meter(7).nPort = kEdlPort;
    CFakeHost host;
    m_saved = SetEDLReaders({});
    int polls = 0;
    std::vector<int> failures; // the meter's count as each poll begins
    auto reader = [&](int, int) {
        failures.push_back(Meter(7).nFailures);
        if (++polls <= 9)
            return 0;
        host.used = false; // the answer, then the thread ends
        return 5;
    };
    SetEDLReaders({reader, reader, reader, reader, AsPushed(reader)});
    EXPECT_EQ(EDL_ThreadProc(7, host), kEdlPort);
    EXPECT_EQ(host.events, (std::vector<int>{2, 0})) << "lost, then back only with the answer";
    ASSERT_EQ(failures.size(), 10u);
    EXPECT_EQ(failures, (std::vector<int>{0, 1, 2, 4, 5, 6, 8, 9, 10, 12}));
    EXPECT_EQ(Meter(7).nFailures, 0);
}

// A mode-C poll tries up to three readouts; each one the meter leaves unanswered is a failed read,
// so a silent meter is stale after four readouts (about a minute), not after four polls.
TEST_F(EDLThread, EachUnansweredModeCReadoutIsAFailedRead) {
    SetPortType(kEdlPort, 79);
    Meter(7).nPort = kEdlPort;
    CFakeHost host;
    m_saved = SetEDLReaders({});
    std::vector<int> failures; // the meter's count as each readout begins
    auto reader = [&](int, int) {
        failures.push_back(Meter(7).nFailures);
        if (failures.size() < 5)
            return 0;
        host.used = false; // the answer, then the thread ends
        return 5;
    };
    SetEDLReaders({reader, reader, reader, reader, AsPushed(reader)});
    EXPECT_EQ(EDL_ThreadProc(7, host), kEdlPort);
    EXPECT_EQ(failures, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Meter(7).nFailures, 0);
}

TEST_F(EDLThread, RowClamp) {
    const struct {
        int row;
        int served;
    } cases[] = {{70, 63}, {-3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        SetUp();
        SetPortType(kEdlPort, 80);
        Meter(c.served).nPort = kEdlPort;
        CFakeHost host;
        Script(host, {}, nullptr, c.served);
        EXPECT_EQ(EDL_ThreadProc(c.row, host), kEdlPort);
    }
}

TEST_F(EDLThread, IntervalWaits) {
    // The polls answer 5, 0, 5, 5 (the last one takes the port out of the used set). Before the
    // polls: 100 after closing the handle the start opened, and the open's 200; after them: 200 as
    // the port leaves, and the end pause of 1000. Type 84 skips the 100 and the leaving 200.
    const struct {
        const char* name;
        int type;
        int intervalMs;
        int stopAtPause;
        const char* trace;
    } cases[] = {
        {"interval 0 polls back to back, the bad poll pauses a second", 80, 0, 0, "100 200 p p 1000 p p 200 1000 "},
        {"interval 3 s: three seconds after each poll of the loop, the bad poll pauses the interval", 80, 3000, 0,
         "100 200 p p 1000 1000 1000 3000 p 1000 1000 1000 p 1000 1000 1000 200 1000 "},
        {"interval 3500 ms waits its whole seconds", 80, 3500, 0,
         "100 200 p p 1000 1000 1000 3500 p 1000 1000 1000 p 1000 1000 1000 200 1000 "},
        {"the stop ends the interval after its second", 80, 5000, 3, "100 200 p p 1000 "},
        {"type 84 never waits", 84, 3000, 0, "200 p p p p 1000 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        SetPortType(kEdlPort, c.type);
        Meter(7).nPort = kEdlPort;
        Meter(7).nIntervalMs = c.intervalMs;
        CFakeHost host;
        host.stopAtPause = c.stopAtPause;
        Script(host, {5, 0, 5}); // then 5 and the port leaves the set
        EXPECT_EQ(EDL_ThreadProc(7, host), kEdlPort);
        EXPECT_EQ(host.trace, c.trace);
        gTVS.bStop.store(0);
    }
}

// A meter whose first readouts fail (after a start, the meter still busy with the search's
// readout) is asked again a second later, not after its interval; from its first readout on the
// interval holds as before.
TEST_F(EDLThread, TheFirstReadoutIsRetriedWithoutTheMetersInterval) {
    SetPortType(kEdlPort, 80);
    Meter(7).nPort = kEdlPort;
    Meter(7).nIntervalMs = 3000;
    CFakeHost host;
    Script(host, {0, 0, 5, 0}); // then 5 and the port leaves the set
    EXPECT_EQ(EDL_ThreadProc(7, host), kEdlPort);
    EXPECT_EQ(host.trace, "100 200 p 1000 p 1000 p 1000 1000 1000 p 1000 1000 1000 3000 p 1000 1000 1000 200 1000 ");
}

TEST_F(EDLThread, SMLCheckOffAfterTwoFailedPolls) {
    SetPortType(kEdlPort, 82);
    Meter(7).nPort = kEdlPort;
    Meter(7).nUseCRC = 1;
    CFakeHost host;
    m_saved = SetEDLReaders({});
    int calls = 0;
    // The SML reader counts its own failures: two bad polls pass the thread's limit of 2.
    SetEDLReaders({{}, {}, {}, [&](int, int) {
                       if (++calls <= 2) {
                           ++Meter(7).nFailures;
                           return 0;
                       }
                       host.used = false;
                       return 5;
                   }});
    EDL_ThreadProc(7, host);
    EXPECT_EQ(Meter(7).nUseCRC, 0);
}

TEST_F(EDLThread, PortLeavingTheSetEndsAtTheEndPause) {
    SetPortType(kEdlPort, 80);
    Meter(7).nPort = kEdlPort;
    CFakeHost host;
    host.used = false;
    Script(host, {});
    EXPECT_EQ(EDL_ThreadProc(7, host), kEdlPort);
    EXPECT_EQ(std::count(host.pauses.begin(), host.pauses.end(), 1000), 1);
    EXPECT_FALSE(host.handle);
}

// The program's stop cutting a poll short is no loss of the meter: no event, no reported bit,
// no failure counted.
TEST_F(EDLThread, StopDuringAPollIsNoLoss) {
    for (int type : {79, 80, 84}) {
        SCOPED_TRACE(type);
        SetUp();
        SetPortType(kEdlPort, type);
        Meter(7).nPort = kEdlPort;
        CFakeHost host;
        m_saved = SetEDLReaders({});
        auto stopped = [](int, int) {
            gTVS.bStop.store(1);
            return 0;
        };
        SetEDLReaders({stopped, stopped, stopped, stopped, AsPushed(stopped)});
        EXPECT_EQ(EDL_ThreadProc(7, host), kEdlPort);
        EXPECT_TRUE(host.events.empty());
        EXPECT_EQ(GetPortFlags(kEdlPort) & PF_LOSS_REPORTED, 0u);
        EXPECT_EQ(Meter(7).nFailures, 0);
        EXPECT_EQ(gTVS.nMeters, 0);
        gTVS.bStop.store(0);
    }
}

// The table handed back is the caller's own: readers installed meanwhile by another thread
// neither change nor free it.
TEST_F(EDLThread, InstalledTableIsACopy) {
    m_saved = SetEDLReaders({});
    const auto install = [](int value) {
        const std::string big(64, 'x'); // a capture too large for the function's own storage
        EDLReader reader = [big, value](int, int) { return value + static_cast<int>(big.size()) * 0; };
        return SetEDLReaders({reader, reader, reader, reader, AsPushed(reader)});
    };
    std::thread other([&] {
        for (int i = 0; i < 2000; ++i)
            install(2);
    });
    for (int i = 0; i < 2000; ++i) {
        const SEDLReaders table = install(1);
        const int got = table.modeC(kEdlPort, 7);
        EXPECT_EQ(got, 1);
    }
    other.join();
}

TEST(StartEDLMeterThread, NoMeterNoThread) {
    gTVS.nMeters = 0;
    EXPECT_EQ(StartEDLMeterThread(3), 0);
}

} // namespace
