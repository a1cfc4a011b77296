#pragma once
// The entry points of the 1-Wire, meter and phone subsystems that the device probes call. The
// port layer sits below those subsystems, so the application fills this table at start-up (and
// tests fill it with fakes). An empty entry means the device is not recognised: a probe that
// needs it returns 0 and the detection goes on with the next probe.
//
// Install the table only while no detection thread runs; the threads read it without a lock.

#include <functional>
#include <string_view>
#include <utility>

// Value types of an INI-described Modbus device's register.
enum : int { MODBUS_VALUE_FLOAT = 0, MODBUS_VALUE_INT32 = 3 };

struct SDetectionHooks {
    // --- 1-Wire ---
    std::function<int(int port, int profile)> owAcquire;
    std::function<int(int port)> owGetErrorNum;
    std::function<int(int slot)> StartTLNThread;

    // --- meters and counters ---
    std::function<int(int slot)> StartEDLMeterThread;
    // Decodes a pushed meter telegram into meter record slot; returns the values found.
    std::function<int(int slot, std::string_view text)> DecodeEDLString;
    std::function<int(int slot, std::string_view text)> DecodeEDLStringModeC;
    std::function<int(int port, int slot)> GetSMLStatusC;
    // Reads a pushed meter telegram into meter record slot, waiting at most maxWaitMs while
    // nothing arrives (and ending at once when the program stops); returns the values found.
    std::function<int(int port, int slot, int maxWaitMs)> ReadIEC1107Pushed;
    std::function<int(int port, int slot)> ReadIEC1107ModeC;
    std::function<int(int port)> TestRtsCtsLoop;
    std::function<int(int port)> TestDtrDsrLoop;
    std::function<int(int port)> TestLoopbackRead;
    std::function<int(int port)> ProbeRS485Counter;
    std::function<int(int slot)> StartRS485Thread;
    std::function<int(int port)> DetectRS485Protocol;
    std::function<int(int slot)> StartModbusThread;
    // Searches a bus through the Modbus master library at baud for meters from meter index
    // firstMeter on: the model code of the last meter found (0 none), their number in found and
    // the search's bus value in busValue.
    std::function<int(int port, int baud, int bus, int firstMeter, int& found, int& busValue)> SearchModbusMeters;
    // Makes a Modbus master on port at baud, reads one input-register value of the slave at
    // address (type MODBUS_VALUE_FLOAT or MODBUS_VALUE_INT32) into value and deletes the master.
    // 0 when the master could be made, else the library's error code.
    std::function<int(int port, int baud, int address, int registerNumber, int type, double& value)>
        ReadModbusDeviceValue;
    std::function<int(int bus)> StartModbusLibAdapterThread;
    std::function<int(int slot)> StartMFCThread;
    std::function<int(int port)> DetectMFCCardType;
    std::function<int(int slot)> StartSerialDeviceThread;
    // An S0 adapter registered after the search that found it has ended (DeviceProbes.h).
    std::function<int(int slot)> StartS0Thread;

    // --- phone and environment ---
    std::function<int(int slot)> StartGPSThread;
    std::function<int(int slot)> StartSDS011Thread;
    std::function<int(int port, int baud)> GSM_Open;
    std::function<int()> GSM_Initialise;
};

// The installed table (empty entries until the application fills them).
const SDetectionHooks& DetectionHooks();
void SetDetectionHooks(SDetectionHooks hooks);

// Calls an entry with its arguments; 0 when the entry is empty.
template <class F, class... A> int CallHook(const F& hook, A&&... args) {
    return hook ? hook(std::forward<A>(args)...) : 0;
}
