#pragma once
// Device records held in fixed tables of gTVS. Each subsystem completes the record of its
// devices with the fields it needs; until then a record holds only its in-use word.

#include <cstdint>

// An S0_Plus adapter.
struct SS0PlusAdapter {
    std::int32_t bInUse;
};

// An Mld sensor adapter.
struct SMldAdapter {
    std::int32_t bInUse;
};

// A counter card slot.
struct SMfcCard {
    std::int32_t bInUse;
};

// A USB I/O board.
struct SUsbIoBoard {
    std::int32_t bInUse;
};

// An RS485 counter adapter.
struct SRS485Counter {
    std::int32_t bInUse;
};

// A fine-dust sensor.
struct SAirSensor {
    std::int32_t bInUse;
};

// An MH-Z19 sensor.
struct SMhz19Sensor {
    std::int32_t bInUse;
};

// A Modbus energy meter.
struct SModbusMeter {
    std::int32_t bInUse;
};

// A Modbus device described by an INI file.
struct SModbusIniDevice {
    std::int32_t bInUse;
};

// A Modbus bus.
struct SModbusBus {
    std::int32_t bInUse;
};

// Wireless M-Bus settings.
struct SWMBusSettings {
    std::int32_t bInUse;
};

// A wireless M-Bus device table entry.
struct SWMBusDevice {
    std::int32_t bInUse;
};

// State of a wireless M-Bus device.
struct SWMBusState {
    std::int32_t bInUse;
};

// An S0 adapter on the modem lines of a COM port.
struct SS0Adapter {
    std::int32_t bInUse;
    std::int32_t bStarted;   // the input's thread was started
    std::int32_t bBeep;      // beep on counted pulses
    std::int32_t nPort;      // COM number
    std::int32_t anProbe[3]; // probe results
    std::int32_t nAdapterIndex;
    std::int32_t nSpare;
    std::int32_t nDebounceMs;  // shortest pulse that counts (RTS-CTS wiring)
    std::int32_t nTotalPulses; // all pulses counted; starts at the row's "Init"
    double dViewFactor;        // consumption-view factor (the child row's stored value)
    char szId[32];             // the input's device text (serial text of its port)
};

// A drive of the free-space queries.
struct SDriveInfo {
    std::int32_t bInUse;
};

// A serial device described by an INI file.
struct SSerialDevice {
    std::int32_t bInUse;
};
