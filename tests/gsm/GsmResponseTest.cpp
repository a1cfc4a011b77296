/*
 * Checks how modem output is cut into frames and how each frame is turned into a kind, a number
 * and a text. The framing tests drive CGsmLineFramer byte by byte, while the parser tests hand
 * ParseGsmLine complete frames, which still carry their closing carriage return. The parser's
 * second argument is the line that came before, needed because an identity answer is bare text
 * that nothing in the line itself marks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phone/GsmResponse.h"

namespace {

// A framer is used for one frame and then replaced, and Kept is copied into a string before its
// framer goes. Bytes that never reach Complete are dropped, so an empty result means that no frame
// ended.
std::vector<std::string> Lines(std::string_view bytes, bool prompt = false) {
    std::vector<std::string> lines;
    auto fresh = std::make_unique<CGsmLineFramer>(prompt);
    for (char c : bytes) {
        if (fresh->Feed(static_cast<std::uint8_t>(c)) == EFrameStatus::Complete) {
            lines.emplace_back(fresh->Kept());
            fresh = std::make_unique<CGsmLineFramer>(prompt);
        }
    }
    return lines;
}

TEST(GsmLines, AssemblyEndsAtEachLineEndAndAt512Bytes) {
    EXPECT_EQ(Lines("OK\r\n"), (std::vector<std::string>{"OK\r", "\n"}));
    // The literal is split because a hex escape swallows every hex digit behind it, the B
    // included. The control byte becomes a space and does not end the frame.
    EXPECT_EQ(Lines("A\x01"
                    "B\r"),
              (std::vector<std::string>{"A B\r"}));
    // Byte 513 opens a second frame: 600 characters give 512 and 88, and the carriage return
    // closes the latter.
    const auto lines = Lines(std::string(600, 'x') + "\r");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(512, 'x'));
    EXPECT_EQ(lines[1], std::string(88, 'x') + "\r");
    // The prompt has no line end: it is a frame only while it is awaited.
    EXPECT_EQ(Lines("\r\n> ", true), (std::vector<std::string>{"\r", "\n", "> "}));
    EXPECT_TRUE(Lines("> ", false).empty());
}

TEST(GsmLines, ParserTable) {
    // Two identity rows pin a rewritten text. After at+cgmr the result is V and the first five
    // characters, so REVISION 02.00 gives VREVIS. A 16-digit answer to at+cgsn keeps its first 14
    // digits and its last one, so 3512340276543217 gives 351234027654327.
    struct {
        const char* line;
        const char* prev;
        EGsmLine kind;
        int value;
        const char* text;
    } cases[] = {
        {"+CBC: 0,85\r", "", EGsmLine::Battery, 85, ""},
        {"+CSQ: 21,0\r", "", EGsmLine::Signal, 21, ""},
        {"+CSQ: (0-31,99),(0-7,99)\r", "", EGsmLine::Ignored, 0, ""}, // the test form has no value
        {"^RSSI:17\r", "", EGsmLine::Signal, 17, ""},
        {"+COPS: 0,0,\"Tarvel Net\"\r", "", EGsmLine::Operator, 0, "Tarvel Net"},
        {"+COPS: 0\r", "", EGsmLine::Ignored, 0, ""},
        {"+CMTI: \"SM\",3\r", "", EGsmLine::NewSms, 3, "SM"},
        {"+CMTI: \"XY\",12\r", "", EGsmLine::NewSms, 12, ""},
        {"+CMTI: \"SM\",123456\r", "", EGsmLine::Ignored, 0, ""}, // index out of range
        {"+CMS ERROR: 500\r", "", EGsmLine::SmsError, 0, "...16 +CMS ERROR: 500"},
        {"+CMGS: 17\r", "", EGsmLine::SmsSent, 17, ""},
        {"ERROR\r", "", EGsmLine::Error, 0, ""},
        {"OK\r", "", EGsmLine::Ok, 0, ""},
        {"\n", "", EGsmLine::Ignored, 0, ""},
        {"RING\r", "at+cgsn", EGsmLine::Ring, 0, ""}, // never the previous line
        {"+CRING: VOICE\r", "at+cgsn", EGsmLine::Ring, 0, ""},
        {"NO CARRIER\r", "", EGsmLine::Ring, 0, ""},
        {"BUSY\r", "", EGsmLine::Ring, 0, ""},
        {"0791947101670000000B919471101325F70000422050403020000161\r", "", EGsmLine::SmsPdu, 0,
         "0791947101670000000B919471101325F70000422050403020000161"},
        {"00\r", "", EGsmLine::Other, 0, ""}, // "00" only on a long line
        {"SIEMENS\r", "at+cgmi", EGsmLine::Identity, 0, "SIEMENS"},
        {"at+cgmi\r", "at+cgmi", EGsmLine::Other, 0, ""}, // the echo itself
        {"MC35i\r", "at+cgmm 1234", EGsmLine::Identity, 0, "MC35i"},
        {"REVISION 02.00\r", "at+cgmr", EGsmLine::Identity, 0, "VREVIS"},
        {"351234027654321\r", "at+cgsn", EGsmLine::Identity, 0, "351234027654321"},
        {"3512340276543217\r", "at+cgsn", EGsmLine::Identity, 0, "351234027654327"},
        {"262011234567890\r", "at+cimi", EGsmLine::Identity, 0, "262011234567890"},
        {"Hello\r", "", EGsmLine::Other, 0, ""},
    };
    for (const auto& c : cases) {
        const SGsmLine l = ParseGsmLine(c.line, c.prev);
        EXPECT_EQ(l.kind, c.kind) << c.line;
        // Rows with 0 leave nValue uncompared; kind and text are compared for each row.
        if (c.value) {
            EXPECT_EQ(l.nValue, c.value) << c.line;
        }
        EXPECT_EQ(l.strText, c.text) << c.line;
    }
}

// The registration answer in the layouts modems use, read field by field.
TEST(GsmLines, RegistrationLayouts) {
    // The number before the registration state may be missing, and both codes are hexadecimal with
    // or without quotes. Without usable codes the line is still a Registration, but bValid is
    // false.
    struct {
        const char* line;
        bool valid;
        std::uint32_t area, cell;
    } cases[] = {
        {"+CREG: 2,1, 1A2B, 01C3\r", true, 0x1A2B, 0x01C3},
        {"+CREG: 1,\"1A2B\",\"01C3\"\r", true, 0x1A2B, 0x01C3},
        {"+CREG: 1, \"1A2B\",\"01C3\"\r", true, 0x1A2B, 0x01C3},
        {"+CREG: 2,1,\"1A2B\",\"01C3\"\r", true, 0x1A2B, 0x01C3},
        {"+CREG: 2,1,\"1A2B\",\"0001C3F\"\r", true, 0x1A2B, 0x1C3F},
        {"+CREG: 2,1,\"1A2B\",\"01C3\",2\r", true, 0x1A2B, 0x01C3},
        {"+CREG: 0,1\r", false, 0, 0},
        {"+CREG: 2,1,\"\",\"\"\r", false, 0, 0},
    };
    for (const auto& c : cases) {
        const SGsmLine l = ParseGsmLine(c.line, "");
        EXPECT_EQ(l.kind, EGsmLine::Registration) << c.line;
        EXPECT_EQ(l.bValid, c.valid) << c.line;
        if (c.valid) {
            EXPECT_EQ(l.dwArea, c.area) << c.line;
            EXPECT_EQ(l.dwCell, c.cell) << c.line;
        }
    }
}

TEST(GsmLines, CallerNumbers) {
    // A leading 00 becomes +, and type 145 supplies a missing +, while 01701234567 keeps its
    // national form. The 38-digit number is cut to 30 digits behind the +. A call without a number
    // is still reported as IncomingCall, with empty text.
    struct {
        const char* line;
        const char* caller;
    } cases[] = {
        {"+CLIP: \"00491701234567\",129\r", "+491701234567"},
        {"+CLIP: \"+491701234567\",145\r", "+491701234567"},
        {"+CLIP: \"491701234567\",145\r", "+491701234567"},
        {"+CLIP: \"01701234567\",129\r", "01701234567"},
        {"+CLIP: \"\",128\r", ""},
        {"+CLIP: \"\"\r", ""},
        {"+CLIP:\r", ""},
        {"+CLIP: \"12345678901234567890123456789012345678\",129\r", "+123456789012345678901234567890"},
    };
    for (const auto& c : cases) {
        const SGsmLine l = ParseGsmLine(c.line, "");
        EXPECT_EQ(l.kind, EGsmLine::IncomingCall) << c.line;
        EXPECT_EQ(l.strText, c.caller) << c.line;
    }
}

TEST(GsmLines, CellBroadcastPosition) {
    // Channel 221, serial 0010: 12 digits packed as 7-bit text.
    EXPECT_EQ(ParseGsmLine("001000DD001131D98C56B3DD7039584C0600\r", "").strText, "123456789012");
    EXPECT_EQ(ParseGsmLine("001000DD0011C8329BFD06\r", "").strText, "");               // too short
    // As long as the first case, with only the octets 4C06 changed to 0C0F: the right length alone
    // does not yield a text.
    EXPECT_EQ(ParseGsmLine("001000DD001131D98C56B3DD7039580C0F00\r", "").strText, ""); // not digits
}

TEST(GsmLines, CommandSmsPrefix) {
    // The prefix matches in either case, but only at the very start of the text.
    for (const char* text : {"TLN Get x", "tln", "#B#TLN x", "#b#tln"})
        EXPECT_TRUE(IsCommandSmsText(text)) << text;
    for (const char* text : {"TL", "xTLN", "", "#B#TL"})
        EXPECT_FALSE(IsCommandSmsText(text)) << text;
}

} // namespace
