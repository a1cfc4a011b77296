// Which slots hold a sample: range statistics count only those, the marks of a day survive a
// clean stop and a reboot in the marks file beside the day file, and every day file is made with
// its header.

#include "StoreFixture.h"

#include "core/store/StoreFiles.h"
#include "core/store/StoreWriter.h"

#include <sstream>

using namespace storetest;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> QuarterTexts(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string item; std::getline(ss, item, ',');)
        out.push_back(item);
    return out;
}

std::uint32_t HeaderRange(const std::vector<std::uint8_t>& image) {
    std::uint32_t range = 0;
    if (image.size() >= 108)
        std::memcpy(&range, image.data() + 104, 4);
    return range;
}

// A row as the device tree makes its store.
struct SRowKind {
    const char* id;
    int type, variant, channel;
};
constexpr SRowKind kModbusPower{"000050640301EC_00", 0xEC, 0, 0};

// Records value (or 0 from the slot zeroFrom on) into slots first..first+count-1, a sample a slot.
void Record(CStorage& store, CManualClock& clock, std::time_t first, int count, int value, int zeroFrom = -1) {
    for (int i = 0; i < count; ++i) {
        clock.Set(first + 10 * i);
        store.PutValue(SecondOfDay(first + 10 * i), zeroFrom >= 0 && i >= zeroFrom ? 0 : value);
    }
}

// The range statistics of a whole day at 06:00 count only the slots that hold a sample: the
// empty slots before the start and the slots still to come are no readings of 0, a real zero
// reading is one, whatever the series' sign. The program ran from 05:50 (60 slots).
TEST_F(StoreTest, RangeStatisticsOfADayCountOnlyItsSamples) {
    struct Case {
        const char* what;
        SRowKind row;
        int value;
        int zeroFrom; // slot of the run from which the readings are 0 (-1: none)
        double mean;
        int minimum, maximum;
    };
    const Case cases[] = {
        {"Modbus power, steady 1 kW", kModbusPower, 1000, -1, 1000, 1000, 1000},
        {"Modbus power, 0 W for the last half", kModbusPower, 1000, 30, 500, 0, 1000},
        {"meter power register, 0 W for the last half", {"123456782002F8_02", 0x2000F8, 2, 0}, 1000, 30, 500, 0, 1000},
        {"thermometer, steady", {"00000000ABCD28_0", 0x28, 0, 0}, 1200, -1, 1200, 1200, 1200},
        {"unsigned series, steady", {"00000000ABCD26_0", 0x26, 0, 0}, 1000, -1, 1000, 1000, 1000},
        {"unsigned series, 0 for the last half", {"00000000ABCD26_1", 0x26, 0, 0}, 1000, 30, 500, 0, 1000},
        {"thermometer, raw 0 for the last half", {"00000000ABCD28_1", 0x28, 0, 0}, 1200, 30, 600, 0, 1200},
    };
    const std::time_t start = Local(2026, 6, 15, 5, 50, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = Id(c.row.id);
        m_clock.Set(start);
        CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, c.row.type, c.row.variant, c.row.channel, 1);
        ASSERT_TRUE(store.IsOwner());
        store.SetHeaderField(c.row.type, 0, 13, "32000");
        Record(store, m_clock, start, 60, c.value, c.zeroFrom);
        m_clock.Set(Local(2026, 6, 15, 6, 0, 0));
        const int kind = SeriesKindOf(c.row.type, id);
        SRangeStatistics s{};
        ASSERT_EQ(store.MemFileGetStatistics(kind, c.row.variant, 0, 0, STORE_DAY_SLOTS, s), 1);
        EXPECT_DOUBLE_EQ(s.dMean, c.mean);
        EXPECT_EQ(s.nMinimum, c.minimum);
        EXPECT_EQ(s.nMaximum, c.maximum);
        const int firstSlot = SecondOfDay(start) / 10;
        const int minimumSlot = c.minimum == 0 ? firstSlot + c.zeroFrom : firstSlot;
        EXPECT_EQ(s.nMinimumPos, (minimumSlot + 1) * 10) << "the minimum is a sample, not an empty slot";
    }
}

