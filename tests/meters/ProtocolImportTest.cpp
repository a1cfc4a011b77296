/*
 * Checks how logged meter readouts become a day of samples, from single telegram lines up to a
 * whole file on disk. Pass 1 gathers the ident, the meter id and the slots found; pass 0 also
 * writes the samples into the day arrays. A sample array divides the day into entries of 10 s, so
 * second 44070 belongs to entry 4407. The text tests own their history record, while the file test
 * uses the one in gTVS and clears it before and after.
 */
#include "meters/ProtocolImport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "EDLTestSupport.h"
#include "core/foundation/GlobalState.h"

namespace {

// A history record with day arrays for the given slots.
struct SHistoryFixture {
    // The record only refers to the arrays in days, which is why At can read there what an import
    // wrote. The vectors must not be resized afterwards, and a copied fixture would still point
    // into the original.
    SEDLHistory history{};
    std::vector<std::vector<std::uint16_t>> days;
    explicit SHistoryFixture(std::initializer_list<int> slots) : days(EDL_SLOTS) {
        for (const int slot : slots) {
            days[static_cast<std::size_t>(slot)].assign(EDL_DAY_SAMPLES, 0);
            history.apSlotDay[slot] = days[static_cast<std::size_t>(slot)];
        }
    }
    // Samples are signed but kept in unsigned words, so the cast brings negative values back. The
    // slot must be one given to the constructor, since the others have no entries.
    std::int16_t At(int slot, int entry) const {
        return static_cast<std::int16_t>(days[static_cast<std::size_t>(slot)][static_cast<std::size_t>(entry)]);
    }
};

// Slots the fixture file supplies; all lie below 32, so the first mask word holds them.
constexpr std::uint32_t kFileSlots = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 9 | 1u << 12 | 1u << 19 | 1u << 26;

} // namespace

TEST(ImportEDLProtocolText, TwoPasses) {
    const std::string content = ReadMeterFixture("iec62056/protocol-five-readouts.dat");
    ASSERT_FALSE(content.empty());

    // Pass 1 collects texts and slots from the first three readouts.
    SHistoryFixture first({});
    int span = 44070;
    EXPECT_EQ(ImportEDLProtocolText(1, content, first.history, &span), 3);
    EXPECT_EQ(span, 60);
    EXPECT_EQ(first.history.adwFoundMask[0], kFileSlots);
    EXPECT_STREQ(first.history.szIdent, "ESY5Q3DA1004 V3.04");
    EXPECT_STREQ(first.history.szMeterId, "1ESY1160123456");

    // Pass 0 fills the day arrays of all five: one minute each from the stamp before it.
    SHistoryFixture second({0, 1, 2, 9, 12, 19, 26});
    // The import overwrites this variable with its result, so the start second, 12:14:30, has to
    // be set again for the second pass.
    span = 44070;
    EXPECT_EQ(ImportEDLProtocolText(0, content, second.history, &span), 5);
    EXPECT_EQ(span, 240);
    // Each readout fills six entries of 10 s: the first 4407 to 4412, the fifth 4431 to 4436. The
    // zeros at 4406 and 4437 show that nothing spills over either end.
    const struct {
        int slot, entry, sample;
    } samples[] = {
        {0, 4406, 0},    {0, 4407, 1000}, {0, 4412, 1000}, {0, 4413, 1001},
        {0, 4431, 1004}, {0, 4436, 1004}, {0, 4437, 0},    {1, 4407, 32767}, // 40000 kWh saturate
        {2, 4407, 37},                                                       // sum of the phases times slot 2's factor
        {9, 4407, 5000}, {12, 4407, 123}, {19, 4407, 235}, {26, 4407, 11},
    };
    for (const auto& s : samples)
        EXPECT_EQ(second.At(s.slot, s.entry), s.sample) << s.slot << " @ " << s.entry;
}

