#include "meters/IEC1107Pushed.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "meters/EDLRecord.h"
#include "meters/MeterAccess.h"
#include "meters/MeterProtocolFile.h"
#include "meters/ModeCDecoder.h"
#include "ports/IrdaPort.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kBufferSize = 20480;
constexpr int kLeastRead = 151;     // a read needs more than 150 bytes
constexpr int kLeastTelegram = 161; // characters from '/' on
constexpr int kMostTelegram = 20479;
constexpr int kProtocolFrom = 51; // a telegram this long goes to the protocol file

// One read: the first byte within maxWaitMs, then bytes until a gap or a full buffer.
int ReadOnce(IMeterLine& line, std::span<std::uint8_t> buffer, int maxWaitMs) {
    const std::int64_t start = static_cast<std::int64_t>(ProgramClock().MonotonicMs());
    std::int64_t last = start;
    std::size_t total = 0;
    while (total < buffer.size() && !ProgramStopping()) {
        const int n = line.Read(buffer.subspan(total));
        if (n < 0)
            return total > 0 ? static_cast<int>(total) : n;
        const std::int64_t now = static_cast<std::int64_t>(ProgramClock().MonotonicMs());
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            last = now;
        } else if (total > 0 ? now - last >= PUSHED_GAP_MS : now - start >= maxWaitMs) {
            break;
        }
    }
    return static_cast<int>(total);
}

// The bytes end with a whole telegram: their last '/' has a '!' after it (a telegram begun after
// it would still be coming).
bool EndsWithWholeTelegram(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t slash = text.rfind('/');
    return slash != std::string_view::npos && text.find('!', slash) != std::string_view::npos;
}

void ClearFoundMask(SEDLMeter& meter) {
    for (std::uint32_t& word : meter.adwFoundMask)
        std::atomic_ref<std::uint32_t>(word).store(0, std::memory_order_relaxed);
}

} // namespace

int ReadPushedBytes(IMeterLine& line, std::span<std::uint8_t> buffer, int maxWaitMs) {
    const int first = ReadOnce(line, buffer, maxWaitMs);
    if (first <= 0 || static_cast<std::size_t>(first) >= buffer.size() || ProgramStopping())
        return first;
    if (EndsWithWholeTelegram(buffer.first(static_cast<std::size_t>(first))))
        return first;
    const int second = ReadOnce(line, buffer.subspan(static_cast<std::size_t>(first)), maxWaitMs);
    return second < 0 ? first : first + second;
}

int ReadIEC1107PushedOn(IMeterLine& line, int port, int row, int maxWaitMs) {
    row = std::clamp(row, 0, 63);
    SEDLMeter& meter = gTVS.g_EDLMeters[row];
    int baud = GetMeterSetting(GetEDLMeterId(meter), "IEC1107Baudrate");
    if (baud <= 0)
        baud = 9600;
    const bool pushedPort = GetPortField(port, &SPortInfo::PortType) == PORT_EDL_BLOCK_PUSH;
    if (LoadMeterInt(meter.bProtocolWritten) == 0)
        PortPause(4500, true);
    else if (!pushedPort)
        PortPause(500, true);
    if (!line.ConfigurePushed(baud, !pushedPort))
        DebugOut("-!-SetCommState nComPort %d Baud %d\n", port, baud);
    PortPause(50, true);
    const std::int64_t start = static_cast<std::int64_t>(ProgramClock().MonotonicMs());

    std::array<std::uint8_t, kBufferSize> buffer{};
    const int n = ReadPushedBytes(line, std::span(buffer).first(PUSHED_READ_BYTES), maxWaitMs);
    if (n < 0)
        return 0;
    const std::string_view read(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    const std::size_t slash = read.find('/');
    if (n < kLeastRead || slash == std::string_view::npos || read.find('!', slash) == std::string_view::npos) {
        DebugOut("---ReadIEC1107Pushed nComPort %d Len %d\n", port, n);
        return 0;
    }
    const char* from = reinterpret_cast<const char*>(buffer.data()) + slash;
    const std::string_view text(from, strnlen(from, buffer.size() - slash));
    if (text.size() < kLeastTelegram || text.size() > kMostTelegram)
        return 0;

    // Each telegram is decoded from an empty found mask, so slots the meter no longer sends go.
    ClearFoundMask(meter);
    DecodeEDLStringModeC(row, 0, text);
    const int values =
        FinishGoodRead(meter, static_cast<int>(static_cast<std::int64_t>(ProgramClock().MonotonicMs()) - start));

    if (text.size() >= kProtocolFrom && LoadMeterInt(meter.bProtocolWritten) == 0) {
        const SEDLSnapshot now = TakeEDLSnapshot(meter);
        SMeterProtocolTrailer trailer;
        trailer.row = row;
        trailer.meterId = now.meterId;
        trailer.uFactor = now.nUFactor;
        trailer.iFactor = now.nIFactor;
        trailer.values = values;
        trailer.adwFoundMask[0] = now.adwFoundMask[0];
        trailer.adwFoundMask[1] = now.adwFoundMask[1];
        trailer.crcOk = false; // a pushed telegram carries no block check
        WriteMeterProtocolOnce(meter, now.ident, MeterProtocolTextRecord({}, text, trailer), true, values);
    }
    line.SetReceived(static_cast<int>(text.size()));
    return values;
}

int ReadIEC1107Pushed(int port, int row, int maxWaitMs) {
    auto line = MakePortMeterLine(port);
    return ReadIEC1107PushedOn(*line, port, row, maxWaitMs);
}

int CPushRhythm::NextWaitMs() const {
    return m_periodMs > 0 ? 2 * m_periodMs : PUSHED_FIRST_WAIT_MS;
}

void CPushRhythm::Read(bool telegram, std::uint64_t nowMs) {
    // Only two telegrams read one after the other show the period: a failed read between them
    // would count a telegram that did not come as part of it.
    if (telegram && m_lastRead) {
        const std::uint64_t gap = nowMs > m_lastMs ? nowMs - m_lastMs : 0;
        m_periodMs = static_cast<int>(std::clamp<std::uint64_t>(gap, PUSHED_PERIOD_FLOOR_MS, PUSHED_PERIOD_CEILING_MS));
    }
    m_lastRead = telegram;
    m_lastMs = nowMs;
}
