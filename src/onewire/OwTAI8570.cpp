/*
 * Reads a barometer module whose sensor is wired to two DS2406 switches: bits go in through switch
 * B and come back through switch A. Calibration words are read first and unpacked into six
 * coefficients on the adapter record; a reading then runs two conversions, D1 and D2, and computes
 * temperature and pressure from them with those coefficients. The selected device is state shared
 * by the whole port, so the steps reselect a switch as they go and their order matters. Failures
 * return 0 or a negative code that tells the step. The overloads taking an adapter number run the
 * same code on a serial adapter's record.
 */
#include "onewire/OwTAI8570.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "core/state/AdapterInfo.h"
#include "onewire/OwNet.h"
#include "onewire/OwPort.h"
#include "onewire/OwSwitches.h"
#include "ports/IrdaPort.h"

namespace {

constexpr int kPauseMs = 10;
// With the pause of 10 ms after each poll, a conversion gets about a second before it is given up.
constexpr int kConvertPolls = 100;
constexpr int kStatusTries = 5;

SBarometerPair& Pair(SAdapterInfo& adapter, int k) {
    // An index outside 0..3 lands on the nearest pair instead of leaving the array.
    return adapter.aBarometers[std::clamp(k, 0, 3)];
}

int PortOf(SAdapterInfo& adapter, int k) {
    return Pair(adapter, k).nPort;
}

void Select(int port, std::uint8_t (&rom)[8]) {
    // This only makes rom the port's current device; owAccess must follow to address it on the
    // bus.
    owSerialNum(port, rom, 0);
}

bool Stopping(const SAdapterInfo& adapter) {
    return (adapter.dwFlags & ADAPTER_STOP_REQUEST) != 0;
}

// Sets a flip-flop bit in status byte 7 of the current switch, checking it by reading the
// channel information back; up to five tries.
int SetStatusBit(int port, int mask) {
    for (int attempt = 0; attempt < kStatusTries; ++attempt) {
        const int before = DS2406ReadChannelInfo(port, nullptr, nullptr, false);
        if (before < 0)
            return 0;
        if (!DS2406WriteStatus(port, before | mask))
            return 0;
        const int after = DS2406ReadChannelInfo(port, nullptr, nullptr, false);
        if (after < 0)
            return 0;
        if (after & ~mask)
            return 1;
    }
    return 0;
}

// Sets the bit on switch A, then on switch B.
int Release(SAdapterInfo& adapter, int k, int mask) {
    // A failure on switch A leaves B untouched. After success B is the current device, so a caller
    // that needs A has to select it again.
    SBarometerPair& pair = Pair(adapter, k);
    const int port = pair.nPort;
    Select(port, pair.abRomA);
    if (!owAccess(port) || !SetStatusBit(port, mask))
        return 0;
    Select(port, pair.abRomB);
    if (!owAccess(port) || !SetStatusBit(port, mask))
        return 0;
    return 1;
}

// The first character is the most significant bit: "101" gives 5. An empty string gives 0.
int WordValue(const std::string& bits) {
    int value = 0;
    for (char c : bits)
        value = value * 2 + (c == '1' ? 1 : 0);
    return value;
}

} // namespace

// --- pure parts ---

std::array<std::int32_t, 6> TAICoefficients(std::uint16_t w1, std::uint16_t w2, std::uint16_t w3, std::uint16_t w4) {
    // The coefficients are packed across word borders. The lowest bit of w1 is the top bit of the
    // fifth: w1 = 40001 and w2 = 12810 give 20000 for the first, 1024 + 200 = 1224 for the fifth
    // and 10 for the sixth. The second joins the low six bits of w3 and w4.
    return {w1 >> 1, ((w3 & 0x3F) << 6) | (w4 & 0x3F), w4 >> 6, w3 >> 6, ((w1 & 1) << 10) | (w2 >> 6), w2 & 0x3F};
}

STAIReading TAICompute(const std::array<std::int32_t, 6>& c, std::int32_t d1, std::int32_t d2) {
    // dT is the distance of D2 from the sensor's 20 degree point. With c[4] = 1224 that point is
    // 30016, so d2 = 32064 gives dT = 2048, and with c[5] = 10 a temperature of 20 + 2048 x 60 /
    // 10240 = 32.
    const double dT = static_cast<double>(d2) - (8.0 * c[4] + 20224.0);
    const double t = 20.0 + dT * (c[5] + 50.0) / 10240.0;
    // dT corrects both slope and offset of the pressure. At dT = 0 with c[0] = 20000, c[1] = 2000
    // and d1 = 19168 the result is about 1020.3.
    const double p = ((c[0] + 24576.0 + c[2] * dT / 1024.0) * (d1 - 7168.0) / 16384.0 -
                      (c[1] * 4.0 + (c[3] - 512.0) * dT / 4096.0)) /
                         32.0 +
                     250.0;
    return {t, p};
}

