// NMEA sentences into a receiver record: recorded streams with their expected record
// (tests/fixtures/nmea/decode/NAME.log and NAME.record), single sentences for the rules a stream
// does not show well, and the same results whatever the locale's decimal separator.
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "NmeaLine.h"
#include "core/log/DebugOut.h"
#include "phone/Nmea.h"

namespace fs = std::filesystem;

namespace {

// Feeds lines as the receiver thread does; every line one second after the previous one.
struct CFeed {
    // The record lives on the heap and belongs to the feed, so each CFeed starts with a record of
    // its own and frees it when the test body ends.
    std::unique_ptr<SGPSReceiver> gps = std::make_unique<SGPSReceiver>();
    // Carried from line to line, because the choice between GP and GN talkers depends on when
    // earlier sentences came. A state made anew for each line would let GN through at once.
    SNmeaTalkerState talkers;
    // A made-up clock in milliseconds that moves only in Line(), so the ten-second talker rule is
    // tested without waiting.
    std::uint64_t nowMs = 100000;

    // Zeroes the whole record: every number reads 0 and every text is empty. The checks below rely
    // on this, since an expected 0 or "" there means that no sentence stored the field. The cast
    // to void* tells the compiler that the raw overwrite of a struct is meant.
    CFeed() { std::memset(static_cast<void*>(gps.get()), 0, sizeof(SGPSReceiver)); }
    // A line "subtract-geoid" sets the record's flag as the settings would.
    void Line(const std::string& line) {
        // This is a command to the test and not receiver input, so it returns before the clock
        // moves and takes no second of the stream.
        if (line == "subtract-geoid") {
            // With the flag set, an altitude of 545.4 and a geoid separation of 46.9 are expected
            // to give 545.4 - 46.9 = 498.5.
            gps->bSubtractGeoid = 1;
            return;
        }
        // One line may hold several sentences or parts of them. All pieces of a line get the same
        // time.
        for (std::string_view piece : SplitNmeaLine(line))
            ApplyNmeaSentence(*gps, ParseNmeaSentence(piece), talkers, nowMs);
        // An empty line moves the clock too, so "" in a list of lines stands for one second of
        // silence. The GN talker cases count on it.
        nowMs += 1000;
    }
};

// An empty field becomes "-" because CheckRecord reads the expectation as a blank-separated word,
// and an empty word cannot be written in a .record file.
std::string Text(const char* field) {
    return field[0] ? std::string(field) : "-";
}

// The record's field of an expectation name as text, and whether it is a number.
std::map<std::string, std::function<double(const SGPSReceiver&)>> Numbers() {
    // All fields go through double, so one map serves flags, counts and measurements. Whole
    // numbers up to 2^53 stay exact in a double, which keeps the comparison of bit masks exact.
    return {
        {"fix", [](const SGPSReceiver& g) { return g.bFix; }},
        {"kinds", [](const SGPSReceiver& g) { return g.dwSentenceKinds; }},
        {"read", [](const SGPSReceiver& g) { return g.dwValuesRead; }},
        {"manual", [](const SGPSReceiver& g) { return g.bManualSelect; }},
        {"fix_mode", [](const SGPSReceiver& g) { return g.nFixMode; }},
        {"fix_quality", [](const SGPSReceiver& g) { return g.nFixQuality; }},
        {"sats_used", [](const SGPSReceiver& g) { return g.nSatsUsed; }},
        {"sats_in_view", [](const SGPSReceiver& g) { return g.nSatsInView; }},
        {"rmc_valid", [](const SGPSReceiver& g) { return g.bRmcValid; }},
        {"pdop", [](const SGPSReceiver& g) { return g.dPDOP; }},
        {"hdop", [](const SGPSReceiver& g) { return g.dHDOP; }},
        {"vdop", [](const SGPSReceiver& g) { return g.dVDOP; }},
        {"altitude", [](const SGPSReceiver& g) { return g.dAltitude; }},
        {"geoid", [](const SGPSReceiver& g) { return g.dGeoidSeparation; }},
        {"latitude", [](const SGPSReceiver& g) { return g.dLatitude; }},
        {"longitude", [](const SGPSReceiver& g) { return g.dLongitude; }},
        {"speed", [](const SGPSReceiver& g) { return g.dSpeed; }},
        {"course", [](const SGPSReceiver& g) { return g.dCourse; }},
        {"variation", [](const SGPSReceiver& g) { return g.dMagVariation; }},
        {"wind_angle", [](const SGPSReceiver& g) { return g.dWindAngle; }},
        {"wind_speed", [](const SGPSReceiver& g) { return g.dWindSpeed; }},
        {"air_temperature", [](const SGPSReceiver& g) { return g.dAirTemperature; }},
        {"pressure", [](const SGPSReceiver& g) { return g.dPressure; }},
    };
}

// Text fields by expectation name. CheckRecord looks for "sat" first, then in Numbers() and last
// here, so a name used in both maps would be compared as a number and its entry here ignored.
std::map<std::string, std::function<std::string(const SGPSReceiver&)>> Texts() {
    return {
        {"time", [](const SGPSReceiver& g) { return Text(g.szUtcTime); }},
        {"date", [](const SGPSReceiver& g) { return Text(g.szUtcDate); }},
        {"lat_hemisphere", [](const SGPSReceiver& g) { return Text(g.szLatHemisphere); }},
        {"lon_hemisphere", [](const SGPSReceiver& g) { return Text(g.szLonHemisphere); }},
        {"variation_dir", [](const SGPSReceiver& g) { return Text(g.szVariationDir); }},
        {"altitude_letter", [](const SGPSReceiver& g) { return Text(g.szAltitudeLetter); }},
        {"geoid_letter", [](const SGPSReceiver& g) { return Text(g.szGeoidLetter); }},
    };
}

// The expectations use '.' whatever the locale of the test.
double ParseDouble(const std::string& text) {
    // from_chars ignores the locale, unlike stod or a stream set to the global locale. Under the
    // German locale those would stop at the '.' and read 48.1173 as 48. Text that is no number
    // leaves 0.0.
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Half a unit of the last digit written in the expectation: 48.1173 matches 48.11730 +- 0.00005.
double Tolerance(const std::string& written) {
    // Digits after the point set the tolerance: "84.4" has 4 - 2 - 1 = 1 digit and gives 0.05. A
    // trailing zero counts as a digit, so "84.40" is the stricter expectation with 0.005. Without
    // a point the tolerance is 0.5, which still tells neighbouring whole numbers apart.
    const std::size_t point = written.find('.');
    if (point == std::string::npos)
        return 0.5;
    return 0.5 * std::pow(10.0, -static_cast<double>(written.size() - point - 1));
}

// Compares the record with the expectations of a .record file; one failure per wrong line.
void CheckRecord(const SGPSReceiver& gps, const fs::path& expected) {
    // Both maps are built on the first call and kept for later ones. Their functions hold no state
    // and get the record as an argument, so sharing them between streams mixes nothing.
    static const auto numbers = Numbers();
    static const auto texts = Texts();
    std::ifstream in(expected);
    // A fatal assertion leaves this function alone. ReplayStreams goes on with the next stream,
    // and the test still counts as failed.
    ASSERT_TRUE(in) << expected;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        // Counted before comments and blank lines are skipped, so the number in a failure message
        // is the line's number in the file.
        ++lineNo;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string name;
        words >> name;
        SCOPED_TRACE(expected.filename().string() + ":" + std::to_string(lineNo) + " " + line);
        // A satellite line is "sat SLOT" followed by the slot's five values in the order of the
        // array.
        if (name == "sat") {
            int slot = 0;
            words >> slot;
            // The slot comes from a file and is used as an array index below, so a bad one ends
            // the check of this record before the access.
            ASSERT_TRUE(slot >= 0 && slot < GPS_SATELLITE_SLOTS);
            for (int i = 0; i < 5; ++i) {
                // Starts at 0 for each value, so numbers left out at the end of the line are
                // expected to be 0.
                int value = 0;
                words >> value;
                EXPECT_EQ(gps.aSatellites[slot][i], value) << "value " << i;
            }
        } else if (auto n = numbers.find(name); n != numbers.end()) {
            std::string written;
            words >> written;
            // Hexadecimal expectations are for bit masks and must match exactly: "0x1F" is
            // compared as 31. Everything else is compared within the tolerance of its written
            // digits.
            if (written.rfind("0x", 0) == 0)
                EXPECT_EQ(n->second(gps), static_cast<double>(std::stoul(written, nullptr, 16)));
            else
                EXPECT_NEAR(n->second(gps), ParseDouble(written), Tolerance(written));
        } else if (auto t = texts.find(name); t != texts.end()) {
            std::string written;
            words >> written;
            EXPECT_EQ(t->second(gps), written);
        } else {
            // A misspelt name has to fail here, or its line would pass unchecked. The failure is
            // not fatal, so the lines after it are still compared.
            ADD_FAILURE() << "unknown field " << name;
        }
    }
}

// Empty lines are kept in the result, because each one is a second of silence when it is fed.
std::vector<std::string> ReadLines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // Drops the carriage return of a CRLF line, so recordings with either line ending feed the
        // same text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

fs::path DecodeFolder() {
    return fs::path(TLN_SOURCE_DIR) / "tests" / "fixtures" / "nmea" / "decode";
}

void ReplayStreams() {
    int streams = 0;
    for (const fs::directory_entry& file : fs::directory_iterator(DecodeFolder())) {
        if (file.path().extension() != ".log")
            continue;
        ++streams;
        SCOPED_TRACE(file.path().filename().string());
        CFeed feed;
        for (const std::string& line : ReadLines(file.path()))
            feed.Line(line);
        fs::path expected = file.path();
        expected.replace_extension(".record");
        CheckRecord(*feed.gps, expected);
    }
    // Without this check a folder that holds no .log file would pass with nothing compared.
    EXPECT_GT(streams, 0) << "no recorded streams in " << DecodeFolder();
}

TEST(NmeaStreams, RecordedStreamsGiveTheirRecords) {
    ReplayStreams();
}

// Decimal points are not the locale's business: the streams decode the same under a German
// locale (C and C++ side), where the decimal separator is a comma.
TEST(NmeaStreams, GermanLocaleDecodesTheSame) {
    // Puts both locales back in its destructor, which also runs when the test is skipped or an
    // assertion returns early. Otherwise the comma would stay in force for the tests that follow.
    struct CRestore {
        // With nullptr setlocale only asks for the current name. The name is copied into a string
        // because a later setlocale call may overwrite the returned buffer.
        std::string c = std::setlocale(LC_ALL, nullptr);
        // A default-constructed std::locale is a copy of the global one at that moment, so this
        // member holds the state to go back to.
        std::locale cpp;
        ~CRestore() {
            std::setlocale(LC_ALL, c.c_str());
            std::locale::global(cpp);
        }
    } restore;
    // setlocale returns null and changes nothing when the locale is missing. The test must leave
    // before the next step, since std::locale throws for an unknown name.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    std::locale::global(std::locale("de_DE.UTF-8"));
    // Makes sure that the comma is really in force. Without it the replay could pass and say
    // nothing about the locale.
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    ReplayStreams();
}

// --- single sentences ---

struct SSentenceCase {
    // Becomes part of the test's name, so it may hold letters and digits but no blanks, and must
    // be unique within its INSTANTIATE block.
    const char* name;
    std::vector<std::string> lines; // fed in order
    // Runs once after the last line and sees only the final record. What a sentence in the middle
    // stored shows only if no later one replaced it.
    std::function<void(const SGPSReceiver&)> check;
};

// Shared by the two instantiations below, Rules and Fix. A new case needs an entry in one of their
// lists and no test body.
class NmeaSentences : public ::testing::TestWithParam<SSentenceCase> {};

TEST_P(NmeaSentences, StoreWhatTheRulesSay) {
    CFeed feed;
    for (const std::string& line : GetParam().lines)
        feed.Line(line);
    GetParam().check(*feed.gps);
}

// The two commas at the end make two empty fields, the variation and its direction, which brings
// the count after the sentence name to eleven.
const std::string kRmc11 = "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,";

INSTANTIATE_TEST_SUITE_P(
    Rules, NmeaSentences,
    ::testing::Values(
        SSentenceCase{"Rmc11FieldsWithoutVariation",
                      {NmeaLine(kRmc11)},
                      [](const SGPSReceiver& g) {
                          EXPECT_EQ(g.dwSentenceKinds, GPS_KIND_RMC);
                          // 4807.038 is 48 degrees and 7.038 minutes: 48 + 7.038 / 60 = 48.1173.
                          EXPECT_NEAR(g.dLatitude, 48.1173, 1e-9);
                          EXPECT_EQ(g.dMagVariation, 0.0);
                      }},
        SSentenceCase{"Rmc12FieldsWithModeIndicator",
                      {NmeaLine("GPRMC,123519,V,4807.038,S,01131.000,W,022.4,084.4,230394,003.1,W,N")},
                      [](const SGPSReceiver& g) {
                          EXPECT_EQ(g.bRmcValid, 0);
                          // Status V keeps out the speed, while position and date are still
                          // stored. South and west make the numbers negative: -(11 + 31 / 60) =
                          // -11.51667.
                          EXPECT_NEAR(g.dLatitude, -48.1173, 1e-9);
                          EXPECT_NEAR(g.dLongitude, -11.5166666667, 1e-9);
                          EXPECT_EQ(g.dSpeed, 0.0); // status V: no speed
                          // A speed of 0.0 could also be a reading, so the missing bit is what
                          // proves that none was taken.
                          EXPECT_EQ(g.dwValuesRead & GPS_READ_SPEED, 0u);
                          EXPECT_STREQ(g.szUtcDate, "230394");
                      }},
        SSentenceCase{"RmcSpeedFromHalfAKnotAndCourseUpTo360",
                      {NmeaLine("GPGSA,A,2,04,05,09,,,,,,,,,,2.0,1.1,1.7"),
                       NmeaLine("GPGGA,123519,4807.038,N,01131.000,E,1,04,1.1,500.0,M,47.0,M,,"),
                       NmeaLine("GPRMC,123519,A,4807.038,N,01131.000,E,2001.0,084.4,230394,,"),
                       NmeaLine("GPRMC,123520,A,4807.038,N,01131.000,E,0.4,270.0,230394,,"),
                       NmeaLine("GPRMC,123521,A,4807.038,N,01131.000,E,3.0,361.0,230394,,")},
                      [](const SGPSReceiver& g) {
                          // The last sentence brings 3.0 knots together with course 361.0. The
                          // refused course does not hold back the speed beside it.
                          EXPECT_EQ(g.dSpeed, 3.0);
                          EXPECT_EQ(g.dCourse, 84.4); // 270 came too slowly, 361 is no course
                      }},
        SSentenceCase{"GgaWithTooManySatellitesStoresNothing",
                      {NmeaLine("GPGGA,123519,4807.038,N,01131.000,E,1,17,0.9,545.4,M,46.9,M,,")},
                      [](const SGPSReceiver& g) {
                          // A count of 17 satellites refuses the sentence as a whole: neither its
                          // kind bit nor its position or hemisphere reaches the record.
                          EXPECT_EQ(g.dwSentenceKinds, 0u);
                          EXPECT_EQ(g.dLatitude, 0.0);
                          EXPECT_STREQ(g.szLatHemisphere, "");
                      }},
        SSentenceCase{"GgaWithHdop60KeepsTheAltitude",
                      {NmeaLine("GPGGA,123519,4807.038,N,01131.000,E,1,05,60.0,545.4,M,46.9,M,,")},
                      [](const SGPSReceiver& g) {
                          EXPECT_NEAR(g.dLatitude, 48.1173, 1e-9);
                          EXPECT_EQ(g.dHDOP, 60.0);
                          // The sentence says 545.4, but with a precision of 60.0 the altitude
                          // keeps its earlier value, here the 0 of the cleared record. Position
                          // and precision are stored all the same.
                          EXPECT_EQ(g.dAltitude, 0.0);
                      }},
        SSentenceCase{"GgaSubtractsTheGeoidWhenAsked",
                      {"subtract-geoid", NmeaLine("GPGGA,123519,4807.038,N,01131.000,E,1,05,1.0,545.4,M,46.9,M,,")},
                      [](const SGPSReceiver& g) { EXPECT_NEAR(g.dAltitude, 498.5, 1e-9); }},
        SSentenceCase{"GgaWithoutCoordinatesKeepsThePosition",
                      {NmeaLine("GPGGA,123519,4807.038,N,01131.000,E,1,05,1.0,545.4,M,46.9,M,,"),
                       NmeaLine("GPGGA,123520.000,,,,,0,00,99.99,,M,,M,0.0,0000")},
                      [](const SGPSReceiver& g) {
                          // The second GGA has empty coordinates and leaves latitude and altitude
                          // of the first one alone, but its satellite count and precision replace
                          // the 5 and the 1.0.
                          EXPECT_NEAR(g.dLatitude, 48.1173, 1e-9);
                          EXPECT_EQ(g.dAltitude, 545.4);
                          EXPECT_EQ(g.nSatsUsed, 0);
                          EXPECT_EQ(g.dHDOP, 99.99);
                      }},
        SSentenceCase{"GgaWithoutAFixReadsNoPosition",
                      {NmeaLine("GPGGA,123520.000,,,,,0,00,99.99,,M,,M,0.0,0000")},
                      [](const SGPSReceiver& g) {
                          // The cleared position is no reading; the satellite count and precision are.
                          EXPECT_EQ(g.dwValuesRead, GPS_READ_SATELLITES | GPS_READ_HDOP);
                      }},
        SSentenceCase{"GsvMessage5WritesSlots8To11",
                      {NmeaLine("GPGSV,5,5,20,01,10,010,11,02,20,020,22,03,30,030,33,04,40,040,44")},
                      [](const SGPSReceiver& g) {
                          // The four satellites of message 5 go to slots 8 to 11, not to 16 to 19
                          // as four slots per message would give. The first one is found in slot
                          // 8, the fourth in slot 11, and slot 0 stays empty.
                          EXPECT_EQ(g.aSatellites[8][GPS_SAT_PRN], 1);
                          EXPECT_EQ(g.aSatellites[11][GPS_SAT_SNR], 44);
                          EXPECT_EQ(g.aSatellites[0][GPS_SAT_PRN], 0);
                      }},
        SSentenceCase{"GsvWithOtherFieldCountsIsRefused",
                      {NmeaLine("GPGSV,1,1,01,01,10,010"), NmeaLine("GPGSV,1,1,01,01,10,010,11,")},
                      [](const SGPSReceiver& g) {
                          // A satellite takes four values. The first sentence has three and the
                          // second has five, counting the empty one after the last comma, so both
                          // are dropped whole, including their number of satellites in view.
                          EXPECT_EQ(g.dwSentenceKinds, 0u);
                          EXPECT_EQ(g.nSatsInView, 0);
                          EXPECT_EQ(g.aSatellites[0][GPS_SAT_PRN], 0);
                      }},
        SSentenceCase{"GsaManualSelectionAndFixModeAbove32",
                      {NmeaLine("GPGSA,M,33,04,,,,,,,,,,,,2.0,1.1,1.7")},
                      [](const SGPSReceiver& g) {
                          EXPECT_EQ(g.bManualSelect, 1);
                          EXPECT_EQ(g.aSatellites[0][GPS_SAT_USED_PRN], 4);
                          EXPECT_EQ(g.dVDOP, 1.7);
                          // Mode 33 is not stored and neither is the PDOP of 2.0, while manual
                          // selection, the used satellite and the VDOP of the same sentence are.
                          EXPECT_EQ(g.nFixMode, 0);
                          EXPECT_EQ(g.dPDOP, 0.0);
                      }},
        SSentenceCase{"MwvUnits",
                      {NmeaLine("IIMWV,010.0,R,5.0,N,A")},
                      [](const SGPSReceiver& g) { EXPECT_EQ(g.dWindSpeed, 5.0); }},
        SSentenceCase{"XdrOfATemperatureTransducer",
                      {NmeaLine("WIXDR,C,-3.5,C")},
                      [](const SGPSReceiver& g) {
                          EXPECT_EQ(g.dAirTemperature, -3.5);
                          // A temperature from an XDR sentence goes into the same field as one
                          // from MTA and is marked with the MTA kind bit.
                          EXPECT_EQ(g.dwSentenceKinds, GPS_KIND_MTA);
                      }},
        SSentenceCase{"GnTalkerTakesOverTenSecondsAfterTheLastGp",
                      {NmeaLine("GPRMC,100000,A,4807.038,N,01131.000,E,0.0,,140326,,"), "", "", "", "", "", "", "", "",
                       "", NmeaLine("GNRMC,100010,A,5130.000,N,00007.500,W,0.0,,140326,,")},
                      [](const SGPSReceiver& g) {
                          // The GP sentence is fed at 100000 ms and nine empty lines follow, so GN
                          // arrives at 110000 ms, exactly ten seconds later, and is taken.
                          // 5130.000 gives 51 + 30 / 60 = 51.5.
                          EXPECT_NEAR(g.dLatitude, 51.5, 1e-9);
                          EXPECT_STREQ(g.szUtcTime, "100010");
                      }},
        SSentenceCase{"GnTalkerPassedOverWithinTenSeconds",
                      {NmeaLine("GPRMC,100000,A,4807.038,N,01131.000,E,0.0,,140326,,"), "", "", "", "", "", "", "", "",
                       NmeaLine("GNRMC,100009,A,5130.000,N,00007.500,W,0.0,,140326,,")},
                      [](const SGPSReceiver& g) {
                          // With eight empty lines GN comes at 109000 ms, nine seconds after GP.
                          // Position and time both stay those of the GP sentence.
                          EXPECT_NEAR(g.dLatitude, 48.1173, 1e-9);
                          EXPECT_STREQ(g.szUtcTime, "100000");
                      }},
        SSentenceCase{"GarbageAndPartsOfSentences",
                      {"", "$", "$$$", "GPRMC", "$GPRMC*00", "$GPGGA,*", "$GPXYZ,1,2*00", "\x01\x02$WIMTA*",
                       NmeaLine("WIMTA,12.5,C") + "$GPRMC,12"},
                      [](const SGPSReceiver& g) {
                          // Of all these lines only the complete WIMTA sentence in the last one
                          // counts, although the start of another sentence is attached to it. The
                          // exact comparison shows that no fragment set a kind bit of its own.
                          EXPECT_EQ(g.dwSentenceKinds, GPS_KIND_MTA);
                          EXPECT_EQ(g.dAirTemperature, 12.5);
                      }}),
    [](const ::testing::TestParamInfo<SSentenceCase>& info) { return std::string(info.param.name); });

// --- the fix, and the motion it takes ---

INSTANTIATE_TEST_SUITE_P(
    Fix, NmeaSentences,
    ::testing::Values(SSentenceCase{"WithoutGsaTheFixOfRmcAndGgaTakesTheSpeed",
                                    {kMovingRmc, kFixGga},
                                    [](const SGPSReceiver& g) {
                                        // No GSA is fed here. The RMC comes before the GGA, and
                                        // its speed and course must be in the record although the
                                        // GGA follows later.
                                        EXPECT_EQ(g.bFix, 1);
                                        EXPECT_EQ(g.dSpeed, 22.4);
                                        EXPECT_EQ(g.dCourse, 84.4);
                                    }},
                      SSentenceCase{"AnRmcAloneTellsTheFixAndTheSpeed",
                                    {kMovingRmc},
                                    [](const SGPSReceiver& g) {
                                        EXPECT_EQ(g.bFix, 1);
                                        EXPECT_EQ(g.dSpeed, 22.4);
                                    }},
                      SSentenceCase{"RmcStatusVStoresNoSpeed",
                                    {NmeaLine("GPGSA,A,3,04,05,09,,,,,,,,,,2.0,1.1,1.7"), kFixGga,
                                     NmeaLine("GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,230394,,")},
                                    [](const SGPSReceiver& g) {
                                        // GSA and GGA have both reported a fix before, and the RMC
                                        // with status V still ends it.
                                        EXPECT_EQ(g.bFix, 0);
                                        // This RMC is the only sentence here that carries speed
                                        // and course, so clear bits mean that neither was read
                                        // from it.
                                        EXPECT_EQ(g.dwValuesRead & (GPS_READ_SPEED | GPS_READ_COURSE), 0u);
                                    }},
                      SSentenceCase{"ShortNoFixSentencesEndTheFix",
                                    {kFixGsa, kFixGga, kMovingRmc, kNoFixRmc, kNoFixGga, kNoFixGsa},
                                    [](const SGPSReceiver& g) {
                                        // Three sentences with a fix are followed by their
                                        // counterparts without one. Fix, satellite count, quality
                                        // and precision must follow the later ones, while the
                                        // speed stays.
                                        EXPECT_EQ(g.bFix, 0);
                                        EXPECT_EQ(g.nSatsUsed, 0);
                                        EXPECT_EQ(g.dHDOP, 99.99);
                                        EXPECT_EQ(g.nFixQuality, 0);
                                        EXPECT_EQ(g.dSpeed, 22.4)
                                            << "the last speed with a fix stays, no 0 for the lost one";
                                    }},
                      SSentenceCase{"AShortNoFixGgaAloneEndsTheFix",
                                    {kFixGga, kNoFixGga},
                                    [](const SGPSReceiver& g) {
                                        EXPECT_EQ(g.bFix, 0);
                                        EXPECT_EQ(g.nSatsUsed, 0);
                                    }},
                      SSentenceCase{"AnRmcWithoutTimeOrFixEndsTheFix",
                                    {kFixGga, kMovingRmc, NmeaLine("GPRMC,,V,,,,,,,,,,N")},
                                    [](const SGPSReceiver& g) {
                                        // The empty time field must not get the sentence thrown
                                        // away, since its status V is what ends the fix.
                                        EXPECT_EQ(g.bFix, 0);
                                        EXPECT_EQ(g.bRmcValid, 0);
                                    }}),
    [](const ::testing::TestParamInfo<SSentenceCase>& info) { return std::string(info.param.name); });

TEST(NmeaSentence, ChecksumTakesEitherLetterCase) {
    // The checksum is the XOR of all characters before the '*', which is 0x1D for this text. One
    // more than that, 1E, must be refused.
    EXPECT_TRUE(ParseNmeaSentence("WIMTA,21.5,C*1D").bAccepted);
    EXPECT_TRUE(ParseNmeaSentence("WIMTA,21.5,C*1d").bAccepted);
    EXPECT_FALSE(ParseNmeaSentence("WIMTA,21.5,C*1E").bAccepted);
}

// The three numbers of an expected trace are the checksum sent, the one computed and the count of
// fields. For "WIMTA,21.5" they are -1 because there is no '*', 114 as the XOR of its characters,
// and 1.
TEST(NmeaSentence, RejectedSentencesLeaveATrace) {
    struct SCase {
        std::string piece;
        // The same GGA with 17 satellites appears twice: level 0 gives no trace and level 4 gives
        // one. The wrong checksum of the RMC is reported at level 0 already.
        int logLevel;
        std::string trace; // first line, "" none
    } cases[] = {
        {"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6B", 0,
         "GPS 2 Len 67 GPRMC-Checksum 107, 106, 11"},
        {"GPGGA,123519,4807.038,N,01131.000,E,1,17,0.9,545.4,M,46.9,M,,*00", 0, ""},
        {"GPGGA,123519,4807.038,N,01131.000,E,1,17,0.9,545.4,M,46.9,M,,*00", 4,
         "GPS 2 Len 64 GPGGA-Checksum 0, 73, 14"},
        {"WIMTA,21.5", 0, "GPS 2 Len 10 --XDR-Checksum -1, 114, 1"},
        {NmeaLine("WIMWV,10.0,R,9.0,N,V").substr(1), 0, ""},
        {"GPGSV", 0, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.piece);
        const std::string trace = NmeaRejectTrace(2, c.piece, ParseNmeaSentence(c.piece), c.logLevel);
        EXPECT_EQ(trace.substr(0, trace.find('\n')), c.trace);
        // The second line of a trace repeats the rejected piece. An empty trace has no line break,
        // and without this condition the empty text would be compared with the piece and fail.
        if (!c.trace.empty()) {
            EXPECT_EQ(trace.substr(trace.find('\n') + 1), c.piece + "\n");
        }
    }
}

TEST(NmeaSentence, DegreesFromDegreesAndMinutes) {
    // The hundreds are degrees and the rest is minutes: 4807.038 gives 48 + 7.038 / 60.
    EXPECT_NEAR(NmeaDegrees(4807.038), 48.1173, 1e-12);
    EXPECT_NEAR(NmeaDegrees(1131.0), 11.516666666666667, 1e-12);
    // Just below the next full degree: 179 + 59.99 / 60 = 179.99983, so the minutes must not spill
    // over to 180.
    EXPECT_NEAR(NmeaDegrees(17959.99), 179.99983333333333, 1e-9);
    EXPECT_EQ(NmeaDegrees(0.0), 0.0);
    // Degrees and minutes both take the sign: -48 - 0.1173, not -48 + 0.1173.
    EXPECT_NEAR(NmeaDegrees(-4807.038), -48.1173, 1e-12);
    // A field far beyond any degree (found by fuzzing) converts without leaving the doubles.
    EXPECT_NEAR(NmeaDegrees(3.3e57) / 3.3e55, 1.0, 1e-9);
    // Infinity may come out as infinity or as NaN, but not as a finite number that would look like
    // a position.
    EXPECT_TRUE(std::isinf(NmeaDegrees(INFINITY)) || std::isnan(NmeaDegrees(INFINITY)));
}

} // namespace
