#include "StoreFixture.h"
#include "core/store/StoreWriter.h"

#include <algorithm>

#include <sys/resource.h>

using namespace storetest;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const CFileNames& names) {
    std::vector<std::string> out;
    for (const auto& e : names.Entries())
        out.push_back(e.name);
    return out;
}

TEST_F(StoreTest, FindSortedFilesSelectsAndSorts) {
    const std::string d = Data() + "20260615/";
    for (const char* dir : {"2026", "20260102", "20260101", "ABCDEF12345678"})
        fs::create_directories(Data() + dir);
    fs::create_directories(d);
    WriteFile(d + "00000000ABCD28_0.TLN", std::vector<std::uint8_t>(30, 1), Local(2026, 6, 15, 9));
    WriteFile(d + "00000000ABCD28_10.tln", std::vector<std::uint8_t>(20, 1), Local(2026, 6, 15, 11));
    WriteFile(d + "00000000ABCE26_2.TLN", std::vector<std::uint8_t>(10, 1), Local(2026, 6, 15, 10));
    WriteFile(d + "short.TLN", {1}, Local(2026, 6, 15, 10));
    fs::create_directories(d + "00000000ABCD28_9.TLN"); // a folder is not a day file

    struct Case {
        int sortKey;
        std::string pattern;
        int select;
        int result;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {2, Data() + "????????", 2, 1, {"20260101", "20260102", "20260615"}},
        {1, Data() + "????????" + "/.", 2, 1, {"20260615", "20260102", "20260101"}},
        {2, Data() + "????????", 1, 1, {"2026"}}, // a '?' at the end also matches nothing
        {2, Data() + "*", 3, 1, {"ABCDEF12345678"}},
        {2, d + "*.tln", 4, 1, {"00000000ABCD28_0.TLN", "00000000ABCD28_10.tln", "00000000ABCE26_2.TLN"}},
        {4, d + "*.TLN", 4, 1, {"00000000ABCD28_10.tln", "00000000ABCE26_2.TLN", "00000000ABCD28_0.TLN"}},
        {5, d + "*", 4, 1, {"00000000ABCD28_0.TLN", "00000000ABCD28_10.tln", "00000000ABCE26_2.TLN"}},
        {6, d + "????????????28_*.TLN", 4, 1, {"00000000ABCD28_10.tln", "00000000ABCD28_0.TLN"}},
        {2, d + "short.TLN", 4, 1, {}}, // matched, but not a day file name
        {2, d + "*.TLN", 9, 1, {}},     // unknown select kind
        {2, d + "*.xyz", 4, 0, {}},
        {2, Data() + "nothere/*", 4, 0, {}},
    };
    CFindSortedFiles finder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " sort " + std::to_string(c.sortKey));
        CFileNames names;
        EXPECT_EQ(finder.Find(c.sortKey, names, c.pattern, c.select), c.result);
        EXPECT_EQ(Names(names), c.names);
    }
}

TEST_F(StoreTest, FindSortedFilesHasNoEntryLimit) {
    for (int i = 0; i < 4200; ++i)
        fs::create_directories(Data() + std::to_string(20000000 + i));
    CFileNames names;
    EXPECT_EQ(CFindSortedFiles().Find(2, names, Data() + "????????", 2), 1);
    ASSERT_EQ(names.Count(), 4200);
    EXPECT_EQ(names[0].name, "20000000");
    EXPECT_EQ(names[4199].name, "20004199");
}

TEST_F(StoreTest, ZeroFilesInDirectoryClearsDayFilesOnly) {
    const std::string d = Data() + "20260601/";
    const auto filled = DayImage16(1000, {{5, 42}});
    const auto empty = DayImage16(0, {{5, 42}});
    std::vector<std::uint8_t> filled4(STORE_DAY_FILE_SIZE_4, 7);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        const char* expect; // "zero", "gone", "kept"
    };
    const std::vector<Case> cases = {
        {"00000000ABCD26_0.TLN", filled, "zero"},
        {"00000000ABCD26_12.TLN", filled, "zero"}, // channels 10..31 have 21 characters
        {"00000000ABCD26_1.tln", filled, "zero"},
        {"0000000000A1F0_0.TLN", filled4, "zero"},
        {"00000000ABCD26_2.TLN", empty, "gone"},
        {"00000000ABCD26_3.TLN", std::vector<std::uint8_t>(1000, 7), "kept"}, // not a day file's size
        {"00000000ABCD26_4.DAT", filled, "kept"},
        {"ABC.TLN", filled, "kept"},
        {"ABCDEF12345678/00000000ABCD28_0.TLN", filled, "zero"}, // adapter folder
        {"ABCDEF123456/00000000ABCD28_0.TLN", filled, "kept"},   // not an adapter folder
    };
    for (const auto& c : cases)
        WriteFile(d + c.name, c.bytes, Local(2026, 6, 1, 12));
    ASSERT_EQ(ZeroFilesInDirectory(d), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expect = c.expect;
        if (expect == "gone") {
            EXPECT_FALSE(fs::exists(d + c.name));
            continue;
        }
        const auto now = ReadFile(d + c.name);
        ASSERT_EQ(now.size(), c.bytes.size());
        if (expect == "zero")
            EXPECT_TRUE(std::all_of(now.begin(), now.end(), [](std::uint8_t b) { return b == 0; }));
        else
            EXPECT_EQ(now, c.bytes);
    }
    EXPECT_EQ(ZeroFilesInDirectory(Data() + "missing"), 0);
}

