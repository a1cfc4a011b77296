#include "StoreFixture.h"

#include "core/logfiles/Log.h"
#include "core/store/StoreWriter.h"

#include <cmath>
#include <sstream>
#include <thread>

using namespace storetest;

namespace {

std::vector<std::string> SplitCsv(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string item; std::getline(ss, item, ',');)
        out.push_back(item);
    return out;
}

TEST_F(StoreTest, SlotHoldsTheMeanOfItsOwnSamples) {
    struct Case {
        const char* name;
        int type;
        std::vector<std::pair<int, int>> samples;            // seconds after 10:00:00, value
        std::vector<std::pair<int, std::uint16_t>> expected; // slots after 10:00:00, raw slot
    };
    const Case cases[] = {
        {"two samples then the next slot", 0x26, {{0, 100}, {5, 200}, {10, 300}}, {{0, 150}, {1, 300}}},
        {"first sample of a slot counts", 0x26, {{0, 10}, {1, 20}}, {{0, 15}}},
        {"mean truncates", 0x26, {{0, 1}, {3, 2}, {6, 2}}, {{0, 1}}},
        {"gap of two fills the skipped slot", 0x26, {{0, 100}, {20, 300}}, {{0, 100}, {1, 300}, {2, 300}}},
        {"gap of three leaves the skipped slots", 0x26, {{0, 100}, {30, 400}}, {{1, 0}, {2, 0}, {3, 400}}},
        {"signed samples", 0x28, {{0, -5}, {5, -6}}, {{0, static_cast<std::uint16_t>(-5)}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id =
            Id("00000000ABCD" + std::string(c.type == 0x28 ? "28" : "26") + "_" + std::to_string(n++));
        CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, c.type, 0, 0, 1);
        ASSERT_TRUE(store.IsOwner());
        for (auto [s, v] : c.samples)
            store.PutValue(36000 + s, v);
        for (auto [slot, v] : c.expected)
            EXPECT_EQ(store.GetSlots16()[3600 + slot], v) << "slot +" << slot;
    }
}

TEST_F(StoreTest, SlotWidthAndSignModeFollowTheId) {
    struct Case {
        const char* id;
        int width;
    };
    const Case cases[] = {{"0000000000A1F0_0", 4}, {"0000000000A1F1_1", 4}, {"0000000000A1F2_0", 2},
                          {"00000000F0A1F8_0", 4}, {"0000000000A128_0", 2}, {"xx", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(GetSlotWidthForId(c.id), c.width) << c.id;
}

// The sign mode of a series follows its row's own kind and channel: the Modbus meters' power
// channels (0, 7, 8, 9) and the electricity meters' import and power registers are signed, their
// other channels and registers unsigned, thermometers signed. Each store is made as the device
// tree makes the row's: a Modbus row with variant 0 and its channel, a meter register with the
// class code, the register as variant and channel 0 (its own code is in its ID text). The
// statistics of a range with two samples of -5, a zero reading and empty slots read the store's
// samples by that mode: unsigned (65531) or signed. Every mode counts the zero reading as a
// value, and none an empty slot.
TEST_F(StoreTest, SignModeByTheRowsOwnKindAndChannel) {
    struct Case {
        const char* what;
        int type, variant, channel;
        std::string id;
        int kind; // the row's own kind, as the grid reads it from the ID text
        int mode;
    };
    std::vector<Case> cases;
    for (int k = 0; k <= 14; ++k) {
        const bool power = k == 0 || k == 7 || k == 8 || k == 9;
        cases.push_back({"Modbus channel", 0xEC, 0, k, "000050640301EC_" + std::to_string(k), 0xEC, power ? 2 : 0});
    }
    const struct {
        int reg, mode;
    } registers[] = {{0, 2}, {1, 0}, {2, 2}, {9, 0}, {0x0C, 2}, {0x11, 0}, {0x13, 2}, {0x1A, 2}, {0x21, 0}};
    for (const auto& r : registers) {
        char id[32];
        std::snprintf(id, sizeof id, "12345678%06X_%02d", 0x2000F8 + r.reg * 0x100, r.reg);
        cases.push_back({"meter register", 0x2000F8, r.reg, 0, id, 0x2000F8 + r.reg * 0x100, r.mode});
    }
    cases.push_back({"DS18B20", 0x28, 0, 0, "00000000ABCD28_0", 0x28, 1});
    cases.push_back({"NMEA temperature", 0x1002F8, 0, 0, "000000001002F8_0", 0x1002F8, 1});
    cases.push_back({"counter", 0x26, 0, 0, "00000000ABCD26_0", 0x26, 0});

    const std::uint16_t minus5 = static_cast<std::uint16_t>(-5);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.id);
        EXPECT_EQ(SeriesKindOf(c.type, c.id), c.kind);
        EXPECT_EQ(GetSampleSignMode(c.kind, c.channel), c.mode);
        const std::string id = Id(c.id);
        m_clock.Set(Local(2026, 6, 15, 10, 0, 0));
        CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, c.type, c.variant, c.channel, 1);
        ASSERT_TRUE(store.IsOwner());
        store.PutValue(36000, -5);
        store.PutValue(36010, 0);
        store.PutValue(36040, -5);
        // As the range statistics ask: the row's own kind and its variant cell.
        SRangeStatistics s{};
        ASSERT_EQ(store.MemFileGetStatistics(c.kind, c.variant, 0, 3600, 3606, s), 1);
        const int minimum[] = {0, -5, -5};
        const int maximum[] = {minus5, 0, 0};
        const double mean[] = {minus5 * 2 / 3.0, -10 / 3.0, -10 / 3.0};
        EXPECT_EQ(s.nMinimum, minimum[c.mode]);
        EXPECT_EQ(s.nMaximum, maximum[c.mode]);
        EXPECT_DOUBLE_EQ(s.dMean, mean[c.mode]);
    }
}

TEST_F(StoreTest, TodayModeShowsTheRunningQuarterAndNullAhead) {
    gTVS.dwLineFormat = 1;
    const std::string id = Id("00000000ABCD26_0");
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    store.PutValue(36000, 100);
    m_clock.Set(Local(2026, 6, 15, 10, 0, 10));
    store.PutValue(36010, 200);
    auto v = SplitCsv(store.GetQuarterValuesAsCSV(0, 0, 1, 1));
    ASSERT_EQ(v.size(), 96u);
    EXPECT_EQ(v[39], "null") << "a quarter without a sample";
    EXPECT_EQ(v[40], "150.00") << "running mean of the quarter's samples so far";
    EXPECT_EQ(v[41], "null");
    EXPECT_EQ(v[95], "null");

    // The next quarter: quarter 40 keeps the mean of its two samples, not of 90 slots.
    m_clock.Set(Local(2026, 6, 15, 10, 15, 0));
    store.PutValue(36900, 50);
    v = SplitCsv(store.GetQuarterValuesAsCSV(0, 0, 1, 1));
    EXPECT_EQ(v[40], "150.00");
    EXPECT_EQ(v[41], "50.00");
    EXPECT_EQ(v[42], "null");
}

