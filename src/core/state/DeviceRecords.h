#pragma once
// Device records held in fixed tables of gTVS. Each subsystem completes the record of its
// devices with the fields it needs; until then a record holds only its in-use word.

#include <atomic>
#include <cstdint>

#include "core/state/MeterInfo.h" // SKalman

// An S0-plus counter device: value slots numbered like a meter's. A reader of such devices
// fills the found mask, the age, the value count and the slot values; the device tree sets the
// view factor; the row formatter keeps the per-slot flags, extremes and bar percentages.
struct SS0PlusCounter {
    std::uint32_t adwFoundMask[2]; // bit n: slot n is delivered
    std::int32_t nTreeWord;        // read by the device tree
    std::int32_t nAge;             // 0 after a good read, one more after each failed one
    std::int32_t nMaxValues;
    double dViewFactor; // price of one unit in the consumption view
    char szId[32];
    std::uint32_t adwSlotFlags[EDL_SLOTS];
    std::int64_t atSlotMinTime[EDL_SLOTS];
    std::int64_t atSlotMaxTime[EDL_SLOTS];
    double adSlotValue[EDL_SLOTS];
    double adSlotMin[EDL_SLOTS];
    double adSlotMax[EDL_SLOTS];
    double adSlotPercent[EDL_SLOTS];
};

// An Mld sensor adapter.
struct SMldAdapter {
    std::int32_t bInUse;
    std::int32_t nPort; // COM number
};

// The counter-card slot (one card is served). The hardware search writes port and card type
// before the card's thread starts; the device tree writes the poll pause.
struct SMfcCard {
    std::int32_t bThreadStarted; // set when the card's thread was started
    std::int32_t nPort;          // COM number 1..255
    std::int32_t nPollDelayMs;   // pause after every poll ("DELAY" of the card's root row, else 100)
    std::int32_t nCardType;      // 0 MFC4400, 1 MFC8800, 2 MFC4422, 3 DLC0020
    std::uint32_t dwPollTime;    // duration of the last complete poll, ms
};

// A K8055 board (card address 0..3).
struct SK8055Board {
    std::int32_t nCycleMs;       // duration of the board's last complete sweep
    std::uint32_t dwChannelMask; // bit n: channel n gets a grid row (set by the device tree)
};

// A K8061 board (card address 0..7).
struct SK8061Board {
    std::int32_t nCycleMs;           // duration of the board's last sweep
    std::uint32_t adwChannelMask[2]; // channels 0..31 and 32..63 that get a grid row
};

// An RS485 pulse counter. The hardware search fills port, in-use value, baud and id text; the
// counter's thread writes the values of every valid answer frame.
struct SRS485Counter {
    std::int32_t nPort;        // COM number
    std::int32_t bInUse;       // 1 once the search registered the counter
    std::int32_t nBaud;        // 1200; used when the thread reopens the port
    std::int32_t nPollPauseMs; // pause between two polls of a run; 0 polls back to back
    std::int32_t nPollMs;      // duration of the last poll, request to checksum
    std::int32_t nEnergy;      // kWh in hundredths
    std::int32_t nReactive;    // kvarh in hundredths
    double dFactor;            // scale of the energy rows, written by the rows
    double dPower;             // W
    double dVoltage;           // V
    double dCurrent;           // A
    double dPowerFactor;       // cos phi inductive; 2 - cos phi capacitive
    char szTime[16];           // "hhmmss" of the counter's clock
    char szDate[16];           // "ddmmyy" of the counter's clock
    char szId[32];             // serial text of the port
};

// A fine-dust sensor.
struct SAirSensor {
    std::int32_t bInUse;
};

// An MH-Z19 sensor.
struct SMhz19Sensor {
    std::int32_t bInUse;
    std::int32_t nPort; // COM number
};

// dwValuesRead bits of a Modbus meter: the value came from the meter since its record was filled.
// Bit n belongs to the meter's row of channel n. Until a bit is set its field holds a zero (or a
// filter's start value) of no reading, which no row may show, store, judge or keep as an extreme.
enum : std::uint32_t {
    MODBUS_READ_POWER = 1u << 0,
    MODBUS_READ_POWER_FACTOR = 1u << 3,
    MODBUS_READ_ENERGY = 1u << 4,
    MODBUS_READ_ENERGY2 = 1u << 5,
    MODBUS_READ_FREQUENCY = 1u << 6,
    MODBUS_READ_NEUTRAL_CURRENT = 1u << 14,
};
// The bits of the voltage, current and power of phase 0..2.
constexpr std::uint32_t kModbusReadVoltage[3] = {1u << 1, 1u << 10, 1u << 12};
constexpr std::uint32_t kModbusReadCurrent[3] = {1u << 2, 1u << 11, 1u << 13};
constexpr std::uint32_t kModbusReadPhasePower[3] = {1u << 7, 1u << 8, 1u << 9};

