// The USB weather station: record decoding and the derived values as tables, the station's
// memory access and set-up against a fake station with 64 KB of memory (16- and 20-byte
// rings), the newest-record reader's address rules, and the thread's lost and back.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeHidStation.h"
#include "TestSupport.h"
#include "core/codes/Categories.h"
#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StopFlag.h"
#include "core/logfiles/TraceFile.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "phone/WeatherDecode.h"
#include "phone/WeatherStation.h"
#include "phone/WeatherThread.h"
#include "ports/IrdaPort.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// --- records built by the layout ---

// A 16-byte record (20 with light and UV) of plain readings: delay 1, indoor 45 % 21.5 C,
// outdoor 60 % -3.2 C, 1013.2 hPa, wind 2.5 / 4.1 m/s from 112.5 degrees, rain 36.3 mm.
Bytes PlainRecord(bool twenty = false) {
    // Two-byte values have the low byte first: 0x00D7 is 215, so 21.5 C, and 0x2794 is 10132, so
    // 1013.2 hPa. In 0x8020 the top bit is the sign and 0x20 = 32 the magnitude, so -3.2 C. The
    // direction counts steps of 22.5 degrees (5 gives 112.5) and the rain steps of 0.3 mm (121
    // gives 36.3).
    Bytes r = {0x01, 45, 0xD7, 0x00, 60, 0x20, 0x80, 0x94, 0x27, 25, 41, 0x00, 5, 121, 0, 0x00};
    if (twenty) {
        // The light takes three bytes, low byte first: 0x002710 is 10000 tenths of a lux.
        r.insert(r.end(), {0x10, 0x27, 0x00, 3}); // 1000.0 lux, UV 3
    }
    return r;
}

double Field(const SWeatherRecord& r, int field) {
    return r.afValues[static_cast<std::size_t>(field)];
}
// Bit n of dwValid belongs to the value at index n, so one field number serves both helpers.
bool Valid(const SWeatherRecord& r, int field) {
    return (r.dwValid >> field) & 1u;
}

TEST(WeatherRecord, PlainRecordDecodesByTheLayout) {
    const SWeatherRecord r = DecodeWeatherRecord(PlainRecord(true), WEATHER_KIND_20);
    EXPECT_EQ(r.nFields, 13);
    // Thirteen fields, so the thirteen lowest bits are set.
    EXPECT_EQ(r.dwValid, 0x1FFFu);
    const double want[] = {1, 45, 21.5, 60, -3.2, 1013.2, 2.5, 4.1, 112.5, 36.3, 0, 1000.0, 3};
    for (int i = 0; i < WEATHER_FIELDS; ++i)
        EXPECT_NEAR(Field(r, i), want[i], 1e-4) << kWeatherRecordLayout[static_cast<std::size_t>(i)].pszName;
    EXPECT_TRUE(IsPlausibleRecord(r));
    const SWeatherRecord sixteen = DecodeWeatherRecord(PlainRecord(), 1);
    EXPECT_EQ(sixteen.nFields, 11);
    // The light field lies beyond a 16-byte record and has to read as 0.
    EXPECT_EQ(Field(sixteen, WF_ILLUMINANCE), 0.0);
}

// Recorded records (tests/fixtures/weather/records.hex, one a line) against their values.
TEST(WeatherRecord, RecordedRecordsGiveTheirValues) {
    const fs::path folder = fs::path(TLN_SOURCE_DIR) / "tests" / "fixtures" / "weather";
    std::ifstream hex(folder / "records.hex");
    std::ifstream expected(folder / "records.expected");
    ASSERT_TRUE(hex && expected);
    std::string line;
    std::vector<std::string> want;
    while (std::getline(expected, line))
        if (!line.empty() && line[0] != '#')
            want.push_back(line);
    std::size_t n = 0;
    while (std::getline(hex, line)) {
        // Without a '#' in the line, find returns npos and substr keeps the whole line.
        std::istringstream words(line.substr(0, line.find('#')));
        Bytes record;
        for (std::string word; words >> word;)
            record.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
        if (record.empty())
            continue;
        // Has to stop the test, as want[n] below would be out of range if there were more records
        // than expected lines.
        ASSERT_LT(n, want.size());
        // The record's length picks the kind: 20 bytes are decoded with light and UV, other
        // lengths as kind 1.
        const SWeatherRecord r = DecodeWeatherRecord(record, record.size() == 20 ? WEATHER_KIND_20 : 1);
        std::istringstream values(want[n]);
        // Each expected line holds one word per field, also for 16-byte records; "-" stands for a
        // field without a value, which must be invalid and 0.
        for (int i = 0; i < WEATHER_FIELDS; ++i) {
            std::string value;
            values >> value;
            SCOPED_TRACE("record " + std::to_string(n) + " field " + std::to_string(i));
            if (value == "-") {
                EXPECT_FALSE(Valid(r, i));
                EXPECT_EQ(Field(r, i), 0.0);
            } else {
                EXPECT_TRUE(Valid(r, i));
                double v = 0.0;
                std::from_chars(value.data(), value.data() + value.size(), v);
                EXPECT_NEAR(Field(r, i), v, 1e-4);
            }
        }
        ++n;
    }
    // Catches expected lines that no record was compared with.
    EXPECT_EQ(n, want.size());
}