// A day file of today whose quarter k holds the value k + 1 in every slot, up to 10:07.
class RestartTest : public StoreTest {
protected:
    void WriteToday(const std::string& id, std::time_t now) {
        std::vector<std::pair<int, std::uint16_t>> slots;
        for (int i = 0; i < SecondOfDay(now) / 10; ++i)
            slots.push_back({i, static_cast<std::uint16_t>(i / 90 + 1)});
        WriteFile(DayFolder(now) + id + ".TLN", DayImage16(1000, slots), now);
    }
};

TEST_F(RestartTest, RollingModeAfterARestartAt1007) {
    const std::time_t now = Local(2026, 6, 15, 10, 7, 0);
    m_clock.Set(now);
    const std::string id = Id("00000000ABCD26_0");
    WriteToday(id, now);
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    EXPECT_EQ(store.GetSlots16()[0], 1) << "today's day file is loaded";
    auto v = SplitCsv(store.GetQuarterValuesAsCSV(0, 0, 1, 1));
    ASSERT_EQ(v.size(), 96u);
    for (int p = 0; p < 55; ++p)
        EXPECT_EQ(v[p], "null") << p << ": yesterday's quarters are not in memory";
    for (int k = 0; k <= 40; ++k)
        EXPECT_EQ(std::stod(v[55 + k]), k + 1) << "quarter " << k;

    // The first sample changes nothing; the end of quarter 40 completes position 95 in place;
    // the quarter after that shifts.
    store.PutValue(SecondOfDay(now), 41);
    EXPECT_EQ(SplitCsv(store.GetQuarterValuesAsCSV(0, 0, 1, 1))[95], "41.00");
    m_clock.Set(Local(2026, 6, 15, 10, 15, 0));
    store.PutValue(36900, 7);
    v = SplitCsv(store.GetQuarterValuesAsCSV(0, 0, 1, 1));
    EXPECT_EQ(v[94], "40.00");
    EXPECT_EQ(v[95], "41.00"); // 43 slots of 41 (the file's and the sample's), the rest empty
    m_clock.Set(Local(2026, 6, 15, 10, 30, 0));
    store.PutValue(37800, 7);
    v = SplitCsv(store.GetQuarterValuesAsCSV(0, 0, 1, 1));
    EXPECT_EQ(v[93], "40.00");
    EXPECT_EQ(v[94], "41.00");
    EXPECT_EQ(v[95], "7.00"); // one sample of 7
}

TEST_F(RestartTest, RollingModeWhenTheFirstSampleComesInTheNextQuarter) {
    // Built at 10:14:55 (quarter 40 holds 89 slots of 41); the first sample follows at 10:15:02.
    const std::time_t now = Local(2026, 6, 15, 10, 14, 55);
    m_clock.Set(now);
    const std::string id = Id("00000000ABCD26_0");
    WriteToday(id, now);
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    m_clock.Set(Local(2026, 6, 15, 10, 15, 2));
    store.PutValue(36902, 7);
    m_clock.Set(Local(2026, 6, 15, 10, 30, 0));
    store.PutValue(37800, 7);
    const auto v = SplitCsv(store.GetQuarterValuesAsCSV(0, 0, 1, 1));
    ASSERT_EQ(v.size(), 96u);
    EXPECT_EQ(v[53], "null");
    EXPECT_EQ(v[54], "1.00") << "quarter 0, moved once per quarter that ended";
    EXPECT_EQ(v[93], "40.00") << "quarter 39";
    EXPECT_EQ(v[94], "41.00") << "quarter 40 completed: 89 samples of 41";
    EXPECT_EQ(v[95], "7.00") << "quarter 41: one sample of 7";
}

TEST_F(RestartTest, TodayModeAfterARestart) {
    gTVS.dwLineFormat = 1;
    const std::time_t now = Local(2026, 6, 15, 10, 7, 5);
    m_clock.Set(now);
    const std::string id = Id("00000000ABCD26_0");
    WriteToday(id, now);
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    auto v = SplitCsv(store.GetQuarterValuesAsCSV(0, 0, 1, 1));
    EXPECT_EQ(v[0], "1.00");
    EXPECT_EQ(v[39], "40.00");
    // 10:07:05: 43 slots have begun (42 filled with 41, the current one empty).
    EXPECT_EQ(v[40], "41.00");
    EXPECT_EQ(v[41], "null");
}

TEST_F(StoreTest, QuarterTextScalesAndNeverShowsInfinity) {
    const std::time_t now = Local(2026, 6, 15, 10, 0, 0);
    const std::string id = Id("00000000ABCD28_0");
    std::vector<std::pair<int, std::uint16_t>> slots;
    for (int i = 0; i < 90; ++i) {
        slots.push_back({i, 100});
        slots.push_back({90 + i, static_cast<std::uint16_t>(-50)});
    }
    WriteFile(Data() + "20260614/" + id + ".TLN", DayImage16(100, slots), now - 86400);
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x28, 0, 0, 1);
    // The same bytes in the file of an unsigned series.
    const std::string unsignedId = Id("00000000ABCD26_0");
    WriteFile(Data() + "20260614/" + unsignedId + ".TLN", DayImage16(100, slots), now - 86400);
    CStorage unsignedStore(nullptr, nullptr, unsignedId.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    struct Case {
        const CStorage& store;
        double start, end, range;
        const char* q0;
        const char* q1;
    };
    const Case cases[] = {
        {store, 0, 10, 100, "10.00", "-5.00"},           // signed series
        {unsignedStore, 0, 10, 100, "10.00", "6548.60"}, // the same bytes unsigned
        {store, -20, 80, 1000, "-10.00", "-25.00"},      // offset scale
        {store, 0, 10, 0, "null", "null"},               // no range
        {store, 5, 5, 100, "null", "null"},              // equal ends
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.q0);
        const auto v = SplitCsv(c.store.GetQuarterValuesAsCSV(1, c.start, c.end, c.range));
        ASSERT_EQ(v.size(), 96u);
        EXPECT_EQ(v[0], c.q0);
        EXPECT_EQ(v[1], c.q1);
        EXPECT_EQ(v[2], "null") << "a quarter without a sample";
    }
    // Scale ends so far apart that the factor vanishes: "null", never "inf" or "nan".
    for (int back : {0, 1})
        for (const auto& v : SplitCsv(store.GetQuarterValuesAsCSV(back, -1e308, 1e308, 100)))
            EXPECT_EQ(v, "null") << "days back " << back;
    // Huge but finite values are written out whole.
    const auto huge = SplitCsv(store.GetQuarterValuesAsCSV(1, 1e300, 2e300, 1e300));
    ASSERT_EQ(huge.size(), 96u);
    EXPECT_EQ(huge[0].size(), 301u + 3u);
    EXPECT_EQ(huge[0].substr(huge[0].size() - 3), ".00");
    EXPECT_EQ(store.GetQuarterValuesAsCSV(2, 0, 10, 100), "") << "no file of that day";
    EXPECT_EQ(SplitCsv(store.GetQuarterValuesAsCSV(0, 0, 10, 0))[0], "null");

    // A reader has no quarter means of today but reads stored days.
    CStorage reader(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x28, 0, 0, 1);
    EXPECT_FALSE(reader.IsOwner());
    EXPECT_EQ(reader.GetQuarterValuesAsCSV(0, 0, 10, 100), "");
    EXPECT_EQ(SplitCsv(reader.GetQuarterValuesAsCSV(1, 0, 10, 100))[1], "-5.00");
}

