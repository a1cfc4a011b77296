#pragma once
// The found-hardware summary of the information page and the About dialog: for four groups of
// devices, how many were found and on which ports. A pure function of the device counters and
// port lists; SnapshotHardware() takes them from gTVS.

#include <string>
#include <vector>

struct SHardwareSnapshot {
    int nDevices = 0;               // every device counted (row 1's count)
    std::vector<int> anUsbAdapters; // port numbers of the USB 1-Wire adapters (1536 + USB index)
    std::vector<int> anMfcCards;
    std::vector<int> anMldAdapters;
    // Listed by number only, in this order.
    std::vector<int> anSerialAdapters;
    std::vector<int> anS0Adapters;
    std::vector<int> anFineDust;
    std::vector<int> anMhz19; // listed by the About dialog only
    std::vector<int> anRS485;
    std::vector<int> anModbusMeters;
    std::vector<int> anModbusIni;
    std::vector<int> anMeters;
    std::vector<int> anSerialDevices;
    int nGsmDevices = 0;
    int nGsmPort = 0;
    int nX10Devices = -1; // -1 until the search ran
    int nX10Port = 0;     // 0 or less: USB
    int nGpsDevices = 0;
    std::vector<int> anGpsPorts; // of the first nGpsDevices receiver records
};

struct SHardwareRow {
    std::string strCount;
    std::string strPorts;
};
// Rows: 0 adapters and devices, 1 GSM, 2 X10, 3 NMEA.
struct SHardwareSummary {
    SHardwareRow aRows[4];
};

SHardwareSummary BuildHardwareSummary(const SHardwareSnapshot& s, bool listMhz19);

// The counters and ports of gTVS (counts bounded by the tables they index).
SHardwareSnapshot SnapshotHardware();
