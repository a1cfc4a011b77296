/*
 * Condenses the global device tables into four rows of a count and a port list. SnapshotHardware
 * copies counters and ports out of the global state, and BuildHardwareSummary formats that copy
 * without touching the globals, so it can be run on a hand-made snapshot. Rows 0 to 3 hold the
 * general devices, GSM, X10 and GPS.
 */
#include "ui/options/HardwareSummary.h"

#include <algorithm>
#include <atomic>

#include "core/foundation/GlobalState.h"
#include "core/foundation/StrFormat.h"
#include "core/system/ResourceMeters.h"

namespace {

// Cuts a trailing ", " as the list is built item by item.
void CutTrailingComma(std::string& s) {
    // "3, 7, " becomes "3, 7"; an empty list stays empty.
    if (s.size() >= 2 && s[s.size() - 2] == ',')
        s.resize(s.size() - 2);
}

int Read(const std::int32_t& v) {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(v)).load(std::memory_order_relaxed);
}

// The ports of the first `count` records of a table (the count bounded by the table's size).
template <typename Record, std::size_t N, typename Port>
std::vector<int> Ports(const Record (&table)[N], int count, Port port) {
    std::vector<int> out;
    // A counter above the table size or below 0 must not lead the loop outside the table.
    const int n = std::clamp(count, 0, static_cast<int>(N));
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<int>(port(table[i])));
    return out;
}

} // namespace

SHardwareSummary BuildHardwareSummary(const SHardwareSnapshot& s, bool listMhz19) {
    SHardwareSummary r;
    r.aRows[0].strCount = FormatText("%d", s.nDevices);
    std::string& ports = r.aRows[0].strPorts;
    // Port 1538 is shown as "USB2".
    for (int p : s.anUsbAdapters)
        ports += FormatText("USB%d, ", p - 1536);
    for (int p : s.anMfcCards)
        ports += FormatText("BT%d, ", p);
    for (int p : s.anMldAdapters)
        ports += FormatText("Mld%d, ", p);
    // The order here is the order of the ports in the row. A null entry leaves out the MH-Z19
    // ports, but not their share of the count, which SnapshotHardware has already added to
    // nDevices.
    const std::vector<int>* plain[] = {
        &s.anSerialAdapters, &s.anS0Adapters,   &s.anFineDust,  listMhz19 ? &s.anMhz19 : nullptr,
        &s.anRS485,          &s.anModbusMeters, &s.anModbusIni, &s.anMeters,
        &s.anSerialDevices};
    for (const std::vector<int>* list : plain)
        if (list)
            for (int p : *list)
                ports += FormatText("%d, ", p);
    CutTrailingComma(ports);

    r.aRows[1].strCount = FormatText("%d", s.nGsmDevices);
    // Without a device the port text stays empty, whatever port is stored.
    if (s.nGsmDevices >= 1)
        r.aRows[1].strPorts = FormatText("%d", s.nGsmPort);

    if (s.nX10Devices < 1) {
        r.aRows[2].strCount = "0";
    } else {
        // This row shows presence, not a number: three devices also give "1". A port below 1 is
        // shown as "USB".
        r.aRows[2].strCount = "1";
        r.aRows[2].strPorts = s.nX10Port < 1 ? std::string("USB") : FormatText("%d", s.nX10Port);
    }

    r.aRows[3].strCount = FormatText("%d", s.nGpsDevices);
    // The count is the raw counter, while the port list was cut to the table size, so both limits
    // are needed.
    for (int i = 0; i < s.nGpsDevices && i < static_cast<int>(s.anGpsPorts.size()); ++i)
        r.aRows[3].strPorts += FormatText("%d, ", s.anGpsPorts[static_cast<std::size_t>(i)]);
    CutTrailingComma(r.aRows[3].strPorts);
    return r;
}

SHardwareSnapshot SnapshotHardware() {
    SGlobalState& g = gTVS;
    // The counters are read one after another with no common lock, so a device added meanwhile may
    // appear in one value and not yet in another.
    SHardwareSnapshot s;
    // Generic, because the tables hold different record types that share only the field name
    // nPort.
    auto p32 = [](const auto& rec) { return static_cast<int>(rec.nPort); };
    s.anUsbAdapters = Ports(g.g_USBAdapters, Read(g.nUSBAdapters), p32);
    s.anMfcCards = Ports(g.g_MFCCards, Read(g.nMfcCards), p32);
    s.anMldAdapters = Ports(g.aMldAdapters, Read(g.nMldAdapters), p32);
    s.anSerialAdapters = Ports(g.g_TLNAdapters, Read(g.nTLNAdapters), p32);
    s.anS0Adapters = Ports(g.g_S0Adapters, Read(g.nS0Adapters), p32);
    s.anFineDust = Ports(g.g_SDS011Sensors, Read(g.nAirSensors), p32);
    // The MH-Z19 sensors have no counter of their own: the records in use count.
    for (const SMhz19Sensor& m : g.aMhz19Sensors)
        if (Read(m.bInUse) > 0)
            s.anMhz19.push_back(Read(m.nPort));
    s.anRS485 = Ports(g.g_RS485Counters, Read(g.nRS485Adapters), p32);
    s.anModbusMeters = Ports(g.g_ModbusMeters, Read(g.nModbusMeters), p32);
    s.anModbusIni = Ports(g.aModbusIniDevices, Read(g.nModbusIniDevices), p32);
    // Used records need not be the first ones in the table, so each is tested instead of taking
    // the first n.
    for (const SEDLMeter& meter : g.g_EDLMeters)
        if (IsMeterRecordInUse(meter))
            s.anMeters.push_back(Read(meter.nPort));
    s.anSerialDevices = Ports(g.g_SerialDevices, Read(g.nSerialDevices), p32);
    // Must follow the loop that fills anMhz19, as those sensors are added on top of
    // CountDevices(0).
    s.nDevices = CountDevices(0) + static_cast<int>(s.anMhz19.size());
    s.nGsmDevices = Read(g.nGsmDevices);
    s.nGsmPort = Read(g.GSM_Info.nPort);
    s.nX10Devices = Read(g.nX10Devices);
    s.nX10Port = Read(g.nX10Port);
    s.nGpsDevices = Read(g.nGpsDevices);
    // Uses the counter value read above instead of reading it again, so count and port list come
    // from the same reading.
    s.anGpsPorts = Ports(g.aGpsInfo, s.nGpsDevices, p32);
    return s;
}