// A quarter's mean is the mean of the slots that hold a sample. Today's (memory) counts the slots
// recorded into, a real zero reading of a series whose zero is a value included; a stored day's
// (its file, which keeps no marks) counts the slots that are not 0. A quarter without a sample
// is "null" for every series: a time the program did not run is no zero reading.
TEST_F(StoreTest, QuarterMeansCountOnlySamples) {
    struct Case {
        const char* what;
        const char* id;
        int type, variant, channel; // as the device tree makes the row's store
        int value;                  // raw sample
        bool bHalfZero;             // the second half of the samples are real zero readings
        const char* today;
        const char* stored;
    };
    const Case cases[] = {
        {"thermometer", "00000000ABCD28_0", 0x28, 0, 0, -50, false, "-5.00", "-5.00"},
        {"counter", "00000000ABCD26_0", 0x26, 0, 0, 30, false, "3.00", "3.00"},
        {"Modbus power", "000050640301EC_00", 0xEC, 0, 0, 30, false, "3.00", "3.00"},
        {"Modbus power L1 at zero half the time", "000050640301EC_07", 0xEC, 0, 7, 30, true, "1.50", "3.00"},
        {"meter power register at zero half the time", "123456782002F8_02", 0x2000F8, 2, 0, 30, true, "1.50", "3.00"},
    };
    const std::time_t now = Local(2026, 6, 15, 10, 15, 0); // quarters 0..40 ended
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = Id(c.id);
        // 30 samples in quarter 40, from 10:00 to 10:05; yesterday's file holds the same.
        std::vector<int> samples(30, c.value);
        if (c.bHalfZero)
            std::fill(samples.begin() + 15, samples.end(), 0);
        std::vector<std::pair<int, std::uint16_t>> slots;
        for (int i = 0; i < 30; ++i)
            slots.push_back({3600 + i, static_cast<std::uint16_t>(samples[static_cast<std::size_t>(i)])});
        WriteFile(Data() + "20260614/" + id + ".TLN", DayImage16(100, slots), now - 86400);

        gTVS.dwLineFormat = 1;
        m_clock.Set(Local(2026, 6, 15, 10, 0, 0));
        CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, c.type, c.variant, c.channel, 1);
        for (int i = 0; i < 30; ++i)
            store.PutValue(36000 + 10 * i, samples[static_cast<std::size_t>(i)]);
        m_clock.Set(now);
        store.PutValue(36900, c.value);
        for (int back : {0, 1}) {
            const auto v = SplitCsv(store.GetQuarterValuesAsCSV(back, 0, 10, 100));
            ASSERT_EQ(v.size(), 96u) << back;
            EXPECT_EQ(v[39], "null") << "days back " << back;
            EXPECT_EQ(v[40], back ? c.stored : c.today) << "days back " << back;
        }
    }
}

TEST_F(StoreTest, DaysBackCountCalendarDaysOverDaylightSavingTime) {
    // 2026-03-29 has 23 hours in Berlin; one day back from the 30th at 00:30 is the 29th.
    EXPECT_EQ(LocalDateText(LocalDaysBack(Local(2026, 3, 30, 0, 30), 1)), "20260329");
    EXPECT_EQ(LocalDateText(LocalDaysBack(Local(2026, 10, 26, 0, 30), 1)), "20261025");
    EXPECT_EQ(LocalDateText(LocalDaysBack(Local(2027, 1, 1, 0, 0), 1)), "20261231");
    EXPECT_EQ(LocalDateText(LocalDaysBack(Local(2028, 3, 1, 12, 0), 1)), "20280229");
}

// Between hour changes the day file is written at every 5-minute boundary that follows written
// slots, so a power cut loses at most the last 5 minutes; the year file waits for the hour.
TEST_F(StoreTest, DayFileIsWrittenEveryFiveMinutes) {
    const std::string id = Id("00000000ABCD26_0");
    m_clock.Set(Local(2026, 6, 15, 10, 3, 0));
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_TRUE(store.SetHeaderField(0x26, 0, 13, "1000"));
    store.PutValue(36180, 500); // 10:03:00
    store.PutValue(36290, 600); // 10:04:50
    FlushStoreWrites();
    EXPECT_EQ(Slot16(ReadFile(store.GetDayFileName()), 3618), 0) << "not before the boundary";

    m_clock.Set(Local(2026, 6, 15, 10, 5, 0));
    store.PutValue(36300, 700);
    FlushStoreWrites();
    auto day = ReadFile(store.GetDayFileName());
    ASSERT_EQ(day.size(), static_cast<std::size_t>(STORE_DAY_FILE_SIZE_2));
    EXPECT_EQ(Slot16(day, 3618), 500);
    EXPECT_EQ(Slot16(day, 3629), 600);
    EXPECT_EQ(Slot16(day, 3630), 0) << "the boundary's own sample waits for the next write";
    EXPECT_EQ(ReadFile(Data() + "2026/" + id + ".TLN").size(), 160u + STORE_YEAR_SLOTS * 2);
    EXPECT_EQ(Slot16(ReadFile(Data() + "2026/" + id + ".TLN"), 10 + 24 * DayOfYear(Local(2026, 6, 15))), 0);
}