// The store closed and the program stopped cleanly (its memory removed), the next start reads
// the day file with its marks file: the zero readings recorded before the stop still count in
// the quarter's mean, the hour's mean in the year file and the range statistics.
TEST_F(StoreTest, ZeroReadingsStaySamplesAfterACleanStop) {
    gTVS.dwLineFormat = 1; // today's quarters
    const std::string id = Id(kModbusPower.id);
    const std::time_t start = Local(2026, 6, 15, 10, 58, 0);
    {
        m_clock.Set(start);
        CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0xEC, 0, 0, 1);
        ASSERT_TRUE(store.IsOwner());
        store.SetHeaderField(0xEC, 0, 13, "32000");
        Record(store, m_clock, start, 6, 123, 3); // 123 for three slots, then 0 W for three
    }
    EXPECT_EQ(CStorage::RemoveClosedStores(), 1) << "the clean stop removes the memory";
    EXPECT_TRUE(fs::exists(DayFolder(start) + id + ".TLM")) << "the marks file beside the day file";

    m_clock.Set(start + 60);
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0xEC, 0, 0, 1);
    ASSERT_TRUE(store.IsOwner());
    EXPECT_FALSE(store.IsRecovered());
    Record(store, m_clock, start + 60, 6, 123);
    SRangeStatistics s{};
    ASSERT_EQ(store.MemFileGetStatistics(0xEC, 0, 0, 0, STORE_DAY_SLOTS, s), 1);
    EXPECT_DOUBLE_EQ(s.dMean, 123 * 9 / 12.0);
    EXPECT_EQ(s.nMinimum, 0);

    m_clock.Set(Local(2026, 6, 15, 11, 0, 0));
    store.PutValue(SecondOfDay(m_clock.Now()), 123);
    FlushStoreWrites();
    const auto quarters = QuarterTexts(store.GetQuarterValuesAsCSV(0, 0, 10, 100));
    ASSERT_EQ(quarters.size(), 96u);
    EXPECT_EQ(quarters[43], "9.20") << "123 x 9 / 12 = 92 (rounded) over 10:45..11:00, scaled by 10 / 100";
    const auto year = ReadFile(Data() + "2026/" + id + ".TLN");
    ASSERT_EQ(year.size(), static_cast<std::size_t>(160 + STORE_YEAR_SLOTS * 2));
    EXPECT_EQ(Slot16(year, 11 + 24 * DayOfYear(start)), 92) << "123 x 9 / 12, rounded";
}

// A thermometer's reading of raw 0 (the lowest point of its scale, 0.00 °C where the row's zero
// point is 0) is a sample like any other: it counts in the quarter's and the hour's mean and in
// the range statistics, live and after a clean stop, when the next start reads the day from its
// day file and marks file. Quarter 43 (10:45..11:00) holds 45 slots of 16 and 45 of 0.
TEST_F(StoreTest, AThermometersZeroReadingsCountLiveAndAfterACleanStop) {
    gTVS.dwLineFormat = 1; // today's quarters
    const SRowKind thermometer{"00000000ABCD28_0", 0x28, 0, 0};
    const std::string id = Id(thermometer.id);
    const std::time_t start = Local(2026, 6, 15, 10, 45, 0);
    const int first = SecondOfDay(start) / 10;
    auto expectMeans = [&](const CStorage& store, const char* when) {
        SCOPED_TRACE(when);
        SRangeStatistics s{};
        ASSERT_EQ(store.MemFileGetStatistics(0x28, 0, 0, first, first + 90, s), 1);
        EXPECT_DOUBLE_EQ(s.dMean, 8);
        EXPECT_EQ(s.nMinimum, 0);
        EXPECT_EQ(s.nMinimumPos, (first + 45 + 1) * 10);
        const auto quarters = QuarterTexts(store.GetQuarterValuesAsCSV(0, 0, 10, 100));
        ASSERT_EQ(quarters.size(), 96u);
        EXPECT_EQ(quarters[43], "0.80") << "a mean of 8, scaled by 10 / 100";
    };
    {
        m_clock.Set(start);
        CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x28, 0, 0, 1);
        ASSERT_TRUE(store.IsOwner());
        store.SetHeaderField(0x28, 0, 13, "2880");
        Record(store, m_clock, start, 90, 16, 45);
        m_clock.Set(Local(2026, 6, 15, 11, 0, 0));
        store.PutValue(SecondOfDay(m_clock.Now()), 16);
        FlushStoreWrites();
        expectMeans(store, "live");
        const auto year = ReadFile(Data() + "2026/" + id + ".TLN");
        ASSERT_EQ(year.size(), static_cast<std::size_t>(160 + STORE_YEAR_SLOTS * 2));
        EXPECT_EQ(Slot16(year, 11 + 24 * DayOfYear(start)), 8) << "the hour's mean: 16 x 45 / 90";
    }
    EXPECT_EQ(CStorage::RemoveClosedStores(), 1) << "the clean stop removes the memory";

    m_clock.Set(Local(2026, 6, 15, 11, 0, 20));
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x28, 0, 0, 1);
    ASSERT_TRUE(store.IsOwner());
    EXPECT_FALSE(store.IsRecovered());
    expectMeans(store, "after a clean stop");
}