TEST(WeatherRecord, FieldEdges) {
    // The two wind speeds share the third byte for their upper bits. With 2C 40 12 the average is
    // 0x22C = 556, so 55.6, and the gust is 0x140 = 320, so 32.0. All bits set mean no value, for
    // the direction bit 0x80 does, while the status byte 0xFF is an ordinary value.
    struct SCase {
        const char* name;
        int offset; // where the bytes go into the plain record
        Bytes bytes;
        int field;
        double value;
        bool valid;
    } cases[] = {
        {"negative by sign and magnitude", 2, {0x05, 0x80}, WF_INDOOR_TEMPERATURE, -0.5, true},
        {"temperature without value", 2, {0xFF, 0xFF}, WF_INDOOR_TEMPERATURE, 0.0, false},
        {"wind average with the low nibble", 9, {0x2C, 0x40, 0x12}, WF_WIND_AVERAGE, 55.6, true},
        {"wind gust with the high nibble", 9, {0x2C, 0x40, 0x12}, WF_WIND_GUST, 32.0, true},
        {"wind average without value", 9, {0xFF, 0x40, 0x1F}, WF_WIND_AVERAGE, 0.0, false},
        {"direction without value", 12, {0x80}, WF_WIND_DIRECTION, 0.0, false},
        {"direction north-north-west", 12, {0x0F}, WF_WIND_DIRECTION, 337.5, true},
        {"humidity without value", 4, {0xFF}, WF_OUTDOOR_HUMIDITY, 0.0, false},
        {"pressure without value", 7, {0xFF, 0xFF}, WF_PRESSURE, 0.0, false},
        {"status is raw", 15, {0xFF}, WF_STATUS, 255.0, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case patches a fresh plain record, so the cases do not affect each other.
        Bytes record = PlainRecord();
        std::copy(c.bytes.begin(), c.bytes.end(), record.begin() + c.offset);
        const SWeatherRecord r = DecodeWeatherRecord(record, 1);
        EXPECT_NEAR(Field(r, c.field), c.value, 1e-4);
        EXPECT_EQ(Valid(r, c.field), c.valid);
    }
    double value = 1.0;
    // The pressure takes the bytes at offsets 7 and 8; the first eight bytes end after offset 7,
    // so only half of it is there.
    EXPECT_EQ(DecodeRecordField(std::span<const std::uint8_t>(PlainRecord()).first(8),
                                kWeatherRecordLayout[WF_PRESSURE], value),
              0)
        << "a field that does not fit is no value";
}

TEST(WeatherRecord, Plausibility) {
    struct SCase {
        int offset;
        Bytes bytes;
        bool plausible;
    } cases[] = {
        {7, {0x37, 0x24}, true},                            // 920.7 hPa
        {7, {0x3F, 0x23}, false},                           // 919.9 hPa
        {4, {101}, false},                                  // outdoor humidity 101
        {4, {100}, true},         {5, {0x8F, 0x81}, false}, // -39.9 C is fine, -40.0 too; -40.1 is not
        {13, {0x00, 0x00}, true},                           // no rain yet
    };
    Bytes minus401 = PlainRecord();
    minus401[5] = 0x91; // 0x8191: -40.1
    minus401[6] = 0x81;
    for (const SCase& c : cases) {
        Bytes record = PlainRecord();
        std::copy(c.bytes.begin(), c.bytes.end(), record.begin() + c.offset);
        // The case at offset 5 is judged on the whole record minus401, not on the bytes in its
        // table row.
        if (c.offset == 5)
            record = minus401;
        EXPECT_EQ(IsPlausibleRecord(DecodeWeatherRecord(record, 1)), c.plausible) << "offset " << c.offset;
    }
}

TEST(WeatherValues, DerivedValuesAndUnits) {
    EXPECT_NEAR(DewPoint(20, 50), 9.26, 0.01);
    // Matches 125 m for each degree between temperature and dew point: 20 - 9.26 = 10.74 gives
    // about 1343 m.
    EXPECT_NEAR(CloudBase(20, 50), 1343, 1);
    EXPECT_NEAR(WindChill(-5, 5), -11.2, 0.05);
    // Warm air and calm wind both return the temperature unchanged, hence the exact comparison.
    // The wind is passed in m/s: 1.3 * 3.6 = 4.68 km/h.
    EXPECT_EQ(WindChill(12, 5), 12.0);
    EXPECT_EQ(WindChill(-5, 1.3), -5.0) << "4.68 km/h is calm";
    EXPECT_EQ(SeaLevelAddition(0), 0.0);
    EXPECT_NEAR(SeaLevelAddition(500), 58.6, 0.1);
    // Each row is a value in the station's own unit, a unit number and the converted value. Unit 0
    // turns Celsius into Fahrenheit, 28 and 29 turn m/s into knots and km/h. The last two rows
    // show numbers that leave the value as it is.
    const struct {
        double value;
        int unit;
        double result;
    } units[] = {{0, 0, 32},
                 {0, 1, 273.15},
                 {10, 3, 8},
                 {1, 28, 1.9438444924},
                 {1, 29, 3.6},
                 {1, 53, 3.2808399},
                 {1000, 55, 750.0616827},
                 {1000, 56, 29.6133971},
                 {25.4, 59, 1.0},
                 {126.75, 60, 1.0},
                 {5, -1, 5},
                 {5, 2, 5}};
    for (const auto& u : units)
        EXPECT_NEAR(ConvertWeatherUnit(u.value, u.unit), u.result, 1e-3) << "unit " << u.unit;
}

TEST(WeatherValues, NoHumidityMeansNoDewPoint) {
    // The usual dew-point formula takes the logarithm of the humidity, which has no finite value
    // at 0 or below; both functions must return 0 here instead of a NaN or an infinity.
    for (double humidity : {0.0, -1.0}) {
        EXPECT_EQ(DewPoint(20, humidity), 0.0);
        EXPECT_EQ(CloudBase(20, humidity), 0.0);
    }
    // Published values with an outdoor humidity of 0 and a missing indoor temperature.
    SWeatherRecord r = DecodeWeatherRecord(PlainRecord(), 1);
    // The two fields are spoilt in different ways: the humidity becomes 0 but keeps its valid bit,
    // while the temperature keeps 21.5 and loses its bit. The codes in the table have to cope with
    // both.
    r.afValues[WF_OUTDOOR_HUMIDITY] = 0.0f;
    r.dwValid &= ~(1u << WF_INDOOR_TEMPERATURE);
    struct {
        int n;
        bool valid;
    } codes[] = {{0, false},  {1, true},  {2, false}, {3, true},   {5, false},
                 {11, false}, {12, true}, {10, true}, {13, false}, {15, false}};
    for (const auto& c : codes) {
        // Starts as true, so a false result can only have been set by the call.
        bool valid = true;
        const double v =
            WeatherValueOf(r.afValues, r.dwValid, WEATHER_CODE_FIRST + c.n * WEATHER_CODE_STEP, 0.0, valid);
        EXPECT_EQ(valid, c.valid) << "code n=" << c.n;
        EXPECT_FALSE(std::isnan(v));
        if (!c.valid) {
            EXPECT_EQ(v, 0.0);
        }
    }
    // The rain reading 36.3 less the base 30.0 leaves 6.3. The flag starts as false here, the
    // opposite of the loop above.
    bool valid = false;
    EXPECT_NEAR(WeatherValueOf(r.afValues, r.dwValid, WEATHER_CODE_FIRST + 10 * WEATHER_CODE_STEP, 30.0, valid), 6.3,
                1e-4)
        << "rain minus the row's base";
}

TEST(WeatherAddresses, RingAndSkipCases) {
    // The station's position is where the next record goes, so the newest one lies one step before
    // it. The ring starts at 0x0100: 0x010F - 16 = 0x00FF falls below it and wraps to 0xFFF0,
    // while 0x0110 gives 0x0100 itself. Positions too low or too high, such as 15 and 0xFFF1, give
    // no address.
    EXPECT_EQ(RecordAddressOf(0x0100, 1), 0xFFF0);
    EXPECT_EQ(RecordAddressOf(0x010F, 1), 0xFFF0);
    EXPECT_EQ(RecordAddressOf(0x0110, 1), 0x0100);
    EXPECT_EQ(RecordAddressOf(0x0120, 1), 0x0110);
    EXPECT_EQ(RecordAddressOf(0x0128, WEATHER_KIND_20), 0x0114);
    EXPECT_EQ(RecordAddressOf(15, 1), std::nullopt);
    EXPECT_EQ(RecordAddressOf(0xFFF1, 1), std::nullopt);
    // Case 1 is the address read last time, and 0 a normal advance. A jump of 0x20 at step 16
    // gives case 2, or case 3 at 0xFEF0, but the same jump at step 20 is accepted as 0.
    const struct {
        int address, last, step, skip;
    } cases[] = {
        {0x0200, 0x0200, 16, 1}, {0x1FF0, 0x1FD0, 16, 2}, {0x1FF0, 0x1FE0, 16, 0}, {0x1FF0, 0x1FD0, 20, 0},
        {0xFEF0, 0xFED0, 16, 3}, {0xFEF0, 0xFEE0, 16, 0}, {0x0210, 0x0200, 16, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordSkipCase(c.address, c.last, c.step), c.skip) << std::hex << c.address << " after " << c.last;
}

TEST(WeatherStationKind, SignaturesAndProtocol) {
    // Pads the given head with zeros to the 32 bytes of a block, so a case lists only the bytes
    // that matter.
    const auto block = [](Bytes head) {
        head.resize(32, 0x00);
        return head;
    };
    // Protocol -1 means none is set, so the block's bytes decide. The FF bytes must be adjacent to
    // count as a pair: 01 FF 00 FF is kind 2, 01 FF FF is kind 1. A valid protocol overrides the
    // bytes, while 9 is ignored and the block decides again. Step 0 means the record size is not
    // known yet.
    const struct {
        const char* name;
        Bytes block;
        int protocol;
        int kind;
        int step;
    } cases[] = {
        {"20-byte signature 55 AA 5F", block({0x55, 0xAA, 0x5F}), -1, 3, 20},
        {"20-byte signature with the tail from character 16",
         block({0x55, 0xAA, 0x00, 0x12, 0x34, 0xFF, 0x10, 0x01, 0x01, 0x12}), -1, 3, 20},
        {"no pair of FF", block({0x55, 0xAA, 0x01, 0xFF, 0x00, 0xFF}), -1, 2, 0},
        {"a pair of FF", block({0x55, 0xAA, 0x01, 0xFF, 0xFF}), -1, 1, 0},
        {"protocol 4 whatever the signature", block({0x55, 0xAA, 0x01}), 4, 3, 20},
        {"protocol 1 stays", block({0x55, 0xAA, 0x01}), 1, 1, 0},
        {"protocol out of range counts as none", block({0x55, 0xAA, 0x01}), 9, 2, 0},
    };
    for (const auto& c : cases) {
        const SStationKind kind = StationKindOf(c.block, c.protocol);
        EXPECT_EQ(kind.nKind, c.kind) << c.name;
        EXPECT_EQ(kind.nStep, c.step) << c.name;
    }
    // Only the first two bytes of a block are tested. Records with another delay than these fail,
    // which is why FiveMinuteStationIsDecoded exists.
    EXPECT_TRUE(IsLeadingPairValid(0x55, 0x12));
    EXPECT_TRUE(IsLeadingPairValid(0x00, 0x1E));
    EXPECT_FALSE(IsLeadingPairValid(0x00, 0x02));
    EXPECT_FALSE(IsLeadingPairValid(0x05, 0x30)) << "a 5-minute record";
}

// --- the station over the fake ---

// A fixed block: 55 AA, logging interval, the write position.
Bytes FixedBlock(std::uint8_t interval, int position, std::uint8_t third = 0x01) {
    Bytes b(32, 0x00);
    b[0] = 0x55;
    b[1] = 0xAA;
    b[2] = third;
    b[0x10] = interval;
    // The position is stored low byte first: 0x0200 becomes 00 at 0x1E and 02 at 0x1F.
    b[0x1E] = static_cast<std::uint8_t>(position & 0xFF);
    b[0x1F] = static_cast<std::uint8_t>(position >> 8);
    return b;
}

// Everything a station test needs: a zeroed state, in-memory settings, the fake as backend and
// pauses that pass at once.
class WeatherStation : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        // The former backend is kept so that TearDown can put it back.
        m_previous = SetHidBackend(&m_station);
        m_clock.Take(EWaiter::Weather, [](int) { std::this_thread::yield(); });
        gTVS.g_WeatherStation.wVendorId = 0x1941;
        gTVS.g_WeatherStation.wProductId = 0x8021;
        // Signature lines are written while the run time is below 3600 s, so 7200 lies past that
        // limit.
        gTVS.tRunTime = 7200; // no signature trace file
    }
    void TearDown() override {
        // The thread has to end first, since it may still be reading from m_station, which is
        // destroyed with the fixture.
        SetStop();
        JoinWeatherThread();
        // Never leaves this fixture's fake as the backend: if the former one has the same address,
        // null is set instead.
        SetHidBackend(m_previous == &m_station ? nullptr : m_previous);
        ResetGlobalState();
    }
    std::unique_ptr<IHidDevice> Device() { return m_station.Open(0x1941, 0x8021); }
    // Starts the station's thread and waits until it has read its first record.
    static void StartThreadAndReadFirstRecord() {
        // A failed ASSERT leaves only this helper, not the calling test, so the callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(StartWeatherThread(1), 1);
        // The last address is 0 after the reset and becomes the record's address with the first
        // read. The field is a plain integer written by the thread, hence the atomic_ref.
        ASSERT_TRUE(
            WaitUntil([] { return std::atomic_ref<std::int32_t>(gTVS.g_WeatherStation.nLastAddress).load() != 0; }));
    }
    // Whether the station's loss is reported (its port flag).
    static bool LossReported() { return (gTVS.g_PortFlags[0].load() & PF_LOSS_REPORTED) != 0; }
    // Waits up to 30 s for the thread to make the condition true.
    static bool WaitUntil(const std::function<bool()>& condition) {
        // Uses the steady clock and not the program clock, which some tests replace with a manual
        // one that stands still.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Asks once more, so a condition that came true right at the deadline still counts.
        return condition();
    }
    // A station logging every minute with records of the given size, the newest at address.
    void FillRing(int recordSize, int address) {
        // The position points just past the record, so the reader's step back arrives at address
        // again: 0x0300 + 16 = 0x0310. The interval is already 1, the value that the set-up would
        // otherwise write.
        m_station.Poke(0, FixedBlock(1, address + recordSize));
        m_station.Poke(address, PlainRecord(recordSize == 20));
    }

    CFakeHidStation m_station;
    IHidBackend* m_previous = nullptr;
    TWh1080Device m_device;
    CWaitsClock m_clock; // takes the station's pauses
    // Declared after m_clock because it refers to it; members are destroyed in reverse order, so
    // the scope ends while the clock still exists.
    CProgramClockScope m_clockScope{m_clock};
};