TEST_F(StoreTest, HourChangeWritesTheDayFileAndTheHourlyMean) {
    struct Case {
        int type;
        std::vector<std::pair<int, int>> samples; // second of day in hour 10, value
        std::uint16_t yearValue;
    };
    const Case cases[] = {
        {0x26, {{39590, 500}, {39595, 700}}, 600},                             // one filled slot
        {0x26, {{36000, 100}, {36030, 300}}, 200},                             // empty slots do not count
        {0x26, {{36000, 100}, {36010, 0}, {36020, 300}}, 133},                 // a zero reading counts
        {0x28, {{36000, -10}, {36010, -21}}, static_cast<std::uint16_t>(-16)}, // signed, half away from zero
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        m_clock.Set(Local(2026, 6, 15, 10, 0, 0));
        const std::string id =
            Id("00000000ABCD" + std::string(c.type == 0x28 ? "28" : "26") + "_" + std::to_string(n++));
        CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, c.type, 0, 0, 1);
        ASSERT_TRUE(store.SetHeaderField(c.type, 0, 13, "1000"));
        for (auto [s, v] : c.samples)
            store.PutValue(s, v);
        const std::time_t t11 = Local(2026, 6, 15, 11, 0, 0);
        m_clock.Set(t11);
        store.PutValue(39600, 9);
        FlushStoreWrites();

        const auto day = ReadFile(store.GetDayFileName());
        ASSERT_EQ(day.size(), static_cast<std::size_t>(STORE_DAY_FILE_SIZE_2));
        EXPECT_EQ(Slot16(day, c.samples.front().first / 10), store.GetSlots16()[c.samples.front().first / 10]);
        EXPECT_EQ(Slot16(day, 3960), 0) << "the file was written before the new hour's sample";

        const auto year = ReadFile(Data() + "2026/" + id + ".TLN");
        ASSERT_EQ(year.size(), static_cast<std::size_t>(160 + STORE_YEAR_SLOTS * 2));
        EXPECT_EQ(Slot16(year, 11 + 24 * DayOfYear(t11)), c.yearValue) << "hour 10's mean at index 11";
        std::uint32_t range;
        std::memcpy(&range, year.data() + 104, 4);
        EXPECT_EQ(range, 1000u) << "the year file carries the header";
    }
}

// The year file's mean of an hour the store recorded only part of (the hour of a start) is the
// mean of the slots it recorded, for every meter row, each store made as the device tree makes
// it (a Modbus row with variant 0 and its channel; a meter register with the class code and the
// register as variant). A power row that read 0 for half of what was recorded has half its value.
TEST_F(StoreTest, HourlyMeanOfAMeterRowIsTheMeanOfItsRecordedSlots) {
    struct Case {
        const char* what;
        int type, variant, channel;
        const char* id;
        int value;      // raw sample
        bool bHalfZero; // the second half of the samples are real zero readings
        int mean;
    };
    const Case cases[] = {
        {"Modbus power", 0xEC, 0, 0, "000050640301EC_00", 123, false, 123},
        {"Modbus voltage", 0xEC, 0, 1, "000050640301EC_01", 2303, false, 2303},
        {"Modbus current", 0xEC, 0, 2, "000050640301EC_02", 683, false, 683},
        {"Modbus energy", 0xEC, 0, 4, "000050640301EC_04", 21003, false, 21003},
        {"Modbus frequency", 0xEC, 0, 6, "000050640301EC_06", 5000, false, 5000},
        {"Modbus power L1 at zero half the time", 0xEC, 0, 7, "000050640301EC_07", 2300, true, 1150},
        {"meter import", 0x2000F8, 0, 0, "123456782000F8_00", 12345, false, 12345},
        {"meter power at zero half the time", 0x2000F8, 2, 0, "123456782002F8_02", 1001, true, 501},
        {"meter frequency", 0x2000F8, 9, 0, "123456782009F8_09", 4998, false, 4998},
        {"meter voltage", 0x2000F8, 0x11, 0, "123456782011F8_17", 23010, false, 23010},
    };
    const std::time_t start = Local(2026, 6, 15, 10, 58, 0); // the store opens 2 minutes before 11:00
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = Id(c.id);
        m_clock.Set(start);
        CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, c.type, c.variant, c.channel, 1);
        ASSERT_TRUE(store.SetHeaderField(c.type, 0, 13, "32000"));
        for (int i = 0; i < 12; ++i) {
            m_clock.Set(start + 10 * i);
            store.PutValue(SecondOfDay(start) + 10 * i, c.bHalfZero && i >= 6 ? 0 : c.value);
        }
        const std::time_t t11 = Local(2026, 6, 15, 11, 0, 0);
        m_clock.Set(t11);
        store.PutValue(SecondOfDay(t11), c.value);
        FlushStoreWrites();
        const auto year = ReadFile(Data() + "2026/" + id + ".TLN");
        ASSERT_EQ(year.size(), static_cast<std::size_t>(160 + STORE_YEAR_SLOTS * 2));
        EXPECT_EQ(Slot16(year, 11 + 24 * DayOfYear(t11)), c.mean) << "the mean of hour 10 at index 11";
    }
}

// The marks go with the memory an owner closes: the store closed and opened again within the
// hour (the rows built anew) keeps the real zero readings of its day file as samples, while a slot
// the program did not record stays empty.
TEST_F(StoreTest, ZeroReadingsStaySamplesOverACleanRestart) {
    const std::string id = Id("000050640301EC_00");
    const std::time_t start = Local(2026, 6, 15, 10, 58, 0);
    for (int run = 0; run < 2; ++run) {
        m_clock.Set(start + 60 * run);
        CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0xEC, 0, 0, 1);
        ASSERT_TRUE(store.IsOwner());
        ASSERT_TRUE(store.SetHeaderField(0xEC, 0, 13, "32000"));
        // The first run: 123 for three slots, then 0 W for three; the second: 123 for three.
        for (int i = 0; i < 6; ++i) {
            if (run == 1 && i >= 3)
                break;
            m_clock.Set(start + 60 * run + 10 * i);
            store.PutValue(SecondOfDay(m_clock.Now()), run == 0 && i >= 3 ? 0 : 123);
        }
        if (run == 1) {
            m_clock.Set(Local(2026, 6, 15, 11, 0, 0));
            store.PutValue(SecondOfDay(m_clock.Now()), 123);
        }
    }
    FlushStoreWrites();
    const auto year = ReadFile(Data() + "2026/" + id + ".TLN");
    ASSERT_EQ(year.size(), static_cast<std::size_t>(160 + STORE_YEAR_SLOTS * 2));
    EXPECT_EQ(Slot16(year, 11 + 24 * DayOfYear(start)), 82) << "123 x 6 / 9, rounded";
}

