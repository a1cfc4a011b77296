#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/system/ResourceMeters.h"
#include "ports/DeviceProbes.h"
#include "ports/FoundDevices.h"
#include "ports/IniFile.h"
#include "ports/ProbeSupport.h"

using namespace probe;

namespace {

constexpr int kModbusLimit = 32;
constexpr int kModbusFamily = 0xEF;
constexpr char kDeviceSection[] = "001_Device";
constexpr char kRowSection[] = "001_Row7";

// The description file of the Modbus device on port ("" when there is none).
std::string ModbusIniPath(int port) {
    const std::string path = DeviceIniPath(0, GetPortSerial(port), kModbusFamily, true);
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) ? path : std::string();
}

bool PortKindAllowsModbus(int port) {
    const int kind = GetPortType(port);
    return kind == PORT_PLAIN_SERIAL || kind == PORT_BLUETOOTH_SERIAL;
}

bool ModbusPortUsable(int port, CIrdaPort& ports) {
    return PassesConverterFilter(port, {0x6001, 0x6015}) && PortKindAllowsModbus(port) && !Stopping() &&
           IsPortUsed(port) && ports.IsPortOpen(port);
}

// After a Modbus probe the port opens again at 1200 baud for the probes that follow. A port that
// does not open is traced, and those probes find it closed.
void ReopenForNextProbes(CIrdaPort& ports, int port) {
    if (!ports.OpenCOM(port, 1200, 8))
        DebugOut("-OpenCOM %d after the Modbus probe\n", port);
}

// The id text of a meter record: the first 8 characters of the text, the rest of the field
// cleared (the field holds 8 characters; a text that fills it has no NUL).
void StoreMeterId(int meter, std::string_view id) {
    char(&field)[8] = gTVS.g_ModbusMeters[meter].szMeterId;
    const std::size_t n = std::min(id.size(), sizeof field);
    std::memset(field, 0, sizeof field);
    std::memcpy(field, id.data(), n);
}

} // namespace

int ReduceModbusRegister(int registerNumber) {
    if (registerNumber >= 40000)
        return registerNumber - 40000;
    if (registerNumber > 29999)
        return registerNumber - 30000;
    if (registerNumber > 9999)
        return registerNumber - 10000;
    return registerNumber;
}

int FindAndStartModbusDevice(int port, int start, int step) {
    (void)start;
    CIrdaPort ports;
    if (Count(gTVS.nModbusIniDevices) >= kModbusLimit || !ModbusPortUsable(port, ports))
        return 0;
    if (!AcceptsRememberedKind(port, EProbe::ModbusDevice))
        return 0;
    const std::string path = ModbusIniPath(port);
    if (path.empty())
        return 0;
    CIniFile ini;
    ini.SetFileName(path);
    const int adaptor = ini.GetInt(kDeviceSection, "AdaptorType", -1);
    const int baud = ini.GetInt(kDeviceSection, "Baud", -1);
    const int address = ini.GetInt(kDeviceSection, "Address", -1);
    SetStep(port, step);
    if (!ports.ConfigureCOM(port, baud, 8))
        return 0;
    const int registerType = ini.GetInt(kDeviceSection, "DefaulRegisterType", -1);

    if (adaptor == PORT_MODBUS_INI) {
        SetPortType(port, Written(EProbe::ModbusDevice, PORT_MODBUS_INI));
        SModbusIniDevice found{};
        found.nBaud = baud;
        found.nRegisterType = registerType;
        found.nCurrentRatio = ini.GetInt(kDeviceSection, "CurrentTransformerRatio", 1);
        found.nVoltageRatio = ini.GetInt(kDeviceSection, "VoltageTransformerRatio", 1);
        found.nMaxRow = ini.GetInt(kDeviceSection, "MaxRow", -1);
        ini.GetString(kDeviceSection, "Type", "", found.szType);
        ini.GetString(kDeviceSection, "DeviceName", "", found.szDeviceName);
        ini.GetString(kDeviceSection, "Key", "", found.szKey);
        int reg = ini.GetInt(kRowSection, "RegisterDez", -1);
        if (reg < 0)
            reg = ini.GetHex(kRowSection, "RegisterHex", -1);
        found.nRegister = ReduceModbusRegister(reg);
        CopyText(found.szFile, path);
        std::error_code error;
        found.nFileSize = static_cast<std::int64_t>(std::filesystem::file_size(path, error));
        found.tFileModified = std::filesystem::last_write_time(path, error).time_since_epoch().count();

        std::lock_guard lock(_critSectionCPT);
        const int slot = Count(gTVS.nModbusIniDevices);
        if (slot >= kModbusLimit)
            return 0;
        if (ports.IsPortOpen(port))
            ports.CloseCOM(port);
        double value = 0;
        const auto& read = DetectionHooks().ReadModbusDeviceValue;
        const int error2 = read ? read(port, baud, address, found.nRegister, registerType, value) : -1;
        if (error2 != 0) {
            // Without a master nothing is registered: no half-filled record, no counter raised,
            // and the detection of the port goes on with the next probes.
            ReopenForNextProbes(ports, port);
            return 0;
        }
        found.dValue = value;
        found.nPort = port;
        CopyText(found.szPortId, GetPortSerial(port));
        gTVS.aModbusIniDevices[slot] = found;
        AddCount(gTVS.nModbusIniDevices, 1);
        OrBits(gTVS.dwCategories2, CATS2_MODBUS_INI);
        RememberPortType(port, Written(EProbe::ModbusDevice, PORT_MODBUS_INI));
    }
    DebugOut("-Predefined PORT_UNIMODBUS %d %d %d\n", port, adaptor, step);
    ReopenForNextProbes(ports, port);
    return 0;
}