TEST(ImportEDLProtocolText, TimesAndCuts) {
    const std::string readout = "/ABC5\r\n1-0:1.8.0*255(7*kWh)\r\n";
    const struct {
        const char* name;
        std::string content;
        int spanIn;
        int result;
        int spanOut;
        int filledFrom; // first entry of slot 0 holding 7, -1 for none
    } cases[] = {
        {"no stamp: the next readout at 0", readout + "!\r\n" + readout, 0, 2, 0, 0},
        {"no '!' part", readout + readout, 0, 2, 0, 0},
        {"stamp without digits", readout + "!\r\n{1-0:96.50.2*1(24-02-01 1x:00:00)}\r\n" + readout, 0, 2, 0, 0},
        {"short readout ends the import", "/ABC\r\n/" + readout, 50, 1, 51, -1},
        {"span of an extreme start", "/ABC\r\n", INT_MAX, 1, INT_MAX, -1},
        {"end of the day", "/NO-VALUES\r\n!\r\n{1-0:96.50.2*1(24-02-01 23:59:58)}\r\n" + readout, 0, 2, -86398, 8639},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SHistoryFixture f({0});
        int span = c.spanIn;
        EXPECT_EQ(ImportEDLProtocolText(0, c.content, f.history, &span), c.result);
        EXPECT_EQ(span, c.spanOut);
        for (int entry = 0; entry < EDL_DAY_SAMPLES; ++entry) {
            // A readout covers one minute, hence six entries. For the stamp 23:59:58, second
            // 86398, the first is 8639, and the loop ends there with the day.
            const bool filled = c.filledFrom >= 0 && entry >= c.filledFrom && entry < c.filledFrom + 6;
            // Stops at the first wrong entry instead of reporting up to 8640 of them.
            ASSERT_EQ(f.At(0, entry), filled ? 7 : 0) << entry;
        }
    }

    // A readout at 23:59:58 writes only the day's last entry.
    SHistoryFixture late({0});
    SEDLHistDecoded decoded;
    decoded.samples[0] = 9;
    ApplyHistDecoded(late.history, decoded, 86398);
    EXPECT_EQ(late.At(0, 8639), 9);
    EXPECT_EQ(late.At(0, 8638), 0);
    ApplyHistDecoded(late.history, decoded, -100); // before the day: nothing
    EXPECT_EQ(late.At(0, 0), 0);
}

// The result counts recognised lines, even those whose sample is not stored. Samples are rounded
// and limited to 16 bits: 12.6 becomes 13 and -40000 becomes -32768. Hex values are converted
// first: 1B is 27 and is stored as 2700, while 030D40 is 200000 and gives 5000, which is 50 Hz in
// hundredths.
TEST(DecodeHistEDLText, Lines) {
    const std::uint32_t none[2] = {0, 0};
    const struct {
        const char* text;
        int result;
        int slot;
        std::optional<int> sample;
    } cases[] = {
        // Line mode and the last data set of a telegram end with ')' and the line end.
        {"ABCDEFGH\r\n1-0:1.8.0*255(12.6*kWh)\r\n", 1, 0, 13},
        {"1.8.0*255(-40000*kWh)\r\n", 1, 0, -32768},
        {"ABCDEFGH\r\n1-0:1.8.0*255(12.6*kWh)garbage", 1, 0, std::nullopt}, // not closed: not stored
        {"ABCDEFGH\r\n1-0:1.8.0*255(12.6*kWh)", 1, 0, 13},                  // the text's end closes it
        {"96.50.0*2(1B)\r\n", 1, 10, 2700},
        {"96.50.0*1(0257E4)\r\n", 1, 9, std::nullopt}, // 153572: above 65 Hz
        {"96.50.0*1(030D40)\r\n", 1, 9, 5000},
        {"ABCDEFGH\r\n1-0:1.7.0(12.6*kWh)\r\n1-0", 1, 2, 1}, // a short token ends the readout
        {"0.0.0*255()\r\n", 1, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SEDLHistDecoded got = DecodeHistEDLText(c.text, none);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.samples[static_cast<std::size_t>(c.slot)], c.sample);
        EXPECT_FALSE(got.meterId.has_value());
    }
}

TEST(ImportEDLProtocolFile, PathsAndTheGlobalRecord) {
    EXPECT_EQ(ImportEDLProtocolFile(1, nullptr, nullptr), -1);
    EXPECT_EQ(ImportEDLProtocolFile(1, "", nullptr), -1);
    EXPECT_EQ(ImportEDLProtocolFile(1, "/nonexistent/EDL_x.dat", nullptr), -1);
    // A directory is refused like a missing file.
    EXPECT_EQ(ImportEDLProtocolFile(1, TLN_SOURCE_DIR, nullptr), -1);

    std::memset(static_cast<void*>(&gTVS.g_EDLHistory), 0, sizeof gTVS.g_EDLHistory);
    const std::string path = std::string(TLN_SOURCE_DIR) + "/tests/fixtures/iec62056/protocol-five-readouts.dat";
    // The zeroed record has no day arrays, yet pass 0 still counts all five readouts and fills in
    // the id and the mask.
    EXPECT_EQ(ImportEDLProtocolFile(0, path.c_str(), nullptr), 5);
    EXPECT_STREQ(gTVS.g_EDLHistory.szMeterId, "1ESY1160123456");
    EXPECT_EQ(gTVS.g_EDLHistory.adwFoundMask[0], kFileSlots);
    std::memset(static_cast<void*>(&gTVS.g_EDLHistory), 0, sizeof gTVS.g_EDLHistory);
}