TEST_F(StoreTest, MidnightAndNewYear) {
    m_clock.Set(Local(2026, 12, 31, 23, 59, 50));
    const std::string id = Id("00000000ABCD26_0");
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_EQ(m_commands.size(), 1u);
    EXPECT_EQ(m_commands[0], "Start NewDate " + Data() + " 20261230 2026");
    store.PutValue(86390, 42);

    m_clock.Set(Local(2027, 1, 1, 0, 0, 5));
    store.PutValue(5, 7);
    FlushStoreWrites();

    const auto oldDay = ReadFile(Data() + "20261231/" + id + ".TLN");
    ASSERT_EQ(oldDay.size(), static_cast<std::size_t>(STORE_DAY_FILE_SIZE_2));
    EXPECT_EQ(Slot16(oldDay, 8639), 42);
    const auto oldYear = ReadFile(Data() + "2026/" + id + ".TLN");
    ASSERT_EQ(oldYear.size(), static_cast<std::size_t>(160 + STORE_YEAR_SLOTS * 2));
    EXPECT_EQ(Slot16(oldYear, 0 + 24 * 364), 42) << "hour 23 of the last day at index 0 of that day";
    EXPECT_EQ(ReadFile(Data() + "2027/" + id + ".TLN").size(), static_cast<std::size_t>(160 + STORE_YEAR_SLOTS * 2));
    EXPECT_EQ(store.GetDayFileName(), Data() + "20270101/" + id + ".TLN");
    EXPECT_EQ(store.GetSlots16()[8639], 0) << "a new day starts empty";
    EXPECT_EQ(store.GetSlots16()[0], 7);
    ASSERT_EQ(m_commands.size(), 2u);
    EXPECT_EQ(m_commands[1], "Start NewDate " + Data() + " 20261231 2026");
    EXPECT_EQ(m_allowances, (std::vector<int>{30, 30}));

    // The next hour writes the new year's file, and the new day's file holds nothing of the old day.
    m_clock.Set(Local(2027, 1, 1, 1, 0, 0));
    store.PutValue(3600, 8);
    FlushStoreWrites();
    EXPECT_EQ(Slot16(ReadFile(Data() + "2027/" + id + ".TLN"), 1), 7);
    const auto newDay = ReadFile(Data() + "20270101/" + id + ".TLN");
    ASSERT_EQ(newDay.size(), static_cast<std::size_t>(STORE_DAY_FILE_SIZE_2));
    EXPECT_EQ(Slot16(newDay, 0), 7);
    EXPECT_EQ(Slot16(newDay, 8639), 0);
}

