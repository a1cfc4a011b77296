#include "meters/SMLDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "EDLTestSupport.h"
#include "core/foundation/GlobalState.h"
#include "meters/SMLCrc.h"

namespace {

// The bytes of a .hex fixture below tests/fixtures: hexadecimal pairs, '#' starts a comment line.
std::vector<std::uint8_t> ReadHexFixture(const std::string& name) {
    std::istringstream lines(ReadMeterFixture(name));
    std::vector<std::uint8_t> bytes;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#"))
            continue;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

// An SML file around one list entry, with zeros as far as the caller wants behind it.
std::vector<std::uint8_t> FileWith(std::vector<std::uint8_t> entry) {
    std::vector<std::uint8_t> file{0x1B, 0x1B, 0x1B, 0x1B, 0x01, 0x01, 0x01, 0x01};
    file.insert(file.end(), entry.begin(), entry.end());
    return file;
}

} // namespace

TEST(DecodeSMLFile, Fixtures) {
    const struct {
        const char* file;
        int variant; // of the file CRC
        int result;
        std::map<int, double> values;
        std::string meterId;
    } cases[] = {
        // The open response's server id comes last and wins over the manufacturer entry.
        {"sml-decode/open-getlist-close.hex", 0, 5, {{0, 10.0}, {1, 0.01}, {2, -100.0}}, "0A01454D480000123456"},
        // No id entry: the server id of the open response names the meter, whatever the length of
        // the request file id before it (eight bytes here, four in the pushed file).
        {"sml-decode/named-in-responses.hex", 0, 4, {{0, 2345.6}, {1, 12.3}, {2, 456.0}}, "0A015152530002718281"},
        {"sml/push-telegram.hex", 0, 3, {{0, 12345.6789}, {2, 300.0}}, "0A01585A591103A2F45C"},
        // Readings without anything that names the meter.
        {"sml-decode/list-without-server-id.hex", 0, 3, {{0, 2345.6}, {1, 12.3}, {2, 456.0}}, ""},
        // The device id's number is printed whole; 1-0:1.8.0 in W is passed over for 1-1:1.8.0;
        // the power of type 0x58 is stored as 0.
        {"sml-decode/three-phase-device-id.hex",
         0,
         9,
         {{0, 12345.678}, {2, 0.0}, {9, 50.0}, {12, 123.0}, {16, 1.25}, {17, 230.1}, {19, 235.0}, {26, 11.0}},
         "ESY4886718345"},
        // A manufacturer number from 2^31 prints positive.
        {"sml-decode/manufacturer-tariffs.hex",
         0,
         5,
         {{3, 250.0}, {10, 27.0}, {33, 400.0}, {34, 250.0}},
         "ABC2596069104"},
        {"sml-decode/server-ids-variant1.hex", 1, 3, {{0, 12.3456789}}, "454D48010203"},
        // The server id entry alone names the meter: an id of letters and digits by the last four
        // bytes of its octet string (not the bytes of the entry after it), a binary one of ten
        // bytes with a tail of digits by all its bytes in hex.
        {"sml-decode/server-id-8-bytes.hex", 0, 3, {{0, 123.4567}, {2, 666.0}}, "0816"},
        {"sml-decode/server-id-10-bytes.hex", 0, 3, {{0, 123.4567}, {2, 666.0}}, "0A014553591130373931"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<std::uint8_t> file = ReadHexFixture(c.file);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(CheckSMLFileCrc(file, false).matches, c.variant == 0);
        EXPECT_TRUE(CheckSMLFileCrc(file, true).matches);

        const SEDLDecoded got = DecodeSMLFile(SEDLSnapshot{}, file);
        EXPECT_FALSE(got.refused);
        EXPECT_EQ(got.result, c.result);
        for (int slot = 0; slot < EDL_SLOTS; ++slot) {
            SCOPED_TRACE(slot);
            const auto it = c.values.find(slot);
            EXPECT_EQ(HasBit(got.adwFoundBits, slot), it != c.values.end());
            const auto& value = got.values[static_cast<std::size_t>(slot)];
            ASSERT_EQ(value.has_value(), it != c.values.end());
            if (value) {
                EXPECT_NEAR(*value, it->second, 1e-9);
            }
        }
        EXPECT_EQ(got.meterId.value_or(""), c.meterId);
        EXPECT_EQ(got.ident.value_or(""), c.meterId); // an empty identification takes the id
    }
}

TEST(DecodeSMLFile, StartAndLength) {
    std::vector<std::uint8_t> file = ReadHexFixture("sml-decode/open-getlist-close.hex");
    file[3] = 0x01; // 1B 1B 1B 01
    EXPECT_TRUE(DecodeSMLFile(SEDLSnapshot{}, file).refused);
    EXPECT_TRUE(DecodeSMLFile(SEDLSnapshot{}, std::span<const std::uint8_t>(file).first(3)).refused);

    // An entry padded to exactly 2047 bytes is decoded, one byte more is refused.
    std::vector<std::uint8_t> padded = FileWith(
        {0x77, 0x07, 0x01, 0x00, 0x01, 0x08, 0x00, 0xFF, 0x01, 0x01, 0x62, 0x1E, 0x52, 0x00, 0x62, 0x05, 0x01});
    padded.resize(SML_MAX_FILE, 0x00);
    const SEDLDecoded full = DecodeSMLFile(SEDLSnapshot{}, padded);
    EXPECT_FALSE(full.refused);
    EXPECT_DOUBLE_EQ(full.values[0].value_or(-1), 0.005);
    padded.push_back(0x00);
    EXPECT_TRUE(DecodeSMLFile(SEDLSnapshot{}, padded).refused);

    // A known identification stays.
    SEDLSnapshot known;
    known.ident = "ESY5Q3DA1004";
    EXPECT_FALSE(DecodeSMLFile(known, ReadHexFixture("sml-decode/manufacturer-tariffs.hex")).ident.has_value());
}

TEST(DecodeSMLFile, IdLayoutsAndEntriesAtTheEnd) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> entry;
        std::string meterId;
    } cases[] = {
        // The device id as an eight-byte string: a flag byte and a seven-byte number.
        {"device id of eight bytes",
         {0x77, 0x07, 0x01, 0x00, 0x60, 0x01, 0x00, 0xFF, 0x01, 0x01, 0x01,
          0x01, 0x09, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01},
         "281474976710657"},
        // The device id behind a status and a time: counted from where its value starts.
        {"device id shifted",
         {0x77, 0x07, 0x01, 0x00, 0x60, 0x01, 0x00, 0xFF, 0x63, 0x01, 0x04, 0x72, 0x62, 0x01, 0x63,
          0x00, 0x01, 0x01, 0x0B, 0x06, 0x01, 'X',  'Y',  'Z',  0x00, 0x00, 0x00, 0x30, 0x39, 0x01},
         "XYZ12345"},
        // Fields behind the end of the file read as zero bytes.
        // (Its letters are then no letters: they are given in hex.)
        {"manufacturer cut off",
         {0x77, 0x07, 0x81, 0x81, 0xC7, 0x82, 0x03, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x09, 'Q'},
         "5100000"},
        // The open response: a server id of 7 bytes is the shortest taken.
        {"open response",
         {0x76, 0x01, 0x01, 0x07, 1,    2,    3,    4,    5,    6,    0x08, 0xA1,
          0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x01, 0x01, 0x01, 0x01, 0x01},
         "A1B2C3D4E5F607"},
        {"open response too short",
         {0x76, 0x01, 0x01, 0x07, 1,    2,    3,    4,    5,    6,    0x07,
          0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01, 0x01, 0x01, 0x01, 0x01},
         ""},
        // The open response read field by field: code page and client id present, a request file
        // id of two bytes, a reference time behind the server id.
        {"open response with every field",
         {0x72, 0x63, 0x01, 0x01, 0x76, 0x03, 'c',  'p',  0x03, 0x0C, 0x0D, 0x03, 0x01,
          0x02, 0x08, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x72, 0x62, 0x01, 0x01},
         "A1B2C3D4E5F607"},
        {"open response with a four-byte tag",
         {0x72, 0x65, 0x00, 0x00, 0x01, 0x01, 0x76, 0x01, 0x01, 0x02, 0x01,
          0x08, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x01, 0x01, 0x01},
         "A1B2C3D4E5F607"},
        // A server id of twelve bytes behind a type-length field of two bytes (length 14).
        {"server id with a long length field",
         {0x72, 0x63, 0x07, 0x01, 0x77, 0x01, 0x80, 0x0E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x01},
         "0102030405060708090A0B0C"},
        {"get-list response alone",
         {0x72, 0x63, 0x07, 0x01, 0x77, 0x01, 0x08, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x01},
         "A1B2C3D4E5F607"},
        {"get-list server id too short",
         {0x72, 0x63, 0x07, 0x01, 0x77, 0x01, 0x07, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01},
         ""},
        {"get-list server id past the end of the file",
         {0x72, 0x63, 0x07, 0x01, 0x77, 0x01, 0x0B, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07},
         ""},
        {"get-list field that is no octet string",
         {0x72, 0x63, 0x07, 0x01, 0x77, 0x62, 0x01, 0x08, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x01},
         ""},
        // An id entry keeps naming the meter: its files are stored by that id.
        {"device id before a get-list server id",
         {0x72, 0x63, 0x07, 0x01, 0x77, 0x01, 0x08, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x77, 0x07, 0x01, 0x00,
          0x60, 0x01, 0x00, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x09, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01},
         "281474976710657"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SEDLDecoded got = DecodeSMLFile(SEDLSnapshot{}, FileWith(c.entry));
        EXPECT_EQ(got.meterId.value_or(""), c.meterId);
        EXPECT_EQ(got.result, c.meterId.empty() ? 0 : 1);
    }
}

// A meter named by its server id entry 1-0:0.0.0: an id of letters and digits only by its last
// four bytes (the names meters have always had), with the whole id as the key its name is
// remembered by; any other id by all its bytes in hex, so that every byte is kept: ids that differ
// only in bytes outside letters and digits stay apart, a zero byte neither cuts the id short nor,
// in front, leaves the meter without one, and a binary id with a tail of letters and digits is
// not taken for the text of its tail (which stays as the id earlier versions named it by). The
// record keeps what was decoded.
TEST(DecodeSMLFile, ServerIdKeepsEveryByte) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> serverId;
        std::string meterId;
        std::string key;     // the whole id the name is remembered by ("": the meter id)
        std::string earlier; // the id earlier versions named the meter by ("": the same)
    } cases[] = {
        {"text", {'0', '2', '2', '8', '0', '8', '1', '6'}, "0816", "02280816", ""},
        {"text that ends alike", {'0', '1', '2', '8', '0', '8', '1', '6'}, "0816", "01280816", ""},
        {"ten bytes of text", {'E', 'S', 'Y', '1', '2', '3', 'A', 'b', '7', '9'}, "Ab79", "ESY123Ab79", ""},
        {"binary, ASCII tail", {0x06, 0x45, 0x4D, 0x48, 0x30, 0x38, 0x31, 0x36}, "06454D4830383136", "", "0816"},
        {"ten bytes, binary, ASCII tail",
         {0x0A, 0x01, 'E', 'M', 'H', 0x00, 'A', 'b', '7', '9'},
         "0A01454D480041623739",
         "",
         "Ab79"},
        {"binary", {0x06, 0x45, 0x4D, 0x48, 0x01, 0x02, 0x03, 0x04}, "06454D4801020304", "", ""},
        {"binary, same head", {0x06, 0x45, 0x4D, 0x48, 0x05, 0x06, 0x07, 0x08}, "06454D4805060708", "", ""},
        {"ten bytes, binary",
         {0x0A, 0x01, 0x45, 0x4D, 0x48, 0x00, 0x00, 0x12, 0x34, 0x56},
         "0A01454D480000123456",
         "",
         ""},
        {"zero byte inside the tail", {'A', 'B', 'C', 'D', '1', '2', 0x00, '4'}, "4142434431320034", "", ""},
        {"zero byte leading the tail", {'A', 'B', 'C', 'D', 0x00, '1', '2', '3'}, "4142434400313233", "", ""},
        {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, "0000000000000000", "", ""},
        {"tail of letters and a sign", {'A', 'B', 'C', 'D', 'X', '-', '1', '2'}, "41424344582D3132", "", ""},
        {"tail of a letter outside ASCII", {'A', 'B', 'C', 'D', 0xC4, '1', '2', '3'}, "41424344C4313233", "", ""},
    };
    SEDLMeter& meter = gTVS.g_EDLMeters[7];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> entry{0x77, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x01, 0x01, 0x01};
        entry.push_back(static_cast<std::uint8_t>(c.serverId.size() + 1));
        entry.insert(entry.end(), c.serverId.begin(), c.serverId.end());
        entry.push_back(0x01);
        const std::vector<std::uint8_t> file = FileWith(entry);
        const SEDLDecoded got = DecodeSMLFile(SEDLSnapshot{}, file);
        EXPECT_EQ(got.meterId.value_or(""), c.meterId);
        EXPECT_EQ(got.meterKey, c.key);
        EXPECT_EQ(got.earlierId, c.earlier);
        std::memset(static_cast<void*>(&meter), 0, sizeof meter);
        DecodeSMLTelegram(7, file);
        EXPECT_EQ(GetEDLMeterId(meter), c.meterId) << "in the record";
        EXPECT_EQ(ReadEDLText(meter.szMeterKey), c.key) << "in the record";
        EXPECT_EQ(ReadEDLText(meter.szEarlierId), c.earlier) << "in the record";
    }
    // A meter named by another entry after the server id entry has neither.
    std::vector<std::uint8_t> both{0x77, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x01, 0x01,
                                   0x01, 0x09, '0',  '2',  '2',  '8',  '0',  '8',  '1',  '6',  0x01};
    const std::vector<std::uint8_t> device{0x77, 0x07, 0x01, 0x00, 0x60, 0x01, 0x00, 0xFF, 0x01, 0x01, 0x01, 0x01,
                                           0x0B, 0x06, 0x01, 'E',  'S',  'Y',  0x00, 0x00, 0x00, 0x30, 0x39, 0x01};
    both.insert(both.end(), device.begin(), device.end());
    const SEDLDecoded got = DecodeSMLFile(SEDLSnapshot{}, FileWith(both));
    EXPECT_EQ(got.meterId.value_or(""), "ESY12345");
    EXPECT_EQ(got.meterKey, "");
    std::memset(static_cast<void*>(&meter), 0, sizeof meter);
}