// A Modbus energy meter on an RS485 bus. The hardware search writes port, model and slave
// address; the bus thread writes the values; the reset services write the baselines.
struct SModbusMeter {
    std::int32_t bSetClock;   // set-clock request (nothing sets it)
    std::int32_t nPort;       // COM number
    std::int32_t nModel;      // 1 DL/T 645, 2 own Modbus frames, or the library model code 3..7, 16
    std::int32_t nSystemType; // library models 6 and 7: the system-type register, else 0
    std::int32_t nEnergy;     // total active energy in 0.01 kWh
    std::int32_t nEnergy2;    // second energy register in 0.01 kWh
    std::int32_t nEnergyBase; // baselines the reset services set
    std::int32_t nEnergy2Base;
    double dCostFactor;     // consumption-view factor (row setting, default 1.0)
    double dPower;          // total active power in W
    double adVoltage[3];    // V, L1..L3
    double adCurrent[3];    // A, L1..L3
    double dNeutralCurrent; // A
    double adPower[3];      // W, L1..L3
    double dPowerFactor;
    double dFrequency;       // Hz
    double dFrequencyOffset; // added to the shown frequency
    char szMeterId[8];       // first 8 characters of the port's serial text (library buses)
    SKalman kfVoltage;       // filter states of the library readings
    SKalman kfFrequency;
    std::int32_t nAddress;      // the meter's Modbus slave address (library buses)
    std::uint32_t dwValuesRead; // MODBUS_READ_... bits, set (release) after the value was stored

    // The bus thread marks values as read once it has stored them; the rows ask for their bit.
    void MarkRead(std::uint32_t bits) {
        std::atomic_ref<std::uint32_t>(dwValuesRead).fetch_or(bits, std::memory_order_release);
    }
    bool WasRead(std::uint32_t bits) const {
        return (std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(dwValuesRead))
                    .load(std::memory_order_acquire) &
                bits) != 0;
    }
};

// A Modbus device described by an INI file ("%03d_Device" of its description file).
struct SModbusIniDevice {
    std::int32_t nPort;         // COM number
    std::int32_t nBaud;         // "Baud"
    std::int32_t nRegisterType; // "DefaulRegisterType": 0 float, 3 integer
    std::int32_t nCurrentRatio; // "CurrentTransformerRatio"
    std::int32_t nVoltageRatio; // "VoltageTransformerRatio"
    std::int32_t nMaxRow;       // "MaxRow"
    std::int32_t nRegister;     // row 7's register, reduced to its offset
    std::int64_t tFileModified; // modification time of the file when it was read
    std::int64_t nFileSize;     // size of the file when it was read
    double dValue;              // the value read when the device was found
    char szType[32];            // "Type"
    char szDeviceName[32];      // "DeviceName"
    char szKey[32];             // "Key"
    char szPortId[32];          // serial text of the port
    char szFile[256];           // path of the description file
};

// A Modbus bus.
struct SModbusBus {
    std::int32_t nPort;       // COM number
    std::int32_t nKind;       // 1 DL/T 645, 2 Modbus with own frames, 3 and above library model code
    std::int32_t nBaud;       // found by the library search; 0 for own frames
    std::int32_t nFirstMeter; // index of the bus's first record in g_ModbusMeters
    std::int32_t nMeters;     // meters on the bus
    std::int32_t nReadMs;     // duration of the last poll of one meter
    std::int64_t tLastOpen;   // when the bus thread last opened its port
    char szPortId[32];        // serial text of the port
};

// An S0 adapter on the modem lines of a COM port. The hardware search fills port, converter ids
// and device text; the device tree the debounce and the factor; the adapter's thread counts.
struct SS0Adapter {
    std::int32_t bStarted;     // the adapter's thread was started
    std::int32_t bBeep;        // beep on counted pulses
    std::int32_t nPort;        // COM number
    std::int32_t anProbe[3];   // USB vendor, product and converter channel 1..4: S0_PROBE_... below
    std::int32_t nDebounceMs;  // least time from the window start before a pulse counts (negative wiring)
    std::int32_t nTotalPulses; // pulses added up at every closed window; starts at the row's "Init"
    double dViewFactor;        // conversion factor of the readings, 1 by default
    char szId[32];             // the input's device text (serial text of its port)
    std::int32_t bInUse;       // set by the search when it takes the slot
};

// What the hardware search recorded of an S0 adapter's converter (SS0Adapter::anProbe).
enum : int { S0_PROBE_VENDOR = 0, S0_PROBE_PRODUCT = 1, S0_PROBE_CHANNEL = 2 };

// A drive of the free-space queries.
struct SDriveInfo {
    std::int32_t bInUse;
};

// A serial device described by an INI file (the items of its description, see ports/IniFile.h).
// The five filter doubles are the device's Kalman filter (Q, R, estimate, P, gain).
struct SSerialDevice {
    std::int32_t bThreadStarted; // set by StartSerialDeviceThread
    std::int32_t nPort;          // COM number
    std::int32_t nParity;        // "Parity": 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::int32_t nData;          // "Data"
    std::int32_t nStop;          // "Stop"
    std::int32_t nNewLine;       // "NewLine1": end character of a line
    std::int32_t nKalman;        // "Kalman1": 1 smooths the value
    std::int32_t nBaud;          // "Baud", or the open port's rate
    double dValue;               // the latest value, filtered or as read
    char szKey[16];              // "Key"
    char szValUnit[16];          // "ValUnit1"
    char szValForm[32];          // "ValForm1": scan format of the value
    double dQ;                   // process noise
    double dR;                   // measurement noise
    double dEstimate;
    double dP; // error covariance
    double dGain;
    std::int32_t nProbeStep; // what the hardware search noted when it registered the device
};
