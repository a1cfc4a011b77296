#include "core/state/NodeInfo.h"

#include <atomic>
#include <cstdio>

std::string NodeIdText(const std::uint8_t (&abId)[8]) {
    char text[15];
    for (int i = 0; i < 7; ++i)
        std::snprintf(text + 2 * i, 3, "%02X", abId[6 - i]);
    return std::string(text, 14);
}

bool UpdateMinMax(SNodeInfo& node, int ch, double value, time64 now) {
    if (ch < 0 || ch >= 32)
        return false;
    // Other threads read these words while the owner writes them, and the formatter clears
    // flag bits the device thread sets: every access goes through atomic_ref.
    std::atomic_ref<double> minRef(node.adMin[ch]), maxRef(node.adMax[ch]);
    std::atomic_ref<std::uint32_t> flags(node.adwFlags[ch]);
    if (value < minRef.load(std::memory_order_relaxed)) {
        minRef.store(value, std::memory_order_relaxed);
        std::atomic_ref<time64>(node.atMin[ch]).store(now, std::memory_order_relaxed);
        flags.fetch_or(CF_NEW_MIN, std::memory_order_relaxed);
        return true;
    }
    if (value > maxRef.load(std::memory_order_relaxed)) {
        maxRef.store(value, std::memory_order_relaxed);
        std::atomic_ref<time64>(node.atMax[ch]).store(now, std::memory_order_relaxed);
        flags.fetch_or(CF_NEW_MAX, std::memory_order_relaxed);
        return true;
    }
    return false;
}
