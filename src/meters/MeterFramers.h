#pragma once
// The framers of the answers that the meter drivers read from their ports themselves. Pure: bytes
// in, verdict out (ports/Framing.h); the reads and the time-outs stay with the drivers.
//
//   Modbus reply    the function-04 reply of the RS485 meters read with the program's own frames:
//                   slave, 0x04, byte count, data, two CRC bytes. Whole at its length (byte count
//                   + 5); refused when the CRC over all but the last two bytes is not the last two
//                   (low byte first).
//   DL/T 645 reply  the answer of a DL/T 645 meter: a head of 10 bytes (0x68, six address bytes,
//                   0x68, control, data length L), then L data bytes, the byte sum and the end
//                   byte 0x16. The wake-up bytes 0xFE before the head are skipped and not kept.
//                   The head is refused when it does not carry 0x68 as its first and eighth
//                   byte, the frame when the sum of the head and the data is not the sum byte or
//                   when the end byte is not 0x16.
//   loopback echo   the test text of the line-loop test, as a plug that loops TX to RX sends it
//                   back: whole when the whole text came back, refused at the first byte that
//                   differs from it.
//
// Each takes the first byte it gets as the first byte of its frame (the DL/T 645 reply the first
// byte that is no wake-up byte): the drivers empty the port before they ask, and bytes before a
// frame make it no answer. Each also says how many bytes its frame still misses at least, so that
// a driver can ask the port for all of them in one read and the read ends as soon as they are
// there.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ports/Framing.h"

// A framer whose frame has a length known from its first bytes.
class ICountedFramer : public IFramer {
public:
    // Bytes still missing from the frame as far as they are known (at least 1 while the framer
    // needs more; 0 once it said Complete or Error).
    virtual int Missing() const = 0;
};

class CModbusReplyFramer final : public ICountedFramer {
public:
    // byteCount: the data bytes the request asked for.
    explicit CModbusReplyFramer(int byteCount);

    EFrameStatus Feed(std::uint8_t byte) override;
    std::string_view Kept() const override { return m_kept; }
    EFrameError Why() const override { return m_why; }
    int Missing() const override;

private:
    std::size_t m_length;
    std::string m_kept;
    EFrameStatus m_status = EFrameStatus::NeedMore;
    EFrameError m_why = EFrameError::None;
};

constexpr int kDLT645SumLength = 2; // the byte sum and the end byte after the data

class CDLT645ReplyFramer final : public ICountedFramer {
public:
    EFrameStatus Feed(std::uint8_t byte) override;
    std::string_view Kept() const override { return m_kept; }
    EFrameError Why() const override { return m_why; }
    int Missing() const override;

private:
    std::size_t Length() const; // the whole frame's length once the head is in, else the head's
    std::string m_kept;
    EFrameStatus m_status = EFrameStatus::NeedMore;
    EFrameError m_why = EFrameError::None;
};

class CLoopbackEchoFramer final : public ICountedFramer {
public:
    // text: the bytes sent, which must come back; it must outlive the framer.
    explicit CLoopbackEchoFramer(std::string_view text) : m_text(text) {}

    EFrameStatus Feed(std::uint8_t byte) override;
    std::string_view Kept() const override { return m_kept; }
    EFrameError Why() const override { return m_why; }
    int Missing() const override;

private:
    std::string_view m_text;
    std::string m_kept;
    EFrameStatus m_status = EFrameStatus::NeedMore;
    EFrameError m_why = EFrameError::None;
};

// The test text of the line-loop test: "test_LoopbackRead" with its closing zero, 18 bytes.
constexpr std::string_view kLoopbackText{"test_LoopbackRead", 18};

// The bytes a framer kept, as the frame decoders take them.
inline std::span<const std::uint8_t> FrameBytes(const IFramer& framer) {
    const std::string_view kept = framer.Kept();
    return {reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()};
}

// Every framer of the meter drivers by protocol name (the folders of their captures): the
// Modbus reply to a read of one float (4 data bytes), the DL/T 645 reply, the loopback echo.
std::span<const SFramerEntry> MeterFramers();