// A day file that cannot be written at midnight (a full disk, a folder in its place) stays
// pending with the day's image in the hand-over area, and the event log says so once. Today's
// writes neither replace that image nor put the old day into today's file, and a later try
// writes the whole day: the next hand-over once writing works again, the stop, or the next owner
// of the memory the stop had to leave open.
TEST_F(StoreTest, ADayFileThatFailsAtMidnightIsWrittenWholeLater) {
    namespace fs = std::filesystem;
    enum class ELaterTry { NextHandOver, Stop, NextOwner };
    int n = 0;
    for (const ELaterTry later : {ELaterTry::NextHandOver, ELaterTry::Stop, ELaterTry::NextOwner}) {
        SCOPED_TRACE(n);
        const std::string id = Id("00000000ABCD26_" + std::to_string(n++));
        m_clock.Set(Local(2026, 6, 15, 23, 50, 0));
        auto store = std::make_unique<CStorage>(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        ASSERT_TRUE(store->IsOwner());
        ASSERT_TRUE(store->SetHeaderField(0x26, 0, 13, "1000"));
        store->PutValue(85800, 300); // 23:50:00
        m_clock.Set(Local(2026, 6, 15, 23, 59, 50));
        store->PutValue(86390, 400);
        FlushStoreWrites();
        const std::string oldDay = store->GetDayFileName();
        fs::remove(oldDay);
        fs::create_directories(oldDay + "/in-the-way");

        m_clock.Set(Local(2026, 6, 16, 0, 0, 5));
        store->PutValue(5, 500); // midnight: the old day's write fails
        m_clock.Set(Local(2026, 6, 16, 0, 5, 0));
        store->PutValue(300, 600); // the next 5-minute write tries it again, in vain
        FlushStoreWrites();
        const std::string newDay = store->GetDayFileName();
        auto today = ReadFile(newDay);
        ASSERT_EQ(today.size(), static_cast<std::size_t>(STORE_DAY_FILE_SIZE_2));
        EXPECT_EQ(Slot16(today, 0), 500) << "today's day file waits for the old day";
        EXPECT_EQ(Slot16(today, 8639), 0) << "the old day in today's file";
        const std::string log = tlntest::ReadFile(CLog::LogFileName(m_clock.Now()));
        const std::string entry = id + ": " + oldDay + " not written: ";
        EXPECT_NE(log.find(entry), std::string::npos) << log;
        EXPECT_EQ(log.find(entry), log.rfind(entry)) << "each failed try logged";

        if (later != ELaterTry::NextOwner)
            fs::remove_all(oldDay); // writing works again
        switch (later) {
        case ELaterTry::NextHandOver:
            m_clock.Set(Local(2026, 6, 16, 0, 10, 0));
            store->PutValue(600, 700);
            m_clock.Set(Local(2026, 6, 16, 0, 15, 0));
            store->PutValue(900, 800);
            FlushStoreWrites();
            today = ReadFile(newDay);
            ASSERT_EQ(today.size(), static_cast<std::size_t>(STORE_DAY_FILE_SIZE_2));
            EXPECT_EQ(Slot16(today, 60), 700);
            EXPECT_EQ(Slot16(today, 8639), 0);
            break;
        case ELaterTry::Stop:
            store.reset();
            break;
        case ELaterTry::NextOwner:
            store.reset(); // the stop fails too and leaves the memory open
            ASSERT_TRUE(fs::is_directory(oldDay));
            fs::remove_all(oldDay);
            m_clock.Set(Local(2026, 6, 16, 0, 10, 0));
            store = std::make_unique<CStorage>(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
            ASSERT_TRUE(store->IsOwner());
            EXPECT_TRUE(store->IsRecovered());
            EXPECT_EQ(store->MemFileGetValueAt(30), 600);
            store.reset();
            break;
        }
        const auto day = ReadFile(oldDay);
        ASSERT_EQ(day.size(), static_cast<std::size_t>(STORE_DAY_FILE_SIZE_2)) << "the old day was lost";
        EXPECT_EQ(Slot16(day, 8580), 300);
        EXPECT_EQ(Slot16(day, 8639), 400);
        EXPECT_EQ(Slot16(day, 0), 0) << "today's slots in the old day";
        store.reset();
        // Everything written, the stop closed the memory: the next owner goes on from the file.
        CStorage next(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        EXPECT_FALSE(next.IsRecovered()) << "the memory was left open";
    }
}

// An hourly mean whose year file cannot be written stays pending through the day file's
// 5-minute writes and is written, before the next hour's own, at the next hour change.
TEST_F(StoreTest, AnHourlyMeanThatFailsIsWrittenAtTheNextHourChange) {
    namespace fs = std::filesystem;
    const std::string id = Id("00000000ABCD26_0");
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_TRUE(store.SetHeaderField(0x26, 0, 13, "1000"));
    store.PutValue(36000, 100);
    const std::string yearFile = Data() + "2026/" + id + ".TLN";
    fs::remove(yearFile);
    fs::create_directories(yearFile + "/in-the-way");
    m_clock.Set(Local(2026, 6, 15, 11, 0, 0));
    store.PutValue(39600, 200); // hour 10's mean fails
    m_clock.Set(Local(2026, 6, 15, 11, 5, 0));
    store.PutValue(39900, 210); // the day file only
    FlushStoreWrites();
    EXPECT_EQ(Slot16(ReadFile(store.GetDayFileName()), 3960), 200);
    ASSERT_TRUE(fs::is_directory(yearFile));

    fs::remove_all(yearFile);
    m_clock.Set(Local(2026, 6, 15, 12, 0, 0));
    store.PutValue(43200, 300);
    FlushStoreWrites();
    const auto year = ReadFile(yearFile);
    ASSERT_EQ(year.size(), static_cast<std::size_t>(160 + STORE_YEAR_SLOTS * 2));
    const int day = 24 * DayOfYear(Local(2026, 6, 15));
    EXPECT_EQ(Slot16(year, 11 + day), 100) << "hour 10's mean was lost";
    EXPECT_EQ(Slot16(year, 12 + day), 205);
}

// A refresh pass takes the second of day when it starts; when the clock passes midnight before
// its sample reaches the store, the sample still belongs to the old day (and a clock set back
// over midnight does not start a day twice).
TEST_F(StoreTest, ASampleTakenBeforeMidnightStaysInItsDay) {
    m_clock.Set(Local(2026, 7, 1, 0, 0, 1)); // the store's clock is already in the new day
    const std::string id = Id("00000000ABCD26_0");
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    m_clock.Set(Local(2026, 6, 30, 23, 59, 40));
    store.PutValue(86380, 40);
    m_clock.Set(Local(2026, 7, 1, 0, 0, 2));
    store.PutValue(86395, 42); // taken at 23:59:55
    EXPECT_EQ(store.GetSlots16()[8639], 42);
    EXPECT_EQ(store.GetDayFileName(), Data() + "20260630/" + id + ".TLN");

    m_clock.Set(Local(2026, 7, 1, 0, 0, 5));
    store.PutValue(5, 7);
    FlushStoreWrites();
    const auto oldDay = ReadFile(Data() + "20260630/" + id + ".TLN");
    ASSERT_EQ(oldDay.size(), static_cast<std::size_t>(STORE_DAY_FILE_SIZE_2));
    EXPECT_EQ(Slot16(oldDay, 8638), 40);
    EXPECT_EQ(Slot16(oldDay, 8639), 42);
    const auto year = ReadFile(Data() + "2026/" + id + ".TLN");
    ASSERT_EQ(year.size(), static_cast<std::size_t>(160 + STORE_YEAR_SLOTS * 2));
    EXPECT_EQ(Slot16(year, 24 * DayOfYear(Local(2026, 6, 30, 12, 0, 0))), 41) << "hour 23's mean at index 0";
    EXPECT_EQ(store.GetDayFileName(), Data() + "20260701/" + id + ".TLN");
    EXPECT_EQ(store.GetSlots16()[8639], 0) << "nothing of the old day in the new one";
    EXPECT_EQ(store.GetSlots16()[0], 7);

    // The clock set back to 23:59:58 of the old day: a sample of the new day stays in the new day.
    m_clock.Set(Local(2026, 6, 30, 23, 59, 58));
    store.PutValue(15, 9);
    EXPECT_EQ(store.GetDayFileName(), Data() + "20260701/" + id + ".TLN");
    EXPECT_EQ(store.GetSlots16()[1], 9);
    EXPECT_EQ(store.GetSlots16()[8639], 0);
}

// Every hour change writes the day so far: the slots of all earlier hours and the header as it
// is at that change.
TEST_F(StoreTest, EachHourChangeWritesTheWholeDaySoFar) {
    const std::string id = Id("00000000ABCD26_0");
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_TRUE(store.SetHeaderField(0x26, 0, 13, "1000"));
    store.PutValue(36000, 100);
    m_clock.Set(Local(2026, 6, 15, 11, 0, 0));
    store.PutValue(39600, 200);
    ASSERT_TRUE(store.SetHeaderField(0x26, 0, 13, "2000"));
    m_clock.Set(Local(2026, 6, 15, 12, 0, 0));
    store.PutValue(43200, 300);
    FlushStoreWrites();
    const auto day = ReadFile(store.GetDayFileName());
    ASSERT_EQ(day.size(), static_cast<std::size_t>(STORE_DAY_FILE_SIZE_2));
    EXPECT_EQ(Slot16(day, 3600), 100);
    EXPECT_EQ(Slot16(day, 3960), 200);
    EXPECT_EQ(Slot16(day, 4320), 0);
    std::uint32_t range;
    std::memcpy(&range, day.data() + 104, 4);
    EXPECT_EQ(range, 2000u);
}

// The files of an hour change are written by the writer thread; whoever reads or writes such a
// file in this process while the write is queued comes after it.
TEST_F(StoreTest, QueuedWritesOfAnHourChangeComeFirst) {
    const std::string id = Id("00000000ABCD26_0");
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    store.PutValue(39590, 321);
    HoldStoreWrites(true);
    m_clock.Set(Local(2026, 6, 15, 11, 0, 0));
    store.PutValue(39600, 9);
    {
        // A history copy of today's folder reads the image of the hour change.
        std::jthread release([] { HoldStoreWrites(false); });
        CStorage copy(DayFolder(m_clock.Now()).c_str(), nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        EXPECT_EQ(copy.GetSlots16()[3959], 321);
        EXPECT_EQ(copy.GetSlots16()[3960], 0);
    }

    // A save of its own after a queued one: the file keeps the newer image.
    m_clock.Set(Local(2026, 6, 15, 12, 0, 0));
    HoldStoreWrites(true);
    store.PutValue(43200, 77);
    {
        std::jthread release([] { HoldStoreWrites(false); });
        ASSERT_EQ(store.SaveMemFileToFile(), 1);
    }
    FlushStoreWrites();
    const auto day = ReadFile(store.GetDayFileName());
    ASSERT_EQ(day.size(), static_cast<std::size_t>(STORE_DAY_FILE_SIZE_2));
    EXPECT_EQ(Slot16(day, 4320), 77);
}

TEST_F(StoreTest, NewDayCommandUsesTheCalendarDayBeforeOverDaylightSavingTime) {
    m_clock.Set(Local(2026, 3, 30, 0, 30, 0)); // the day before had 23 hours
    const std::string id = Id("00000000ABCD26_0");
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_EQ(m_commands.size(), 1u);
    EXPECT_EQ(m_commands[0], "Start NewDate " + Data() + " 20260329 2026");
    // A second store of the same day finds the folder and starts nothing.
    const std::string id2 = Id("00000000ABCD26_1");
    CStorage store2(nullptr, nullptr, id2.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    EXPECT_EQ(m_commands.size(), 1u);
}

TEST_F(StoreTest, StatisticsBySignModeAndCounters) {
    struct Case {
        const char* name;
        int type, variant, period;
        std::vector<std::pair<int, std::uint16_t>> slots;
        int first, end, result;
        int min, minPos, max, maxPos;
        double mean, stddev;
    };
    const std::uint16_t m5 = static_cast<std::uint16_t>(-5);
    const Case cases[] = {
        {"unsigned skips empty", 0x26, 0, 0, {{10, 5}, {12, 7}}, 10, 13, 1, 5, 110, 7, 130, 6.0, std::sqrt(2.0)},
        {"year store keeps slot numbers", 0x26, 0, 2, {{10, 5}, {12, 7}}, 10, 13, 1, 5, 11, 7, 13, 6.0, std::sqrt(2.0)},
        {"DS18B20 skips empty", 0x28, 0, 0, {{10, m5}, {12, 3}}, 10, 13, 1, -5, 110, 3, 130, -1.0, std::sqrt(32.0)},
        {"zero is a value", 0xEC, 0, 0, {{10, m5}, {12, 3}}, 10, 13, 1, -5, 110, 3, 130, -1.0, std::sqrt(32.0)},
        {"counter wrap", 0xC0, 0, 0, {{10, 100}, {11, 105}, {12, 5}}, 10, 13, 1, 0, 0, 0, 0, 5.0, 0},
        {"counter gap", 0xC0, 0, 0, {{10, 100}, {12, 105}, {13, 110}}, 10, 14, 1, 0, 0, 0, 0, 10.0, 0},
        {"counter by variant", 0xDE, 1, 0, {{10, 100}, {11, 20000}}, 10, 12, 0, 0, 0, 0, 0, 0, 0},
        {"empty range", 0x26, 0, 0, {{10, 5}}, 20, 20, 0, 0, 0, 0, 0, 0, 0},
        {"nothing recorded", 0x26, 0, 0, {{10, 5}}, 20, 30, 0, 0, 0, 0, 0, 0, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "00000000ABCD26_" + std::to_string(n++);
        const std::string folder = Data() + "20260614";
        WriteFile(folder + "/" + id + ".TLN", DayImage16(100, c.slots), Local(2026, 6, 14, 12));
        CStorage store(folder.c_str(), nullptr, id.c_str(), STORE_DAY_SLOTS, c.type, c.variant, 0, 1);
        SRangeStatistics s{};
        ASSERT_EQ(store.MemFileGetStatistics(c.type, c.variant, c.period, c.first, c.end, s), c.result);
        if (!c.result)
            continue;
        EXPECT_DOUBLE_EQ(s.dMean, c.mean);
        if (IsCounterSeries(c.type, c.variant))
            continue;
        EXPECT_EQ(s.nMinimum, c.min);
        EXPECT_EQ(s.nMinimumPos, c.minPos);
        EXPECT_EQ(s.nMaximum, c.max);
        EXPECT_EQ(s.nMaximumPos, c.maxPos);
        if (c.stddev) {
            EXPECT_NEAR(s.dStdDev, c.stddev, 1e-9);
        }
    }
}

TEST_F(StoreTest, StatisticsOfPositionsInDegrees) {
    const std::string id = "0000000000A1F1_0";
    const std::string folder = Data() + "20260614";
    std::vector<std::uint8_t> img(STORE_DAY_FILE_SIZE_4, 0);
    const std::int32_t a = 4855000, b = 4857000;
    std::memcpy(img.data() + 160 + 4 * 3, &a, 4);
    std::memcpy(img.data() + 160 + 4 * 5, &b, 4);
    WriteFile(folder + "/" + id + ".TLN", img, Local(2026, 6, 14, 12));
    gTVS.nGpsDevices = 1;
    CStorage store(folder.c_str(), nullptr, id.c_str(), STORE_DAY_SLOTS, 0xF1, 0, 0, 1);
    ASSERT_EQ(store.GetSlotWidth(), 4);
    SRangeStatistics s{};
    ASSERT_EQ(store.MemFileGetStatistics(0xF1, 0, 0, 0, 10, s), 1);
    EXPECT_EQ(s.nMinimum, a);
    EXPECT_EQ(s.nMaximum, b);
    EXPECT_EQ(s.nMaximumPos, 60);
    EXPECT_NEAR(s.dMean, 48.56, 1e-9);
    EXPECT_EQ(s.dMinimum4, 2147483647.0);
    EXPECT_EQ(store.MemFileGetValueAt(5), b);
    for (int bad : {-1, STORE_DAY_SLOTS, 2147483647})
        EXPECT_EQ(store.MemFileGetValueAt(bad), 0);
}

TEST_F(StoreTest, HeaderColumns) {
    SKindCatalogue catalogue;
    catalogue.GetKindDefaultColor = [](int type) { return type == 0x26 ? 0x00FF8000u : 0u; };
    SetStorageKindCatalogue(catalogue);
    const std::string id = Id("00000000ABCD26_0");
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    struct Case {
        int type, variant, column;
        std::string set;
        std::string get; // empty: same as set
    };
    const Case cases[] = {
        {0x26, 0, 2, "7", ""},
        {0x26, 0, 3, "Wohnzimmer", ""},
        {0x26, 0, 3, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
        {0x26, 0, 4, "Heizung", ""},
        {0x26, 0, 5, "Keller Süd", ""},
        {0x26, 0, 7, "°C", ""},
        {0x26, 0, 7, "kWh/Tag123", "kWh/Tag1"},
        {0x26, 0, 8, "-10,5", "-10.5000"},
        {0x26, 0, 10, "40", "40.0000"},
        {0x26, 0, 11, "0.125", "0.1250"},
        {0x26, 0, 12, "100", "100.000000"},
        {0x26, 0, 12, "1e19", "10000000000000000000"}, // beyond any integer type: still its whole part
        {0x26, 0, 8, "-1606938044258990275541962092341162602522202993782792835301376",
         "-1606938044258990275541962092341162602522202993782792835301376.0000"}, // -2^200
        {0x26, 0, 12, "2500000.7", "2500000"},
        {0x26, 0, 13, "65535", ""},
        {0xDE, 0, 13, "65535", "2500000.700000"}, // the end value of the last row
        {0x26, 0, 14, "1.5", "1.5000"},
        {0x26, 0, 16, "30", "30.0000"},
        {0x26, 0, 22, "00FF00", "00FF00"},
        {0x26, 0, 22, "000000", "000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_EQ(store.SetHeaderField(c.type, 0, c.column, c.set), 1);
        std::string out;
        ASSERT_EQ(store.GetHeaderText(c.type, c.variant, c.column, out), 1);
        EXPECT_EQ(out, c.get.empty() ? c.set : c.get);
    }
    // Texts are Windows-1252 in the header and fill their field without a terminator.
    EXPECT_EQ(std::memcmp(store.GetHeader()->szUnit, "kWh/Tag1", 8), 0);
    EXPECT_EQ(static_cast<unsigned char>(store.GetHeader()->szLocation[8]), 0xFC); // ü
    EXPECT_EQ(store.GetHeader()->dwSeriesColor, 1u) << "black is stored as 1";

    EXPECT_EQ(store.SetHeaderField(0xCA, 0, 22, "123456"), 0) << "no colour for 0xCA";
    std::string out;
    for (int column : {0, 1, 6, 9, 15, 17, 21, 23})
        EXPECT_EQ(store.GetHeaderText(0x26, 0, column, out), 0) << column;
    EXPECT_EQ(store.SetHeaderField(0x26, 0, 9, "1"), 0);

    // Colour 0 means "none stored": the kind's default.
    CStorage fresh(nullptr, nullptr, Id("00000000ABCD26_1").c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_EQ(fresh.GetHeaderText(0x26, 0, 22, out), 1);
    EXPECT_EQ(out, "FF8000");

    // A reader cannot change the header.
    CStorage reader(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    ASSERT_FALSE(reader.IsOwner());
    EXPECT_EQ(reader.SetHeaderField(0x26, 0, 3, "x"), 0);
    ASSERT_EQ(reader.GetHeaderText(0x26, 0, 3, out), 1);
    EXPECT_EQ(out, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345") << "the reader sees the owner's header";
}

TEST_F(StoreTest, PositionDefaults) {
    SKindCatalogue catalogue;
    catalogue.GetKindDefaultName = [](int type, int) { return type == 0xF0 ? std::string("Länge") : std::string(); };
    SetStorageKindCatalogue(catalogue);
    struct Case {
        int type, column;
        const char* text;
    };
    const Case cases[] = {
        {0xF0, 3, "Länge"},   {0xF0, 7, "°"},      {0xF0, 8, "9.4"},      {0xF0, 10, "9.6"},     {0xF0, 13, "36000000"},
        {0xF1, 8, "48.45"},   {0xF1, 14, "48.51"}, {0xF2, 11, "-553.50"}, {0xF2, 12, "6000.00"}, {0xF4, 7, "km/h"},
        {0xF5, 16, "355.00"}, {0xF6, 7, ""},       {0xF7, 13, "12"},
    };
    for (const auto& c : cases) {
        std::string out = "?";
        EXPECT_EQ(CStorage::GetPositionDefaultText(c.type, c.column, out), 1) << std::hex << c.type << " " << c.column;
        EXPECT_EQ(out, c.text);
    }
    SetOption(1); // the built-in profiles are shown: the altitude scale of the profiles
    std::string out;
    CStorage::GetPositionDefaultText(0xF2, 11, out);
    EXPECT_EQ(out, "0.00");
    CStorage::GetPositionDefaultText(0xF2, 12, out);
    EXPECT_EQ(out, "10000.00");
    EXPECT_EQ(CStorage::GetPositionDefaultText(0xF0, 15, out), 0);
    EXPECT_EQ(CStorage::GetPositionDefaultText(0x26, 8, out), 0);
}

TEST_F(StoreTest, OwnershipRules) {
    const std::string id = Id("00000000ABCD26_0");
    EXPECT_EQ(IsMappingNameFree(id), 1);
    {
        CStorage owner(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        EXPECT_TRUE(owner.IsOwner());
        EXPECT_EQ(gTVS.nLiveStores.load(), 1);
        EXPECT_EQ(IsMappingNameFree(id), 0);
        owner.PutValue(36000, 77);

        // A second row with the same id in the same process reads the owner's memory.
        CStorage second(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        EXPECT_FALSE(second.IsOwner());
        EXPECT_EQ(second.MemFileGetValueAt(3600), 77);
        second.PutValue(36010, 5);
        EXPECT_EQ(owner.MemFileGetValueAt(3601), 0);
        EXPECT_EQ(gTVS.nLiveStores.load(), 1);
    }
    EXPECT_EQ(gTVS.nLiveStores.load(), 0);
    EXPECT_EQ(IsMappingNameFree(id), 1) << "the kernel dropped the lock with the owner";

    const std::string x10 = Id("00000000ABCDEA_0");
    EXPECT_FALSE(CStorage(nullptr, nullptr, x10.c_str(), STORE_DAY_SLOTS, 0xEA, 0, 0, 1).IsOwner());
    gTVS.nX10Devices = 1;
    EXPECT_TRUE(CStorage(nullptr, nullptr, x10.c_str(), STORE_DAY_SLOTS, 0xEA, 0, 0, 1).IsOwner());
    EXPECT_FALSE(CStorage(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 0).IsOwner());
    EXPECT_EQ(gTVS.nLiveStores.load(), 0);

    // Position stores without a receiver show the built-in profile and do not count as live.
    const std::string lon = Id("0000000000A1F0_0");
    {
        CStorage owner(nullptr, nullptr, lon.c_str(), STORE_DAY_SLOTS, 0xF0, 0, 0, 1);
        EXPECT_TRUE(owner.IsOwner());
        owner.PutValue(36000, 1);
    }
    EXPECT_EQ(gTVS.nLiveStores.load(), 0);

    // A second instance of the program (a viewer) records nothing, even under a name no one
    // owns yet: it is the first instance's to take when its row comes.
    gTVS.bOtherInstance = 1;
    for (const auto& [name, type] : {std::pair{id, 0x26}, std::pair{lon, 0xF0}}) {
        SCOPED_TRACE(name);
        CStorage viewer(nullptr, nullptr, name.c_str(), STORE_DAY_SLOTS, type, 0, 0, 1);
        EXPECT_FALSE(viewer.IsOwner());
        EXPECT_NE(viewer.GetHeader(), nullptr) << "it reads the memory";
        EXPECT_EQ(IsMappingNameFree(name), 1);
    }
    gTVS.bOtherInstance = 0;
    EXPECT_EQ(gTVS.nLiveStores.load(), 0);
}

TEST_F(StoreTest, UnsafeIdsGetNoFiles) {
    for (const char* id : {"../../etc/x_0", "ab/cd_0", ""}) {
        SCOPED_TRACE(id);
        CStorage store(nullptr, nullptr, id, STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        EXPECT_EQ(store.GetHeader(), nullptr);
        store.PutValue(36000, 1);
        EXPECT_EQ(store.SaveMemFileToFile(), 0);
        EXPECT_EQ(store.GetQuarterValuesAsCSV(0, 0, 1, 1), "");
    }
    EXPECT_FALSE(std::filesystem::exists(m_root.parent_path() / "etc"));
}

} // namespace

namespace {

TEST_F(RestartTest, RollingModeWithoutHistoryStartsEmpty) {
    gTVS.dwLineFormat = 2;
    const std::time_t now = Local(2026, 6, 15, 10, 7, 0);
    m_clock.Set(now);
    const std::string id = Id("00000000ABCD26_0");
    WriteToday(id, now);
    CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
    EXPECT_EQ(store.GetSlots16()[0], 1);
    for (const auto& v : SplitCsv(store.GetQuarterValuesAsCSV(0, 0, 1, 1)))
        EXPECT_EQ(v, "null");
}

} // namespace
