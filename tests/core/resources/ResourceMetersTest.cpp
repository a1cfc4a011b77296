/*
 * Covers CPU load, free disk space, thread priority, cancelling blocked I/O, pixel format scores,
 * and the device and port counters. CPU times arrive through ICpuTimeSource and disk sizes through
 * an installable query, so tests can replay recorded /proc/stat files or play a hanging mount;
 * other tests measure the live system. The tests that fill counters in gTVS reset the global state
 * before and after, and the disk query is removed in TearDown.
 */
#include "core/system/ResourceMeters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/foundation/GlobalState.h"
#include "sim/TestSupport.h"

namespace {

// Fixtures are read from the source tree, whose path the build passes in as TLN_SOURCE_DIR.
std::string ProcFixture(const std::string& name) {
    return tlntest::ReadFile(std::string(TLN_SOURCE_DIR) + "/tests/fixtures/proc/" + name);
}

TEST(CpuUsage, ParsesTheTotalLineOfProcStat) {
    SSystemCpuTimes t;
    ASSERT_TRUE(ParseProcStat(ProcFixture("stat_busy.txt"), t));
    EXPECT_EQ(t.user, 2450u);
    EXPECT_EQ(t.idle, 9400u);
    // Kernel time includes the idle time: 1150 + 20 + 30 + 9400 = 10600. Kernel plus user is
    // therefore the whole elapsed time, and idle has to be subtracted to get the busy part.
    EXPECT_EQ(t.kernel, 1150u + 20 + 30 + 9400);
    EXPECT_FALSE(ParseProcStat(ProcFixture("stat_no_total.txt"), t));
    EXPECT_FALSE(ParseProcStat("", t));
}

// Readings from fixture /proc/stat files in turn, with a clock and process time the test sets.
class FixtureSource : public ICpuTimeSource {
public:
    bool SystemTimes(SSystemCpuTimes& times) override {
        // Counted so that a test can prove a call took no new reading. The file is parsed afresh
        // each time, so a changed statFile takes effect with the next reading.
        ++reads;
        return ParseProcStat(ProcFixture(statFile), times);
    }
    std::uint64_t ProcessTimeUs() override { return processUs; }
    std::uint64_t NowUs() override { return nowUs; }
    std::string statFile = "stat_0.txt";
    std::uint64_t processUs = 0;
    std::uint64_t nowUs = 1000000;
    int reads = 0;
};

TEST(CpuUsage, LoadFromFixtureReadingsAveragedOverFive) {
    FixtureSource src;
    CCpuUsage meter(&src);
    int process = -1;
    std::uint64_t kernelPlusUser = 0;
    EXPECT_EQ(meter.GetUsage(&process, &kernelPlusUser), 0) << "the first call takes the baseline";
    EXPECT_EQ(process, 0);
    // Idle time is part of this sum: the 8100 are the idle ticks of stat_0, which grow by 500 and
    // then 800 to the 9400 of stat_busy.
    EXPECT_EQ(kernelPlusUser, 8100u + 500 + 1000);

    // stat_0 -> stat_1: user +300, system +100, idle +500: (900 - 500) / 900 = 44 %.
    src.statFile = "stat_1.txt";
    src.nowUs += 1000000;
    // 250000 of 1000000 microseconds make 25 %.
    src.processUs += 250000;
    EXPECT_EQ(meter.GetUsage(&process), 44);
    EXPECT_EQ(process, 25);

    // Within 200 ms: the same results, no new reading.
    const int readsBefore = src.reads;
    src.statFile = "stat_busy.txt";
    src.nowUs += 150000;
    EXPECT_EQ(meter.GetUsage(&process), 44);
    EXPECT_EQ(process, 25);
    EXPECT_EQ(src.reads, readsBefore);

    // stat_1 -> stat_busy (taken 1.15 s after stat_1): busy 2550, idle 800: 68 %; mean (44 + 68) / 2.
    src.nowUs += 1000000;
    // Half of the 1.15 s since the last real reading, so 50 %; the call answered from memory did
    // not move the starting point.
    src.processUs += 1150000 / 2;
    // The total grows from 10500 to 13050, idle included: (2550 - 800) / 2550 = 68 % after cutting
    // the fraction. The process mean below is cut as well, 37 for 25 and 50.
    EXPECT_EQ(meter.GetUsage(&process), 56);
    EXPECT_EQ(process, (25 + 50) / 2);

    // An idle second repeated: after five more samples only those count.
    for (int i = 0; i < 5; ++i) {
        // stat_2 is used for i = 0, 2 and 4, stat_busy for 1 and 3, so the tick counts also run
        // backwards, which must not push the mean out of its range.
        src.statFile = i % 2 ? "stat_busy.txt" : "stat_2.txt";
        src.nowUs += 1000000;
        meter.GetUsage(&process);
    }
    // The readings go backwards and forwards between stat_2 and stat_busy; whatever the single
    // values, the mean stays a percentage.
    const int load = meter.GetUsage(&process);
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    // processUs stood still in the loop, so five zeros have pushed 25 and 50 out of the mean. The
    // extra call above came at the same clock time and added no sample.
    EXPECT_EQ(process, 0) << "no process time used over the last five samples";
}

TEST(CpuUsage, LiveSystemGivesAPercentage) {
    CCpuUsage meter;
    meter.GetUsage();
    // Just over the 200 ms within which the meter repeats its last result; a shorter pause would
    // only return the baseline zeros.
    std::this_thread::sleep_for(std::chrono::milliseconds(210));
    int process = -1;
    const int load = meter.GetUsage(&process);
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    EXPECT_GE(process, 0);
}

class DriveSpace : public ::testing::Test {
protected:
    // The query is process-wide and would stay in place for later tests. TearDown also runs when a
    // failed ASSERT leaves the test early.
    void TearDown() override { SetDiskSpaceQuery(nullptr); }
};

TEST_F(DriveSpace, MeasuresRealFolders) {
    std::uint64_t freeKB = 1, totalKB = 1;
    const std::string dir = std::filesystem::temp_directory_path().string();
    EXPECT_EQ(GetFreeDiskSpaceInKB(dir, freeKB, totalKB, 5000), 1);
    EXPECT_GT(totalKB, 0u);
    EXPECT_LE(freeKB, totalKB);
    EXPECT_EQ(GetFreeDiskSpaceInKB("C:", freeKB, totalKB, 5000), 1) << "C: is the root file system";
    EXPECT_GT(totalKB, 0u);
}

TEST_F(DriveSpace, UnknownDrivesGiveZero) {
    std::uint64_t freeKB = 7, totalKB = 9;
    EXPECT_EQ(GetFreeDiskSpaceInKB("A:", freeKB, totalKB), 0);
    EXPECT_EQ(GetFreeDiskSpaceInKB("D:", freeKB, totalKB), 0);
    EXPECT_EQ(GetFreeDiskSpaceInKB("relative/path", freeKB, totalKB), 0);
    EXPECT_EQ(GetFreeDiskSpaceInKB("/no/such/folder/here", freeKB, totalKB, 5000), 0);
    // Starting from 7, the zero must have been written by the failing call.
    EXPECT_EQ(freeKB, 0u) << "a new drive has no old values";
}

TEST_F(DriveSpace, HungMountNeverHoldsTheCaller) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> calls{0};
    std::uint64_t nextFree = 1024 * 1024;
    SetDiskSpaceQuery([&](const std::string& path, std::uint64_t& freeBytes, std::uint64_t& totalBytes) {
        // Any other path fails at once, so only the hung mount can block a measurement.
        if (path != "/mnt/hung")
            return false;
        ++calls;
        std::unique_lock lock(m);
        // The flag is tested under the mutex that also guards its change below, so the wake-up
        // cannot be lost, even when the release comes before the wait.
        cv.wait(lock, [&] { return release; });
        freeBytes = nextFree;
        totalBytes = 4 * nextFree;
        return true;
    });
    std::uint64_t freeKB = 0, totalKB = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(GetFreeDiskSpaceInKB("/mnt/hung", freeKB, totalKB, 20), 1);
    // The query hangs until released below, so any return at all shows the caller was not held.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_EQ(freeKB, 0u) << "the old (empty) values while the mount hangs";
    EXPECT_EQ(GetFreeDiskSpaceInKB("/mnt/hung", freeKB, totalKB, 20), 0) << "no second measurement";
    // The measuring thread may not have reached the query yet on a busy machine.
    for (int i = 0; i < 5000 && calls.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The second request found the first still running and did not send another query into the
    // hanging mount.
    EXPECT_EQ(calls.load(), 1);

    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // Once the stuck measurement ended, the next call starts one and sees its result.
    int result = 0;
    // The released measurement needs a moment to finish, and until then a call still gives 0;
    // hence the retries.
    for (int i = 0; i < 500 && result != 1; ++i) {
        result = GetFreeDiskSpaceInKB("/mnt/hung", freeKB, totalKB, 100);
        if (result != 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(result, 1);
    // 1024 * 1024 bytes are 1024 KB, and the total is four times that.
    EXPECT_EQ(freeKB, 1024u);
    EXPECT_EQ(totalKB, 4096u);
}

TEST(Threads, RaisePriorityNeverUsesRealTime) {
    ResetGlobalState();
    gTVS.dwCounterPriorityClass = 0x80;
    EXPECT_EQ(RaisePriority(), 1);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    // Going below nice 0 needs a privilege. With it the value is -10, without it 0, and the test
    // has to pass either way.
    EXPECT_TRUE(GetRaisedProcessNice() == 0 || GetRaisedProcessNice() == -10);
    EXPECT_EQ(RaisePriority(), 1) << "a second call after a failed thread raise still succeeds";
    EXPECT_EQ(PinThreadToCpu0(), 0u);
    ResetGlobalState();
}

TEST(Threads, WakerEndsAPollWait) {
    CPollWaker waker;
    ASSERT_GE(waker.Fd(), 0);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        pollfd p{waker.Fd(), POLLIN, 0};
        // poll returns the number of ready descriptors: 1 after the wake, 0 when the 10 s run out,
        // so a broken waker fails the test instead of hanging it. The waker stays readable until
        // Clear, so it does not matter whether the wake comes before or after the poll starts.
        woke = poll(&p, 1, 10000) == 1;
    });
    EXPECT_EQ(CancelSynchronousIoSafe(waker), 1);
    waiter.join();
    EXPECT_TRUE(woke.load());
    EXPECT_TRUE(waker.IsWoken());
    waker.Clear();
    EXPECT_FALSE(waker.IsWoken());
}

TEST(Threads, CancelIoEndsABlockedSocketRead) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // recv can return -1, 0 or 1 here, so -2 means that it has not returned.
    std::atomic<long> got{-2};
    std::thread reader([&] {
        char c;
        got = recv(fds[0], &c, 1, 0);
    });
    // Gives the reader time to be blocked in recv, which is the case to test.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(CancelIoSafe(fds[0]), 1);
    reader.join();
    EXPECT_EQ(got.load(), 0) << "the read ends as at the end of the stream";
    // Closed only after the join, so the reader never works on a descriptor number that was closed
    // or given out again.
    close(fds[0]);
    close(fds[1]);

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // A pipe cannot be shut down like a socket; a waker gives its reader something else to wait
    // on.
    EXPECT_EQ(CancelIoExSafe(pipeFds[0]), 0) << "nothing to cancel on a pipe without a waker";
    CPollWaker waker;
    EXPECT_EQ(CancelIoExSafe(pipeFds[0], &waker), 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(Threads, HandleInformation) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::uint32_t flags = 0;
    EXPECT_EQ(GetHandleInformationSafe(fd, flags), 1);
    EXPECT_EQ(flags & FD_CLOEXEC, static_cast<std::uint32_t>(FD_CLOEXEC));
    close(fd);
    // Holds only while nothing opens another descriptor in between, since the system hands out the
    // lowest free number again. The flags of the first call must not survive the failure.
    EXPECT_EQ(GetHandleInformationSafe(fd, flags), 0);
    EXPECT_EQ(flags, 0u);
}

TEST(PixelFormat, ScoresAndColourBits) {
    // This format scores 1024 + 105 = 1129. Setting the last flag as well adds 2048. With the flag
    // before it set, the 1024 is missing and the second number decides: 16 gives 113, 12 gives 1
    // and 8 gives 0, the same as a rejected format.
    const SPixelFormatInfo base{32, 24, true, true, true, false, false};
    struct {
        SPixelFormatInfo f;
        int wanted;
        bool software;
        int score;
    } cases[] = {
        {base, 32, false, 1024 + 105},
        {{32, 24, true, true, true, false, true}, 32, false, 2048 + 1024 + 105},
        {{32, 16, true, true, true, true, false}, 32, false, 113}, // generic software format
        {{32, 12, true, true, true, true, false}, 32, false, 1},
        {{32, 8, true, true, true, true, false}, 32, false, 0},
        {base, 32, true, 0},  // hardware while software rendering is wanted
        {base, 16, false, 0}, // other colour depth
        {{32, 24, false, true, true, false, false}, 32, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScorePixelFormat(c.f, c.wanted, c.software), c.score);
    // Between 16 and 32 the smaller value wins, in either order. 12 and 0 do not count as a colour
    // depth to use, so the second argument is taken although it is larger.
    EXPECT_EQ(EffectiveColorBits(32, 16), 16);
    EXPECT_EQ(EffectiveColorBits(16, 32), 16);
    EXPECT_EQ(EffectiveColorBits(12, 24), 24);
    EXPECT_EQ(EffectiveColorBits(0, 24), 24);
}

TEST(Counters, DevicesAndUsedPorts) {
    ResetGlobalState();
    gTVS.nTLNAdapters = 2;
    gTVS.nMeters = 3;
    gTVS.nS0PlusAdapters = 1;
    gTVS.nGpsDevices = 1;
    gTVS.nAirSensors = 2;
    gTVS.nX10Devices = -1;
    // 2 + 3 + 1 = 6; the GPS device and the two air sensors count only in the other modes, giving
    // 9, and one X10 device makes it 10.
    EXPECT_EQ(CountDevices(1), 6);
    EXPECT_EQ(CountDevices(0), 9) << "a negative X10 count adds nothing";
    gTVS.nX10Devices = 1;
    EXPECT_EQ(CountDevices(2), 10);

    // Port n is bit n % 32 of word n / 32. 0x2 is bit 1 of word 0, so port 1; 0x80000000 is bit 31
    // of word 7, so 7 * 32 + 31 = 255.
    gTVS.UsedBlock[0].store(0x2);        // COM1
    gTVS.UsedBlock[7].store(0x80000000); // COM255
    EXPECT_EQ(IsPortUsed(1), 1);
    EXPECT_EQ(IsPortUsed(2), 0);
    EXPECT_EQ(IsPortUsed(255), 1);
    EXPECT_EQ(IsPortUsed(0), 0);
    // 256 would fall into word 8 and -5 before the array, so the range has to be checked before
    // the words are read.
    EXPECT_EQ(IsPortUsed(256), 0);
    EXPECT_EQ(IsPortUsed(-5), 0);
    ResetGlobalState();
}

} // namespace