TEST(DecodeSMLInteger, TypesAndScalers) {
    const struct {
        std::vector<std::uint8_t> value;
        std::uint8_t type;
        std::int8_t scaler;
        double want;
    } cases[] = {
        {{0x00, 0x01, 0x86, 0xA0}, 0x65, -1, 10000.0},
        {{0xFF, 0xFF, 0xFF, 0x9C}, 0x55, 0, -100.0},
        {{0x80}, 0x52, 0, -128.0},
        {{0x80}, 0x62, 2, 12800.0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x59, 3, -1000.0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x69, 0, 18446744073709551615.0},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 0x67, 0, 1108152157446.0},
        {{0x00, 0x64}, 0x63, -5, 0.001},
        {{0x00, 0x64}, 0x63, -6, 0.0}, // scaler out of range
        {{0x00, 0x64}, 0x63, 4, 0.0},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, 0x58, 0, 0.0}, // seven bytes: not supported
        {{0x01}, 0x72, 0, 0.0},
        {{0x01}, 0x53, 0, 256.0}, // the second byte is missing: zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_DOUBLE_EQ(DecodeSMLInteger(c.value, c.type, c.scaler), c.want);
    }
}

TEST(FindBytePattern, NeedsOneByteBehind) {
    const std::vector<std::uint8_t> data{1, 2, 3, 4, 2, 3};
    const std::vector<std::uint8_t> pattern{2, 3};
    EXPECT_EQ(FindBytePattern(data, pattern), 1u);
    EXPECT_EQ(FindBytePattern(std::span(data).subspan(2), pattern), std::nullopt); // 2 3 at the end
    EXPECT_EQ(FindBytePattern(std::span(data).first(3), pattern), std::nullopt);
    EXPECT_EQ(FindBytePattern(data, std::vector<std::uint8_t>{}), std::nullopt);
}

