// The own frames of the RS485 meters: Modbus CRC and function-04 frames, DL/T 645 read frames
// and the decoding of their replies.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "meters/DLT645Frames.h"
#include "meters/ModbusMeterFrames.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A function-04 reply of slave 1 carrying the four data bytes, with a correct CRC.
Bytes ModbusReply(Bytes data) {
    Bytes reply{0x01, 0x04, static_cast<std::uint8_t>(data.size())};
    reply.insert(reply.end(), data.begin(), data.end());
    const std::uint16_t crc = CalcModbusCRC16(reply, 0, static_cast<int>(reply.size()));
    // CalcModbusCRC16 returns the CRC with its two bytes swapped, so the high byte goes out first
    // here. For 01 04 00 4E 00 02 it returns 0x11DC, and the wire carries 11, then DC.
    reply.push_back(static_cast<std::uint8_t>(crc >> 8));
    reply.push_back(static_cast<std::uint8_t>(crc));
    return reply;
}

// A DL/T 645 answer head and tail: control, identifier wire bytes and value bytes (as sent,
// already plus 0x33), with a correct check sum unless told otherwise.
struct SDltReply {
    // The ten bytes up to and including the length byte.
    Bytes head;
    // The data bytes, the check sum and the end byte 0x16.
    Bytes tail;
};
SDltReply DltReply(std::uint8_t control, Bytes data) {
    SDltReply r;
    r.head = {0x68, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x68, control, static_cast<std::uint8_t>(data.size())};
    r.tail = data;
    // The sum covers the head and the data, cut to one byte. For control 0x81 with data 44 E9 78
    // 45 the head gives 0xEB and the data 0xEA; together they make 0x1D5, so 0xD5 is sent.
    r.tail.push_back(
        static_cast<std::uint8_t>(DLT645ByteSum(r.head, 10) + DLT645ByteSum(data, static_cast<int>(data.size()))));
    r.tail.push_back(0x16);
    return r;
}

TEST(ModbusFrameTest, RequestBytesAndCrcOrder) {
    // The CRC of 01 04 00 4E 00 02 is 0xDC11 (low byte 0x11 goes first).
    EXPECT_EQ(BuildModbusReadInputRequest(1, 78, 4),
              (std::array<std::uint8_t, 8>{0x01, 0x04, 0x00, 0x4E, 0x00, 0x02, 0x11, 0xDC}));
    const Bytes request{0x01, 0x04, 0x00, 0x4E, 0x00, 0x02};
    EXPECT_EQ(CalcModbusCRC16(request, 0, 6), 0x11DC) << "bytes swapped: the high byte is sent first";
    // An empty range leaves the CRC at its start value.
    EXPECT_EQ(CalcModbusCRC16(request, 0, 0), 0xFFFF);
    EXPECT_EQ(CalcModbusCRC16(request, 2, 99), CalcModbusCRC16(request, 2, 6)) << "a range past the data is cut";
    // Register 2034 is 0x07F2 and travels high byte first, as bytes 2 and 3 of the request.
    EXPECT_EQ(BuildModbusReadInputRequest(1, 2034, 4)[2], 0x07);
    EXPECT_EQ(BuildModbusReadInputRequest(1, 2034, 4)[3], 0xF2);
    // Four data bytes plus slave, function, byte count and two CRC bytes make 9.
    EXPECT_EQ(ModbusReplyLength(4), 9);
}

TEST(ModbusFrameTest, FloatReplies) {
    struct SCase {
        const char* name;
        Bytes reply;
        bool ok;
        double value;
    };
    Bytes badCrc = ModbusReply({0x42, 0x48, 0x00, 0x00});
    badCrc.back() ^= 0x01;
    // The data bytes are an IEEE float, high byte first: 0x42480000 is 1.5625 x 2^5 = 50. Infinity
    // and NaN come with a correct CRC, so they are refused for their value alone.
    const SCase cases[] = {
        {"50 Hz", ModbusReply({0x42, 0x48, 0x00, 0x00}), true, 50.0},
        {"0.125 kWh", ModbusReply({0x3E, 0x00, 0x00, 0x00}), true, 0.125},
        {"negative", ModbusReply({0xC3, 0x48, 0x00, 0x00}), true, -200.0},
        {"CRC wrong", badCrc, false, 0},
        {"short", Bytes{0x01, 0x04, 0x04, 0x42, 0x48, 0x00}, false, 0},
        {"infinity", ModbusReply({0x7F, 0x80, 0x00, 0x00}), false, 0},
        {"NaN", ModbusReply({0x7F, 0xC0, 0x00, 0x00}), false, 0},
    };
    for (const SCase& c : cases) {
        const auto value = DecodeModbusFloatReply(c.reply, 4);
        EXPECT_EQ(value.has_value(), c.ok) << c.name;
        // An empty result must not be dereferenced, so the value is compared only where one is
        // both expected and present.
        if (value && c.ok) {
            EXPECT_DOUBLE_EQ(*value, c.value) << c.name;
        }
    }
}

