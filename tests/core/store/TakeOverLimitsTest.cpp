// A take-over the system limits: files that cannot be written (a full disk, a day folder gone),
// memory that cannot be opened, few descriptors. What cannot be done waits for a later owner.

#include "TakeOverSupport.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace storetest;
namespace fs = std::filesystem;

namespace {

// An owner that recorded 400 just before a midnight and 500 just after it, killed with the
// midnight hand-over not written; false when it did not get that far.
bool OwnerKilledAfterAMidnight(const std::string& id, CManualClock& clock, std::time_t before, std::time_t after) {
    clock.Set(before - 590);
    const OwnerProcess owner(id, clock, {{before, 400}, {after, 500}}, false);
    return owner.Ready();
}

// A later take-over that can write takes the memory of OwnerKilledAfterAMidnight over and writes
// both days: the one handed over at midnight and the one recorded after it.
void ExpectALaterTryWritesBothDays(const std::string& dayBefore, const std::string& dayAfter) {
    std::vector<std::string> notTaken;
    EXPECT_EQ(CStorage::TakeOverLeftStores(&notTaken), 1) << "the later try";
    EXPECT_EQ(notTaken, std::vector<std::string>{});
    EXPECT_EQ(Slot16(ReadFile(dayBefore), STORE_DAY_SLOTS - 1), 400) << "the day handed over at midnight was lost";
    EXPECT_EQ(Slot16(ReadFile(dayAfter), 1), 500);
    EXPECT_EQ(CStorage::ReleaseLeftStores(), 1);
}

// A take-over whose write fails lets the memory go as it is, with the day file its owner handed
// over at midnight, says which store and why, and does not count it; a later try writes both.
TEST_F(StoreTest, AFailedTakeOverWriteKeepsTheMemoryAndTheHandOver) {
    const std::string id = Id("00000000ABCD26_0");
    const std::time_t before = Local(2026, 6, 15, 23, 59, 50);
    const std::time_t after = Local(2026, 6, 16, 0, 0, 10);
    ASSERT_TRUE(OwnerKilledAfterAMidnight(id, m_clock, before, after));
    // The day files as the owner's writer would have made them, without the slots.
    const std::string dayBefore = DayFolder(before) + id + ".TLN";
    const std::string dayAfter = DayFolder(after) + id + ".TLN";
    for (const auto& path : {dayBefore, dayAfter})
        WriteFile(path, DayImage16(1000, {}), after);
    m_clock.Set(after + 60);

    CSmallFileLimit limit;
    ASSERT_TRUE(limit.Ok());
    std::vector<std::string> notTaken;
    const int taken = CStorage::TakeOverLeftStores(&notTaken);
    limit.Lift();
    EXPECT_EQ(taken, 0) << "counted a store it did not write";
    ASSERT_EQ(notTaken.size(), 1u);
    EXPECT_EQ(notTaken[0].rfind(id + ": ", 0), 0u) << notTaken[0];
    EXPECT_NE(notTaken[0].find(std::strerror(EFBIG)), std::string::npos) << notTaken[0];
    EXPECT_FALSE(IsSharedSegmentOwned(id)) << "held although not written";
    EXPECT_EQ(Slot16(ReadFile(dayBefore), STORE_DAY_SLOTS - 1), 0);

    ExpectALaterTryWritesBothDays(dayBefore, dayAfter);
}

// A new owner of memory left open whose pending writes fail (a file-size limit here) keeps them
// pending and records all the same; the memory is not taken as done, so a later owner writes
// the day and the hourly mean the killed owner handed over.
TEST_F(StoreTest, AFailedWriteOfANewOwnerStaysPendingForALaterOwner) {
    const std::string id = Id("00000000ABCD26_0");
    const std::time_t before = Local(2026, 6, 15, 23, 59, 50);
    const std::time_t after = Local(2026, 6, 16, 0, 0, 10);
    ASSERT_TRUE(OwnerKilledAfterAMidnight(id, m_clock, before, after));
    const std::string dayBefore = DayFolder(before) + id + ".TLN";
    const std::string yearFile = Data() + "2026/" + id + ".TLN";
    const int yearSlot = 24 * DayOfYear(before);
    m_clock.Set(after + 60);

    CSmallFileLimit limit;
    ASSERT_TRUE(limit.Ok());
    {
        CStorage next(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        EXPECT_TRUE(next.IsOwner());
        EXPECT_TRUE(next.IsRecovered());
        next.PutValue(SecondOfDay(after + 60), 600);
        EXPECT_EQ(next.MemFileGetValueAt(SecondOfDay(after + 60) / 10), 600) << "the new owner does not record";
    } // its stop cannot write either
    limit.Lift();
    const auto notYet = ReadFile(dayBefore);
    ASSERT_TRUE(notYet.size() < STORE_DAY_FILE_SIZE_2 || Slot16(notYet, STORE_DAY_SLOTS - 1) == 0)
        << "written under the limit";

    m_clock.Set(after + 120);
    CStorage later(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_TRUE(later.IsOwner());
    EXPECT_EQ(later.MemFileGetValueAt(SecondOfDay(after + 60) / 10), 600);
    const auto day = ReadFile(dayBefore);
    ASSERT_EQ(day.size(), static_cast<std::size_t>(STORE_DAY_FILE_SIZE_2)) << "the handed-over day was lost";
    EXPECT_EQ(Slot16(day, STORE_DAY_SLOTS - 1), 400);
    const auto year = ReadFile(yearFile);
    ASSERT_EQ(year.size(), static_cast<std::size_t>(160 + STORE_YEAR_SLOTS * 2));
    EXPECT_EQ(Slot16(year, yearSlot), 400) << "the handed-over hourly mean was lost";
}

// Each store held keeps a descriptor: the take-over raises the open-file limit before the first,
// so that many left stores do not use up what the program needs. The program raises its limit
// once, at the first descriptor it moves, and never lowers it again; a program started with a low
// limit is a process that has not raised it yet. So the take-over runs in a process of its own
// (re-executed for this case alone), whatever earlier cases of this run have raised already.
TEST_F(StoreTest, ManyLeftStoresAreTakenOverUnderALowOpenFileLimit) {
    // The exit code of the process: 0 when every left store was taken over and written.
    const auto takeOverUnderLowLimit = [this] {
        constexpr int kStores = 48;
        std::vector<std::string> ids;
        for (int i = 0; i < kStores; ++i) {
            char id[32];
            std::snprintf(id, sizeof id, "0000000%05X26_0", i + 1);
            ids.push_back(Id(id));
        }
        const std::time_t t = Local(2026, 6, 15, 10, 1, 0);
        {
            OwnerProcess owner(ids, m_clock, {{t, 1234}});
            if (!owner.Ready()) {
                std::fprintf(stderr, "the owner process did not make its stores\n");
                return 2;
            }
        } // killed
        struct rlimit files {};
        if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_max <= rlim_t(kStores + 64)) {
            std::fprintf(stderr, "the system allows too few descriptors for this test\n");
            return 3;
        }
        const struct rlimit low { 32, files.rlim_max };
        if (setrlimit(RLIMIT_NOFILE, &low) != 0) {
            std::fprintf(stderr, "the limit cannot be lowered: %s\n", std::strerror(errno));
            return 4;
        }
        const int taken = CStorage::TakeOverLeftStores();
        const int written = CStorage::ReleaseLeftStores();
        setrlimit(RLIMIT_NOFILE, &files);
        std::fprintf(stderr, "%d of %d left stores taken over, %d written\n", taken, kStores, written);
        return taken == kStores && written == kStores ? 0 : 1;
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int code = takeOverUnderLowLimit();
            TearDown();
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

// An owner killed after a midnight handed over the day before and left it unwritten. While even
// that day's folder is gone nothing can be written: the store is not taken over, it is told with
// the reason, and the hand-over waits in the memory. Once the folder is back, the day file missing
// in it is written, as the owner would have made it.
TEST_F(StoreTest, AnEarlierDayWhoseFileIsMissingIsWrittenOrKeptPending) {
    const std::string id = Id("00000000ABCD26_0");
    const std::time_t before = Local(2026, 6, 15, 23, 59, 50);
    const std::time_t after = Local(2026, 6, 16, 0, 0, 10);
    ASSERT_TRUE(OwnerKilledAfterAMidnight(id, m_clock, before, after));
    const std::string dayBefore = DayFolder(before) + id + ".TLN";
    const std::string dayAfter = DayFolder(after) + id + ".TLN";
    WriteFile(dayAfter, DayImage16(1000, {}), after);
    fs::remove_all(DayFolder(before));
    m_clock.Set(after + 60);

    std::vector<std::string> notTaken;
    EXPECT_EQ(CStorage::TakeOverLeftStores(&notTaken), 0) << "counted although the day before was not written";
    ASSERT_EQ(notTaken.size(), 1u) << "not told";
    EXPECT_EQ(notTaken[0], id + ": " + dayBefore + " not written: " + std::strerror(ENOENT));
    EXPECT_FALSE(IsSharedSegmentOwned(id)) << "held although not written";

    fs::create_directories(DayFolder(before));
    ExpectALaterTryWritesBothDays(dayBefore, dayAfter);
}

// Memory the take-over cannot open (no descriptor left) is no "nothing to take": the store is told
// with the system's reason, or the shared-memory folder when not even that can be listed, and a
// later start takes the memory over.
TEST_F(StoreTest, MemoryThatCannotBeOpenedIsToldAndNotTakenOver) {
    const std::string id = Id("00000000ABCD26_0");
    const std::time_t t = Local(2026, 6, 15, 10, 1, 0);
    {
        OwnerProcess owner(id, m_clock, {{t, 1234}});
        ASSERT_TRUE(owner.Ready());
    } // killed
    m_clock.Set(t + 60);
    struct rlimit files {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    // The lowest free descriptor: every number below it is taken.
    const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    close(lowest);
    const struct {
        const char* what;
        int spare; // descriptors the take-over may open at once
        std::string told;
    } cases[] = {
        {"none: the folder is not listed", 0, "/dev/shm"},
        {"one: the memory is looked at, not opened with its lock", 1, id},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const struct rlimit low { static_cast<rlim_t>(lowest + c.spare), files.rlim_max };
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<std::string> notTaken;
        const int taken = CStorage::TakeOverLeftStores(&notTaken);
        setrlimit(RLIMIT_NOFILE, &files); // before a failure is reported: that needs descriptors too
        EXPECT_EQ(taken, 0);
        EXPECT_EQ(notTaken.size(), 1u) << "not told";
        if (notTaken.empty())
            continue;
        EXPECT_EQ(notTaken[0].rfind(c.told + ": ", 0), 0u) << notTaken[0];
        EXPECT_NE(notTaken[0].find(std::strerror(EMFILE)), std::string::npos) << notTaken[0];
        EXPECT_FALSE(IsSharedSegmentOwned(id));
    }
    EXPECT_EQ(CStorage::TakeOverLeftStores(), 1) << "the later start";
    EXPECT_EQ(Slot16(ReadFile(DayFolder(t) + id + ".TLN"), SecondOfDay(t) / 10), 1234);
    EXPECT_EQ(CStorage::ReleaseLeftStores(), 1);
}

} // namespace
