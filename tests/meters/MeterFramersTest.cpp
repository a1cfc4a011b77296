// The framers of the answers the meter drivers read themselves. Each case is read as the drivers
// read it: every read asks for what the framer says it still misses and takes at most what the
// line has ready in one piece. The verdict, what the framer kept, and the bytes left unread for
// the next answer are checked; a read that asked past the frame would take the next answer's bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "meters/DLT645Frames.h"
#include "meters/MeterFramers.h"
#include "meters/ModbusMeterFrames.h"
#include "SimRS485Meters.h"

namespace {

// A function-04 reply of slave 1 with the given data bytes and a correct CRC.
std::string ModbusReply(const std::string& data) {
    std::string reply{'\x01', '\x04', static_cast<char>(data.size())};
    reply += data;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
    const std::uint16_t crc = CalcModbusCRC16(bytes, 0, static_cast<int>(reply.size()));
    reply += static_cast<char>(crc >> 8);
    reply += static_cast<char>(crc);
    return reply;
}

// A DL/T 645 answer to the broadcast address: head, data, byte sum, 0x16 (as the simulated meters
// send it).
std::string DltReply(std::uint8_t control, const std::string& data) { return SimDLT645Frame(control, data); }

std::string Flip(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

using FramerMaker = std::function<std::unique_ptr<ICountedFramer>()>;

FramerMaker FloatReply() {
    return [] { return std::make_unique<CModbusReplyFramer>(4); };
}
FramerMaker Dlt() {
    return [] { return std::make_unique<CDLT645ReplyFramer>(); };
}
FramerMaker Echo() {
    return [] { return std::make_unique<CLoopbackEchoFramer>(kLoopbackText); };
}

struct SFramerCase {
    const char* name;
    FramerMaker make;
    std::string line;    // the bytes the device sent
    std::size_t piece;   // the most bytes one read finds ready
    EFrameStatus status; // the verdict when the framer is done or the line is read out
    EFrameError why;
    std::string kept;   // what the framer holds then
    std::size_t unread; // bytes left for the next answer
};

TEST(MeterFramers, ReadAsTheDriversReadThem) {
    const std::string hz50 = ModbusReply(std::string("\x42\x48\x00\x00", 4));
    const std::string voltage = DltReply(0x81, std::string("\x44\xE9\x78\x45", 4));
    const std::string refused = DltReply(0xC1, "\x35");
    const std::string text(kLoopbackText);
    const std::string wakeUp(4, '\xFE');
    std::string wrongEnd = voltage;
    wrongEnd.back() = '\x17';
    std::string secondStart = voltage;
    secondStart[7] = '\x00';
    std::string twice;
    for (char c : text)
        twice += std::string(2, c);
    constexpr auto NeedMore = EFrameStatus::NeedMore;
    constexpr auto Complete = EFrameStatus::Complete;
    constexpr auto Error = EFrameStatus::Error;
    constexpr auto None = EFrameError::None;
    const SFramerCase cases[] = {
        // The Modbus reply: fixed length, CRC over all but the last two bytes.
        {"Modbus whole", FloatReply(), hz50, 64, Complete, None, hz50, 0},
        {"Modbus in pieces of two", FloatReply(), hz50, 2, Complete, None, hz50, 0},
        {"Modbus with the next reply behind it", FloatReply(), hz50 + hz50, 64, Complete, None, hz50, 9},
        {"Modbus of two data bytes", [] { return std::make_unique<CModbusReplyFramer>(2); },
         ModbusReply(std::string("\x00\x07", 2)), 64, Complete, None, ModbusReply(std::string("\x00\x07", 2)), 0},
        {"Modbus after a noise byte", FloatReply(), std::string(1, '\0') + hz50, 64, Error, EFrameError::BadCheck,
         std::string(1, '\0') + hz50.substr(0, 8), 1},
        {"Modbus CRC wrong", FloatReply(), Flip(hz50, 8), 64, Error, EFrameError::BadCheck, Flip(hz50, 8), 0},
        {"Modbus data wrong", FloatReply(), Flip(hz50, 4), 3, Error, EFrameError::BadCheck, Flip(hz50, 4), 0},
        {"Modbus too short at the time-out", FloatReply(), hz50.substr(0, 6), 64, NeedMore, None, hz50.substr(0, 6), 0},
        // The DL/T 645 reply: head, data of the length in the head, byte sum, end byte.
        {"DL/T 645 whole", Dlt(), voltage, 64, Complete, None, voltage, 0},
        {"DL/T 645 in pieces of three", Dlt(), voltage, 3, Complete, None, voltage, 0},
        {"DL/T 645 abnormal answer", Dlt(), refused, 64, Complete, None, refused, 0},
        {"DL/T 645 with the next answer behind it", Dlt(), voltage + refused, 64, Complete, None, voltage,
         refused.size()},
        {"DL/T 645 after wake-up bytes", Dlt(), wakeUp + voltage, 64, Complete, None, voltage, 0},
        {"DL/T 645 after wake-up bytes in pieces of three", Dlt(), wakeUp + voltage, 3, Complete, None, voltage, 0},
        {"DL/T 645 after wake-up bytes with the next answer behind it", Dlt(), wakeUp + voltage + wakeUp + refused, 64,
         Complete, None, voltage, wakeUp.size() + refused.size()},
        {"DL/T 645 wake-up bytes only at the time-out", Dlt(), wakeUp, 64, NeedMore, None, "", 0},
        {"DL/T 645 wake-up byte inside the head", Dlt(), voltage.substr(0, 1) + wakeUp + voltage.substr(1), 64, Error,
         EFrameError::BadStart, voltage.substr(0, 1) + wakeUp + voltage.substr(1, 5), voltage.size() - 6},
        {"DL/T 645 second start byte wrong", Dlt(), secondStart, 64, Error, EFrameError::BadStart,
         secondStart.substr(0, 10), secondStart.size() - 10},
        {"DL/T 645 sum wrong", Dlt(), Flip(voltage, 14), 64, Error, EFrameError::BadCheck, Flip(voltage, 14), 0},
        {"DL/T 645 value byte wrong", Dlt(), Flip(voltage, 12), 5, Error, EFrameError::BadCheck, Flip(voltage, 12), 0},
        {"DL/T 645 end byte wrong", Dlt(), wrongEnd, 64, Error, EFrameError::BadEnd, wrongEnd, 0},
        {"DL/T 645 end byte missing at the time-out", Dlt(), voltage.substr(0, voltage.size() - 1), 64, NeedMore, None,
         voltage.substr(0, voltage.size() - 1), 0},
        {"DL/T 645 head too short at the time-out", Dlt(), voltage.substr(0, 6), 64, NeedMore, None,
         voltage.substr(0, 6), 0},
        {"DL/T 645 data too short at the time-out", Dlt(), voltage.substr(0, 12), 64, NeedMore, None,
         voltage.substr(0, 12), 0},
        // The loopback echo: the text as it was sent.
        {"echo whole", Echo(), text, 64, Complete, None, text, 0},
        {"echo in pieces of five", Echo(), text, 5, Complete, None, text, 0},
        {"echo twice", Echo(), text + text, 64, Complete, None, text, text.size()},
        {"echo after a noise byte", Echo(), "\x7F" + text, 64, Error, EFrameError::BadCheck, "", text.size()},
        {"every byte echoed twice", Echo(), twice, 64, Error, EFrameError::BadCheck, "t", twice.size() - 2},
        {"echo too short at the time-out", Echo(), text.substr(0, 9), 64, NeedMore, None, text.substr(0, 9), 0},
    };
    for (const SFramerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto framer = c.make();
        std::size_t at = 0;
        EFrameStatus status = NeedMore;
        while (status == NeedMore && at < c.line.size()) {
            const int missing = framer->Missing();
            ASSERT_GE(missing, 1) << "a framer that needs more asks for at least one byte";
            const std::size_t take = std::min({static_cast<std::size_t>(missing), c.piece, c.line.size() - at});
            for (std::size_t i = 0; i < take && status == NeedMore; ++i)
                status = framer->Feed(static_cast<std::uint8_t>(c.line[at++]));
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(framer->Why(), c.why);
        EXPECT_EQ(framer->Kept(), c.kept);
        EXPECT_EQ(c.line.size() - at, c.unread);
        EXPECT_EQ(framer->Missing() == 0, status != NeedMore);
        if (status != NeedMore) {
            EXPECT_EQ(framer->Feed(0x00), status) << "a framer that is done stays done";
        }
    }
}

// A whole reply the framer passes is one the decoders take, and the Missing() of a DL/T 645 reply
// follows the length in its head.
TEST(MeterFramers, WholeRepliesGoToTheDecoders) {
    CModbusReplyFramer modbus(4);
    for (char c : ModbusReply(std::string("\x3E\x00\x00\x00", 4)))
        modbus.Feed(static_cast<std::uint8_t>(c));
    const auto value = DecodeModbusFloatReply(FrameBytes(modbus), 4);
    ASSERT_TRUE(value.has_value());
    EXPECT_DOUBLE_EQ(*value, 0.125);

    const std::string reply = DltReply(0x81, std::string("\x44\xE9\x78\x45", 4));
    CDLT645ReplyFramer dlt;
    for (std::size_t i = 0; i < kDLT645HeadLength; ++i)
        dlt.Feed(static_cast<std::uint8_t>(reply[i]));
    EXPECT_EQ(dlt.Missing(), 4 + kDLT645SumLength) << "the data length of the head, the sum and the end byte";
    for (std::size_t i = kDLT645HeadLength; i < reply.size(); ++i)
        dlt.Feed(static_cast<std::uint8_t>(reply[i]));
    const auto frame = FrameBytes(dlt);
    const SDLT645Value decoded =
        DecodeDLT645Reply(frame.first(kDLT645HeadLength), frame.subspan(kDLT645HeadLength), 1, false);
    EXPECT_EQ(decoded.error, EDLT645Error::None);
    EXPECT_DOUBLE_EQ(decoded.dValue, 1245);
}

} // namespace
