#include "meters/SMLTelegram.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <span>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "meters/EDLRecord.h"
#include "meters/MeterAccess.h"
#include "meters/MeterProtocolFile.h"
#include "meters/SMLCrc.h"
#include "meters/SMLDecoder.h"
#include "ports/IrdaPort.h"

namespace {

constexpr int kWaitMs = 10000;
constexpr int kLastIndex = 2047;
constexpr int kShortest = 50; // a telegram whose last index is this or less is refused
constexpr int kReReads = 5;
constexpr int kTelegramGraceSeconds = 180;
constexpr int kRequestPauseMs = 11000;
constexpr int kTotalSlot = 0;    // total energy 1.8.0
constexpr int kTariff1Slot = 33; // tariff-1 energy 1.8.1

std::mutex g_beepMutex;
std::function<void(int, int)> g_beep;

struct SCrcPair {
    std::uint16_t computed = 0;
    std::uint16_t received = 0;
};

// The CRC over the bytes before the two CRC bytes and the CRC the telegram carries; both 0 when n
// (the index of the last byte) leaves no room for them.
SCrcPair CrcOf(std::span<const std::uint8_t> buffer, int n, int variant) {
    if (n < 2 || n > kLastIndex)
        return {};
    const auto index = static_cast<std::size_t>(n);
    return {CalcCRC16X25(buffer.first(index - 1), variant),
            static_cast<std::uint16_t>(buffer[index - 1] << 8 | buffer[index])};
}

// True when the telegram's CRC matches in either of the two forms meters use.
bool CrcPasses(std::span<const std::uint8_t> buffer, int n) {
    const SCrcPair crc = CrcOf(buffer, n, 0);
    return n >= 2 && n <= kLastIndex && (crc.computed == crc.received || CrcOf(buffer, n, 1).computed == crc.received);
}

} // namespace

void SetMeterBeep(std::function<void(int hz, int ms)> beep) {
    std::lock_guard lock(g_beepMutex);
    g_beep = std::move(beep);
}

void MeterBeep(int hz, int ms) {
    std::function<void(int, int)> beep;
    {
        std::lock_guard lock(g_beepMutex);
        beep = g_beep;
    }
    if (beep)
        beep(hz, ms);
}

int ReadSMLTelegramOn(IMeterLine& line, int row) {
    row = std::clamp(row, 0, 63);
    SEDLMeter& meter = gTVS.g_EDLMeters[row];
    if (!line.IsOpen())
        return 0;
    const std::int64_t start = static_cast<std::int64_t>(ProgramClock().MonotonicMs());
    line.RaiseLines();
    const bool request = (std::atomic_ref<std::uint32_t>(meter.dwFlags).load(std::memory_order_relaxed) &
                          EDL_FLAG_SEND_SML_REQUEST) != 0;
    const auto useCRC = [&] { return LoadMeterInt(meter.nUseCRC) != 0; };

    std::array<std::uint8_t, 2048> buffer{};
    const auto readTelegram = [&] {
        buffer.fill(0);
        if (request && !line.WriteAll(kSMLRequest))
            return 0; // the meter did not get the request: no telegram to wait for
        const int n = line.WaitForSMLResponse(buffer, kWaitMs);
        line.SetReceived(n);
        return n;
    };

    int n = readTelegram();
    SCrcPair crc = CrcOf(buffer, n, 0);
    if (crc.computed != crc.received) {
        DebugOut("-SML CRC row %d Len %d %04X %04X\n", row, n, crc.computed, crc.received);
        // Some meters form the CRC from start value 0 without complement.
        if (useCRC())
            crc.computed = CrcOf(buffer, n, 1).computed;
    }
    for (int reRead = 0; reRead < kReReads && useCRC() && crc.computed != crc.received && !gTVS.bStop.load();
         ++reRead) {
        MeterBeep((row + 20) * 100, 5);
        buffer.fill(0);
        line.BreakAndFlush();
        n = readTelegram();
        crc = CrcOf(buffer, n, 0);
        if (crc.computed != crc.received)
            DebugOut("-SML CRC row %d Len %d %04X %04X\n", row, n, crc.computed, crc.received);
    }

    // Only an exact match passes: a telegram with a CRC that is merely close is as damaged as any.
    const bool refused = n <= kShortest || n > kLastIndex ||
                         (useCRC() && gTVS.tRunTime >= kTelegramGraceSeconds && crc.computed != crc.received);
    int values = 0;
    if (refused) {
        AddMeterInt(meter.nFailures, 1);
    } else {
        // The thread switches the check off after failed polls (a head pulled out briefly); the
        // first file that passes it again turns it back on as the meter's setting says.
        if (CrcPasses(buffer, n))
            RestoreUseCRC(meter);
        const auto telegram = std::span<const std::uint8_t>(buffer).first(static_cast<std::size_t>(n) + 1);
        DecodeSMLTelegram(row, telegram);
        values = CountMeterValues(meter);
        if (values < 2)
            values = DecodeSMLTelegram(row, telegram);
        // A meter that sends only the tariff-1 energy shows it as its total.
        if (!IsMaskSlotFound(meter.adwFoundMask, kTotalSlot) && IsMaskSlotFound(meter.adwFoundMask, kTariff1Slot)) {
            SetEDLSlotValue(meter, kTotalSlot, GetEDLSlotValue(meter, kTariff1Slot));
            MarkMaskSlotFound(meter.adwFoundMask, kTotalSlot);
        }
        WriteMeterProtocolOnce(meter, GetEDLMeterId(meter), MeterProtocolSMLRecord(telegram), false, values);
        if (values >= 1)
            StoreMeterInt(meter.nFailures, 0);
        StoreMeterInt(meter.nReadMs, static_cast<int>(static_cast<std::int64_t>(ProgramClock().MonotonicMs()) - start));
        if (LoadMeterInt(meter.nMaxValues) < values) {
            StoreMeterInt(meter.nMaxValues, values);
            gTVS.dwReInitRequest.fetch_or(REINIT_METER_ROWS);
        }
    }
    if (request)
        PortPause(kRequestPauseMs, true);
    return values;
}

int ReadSMLTelegram(int row) {
    const int port = LoadMeterInt(gTVS.g_EDLMeters[std::clamp(row, 0, 63)].nPort);
    auto line = MakePortMeterLine(port);
    return ReadSMLTelegramOn(*line, row);
}
