#pragma once
// The port kinds of each device probe, in one table: the kinds a probe may set on a port (which
// the detection and the hardware manager remember under the port's serial text) and the kinds it
// accepts as remembered at the next search. A probe accepts every kind it writes, and a few more
// of its own family; any other remembered kind belongs to another device and makes it refuse the
// port.
//
// Probes name the kinds they set through Written(), which is checked while compiling: a kind a
// probe sets but its row does not list does not build, so the writes and the accepted kinds cannot
// drift apart.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

#include "core/state/PortInfo.h"

enum class EProbe {
    MeterTelegram,  // FindAndStartEDL: a meter seen by its telegram or the hardware manager's probe
    MeterSignOn,    // RegisterEDLMeter: the meter sign-on step
    Receiver,       // FindAndStartGPS
    Modem,          // FindAndStartGSM
    CounterCard,    // FindAndStartMFC
    FineDust,       // FindAndStartSDS011
    X10,            // FindAndStartX10
    SerialDevice,   // the serial device named by a description file
    OneWireAdapter, // FindAndStartTLNAdapter
    RS485Counter,   // FindAndStartRS485
    S0Adapter,      // FindAndStartS0
    ModbusDevice,   // FindAndStartModbusDevice
    ModbusBus,      // FindAndStartUniModbus
};

// A short list of port kinds.
class CKindList {
public:
    constexpr CKindList(std::initializer_list<int> kinds) {
        for (const int kind : kinds)
            m_kinds[m_count++] = kind; // more than the room does not compile in a constant
    }
    constexpr bool Has(int kind) const {
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_kinds[i] == kind)
                return true;
        return false;
    }
    constexpr std::span<const int> Kinds() const { return {m_kinds.data(), m_count}; }

private:
    std::array<int, 6> m_kinds{};
    std::size_t m_count = 0;
};

struct SProbeKinds {
    EProbe probe;
    std::string_view name;
    CKindList writes;      // kinds the probe sets on a port
    CKindList alsoAccepts; // remembered kinds of its family it takes besides its own
};

// One row per probe, in the order of EProbe.
inline constexpr SProbeKinds kProbeKinds[] = {
    // Both meter probes take the whole meter family: a meter found one way at one start may be
    // found the other way at the next, and 70 is the S0 adapter that the sign-on step tells apart.
    {EProbe::MeterTelegram,
     "FindAndStartEDL",
     {PORT_EDL, PORT_EDL_TEXT_PUSH, PORT_EDL_SML_PUSH, PORT_EDL_SML_REQUEST},
     {PORT_S0, 81, PORT_EDL_BLOCK_PUSH}},
    {EProbe::MeterSignOn,
     "RegisterEDLMeter",
     {PORT_EDL, PORT_EDL_SML_REQUEST, PORT_EDL_BLOCK_PUSH},
     {PORT_S0, PORT_EDL_TEXT_PUSH, 81, PORT_EDL_SML_PUSH}},
    {EProbe::Receiver, "FindAndStartGPS", {PORT_GPS}, {}},
    // A modem that does not answer as a phone is set to 30; it is looked at again next time.
    {EProbe::Modem, "FindAndStartGSM", {PORT_GSM, PORT_MODEM}, {}},
    {EProbe::CounterCard, "FindAndStartMFC", {PORT_MFC}, {}},
    {EProbe::FineDust, "FindAndStartSDS011", {PORT_SDS011}, {}},
    {EProbe::X10, "FindAndStartX10", {}, {PORT_X10}},
    {EProbe::SerialDevice, "StartDescribedSerialDevice", {PORT_SER}, {}},
    // Kinds 1 to 4 are the adapter's older kinds.
    {EProbe::OneWireAdapter, "FindAndStartTLNAdapter", {PORT_DS9097U_9}, {1, 2, 3, 4}},
    {EProbe::RS485Counter, "FindAndStartRS485", {PORT_RS485}, {}},
    {EProbe::S0Adapter, "FindAndStartS0", {PORT_S0}, {}},
    {EProbe::ModbusDevice, "FindAndStartModbusDevice", {PORT_MODBUS_INI}, {}},
    // A bus probe hands a described device on to FindAndStartModbusDevice.
    {EProbe::ModbusBus, "FindAndStartUniModbus", {PORT_MODBUS_OWN, PORT_MODBUS_LIB}, {PORT_MODBUS_INI}},
};

constexpr const SProbeKinds& ProbeKinds(EProbe probe) {
    return kProbeKinds[static_cast<std::size_t>(probe)];
}

// True when the probe may set kind on a port.
constexpr bool ProbeWrites(EProbe probe, int kind) {
    return ProbeKinds(probe).writes.Has(kind);
}

// True when the probe takes a port remembered as kind (-1: nothing remembered).
constexpr bool ProbeAccepts(EProbe probe, int kind) {
    return kind == -1 || ProbeWrites(probe, kind) || ProbeKinds(probe).alsoAccepts.Has(kind);
}

namespace probe_kinds_detail {
inline void KindNotInTheProbesRow() {} // not constexpr: reached only for a kind the row lacks
} // namespace probe_kinds_detail

// A kind the probe sets, checked against its row while compiling.
consteval int Written(EProbe probe, int kind) {
    if (!ProbeWrites(probe, kind))
        probe_kinds_detail::KindNotInTheProbesRow();
    return kind;
}

static_assert(
    [] {
        for (std::size_t i = 0; i < std::size(kProbeKinds); ++i)
            if (static_cast<std::size_t>(kProbeKinds[i].probe) != i)
                return false;
        return true;
    }(),
    "the rows follow the order of EProbe");