TEST_F(WeatherStation, ValidatingAndRawReads) {
    // 00 02 is a leading pair that IsLeadingPairValid rejects, so the validated read returns 0
    // while the raw read delivers the same bytes.
    const Bytes odd = {0x00, 0x02, 0x33};
    m_station.Poke(0x0400, odd);
    auto device = Device();
    std::array<std::uint8_t, 32> block{};
    EXPECT_EQ(m_device.ReadValidatedBlock(*device, 0x0400, block), 0);
    std::array<std::uint8_t, 64> raw{};
    // One raw read brings 32 bytes, even into a buffer of 64.
    EXPECT_EQ(m_device.ReadRawBlock(*device, 0x0400, raw), 32);
    EXPECT_EQ(raw[2], 0x33);
    m_station.SetPlugged(false);
    EXPECT_EQ(m_device.ReadRawBlock(*device, 0x0400, raw), 0);
    EXPECT_EQ(m_device.ReadValidatedBlock(*device, 0x0400, block), 0);
}

TEST_F(WeatherStation, SetUpWritesTheIntervalOfOneMinute) {
    // The interval 5 makes a write necessary, and 5F as the third byte is the signature of a
    // station with 20-byte records.
    m_station.Poke(0, FixedBlock(5, 0x0200, 0x5F));
    auto device = Device();
    ASSERT_EQ(m_device.ReadBlock(*device), 1);
    EXPECT_EQ(m_station.FixedBlockWrites(), 1);
    EXPECT_EQ(m_station.Confirms(), 1);
    EXPECT_EQ(m_station.Peek(0x10, 1)[0], 1);
    // The two position bytes stand for the rest of the block: 0x0200 as written above.
    EXPECT_EQ(m_station.Peek(0x1E, 2), (Bytes{0x00, 0x02})) << "the rest of the block is kept";
    EXPECT_EQ(gTVS.g_WeatherStation.nStationKind, 3);
    EXPECT_EQ(gTVS.g_WeatherStation.nRecordStep, 20);
    // The state reported is the record step, known here from the signature alone.
    EXPECT_EQ(GetWeatherState(), 20);
}

