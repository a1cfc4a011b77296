#pragma once
// Setting outputs and resetting counters by name: the remote "Set" command and the web server's
// set request call ExecOnAllControllableItems with a name pattern and a value. The grid walks
// all rows, matches the pattern against each row's name and switches an output ("ON", "OFF"),
// sets a potentiometer or analog output (a number), or resets a counter (the value 0).
//
// Threads: the walk changes the tree and runs on the UI thread under the tree lock. A command or
// web thread calls ExecOnAllControllableItemsFromWorker, which queues the walk to the UI thread
// and waits for its answer (giving up when the program stops).
//
// The counters of meters, S0 inputs, Modbus devices and the weather station belong to their
// subsystems; the grid reaches them through IControllableDevices.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "grid/GridUiThread.h"

class CTabulorixTree;

// Raised when an output was switched; the device threads and the phone formatter take it.
extern std::atomic<std::int32_t> bSwitchRequest;

class IControllableDevices {
public:
    virtual ~IControllableDevices() = default;
    // Each reset sets the counter's reset base to its current reading and returns that reading
    // (S0: the old pulse count); none when the device does not exist.
    virtual std::optional<double> ResetEdlCounter(int /*meterGroup*/, int /*counter*/) { return std::nullopt; }
    virtual std::optional<double> ResetS0Counter(int /*nodeIndex*/) { return std::nullopt; }
    virtual std::optional<double> ResetModbusCounter(int /*deviceIndex*/, int /*channel*/) { return std::nullopt; }
    // The rain base becomes the station's current rain total, which is returned.
    virtual std::optional<double> ResetRainCounter(int /*group*/) { return std::nullopt; }
    // First Modbus device index of a bus.
    virtual int FirstModbusDevice(int /*bus*/) { return 0; }
};
// Installs the device side (null: counters cannot be reset). Meant for start-up and tests.
void SetControllableDevices(IControllableDevices* devices);

// The walk (UI thread). count is incremented once per item changed, as the handlers say.
void ExecOnAllControllableItems(CTabulorixTree& grid, const std::string& pattern, int subItem, const std::string& value,
                                int& count);

// From any thread: runs the walk on the UI thread and returns the count of changed items, or -1
// when the program stopped before the UI thread answered or the calling thread holds a tree
// lock (see RunOnGridUiThread).
int ExecOnAllControllableItemsFromWorker(CTabulorixTree& grid, const std::string& pattern, int subItem,
                                         const std::string& value, int maxWaitMs = 0,
                                         const std::function<bool()>& cancelled = {});
