// Which memory left in the system is taken over, left to its owner or removed: memory its owner
// never recorded into, memory of earlier program versions, and what the clean stop removes.

#include "TakeOverSupport.h"

#include "core/store/StoreWriter.h"
#include "sim/PreviousStoreMemory.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace storetest;
namespace fs = std::filesystem;

namespace {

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