// The tree names a meter's rows by its id: a meter that names itself only after the rows were
// built asks for a rebuild once, when its id first comes.
TEST(DecodeSMLTelegram, AsksForRowsWhenTheMeterFirstNamesItself) {
    SEDLMeter& meter = gTVS.g_EDLMeters[7];
    std::memset(static_cast<void*>(&meter), 0, sizeof meter);
    const std::vector<std::uint8_t> unnamed = ReadHexFixture("sml-decode/list-without-server-id.hex");
    const std::vector<std::uint8_t> named = ReadHexFixture("sml-decode/named-in-responses.hex");
    const std::vector<std::uint8_t> deviceId = ReadHexFixture("sml-decode/three-phase-device-id.hex");
    const struct {
        const std::vector<std::uint8_t>& file;
        bool rebuild;
    } telegrams[] = {{unnamed, false}, {named, true}, {named, false}, {unnamed, false}, {deviceId, false}};
    int n = 0;
    for (const auto& t : telegrams) {
        SCOPED_TRACE(n++);
        gTVS.dwReInitRequest = 0;
        EXPECT_GT(DecodeSMLTelegram(7, t.file), 0);
        EXPECT_EQ((gTVS.dwReInitRequest.load() & REINIT_METER_ROWS) != 0, t.rebuild);
    }
    EXPECT_EQ(GetEDLMeterId(meter), "ESY4886718345");
    gTVS.dwReInitRequest = 0;
    std::memset(static_cast<void*>(&meter), 0, sizeof meter);
}

TEST(DecodeSMLTelegram, CommitsIntoTheRecord) {
    SEDLMeter& meter = gTVS.g_EDLMeters[7];
    std::memset(static_cast<void*>(&meter), 0, sizeof meter);
    const std::vector<std::uint8_t> file = ReadHexFixture("sml-decode/three-phase-device-id.hex");
    EXPECT_EQ(DecodeSMLTelegram(7, file), 9);
    EXPECT_EQ(GetEDLMeterId(meter), "ESY4886718345");
    EXPECT_EQ(GetEDLIdent(meter), "ESY4886718345");
    EXPECT_DOUBLE_EQ(meter.adSlotValue[17], 230.1);
    EXPECT_EQ(DecodeSMLTelegram(64, file), 0);
    std::memset(static_cast<void*>(&meter), 0, sizeof meter);
}
