#include "onewire/OwReadRules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "core/state/OwLock.h"
#include "onewire/OwAdapterShared.h"
#include "onewire/OwError.h"
#include "onewire/OwNet.h"
#include "onewire/OwSwitches.h"
#include "onewire/OwThermometers.h"

namespace {

// One node being read: the adapter, its port and the node's record.
struct SRule {
    SAdapterInfo& adapter;
    SNodeInfo& node;
    EOwAdapterKind kind;
    int port;
    SOwReadResult result;
    // The rule's reading was good and its values are the device's: the first one makes the node's
    // rows store samples (SNodeInfo::HasReading).
    bool read = false;

    bool Usb() const { return kind == OW_ADAPTER_USB; }
    bool Settled() const { return OwGet(adapter.nWalks) >= 5; }
    void Good() {
        SetNodeStatus(node, 0);
        read = true;
    }
    // Every rule marks a read or write that failed, so that the value it kept shows as stale.
    void Failed() {
        SetNodeStatus(node, NodeStatus(node) + 1);
        read = false;
    }
    int Value(int ch) const { return node.Value(ch); }
    void Set(int ch, int v) { node.SetValue(ch, v); }
    int NodeIndex() const { return OwGet(node.nIndex); }
};

constexpr std::uint32_t kChanged = CF_NEW_VALUE | CF_REDRAW;

// --- 0x05, DS2405: the Match ROM toggles the output ---
void ReadDS2405(SRule& r) {
    if (OwGet(r.adapter.nWalks) * OwGet(r.adapter.nNodes) < 6)
        return;
    const int want = r.Value(1); // -1: no request
    const int inAlarm = owVerify(r.port, 1);
    if (owGetErrorNum(r.port) != 0)
        return;
    if ((inAlarm == 0 && want != 0) || (inAlarm != 0 && want == 0))
        if (!owAccess(r.port))
            return;
    if (want != -1) {
        r.Set(0, want);
        r.Good();
    }
}

// --- 0x09 / 0x81, the adapter's id chip: shows the node count ---
void ReadIdChip(SRule& r) {
    r.Good();
    const int count = OwGet(r.adapter.nNodes) - 1;
    r.Set(0, std::clamp(count, 0, 32));
    r.node.AddFlags(0, kChanged);
    if (r.Value(0) < static_cast<int>(r.node.Min(0))) {
        r.node.SetMin(0, count);
        r.node.SetMax(0, count);
        r.node.SetMinTime(0, OwNow());
    }
}

// --- thermometers ---
bool IsSuspectTemperature(int v) {
    return v == OW_TEMP_POWER_ON || v == OW_TEMP_FAILED;
}

// One DS18S20 scratchpad read (a second try when the first fails): false when it failed.
bool ReadDS18S20Once(SRule& r, int& v) {
    std::array<unsigned char, 10> pad{};
    if (!ReadDS18x20Scratchpad(r.port, pad) && !ReadDS18x20Scratchpad(r.port, pad))
        return false;
    v = DS18S20ExtendedValue(pad[1], pad[2], pad[7], pad[8]);
    return v >= 0;
}

void ReadDS18S20(SRule& r) {
    r.result.thermometer = true;
    int v = 0;
    if (!ReadDS18S20Once(r, v)) {
        r.Failed();
        return;
    }
    if (IsSuspectTemperature(v) && !ReadDS18S20Once(r, v)) {
        r.Failed();
        return;
    }
    if (IsSuspectTemperature(v)) {
        r.Failed();
        return;
    }
    if (r.Settled()) {
        r.Set(0, v);
        r.Good();
    }
}

void ReadDS18B20(SRule& r) {
    r.result.thermometer = true;
    int v = 0;
    if (!ReadDS18B20Temperature(r.port, v)) {
        r.Failed();
        return;
    }
    if (IsSuspectTemperature(v) && !ReadDS18B20Temperature(r.port, v)) {
        r.Failed();
        return;
    }
    if (IsSuspectTemperature(v)) {
        r.Failed();
        return;
    }
    if (r.Settled()) {
        r.Set(0, v);
        r.Good();
    }
}

// --- 0x12, DS2406 by mode ---
void ReadDS2406(SRule& r) {
    switch (NodeMode(r.node)) {
    case 2: { // input sensing
        int bLow = 0, aLow = 0;
        if (DS2406ReadChannelInfo(r.port, &bLow, &aLow, true) != -1) {
            r.Set(0, bLow ? 1 : 0);
            r.Set(2, aLow ? 1 : 0);
            r.Good();
        } else {
            r.Failed();
        }
        break;
    }
    case 0: // output switch
        if (DS2406SetOutputs(r.port, r.Value(1) != 0, r.Value(3) != 0))
            r.Good();
        else
            r.Failed();
        break;
    case 1: { // a switch of a barometer module: the thread reads the module before each cycle
        const SBarometerPair& pair = r.adapter.aBarometers[0];
        const int owner = r.Usb() ? OwGet(pair.nUsbIndex) : OwGet(pair.nSerialIndex);
        if (owner != OwGet(r.adapter.nIndex))
            break;
        r.Set(0, static_cast<std::int16_t>(OwGet(pair.nPressure)));
        r.Set(1, static_cast<std::int16_t>(OwGet(pair.wTemperature)));
        r.Good();
        r.node.AddFlags(0, kChanged);
        r.node.AddFlags(1, kChanged);
        break;
    }
    default:
        break;
    }
}

// --- 0x1D, DS2423 counter: four samples, the rate from their mean ---
// The counter readings c1..c4 live in the second value words 1..4, their millisecond stamps in
// the values 1..4; the second value word 0 holds the counter less the offset, updated by every
// good read.
int SlotBefore(int slot) {
    switch (slot) {
    case 1:
        return 4;
    case 2:
        return 1;
    case 3:
        return 2;
    case 4:
        return 3;
    default:
        return 1;
    }
}
int SlotAfter(int slot) {
    return slot >= 1 && slot <= 3 ? slot + 1 : 1;
}

void ReadDS2423(SRule& r) {
    // The reading and its stamp belong together: taken under the 1-Wire lock, the stamp at once
    // after the read. (Raising the priority around it is left out: a thread cannot lower its
    // nice value again without privileges.)
    std::uint32_t n = 0;
    std::uint32_t t = 0;
    int ok = 0;
    {
        std::lock_guard lock(OwLock());
        ok = DS2423ReadCounter(r.port, 14, n);
        t = static_cast<std::uint32_t>(OwTickMs());
    }
    if (!ok) {
        r.Failed();
        return;
    }
    r.Good();
    SNodeInfo& node = r.node;
    auto c = [&](int k) { return static_cast<std::uint32_t>(node.Shown(k)); };
    auto ts = [&](int k) { return static_cast<std::uint32_t>(node.Value(k)); };
    // A slot outside 1..4 (the tree sets 1 before the first cycle) is taken as 1.
    int e = OwGet(node.nSubType);
    if (e < 1 || e > 4)
        e = 1;
    const int f = SlotBefore(e);
    const std::uint32_t dc = OwCounterDiff(n, c(f));
    const std::uint32_t dt = OwCounterDiff(t, ts(f));
    const double factor = OwGet(node.adParam[1]);
    const double offset = OwGet(node.adParam[0]);
    const int bound = r.Usb() ? 30000 : 20000;
    // The count row shows the counter less the offset after every good read. Tying it to a new
    // rate left a counter that stands still, or whose reading only reset the history, at 0.
    node.SetShown(0, static_cast<std::int32_t>(n) - static_cast<int>(offset));

    auto resetHistory = [&] {
        for (int k = 1; k <= 4; ++k)
            node.SetShown(k, static_cast<std::int32_t>(n));
    };
    auto storeSample = [&] {
        node.SetShown(e, static_cast<std::int32_t>(n));
        node.SetValue(e, static_cast<std::int32_t>(t));
        OwPut(node.nSubType, SlotAfter(e));
    };
    auto quotient = [&](int a, int b) {
        return static_cast<double>(OwCounterDiff(c(a), c(b))) / static_cast<double>(OwCounterDiff(ts(a), ts(b)));
    };
    auto storeRate = [&] {
        if (ts(4) == 0)
            return;
        const double rate = 15000.0 * (quotient(3, 2) + quotient(4, 3) + quotient(2, 1) + quotient(1, 4));
        if (rate >= 0.0 && rate <= bound)
            node.SetValue(0, static_cast<int>(rate * factor));
    };
    auto idleRate = [&] {
        if (dt > 60000)
            node.SetValue(0, static_cast<int>(60000.0 / dt * factor));
    };

    if (!r.Usb()) {
        if (dc > 30000) {
            resetHistory();
        } else if (dc != 0 && dt > 3000) {
            storeSample();
            storeRate();
        } else {
            idleRate();
        }
        return;
    }
    if (dc != 0 && dt > 3000) {
        storeSample();
        if (dc > 30000)
            resetHistory();
        else
            storeRate();
    } else {
        idleRate();
    }
}

// --- 0x20, DS2450 with the wind vane ---
// Every channel 16 bits, 5.12 V range, no alarms, power-on flag cleared; alarm thresholds cleared.
constexpr std::array<std::uint8_t, 16> kDS2450Setup = {0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01,
                                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

void ReadDS2450(SRule& r) {
    DS2450ConvertAll(r.port);
    SAdRecord ad;
    if (DS2450ReadChannels(r.port, ad)) {
        r.Set(1, ad.a);
        r.Set(2, ad.b);
        r.Set(3, ad.c);
        r.Set(4, ad.d);
        r.Good();
    } else {
        r.Failed();
    }
    SAdRecord shown;
    shown.a = static_cast<std::uint16_t>(r.Value(1));
    shown.b = static_cast<std::uint16_t>(r.Value(2));
    shown.c = static_cast<std::uint16_t>(r.Value(3));
    shown.d = static_cast<std::uint16_t>(r.Value(4));
    const int w = WindVaneDirection(shown);
    if (w >= 0) {
        r.Set(0, w);
        return;
    }
    DS2450WriteMemory(r.port, kDS2450Setup, 8, 23);
    DS2450ConvertAll(r.port);
}

// --- 0x26, DS2438 ---
void FilterUpdate(SNodeInfo& node, double z) {
    double* f = node.adFilter; // Q, R, x, P, K
    const double p = OwGet(f[3]) + OwGet(f[0]);
    const double k = p / (p + OwGet(f[1]));
    const double x = OwGet(f[2]) + k * (z - OwGet(f[2]));
    OwPut(f[2], x);
    OwPut(f[3], (1.0 - k) * p);
    OwPut(f[4], k);
    node.SetValue(1, static_cast<int>(x));
}

void FilterReset(SNodeInfo& node, double z) {
    OwPut(node.adFilter[0], 1.0);
    OwPut(node.adFilter[1], 10.0);
    OwPut(node.adFilter[2], z);
    OwPut(node.adFilter[3], 1.0);
}

// Humidity and the values derived from it, once the readings are in.
void StoreHumidity(SRule& r, int vad, int mode) {
    const double rh = DS2438Humidity(r.Value(1), r.Value(2), vad);
    r.Set(0, static_cast<int>(std::lround(rh)));
    if (mode == 1) {
        int dew = 0;
        if (DS2438DewPoint(rh, r.Value(1), dew))
            r.Set(4, dew);
    }
}

void ReadDS2438Serial(SRule& r) {
    const int port = r.port;
    const int mode = NodeMode(r.node);
    const bool settled = r.Settled();
    r.Good();
    int status = 0;
    int last = 0; // result of the last read call, for the trace

    int z = 0;
    if ((last = DS2438ReadTemperature(port, z))) {
        if (settled)
            FilterUpdate(r.node, z);
        else
            FilterReset(r.node, z);
    } else {
        last = DS2438ReadTemperature(port, z);
        if (!last) {
            OwPause(&r.adapter, 10);
            last = DS2438ReadTemperature(port, z);
        }
        if (!last)
            ++status;
        else if (settled)
            FilterUpdate(r.node, z);
    }

    int a = 0;
    bool counted = false;
    for (int attempt = 0; attempt < 3 && !counted; ++attempt) {
        if (attempt > 0)
            OwPause(&r.adapter, 300);
        last = DS2438ReadVoltage(port, 1, a);
        counted = last && a >= 420;
    }
    if (!counted)
        ++status;
    else if (settled)
        r.Set(2, a);

    int b = 0;
    counted = false;
    if (a >= 420) {
        last = DS2438ReadVoltage(port, 0, b);
        if (!last)
            last = DS2438ReadVoltage(port, 0, b);
        if (!last) {
            OwPause(&r.adapter, 10);
            last = DS2438ReadVoltage(port, 0, b);
        }
        counted = last != 0;
    }
    if (!counted)
        ++status;
    else if (settled)
        r.Set(3, b);

    if (mode == 1) {
        r.Set(4, 0);
    } else {
        int current = 0;
        last = DS2438ReadCurrent(port, current);
        if (!last)
            last = DS2438ReadCurrent(port, current);
        if (last)
            r.Set(4, current);
        else
            ++status;
    }
    SetNodeStatus(r.node, status);
    r.read = status == 0;

    if (status > 0) {
        const SOwClockText c = OwLocalTime();
        DebugOut("%02d:%02d:%02d DS2438Get nNode %d, Port %d, nRetval %d, nErrors %d\n", c.h, c.m, c.s, r.NodeIndex(),
                 r.port, last, status);
        return;
    }
    if (!settled)
        return;
    StoreHumidity(r, r.Value(3), mode);
    if (mode == 23) {
        r.Set(4, static_cast<int>(r.Value(3) * 22.9 - 20));
        r.Set(0, r.Value(4));
    }
}

void ReadDS2438Usb(SRule& r) {
    const int port = r.port;
    const int mode = NodeMode(r.node);
    const bool settled = r.Settled();
    r.Good();
    int z = 0;
    if (DS2438ReadTemperature(port, z))
        FilterUpdate(r.node, z);
    else
        r.Failed();

    int vad = 0;
    int a1 = 0, a2 = 0;
    const bool a1ok = DS2438ReadVoltage(port, 0, a1) != 0;
    const bool a2ok = DS2438ReadVoltage(port, 0, a2) != 0;
    if (!a1ok || !a2ok)
        r.Failed();
    else if (settled && mode != 21 && a1 >= r.Value(2))
        r.Failed();
    else if (settled && mode != 21 && std::abs(a1 - a2) >= 30)
        r.Failed();
    else
        vad = (a1 + a2) / 2;

    int b1 = 0, b2 = 0;
    const bool b1ok = DS2438ReadVoltage(port, 1, b1) != 0;
    const bool b2ok = DS2438ReadVoltage(port, 1, b2) != 0;
    if (b1ok && b2ok && std::abs(b1 - b2) < 30)
        r.Set(2, (b1 + b2) / 2);
    else
        r.Failed();

    if (mode == 0) {
        int current = 0;
        if (DS2438ReadCurrent(port, current))
            r.Set(4, current);
        else
            r.Failed();
    } else if (mode == 21 || mode == 22 || mode == 23) {
        std::uint8_t moduleStatus = 0;
        int x = 0, y = 0;
        DS2438ModuleReadStatus(port, moduleStatus);
        DS2438ModuleStart(port);
        if (DS2438ModuleRead(port, x, y)) {
            r.Set(4, x);
            r.Set(3, y >> 3);
        } else {
            r.Failed();
        }
    } else {
        r.Set(4, 0);
    }
    if (mode == 21) {
        r.Set(0, r.Value(4));
        return;
    }
    if (NodeStatus(r.node) != 0 || !settled)
        return;
    const double rh = DS2438Humidity(r.Value(1), r.Value(2), vad);
    r.Set(0, static_cast<int>(std::lround(rh)));
    if (mode != 22)
        r.Set(3, vad);
    if (mode == 1) {
        int dew = 0;
        if (DS2438DewPoint(rh, r.Value(1), dew))
            r.Set(4, dew);
    }
}

// --- 0x29, DS2408: the latch byte is the low byte of the request (channel n = bit n - 1) ---
void ReadDS2408(SRule& r) {
    std::array<std::uint8_t, 3> registers{};
    ReadPIORegisters(r.port, registers);
    registers[1] = static_cast<std::uint8_t>(r.node.OutputRequest() & 0xFF);
    if (WritePIO(r.port, registers))
        r.Good();
    else
        r.Failed();
}

// --- 0x2C, DS2890 ---
void ReadDS2890(SRule& r) {
    const int p = r.node.OutputRequest() & 0xFF;
    if (!DS2890WritePosition(r.port, p)) {
        r.Failed();
        return;
    }
    if (p != r.Value(0)) {
        r.Set(0, p);
        r.node.AddFlags(0, kChanged);
    }
    r.Good();
}

// --- 0x30, DS2760 ---
bool Ds2760Failed(int result) {
    return result <= DS2760_READ_FAILED;
}

void Ds2760Trace(const SRule& r, const char* item, int result) {
    const SOwClockText c = OwLocalTime();
    DebugOut("%02d:%02d:%02d DS2760 nNode %d, Port %d, %s %d\n", c.h, c.m, c.s, r.NodeIndex(), r.port, item, result);
}

void ReadDS2760(SRule& r) {
    r.Good();
    r.read = false; // the values count from the stored temperature on
    int result = DS2760WriteAddress33(r.port, 0);
    if (Ds2760Failed(result)) {
        Ds2760Trace(r, "nRetval", result);
        r.Failed();
        return;
    }
    struct SStep {
        const char* item;
        int (*read)(int);
    };
    static constexpr SStep kSteps[] = {
        {"nTemperature1", DS2760ReadTemperature}, {"nCurrent1", DS2760ReadCurrent},
        {"nVoltage1", DS2760ReadVoltage},         {"nVoltage2", DS2760ReadVoltage},
        {"nTemperature2", DS2760ReadTemperature}, {"nCurrent2", DS2760ReadCurrent},
    };
    int v[6] = {};
    for (int i = 0; i < 6; ++i) {
        v[i] = kSteps[i].read(r.port);
        if (Ds2760Failed(v[i])) {
            Ds2760Trace(r, kSteps[i].item, v[i]);
            r.Failed();
            return;
        }
    }
    const int t1 = v[0], c1 = v[1], v1 = v[2], v2 = v[3], t2 = v[4], c2 = v[5];
    result = DS2760SetPIO(r.port, r.Value(4));
    if (Ds2760Failed(result)) {
        Ds2760Trace(r, "nRetval", result);
        r.Failed();
        return;
    }
    const SOwClockText c = OwLocalTime();
    if (const int e = owGetErrorNum(r.port)) {
        DebugOut("%02d:%02d:%02d DS2760 nNode %d, Port %d, Error %d, nTempTh %d %d\n", c.h, c.m, c.s, r.NodeIndex(),
                 r.port, e, c1, c2);
        return;
    }
    if (std::abs(t1 - t2) >= 30) {
        DebugOut("%02d:%02d:%02d DS2760 nNode %d, TempDiff %d, %d\n", c.h, c.m, c.s, r.NodeIndex(), t1, t2);
        return;
    }
    r.Set(2, (t1 + t2) / 2);
    r.read = true;
    if (std::abs(v1 - v2) >= 140) {
        DebugOut("%02d:%02d:%02d DS2760 nNode %d, VoltDiff %d, %d\n", c.h, c.m, c.s, r.NodeIndex(), v1, v2);
        return;
    }
    r.Set(3, (v1 + v2) / 2);
    if (std::abs(c1 - c2) < 30)
        r.Set(1, (c1 + c2) / 2);
    else
        DebugOut("%02d:%02d:%02d DS2760 nNode %d, CurrDiff %d, %d\n", c.h, c.m, c.s, r.NodeIndex(), c1, c2);
}

// The weather mast: a DS2760 carrying the weather sensor (serial adapters, mode 2).
void ReadWeatherMast(SRule& r) {
    r.Good();
    r.read = false; // the values count once a valid record is stored
    SWS603Record record;
    if (DS2760ReadWS603A(r.port, record, 0) < 0)
        DS2760ReadWS603A(r.port, record, 0);
    OwPause(&r.adapter, 1000);
    int result = DS2760ReadWS603A(r.port, record, 1);
    if (result < 0)
        result = DS2760ReadWS603A(r.port, record, 1);
    if (result < 0) {
        const SOwClockText c = OwLocalTime();
        DebugOut("%02d:%02d:%02d DS2760ReadWS603A nNode %d, Port %d, nRetval %d\n", c.h, c.m, c.s, r.NodeIndex(),
                 r.port, result);
        r.Failed();
        return;
    }
    if (record.valid < 1)
        return;
    r.Set(0, record.windSpeed * 10);
    if (record.windDirection >= 1 && record.windDirection <= 16)
        r.Set(1, record.windDirection - 1);
    if (std::abs(record.temperature1 - record.temperature2) < 30)
        r.Set(2, record.temperature1);
    OwPause(&r.adapter, 1000);
    int v = DS2760ReadVoltage(r.port);
    if (v < 0)
        v = DS2760ReadVoltage(r.port);
    if (v > 0)
        r.Set(3, v);
    r.Set(5, record.light * 10);
    r.read = true;
}

void ReadBatteryOrMast(SRule& r) {
    if (!r.Usb() && NodeMode(r.node) == 2)
        ReadWeatherMast(r);
    else
        ReadDS2760(r);
}

// --- 0x3A, DS2413: PIO Access Write to the device the search has just selected ---
void ReadDS2413(SRule& r) {
    const std::uint8_t o = DS2413OutputByte(r.Value(1), r.Value(3));
    unsigned char block[5] = {0x5A, o, static_cast<unsigned char>(~o), 0xFF, 0xFF};
    if (!owBlock(r.port, 0, block, sizeof block)) {
        owRaiseError(r.port, OWERROR_BLOCK_FAILED);
        r.Failed();
        return;
    }
    if (block[3] == 0xAA)
        r.Good();
    else
        r.Failed();
}

void ReadDS2438(SRule& r) {
    if (r.Usb())
        ReadDS2438Usb(r);
    else
        ReadDS2438Serial(r);
    // Until the cycle has settled the rules keep the filter and voltage words unset.
    if (!r.Settled())
        r.read = false;
}

// The dispatch table: family, the adapter kinds that read it, the last min/max channel on
// serial and on USB adapters, and the rule.
enum : std::uint8_t { ON_SERIAL = 1, ON_USB = 2, ON_BOTH = 3 };
struct SFamilyRule {
    std::uint8_t family;
    std::uint8_t kinds;
    int lastSerial;
    int lastUsb;
    void (*read)(SRule&);
};
constexpr SFamilyRule kFamilyRules[] = {
    {0x05, ON_BOTH, 0, 0, ReadDS2405},        // DS2405 addressable switch
    {0x09, ON_SERIAL, 0, 0, ReadIdChip},      // the serial adapter's id chip
    {0x10, ON_BOTH, 0, 0, ReadDS18S20},       // DS18S20 thermometer
    {0x12, ON_BOTH, 2, 2, ReadDS2406},        // DS2406 two-channel switch
    {0x1D, ON_BOTH, 0, 0, ReadDS2423},        // DS2423 counter
    {0x20, ON_BOTH, 4, 4, ReadDS2450},        // DS2450 A/D converter
    {0x26, ON_BOTH, 4, 4, ReadDS2438},        // DS2438 battery monitor (USB mode 1: 2)
    {0x28, ON_BOTH, 0, 0, ReadDS18B20},       // DS18B20 thermometer
    {0x29, ON_BOTH, 4, 4, ReadDS2408},        // DS2408 eight-channel switch
    {0x2C, ON_BOTH, 0, 0, ReadDS2890},        // DS2890 potentiometer
    {0x30, ON_BOTH, 5, 4, ReadBatteryOrMast}, // DS2760 battery monitor or weather mast
    {0x3A, ON_BOTH, 0, 0, ReadDS2413},        // DS2413 two-channel switch
    {0x81, ON_USB, 0, 0, ReadIdChip},         // the USB adapter's id chip
};

const SFamilyRule* FindRule(std::uint8_t family, EOwAdapterKind kind) {
    const std::uint8_t bit = kind == OW_ADAPTER_USB ? ON_USB : ON_SERIAL;
    for (const SFamilyRule& rule : kFamilyRules)
        if (rule.family == family && (rule.kinds & bit))
            return &rule;
    return nullptr;
}

} // namespace

std::uint32_t OwCounterDiff(std::uint32_t now, std::uint32_t old) {
    const std::int32_t d = static_cast<std::int32_t>(now - old);
    if (now < old)
        return static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(d) - 1));
    return static_cast<std::uint32_t>(d);
}

