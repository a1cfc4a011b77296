// The start-up settings: every range, clamp and default, and what applying them changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "TestSupport.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/settings/StartupSettings.h"

namespace {

// Section numbers, passed as the first argument when a value is stored. A name has to go to the
// section it is read from, or the reader sees it as missing and the test compares a default
// instead. The colour test uses one more section, -13, and writes it out in place.
constexpr int kApp = -10;
constexpr int kWeb = 4;
constexpr int kPos = 5;
constexpr int kWMBus = 37;

// Gives each test its own in-memory store and reset globals, then checks the settings at two
// depths. Tests that call ReadBlocks look at the plain struct a read returns; tests that call
// LoadStartupSettings look at what ends up in gTVS and the option bits. Values must be stored
// before either call, because both take what the store holds at that moment.
class StartupSettingsTest : public testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        // Rows and tests for a missing value rely on this store starting with nothing in it.
        SetSettingsStore(CreateMemorySettingsStore());
    }
    void TearDown() override {
        // The store and gTVS are process-wide, so both are put back here; a value left behind
        // could change the result of whichever test runs next.
        SetSettingsStore(nullptr);
        ResetGlobalState();
    }
    // ASSERT_EQ returns from the function it stands in, so it needs a void function, and a failed
    // write ends this helper but not the calling test. The test then goes on and usually fails a
    // second time on the value it expected.
    static void Store(int kind, const char* name, const char* text) {
        ASSERT_EQ(SetRegTextValue(kind, name, nullptr, text), 1);
    }
    // Passes one struct through blocks 1 to 4, so each block adds its fields to what the earlier
    // ones filled in. Nothing is applied by this helper: to see the effect on gTVS a test has to
    // call LoadStartupSettings.
    static SStartupSettings ReadBlocks() {
        SStartupSettings s;
        for (int block = 1; block <= 4; ++block)
            ReadStartupSettings(block, s);
        return s;
    }
};

