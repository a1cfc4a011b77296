#pragma once
// The wireless M-Bus receiver record and its device table. A receiver side (not part of the
// program yet) fills them; until one does they stay zero: no port, mode 0, no devices. Records
// from the device count on are all zero.
//
// A receiver side holds g_csWMBus while it adds, changes or removes device records, and
// FindWMBusDevice holds it while it searches. The stored-day tree reads the records without it,
// word by word through std::atomic_ref; the flag word's marked and logged bits are set and
// cleared with atomic or / and, so the writers of the two bits never undo each other.
//
// The records live beside gTVS rather than in it, so that a change here rebuilds only the few
// files that use them.

#include <cstdint>
#include <mutex>
#include <string_view>

constexpr int WMBUS_MAX_DEVICES = 512;
constexpr int WMBUS_VALUES = 32; // value indexes 0..31 of a device; 0 is the device row

// The receiver (one, number 0).
struct SWMBusReceiver {
    std::int32_t nPort;    // COM number of the receiver (index of gTVS.aPortInfo); 0: no receiver
    std::int32_t nMode;    // radio mode number (0 S1, 2 T1, 17 C1TFA, 34 T1C1)
    std::int32_t nDevices; // valid records of g_WMBusDevices
};

// One device of the table.
struct SWMBusDevice {
    std::uint32_t dwId;                         // identification number of the device
    std::uint32_t dwManufacturer;               // manufacturer code in the low 16 bits, high bits 0
    std::int32_t nDescriptorManufacturer;       // manufacturer code handed to the value descriptors
    std::int32_t anValueCodes[2][WMBUS_VALUES]; // VIF of each value, then its VIFE
    std::uint32_t dwFlags;                      // WMBUS_DEVICE_... bits
};

enum : std::uint32_t {
    WMBUS_DEVICE_MARKED = 0x40000000u, // a row of the device has bit 28 of its "CB0" set
    WMBUS_DEVICE_LOGGED = 0x80000000u, // the user chose the device for logging
};

extern SWMBusReceiver g_WMBusReceiver;
extern SWMBusDevice g_WMBusDevices[WMBUS_MAX_DEVICES];
extern std::mutex g_csWMBus;

// The device a row's ID text names: four hex digits of the manufacturer code (its low 16 bits
// count) and eight hex digits of the id; characters after the twelfth are ignored. The index of
// the first of the valid records with both, or -1 (at once when the device count is 0 or less).
int FindWMBusDevice(std::string_view text);

// Sets or clears bits of device record index's flag word; nothing outside 0..511.
void SetWMBusDeviceFlags(int index, std::uint32_t bits, bool set);

// The logging bit of the device a row's ID text names (FindWMBusDevice); false when the table
// holds no such device.
bool SetWMBusDeviceLogging(std::string_view idText, bool logging);

// Reads one word of a device record (the stored-day rows read without the lock).
std::int32_t WMBusValueCode(int index, int slot, int value);
std::uint32_t WMBusDeviceManufacturer(int index);
std::int32_t WMBusDescriptorManufacturer(int index);

// Zeroes the receiver and every device record (start-up and tests).
void ResetWMBusRecords();