int FindAndStartUniModbus(int port, int start, int step) {
    CIrdaPort ports;
    if (Count(gTVS.nModbusMeters) >= kModbusLimit || !ModbusPortUsable(port, ports))
        return 0;
    const int remembered = GetRegPortType(port, -202, PORT_MODBUS_OWN);
    if (remembered == -1 || remembered == PORT_MODBUS_INI) {
        const std::string path = ModbusIniPath(port);
        CIniFile ini;
        ini.SetFileName(path);
        if (!path.empty() && ini.GetInt(kDeviceSection, "AdaptorType", -1) == PORT_MODBUS_INI) {
            DebugOut("UniModbus %d %d\n", port, remembered);
            return FindAndStartModbusDevice(port, start, step);
        }
        if (remembered == PORT_MODBUS_INI)
            return 0;
    } else if (!ProbeAccepts(EProbe::ModbusBus, remembered)) {
        DebugOut("RegPortType %d %d\n", port, remembered);
        return 0;
    }
    SetStep(port, step);
    if (!ports.ConfigureCOM(port, 1200, 8))
        return 0;
    const auto& hooks = DetectionHooks();
    int protocol = CallHook(hooks.DetectRS485Protocol, port);
    int found = 1;
    // The protocol test talks at 1200 baud, the speed an own-frame bus then runs at; without it
    // the bus root would show "0 bd".
    int baud = 1200;
    if (protocol < 1) {
        std::unique_lock lock(_critSectionCPT);
        int busValue = 0;
        const int firstMeter = Count(gTVS.nModbusMeters);
        const int bus = Count(gTVS.nModbusBuses);
        for (const int tryBaud : {9600, 2400}) {
            found = 0;
            protocol = CallHook(hooks.SearchModbusMeters, port, tryBaud, bus, firstMeter, found, busValue);
            if (protocol > 0) {
                baud = tryBaud;
                break;
            }
        }
        if (protocol <= 0) {
            lock.unlock();
            ReopenForNextProbes(ports, port);
            return 0;
        }
        SetPortField(port, &SPortInfo::nBaud, baud);
    }
    // Protocols 1 (DL/T 645) and 2 (Modbus) are read in frames of the program's own; a library
    // search gives the model code of the meters it found, 3 or more.
    const bool ownFrames = protocol < 3;
    if (!start) {
        SetPortType(port, ownFrames ? Written(EProbe::ModbusBus, PORT_MODBUS_OWN)
                                    : Written(EProbe::ModbusBus, PORT_MODBUS_LIB));
        ports.CloseCOM(port);
        return 1;
    }
    std::lock_guard lock(_critSectionCPT);
    const int bus = Count(gTVS.nModbusBuses);
    const int first = Count(gTVS.nModbusMeters);
    if (bus >= kModbusLimit || first >= kModbusLimit)
        return 0;
    OrBits(gTVS.dwCategories2, CATS2_MODBUS);
    SModbusBus& record = gTVS.g_ModbusBuses[bus];
    found = ownFrames ? 1 : std::clamp(found, 1, kModbusLimit - first);
    SetWord(record.nPort, port);
    SetWord(record.nKind, protocol);
    SetWord(record.nBaud, baud);
    SetWord(record.nFirstMeter, first);
    SetWord(record.nMeters, found);
    // A library search gave each meter its own model: only own-frame meters take the bus kind.
    const std::string serial = GetPortSerial(port);
    for (int m = first; m < first + found; ++m) {
        SetWord(gTVS.g_ModbusMeters[m].nPort, port);
        if (ownFrames)
            SetWord(gTVS.g_ModbusMeters[m].nModel, protocol);
        else
            StoreMeterId(m, serial);
    }
    if (!ownFrames && found > 1 && serial.size() > 2) {
        // Several meters on one converter: each gets an id of its own, made from the serial text
        // from its third character on, before any bus thread reads the records.
        std::string text = serial.substr(2);
        int made = 0;
        MakeModbusMeterIds(text, 0, static_cast<int>(text.size()) - 1, found, made, first,
                           [](int meter, std::string_view id) { StoreMeterId(meter, id); });
    }
    AddCount(gTVS.nModbusMeters, found);
    AddCount(gTVS.nModbusBuses, 1);
    DebugOut(ownFrames ? "+nFirstDevice %d %d %d\n" : "*nFirstDevice %d %d %d\n", first, found, bus);
    SetPortType(port, Written(EProbe::ModbusBus, PORT_MODBUS_OWN));
    gTVS.nLastModbusPort.store(port, std::memory_order_relaxed);
    CopyText(record.szPortId, GetPortSerial(port));
    RememberPortType(port, Written(EProbe::ModbusBus, PORT_MODBUS_OWN));
    SetFact(0x2000);
    if (ownFrames) {
        CallHook(hooks.StartModbusThread, bus);
    } else {
        SetPortType(port, Written(EProbe::ModbusBus, PORT_MODBUS_LIB));
        CallHook(hooks.StartModbusLibAdapterThread, bus);
    }
    return 1;
}