TEST_F(WeatherStation, SignatureLinesOnlyInTheFirstHour) {
    tlntest::CTempDir dir;
    std::strncpy(gTVS.szData_Path_buffer, dir.Path().c_str(), sizeof gTVS.szData_Path_buffer - 1);
    // The trace file's name and the time in its line both come from the program clock, so a fixed
    // time makes them predictable.
    CManualClock clock(tlntest::LocalTime(2026, 3, 14, 9, 41, 17));
    CProgramClockScope scope(clock);
    m_station.Poke(0, FixedBlock(1, 0x0200, 0x5F));
    auto device = Device();
    // 3599 is the last second that still writes a line; the same read at 3600 must add none.
    gTVS.tRunTime = 3599;
    ASSERT_EQ(m_device.ReadBlock(*device), 1);
    gTVS.tRunTime = 3600;
    ASSERT_EQ(m_device.ReadBlock(*device), 1);
    const std::string text = tlntest::ReadFile(CMyLogFile::TraceFileName(TRACE_WEATHER, clock.Now()));
    // The line holds the fixed block from its first byte: 55 AA 5F, thirteen zeros, then the
    // interval 01 at offset 0x10.
    const std::string line = "09:41:17:000 \t55 AA 5F 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 ";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // The first and the last match are the same place, so the line occurs exactly once.
    EXPECT_EQ(text.find(line), text.rfind(line)) << "one line, from the first hour";
    EXPECT_EQ(text.rfind("               00 01 02 ", 0), 0u) << "the ruler comes first";
}