TEST_F(StartupSettingsTest, RangesClampsAndDefaults) {
    using S = SStartupSettings;
    // One row stores at most one value plus its prerequisite, and checks one field.
    struct Case {
        int kind;
        const char* name;
        const char* stored; // null: missing
        // A pointer to member lets one table cover many fields, but they must be of type int, the
        // on/off ones included. Doubles, colours and units therefore have tests of their own.
        int S::*field;
        int expected;
        // The initializer lets rows without a prerequisite leave this column out.
        const char* prereq = nullptr; // a further Application value set to "1" first
    };
    // Out-of-range values follow two different rules, so check which one a setting has before
    // adding a row. Some fall back to the default: ReloadSeconds 5 and 61 both give 30. Others
    // move to the nearest limit: SMS_Pause 5 gives 10 and 7200 gives 3600, while 0 gives the
    // default 60. On/off values differ as well: GPS_Fixed 3 counts as on, GPS_LonLat 2 as off, and
    // NEW_DEVICE_SOUND is on even for a stored 0 and off when missing. WMBusDebugId is read as
    // hexadecimal text.
    const Case cases[] = {
        // block 1
        {kApp, "LL", nullptr, &S::nLogLevel, -1},
        {kApp, "LL", "3", &S::nLogLevel, 3},
        {kWeb, "ReloadSeconds", nullptr, &S::nReloadSeconds, 30},
        {kWeb, "ReloadSeconds", "5", &S::nReloadSeconds, 30},
        {kWeb, "ReloadSeconds", "10", &S::nReloadSeconds, 10},
        {kWeb, "ReloadSeconds", "60", &S::nReloadSeconds, 60},
        {kWeb, "ReloadSeconds", "61", &S::nReloadSeconds, 30},
        {kWeb, "WebSparkDays", nullptr, &S::nWebSparkDays, 2},
        {kWeb, "WebSparkDays", "0", &S::nWebSparkDays, 0},
        {kWeb, "WebSparkDays", "8", &S::nWebSparkDays, 2},
        {kWeb, "WebLineHeight", "19", &S::nWebLineHeight, 20},
        {kWeb, "WebLineHeight", "200", &S::nWebLineHeight, 200},
        {kWeb, "WebLineHeight", "201", &S::nWebLineHeight, 20},
        {kApp, "DebugLevel", "10000", &S::nDebugLevel, 10000},
        {kApp, "DebugLevel", "10001", &S::nDebugLevel, 0},
        {kApp, "9097LAT", nullptr, &S::nSerialLatency, 80},
        {kApp, "9097LAT", "4", &S::nSerialLatency, 80},
        {kApp, "9097LAT", "5", &S::nSerialLatency, 5},
        {kApp, "9490LAT", "0", &S::nUsbLatency, 0},
        {kApp, "9490LAT", "101", &S::nUsbLatency, 80},
        {kApp, "SLEW", nullptr, &S::nSlew, 10},
        {kApp, "SLEW", "0", &S::nSlew, 0},
        {kApp, "SLEW", "15", &S::nSlew, 10},
        {kApp, "WRITE1LOW", nullptr, &S::nWrite1Low, 8},
        {kApp, "WRITE1LOW", "14", &S::nWrite1Low, 14},
        {kApp, "SAMPLEOFFSET", nullptr, &S::nSampleOffset, 14},
        {kApp, "SAMPLEOFFSET", "15", &S::nSampleOffset, 14},
        {kApp, "EDLTIMEOUT", "5499", &S::nEdlTimeout, 5500},
        {kApp, "EDLTIMEOUT", "20000", &S::nEdlTimeout, 20000},
        {kApp, "EDLTIMEOUT", "20001", &S::nEdlTimeout, 5500},
        {kApp, "TESTPORT", nullptr, &S::nTestPort, -1},
        {kApp, "TESTPORT", "7", &S::nTestPort, 7},
        // block 2
        {kPos, "CALC_NN", nullptr, &S::bCalcNN, 0},
        {kPos, "CALC_NN", "0", &S::bCalcNN, 0},
        {kPos, "CALC_NN", "5", &S::bCalcNN, 1},
        {kApp, "LATE_SENSORCHECK", nullptr, &S::bLateSensorCheck, 1},
        {kApp, "LATE_SENSORCHECK", "0", &S::bLateSensorCheck, 0},
        {kApp, "LATE_SENSORCHECK", "2", &S::bLateSensorCheck, 1},
        {kWMBus, "NEW_DEVICE_SOUND", nullptr, &S::bNewDeviceSound, 0},
        {kWMBus, "NEW_DEVICE_SOUND", "0", &S::bNewDeviceSound, 1},
        {kWMBus, "NEW_DEVICE_SOUND", "-1", &S::bNewDeviceSound, 1},
        {kApp, "IN_EXCLUDE_MODE", "1", &S::nExcludeMode, 1},
        {kApp, "IN_EXCLUDE_MODE", "2", &S::nExcludeMode, 2},
        {kApp, "IN_EXCLUDE_MODE", "3", &S::nExcludeMode, 0},
        {kApp, "MAXPORT", nullptr, &S::nMaxPort, 256},
        {kApp, "MAXPORT", "0", &S::nMaxPort, 256},
        {kApp, "MAXPORT", "-5", &S::nMaxPort, 256},
        {kApp, "MAXPORT", "1", &S::nMaxPort, 1},
        {kApp, "MAXPORT", "255", &S::nMaxPort, 255},
        {kApp, "MAXPORT", "300", &S::nMaxPort, 256},
        {kApp, "SINGLE_INSTANCE", nullptr, &S::bSingleInstance, 1},
        {kApp, "SINGLE_INSTANCE", "0", &S::bSingleInstance, 0},
        // block 3
        {kWMBus, "WMBusDebugId", nullptr, &S::nWMBusDebugId, 0},
        {kWMBus, "WMBusDebugId", "0", &S::nWMBusDebugId, 0},
        {kWMBus, "WMBusDebugId", "1A2B3C4D", &S::nWMBusDebugId, 0x1A2B3C4D},
        {kApp, "TLN_AC", nullptr, &S::nCategories, -1},
        {kApp, "TLN_AC", "5", &S::nCategories, 5},
        {kApp, "TLN_AC2", nullptr, &S::nCategories2, -1},
        {kApp, "GPS_LonLat", "1", &S::bGpsLonLat, 1},
        {kApp, "GPS_LonLat", "2", &S::bGpsLonLat, 0},
        {kApp, "GPS_Fixed", "3", &S::bGpsFixed, 1},
        {kApp, "GPS_Fixed", "0", &S::bGpsFixed, 0},
        {kApp, "GPS_Port", "0", &S::nGpsPort, 1, "GPS_Fixed"},
        {kApp, "GPS_Port", "5", &S::nGpsPort, 5, "GPS_Fixed"},
        {kApp, "GPS_Port", "5", &S::nGpsPort, 0}, // not read without "GPS_Fixed"
        {kApp, "GPS_Baud", "50", &S::nGpsBaud, 4800, "GPS_Fixed"},
        {kApp, "GPS_Baud", "1000000", &S::nGpsBaud, 460800, "GPS_Fixed"},
        {kApp, "GPS_Baud", "9600", &S::nGpsBaud, 9600, "GPS_Fixed"},
        {kApp, "GPS_Baud", nullptr, &S::nGpsBaud, 4800, "GPS_Fixed"},
        {kApp, "GPS_Baud", "9600", &S::nGpsBaud, 4800}, // not fixed: 4800
        {kApp, "GSM_Fixed", "1", &S::bGsmFixed, 1},
        {kApp, "GSM_Port", "-3", &S::nGsmPort, 1, "GSM_Fixed"},
        {kApp, "GSM_Baud", "50", &S::nGsmBaud, 9600, "GSM_Fixed"},
        {kApp, "GSM_Baud", "110", &S::nGsmBaud, 110, "GSM_Fixed"},
        {kApp, "GSM_Baud", "460801", &S::nGsmBaud, 460800, "GSM_Fixed"},
        {kApp, "GSM_Baud", nullptr, &S::nGsmBaud, 9600, "GSM_Fixed"},
        {kApp, "SP", "8638", &S::nSmsAccessCode, 8638 / kSmsAccessCodeFactor},
        {kApp, "SP", "0", &S::nSmsAccessCode, -1}, // no installation code either
        {kApp, "SMS_Pause", nullptr, &S::nSmsPause, 60},
        {kApp, "SMS_Pause", "0", &S::nSmsPause, 60},
        {kApp, "SMS_Pause", "5", &S::nSmsPause, 10},
        {kApp, "SMS_Pause", "100", &S::nSmsPause, 100},
        {kApp, "SMS_Pause", "7200", &S::nSmsPause, 3600},
        {kApp, "X10PORT", nullptr, &S::nX10Port, -1},
        {kApp, "X10PORT", "4", &S::nX10Port, 4},
        {kApp, "HELP", nullptr, &S::nHelp, -1},
        {kApp, "HELP", "0", &S::nHelp, 0},
        // block 4
        {kApp, "USE_OPENGL", nullptr, &S::nUseOpenGL, -1},
        {kApp, "USE_OPENGL", "0", &S::nUseOpenGL, 0},
        {kApp, "NIGHTDESIGN", nullptr, &S::bNightDesign, 0},
        {kApp, "NIGHTDESIGN", "1", &S::bNightDesign, 1},
        {kApp, "DASH", nullptr, &S::bDash, 1},
        {kApp, "DASH", "0", &S::bDash, 0},
        {kApp, "FD", "1", &S::bFixedDashboard, 1},
        {kApp, "FD", "2", &S::bFixedDashboard, 0},
        {kApp, "DAYS", nullptr, &S::nStorageDays, 7},
        {kApp, "DAYS", "0", &S::nStorageDays, 7},
        {kApp, "DAYS", "1", &S::nStorageDays, 14},
        {kApp, "DAYS", "2", &S::nStorageDays, 31},
        {kApp, "DAYS", "3", &S::nStorageDays, 92},
        {kApp, "DAYS", "4", &S::nStorageDays, 184},
        {kApp, "DAYS", "5", &S::nStorageDays, 366},
        {kApp, "DAYS", "6", &S::nStorageDays, 9999},
        {kApp, "DAYS", "7", &S::nStorageDays, 7},
        {kWeb, "LineFormat", nullptr, &S::nLineFormat, -1},
    };
    for (const Case& c : cases) {
        // All rows share the one EXPECT_EQ below, so without this trace a failure would not tell
        // which setting and text it came from.
        SCOPED_TRACE(testing::Message() << c.name << " = " << (c.stored ? c.stored : "(missing)"));
        // A new store for each row keeps rows independent. With a shared one, the GPS_Fixed stored
        // for an earlier row would still be there, and the row expecting port 0 without it would
        // read 5.
        SetSettingsStore(CreateMemorySettingsStore());
        if (c.prereq)
            Store(kApp, c.prereq, "1");
        // A null text means no write at all, which is different from storing an empty string or
        // "0".
        if (c.stored)
            Store(c.kind, c.name, c.stored);
        // The member access c.field binds before the pointer-to-member operator, so this picks the
        // row's field out of the struct just read.
        EXPECT_EQ(ReadBlocks().*c.field, c.expected);
    }
}