double TAISeaLevelPressure(double pressure, double temperature, double h) {
    // h is in metres and the temperature in degrees Celsius. Height 0 leaves the pressure as it
    // is; 1000 at 15 degrees and 100 m becomes about 1011.9.
    return pressure * std::pow((temperature + 273.15) / (h * 0.0065 + temperature + 273.15), -5.255);
}

std::int16_t TAIScalePressure(double pressure) {
    // Maps 300..1100 to the positive 16-bit range: 700 gives 16384. At 1100 the product is 32768,
    // which would not fit the return type, so the clamp holds it at 32767.
    return static_cast<std::int16_t>(std::clamp(static_cast<int>((pressure - 300.0) * 32768.0 / 800.0), 0, 32767));
}

std::uint16_t TAIScaleTemperature(double temperature) {
    // Maps -10..60 degrees the same way: 25 degrees gives 16384.
    return static_cast<std::uint16_t>(std::clamp(static_cast<int>((temperature + 10.0) * 32768.0 / 70.0), 0, 32767));
}

std::uint16_t TAIScaleAltitude(double pressure) {
    // Height in the standard atmosphere, where 1013.25 is 0 m. The encoding starts at -700 m, so 0
    // m is stored as 2364.
    const double metres = (1.0 - std::pow(pressure * 100.0 / 101325.0, 0.19019755351681958)) * 44330.76923076923;
    return static_cast<std::uint16_t>(std::clamp(static_cast<int>((metres + 700.0) * 32768.0 / 9700.0), 0, 65535));
}

// --- on the adapter record ---

int TAIChannelAccess(SAdapterInfo& adapter, int k, int control1, int control2, int& information) {
    SBarometerPair& pair = Pair(adapter, k);
    const int port = pair.nPort;
    Select(port, pair.abRomA);
    if (!owAccess(port))
        return 0;
    // A returned 0 counts as a failure, and a 0 byte sent would come back as 0, so control1 and
    // control2 must not be 0.
    for (int byte : {0xF5, control1, control2})
        if (owTouchByte(port, byte) == 0)
            return 0;
    information = owTouchByte(port, 0xFF);
    return 1;
}

int TAIWriteBits(SAdapterInfo& adapter, int k, const std::string& bits) {
    SBarometerPair& pair = Pair(adapter, k);
    const int port = pair.nPort;
    Select(port, pair.abRomB);
    if (!owAccess(port))
        return 0;
    // Channel access on both outputs in write mode; the fourth byte is the channel information.
    for (int byte : {0xF5, 0x8C, 0xFF})
        if (owTouchByte(port, byte) == 0)
            return 0;
    // The channel information has to be read off before data bytes can follow; its value is not
    // needed for writing.
    owTouchByte(port, 0xFF);
    CIrdaPort::msDelay(kPauseMs);
    // Each byte clocks one bit into the sensor: 0x0E a 1, 0x04 a 0.
    for (char c : bits)
        owWriteByte(port, c == '1' ? 0x0E : 0x04);
    // One more 0 is clocked after the bits, even when bits is empty. Callers treat a result of 0
    // or less as failure.
    return owWriteByte(port, 0x04);
}

int TAIReadBits(SAdapterInfo& adapter, int k, int count, std::string& bits) {
    int information = 0;
    if (!TAIChannelAccess(adapter, k, 0xEC, 0xFF, information))
        return 0;
    const int port = PortOf(adapter, k);
    CIrdaPort::msDelay(kPauseMs);
    std::string read;
    for (int i = 0; i < count; ++i) {
        // The level is sampled in the top bit of the byte read, and only then does 0xFA clock the
        // sensor on to its next bit. The first bit read becomes the leftmost character, as
        // WordValue expects.
        const int level = owReadByte(port);
        const int clocked = owWriteByte(port, 0xFA);
        read += ((level & 0x80) && clocked) ? '1' : '0';
    }
    bits = read;
    return 1;
}