TEST_F(WeatherStation, AGarbledFixedBlockIsNeverWrittenBack) {
    m_station.Poke(0, FixedBlock(5, 0x0200));
    // The raw read comes through, every validating read of the fixed block is garbled.
    m_station.SetReadFilter([](int address, Bytes& bytes) {
        // Counts only reads of the fixed block: the first, third and so on stay intact, the ones
        // between get 07 as first byte, which breaks the leading pair. The interval 5 calls for a
        // write, so its absence is due to the garbled reads.
        static int reads = 0;
        if (address == 0 && reads++ % 2 == 1)
            bytes[0] = 0x07;
    });
    auto device = Device();
    EXPECT_EQ(m_device.ReadBlock(*device), 0);
    EXPECT_EQ(m_station.FixedBlockWrites(), 0);
    EXPECT_EQ(m_station.Peek(0x10, 1)[0], 5);
}

TEST_F(WeatherStation, AStationThatKeepsItsIntervalIsStillTaken) {
    m_station.Poke(0, FixedBlock(5, 0x0200));
    // The console ignores the write.
    m_station.SetReadFilter([](int address, Bytes& bytes) {
        // The write does reach the fake's memory, but each read of the block shows the interval 5
        // again, so the change never seems to take effect.
        if (address == 0)
            bytes[0x10] = 5;
    });
    gTVS.g_WeatherStation.nStationKind = 2;
    auto device = Device();
    EXPECT_EQ(m_device.ReadBlock(*device), 1);
    EXPECT_EQ(gTVS.g_WeatherStation.nStationKind, 2) << "the kind stays as it was";
}

