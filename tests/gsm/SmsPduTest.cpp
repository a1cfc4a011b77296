/*
 * Checks the SMS codec in both directions: text is packed into septets and built into SUBMIT PDUs,
 * and received PDUs are decoded into sender, time and text. Expected PDUs are written out as hex,
 * so a shifted field shows up as a plain string difference. The remaining tests cover what
 * surrounds the codec: splitting long texts, joining received parts and bringing phone numbers
 * into one form.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "phone/SmsPdu.h"

namespace {

std::string Packed(std::string_view text) {
    return ToHex(PackSeptets(Utf8ToSeptets(text)));
}

// Sizes are seven bits per septet, rounded up to whole octets: 160 septets are 1120 bits or 140
// octets. The euro sign is an escape pair of two septets, so its 14 bits need 2 octets.
TEST(SmsPdu, SeptetPackingSizes) {
    struct {
        std::string text;
        std::size_t octets;
    } cases[] = {{"a", 1}, {"abcdefgh", 7}, {std::string(160, 'x'), 140}, {"€", 2}, {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(PackSeptets(Utf8ToSeptets(c.text)).size(), c.octets) << c.text;
    EXPECT_EQ(Packed("hellohello"), "E8329BFD4697D9EC37");
}

TEST(SmsPdu, SubmitPduFields) {
    // Digits are stored in swapped pairs, so 49 17 becomes 94 71. The length field counts digits
    // and leaves out both the + and the filler.
    struct {
        const char* number;
        const char* text;
        const char* pdu;
    } cases[] = {
        // '+' and 11 digits: length 0B, 'F' filler in the last pair.
        {"+49170123456", "a",
         "0001000B919471103254F6000001"
         "61"},
        // 13 digits: length 0D.
        {"+4917012345678", "a",
         "0001000D91947110325476F8000001"
         "61"},
        // a national number: type 81.
        {"01701234567", "a",
         "0001000B811007214365F7000001"
         "61"},
    };
    for (const auto& c : cases) {
        const auto pdus = BuildSubmitPdus(c.number, c.text, true);
        ASSERT_EQ(pdus.size(), 1u) << c.number;
        EXPECT_EQ(pdus[0], c.pdu) << c.number;
    }
    const auto full = BuildSubmitPdus("+491701234567", std::string(160, 'x'), true);
    ASSERT_EQ(full.size(), 1u);
    // Offset 26 holds for a 12-digit number: five octets up to the number type, six of digits and
    // two before the length make 13 octets, or 26 hex digits.
    EXPECT_EQ(full[0].substr(26, 2), "A0"); // user data length 160
    // The length leaves out the leading service centre octet: 154 octets in all give 153.
    EXPECT_EQ(SubmitPduLength(full[0]), static_cast<int>(full[0].size() / 2 - 1));
}

TEST(SmsPdu, RefusedNumbersBuildNothing) {
    // Two digits are too few and 21 too many, with or without a +, and separators such as a space
    // or a hyphen are not stripped but refuse the number.
    for (const char* number : {"", "+", "12", "+12", "123456789012345678901", "0170 1234", "+49-170"})
        EXPECT_TRUE(BuildSubmitPdus(number, "x", true).empty()) << number;
}

TEST(SmsPdu, LongTextsAreCutOrSplitWithoutBreakingAnEscapePair) {
    // The text needs 161 septets, one too many, and a cut at 160 would leave half of the escape
    // pair. The whole euro sign is dropped instead.
    EXPECT_EQ(SplitSmsText(std::string(159, 'a') + "€", true), std::vector<std::string>{std::string(159, 'a')});
    // 152 + 2 + 8 makes 162 septets, too long for one message. A part of a split text holds 153,
    // so the pair would straddle the border and moves to the second part as a whole.
    const auto parts = SplitSmsText(std::string(152, 'a') + "€bbbbbbbb", false);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], std::string(152, 'a'));
    EXPECT_EQ(parts[1], "€bbbbbbbb");
    // 1000 septets would fill seven parts, but the split stops at four.
    EXPECT_EQ(SplitSmsText(std::string(1000, 'a'), false).size(), 4u);
}

// Received PDUs: the layouts the modems send, and the faults of reading at fixed offsets.
TEST(SmsPdu, DecodeDeliver) {
    // Semi-octets are swapped in the time stamp too: 422050403020 reads as 24 02 05 04 03 02,
    // which is 05.02.2024 04:03:02. In the row with at signs, code 0 is a character and must not
    // end the text.
    struct {
        const char* name;
        const char* pdu;
        const char* sender;
        const char* time;
        const char* text;
    } cases[] = {
        {"11-digit sender, no filler shown", "0791947101670000000B919471101325F70000422050403020000161", "+49170131527",
         "05.02.2024 04:03:02", "a"},
        {"lower-case hex", "0791947101670000000b919471101325f70000422050403020000161", "+49170131527",
         "05.02.2024 04:03:02", "a"},
        {"at sign keeps the text after it", "0791947101670000000B919471101325F700004220504030200003803000",
         "+49170131527", "05.02.2024 04:03:02", "@a@"},
        {"alphanumeric sender of 7 letters", "0791947101670000000DD0D4B0DC5E66A7010000422050403020000161", "Tarveli",
         "05.02.2024 04:03:02", "a"},
        {"national sender", "0791947101670000000B811007214365F70000422050403020000161", "01701234567",
         "05.02.2024 04:03:02", "a"},
        {"no service centre", "00000B919471101325F70000422050403020000161", "+49170131527", "05.02.2024 04:03:02", "a"},
        {"8-bit data as hex", "00000B919471101325F70004422050403020000302A0FF", "+49170131527", "05.02.2024 04:03:02",
         "02A0FF"},
        {"UCS2", "00000B919471101325F700084220504030200004006700FC", "+49170131527", "05.02.2024 04:03:02", "gü"},
        {"codes that are letters", "00000B919471101325F7000042205040302000048304C402", "+49170131527",
         "05.02.2024 04:03:02", "¥ÇΔΠ"},
    };
    for (const auto& c : cases) {
        const auto sms = DecodeSmsPdu(c.pdu);
        ASSERT_TRUE(sms) << c.name;
        EXPECT_EQ(sms->strSender, c.sender) << c.name;
        EXPECT_EQ(sms->strTime, c.time) << c.name;
        EXPECT_EQ(sms->strText, c.text) << c.name;
    }
}

TEST(SmsPdu, MalformedLinesAreRefusedWithoutReadingPastTheirEnd) {
    const std::string good = "0791947101670000000B919471101325F70000422050403020000161";
    // Steps of two cut at octet borders, so the refusal comes from the missing octets and not from
    // an odd number of hex digits. The last round lacks only the single octet of user data.
    for (std::size_t n = 0; n < good.size(); n += 2)
        EXPECT_FALSE(DecodeSmsPdu(good.substr(0, n))) << n;
    for (const char* bad : {"0791ZZ", "079", "FF", "0791947101670000", "00010203"})
        EXPECT_FALSE(DecodeSmsPdu(bad)) << bad;
    // Random garbage never crashes (the sanitizers watch the reads).
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        std::string line;
        const int length = static_cast<int>(random() % 80) * 2;
        for (int k = 0; k < length; ++k)
            line += "0123456789ABCDEF"[random() % 16];
        (void)DecodeSmsPdu(line);
    }
}

TEST(SmsPdu, ConcatenatedPartsAreJoinedPerSenderOrDropped) {
    auto part = [](const char* sender, int ref, int seq, const char* text) {
        SSmsDeliver p;
        p.strSender = sender;
        p.nConcatRef = ref;
        p.nConcatTotal = 2;
        p.nConcatSeq = seq;
        p.strText = text;
        return p;
    };
    CSmsConcat concat;
    // Part 2 arrives first; the joined text follows the sequence numbers, not the order of
    // arrival.
    EXPECT_FALSE(concat.Add(part("+491", 5, 2, "world"), 100));
    EXPECT_FALSE(concat.Add(part("+492", 5, 1, "other "), 100)); // another sender, same reference
    const auto whole = concat.Add(part("+491", 5, 1, "hello "), 200);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->strText, "hello world");
    // Parts stored at 100 still wait at an age of 600 and are handed back as dropped at 601. The
    // joined message must already be gone from the store, or it would be returned here as well.
    EXPECT_TRUE(concat.Expire(100 + 600).empty());
    const auto dropped = concat.Expire(100 + 601);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].strSender, "+492");
    EXPECT_TRUE(concat.Empty());
}

TEST(SmsPdu, NormalizePhoneNumber) {
    struct {
        const char* number;
        const char* country;
        // nullopt means the number is refused, as opposed to returned unchanged.
        std::optional<std::string> want;
    } cases[] = {
        {"01701234567", "+49", "+491701234567"},
        {"015112345678", "+49", "+4915112345678"}, // 12 characters: the code, not just '+'
        {"+491701234567", "+49", "+491701234567"},
        {"00491701234567", "+49", "+491701234567"},
        {"01701234567", "", "01701234567"}, // no country code: unchanged
        {"1701234567", "+49", "+491701234567"},
        {"0123456789012345", "+49", std::nullopt}, // longer than 15
        {"491701234567", "", "+491701234567"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizePhoneNumber(c.number, c.country), c.want) << c.number;
}

} // namespace
