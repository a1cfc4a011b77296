/*
 * Links the RS485 meter buses and the USB I/O boards to the program: hooks for the hardware
 * search, a start for the board threads, and a common end.
 */
#include "meters/RS485BusHooks.h"

#include <memory>

#include "core/foundation/StopFlag.h"
#include "meters/K8055Thread.h"
#include "meters/K8061Thread.h"
#include "meters/ModbusMeters.h"
#include "meters/RS485Bus.h"
#include "ports/DetectionHooks.h"

void InstallRS485BusDetectionHooks() {
    SDetectionHooks hooks = DetectionHooks();
    hooks.DetectRS485Protocol = DetectRS485Protocol;
    hooks.StartModbusThread = StartModbusThread;
    hooks.StartModbusLibAdapterThread = StartModbusLibAdapterThread;
    hooks.SearchModbusMeters = [](int port, int baud, int /*bus*/, int firstMeter, int& found, int& busValue) {
        std::unique_ptr<IModbusMaster> master;
        int meters = firstMeter;
        int firstAddress = 0;
        const int model = SearchModbusMeters(master, port, baud, meters, firstAddress);
        // Without a model the count is 0, not the firstMeter that meters started with.
        found = model > 0 ? meters : 0;
        busValue = firstAddress;
        return model;
    };
    SetDetectionHooks(std::move(hooks));
}

void StartUsbIoBoards() {
    StartK8055();
    StartK8061();
}

void EndRS485BusesAndBoards() {
    // The joins wait for threads that run until the stop flag is up; blocks are freed once those
    // threads are gone.
    SetStop();
    JoinK8055Thread();
    JoinK8061Thread();
    JoinModbusThreads();
    FreeK8055Blocks();
    FreeK8061Blocks();
}