TEST_F(WeatherStation, NewestRecordIsPublished) {
    FillRing(16, 0x0300);
    auto device = Device();
    ASSERT_EQ(m_device.ReadBlock(*device), 1);
    // Closes the handle first; ReadStationData is given no device and opens the station itself.
    device.reset();
    ASSERT_EQ(ReadStationData(m_device), 1);
    bool valid = false;
    // Unit -1 asks for the value as the station gives it. With unit 0 below it is Fahrenheit: -3.2
    // * 1.8 + 32 = 26.24.
    EXPECT_NEAR(GetWeatherValue(0x8004F8, -1, 0, &valid), -3.2, 1e-4);
    EXPECT_TRUE(valid);
    EXPECT_NEAR(GetWeatherValue(0x8004F8, 0, 0), 26.24, 1e-3);
    EXPECT_NEAR(GetWeatherValue(0x8007F8, -1, 0), 1013.2, 1e-3);
    // The reset returns the rain total it found, here the 36.3 mm of the record.
    EXPECT_NEAR(ResetRainCounter(), 36.3, 1e-4);
    EXPECT_EQ(gTVS.g_WeatherStation.nLastAddress, 0x0300);

    // The same record again: passed over, counted, a pause of 5 s.
    EXPECT_EQ(ReadStationData(m_device), 2);
    EXPECT_EQ(gTVS.g_WeatherStation.nFailedReads, 1);
}

TEST_F(WeatherStation, SeaLevelPressureUsesReceiverZerosAltitude) {
    FillRing(16, 0x0300);
    // The altitude is taken from the first receiver entry. For 500 m the addition is about 58.65
    // hPa, so 1013.2 becomes about 1071.85.
    gTVS.aGpsInfo[0].dAltitude = 500.0;
    SetOption(OPT_PRESSURE_SEA_LEVEL);
    ASSERT_EQ(ReadStationData(m_device), 1);
    EXPECT_NEAR(GetWeatherValue(0x8007F8, -1, 0), 1013.2 + 58.65, 0.1);
}

TEST_F(WeatherStation, ThirteenMissesFail) {
    FillRing(16, 0x0300);
    // The first read publishes the record. After that the address stays the same, so each further
    // read is a miss: twelve are tolerated with result 2, the thirteenth gives 0.
    ASSERT_EQ(ReadStationData(m_device), 1);
    for (int i = 1; i <= 12; ++i)
        ASSERT_EQ(ReadStationData(m_device), 2) << "miss " << i;
    EXPECT_EQ(ReadStationData(m_device), 0);
}

// The rows' age: every failed read adds one (four make the rows stale), a published record
// clears it, and a read that finds no new record leaves it as it was.
TEST_F(WeatherStation, FailedReadsAgeTheRowsUntilARecordIsPublished) {
    // The steps build on each other: each starts from the plug state, the last address and the age
    // left by the step before, so their order matters.
    const struct {
        const char* step;
        std::function<void(CFakeHidStation&)> before;
        int result;
        int age;
    } steps[] = {
        {"first record", [](CFakeHidStation&) {}, 1, 0},
        {"no new record", [](CFakeHidStation&) {}, 2, 0},
        {"unplugged", [](CFakeHidStation& s) { s.SetPlugged(false); }, 0, 1},
        {"still unplugged", [](CFakeHidStation&) {}, 0, 2},
        {"third failure", [](CFakeHidStation&) {}, 0, 3},
        {"fourth failure: stale", [](CFakeHidStation&) {}, 0, 4},
        {"back, the same record", [](CFakeHidStation& s) { s.SetPlugged(true); }, 2, 4},
        {"a new record", [this](CFakeHidStation&) { FillRing(16, 0x0310); }, 1, 0},
    };
    // The record at 0x0300 has to be there before the first step, whose own action is empty.
    FillRing(16, 0x0300);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.before(m_station);
        EXPECT_EQ(ReadStationData(m_device), s.result);
        EXPECT_EQ(gTVS.g_WeatherStation.nAge, s.age);
    }
}

TEST_F(WeatherStation, StepIsLearntAndTheTreeRebuilt) {
    ASSERT_EQ(SetRegIntValue(REG_APPLICATION, "WMR_ReInit", nullptr, 1), 1);
    FillRing(16, 0x0300);
    ASSERT_EQ(ReadStationData(m_device), 1);
    // One address says nothing about the record size, so the step is still unknown.
    EXPECT_EQ(GetWeatherState(), 0);
    FillRing(16, 0x0310);
    ASSERT_EQ(ReadStationData(m_device), 1);
    // The step is the distance between two successive addresses: 0x0310 - 0x0300 = 16. Learning it
    // also sets bit 0 of the request, with WMR_ReInit set to 1.
    EXPECT_EQ(GetWeatherState(), 16);
    EXPECT_EQ(gTVS.dwReInitRequest.load() & 1u, 1u);
}