// An hour whose mean is 0 (a meter at 0 W for the whole hour) is a mean in the year file: the
// stored year, as the year view opens it, counts it in the day's statistics; an hour the program
// did not record stays empty.
TEST_F(StoreTest, AnHourWhoseMeanIsZeroCountsInTheStoredYear) {
    const std::string id = Id(kModbusPower.id);
    const std::time_t t10 = Local(2026, 6, 15, 10, 30, 0);
    {
        m_clock.Set(t10);
        CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0xEC, 0, 0, 1);
        store.SetHeaderField(0xEC, 0, 13, "32000");
        Record(store, m_clock, t10, 6, 500);                        // hour 10 at 500 W
        Record(store, m_clock, Local(2026, 6, 15, 11, 0, 0), 6, 0); // hour 11 at 0 W
        m_clock.Set(Local(2026, 6, 15, 12, 0, 0));
        store.PutValue(SecondOfDay(m_clock.Now()), 0); // the hour change writes hour 11's mean
        FlushStoreWrites();
    } // the stop writes the mean of hour 12 so far: its one sample at 0 W
    CStorage::RemoveClosedStores();

    // The hour change into hour h writes the mean of the hour before at index h of the day.
    const int day = 24 * DayOfYear(t10);
    const std::string folder = Data() + "2026";
    CStorage stored(folder.c_str(), nullptr, id.c_str(), STORE_DAY_SLOTS, 0xEC, 0, 0, 0);
    ASSERT_EQ(stored.GetSlotCount(), STORE_YEAR_SLOTS);
    EXPECT_EQ(stored.MemFileGetValueAt(day + 12), 0);
    SRangeStatistics s{};
    ASSERT_EQ(stored.MemFileGetStatistics(0xEC, 0, 2, day, day + 24, s), 1);
    EXPECT_DOUBLE_EQ(s.dMean, 500.0 / 3) << "hours 10, 11 and 12";
    EXPECT_EQ(s.nMinimum, 0);
    EXPECT_EQ(s.nMinimumPos, day + 12 + 1);
    EXPECT_EQ(stored.MemFileGetStatistics(0xEC, 0, 2, day + 13, day + 14, s), 1) << "hour 12 at 0 W";
    EXPECT_EQ(stored.MemFileGetStatistics(0xEC, 0, 2, day + 14, day + 24, s), 0) << "hours not recorded";
    EXPECT_EQ(stored.MemFileGetStatistics(0xEC, 0, 2, day, day + 11, s), 0) << "hours not recorded";
}