TEST_F(StartupSettingsTest, InstallationAccessCodeIsASettingNotBuiltIn) {
    // The installation code is taken as it stands, whereas SP holds the code multiplied by
    // kSmsAccessCodeFactor and is divided on reading.
    Store(kApp, "SP_DEFAULT", "4711");
    EXPECT_EQ(ReadBlocks().nSmsAccessCode, 4711);
    // SP_DEFAULT is still stored at this point, so the next check shows which of the two has
    // priority.
    Store(kApp, "SP", std::to_string(1234 * kSmsAccessCodeFactor).c_str());
    EXPECT_EQ(ReadBlocks().nSmsAccessCode, 1234) << "a stored code wins";
}

TEST_F(StartupSettingsTest, TheAccessCodeGuardsTheWebServerToo) {
    // The SMS commands and the web server's switching requests take one code: a code stored for
    // the one and missing for the other would leave the web requests unguarded.
    const struct {
        const char* stored; // "SP", null: missing
        // The code expected on both sides: 8638 divided by the factor is 1234, and both a stored 0
        // and a missing value mean no code, which is 0 here.
        int code;
    } cases[] = {{"8638", 1234}, {"0", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(missing)");
        SetSettingsStore(CreateMemorySettingsStore());
        // A value that no case expects: if loading left the old code in place when none is stored,
        // the cases expecting 0 would find 99.
        gTVS.m_nPinCode = 99;
        if (c.stored)
            Store(kApp, "SP", c.stored);
        for (int block = 1; block <= 4; ++block)
            LoadStartupSettings(block);
        // A read without a code yields -1, as the table test shows for SP 0, while the web
        // server's field is expected to hold 0. Taking the maximum lets both be compared with the
        // same number.
        EXPECT_EQ(std::max(gTVS.GSM_Info.m_nPinCode, 0), c.code);
        EXPECT_EQ(gTVS.m_nPinCode, c.code);
    }
}

TEST_F(StartupSettingsTest, StorageDaysMappingIsOneForEveryCaller) {
    // The position in this array is the stored DAYS index, so it must have at least
    // kStorageDaysEntries elements, and a new entry there needs its day count here.
    const int days[] = {7, 14, 31, 92, 184, 366, 9999};
    for (int i = 0; i < kStorageDaysEntries; ++i) {
        EXPECT_EQ(StorageDaysFromIndex(i), days[i]);
        EXPECT_EQ(StorageDaysIndex(i), i);
    }
    // Values on both sides of the valid indexes 0 to 6, with 7 as the first one past the end. It
    // is also a number of days, but as an index it is invalid.
    for (int other : {-1, 7, 100}) {
        EXPECT_EQ(StorageDaysFromIndex(other), 7);
        // Checks the round trip instead of a fixed index: whatever StorageDaysIndex returns for a
        // bad value must lead to the same 7 days.
        EXPECT_EQ(StorageDaysFromIndex(StorageDaysIndex(other)), 7) << "the options show what start-up keeps";
    }
}

TEST_F(StartupSettingsTest, GpsUnitsAndFixedPosition) {
    const struct {
        int speed, altitude;
        double speedFactor;
        int speedText;
        double altitudeFactor;
        // The rows with -1 and 2 show that unknown units fall back to those of 0. Speeds are
        // multiplied from knots, so 10 knots become 18.52 with unit 0 and about 11.51 with unit 1.
        // Altitude loses its decimals when converted to feet.
        int altitudeText, altitudeDecimals;
    } cases[] = {
        {0, 0, 1.852, 20237, 1.0, 20934, 2},
        {-1, 2, 1.852, 20237, 1.0, 20934, 2},
        {1, 1, 1.150779448, 20674, 3.280839895013123, 20933, 0},
        {2, 0, 1.0, 20935, 1.0, 20934, 2},
    };
    for (const auto& c : cases) {
        const SGpsUnits u = GpsUnitsFor(c.speed, c.altitude);
        EXPECT_DOUBLE_EQ(u.dSpeedFactor, c.speedFactor);
        EXPECT_EQ(u.nSpeedTextId, c.speedText);
        EXPECT_EQ(u.nSpeedDecimals, 2);
        EXPECT_DOUBLE_EQ(u.dAltitudeFactor, c.altitudeFactor);
        EXPECT_EQ(u.nAltitudeTextId, c.altitudeText);
        EXPECT_EQ(u.nAltitudeDecimals, c.altitudeDecimals);
    }

    Store(kPos, "SpeedUnit", "1");
    // A comma and a point are mixed on purpose, and the altitude is no number at all: it must come
    // out as 0.0 without disturbing the other two.
    Store(kPos, "LONGITUDE", "8,5");
    Store(kPos, "LATITUDE", "50.25");
    Store(kPos, "ALTITUDE", "abc");
    // The longitude is already stored here, so the 0.0 comes from the missing switch and not from
    // a missing value.
    EXPECT_DOUBLE_EQ(ReadBlocks().dLongitude, 0.0) << "the position is read only with GPS_LonLat";
    Store(kApp, "GPS_LonLat", "1");
    const SStartupSettings s = ReadBlocks();
    EXPECT_DOUBLE_EQ(s.gpsUnits.dSpeedFactor, kKnotsToMph);
    EXPECT_DOUBLE_EQ(s.dLongitude, 8.5);
    EXPECT_DOUBLE_EQ(s.dLatitude, 50.25);
    EXPECT_DOUBLE_EQ(s.dAltitude, 0.0);
}

TEST_F(StartupSettingsTest, ParseSettingDoubleTakesEitherSeparator) {
    // With a comma as the program's separator, "8.5" must still give 8.5 and not stop at 8.
    std::strcpy(gTVS.szDecimalSep, ",");
    const struct {
        const char* text;
        // Leading blanks and a sign are accepted; text that does not start as a number, and empty
        // text, give 0.0.
        double value;
    } cases[] = {{"8,5", 8.5}, {"8.5", 8.5}, {" -12,125", -12.125}, {"+3", 3.0}, {"", 0.0}, {"x1", 0.0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ParseSettingDouble(c.text), c.value) << c.text;
}

TEST_F(StartupSettingsTest, ColoursTakeStoredValuesOrTheirDefaults) {
    // The value name is the slot number in two digits, so "00" fills adwColors[0] and "30" fills
    // adwColors[30].
    SetRegHexValue(-13, "00", nullptr, 0x123456);
    SetRegHexValue(-13, "30", nullptr, 0);
    // Two different colours, so that a slot taking face instead of text is noticed.
    const SSystemColors sys{0xD4D0C8, 0x111111};
    SStartupSettings s;
    // Colours belong to block 4, so the other blocks are not needed. The system colours are handed
    // in, which keeps the expected values independent of the machine.
    ReadStartupSettings(4, s, sys);
    EXPECT_EQ(s.adwColors[0], 0x123456u);
    EXPECT_EQ(s.adwColors[30], 0u) << "a stored black is a colour, not a missing one";
    EXPECT_EQ(s.adwColors[3], sys.face);
    EXPECT_EQ(s.adwColors[5], sys.text);
    const struct {
        int slot;
        dword colour;
    } defaults[] = {{1, 0x606060},  {7, 0xFF0000},  {13, 0xA0A0FF}, {17, 0x0060FF},
                    {18, 0x0080FF}, {24, 0x0040FF}, {27, 0xC0C0C0}};
    for (const auto& d : defaults)
        EXPECT_EQ(s.adwColors[d.slot], d.colour) << d.slot;
    // Slot 0 has a stored colour in s, so its default can be checked just by asking DefaultColor
    // directly.
    for (int slot : {0, 3})
        EXPECT_EQ(DefaultColor(slot, sys), sys.face);
    for (int slot : {5, 6, 11, 20, 21, 22})
        EXPECT_EQ(DefaultColor(slot, sys), sys.text);
    ApplyStartupSettings(4, s);
    EXPECT_EQ(gTVS.adwColors[0], 0x123456u);
}

TEST_F(StartupSettingsTest, ApplyingSetsStateOptionsAndPorts) {
    Store(kWeb, "ReloadSeconds", "45");
    Store(kApp, "9097LAT", "20");
    Store(kApp, "9490LAT", "30");
    Store(kApp, "IN_EXCLUDE_MODE", "2");
    Store(kApp, "SINGLE_INSTANCE", "0");
    Store(kPos, "CALC_NN", "1");
    // Bit 6 + n of TLN_AC switches house code n, so bits 6 and 21 become bits 0 and 15 of
    // dwX10HouseCodes, which is 0x8001.
    Store(kApp, "TLN_AC", std::to_string((1 << 6) | (1 << 21)).c_str()); // house codes 0 and 15
    Store(kApp, "GSM_Fixed", "1");
    Store(kApp, "GSM_Port", "4");
    // The digit after CR picks dwCollapsed1 or dwCollapsed2, and the number after the underscore
    // is the index into g_ViewState.
    Store(kApp, "CR1_2", "5");
    Store(kApp, "CR2_8", "0");
    Store(kApp, "CR1_3", "-4");
    Store(kApp, "HELP", "2");
    Store(kApp, "NIGHTDESIGN", "1");
    Store(kApp, "DAYS", "5");
    // Both masks start out non-zero so that keeping and overwriting can be told apart: CR1_3 is
    // negative and must leave 0x77, while CR2_8 is 0 and must replace it.
    gTVS.g_ViewState[3].dwCollapsed1 = 0x77;
    gTVS.g_ViewState[8].dwCollapsed2 = 0x77;
    // Has to be set before loading, since the system class decides the option when USE_OPENGL is
    // missing.
    gTVS.nOSClass = 11;
    for (int block = 1; block <= 4; ++block)
        LoadStartupSettings(block);

    EXPECT_EQ(gTVS.nReloadSeconds, 45);
    EXPECT_EQ(gTVS.anOwLatency[0], 20);
    EXPECT_EQ(gTVS.anOwLatency[1], 30);
    EXPECT_EQ(gTVS.nEdlTimeout, 5500);
    EXPECT_EQ(gTVS.nLogLevel, -1);
    // Samples the first two ports and port 256, the highest number MAXPORT allows, to show that
    // the preparation reaches the end of the table.
    for (int port : {0, 1, 256}) {
        EXPECT_EQ(gTVS.aPortInfo[port].PortType, -20);
        EXPECT_EQ(gTVS.aPortInfo[port].nBaud, 0);
        // Just bit 0 is compared; other flags may have any value.
        EXPECT_EQ(gTVS.g_PortFlags[port].load() & 1u, 1u);
    }
    EXPECT_EQ(IsOptionSet(43), 1) << "exclude mode 2";
    EXPECT_EQ(IsOptionSet(15), 0) << "SINGLE_INSTANCE 0";
    EXPECT_EQ(IsOptionSet(17), 1) << "LATE_SENSORCHECK missing";
    EXPECT_EQ(IsOptionSet(19), 1) << "CALC_NN";
    EXPECT_EQ(gTVS.nMaxPort, 256);
    EXPECT_EQ(gTVS.dwCategories, static_cast<dword>((1 << 6) | (1 << 21)));
    // TLN_AC2 is missing and reads as -1, which in an unsigned mask sets all 32 bits.
    EXPECT_EQ(gTVS.dwCategories2, 0xFFFFFFFFu);
    EXPECT_EQ(gTVS.dwX10HouseCodes, 0x8001u);
    EXPECT_EQ(gTVS.GSM_Info.nPort, 4);
    EXPECT_EQ(gTVS.nX10Port, -1);
    EXPECT_EQ(gTVS.g_ViewState[2].dwCollapsed1, 5u);
    EXPECT_EQ(gTVS.g_ViewState[8].dwCollapsed2, 0u);
    EXPECT_EQ(gTVS.g_ViewState[3].dwCollapsed1, 0x77u) << "a negative mask keeps the old one";
    EXPECT_EQ(IsOptionSet(30), 1) << "HELP";
    EXPECT_EQ(IsOptionSet(5), 1) << "USE_OPENGL missing on class 11";
    EXPECT_EQ(IsOptionSet(14), 1);
    EXPECT_EQ(IsOptionSet(13), 1) << "DASH missing";
    EXPECT_EQ(IsOptionSet(2), 0);
    EXPECT_EQ(gTVS.nStorageDays, 366);
    EXPECT_EQ(gTVS.dwLineFormat, 0xFFFFFFFFu);
}

TEST_F(StartupSettingsTest, OptionsFollowTheirMissingRules) {
    // HELP missing leaves bit 30 as it was (off after the reset); USE_OPENGL missing is off on
    // other systems; X10 house codes lose bits 1..15 without TLN_AC.
    gTVS.nOSClass = 5;
    // All sixteen house codes start on, so the expected 0x1 shows that bit 0 is kept while the
    // others are cleared. This happens even though dwCategories itself becomes all ones.
    gTVS.dwX10HouseCodes = 0xFFFF;
    for (int block = 1; block <= 4; ++block)
        LoadStartupSettings(block);
    EXPECT_EQ(IsOptionSet(30), 0);
    EXPECT_EQ(IsOptionSet(5), 0);
    EXPECT_EQ(gTVS.dwX10HouseCodes, 0x1u);
    EXPECT_EQ(gTVS.dwCategories, 0xFFFFFFFFu);
    EXPECT_EQ(IsOptionSet(15), 1);

    Store(kApp, "HELP", "0");
    Store(kApp, "USE_OPENGL", "1");
    // The bit is switched on by hand first; it was off after the first load, and HELP 0 could not
    // be seen to clear it.
    SetOption(30);
    // A second load over the same globals: stored values must now override the results of the
    // missing ones, so USE_OPENGL 1 wins although the system class is still 5.
    for (int block = 1; block <= 4; ++block)
        LoadStartupSettings(block);
    EXPECT_EQ(IsOptionSet(30), 0) << "HELP 0 turns the bit off";
    EXPECT_EQ(IsOptionSet(5), 1);
}

} // namespace