int DS18S20ExtendedValue(std::uint8_t lsb, std::uint8_t msb, std::uint8_t countRemain, std::uint8_t countPerC) {
    if (countPerC == 0)
        return -1;
    int t = lsb >> 1;
    if (msb & 1)
        t -= 128;
    const float celsius =
        static_cast<float>(t) - 0.25f + static_cast<float>(countPerC - countRemain) / static_cast<float>(countPerC);
    return static_cast<int>(std::lround((static_cast<double>(celsius) + 55.0) * 16.0));
}

double DS2438Humidity(int temperature, int vdd, int vad) {
    const double t = temperature * 0.03125 - 55.0;
    const double v = std::clamp(vdd / 100.0, 3.0, 5.8);
    const double rh = 10.0 * (vad / 100.0 / v - 0.16) / 0.0062 / (1.0305 - 0.000044 * t - 0.0000011 * t * t);
    return std::clamp(rh, 0.0, 1000.0);
}

bool DS2438DewPoint(double humidity, int temperature, int& encoded) {
    if (!(humidity > 0.0))
        return false;
    const double t = temperature * 0.03125 - 55.0;
    const double g = std::log(humidity / 1000.0) + 17.271 * t / (237.7 + t);
    const double td = 237.7 * g / (17.271 - g);
    encoded = static_cast<int>((td + 250.0) * 8.192);
    return true;
}

std::uint8_t DS2413OutputByte(int requestA, int requestB) {
    // A latch bit of 0 switches the output transistor on, as "on" means for every switch here.
    return static_cast<std::uint8_t>(0xFC | (requestA == 0 ? 0x01 : 0) | (requestB == 0 ? 0x02 : 0));
}

SOwReadResult ReadNodeByFamily(SAdapterInfo& adapter, SNodeInfo& node, EOwAdapterKind kind) {
    SRule rule{adapter, node, kind, OwGet(adapter.nPort), {}};
    if (const SFamilyRule* r = FindRule(NodeFamily(node), kind))
        r->read(rule);
    if (rule.read && !node.HasReading())
        node.SetHasReading(true);
    return rule.result;
}

int LastMinMaxChannel(std::uint8_t family, EOwAdapterKind kind, int mode) {
    const SFamilyRule* r = FindRule(family, kind);
    if (!r)
        return 0;
    if (kind == OW_ADAPTER_USB) {
        if (family == KIND_BATTERY && mode == 1)
            return 2;
        return r->lastUsb;
    }
    return r->lastSerial;
}
