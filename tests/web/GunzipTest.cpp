// Unpacking the packed twin of a served file for a client without gzip: whole, bounded, and
// refused when damaged.

#include <gtest/gtest.h>

#include "WebTestSupport.h"
#include "web/server/Gunzip.h"

namespace {

// Text of many lines, longer than one chunk of the unpacker and of the file reader.
std::string ManyLines(std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i)
        text +=
            "/* line " + std::to_string(i) + " */ var x" + std::to_string(i) + " = " + std::to_string(i * 7) + ";\n";
    return text;
}

TEST(Gunzip, UnpacksWholeWithinTheLimitAndStopsAtIt) {
    const std::string plain = ManyLines(5000);
    const std::string packed = webtest::Gzip(plain);
    ASSERT_FALSE(packed.empty());
    std::string out;
    EXPECT_EQ(GunzipBounded(packed, plain.size() + 1, out), EUnpack::Ok);
    EXPECT_EQ(out, plain);
    EXPECT_EQ(GunzipBounded(packed, plain.size(), out), EUnpack::Ok); // exactly the limit
    EXPECT_EQ(out, plain);
    EXPECT_EQ(GunzipBounded(packed, plain.size() - 1, out), EUnpack::TooLarge);
    EXPECT_EQ(out, plain.substr(0, plain.size() - 1));
    EXPECT_EQ(GunzipBounded(packed, 4, out), EUnpack::TooLarge);
    EXPECT_EQ(out, "/* l");
    // Two members one after another are one file, as for gunzip.
    EXPECT_EQ(GunzipBounded(packed + webtest::Gzip("tail"), 1 << 20, out), EUnpack::Ok);
    EXPECT_EQ(out, plain + "tail");
    EXPECT_EQ(GunzipBounded(webtest::Gzip(""), 10, out), EUnpack::Ok);
    EXPECT_EQ(out, "");
}

// A small packed file that stands for a huge one is stopped at the limit, not unpacked whole.
TEST(Gunzip, APackedBombStopsAtTheLimit) {
    const std::string packed = webtest::Gzip(std::string(16u << 20, '\0'));
    ASSERT_LT(packed.size(), 100000u);
    std::string out;
    EXPECT_EQ(GunzipBounded(packed, 4194304, out), EUnpack::TooLarge);
    EXPECT_EQ(out.size(), 4194304u);
}

TEST(Gunzip, DamagedOrCutDataIsRefused) {
    const std::string plain = ManyLines(200);
    const std::string packed = webtest::Gzip(plain);
    std::string flipped = packed;
    flipped[packed.size() / 2] = static_cast<char>(flipped[packed.size() / 2] ^ 0x55);
    std::string badCheck = packed;
    badCheck[packed.size() - 6] = static_cast<char>(badCheck[packed.size() - 6] ^ 1); // the CRC
    const std::string cases[] = {
        "",
        plain,                               // not packed at all
        packed.substr(0, packed.size() - 1), // cut in the trailer
        packed.substr(0, packed.size() / 2), // cut in the data
        packed.substr(0, 10),                // only the header
        flipped,
        badCheck,
        packed + "garbage", // something else after the member
    };
    for (const std::string& c : cases) {
        std::string out = "old";
        EXPECT_EQ(GunzipBounded(c, 1 << 20, out), EUnpack::Corrupt) << c.size();
    }
}

} // namespace
