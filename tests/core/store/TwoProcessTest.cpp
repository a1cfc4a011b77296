// Stores shared by two processes: a reader beside the owner, a new owner after a kill, the
// take-over of what a killed owner left at start-up, closed stores and other data roots.

#include "TakeOverSupport.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cstring>
#include <memory>

using namespace storetest;
namespace fs = std::filesystem;

namespace {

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

} // namespace
