#include "StoreFixture.h"

#include "core/store/StoreWriter.h"
#include "sim/PreviousStoreMemory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

using namespace storetest;
namespace fs = std::filesystem;

namespace {

// The series of the stores an owner process makes (a counter row unless said otherwise).
struct SSeries {
    int type = 0x26;
    int channel = 0;
};

// A child process that owns stores. It records the samples it is told to into each, waits until
// the writer thread has written what they handed over (or, with bWritesDone false, holds the
// writer so that nothing is written), then reports and waits to be killed. Everything it does
// ends in _exit: it never returns into the test runner.
class OwnerProcess {
public:
    OwnerProcess(const std::string& id, CManualClock& clock, const std::vector<std::pair<std::time_t, int>>& samples,
                 bool bWritesDone = true, SSeries series = {})
        : OwnerProcess(std::vector<std::string>{id}, clock, samples, bWritesDone, series) {}
    OwnerProcess(const std::vector<std::string>& ids, CManualClock& clock,
                 const std::vector<std::pair<std::time_t, int>>& samples, bool bWritesDone = true,
                 SSeries series = {}) {
        int pipeFd[2];
        if (pipe(pipeFd) != 0)
            return;
        const std::time_t opened = clock.Now();
        m_pid = fork();
        if (m_pid == 0) {
            close(pipeFd[0]);
            char ok = 'y';
            {
                std::vector<std::unique_ptr<CStorage>> stores;
                for (const std::string& id : ids) {
                    clock.Set(opened);
                    stores.push_back(std::make_unique<CStorage>(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS,
                                                                series.type, 0, series.channel, 1));
                    CStorage& store = *stores.back();
                    if (!store.IsOwner()) {
                        ok = 'n';
                        break;
                    }
                    store.SetHeaderField(series.type, 0, 13, "1000");
                    HoldStoreWrites(!bWritesDone);
                    for (auto [t, v] : samples) {
                        clock.Set(t);
                        store.PutValue(SecondOfDay(t), v);
                    }
                }
                if (ok == 'y' && bWritesDone)
                    FlushStoreWrites();
                if (write(pipeFd[1], &ok, 1) != 1)
                    _exit(2);
                for (;;)
                    pause(); // killed here, with the stores still open
            }
        }
        close(pipeFd[1]);
        char ok = 'n';
        m_bReady = m_pid > 0 && read(pipeFd[0], &ok, 1) == 1 && ok == 'y';
        close(pipeFd[0]);
    }
    ~OwnerProcess() { Kill(); }
    bool Ready() const { return m_bReady; }
    void Kill() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    bool m_bReady = false;
};

TEST_F(StoreTest, SecondProcessReadsAndNewOwnerTakesOverAfterAKill) {
    const std::string id = Id("00000000ABCD26_0");
    OwnerProcess owner(id, m_clock,
                       {{Local(2026, 6, 15, 10, 0, 0), 1234},
                        {Local(2026, 6, 15, 10, 0, 10), 5000},
                        {Local(2026, 6, 15, 10, 0, 15), 6000}});
    ASSERT_TRUE(owner.Ready());

    CStorage reader(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    EXPECT_FALSE(reader.IsOwner());
    EXPECT_EQ(IsMappingNameFree(id), 0);
    EXPECT_EQ(reader.MemFileGetValueAt(3600), 1234);
    EXPECT_EQ(reader.MemFileGetValueAt(3601), 5500) << "the running slot holds the mean so far";
    reader.PutValue(36020, 1);
    EXPECT_EQ(reader.SetHeaderField(0x26, 0, 13, "5"), 0);
    EXPECT_EQ(reader.MemFileGetValueAt(3602), 0);
    EXPECT_EQ(reader.GetHeader()->dwRange, 1000u);

    owner.Kill();
    EXPECT_EQ(IsMappingNameFree(id), 1) << "the kernel released the dead owner's lock";

    CStorage next(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_TRUE(next.IsOwner());
    EXPECT_TRUE(next.IsRecovered());
    EXPECT_EQ(next.MemFileGetValueAt(3600), 1234);
    EXPECT_EQ(next.MemFileGetValueAt(3601), 5500);
    EXPECT_EQ(next.GetHeader()->dwRange, 1000u);
    next.PutValue(36030, 77);
    EXPECT_EQ(reader.MemFileGetValueAt(3603), 77) << "the reader follows the new owner";
}

// A reader (a viewer's store) keeps the memory it mapped when the owner's clean stop removes the
// name, and shows the last values; once the owner's next run has made the name anew, the reader
// maps that memory at the same place and shows the new run's values. Memory of the name that is
// not sized yet (a new owner between making and sizing it) is left until it is.
TEST_F(StoreTest, AReaderFollowsTheOwnersMemoryAcrossItsRestart) {
    const std::string id = Id("00000000ABCD26_0");
    const std::time_t t = Local(2026, 6, 15, 10, 0, 0);
    const int slot = SecondOfDay(t) / 10;
    m_clock.Set(t);
    auto first = std::make_unique<CStorage>(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_TRUE(first->IsOwner());
    first->SetHeaderField(0x26, 0, 13, "1000");
    first->PutValue(SecondOfDay(t), 1234);
    CStorage reader(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_FALSE(reader.IsOwner());
    const auto* slots = reader.GetSlots16();
    EXPECT_EQ(reader.MemFileGetValueAt(slot), 1234);

    // The clean stop: the store closes and its memory is removed.
    first.reset();
    EXPECT_EQ(CStorage::RemoveClosedStores(), 1);
    EXPECT_EQ(CStorage::FollowOwnersMemory(), 0) << "no new memory yet";
    EXPECT_EQ(reader.MemFileGetValueAt(slot), 1234) << "the last values stay";

    // A new owner has made the name but not sized it yet.
    const std::string sysName = SharedSegmentSystemName(id);
    const int made = shm_open(sysName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    close(made);
    EXPECT_EQ(CStorage::FollowOwnersMemory(), 0) << "memory smaller than the mapping";
    EXPECT_EQ(reader.MemFileGetValueAt(slot), 1234);

    // The next run: it goes on from the day file and records on.
    m_clock.Set(t + 20);
    CStorage second(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_TRUE(second.IsOwner());
    second.PutValue(SecondOfDay(t + 20), 4321);
    EXPECT_EQ(reader.MemFileGetValueAt(slot + 2), 0) << "the reader still maps the removed memory";
    EXPECT_EQ(CStorage::FollowOwnersMemory(), 1);
    EXPECT_EQ(reader.MemFileGetValueAt(slot + 2), 4321) << "the new run's value";
    EXPECT_EQ(reader.MemFileGetValueAt(slot), 1234) << "the day so far, from the day file";
    EXPECT_EQ(reader.GetSlots16(), slots) << "mapped at the same place";
    EXPECT_EQ(reader.GetHeader()->dwRange, 1000u);
    EXPECT_EQ(CStorage::FollowOwnersMemory(), 0) << "followed once";
    second.PutValue(SecondOfDay(t + 30), 999);
    EXPECT_EQ(reader.MemFileGetValueAt(slot + 3), 999) << "the reader sees the new owner record on";
}

TEST_F(StoreTest, AfterAKillWithoutMemoryTheLastHourlyDayFileIsLoaded) {
    // The day file's date is its modification time, so this part runs on the real date.
    std::tm today{};
    const std::time_t realNow = std::time(nullptr);
    localtime_r(&realNow, &today);
    auto at = [&](int h, int mi, int s) {
        return Local(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, h, mi, s);
    };
    const std::string id = Id("00000000ABCD26_0");
    m_clock.Set(at(10, 59, 0));
    {
        OwnerProcess owner(id, m_clock, {{at(10, 59, 50), 400}, {at(11, 0, 0), 500}});
        ASSERT_TRUE(owner.Ready());
    }                        // killed
    RemoveSharedSegment(id); // as after a restart of the computer
    m_clock.Set(at(11, 5, 0));
    CStorage next(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_TRUE(next.IsOwner());
    EXPECT_FALSE(next.IsRecovered());
    EXPECT_EQ(next.MemFileGetValueAt(3959), 400) << "written at the hour change";
    EXPECT_EQ(next.MemFileGetValueAt(3960), 0) << "recorded after the last hour change";

    // Memory of another day is not taken over.
    const std::string id2 = Id("00000000ABCD26_1");
    {
        m_clock.Set(Local(2026, 6, 15, 9, 0, 0));
        OwnerProcess owner(id2, m_clock, {{Local(2026, 6, 15, 9, 0, 0), 300}});
        ASSERT_TRUE(owner.Ready());
    }
    m_clock.Set(Local(2026, 6, 16, 9, 0, 0));
    CStorage tomorrow(nullptr, nullptr, id2.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_TRUE(tomorrow.IsOwner());
    EXPECT_FALSE(tomorrow.IsRecovered());
    EXPECT_EQ(tomorrow.MemFileGetValueAt(3240), 0);
}

// The owner dies after an hour change handed its files to the writer thread and before they
// were written: the next owner of the name writes them, with the values of the hour change.
TEST_F(StoreTest, WritesHandedOverBeforeAKillAreFinishedByTheNextOwner) {
    const std::string id = Id("00000000ABCD26_0");
    const std::time_t t11 = Local(2026, 6, 15, 11, 0, 0);
    {
        OwnerProcess owner(id, m_clock, {{Local(2026, 6, 15, 10, 59, 50), 400}, {t11, 500}, {t11 + 10, 600}}, false);
        ASSERT_TRUE(owner.Ready());
    } // killed
    const std::string dayFile = DayFolder(t11) + id + ".TLN";
    // The day file made when the store opened may be there, without the hour change's values.
    const auto before = ReadFile(dayFile);
    ASSERT_TRUE(before.empty() || Slot16(before, 3959) == 0) << "the hour change was written before the kill";

    m_clock.Set(t11 + 60);
    CStorage next(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_TRUE(next.IsOwner());
    const auto day = ReadFile(dayFile);
    ASSERT_EQ(day.size(), static_cast<std::size_t>(STORE_DAY_FILE_SIZE_2));
    EXPECT_EQ(Slot16(day, 3959), 400);
    EXPECT_EQ(Slot16(day, 3960), 0) << "the image of the hour change, not the memory after it";
    EXPECT_EQ(next.MemFileGetValueAt(3961), 600) << "the memory itself is taken over as before";
    const auto year = ReadFile(Data() + "2026/" + id + ".TLN");
    ASSERT_EQ(year.size(), static_cast<std::size_t>(160 + STORE_YEAR_SLOTS * 2));
    EXPECT_EQ(Slot16(year, 11 + 24 * DayOfYear(t11)), 400);
}

} // namespace

namespace {

// Stores a killed owner left behind are taken over at start-up: their day files get the slots
// recorded since the last write at once and again at the stop, and a live store of the same name
// takes the memory over from there.
TEST_F(StoreTest, StoresLeftByAKilledOwnerAreTakenOverAndWritten) {
    const std::string id = Id("00000000ABCD26_0");
    const std::time_t t = Local(2026, 6, 15, 10, 1, 0);
    const std::string dayFile = DayFolder(t) + id + ".TLN";
    const int slot = SecondOfDay(t) / 10;
    {
        OwnerProcess owner(id, m_clock, {{t, 1234}, {t + 10, 5000}});
        ASSERT_TRUE(owner.Ready());
    } // killed before the day file was written again
    ASSERT_EQ(Slot16(ReadFile(dayFile), slot), 0) << "only the empty day file made at the open";

    EXPECT_EQ(CStorage::TakeOverLeftStores(), 1);
    EXPECT_EQ(Slot16(ReadFile(dayFile), slot), 1234) << "written at the take-over";
    EXPECT_EQ(Slot16(ReadFile(dayFile), slot + 1), 5000);
    EXPECT_TRUE(IsSharedSegmentOwned(id)) << "held";
    EXPECT_EQ(IsMappingNameFree(id), 1) << "for this process's own row";
    EXPECT_EQ(CStorage::TakeOverLeftStores(), 0) << "taken once";
    fs::remove(dayFile);
    EXPECT_EQ(CStorage::ReleaseLeftStores(), 1);
    EXPECT_EQ(Slot16(ReadFile(dayFile), slot), 1234) << "written at the stop";
    EXPECT_FALSE(IsSharedSegmentOwned(id));
    EXPECT_EQ(CStorage::TakeOverLeftStores(), 0) << "closed at the stop: the next start goes on from the day file";

    // Held, then the device is found: its store takes the memory over.
    const std::string found = Id("00000000ABCD26_1");
    m_clock.Set(t - 60);
    {
        OwnerProcess owner(found, m_clock, {{t, 1234}});
        ASSERT_TRUE(owner.Ready());
    } // killed
    EXPECT_EQ(CStorage::TakeOverLeftStores(), 1);
    m_clock.Set(t + 60);
    {
        CStorage live(nullptr, nullptr, found.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        ASSERT_TRUE(live.IsOwner());
        EXPECT_TRUE(live.IsRecovered());
        EXPECT_EQ(live.MemFileGetValueAt(slot), 1234);
        EXPECT_EQ(CStorage::ReleaseLeftStores(), 0) << "nothing held any more";
    }
}

// A receiver's position store left by a killed owner is taken over and written like any other
// store: its memory has sample marks, which tell a recorded day from the built-in track.
TEST_F(StoreTest, APositionStoreLeftByAKilledOwnerIsTakenOverLikeAnyOther) {
    const std::string id = Id("0000000000A1F0_0");
    const std::time_t t = Local(2026, 6, 15, 10, 1, 0);
    const std::string dayFile = DayFolder(t) + id + ".TLN";
    const int slot = SecondOfDay(t) / 10;
    gTVS.nGpsDevices = 1;
    {
        OwnerProcess owner(id, m_clock, {{t, 957000}, {t + 10, 957010}}, true, SSeries{0xF0, 0});
        ASSERT_TRUE(owner.Ready());
    } // killed before the day file was written again
    auto slot32 = [&](int i) {
        const auto image = ReadFile(dayFile);
        std::int32_t v = 0;
        if (image.size() == static_cast<std::size_t>(STORE_DAY_FILE_SIZE_4))
            std::memcpy(&v, image.data() + 160 + 4 * i, 4);
        return v;
    };
    ASSERT_EQ(slot32(slot), 0) << "only the day file made with the first sample";
    EXPECT_EQ(CStorage::TakeOverLeftStores(), 1);
    EXPECT_EQ(slot32(slot), 957000) << "written at the take-over";
    EXPECT_EQ(slot32(slot + 1), 957010);
    std::uint32_t range = 0;
    std::memcpy(&range, ReadFile(dayFile).data() + 104, 4);
    EXPECT_EQ(range, 1000u) << "with its header";
    EXPECT_EQ(CStorage::ReleaseLeftStores(), 1);
}

// The take-over after a kill writes the marks file with the day file: after the clean stop that
// follows (the memory removed), the zero readings the killed owner recorded still count.
TEST_F(StoreTest, TheTakeOverWritesTheMarksOfZeroReadings) {
    const std::string id = Id("000050640301EC_00");
    const std::time_t t = Local(2026, 6, 15, 10, 1, 0);
    {
        OwnerProcess owner(id, m_clock, {{t, 123}, {t + 10, 0}, {t + 20, 0}}, true, SSeries{0xEC, 0});
        ASSERT_TRUE(owner.Ready());
    } // killed before the day file was written again
    EXPECT_FALSE(fs::exists(DayFolder(t) + id + ".TLM"));
    EXPECT_EQ(CStorage::TakeOverLeftStores(), 1);
    EXPECT_TRUE(fs::exists(DayFolder(t) + id + ".TLM")) << "written with the day file";
    EXPECT_EQ(CStorage::ReleaseLeftStores(), 1);
    EXPECT_EQ(CStorage::RemoveClosedStores(), 1);

    m_clock.Set(t + 60);
    CStorage next(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0xEC, 0, 0, 1);
    ASSERT_TRUE(next.IsOwner());
    EXPECT_FALSE(next.IsRecovered());
    SRangeStatistics s{};
    ASSERT_EQ(next.MemFileGetStatistics(0xEC, 0, 0, 0, STORE_DAY_SLOTS, s), 1);
    EXPECT_DOUBLE_EQ(s.dMean, 41.0) << "123 and two zero readings";
}

// The memory of an earlier day goes to that day's file; a store without a day file in this data
// folder (another program's, or a name that only looks like a store) is left alone.
TEST_F(StoreTest, LeftStoresGoToTheDayOfTheirMemory) {
    const std::string id = Id("00000000ABCD26_0");
    const std::string other = Id("00000000ABCD26_1");
    const std::time_t t = Local(2026, 6, 15, 23, 51, 0);
    for (const auto& name : {id, other}) {
        OwnerProcess owner(name, m_clock, {{t, 700}});
        ASSERT_TRUE(owner.Ready());
    }
    fs::remove(DayFolder(t) + other + ".TLN");
    m_clock.Set(Local(2026, 6, 16, 8, 0, 0));
    EXPECT_EQ(CStorage::TakeOverLeftStores(), 1);
    EXPECT_EQ(Slot16(ReadFile(DayFolder(t) + id + ".TLN"), SecondOfDay(t) / 10), 700);
    EXPECT_FALSE(IsSharedSegmentOwned(other));
    EXPECT_EQ(CStorage::ReleaseLeftStores(), 1);
}

} // namespace

namespace {

// A store its owner closed has its day so far in its day file, written whole at the close: the
// next start neither takes the memory over nor goes on from it, so a change made to the file on
// the disk meanwhile (a backup put back, a file copied in) is kept.
TEST_F(StoreTest, AClosedStoreIsNotTakenOverAndItsDayFileIsKept) {
    const std::string id = Id("00000000ABCD26_0");
    const std::time_t t = Local(2026, 6, 15, 10, 1, 0);
    const int slot = SecondOfDay(t) / 10;
    {
        CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        ASSERT_TRUE(store.IsOwner());
        store.SetHeaderField(0x26, 0, 13, "1000");
        m_clock.Set(t);
        store.PutValue(SecondOfDay(t), 1234);
    } // closed: the day file is written whole
    const std::string dayFile = DayFolder(t) + id + ".TLN";
    auto image = ReadFile(dayFile);
    ASSERT_EQ(Slot16(image, slot), 1234);
    const std::uint16_t changed = 777;
    std::memcpy(image.data() + 160 + 2 * (slot - 5), &changed, 2);
    WriteFile(dayFile, image, std::time(nullptr));

    EXPECT_EQ(CStorage::TakeOverLeftStores(), 0) << "the memory of a closed store was taken over";
    EXPECT_EQ(Slot16(ReadFile(dayFile), slot - 5), 777) << "the change on the disk was overwritten";
    m_clock.Set(t + 60);
    CStorage next(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_TRUE(next.IsOwner());
    EXPECT_FALSE(next.IsRecovered());
    EXPECT_EQ(next.MemFileGetValueAt(slot - 5), 777) << "the day file is what the next owner goes on from";
    EXPECT_EQ(next.MemFileGetValueAt(slot), 1234);
}

// A stop ends the receivers' threads before the stores close: a position store that recorded
// writes its day file and closes its memory all the same, so the day file holds what the memory
// held and the next start goes on from the file instead of taking over memory left open.
TEST_F(StoreTest, APositionStoreIsClosedWithItsDayFileAfterItsReceiverEnded) {
    const struct {
        const char* id;
        int type;
        int value;
    } cases[] = {{"0000000000A1F2_0", 0xF2, 10989}, {"0000000000A1F0_0", 0xF0, 1234567}};
    const std::time_t t = Local(2026, 6, 15, 10, 1, 0);
    const int slot = SecondOfDay(t) / 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string id = Id(c.id);
        m_clock.Set(t - 60);
        gTVS.nGpsDevices = 1;
        {
            CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, c.type, 0, 0, 1);
            ASSERT_TRUE(store.IsOwner());
            store.SetHeaderField(c.type, 0, 13, "65535");
            m_clock.Set(t);
            store.PutValue(SecondOfDay(t), c.value);
            gTVS.nGpsDevices = 0; // the receiver's thread ended
        }
        const std::string dayFile = DayFolder(t) + id + ".TLN";
        auto image = ReadFile(dayFile);
        const std::size_t width = GetSlotWidthForId(id);
        ASSERT_EQ(image.size(), STORE_HEADER_SIZE + STORE_DAY_SLOTS * width);
        std::int32_t stored = 0;
        std::memcpy(&stored, image.data() + STORE_HEADER_SIZE + width * slot, width);
        EXPECT_EQ(stored, c.value) << "the day file lacks the last samples";
        // A change made to the file meanwhile is what the next owner finds: the memory was closed.
        const std::int32_t changed = 777;
        std::memcpy(image.data() + STORE_HEADER_SIZE + width * slot, &changed, width);
        WriteFile(dayFile, image, std::time(nullptr));

        m_clock.Set(t + 60);
        gTVS.nGpsDevices = 1;
        CStorage next(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, c.type, 0, 0, 1);
        ASSERT_TRUE(next.IsOwner());
        EXPECT_FALSE(next.IsRecovered()) << "the memory was left open";
        EXPECT_EQ(next.MemFileGetValueAt(slot), 777);
    }
}

// The memory belongs to the data root of its owner: a program of the same user with another data
// root records into stores of its own beside it, and neither takes over nor goes on from what a
// killed owner of the other root left. The same root spelled another way is the same root.
TEST_F(StoreTest, StoresOfAnotherDataRootAreNeverShared) {
    const std::string id = Id("00000000ABCD26_0");
    const std::time_t t = Local(2026, 6, 15, 10, 1, 0);
    const int slot = SecondOfDay(t) / 10;
    const std::string rootA = gTVS.szData_Path_buffer;
    const std::string rootB = m_root.string() + "/other/";
    fs::create_directories(rootB);
    fs::create_directory_symlink(m_root, m_root.string() + "-link");
    const auto setRoot = [](const std::string& root) {
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s", root.c_str());
    };
    OwnerProcess owner(id, m_clock, {{t, 1234}});
    ASSERT_TRUE(owner.Ready());
    m_clock.Set(t + 60);

    for (const std::string& spelling : {rootA, m_root.string(), m_root.string() + "/./", m_root.string() + "-link/"}) {
        setRoot(spelling);
        CStorage viewer(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        EXPECT_FALSE(viewer.IsOwner()) << spelling;
        EXPECT_EQ(viewer.MemFileGetValueAt(slot), 1234) << spelling << " does not show the owner's values";
    }

    setRoot(rootB);
    {
        CStorage beside(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        EXPECT_TRUE(beside.IsOwner()) << "the other root's owner took this root's store";
        EXPECT_EQ(beside.MemFileGetValueAt(slot), 0);
        beside.SetHeaderField(0x26, 0, 13, "1000");
        beside.PutValue(SecondOfDay(t + 60), 42);
    } // closed, with a day file of this root
    owner.Kill();
    EXPECT_EQ(CStorage::TakeOverLeftStores(), 0) << "the other root's left memory was taken over";
    {
        CStorage next(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        ASSERT_TRUE(next.IsOwner());
        EXPECT_FALSE(next.IsRecovered());
        EXPECT_EQ(next.MemFileGetValueAt(slot), 0) << "a slot of the other root";
        EXPECT_EQ(next.MemFileGetValueAt(slot + 6), 42);
    }

    setRoot(rootA);
    EXPECT_EQ(CStorage::TakeOverLeftStores(), 1) << "its own root's left memory";
    EXPECT_EQ(Slot16(ReadFile(DayFolder(t) + id + ".TLN"), slot), 1234);
    EXPECT_EQ(CStorage::ReleaseLeftStores(), 1);
    fs::remove(m_root.string() + "-link");
}

// An owner that recorded 400 just before a midnight and 500 just after it, killed with the
// midnight hand-over not written; false when it did not get that far.
bool OwnerKilledAfterAMidnight(const std::string& id, CManualClock& clock, std::time_t before, std::time_t after) {
    clock.Set(before - 590);
    const OwnerProcess owner(id, clock, {{before, 400}, {after, 500}}, false);
    return owner.Ready();
}

// Files larger than their header cannot be written while it stands (a full disk, as the store
// meets it); the limit before is restored at its end.
class CSmallFileLimit {
public:
    CSmallFileLimit() {
        m_ok = getrlimit(RLIMIT_FSIZE, &m_before) == 0;
        const struct rlimit small { 1024, m_before.rlim_max };
        signal(SIGXFSZ, SIG_IGN);
        m_ok = m_ok && setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~CSmallFileLimit() { Lift(); }
    CSmallFileLimit(const CSmallFileLimit&) = delete;
    CSmallFileLimit& operator=(const CSmallFileLimit&) = delete;
    bool Ok() const { return m_ok; }
    void Lift() {
        if (m_ok)
            setrlimit(RLIMIT_FSIZE, &m_before);
        m_ok = false;
    }

private:
    struct rlimit m_before {};
    bool m_ok = false;
};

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

// Memory its owner never recorded into holds what a day file or the built-in track gave it, not
// a day of its own: neither a later start with a receiver nor the take-over at start-up goes on
// from it, whether its owner closed it or was killed. A receiver-less start shows the built-in
// track; the next start of the day with a receiver goes on from the day file (none here), and
// its day file holds what it recorded and no slot of the track. An owner killed before it
// recorded anything leaves its day file as the record: a change made to it meanwhile stays.
TEST_F(StoreTest, MemoryItsOwnerNeverRecordedIntoIsNotTakenOver) {
    struct Case {
        const char* what;
        const char* id;
        int type;
        bool bKilled;
    };
    const Case cases[] = {
        {"longitude track, closed", "0000000000A1F0_0", 0xF0, false},
        {"longitude track, killed", "0000000000A1F0_1", 0xF0, true},
        {"altitude track, killed", "0000000000A1F2_0", 0xF2, true},
        {"day file only, killed", "00000000ABCD26_0", 0x26, true},
    };
    const std::time_t t = Local(2026, 6, 15, 10, 1, 0);
    const int slot = SecondOfDay(t) / 10;
    const auto dayFileOf = [&](const Case& c) { return DayFolder(t) + c.id + ".TLN"; };
    const auto isPosition = [](const Case& c) { return c.type >= 0xF0; };

    // The receiver-less starts, the killed owners first (a child forked after this process ran
    // stores of its own would start threads ThreadSanitizer refuses). A counter row has a day file
    // of today with a sample in slot 5, changed on the disk after its owner was killed.
    gTVS.nGpsDevices = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Id(c.id);
        if (!isPosition(c))
            WriteFile(dayFileOf(c), DayImage16(1000, {{5, 55}}), t - 120);
        if (!c.bKilled)
            continue;
        m_clock.Set(t - 60);
        OwnerProcess owner(c.id, m_clock, {}, true, {c.type, 0});
        ASSERT_TRUE(owner.Ready());
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bKilled)
            continue;
        m_clock.Set(t - 60);
        CStorage shown(nullptr, nullptr, c.id, STORE_DAY_SLOTS, c.type, 0, 0, 1);
        ASSERT_TRUE(shown.IsOwner());
        ASSERT_NE(shown.MemFileGetValueAt(0), 0) << "no built-in track";
    }
    for (const auto& c : cases) {
        if (isPosition(c))
            continue;
        auto image = ReadFile(dayFileOf(c));
        const std::uint16_t changed = 77;
        std::memcpy(image.data() + 160 + 2 * 6, &changed, 2);
        WriteFile(dayFileOf(c), image, t - 30);
    }
    EXPECT_EQ(CStorage::TakeOverLeftStores(), 0);

    // The next start, with a receiver: it records one sample and stops.
    gTVS.nGpsDevices = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_clock.Set(t);
        {
            CStorage next(nullptr, nullptr, c.id, STORE_DAY_SLOTS, c.type, 0, 0, 1);
            ASSERT_TRUE(next.IsOwner());
            EXPECT_FALSE(next.IsRecovered());
            next.SetHeaderField(c.type, 0, 13, "65535");
            next.PutValue(SecondOfDay(t), 1234);
        }
        const std::size_t width = GetSlotWidthForId(c.id);
        const auto image = ReadFile(dayFileOf(c));
        ASSERT_EQ(image.size(), STORE_HEADER_SIZE + STORE_DAY_SLOTS * width);
        int foreign = 0;
        for (int i = 0; i < STORE_DAY_SLOTS; ++i) {
            std::int32_t v = 0;
            std::memcpy(&v, image.data() + STORE_HEADER_SIZE + width * i, width);
            const bool counter = !isPosition(c);
            const std::int32_t expected = i == slot ? 1234 : counter && i == 5 ? 55 : counter && i == 6 ? 77 : 0;
            foreign += v != expected;
        }
        EXPECT_EQ(foreign, 0) << "slots the day file should not hold, slot 0: " << [&] {
            std::int32_t v = 0;
            std::memcpy(&v, image.data() + STORE_HEADER_SIZE, width);
            return v;
        }();
    }
}

// Memory left by a program of the earlier layout (killed just before an update) ends at the
// hand-over area: it has no sample marks. A counter or meter row's memory of today is taken over
// all the same, its slots holding a sample where they are not 0 (as a day file's); a position
// store's is not, as it cannot tell the built-in track from a recorded day: it goes on from its
// day file.
TEST_F(StoreTest, MemoryOfTheEarlierLayoutIsTakenOverByItsValues) {
    // The earlier layout: image, trailer (36 bytes) and the hand-over image.
    const auto cutToEarlierLayout = [](const std::string& id) {
        const std::size_t image = STORE_HEADER_SIZE + std::size_t(STORE_DAY_SLOTS) * GetSlotWidthForId(id);
        const std::size_t earlier = 2 * image + 36;
        if (SharedSegmentSize(id) <= static_cast<long long>(earlier))
            return false;
        const int fd = shm_open(SharedSegmentSystemName(id).c_str(), O_RDWR, 0);
        const bool cut = fd >= 0 && ftruncate(fd, static_cast<off_t>(earlier)) == 0;
        if (fd >= 0)
            close(fd);
        return cut;
    };
    const std::time_t t = Local(2026, 6, 15, 10, 58, 0);
    // Both owners are killed first (see above): a Modbus power row after six slots of 123, an
    // altitude row recorded with a receiver.
    gTVS.nGpsDevices = 1;
    const std::string power = Id("000050640301EC_00");
    const std::string altitude = Id("0000000000A1F2_0");
    {
        std::vector<std::pair<std::time_t, int>> samples;
        for (int i = 0; i < 6; ++i)
            samples.push_back({t + 10 * i, 123});
        m_clock.Set(t);
        OwnerProcess owner(power, m_clock, samples, true, {0xEC, 0});
        ASSERT_TRUE(owner.Ready());
    }
    {
        m_clock.Set(t);
        OwnerProcess owner(altitude, m_clock, {{t, 10989}}, true, {0xF2, 0});
        ASSERT_TRUE(owner.Ready());
    }
    ASSERT_TRUE(cutToEarlierLayout(power));
    ASSERT_TRUE(cutToEarlierLayout(altitude));

    m_clock.Set(t + 60);
    {
        CStorage next(nullptr, nullptr, altitude.c_str(), STORE_DAY_SLOTS, 0xF2, 0, 0, 1);
        ASSERT_TRUE(next.IsOwner());
        EXPECT_FALSE(next.IsRecovered());
    }
    {
        CStorage next(nullptr, nullptr, power.c_str(), STORE_DAY_SLOTS, 0xEC, 0, 0, 1);
        ASSERT_TRUE(next.IsOwner());
        EXPECT_TRUE(next.IsRecovered());
        EXPECT_EQ(next.MemFileGetValueAt(SecondOfDay(t) / 10), 123);
        // Six real zero readings, then the hour change: the hour's mean is of twelve samples.
        for (int i = 6; i < 12; ++i) {
            m_clock.Set(t + 10 * i);
            next.PutValue(SecondOfDay(t + 10 * i), 0);
        }
        m_clock.Set(Local(2026, 6, 15, 11, 0, 0));
        next.PutValue(SecondOfDay(m_clock.Now()), 123);
        FlushStoreWrites();
    }
    const auto year = ReadFile(Data() + "2026/" + power + ".TLN");
    ASSERT_EQ(year.size(), static_cast<std::size_t>(160 + STORE_YEAR_SLOTS * 2));
    EXPECT_EQ(Slot16(year, 11 + 24 * DayOfYear(t)), 62) << "123 x 6 / 12, rounded";
}

} // namespace

namespace {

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

// Memory the programs before the data root's tag left (killed just before an update) is taken
// over where this data root holds its day file of that date and that file was written from it (it
// holds no slot the memory lacks): the day file gets the memory's slots, and the day its owner
// handed over at midnight the hand-over's. That naming cannot tell data roots apart: memory of a
// day of no day file here, or of a day file with slots of its own, may be another root's, not yet
// written, and stays for that root (told, and taken over by a start of that root). A position
// store of this root's day file is removed (it cannot tell the built-in track from a recorded
// day), as is memory no owner filled. Memory a program of that naming still owns is left to it.
TEST_F(StoreTest, MemoryOfThePreviousNamingIsTakenOverLeftOrRemoved) {
    const std::time_t t = Local(2026, 6, 16, 10, 1, 0);
    const std::time_t dayBefore = Local(2026, 6, 15, 12, 0, 0);
    const int slot = SecondOfDay(t) / 10;
    const struct {
        const char* what;
        const char* id;
        bool bWithHandOver; // the later layout, with the writes pending and the hand-over area
        int fileSlot5;      // slot 5 of its day file here (the memory holds 55); -1: no day file
        bool bOwned;
        bool bTaken;
        bool bLeft = false;  // stays for its own data root, and is told
        bool bFilled = true; // an owner filled it (false: made, never written)
    } cases[] = {
        {"its day file written from it", "00000000ABCD26_0", true, 55, false, true},
        {"the earliest layout, its day file written from it", "00000000ABCD26_1", false, 55, false, true},
        {"its day file still empty", "00000000ABCD26_2", true, 0, false, true},
        {"no day file here", "00000000ABCD26_3", true, -1, false, false, true},
        {"a day file with a slot of its own", "00000000ABCD26_4", true, 77, false, false, true},
        {"a position store of this root's day file", "0000000000A1F2_0", true, 55, false, false},
        {"a position store of no day file here", "0000000000A1F2_1", true, -1, false, false, true},
        {"owned by a program of that naming", "00000000ABCD26_5", true, 55, true, false},
        {"never filled by an owner", "00000000ABCD26_6", true, -1, false, false, false, false},
    };
    fs::create_directories(DayFolder(dayBefore)); // the folder of the day handed over, without the files
    std::vector<int> held;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tlntest::SPreviousMemory memory;
        memory.date = 20260616;
        memory.slots = {{5, 55}, {slot, 1234}};
        memory.bWithHandOver = c.bWithHandOver;
        memory.pendingDay = 20260615;
        memory.outbox = {{STORE_DAY_SLOTS - 1, 400}};
        memory.bFilled = c.bFilled;
        ASSERT_TRUE(tlntest::MakePreviousMemory(m_prefix, Id(c.id), memory));
        if (c.fileSlot5 >= 0) {
            std::vector<std::pair<int, std::uint16_t>> slots;
            if (c.fileSlot5 > 0)
                slots.push_back({5, static_cast<std::uint16_t>(c.fileSlot5)});
            WriteFile(DayFolder(t) + c.id + ".TLN", DayImage16(1000, slots), t);
        }
        if (c.bOwned) {
            const int fd = shm_open(tlntest::PreviousSegmentName(m_prefix, c.id).c_str(), O_RDWR | O_CLOEXEC, 0);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
            held.push_back(fd);
        }
    }
    m_clock.Set(t + 60);

    std::vector<std::string> notTaken;
    EXPECT_EQ(CStorage::TakeOverLeftStores(&notTaken), 3);
    std::vector<std::string> told;
    for (const auto& c : cases)
        if (c.bLeft)
            told.push_back(c.id);
    std::sort(notTaken.begin(), notTaken.end()); // in the order the system lists the memory
    std::sort(told.begin(), told.end());
    ASSERT_EQ(notTaken.size(), told.size());
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_EQ(notTaken[i].rfind(told[i] + ": memory of the previous naming left for its own data root (", 0), 0u)
            << notTaken[i];
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = shm_open(tlntest::PreviousSegmentName(m_prefix, c.id).c_str(), O_RDONLY | O_CLOEXEC, 0);
        EXPECT_EQ(fd >= 0, c.bOwned || c.bLeft) << (fd >= 0 ? "memory of the previous naming left" : "removed");
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(IsSharedSegmentOwned(c.id), c.bTaken) << "held by the take-over";
        const auto day = ReadFile(DayFolder(t) + c.id + ".TLN");
        if (c.fileSlot5 < 0) {
            EXPECT_TRUE(day.empty()) << "a day file was made";
            continue;
        }
        ASSERT_EQ(day.size(), static_cast<std::size_t>(STORE_DAY_FILE_SIZE_2));
        EXPECT_EQ(Slot16(day, slot), c.bTaken ? 1234 : 0);
        EXPECT_EQ(Slot16(day, 5), c.bTaken ? 55 : c.fileSlot5) << "the day file's own slot";
        const auto handedOver = ReadFile(DayFolder(dayBefore) + c.id + ".TLN");
        if (c.bTaken && c.bWithHandOver) {
            ASSERT_EQ(handedOver.size(), static_cast<std::size_t>(STORE_DAY_FILE_SIZE_2));
            EXPECT_EQ(Slot16(handedOver, STORE_DAY_SLOTS - 1), 400) << "the day handed over at midnight";
        } else {
            EXPECT_TRUE(handedOver.empty());
        }
    }
    EXPECT_EQ(CStorage::ReleaseLeftStores(), 3);

    // A start of the data root the left memory belongs to takes it over: here, once the day file
    // written from it is found.
    const auto& noDayFile = cases[3];
    WriteFile(DayFolder(t) + noDayFile.id + ".TLN", DayImage16(1000, {{5, 55}}), t);
    EXPECT_EQ(CStorage::TakeOverLeftStores(), 1);
    EXPECT_EQ(Slot16(ReadFile(DayFolder(t) + noDayFile.id + ".TLN"), slot), 1234);
    EXPECT_EQ(CStorage::ReleaseLeftStores(), 1);
    for (const int fd : held)
        close(fd);
}

} // namespace

namespace {

// The clean stop removes the memory of this data root whose values are all in the files: a store
// its owner closed, a position store that showed the built-in track, memory a reader made and no
// owner filled. It keeps what is not in the files: a killed owner's memory (the next start takes
// it over), memory whose day file could not be written at its close (a full disk: the next start
// takes it over as well), and memory a store still owns; another data root's memory is never
// touched, and a second instance removes nothing. A store of a removed name goes on from its day
// file.
TEST_F(StoreTest, TheCleanStopRemovesOnlyMemoryWhoseValuesAreInTheFiles) {
    const std::time_t t = Local(2026, 6, 15, 10, 1, 0);
    const int slot = SecondOfDay(t) / 10;
    const std::string killed = Id("00000000ABCD26_0");
    {
        m_clock.Set(t - 60);
        OwnerProcess owner(killed, m_clock, {{t, 1234}});
        ASSERT_TRUE(owner.Ready());
    } // killed
    m_clock.Set(t);
    const auto record = [&](const std::string& id, bool bFullDisk = false) {
        std::unique_ptr<CSmallFileLimit> limit; // lifted after the store's close
        CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        EXPECT_TRUE(store.IsOwner()) << id;
        store.SetHeaderField(0x26, 0, 13, "1000");
        store.PutValue(SecondOfDay(t) - 10, 4321);
        FlushStoreWrites(); // the day file made with the first sample
        if (bFullDisk)
            limit = std::make_unique<CSmallFileLimit>(); // from here the files fail
        store.PutValue(SecondOfDay(t), 4321);
    };
    const std::string closed = Id("00000000ABCD26_1");
    record(closed);
    const std::string unwritten = Id("00000000ABCD26_2");
    record(unwritten, true);
    const std::string track = Id("0000000000A1F0_0");
    {
        gTVS.nGpsDevices = 0;
        CStorage shown(nullptr, nullptr, track.c_str(), STORE_DAY_SLOTS, 0xF0, 0, 0, 1);
        ASSERT_TRUE(shown.IsOwner());
    }
    const std::string readerMade = Id("00000000ABCD26_3");
    {
        CStorage reader(nullptr, nullptr, readerMade.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 0);
        ASSERT_FALSE(reader.IsOwner());
    }
    const std::string owned = Id("00000000ABCD26_4");
    CStorage live(nullptr, nullptr, owned.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_TRUE(live.IsOwner());
    // The same names recorded under another data root, closed there.
    const std::string rootA = gTVS.szData_Path_buffer;
    const std::string rootB = m_root.string() + "/other/";
    const auto setRoot = [](const std::string& root) {
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s", root.c_str());
    };
    fs::create_directories(rootB);
    setRoot(rootB);
    record(closed);
    setRoot(rootA);
    const auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto segments = [&] {
        std::vector<std::string> names;
        EXPECT_TRUE(ListSharedSegments(names));
        return sorted(names);
    };
    const std::vector<std::string> all = sorted({killed, closed, unwritten, readerMade, owned, track});
    ASSERT_EQ(segments(), all);

    gTVS.bOtherInstance = 1;
    EXPECT_EQ(CStorage::RemoveClosedStores(), 0) << "a second instance removed memory";
    EXPECT_EQ(segments(), all);
    gTVS.bOtherInstance = 0;

    EXPECT_EQ(CStorage::RemoveClosedStores(), 3);
    EXPECT_EQ(segments(), sorted({killed, unwritten, owned}));
    setRoot(rootB);
    EXPECT_EQ(segments(), std::vector<std::string>{closed}) << "the other data root's memory";
    setRoot(rootA);

    // The day file as written at the stop: on the test clock its time stamp is of another day.
    const std::string dayFile = DayFolder(t) + closed + ".TLN";
    WriteFile(dayFile, ReadFile(dayFile), t);
    CStorage next(nullptr, nullptr, closed.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_TRUE(next.IsOwner());
    EXPECT_FALSE(next.IsRecovered());
    EXPECT_EQ(next.MemFileGetValueAt(slot), 4321) << "not gone on from the day file";
    EXPECT_EQ(CStorage::TakeOverLeftStores(), 2) << "the memory kept: the killed owner's, the one not written";
    EXPECT_EQ(CStorage::ReleaseLeftStores(), 2);
    const auto unwrittenDay = ReadFile(DayFolder(t) + unwritten + ".TLN");
    ASSERT_EQ(unwrittenDay.size(), static_cast<std::size_t>(STORE_DAY_FILE_SIZE_2));
    EXPECT_EQ(Slot16(unwrittenDay, slot), 4321);
}

} // namespace
