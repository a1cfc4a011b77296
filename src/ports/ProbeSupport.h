#pragma once
// Helpers the device probes share: counters and status words of gTVS reached atomically, the
// stop flag, and the common refusals. Internal to the port layer.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/codes/StateFlags.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "ports/DetectionHooks.h"
#include "ports/IrdaPort.h"
#include "ports/PortDetection.h"
#include "ports/PortRecords.h"

namespace probe {

constexpr std::size_t kAnswerSize = 2048; // the answer buffer of a detection thread
using AnswerBuffer = std::array<char, kAnswerSize>;

inline int Count(const std::int32_t& counter) {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(counter)).load(std::memory_order_relaxed);
}
inline int AddCount(std::int32_t& counter, int delta) {
    return std::atomic_ref<std::int32_t>(counter).fetch_add(delta, std::memory_order_relaxed) + delta;
}
inline void SetWord(std::int32_t& word, int value) {
    std::atomic_ref<std::int32_t>(word).store(value, std::memory_order_relaxed);
}
inline void OrBits(dword& word, dword bits) {
    std::atomic_ref<dword>(word).fetch_or(bits, std::memory_order_relaxed);
}
inline bool Stopping() {
    return gTVS.bStop.load(std::memory_order_relaxed) != 0;
}
// A device registered after the device tree was built (by a search from the COM-port manager, or
// by a detection thread that outlived the start-up search) has no rows yet: the tree is asked to
// build them, with the port log's line of the device and its stores. The first build finds every
// device registered before it.
inline void RequestRowsOfLateDevice() {
    if (std::atomic_ref<std::int32_t>(gTVS.nGridInits).load(std::memory_order_relaxed) > 0) {
        gTVS.dwReInitRequest.fetch_or(REINIT_DEVICE_ROWS);
        DebugOut("ReInit 26\n");
    }
}
inline void SetStep(int port, int step) {
    SetPortField(port, &SPortInfo::nProbeStep, step);
}
// Copies text into a fixed record field, NUL-terminated and cut to its size.
template <std::size_t N> void CopyText(char (&field)[N], const std::string& text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}
inline bool Contains(const char* text, const char* part) {
    return std::strstr(text, part) != nullptr;
}

} // namespace probe