// A stored day's statistics and quarters read the marks file written with its day file; a day
// without one, or one whose day file was changed or put back since, reads as the file shows it:
// a slot holds a sample where it is not 0.
TEST_F(StoreTest, AStoredDayReadsItsMarksFileOnlyWithItsOwnDayFile) {
    const std::string id = Id(kModbusPower.id);
    const std::time_t start = Local(2026, 6, 14, 10, 0, 0);
    {
        m_clock.Set(start);
        CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0xEC, 0, 0, 1);
        store.SetHeaderField(0xEC, 0, 13, "32000");
        Record(store, m_clock, start, 90, 100, 45); // quarter 40: 100, then 0 W for its second half
    }
    const std::string folder = Data() + "20260614";
    const std::string dayFile = folder + "/" + id + ".TLN";
    const std::string marksFile = folder + "/" + id + ".TLM";
    ASSERT_TRUE(fs::exists(marksFile));
    const auto marks = ReadFile(marksFile);
    auto image = ReadFile(dayFile);

    struct Case {
        const char* what;
        bool bMarksFile;
        bool bDayFileChanged;
        double mean;
        const char* quarter;
    };
    const Case cases[] = {
        {"with its marks file", true, false, 50, "5.00"},
        {"without a marks file", false, false, 100, "10.00"},
        {"a day file put back since", true, true, 100, "10.00"},
    };
    m_clock.Set(Local(2026, 6, 15, 12, 0, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto day = image;
        if (c.bDayFileChanged)
            day[160 + 2 * 100] = 5; // a slot of another quarter
        WriteFile(dayFile, day, start);
        fs::remove(marksFile);
        if (c.bMarksFile)
            WriteFile(marksFile, marks, start);
        CStorage stored(folder.c_str(), nullptr, id.c_str(), STORE_DAY_SLOTS, 0xEC, 0, 0, 1);
        SRangeStatistics s{};
        ASSERT_EQ(stored.MemFileGetStatistics(0xEC, 0, 0, 3600, 3690, s), 1);
        EXPECT_DOUBLE_EQ(s.dMean, c.mean);

        m_clock.Set(Local(2026, 6, 15, 12, 0, 0));
        CStorage live(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0xEC, 0, 0, 1);
        const auto quarters = QuarterTexts(live.GetQuarterValuesAsCSV(1, 0, 10, 100));
        ASSERT_EQ(quarters.size(), 96u);
        EXPECT_EQ(quarters[40], c.quarter) << "yesterday's quarter 40";
        EXPECT_EQ(quarters[41], "null");
    }
}

// A recycled day folder takes a new day: the marks files of the day it held go with it.
TEST_F(StoreTest, ARecycledDayFolderLosesItsMarksFiles) {
    const std::string folder = Data() + "20260601/";
    const std::string id = "000050640301EC_00";
    WriteFile(folder + id + ".TLN", DayImage16(1000, {{5, 7}}), Local(2026, 6, 1, 12));
    WriteFile(folder + id + ".TLM", std::vector<std::uint8_t>(1104, 1), Local(2026, 6, 1, 12));
    ASSERT_EQ(ZeroFilesInDirectory(folder), 1);
    EXPECT_TRUE(fs::exists(folder + id + ".TLN"));
    EXPECT_FALSE(fs::exists(folder + id + ".TLM"));
}

// No day file stands under its name without its header: a store that opens without one (its
// header is given by the row after the store is made) makes it with its first sample, a
// receiver's position stores alike; one whose header is there makes it at once.
TEST_F(StoreTest, EveryDayFileIsMadeWithItsHeader) {
    gTVS.nGpsDevices = 1;
    const SRowKind rows[] = {
        {"00000000ABCD26_0", 0x26, 0, 0}, kModbusPower,
        {"0000000000A1F0_0", 0xF0, 0, 0},                                   // longitude, 4-byte slots
        {"0000000000A1F1_0", 0xF1, 0, 0}, {"0000000000A1F2_0", 0xF2, 0, 0}, // altitude, 2-byte slots
        {"0000000000A1F7_0", 0xF7, 0, 0},
    };
    const std::time_t t = Local(2026, 6, 15, 10, 0, 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const std::string id = Id(row.id);
        const std::string dayFile = DayFolder(t) + id + ".TLN";
        m_clock.Set(t);
        {
            CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, row.type, row.variant, row.channel, 1);
            ASSERT_TRUE(store.IsOwner());
            FlushStoreWrites();
            EXPECT_FALSE(fs::exists(dayFile)) << "made before its header was given";
            store.SetHeaderField(row.type, 0, 13, "1000");
            m_clock.Set(t + 10);
            store.PutValue(SecondOfDay(t + 10), 500);
            FlushStoreWrites();
            const auto image = ReadFile(dayFile);
            EXPECT_EQ(image.size(), STORE_HEADER_SIZE + std::size_t(STORE_DAY_SLOTS) * GetSlotWidthForId(id));
            EXPECT_EQ(HeaderRange(image), 1000u);
        }
        // Opened again with the file gone: the header is in the memory, the file is made at once.
        fs::remove(dayFile);
        CStorage again(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, row.type, row.variant, row.channel, 1);
        FlushStoreWrites();
        EXPECT_EQ(HeaderRange(ReadFile(dayFile)), 1000u);
    }
}

} // namespace
