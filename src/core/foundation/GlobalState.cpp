#include "core/foundation/GlobalState.h"

#include <cstring>

SGlobalState gTVS; // static storage: zero before the entry point

int ResetGlobalState() {
    // The record holds only trivially destructible members (the atomics are lock-free words),
    // so zero bytes are a valid state for all of them. memset works in place: the record is
    // several megabytes and must never be built as a temporary.
    std::memset(static_cast<void*>(&gTVS), 0, sizeof gTVS);
    return 1;
}

namespace {
std::atomic<dword>& OptionWord(int n) { return gTVS.adwOptions[n > 31 ? 1 : 0]; }
dword OptionMask(int n) { return dword{1} << (static_cast<unsigned>(n) % 32u); }
} // namespace

int IsOptionSet(int n) { return (OptionWord(n).load(std::memory_order_relaxed) & OptionMask(n)) ? 1 : 0; }

int SetOption(int n) {
    OptionWord(n).fetch_or(OptionMask(n), std::memory_order_relaxed);
    return 1;
}

int ClearOption(int n) {
    OptionWord(n).fetch_and(~OptionMask(n), std::memory_order_relaxed);
    return 1;
}

int ToggleOption(int n) {
    const dword before = OptionWord(n).fetch_xor(OptionMask(n), std::memory_order_relaxed);
    return (before & OptionMask(n)) ? 0 : 1;
}
