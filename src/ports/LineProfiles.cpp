/*
 * Turns a profile number and a requested baud rate into plain values: frame and modem-line
 * settings, event mask, queue size and time-outs, and from the time-outs the longest wait of one
 * read or write. The profile functions all draw on one constant table, and no function keeps
 * state, so calls need no lock. Baud rates are checked in MapBaudRate alone; the builders of line
 * settings store the rate as given, so it has to be mapped first.
 */
#include "ports/LineProfiles.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

constexpr dword kWatchAll = EV_RXCHAR | EV_TXEMPTY | EV_BREAK | EV_ERR; // 0xC5
constexpr dword kWatchNoBreak = EV_RXCHAR | EV_TXEMPTY | EV_ERR;        // 0x85

// One row per profile, in profile order; the last row is the default of any other number.
constexpr SLineProfile kProfiles[LINE_PROFILE_COUNT + 1] = {
    /* 0 */ {EDcbKind::PresetTextN, kWatchAll, 2048, {300, 50, 300, 5, 100}, false},
    /* 1 */ {EDcbKind::Preset, kWatchAll, 2048, {2000, 50, 100, 5, 20}, false},
    /* 2 */ {EDcbKind::Direct1Wire, kWatchAll, 2048, {500, 80, 200, 40, 60}, true},
    /* 3 */ {EDcbKind::TextN, kWatchAll, 2048, {300, 50, 100, 5, 1000}, false},
    /* 4 */ {EDcbKind::Preset, kWatchAll, 2048, {500, 50, 300, 5, 100}, false},
    /* 5 */ {EDcbKind::Preset, EV_TXEMPTY, 2048, {500, 50, 100, 20, 40}, false},
    /* 6 */ {EDcbKind::Preset, kWatchAll, 2048, {1000, 50, 100, 5, 20}, false},
    /* 7 */ {EDcbKind::DirectRS485, kWatchAll, 2048, {500, 50, 100, 5, 10}, false},
    /* 8 */ {EDcbKind::DirectModbus, kWatchNoBreak, 2048, {500, 50, 100, 5, 10}, false},
    /* 9 */ {EDcbKind::TextE, kWatchAll, 2048, {500, 80, 200, 40, 60}, false},
    /* 10 */ {EDcbKind::PresetTextNNoRts, kWatchAll, 2048, {500, 80, 200, 40, 60}, false},
    /* 11 */ {EDcbKind::Preset, kWatchAll, 2048, {500, 80, 200, 40, 60}, false},
    /* 12 */ {EDcbKind::TextER, EV_TXEMPTY, 20480, {MAXDWORD, MAXDWORD, 20, 0, 20}, false},
    /* 13 */ {EDcbKind::ZeroTextN, kWatchAll, 2048, {500, 15, 500, 5, 500}, true},
    /* 14 */ {EDcbKind::ZeroTextN, kWatchAll, 2048, {500, 15, 500, 5, 500}, true},
    /* 15 */ {EDcbKind::ZeroTextN, kWatchAll, 2048, {500, 15, 500, 5, 500}, true},
    /* 16 */ {EDcbKind::ZeroTextN, kWatchAll, 2048, {500, 15, 500, 5, 500}, true},
    /* 17 */ {EDcbKind::Preset, kWatchAll, 2048, {500, 80, 200, 40, 60}, false},
    /* 18 */ {EDcbKind::Preset, kWatchAll, 2048, {500, 80, 200, 40, 60}, false},
    /* 19 */ {EDcbKind::PresetTextNNoRts, kWatchAll, 2048, {500, 80, 200, 40, 60}, false},
    /* other */ {EDcbKind::Preset, kWatchAll, 2048, {500, 80, 200, 40, 60}, false},
};

// Against row 2 of the table, the read constant rises from 200 to 300 ms, the write multiplier
// from 40 to 80 and the write constant from 60 to 80.
constexpr SCommTimeouts kBluetooth1WireTimeouts = {500, 80, 300, 80, 80};

// A millisecond product that cannot overflow an int.
int Clamp(std::uint64_t ms) {
    // Without the cap a large value would turn negative in the cast, and the plans use -1 for no
    // limit.
    return static_cast<int>(std::min<std::uint64_t>(ms, 0x7FFFFFFF));
}

} // namespace

const SLineProfile& GetLineProfile(int profile) {
    // The extra last row sits at index LINE_PROFILE_COUNT, so negative and too large numbers both
    // land on it and the lookup never leaves the table.
    if (profile < 0 || profile >= LINE_PROFILE_COUNT)
        return kProfiles[LINE_PROFILE_COUNT];
    return kProfiles[profile];
}

