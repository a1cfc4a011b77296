/*
 * Builds the read request and turns a reply, held as separate head and tail buffers, into a number
 * or a reason for refusal. The length byte of the head decides how long the tail must be and where
 * its check sum and end byte lie. Decoding stops at the first failed check and leaves the value at
 * 0.0. Nothing is kept between calls.
 */
#include "meters/DLT645Frames.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kReadAnswer = 0x81;
constexpr std::uint8_t kOffset = 0x33;
constexpr int kMaxValueBytes = 8;

bool InFrequencyWindow(double f) {
    return (f >= 47.5 && f <= 52.5) || (f >= 57.5 && f <= 62.5);
}

} // namespace

std::uint8_t DLT645ByteSum(std::span<const std::uint8_t> data, int count) {
    count = std::clamp(count, 0, static_cast<int>(data.size()));
    std::uint8_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum = static_cast<std::uint8_t>(sum + data[static_cast<std::size_t>(i)]);
    return sum;
}

std::array<std::uint8_t, 14> BuildDLT645ReadRequest(std::uint8_t wireDI0, std::uint8_t wireDI1) {
    std::array<std::uint8_t, 14> frame{kDLT645Start, 0x99, 0x99, 0x99,    0x99,    0x99, 0x99,
                                       kDLT645Start, 0x01, 0x02, wireDI0, wireDI1, 0,    kDLT645End};
    // The sum covers the 12 bytes before its own place, so it must come after the identifier bytes
    // are set.
    frame[12] = DLT645ByteSum(frame, 12);
    return frame;
}

std::optional<int> DLT645HeadLength(std::span<const std::uint8_t> head) {
    if (head.size() < kDLT645HeadLength || head[0] != kDLT645Start || head[7] != kDLT645Start)
        return std::nullopt;
    return head[9];
}

SDLT645Value DecodeDLT645Reply(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail, int divisor,
                               bool frequency) {
    SDLT645Value result;
    const auto length = DLT645HeadLength(head);
    if (!length) {
        result.error = EDLT645Error::Head;
        return result;
    }
    const int L = *length;
    // Keeps the reads of tail[L] and tail[L + 1] below in bounds; bytes beyond them are ignored.
    if (static_cast<int>(tail.size()) < L + 2) {
        result.error = EDLT645Error::Length;
        return result;
    }
    const std::uint8_t sum = static_cast<std::uint8_t>(DLT645ByteSum(head, kDLT645HeadLength) + DLT645ByteSum(tail, L));
    if (sum != tail[static_cast<std::size_t>(L)]) {
        result.error = EDLT645Error::CheckSum;
        return result;
    }
    if (tail[static_cast<std::size_t>(L) + 1] != kDLT645End) {
        result.error = EDLT645Error::End;
        return result;
    }
    // An abnormal answer (control 0xC1) carries an error byte, not a value.
    if (head[8] != kReadAnswer) {
        result.error = EDLT645Error::Control;
        return result;
    }
    if (L <= 2 || L - 2 > kMaxValueBytes) {
        result.error = EDLT645Error::Length;
        return result;
    }
    double value = 0.0;
    double scale = 1.0;
    for (int i = 2; i < L; ++i) {
        // The subtraction wraps modulo 256: a byte of 0x32 becomes 0xFF and fails the digit test.
        const std::uint8_t pair = static_cast<std::uint8_t>(tail[static_cast<std::size_t>(i)] - kOffset);
        if ((pair >> 4) > 9 || (pair & 0x0F) > 9) {
            result.error = EDLT645Error::Bcd;
            return result;
        }
        // Value bytes 0x83 0x55 become 0x50 and 0x22, so 50 + 22 * 100 = 2250; a divisor of 10
        // makes it 225.0.
        value += ((pair >> 4) * 10 + (pair & 0x0F)) * scale;
        scale *= 100.0;
    }
    if (divisor > 1)
        value /= divisor;
    // Tested after the division, since the window is in whole units.
    if (frequency && !InFrequencyWindow(value)) {
        result.error = EDLT645Error::Frequency;
        return result;
    }
    result.dValue = value;
    return result;
}