int TAISetStatusBitA(SAdapterInfo& adapter, int k) {
    // Acts on whichever device is current on the port, unlike TAIReleaseA, which selects both
    // switches itself.
    return SetStatusBit(PortOf(adapter, k), 0x20);
}

int TAISetStatusBitB(SAdapterInfo& adapter, int k) {
    return SetStatusBit(PortOf(adapter, k), 0x40);
}

int TAIReleaseA(SAdapterInfo& adapter, int k) {
    // A DS2406 output conducts while its status bit is 0, so setting the bit on both switches lets
    // go of the A line.
    return Release(adapter, k, 0x20);
}

int TAIReleaseB(SAdapterInfo& adapter, int k) {
    return Release(adapter, k, 0x40);
}

int TAISupplyBit(SAdapterInfo& adapter, int k) {
    const int info = DS2406ReadChannelInfo(PortOf(adapter, k), nullptr, nullptr, false);
    // Bit 7 is the supply flag; -1 keeps a failed read apart from a switch without supply.
    return info < 0 ? -1 : (info >> 7) & 1;
}

int TAIConvert(SAdapterInfo& adapter, int k, const std::string& command, std::int32_t& value) {
    // The sensor is reset before each conversion command. TAIWriteBits uses switch B, so channel
    // access on A has to be opened anew for the polling.
    if (TAIWriteBits(adapter, k, TAI_RESET) <= 0)
        return -21;
    if (TAIWriteBits(adapter, k, command) <= 0)
        return -22;
    int information = 0;
    if (!TAIChannelAccess(adapter, k, 0xC8, 0xFF, information))
        return -23;
    const int port = PortOf(adapter, k);
    for (int poll = 0; poll < kConvertPolls; ++poll) {
        // The sensor pulls its output low when the conversion is done.
        if (owTouchBit(port, 1) == 0) {
            // The A outputs are let go before the result is clocked out, the B outputs after it.
            // value is set only when all of this has worked.
            if (!TAIReleaseA(adapter, k))
                return -24;
            std::string bits;
            if (!TAIReadBits(adapter, k, 16, bits))
                return -25;
            if (!TAIReleaseB(adapter, k))
                return -26;
            if (bits.size() != 16)
                return -27;
            value = WordValue(bits);
            return 1;
        }
        CIrdaPort::msDelay(kPauseMs);
    }
    // Running out of polls shares its code with a failed channel access above.
    return -23;
}

int TAIReadWord(SAdapterInfo& adapter, int k, const std::string& command, std::string& word) {
    if (!TAIReleaseA(adapter, k))
        return -31;
    CIrdaPort::msDelay(kPauseMs);
    if (TAIWriteBits(adapter, k, command) <= 0)
        return -32;
    CIrdaPort::msDelay(kPauseMs);
    if (!TAIReleaseA(adapter, k))
        return -33;
    CIrdaPort::msDelay(kPauseMs);
    if (!TAIReadBits(adapter, k, 16, word))
        return -34;
    // This returns 0 on failure, not a negative code, and word is already filled by then; callers
    // must test for 0 or less.
    return TAIReleaseB(adapter, k);
}

int TAI8570ReadCalibration(SAdapterInfo& adapter, int k) {
    if (Stopping(adapter))
        return -1;
    SBarometerPair& pair = Pair(adapter, k);
    const int port = pair.nPort;
    Select(port, pair.abRomB);
    if (!owAccess(port))
        return -3;
    // The two switches are told apart by their supply flag: B must report a supply and A must not,
    // otherwise the pair's ROMs do not fit this wiring.
    if (TAISupplyBit(adapter, k) != 1)
        return -4;
    Select(port, pair.abRomA);
    if (!owAccess(port))
        return -5;
    if (TAISupplyBit(adapter, k) != 0)
        return -6;
    const int reset = TAIWriteBits(adapter, k, TAI_RESET);
    if (reset <= 0)
        return reset;
    std::array<std::uint16_t, 4> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string word;
        const int r = TAIReadWord(adapter, k, TAI_READ_WORD[i], word);
        if (r <= 0)
            return r;
        if (word.size() != 16)
            return -12;
        words[i] = static_cast<std::uint16_t>(WordValue(word));
    }
    const auto c = TAICoefficients(words[0], words[1], words[2], words[3]);
    // Stored only once all four words are in, so a failed read leaves the earlier coefficients in
    // place.
    std::copy(c.begin(), c.end(), pair.anC);
    return 1;
}

