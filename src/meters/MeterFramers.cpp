/*
 * Collects the bytes of a meter's answer one at a time and gives a verdict as soon as the frame is
 * whole or cannot be right. Each framer appends to its kept bytes, compares their count with the
 * expected length and checks the content; a verdict is final, and bytes fed after it are neither
 * kept nor judged. The missing count comes from the same length and status, so it changes with
 * every byte kept. The table at the end makes a fresh framer by protocol name.
 */
#include "meters/MeterFramers.h"

#include <algorithm>
#include <memory>

#include "meters/DLT645Frames.h"
#include "meters/ModbusMeterFrames.h"

namespace {

constexpr std::size_t kDLT645LengthByte = 9;

// The min keeps the unsigned subtraction from wrapping, and the floor of 1 keeps a reader asking
// while there is no verdict.
int Left(std::size_t length, std::size_t kept, EFrameStatus status) {
    if (status != EFrameStatus::NeedMore)
        return 0;
    return static_cast<int>(std::max<std::size_t>(length - std::min(length, kept), 1));
}

} // namespace

// --- Modbus reply ---

CModbusReplyFramer::CModbusReplyFramer(int byteCount)
    : m_length(static_cast<std::size_t>(std::max(ModbusReplyLength(byteCount), 3))) {}

EFrameStatus CModbusReplyFramer::Feed(std::uint8_t byte) {
    if (m_status != EFrameStatus::NeedMore)
        return m_status;
    // Appended before the view is taken below, as growth may move the string's storage.
    m_kept += static_cast<char>(byte);
    if (m_kept.size() < m_length)
        return m_status;
    const auto bytes = FrameBytes(*this);
    // For 4 data bytes the length is 9: the CRC runs over bytes 0 to 6 and is compared with bytes
    // 7 and 8.
    const std::uint16_t crc = CalcModbusCRC16(bytes, 0, static_cast<int>(m_length) - 2);
    if (bytes[m_length - 2] != (crc >> 8) || bytes[m_length - 1] != (crc & 0xFF)) {
        m_why = EFrameError::BadCheck;
        return m_status = EFrameStatus::Error;
    }
    return m_status = EFrameStatus::Complete;
}

int CModbusReplyFramer::Missing() const {
    return Left(m_length, m_kept.size(), m_status);
}

// --- DL/T 645 reply ---

std::size_t CDLT645ReplyFramer::Length() const {
    if (m_kept.size() < kDLT645HeadLength)
        return kDLT645HeadLength;
    // The cast keeps a length byte of 0x80 or more from turning negative where char is signed.
    // With L = 6 the frame is 10 + 6 + 2 = 18 bytes, so the missing count goes from 1 to 8 when
    // the head completes.
    return kDLT645HeadLength + static_cast<std::uint8_t>(m_kept[kDLT645LengthByte]) + kDLT645SumLength;
}

EFrameStatus CDLT645ReplyFramer::Feed(std::uint8_t byte) {
    if (m_status != EFrameStatus::NeedMore)
        return m_status;
    // Many meters send wake-up bytes before their answer: they are no part of the frame.
    if (m_kept.empty() && byte == kDLT645WakeUp)
        return m_status;
    m_kept += static_cast<char>(byte);
    const auto bytes = FrameBytes(*this);
    // The head is judged when it is whole: a short head is a missing answer, whatever it began with.
    if (m_kept.size() == kDLT645HeadLength && !DLT645HeadLength(bytes)) {
        m_why = EFrameError::BadStart;
        return m_status = EFrameStatus::Error;
    }
    if (m_kept.size() < Length())
        return m_status;
    // The sum covers the head and the data; the end byte follows it.
    const int sumAt = static_cast<int>(m_kept.size()) - kDLT645SumLength;
    if (DLT645ByteSum(bytes, sumAt) != bytes[static_cast<std::size_t>(sumAt)]) {
        m_why = EFrameError::BadCheck;
        return m_status = EFrameStatus::Error;
    }
    if (bytes.back() != kDLT645End) {
        m_why = EFrameError::BadEnd;
        return m_status = EFrameStatus::Error;
    }
    return m_status = EFrameStatus::Complete;
}

int CDLT645ReplyFramer::Missing() const {
    return Left(Length(), m_kept.size(), m_status);
}

// --- loopback echo ---

EFrameStatus CLoopbackEchoFramer::Feed(std::uint8_t byte) {
    if (m_status != EFrameStatus::NeedMore)
        return m_status;
    // The size test comes first, so the text is not indexed past its end. A differing byte is not
    // kept: the kept bytes are always a matching start of the text.
    if (m_kept.size() >= m_text.size() || static_cast<std::uint8_t>(m_text[m_kept.size()]) != byte) {
        m_why = EFrameError::BadCheck;
        return m_status = EFrameStatus::Error;
    }
    m_kept += static_cast<char>(byte);
    if (m_kept.size() == m_text.size())
        m_status = EFrameStatus::Complete;
    return m_status;
}

int CLoopbackEchoFramer::Missing() const {
    return Left(m_text.size(), m_kept.size(), m_status);
}

// --- the table of protocols ---

namespace {

std::unique_ptr<IFramer> MakeModbusFloatReply() {
    return std::make_unique<CModbusReplyFramer>(4);
}
std::unique_ptr<IFramer> MakeDLT645Reply() {
    return std::make_unique<CDLT645ReplyFramer>();
}
std::unique_ptr<IFramer> MakeLoopbackEcho() {
    return std::make_unique<CLoopbackEchoFramer>(kLoopbackText);
}

} // namespace

std::span<const SFramerEntry> MeterFramers() {
    static const SFramerEntry entries[] = {
        {"modbus-float-reply", MakeModbusFloatReply},
        {"dlt645-reply", MakeDLT645Reply},
        {"loopback-echo", MakeLoopbackEcho},
    };
    return entries;
}