TEST_F(WeatherStation, RingEndAndTwentyByteRecords) {
    // Position 0x0100: the newest record is the ring's last one.
    m_station.Poke(0, FixedBlock(1, 0x0100));
    m_station.Poke(0xFFF0, PlainRecord());
    ASSERT_EQ(ReadStationData(m_device), 1);
    EXPECT_EQ(gTVS.g_WeatherStation.nLastAddress, 0xFFF0);

    // The kind and step are set by hand because ReadBlock, which would find them, is not called
    // here.
    gTVS.g_WeatherStation.nStationKind = WEATHER_KIND_20;
    gTVS.g_WeatherStation.nRecordStep = 20;
    // The position becomes 0x0514 + 20 = 0x0528, and the reader has to go back 20 bytes, not 16,
    // to find the record.
    FillRing(20, 0x0514);
    ASSERT_EQ(ReadStationData(m_device), 1);
    EXPECT_NEAR(GetWeatherValue(0x800FF8, -1, 0), 1000.0, 1e-3);
    EXPECT_NEAR(GetWeatherValue(0x800EF8, -1, 0), 3.0, 1e-6);
}

TEST_F(WeatherStation, FiveMinuteStationIsDecoded) {
    FillRing(16, 0x0300);
    Bytes record = PlainRecord();
    record[0] = 5; // five minutes since the previous record: fails the leading-pair test
    m_station.Poke(0x0300, record);
    // The record must be published although its first bytes fail the pair test; otherwise a
    // station with a longer interval would never show a value.
    ASSERT_EQ(ReadStationData(m_device), 1);
    EXPECT_NEAR(GetWeatherValue(0x8001F8, -1, 0), 21.5, 1e-4);
}

TEST_F(WeatherStation, AFailedRecordReadPublishesNothing) {
    FillRing(16, 0x0300);
    ASSERT_EQ(ReadStationData(m_device), 1);
    // The next record: its read brings nothing back.
    Bytes record = PlainRecord();
    // The bytes 00 01 are 0x0100 = 256, so 25.6 C, clearly different from the 21.5 C already
    // published.
    record[2] = 0x00; // 25.6 C would be published if the read counted
    record[3] = 0x01;
    m_station.Poke(0x0310, record);
    // Moves the position past the new record, so the reader looks at 0x0320 - 16 = 0x0310.
    m_station.SetPosition(0x0320);
    // Only the record's own address goes silent. The fixed block still answers, so the reader does
    // learn of the new record and fails only when fetching it.
    m_station.SetReadFilter([](int address, Bytes& bytes) {
        if (address == 0x0310)
            bytes.clear();
    });
    EXPECT_EQ(ReadStationData(m_device), 0);
    EXPECT_NEAR(GetWeatherValue(0x8001F8, -1, 0), 21.5, 1e-4);
    EXPECT_EQ(gTVS.g_WeatherStation.nLastAddress, 0x0300) << "the record is read again next time";
    m_station.SetReadFilter(nullptr);
    // Works only because the last address stayed at 0x0300; had it moved on, this read would pass
    // the record over as already seen.
    EXPECT_EQ(ReadStationData(m_device), 1);
    EXPECT_NEAR(GetWeatherValue(0x8001F8, -1, 0), 25.6, 1e-4);
}

TEST_F(WeatherStation, UnpluggedStationIsLostAndBack) {
    FillRing(16, 0x0300);
    CManualClock clock(tlntest::LocalTime(2026, 3, 14, 12, 0, 30));
    CProgramClockScope scope(clock);
    ASSERT_NO_FATAL_FAILURE(StartThreadAndReadFirstRecord());
    EXPECT_EQ(std::atomic_ref<std::int32_t>(gTVS.nWeatherStations).load(), 1);

    m_station.SetPlugged(false);
    // The manual clock moves only here, from 12:00:30 to 12:01:30; the return of the station below
    // is noticed without another advance.
    clock.Advance(60);
    ASSERT_TRUE(WaitUntil(LossReported));
    m_station.SetPlugged(true);
    ASSERT_TRUE(WaitUntil([&] { return !LossReported(); }));
    // The thread has to end before this test returns, because the local clock it uses is destroyed
    // then, earlier than TearDown runs.
    SetStop();
    JoinWeatherThread();
    // Once the thread is joined, a plain read of the counter is enough; the one above needed the
    // atomic_ref.
    EXPECT_EQ(gTVS.nWeatherStations, 0);
}

