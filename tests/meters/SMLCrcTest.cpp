/*
 * Checks the SML checksum code from the bottom up. CalcCRC16X25 is first held against fixed values
 * for both variants, then used to confirm the CRCs inside the built-in request kSMLRequest. That
 * request without its last two bytes then serves as the body of test files, which AppendCrc
 * completes and CheckSMLFileCrc has to accept or refuse.
 */
#include "meters/SMLCrc.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

// A view without a copy: the text must outlive the span, as string literals do.
std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Appends the CRC of the file so far, high byte first, as a meter sends it.
void AppendCrc(std::vector<std::uint8_t>& file, int variant) {
    // Computed before the first push_back, since the CRC must not cover its own bytes. A value of
    // 0x6E90 is appended as 6E 90.
    const std::uint16_t crc = CalcCRC16X25(file, variant);
    file.push_back(static_cast<std::uint8_t>(crc >> 8));
    file.push_back(static_cast<std::uint8_t>(crc & 0xFF));
}

} // namespace

TEST(CalcCRC16X25, CheckValues) {
    EXPECT_EQ(CalcCRC16X25(Bytes("123456789"), 0), 0x6E90);
    EXPECT_EQ(CalcCRC16X25(Bytes("123456789"), 1), 0x2189);
    EXPECT_EQ(CalcCRC16X25(Bytes(""), 1), 0x0000);
}

TEST(SMLRequest, MessageAndFileCrcsMatch) {
    const std::span<const std::uint8_t> request(kSMLRequest);
    // Each message runs from its list tag 0x76 up to its CRC (tag 0x63 and two bytes).
    struct Message {
        std::size_t begin;
        std::size_t crcAt;
    };
    for (const Message m : {Message{8, 39}, Message{42, 63}, Message{66, 83}}) {
        SCOPED_TRACE(m.begin);
        ASSERT_EQ(request[m.crcAt - 1], 0x63);
        const std::uint16_t sent = static_cast<std::uint16_t>((request[m.crcAt] << 8) | request[m.crcAt + 1]);
        // The CRC covers the message without the 0x63 tag: for the first one 39 - 1 - 8 = 30
        // bytes, from 8 to 37.
        EXPECT_EQ(CalcCRC16X25(request.subspan(m.begin, m.crcAt - 1 - m.begin), 0), sent);
    }
    const SSMLFileCrc file = CheckSMLFileCrc(request, false);
    EXPECT_TRUE(file.matches);
    EXPECT_EQ(file.received, 0x7241);
    EXPECT_EQ(file.computed, 0x7241);
}

TEST(CheckSMLFileCrc, Variants) {
    std::vector<std::uint8_t> body(kSMLRequest.begin(), kSMLRequest.end() - 2);
    std::vector<std::uint8_t> variant0 = body;
    AppendCrc(variant0, 0);
    std::vector<std::uint8_t> variant1 = body;
    AppendCrc(variant1, 1);
    std::vector<std::uint8_t> corrupted = variant0;
    // One bit flipped after the CRC was appended, so the file must fail even with both variants
    // allowed.
    corrupted[20] ^= 0x10;

    struct Case {
        const char* name;
        const std::vector<std::uint8_t>& file;
        bool acceptVariant1;
        bool matches;
    };
    const Case cases[] = {
        {"variant 0", variant0, false, true},          {"variant 0, variant 1 allowed", variant0, true, true},
        {"variant 1 refused", variant1, false, false}, {"variant 1 allowed", variant1, true, true},
        {"corrupted", corrupted, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckSMLFileCrc(c.file, c.acceptVariant1).matches, c.matches);
    }
}

// Two zero bytes are the tricky size: variant 1 of an empty body is 0x0000, so without a length
// check they would pass as a matching CRC.
TEST(CheckSMLFileCrc, TooShortFilesHaveNoCrc) {
    const std::uint8_t bytes[] = {0x00, 0x00, 0x00};
    for (std::size_t size = 0; size < 3; ++size) {
        const SSMLFileCrc crc = CheckSMLFileCrc(std::span(bytes, size), true);
        EXPECT_FALSE(crc.matches) << size;
    }
}