TEST_F(StoreTest, FullStoragePeriodRecyclesTheOldestDay) {
    const std::string id = Id("00000000ABCD26_0");
    for (int day = 1; day <= 7; ++day) {
        char name[16];
        std::snprintf(name, sizeof name, "202606%02d", day);
        WriteFile(Data() + name + "/" + id + ".TLN", DayImage16(1000, {{1, 5}}), Local(2026, 6, day, 12));
    }
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    CFileNames names;
    CFindSortedFiles().Find(2, names, Data() + "????????", 2);
    ASSERT_EQ(names.Count(), 7) << "the number of day folders stays at the period";
    EXPECT_EQ(names[0].name, "20260602");
    EXPECT_EQ(names[6].name, "20260615");
    EXPECT_EQ(m_commands, (std::vector<std::string>{"Start NewDate " + Data() + " 20260614 2026"}));
    EXPECT_EQ(m_allowances, (std::vector<int>{30}));
    // The recycled file was zeroed: it is not loaded, and the store starts empty.
    EXPECT_EQ(store.GetSlots16()[1], 0);
    EXPECT_EQ(store.GetDayFileName(), Data() + "20260615/" + id + ".TLN");

    CStorage second(nullptr, nullptr, Id("00000000ABCD26_1").c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    EXPECT_EQ(m_commands.size(), 1u) << "one folder per day";
}

TEST_F(StoreTest, WhichDayFileIsLoaded) {
    struct Case {
        const char* name;
        std::time_t mtime;
        std::uint32_t range;
        bool loaded;
    };
    const std::time_t now = Local(2026, 6, 15, 10);
    const Case cases[] = {
        {"today's file", now - 60, 1000, true},
        {"today's file never filled", now - 60, 0, false},
        {"yesterday's file in today's folder", now - 86400, 1000, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = Id("00000000ABCD26_" + std::to_string(n++));
        WriteFile(DayFolder(now) + id + ".TLN", DayImage16(c.range, {{100, 33}}), c.mtime);
        CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        EXPECT_EQ(store.GetSlots16()[100], c.loaded ? 33 : 0);
    }
    // A file written elsewhere in lower case is found and kept under its name.
    const std::string id = Id("00000000ABCD26_9");
    WriteFile(DayFolder(now) + id + ".tln", DayImage16(1000, {{100, 44}}), now - 60);
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    EXPECT_EQ(store.GetSlots16()[100], 44);
    EXPECT_EQ(store.GetDayFileName(), DayFolder(now) + id + ".tln");
    EXPECT_FALSE(fs::exists(DayFolder(now) + id + ".TLN"));
}

TEST_F(StoreTest, DataFolderWithoutDaysIsSetAside) {
    const std::string id = Id("00000000ABCD26_0");
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    const std::time_t now = m_clock.Now();
    const std::string backup = m_root.string() + "/Data_Backup_20260615";

    // Only entries with longer names: Data is set aside; without a year folder in the backup
    // the day file is not set up.
    fs::remove_all(Data());
    fs::create_directories(Data() + "somethinglonger");
    EXPECT_EQ(store.CreateDayFile(now), 0);
    EXPECT_TRUE(fs::exists(backup + "/somethinglonger"));
    EXPECT_TRUE(fs::is_directory(Data()));
    EXPECT_FALSE(fs::exists(Data() + "20260615"));

    // With the year folder in an existing backup, it is moved back and the day starts.
    fs::create_directories(backup + "/2026");
    fs::create_directories(Data() + "anotherlongname");
    m_commands.clear();
    EXPECT_EQ(store.CreateDayFile(now), 1);
    EXPECT_TRUE(fs::is_directory(Data() + "2026"));
    EXPECT_TRUE(fs::is_directory(Data() + "20260615"));
    EXPECT_TRUE(fs::exists(Data() + "anotherlongname")) << "an existing backup is not replaced";
    EXPECT_EQ(m_commands.size(), 1u);
}

TEST_F(StoreTest, DataFolderThatCannotBeListedIsNotSetAside) {
    const std::string id = Id("00000000ABCD26_0");
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    const std::time_t now = m_clock.Now();
    ASSERT_TRUE(fs::is_directory(Data() + "20260615"));

    // No descriptor left (hundreds of stores each hold one): the listing fails, and so must
    // the day file, without moving the recorded days away.
    // The sanitizers' runtime needs a descriptor of its own the first time it checks a type, so
    // the path is taken once with descriptors to spare; the writer thread holds its work while
    // none are left, as it would otherwise fail for a reason of the test's making.
    store.CreateDayFile(now);
    FlushStoreWrites();
    HoldStoreWrites(true);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = 3;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const int rc = store.CreateDayFile(now);
    setrlimit(RLIMIT_NOFILE, &saved);
    HoldStoreWrites(false);
    FlushStoreWrites();

    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(fs::is_directory(Data() + "20260615"));
    EXPECT_TRUE(fs::is_directory(Data() + "2026"));
    EXPECT_FALSE(fs::exists(m_root.string() + "/Data_Backup_20260615"));
}

// A reference year file shorter than its header was never written whole (a creation cut short by
// a kill or a power cut): it is made again, and the year folder with every channel's hours stays.
TEST_F(StoreTest, TornReferenceYearFileIsMadeAgainAndTheYearStays) {
    const std::string ref = STORE_REFERENCE_ID;
    m_names.push_back(ref);
    const std::string id = Id("00000000ABCD26_0");
    const std::size_t yearSize = 160u + STORE_YEAR_SLOTS * 2;
    for (const std::size_t torn : {std::size_t(0), std::size_t(1), std::size_t(159)}) {
        SCOPED_TRACE(torn);
        std::vector<std::uint8_t> hours(yearSize, 0);
        hours[160 + 2 * 100] = 77;
        WriteFile(Data() + "2026/" + id + ".TLN", hours, Local(2026, 1, 2));
        WriteFile(Data() + "2026/" + ref + ".TLN", std::vector<std::uint8_t>(torn, 9), Local(2026, 1, 2));
        {
            CStorage store(nullptr, nullptr, ref.c_str(), STORE_DAY_SLOTS, 0xB0, 0, 0, 1);
            GiveHeaderAndFirstSample(store, 0xB0, m_clock.Now());
            EXPECT_EQ(ReadFile(Data() + "2026/" + ref + ".TLN").size(), yearSize);
        }
        EXPECT_FALSE(fs::exists(Data() + "2026_Backup"));
        EXPECT_EQ(ReadFile(Data() + "2026/" + id + ".TLN"), hours) << "the channel's hours stay";
    }
}

// Files the store makes appear whole under their names: the day file with the store's first
// sample (its image, recovered slots included), a year file an hourly mean finds missing.
TEST_F(StoreTest, MissingFilesAreMadeWhole) {
    const std::string id = Id("00000000ABCD26_0");
    const std::time_t t = Local(2026, 6, 15, 10, 0, 0);
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_TRUE(store.IsOwner());
    store.SetHeaderField(0x26, 0, 13, "1000");
    store.PutValue(SecondOfDay(t) + 10, 500);
    FlushStoreWrites();
    EXPECT_EQ(ReadFile(DayFolder(t) + id + ".TLN").size(), std::size_t(STORE_DAY_FILE_SIZE_2));

    const std::string year = Data() + "2026/" + id + ".TLN";
    for (const std::size_t left : {std::size_t(0), std::size_t(100), std::size_t(-1)}) {
        SCOPED_TRACE(left);
        if (left == std::size_t(-1))
            fs::remove(year);
        else
            WriteFile(year, std::vector<std::uint8_t>(left, 0), t);
        store.PutValue(SecondOfDay(t) + 10, 500);
        EXPECT_EQ(store.SaveMeanToYearFile(24 * DayOfYear(t) + 10), 1);
        const auto bytes = ReadFile(year);
        ASSERT_EQ(bytes.size(), 160u + STORE_YEAR_SLOTS * 2);
        EXPECT_EQ(Slot16(bytes, 24 * DayOfYear(t) + 10), 500);
        std::uint32_t range = 0;
        std::memcpy(&range, bytes.data() + 104, 4);
        EXPECT_EQ(range, 1000u) << "with the store's header";
    }
}

// No year file stands under its name without its header, as no day file does: a store opened
// before its row gave the header makes it with its first sample, one whose memory holds the
// header (the rows built anew) at once, and a row that never gives a sample has it made when its
// store closes (at the stop, as its day file is written); a year file an earlier version made
// without its header gets it the same ways, its hours kept.
TEST_F(StoreTest, EveryYearFileIsMadeOrMendedWithItsHeader) {
    struct Case {
        const char* what;
        bool bHeaderLessFile; // a whole year file with an empty header and an hour's value is there
        bool bRowsBuiltAgain; // the store is closed and opened again before it records
        bool bSample;         // the row gives a sample after the header
        bool bStop;           // the store is closed (the program stops) before the file is read
    };
    const Case cases[] = {
        {"opened before the row gave the header", false, false, true, false},
        {"a row that never gives a sample, at the stop", false, false, false, true},
        {"a row that never gives a sample, when the rows are built again", false, true, false, false},
        {"a header-less file, mended with the first sample", true, false, true, false},
        {"a header-less file, mended when the rows are built again", true, true, false, false},
    };
    const std::time_t t = Local(2026, 6, 15, 10, 0, 0);
    const int hour = 24 * DayOfYear(t) + 3;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = Id("00000000ABCD26_" + std::to_string(n++));
        const std::string year = Data() + "2026/" + id + ".TLN";
        std::vector<std::uint8_t> earlier(160u + STORE_YEAR_SLOTS * 2, 0);
        earlier[160 + 2 * hour] = 77;
        if (c.bHeaderLessFile)
            WriteFile(year, earlier, t);
        m_clock.Set(t);
        auto store = std::make_unique<CStorage>(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        ASSERT_TRUE(store->IsOwner());
        FlushStoreWrites();
        EXPECT_EQ(fs::exists(year), c.bHeaderLessFile) << "made before the row gave its header";
        store->SetHeaderField(0x26, 0, 13, "1000");
        if (c.bRowsBuiltAgain) {
            store.reset();
            store = std::make_unique<CStorage>(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        }
        if (c.bSample) {
            m_clock.Set(t + 10);
            store->PutValue(SecondOfDay(t + 10), 500);
        }
        if (c.bStop)
            store.reset();
        FlushStoreWrites();
        const auto bytes = ReadFile(year);
        ASSERT_EQ(bytes.size(), 160u + STORE_YEAR_SLOTS * 2);
        std::uint32_t range = 0;
        std::memcpy(&range, bytes.data() + 104, 4);
        EXPECT_EQ(range, 1000u) << "the year file's header";
        EXPECT_EQ(Slot16(bytes, hour), c.bHeaderLessFile ? 77 : 0) << "the hours it held";
    }
}

TEST_F(StoreTest, PositionStoreWithoutReceiverShowsTheBuiltInTrack) {
    const std::string lon = Id("0000000000A1F0_0");
    CStorage store(nullptr, nullptr, lon.c_str(), STORE_DAY_SLOTS, 0xF0, 0, 0, 1);
    ASSERT_EQ(store.GetSlotWidth(), 4);
    EXPECT_EQ(IsOptionSet(1), 1);
    std::int32_t first;
    ASSERT_EQ(LoadBinaryResource(804, &first, 4), 2016);
    EXPECT_EQ(store.GetSlots32()[0], first);
    for (int i : {504, 1008, 8639})
        EXPECT_EQ(store.GetSlots32()[i], store.GetSlots32()[i % 504]) << i;
    EXPECT_GT(first, 940000);
    EXPECT_LT(first, 960000);
    EXPECT_EQ(store.SaveMemFileToFile(), 0) << "the profile is never saved as a recorded day";

    const std::string alt = Id("0000000000A1F2_0");
    CStorage altitude(nullptr, nullptr, alt.c_str(), STORE_DAY_SLOTS, 0xF2, 0, 0, 1);
    EXPECT_EQ(altitude.GetSlotWidth(), 2);
    EXPECT_NE(altitude.GetSlots16()[0], 0);
    EXPECT_EQ(altitude.GetSlots16()[504], altitude.GetSlots16()[0]);

    // A recorded day of positions is shown instead, and the profile bit is cleared.
    const std::string lat = Id("0000000000A1F1_0");
    std::vector<std::uint8_t> img(STORE_DAY_FILE_SIZE_4, 0);
    const std::int32_t v = 4855555;
    std::memcpy(img.data() + 160, &v, 4);
    WriteFile(DayFolder(m_clock.Now()) + lat + ".TLN", img, m_clock.Now());
    CStorage latitude(nullptr, nullptr, lat.c_str(), STORE_DAY_SLOTS, 0xF1, 0, 0, 1);
    EXPECT_EQ(latitude.GetSlots32()[0], v);
    EXPECT_EQ(IsOptionSet(1), 0);
}

TEST_F(StoreTest, HistoryCopiesOfADayAndAYear) {
    const std::string id = "00000000ABCD26_0";
    const std::string day = Data() + "20260601";
    const auto image = DayImage16(1000, {{7, 70}});
    WriteFile(day + "/" + id + ".TLN", image, Local(2026, 6, 1, 12));
    std::vector<std::uint8_t> yearImage(160 + STORE_YEAR_SLOTS * 2, 0);
    yearImage[160 + 2 * 8783] = 9;
    WriteFile(Data() + "2025/ABCDEF12345678/" + id + ".TLN", yearImage, Local(2025, 12, 31));
    {
        CStorage copy(day.c_str(), nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        EXPECT_FALSE(copy.IsOwner());
        EXPECT_EQ(copy.GetMapName(), id + "H");
        EXPECT_EQ(copy.GetSlotCount(), STORE_DAY_SLOTS);
        EXPECT_EQ(copy.MemFileGetValueAt(7), 70);
        EXPECT_EQ(copy.SaveMemFileToFile(), 0);
        copy.PutValue(100, 1);
        EXPECT_EQ(copy.MemFileGetValueAt(10), 0);
        EXPECT_EQ(IsMappingNameFree(id), 1) << "a history copy takes no live name";

        const std::string year = Data() + "2025";
        CStorage y(year.c_str(), "ABCDEF12345678", id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        EXPECT_EQ(y.GetSlotCount(), STORE_YEAR_SLOTS);
        EXPECT_EQ(y.GetMapName(), "Y" + id + "H");
        EXPECT_EQ(y.MemFileGetValueAt(8783), 9);
    }
    EXPECT_EQ(ReadFile(day + "/" + id + ".TLN"), image) << "a history copy never writes its file";
}

TEST_F(StoreTest, LoadBinaryResourceRepeatsAndCuts) {
    EXPECT_EQ(LoadBinaryResource(806, nullptr, 0), 1008);
    EXPECT_EQ(IsOptionSet(1), 0) << "asking for the length loads nothing";
    std::vector<std::uint8_t> once(1008), buf(2500);
    EXPECT_EQ(LoadBinaryResource(806, once.data(), once.size()), 1008);
    EXPECT_EQ(IsOptionSet(1), 1);
    EXPECT_EQ(LoadBinaryResource(806, buf.data(), buf.size()), 1008);
    EXPECT_TRUE(std::equal(once.begin(), once.end(), buf.begin()));
    EXPECT_TRUE(std::equal(once.begin(), once.end(), buf.begin() + 1008));
    EXPECT_TRUE(std::equal(once.begin(), once.begin() + 484, buf.begin() + 2016));
    EXPECT_EQ(LoadBinaryResource(12345, buf.data(), buf.size()), 0);
}

TEST_F(StoreTest, DayFileIsReplacedWholeOnSave) {
    const std::string id = Id("00000000ABCD26_0");
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    store.PutValue(36000, 5);
    ASSERT_EQ(store.SaveMemFileToFile(), 1);
    EXPECT_EQ(Slot16(ReadFile(store.GetDayFileName()), 3600), 5);
    EXPECT_FALSE(fs::exists(store.GetDayFileName() + ".tmp"));
    // A folder that cannot take the file: the save fails and says so; the old file stays.
    fs::permissions(DayFolder(m_clock.Now()), fs::perms::owner_read | fs::perms::owner_exec);
    store.PutValue(36010, 6);
    if (access(DayFolder(m_clock.Now()).c_str(), W_OK) != 0) { // root may write anyway
        EXPECT_EQ(store.SaveMemFileToFile(), 0);
        EXPECT_EQ(Slot16(ReadFile(store.GetDayFileName()), 3601), 0);
    }
    fs::permissions(DayFolder(m_clock.Now()), fs::perms::owner_all);
}

} // namespace