int TAI8570ReadValues(SAdapterInfo& adapter, int k) {
    if (Stopping(adapter))
        return -1;
    std::int32_t d1 = 0, d2 = 0;
    // D1 is needed for the pressure and D2 for the temperature, which in turn corrects the
    // pressure, so one failed conversion discards the whole reading.
    int r = TAIConvert(adapter, k, TAI_CONVERT_D1, d1);
    if (r < 1)
        return r;
    CIrdaPort::msDelay(kPauseMs);
    r = TAIConvert(adapter, k, TAI_CONVERT_D2, d2);
    if (r < 1)
        return r;
    SBarometerPair& pair = Pair(adapter, k);
    std::array<std::int32_t, 6> c{};
    std::copy(pair.anC, pair.anC + 6, c.begin());
    const STAIReading reading = TAICompute(c, d1, d2);
    const double t = reading.temperature, p = reading.pressure;
    // Written as a negated range so that a NaN, for which every comparison is false, is rejected
    // too. The record keeps its previous values in that case.
    if (!(t >= -10.0 && t <= 60.0 && p > 300.0 && p <= 1100.0)) {
        const std::time_t now = static_cast<std::time_t>(ProgramClock().Now());
        std::tm local{};
        localtime_r(&now, &local);
        const bool usb = OwKind(pair.nPort) == OW_KIND_USB;
        DebugOut(usb ? "---USB %02d:%02d:%02d %0.4f %0.4f\n" : "---TLN %02d:%02d:%02d %0.4f %0.4f\n", local.tm_hour,
                 local.tm_min, local.tm_sec, p, t);
        return -4;
    }
    // Only the stored pressure is reduced to sea level. The altitude further down is computed from
    // the measured p, because the reduced value would no longer reflect the station's height.
    double shown = p;
    if (IsOptionSet(OPT_PRESSURE_SEA_LEVEL))
        shown = TAISeaLevelPressure(p, t, gTVS.aGpsInfo[0].dAltitude);
    pair.nD1 = d1;
    pair.nD2 = d2;
    pair.nPressure = TAIScalePressure(shown);
    pair.wTemperature = TAIScaleTemperature(t);
    pair.wAltitude = TAIScaleAltitude(p);
    return 1;
}

// --- serial adapters ---

namespace {

SAdapterInfo& Serial(int adapter) {
    // Adapter numbers outside 0..7 are moved to the nearest valid record, so a wrong number acts
    // on another adapter and raises no error.
    return gTVS.g_TLNAdapters[std::clamp(adapter, 0, 7)];
}

} // namespace

// The type of the first argument picks the overload: an int comes here, a record goes to the
// working version.
int TAIChannelAccess(int adapter, int k, int control1, int control2, int& information) {
    return TAIChannelAccess(Serial(adapter), k, control1, control2, information);
}
int TAIWriteBits(int adapter, int k, const std::string& bits) {
    return TAIWriteBits(Serial(adapter), k, bits);
}
int TAIReadBits(int adapter, int k, int count, std::string& bits) {
    return TAIReadBits(Serial(adapter), k, count, bits);
}
int TAISetStatusBitA(int adapter, int k) {
    return TAISetStatusBitA(Serial(adapter), k);
}
int TAISetStatusBitB(int adapter, int k) {
    return TAISetStatusBitB(Serial(adapter), k);
}
int TAIReleaseA(int adapter, int k) {
    return TAIReleaseA(Serial(adapter), k);
}
int TAIReleaseB(int adapter, int k) {
    return TAIReleaseB(Serial(adapter), k);
}
int TAISupplyBit(int adapter, int k) {
    return TAISupplyBit(Serial(adapter), k);
}
int TAIConvert(int adapter, int k, const std::string& command, std::int32_t& value) {
    return TAIConvert(Serial(adapter), k, command, value);
}
int TAIReadWord(int adapter, int k, const std::string& command, std::string& word) {
    return TAIReadWord(Serial(adapter), k, command, word);
}
int TAI8570ReadCalibration(int adapter, int k) {
    return TAI8570ReadCalibration(Serial(adapter), k);
}
int TAI8570ReadValues(int adapter, int k) {
    // TAI8570ReadCalibration must have succeeded for the same adapter and pair before, since the
    // coefficients are taken from the record unchecked.
    return TAI8570ReadValues(Serial(adapter), k);
}