// A station that can be opened again but does not answer stays lost: it is back with its first
// answer.
TEST_F(WeatherStation, StationThatOpensButDoesNotAnswerIsNotBack) {
    FillRing(16, 0x0300);
    CManualClock clock(tlntest::LocalTime(2026, 3, 14, 12, 0, 30));
    CProgramClockScope scope(clock);
    ASSERT_NO_FATAL_FAILURE(StartThreadAndReadFirstRecord());
    m_station.SetPlugged(false);
    clock.Advance(60);
    ASSERT_TRUE(WaitUntil(LossReported));

    // Atomic because the filter runs on the station's thread while the test polls the counter.
    std::atomic<int> unanswered{0};
    m_station.SetReadFilter([&](int, Bytes& bytes) {
        bytes.clear();
        ++unanswered;
    });
    m_station.SetPlugged(true);
    // Twelve empty answers show that the thread has really opened the station again and tried to
    // read it; without this wait the next check could pass too early.
    ASSERT_TRUE(WaitUntil([&] { return unanswered.load() >= 12; })) << "the thread reads the silent station";
    EXPECT_TRUE(LossReported()) << "opened, but no answer";
    // Besides letting the station answer again, this drops the filter that refers to the local
    // counter.
    m_station.SetReadFilter(nullptr);
    EXPECT_TRUE(WaitUntil([&] { return !LossReported(); })) << "back with its answer";
    // Stops the thread while the local clock still exists.
    SetStop();
    JoinWeatherThread();
}

TEST_F(WeatherStation, FoundStationIsUsedWhenChosenOrAnswered) {
    // Clears the ids set by SetUp, so the vendor id checked below can only come from the search.
    gTVS.g_WeatherStation = {};
    // No stored choice and nobody to answer (no message presenter): not used.
    EXPECT_EQ(FindWeatherStation(), 0);
    EXPECT_EQ(gTVS.g_WeatherStation.wVendorId, 0x1941) << "the identity of the station found";
    // The stored choice 1 takes the place of the user's answer. From here on the search returns
    // the vendor id, until the station is unplugged and the result is 0 again in spite of the
    // choice.
    ASSERT_EQ(SetRegIntValue(CAT_WEATHER, "02", nullptr, 1), 1);
    EXPECT_EQ(FindWeatherStation(), 0x1941);
    EXPECT_EQ(FindWeatherStation(true), 0x1941);
    m_station.SetPlugged(false);
    EXPECT_EQ(FindWeatherStation(), 0);
}

// A second instance (a viewer) opens no station, also one the user chose and no other instance
// serves: it records nothing from it, and the first program would find it taken.
TEST_F(WeatherStation, AViewerOpensNoStation) {
    // The station is chosen and plugged in, so only the other-instance flag can be the reason for
    // the refusal.
    ASSERT_EQ(SetRegIntValue(CAT_WEATHER, "02", nullptr, 1), 1);
    gTVS.bOtherInstance = 1;
    // The fake's count of opens is compared before and after, since a result of 0 alone would not
    // show that the station was left untouched.
    const int opens = m_station.Opens();
    EXPECT_EQ(FindWeatherStation(true), 0);
    EXPECT_EQ(m_station.Opens(), opens) << "the viewer opened the station";
}

TEST_F(WeatherStation, SecondIdentityIsFound) {
    CFakeHidStation other(0x10C4, 0x8468);
    SetHidBackend(&other);
    ASSERT_EQ(SetRegIntValue(CAT_WEATHER, "02", nullptr, 1), 1);
    EXPECT_EQ(FindWeatherStation(), 0x10C4);
    EXPECT_EQ(gTVS.g_WeatherStation.wProductId, 0x8468);
    // The second fake is destroyed when this test returns, so the fixture's own is made the
    // backend again first.
    SetHidBackend(&m_station);
}

TEST(WeatherImport, CountsRecordsAndNeverCreatesTheFile) {
    tlntest::CTempDir dir;
    // A missing file is an empty import (one short record, none read whole) and is not made.
    const fs::path missing = fs::path(dir.Path()) / "missing.dat";
    // 7 is none of the results expected below, so each check of out shows that the call has set
    // it.
    int out = 7;
    EXPECT_EQ(ImportWeatherFile(0, missing.c_str(), &out), 1);
    EXPECT_EQ(out, 8);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(ImportWeatherFile(0, nullptr, &out), -1);

    const fs::path file = fs::path(dir.Path()) / "w.dat";
    // Four records with three separators. Mode 0 returns 4 for this file and sets out to 0, while
    // mode 1 returns 3 and accepts a null out pointer.
    tlntest::WriteFile(file.string(), "20260314!12.5/20260315!13.0/20260316!9.5/20260317!8.0");
    out = 7;
    EXPECT_EQ(ImportWeatherFile(0, file.c_str(), &out), 4);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(ImportWeatherFile(1, file.c_str(), nullptr), 3);
    // Text without a whole record gives the same two results as the missing file above.
    tlntest::WriteFile(file.string(), "short/x");
    out = 7;
    EXPECT_EQ(ImportWeatherFile(0, file.c_str(), &out), 1);
    EXPECT_EQ(out, 8);
}

// Passes without any device as well, because the loop then has nothing to check.
TEST(WeatherHid, HidapiEnumeratesOnThisMachine) {
    // Whatever is plugged in: the library answers and every entry has its ids.
    for (const SHidDeviceInfo& info : HidBackend().Enumerate())
        EXPECT_FALSE(info.sPath.empty());
    ReleaseHidLibrary();
}

} // namespace
