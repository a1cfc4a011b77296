#pragma once
// What the enumeration, the read cycle and the adapter threads share: the pause every wait of
// theirs goes through, the stop test, relaxed atomic access to the record words other threads
// read, and the clock readings they stamp their work with.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "core/foundation/Clock.h"
#include "core/state/AdapterInfo.h"
#include "core/state/NodeInfo.h"

// The device events of the adapters (lost: state 2, back: state 0) go through OwDeviceEvent:
// to MyWinHelp, or to a hook a test installs (null restores MyWinHelp).
using OwEventHook = std::function<void(int code, int state, int port)>;
void SetOwEventHook(OwEventHook hook);
void OwDeviceEvent(int code, int state, int port);

// The loss mark of an adapter (bit 1 of a COM port's flags, the USB port record's flag): set when
// the adapter's loss was announced, cleared when its return was (DeviceHealth.h).
bool LossReported(int port, bool usb);
// Announces the loss of the adapter on port once: false when it was announced already.
// Besides the device event, the loss gets one entry in the event log, so it is on record when
// no window shows the event (service mode, or nobody at the screen).
bool ReportAdapterLost(int port, bool usb);
// Announces the return of an adapter whose loss was announced, once, with its entry in the
// event log: false when no loss was announced.
bool ReportAdapterBack(int port, bool usb);

// True when the adapter is asked to stop (its stop bit) or the program stops (bStop).
bool OwAdapterStopping(const SAdapterInfo& adapter);
// Every wait of the adapter threads, the enumeration and the read cycle goes through OwPause: a
// wait of the program clock (EWaiter::OneWire), which a test clock may take. Waits ms, or less
// when the adapter is asked to stop or the program stops (adapter may be null: then only the
// program's stop ends the wait early).
void OwPause(const SAdapterInfo* adapter, int ms);

// Waits up to ms for the adapter's busy counter to reach 0 (a OneWire wait of the program
// clock). The shut-down's waits for busy adapters.
void OwWaitIdle(const SAdapterInfo& adapter, int ms);

// Relaxed atomic access to words of the shared records.
template <class T> T OwGet(const T& word) {
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
}
template <class T, class V> void OwPut(T& word, V value) {
    std::atomic_ref<T>(word).store(static_cast<T>(value), std::memory_order_relaxed);
}
template <class T, class V> T OwAdd(T& word, V value) {
    return std::atomic_ref<T>(word).fetch_add(static_cast<T>(value), std::memory_order_relaxed);
}

inline std::uint32_t OwFlags(const SAdapterInfo& a) {
    return OwGet(a.dwFlags);
}
inline void OwSetFlags(SAdapterInfo& a, std::uint32_t bits) {
    std::atomic_ref<std::uint32_t>(a.dwFlags).fetch_or(bits, std::memory_order_relaxed);
}
inline void OwClearFlags(SAdapterInfo& a, std::uint32_t bits) {
    std::atomic_ref<std::uint32_t>(a.dwFlags).fetch_and(~bits, std::memory_order_relaxed);
}

// A node's status (failed reads in a row, 998, 999) and its per-family mode.
inline std::int32_t NodeStatus(const SNodeInfo& n) {
    return OwGet(n.nErrors);
}
inline void SetNodeStatus(SNodeInfo& n, std::int32_t v) {
    OwPut(n.nErrors, v);
}
inline std::int32_t NodeMode(const SNodeInfo& n) {
    return OwGet(n.bPaired);
}
inline void SetNodeMode(SNodeInfo& n, std::int32_t v) {
    OwPut(n.bPaired, v);
}
inline std::uint8_t NodeFamily(const SNodeInfo& n) {
    return OwGet(n.abId[0]);
}

// Milliseconds of the program's steady count, and its wall time.
inline std::uint64_t OwTickMs() {
    return ProgramClock().MonotonicMs();
}
inline std::time_t OwNow() {
    return ProgramClock().Now();
}
// "hh:mm:ss" fields of the local time now, for the traces.
struct SOwClockText {
    int h, m, s;
};
SOwClockText OwLocalTime();
