#include "onewire/OwAdapterShared.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/help/DeviceHealth.h"
#include "core/help/WinHelp.h"
#include "core/logfiles/Log.h"
#include "ports/IrdaPort.h"

namespace {

std::mutex g_hookLock;
OwEventHook g_eventHook;

// Texts of the adapters' event-log entries: the loss has the text of its balloon, the return
// has none there (the balloon is only hidden) and one of its own.
constexpr int kSerialLostText = 20910, kUsbLostText = 20916;
constexpr int kSerialBackText = 39800, kUsbBackText = 39801;

// The event-log entry of a lost adapter or one that came back; the number is the COM or USB
// number.
void LogAdapterEvent(int port, bool usb, bool lost) {
    const int text = lost ? (usb ? kUsbLostText : kSerialLostText) : (usb ? kUsbBackText : kSerialBackText);
    WriteLogEntry("APP", lost ? "Adapter lost........" : "Adapter back........", OneLineText(Str(text)).c_str(),
                  port & 0xFF);
}

} // namespace

void SetOwEventHook(OwEventHook hook) {
    std::lock_guard lock(g_hookLock);
    g_eventHook = std::move(hook);
}

void OwDeviceEvent(int code, int state, int port) {
    OwEventHook hook;
    {
        std::lock_guard lock(g_hookLock);
        hook = g_eventHook;
    }
    if (hook)
        hook(code, state, port);
    else
        MyWinHelp(code, state, port);
}

namespace {

// The adapter's loss mark: a USB adapter's word in its state record, a serial adapter's port bit.
CLossMark AdapterLossMark(int port, bool usb) {
    const int number = port & 0xFF;
    if (usb)
        return CLossMark(gTVS.g_DS2490State[number].bLossReported);
    return CLossMark(gTVS.g_PortFlags[number], PF_LOSS_REPORTED);
}

} // namespace

bool LossReported(int port, bool usb) {
    return AdapterLossMark(port, usb).IsSet();
}

// Lost and back are told once each per loss (DeviceHealth.h): logged and raised as device events.
bool ReportAdapterLost(int port, bool usb) {
    return TellLostOnce(AdapterLossMark(port, usb), [port, usb](int state) {
        LogAdapterEvent(port, usb, true);
        OwDeviceEvent(usb ? 0xF120 : 0xF110, state, port);
    });
}

bool ReportAdapterBack(int port, bool usb) {
    return TellBackOnce(AdapterLossMark(port, usb), [port, usb](int state) {
        LogAdapterEvent(port, usb, false);
        OwDeviceEvent(usb ? 0xF120 : 0xF110, state, port);
    });
}

bool OwAdapterStopping(const SAdapterInfo& adapter) {
    return gTVS.bStop.load(std::memory_order_relaxed) != 0 || (OwFlags(adapter) & ADAPTER_STOP_REQUEST) != 0;
}

void OwPause(const SAdapterInfo* adapter, int ms) {
    // The stop bit and the flag are looked at every few milliseconds, also when the flag was
    // set without waking the waits.
    SWaitEnd end;
    end.done = [adapter] {
        return adapter ? OwAdapterStopping(*adapter) : gTVS.bStop.load(std::memory_order_relaxed) != 0;
    };
    ProgramClock().Wait(EWaiter::OneWire, std::chrono::milliseconds(ms), end);
}

void OwWaitIdle(const SAdapterInfo& adapter, int ms) {
    SWaitEnd end;
    end.bProgramStop = false; // the shut-down waits for the adapter
    end.done = [&adapter] { return adapter.nBusy.load() <= 0; };
    ProgramClock().Wait(EWaiter::OneWire, std::chrono::milliseconds(ms), end);
}

SOwClockText OwLocalTime() {
    const std::time_t now = OwNow();
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec};
}