TEST(DLT645FrameTest, ReadRequestBytes) {
    // The frequency identifier B664 travels as 97 E9.
    const auto frame = BuildDLT645ReadRequest(0x97, 0xE9);
    // Each identifier byte is sent plus 0x33, low byte first: 0x64 becomes 0x97 and 0xB6 becomes
    // 0xE9. Byte 12 is the check sum; its 0x00 here is not compared, because the loop skips it and
    // it is checked against the sum of the twelve bytes before it.
    const std::array<std::uint8_t, 14> expected{0x68, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
                                                0x68, 0x01, 0x02, 0x97, 0xE9, 0x00, 0x16};
    for (std::size_t i = 0; i < 14; ++i)
        if (i != 12) {
            EXPECT_EQ(frame[i], expected[i]) << i;
        }
    EXPECT_EQ(frame[12], DLT645ByteSum(frame, 12));
    EXPECT_EQ(DLT645ByteSum(kDLT645TimeRequest, 12), 0xA0) << "the probe's time request carries its own sum";
    // 0xFF + 0x02 is 0x101, and only the low byte stays.
    EXPECT_EQ(DLT645ByteSum(Bytes{0xFF, 0x02}, 2), 0x01);
    EXPECT_EQ(DLT645ByteSum(Bytes{0x10}, 5), 0x10) << "a count past the data is cut";
}

TEST(DLT645FrameTest, Replies) {
    struct SCase {
        const char* name;
        SDltReply reply;
        int divisor;
        bool frequency;
        EDLT645Error error;
        double value;
    };
    SDltReply badSum = DltReply(0x81, {0x44, 0xE9, 0x78, 0x45});
    // With four data bytes in the tail, index 4 is the check sum.
    badSum.tail[4] ^= 0x01;
    SDltReply badHead = DltReply(0x81, {0x44, 0xE9, 0x78, 0x45});
    // Index 7 is the second 0x68, the one after the address.
    badHead.head[7] = 0x00;
    SDltReply badEnd = DltReply(0x81, {0x44, 0xE9, 0x78, 0x45});
    badEnd.tail.back() = 0x17;
    // The first two data bytes are the identifier; the value follows, each byte less 0x33. So 78
    // 45 becomes 45 12, which read from the last byte is 1245, and the divisor 100 makes it 12.45.
    // For a frequency, 83 85 gives 50 52, or 52.50 Hz, which is still taken, while 84 85 gives
    // 52.51 Hz and is refused.
    const SCase cases[] = {
        {"BCD least significant first", DltReply(0x81, {0x44, 0xE9, 0x78, 0x45}), 1, false, EDLT645Error::None, 1245},
        {"divisor", DltReply(0x81, {0x44, 0xE9, 0x78, 0x45}), 100, false, EDLT645Error::None, 12.45},
        {"zero", DltReply(0x81, {0x44, 0xE9, 0x33, 0x33}), 1, false, EDLT645Error::None, 0},
        {"four value bytes", DltReply(0x81, {0x43, 0xC3, 0x45, 0x67, 0x89, 0x33}), 1, false, EDLT645Error::None,
         563412},
        {"55 Hz refused", DltReply(0x81, {0x97, 0xE9, 0x33, 0x88}), 100, true, EDLT645Error::Frequency, 0},
        {"60 Hz taken", DltReply(0x81, {0x97, 0xE9, 0x33, 0x93}), 100, true, EDLT645Error::None, 60},
        {"52.5 Hz edge", DltReply(0x81, {0x97, 0xE9, 0x83, 0x85}), 100, true, EDLT645Error::None, 52.5},
        {"52.51 Hz", DltReply(0x81, {0x97, 0xE9, 0x84, 0x85}), 100, true, EDLT645Error::Frequency, 0},
        {"abnormal answer", DltReply(0xC1, {0x35}), 1, false, EDLT645Error::Control, 0},
        {"identifier only", DltReply(0x81, {0x44, 0xE9}), 1, false, EDLT645Error::Length, 0},
        {"not BCD", DltReply(0x81, {0x44, 0xE9, 0x33 + 0x0A}), 1, false, EDLT645Error::Bcd, 0},
        {"nine value bytes", DltReply(0x81, {0x44, 0xE9, 0x34, 0x34, 0x34, 0x34, 0x34, 0x34, 0x34, 0x34, 0x34}), 1,
         false, EDLT645Error::Length, 0},
        {"check sum", badSum, 1, false, EDLT645Error::CheckSum, 0},
        {"end byte", badEnd, 1, false, EDLT645Error::End, 0},
        {"head", badHead, 1, false, EDLT645Error::Head, 0},
    };
    for (const SCase& c : cases) {
        const SDLT645Value r = DecodeDLT645Reply(c.reply.head, c.reply.tail, c.divisor, c.frequency);
        EXPECT_EQ(r.error, c.error) << c.name;
        if (c.error == EDLT645Error::None) {
            EXPECT_DOUBLE_EQ(r.dValue, c.value) << c.name;
        }
    }
    const SDltReply ok = DltReply(0x81, {0x44, 0xE9, 0x78, 0x45});
    // The length byte in the head still announces four data bytes, so a tail that lacks its last
    // byte is a length error, not an end byte error.
    EXPECT_EQ(DecodeDLT645Reply(ok.head, std::span(ok.tail).first(ok.tail.size() - 1), 1, false).error,
              EDLT645Error::Length);
}

} // namespace