SCommTimeouts GetProfileTimeouts(int profile, bool bluetooth) {
    if (profile == LINE_PROFILE_1WIRE && bluetooth)
        return kBluetooth1WireTimeouts;
    return GetLineProfile(profile).timeouts;
}

// Zero and negative rates become 9600, so a result of 0 can only mean refusal. For example, 100
// gives 9600, 500000 gives 460800, and 1000 gives 0 because it lies in range but is not listed.
int MapBaudRate(int baud) {
    if (baud < 110)
        return 9600;
    if (baud > 460800)
        return 460800;
    return std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) != std::end(kBaudRates) ? baud : 0;
}

SLineSettings BuildLineSettings(int profile, int baud) {
    SLineSettings line;
    line.nBaud = baud;
    // Sets every field except the baud rate, so nothing set earlier survives; this is why the four
    // text N kinds can share one branch.
    const auto textN = [&] {
        line.nDataBits = 8;
        line.nParity = PARITY_NONE;
        line.nStopBits = 1;
        line.bCtsFlow = false;
        line.bXonXoff = false;
        line.bDtr = true;
        line.bRts = false;
        line.bParityCheck = false;
    };
    switch (GetLineProfile(profile).dcb) {
    case EDcbKind::Preset:
        line.bCtsFlow = true;
        break;
    case EDcbKind::PresetTextN:
    case EDcbKind::TextN:
    case EDcbKind::ZeroTextN:
    case EDcbKind::PresetTextNNoRts:
        textN();
        break;
    case EDcbKind::TextE:
    case EDcbKind::TextER:
        textN();
        line.nDataBits = 7;
        line.nParity = PARITY_EVEN;
        line.bParityCheck = true;
        // Has to follow textN, which drops RTS. Profile 12 ends with RTS on, profile 9 with RTS
        // off.
        line.bRts = GetLineProfile(profile).dcb == EDcbKind::TextER;
        break;
    // The defaults of SLineSettings already are this line: 8N1, no flow control, DTR and RTS on.
    case EDcbKind::Direct1Wire:
        break;
    case EDcbKind::DirectRS485:
    case EDcbKind::DirectModbus:
        line.nDataBits = GetLineProfile(profile).dcb == EDcbKind::DirectModbus ? 8 : 7;
        line.nParity = PARITY_EVEN;
        line.bParityCheck = true;
        // RTS is left at its default, on.
        line.bDtr = false;
        break;
    }
    return line;
}

bool BuildLineFromMode(int baud, int parity, int dataBits, int stopBits, SLineSettings& line) {
    if (parity < PARITY_NONE || parity > PARITY_SPACE || dataBits < 5 || dataBits > 8 ||
        (stopBits != 1 && stopBits != 2))
        return false;
    // Starts from the defaults so that no flow control setting in the caller's old value carries
    // over.
    line = SLineSettings{};
    line.nBaud = baud;
    line.nParity = parity;
    line.nDataBits = dataBits;
    line.nStopBits = stopBits;
    line.bDtr = true;
    line.bRts = false;
    line.bParityCheck = parity != PARITY_NONE;
    return true;
}

SReadPlan PlanRead(const SCommTimeouts& t, int count) {
    SReadPlan plan{false, false, -1, -1};
    // Tested before the general sum, where a total of 0 means no limit and this read would wait
    // instead of returning at once.
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
        plan.bAtOnce = true;
        return plan;
    }
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
        t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD) {
        // Return at once with what is queued, else wait for the first byte up to the constant.
        plan.bAnyByte = true;
        plan.nTotalMs = static_cast<int>(t.ReadTotalTimeoutConstant);
        return plan;
    }
    // Summed in 64 bits, since the product can exceed 32. Profile 0 reading 10 bytes gives 50 * 10
    // + 300 = 800 ms in total, with 300 ms allowed between bytes.
    const std::uint64_t total =
        std::uint64_t{t.ReadTotalTimeoutMultiplier} * static_cast<std::uint64_t>(std::max(count, 0)) +
        t.ReadTotalTimeoutConstant;
    if (total != 0)
        plan.nTotalMs = Clamp(total);
    if (t.ReadIntervalTimeout != 0)
        plan.nIntervalMs = Clamp(t.ReadIntervalTimeout);
    return plan;
}

int PlanWrite(const SCommTimeouts& t, int length) {
    const std::uint64_t total =
        std::uint64_t{t.WriteTotalTimeoutMultiplier} * static_cast<std::uint64_t>(std::max(length, 0)) +
        t.WriteTotalTimeoutConstant;
    // With profile 3, 100 bytes may take 5 * 100 + 1000 = 1500 ms. A negative length counts as 0.
    return total == 0 ? -1 : Clamp(total);
}
