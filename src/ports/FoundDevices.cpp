#include "ports/FoundDevices.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "core/foundation/GlobalState.h"
#include "ports/PortDetection.h"

namespace {

int LoadCount(std::int32_t& counter, int limit) {
    return std::clamp(std::atomic_ref<std::int32_t>(counter).load(std::memory_order_relaxed), 0, limit);
}

// Swaps two receiver records except their locks (a mutex cannot move).
void SwapReceivers(SGPSReceiver& a, SGPSReceiver& b) {
    std::scoped_lock lock(a.mtx, b.mtx);
    constexpr std::size_t bytes = offsetof(SGPSReceiver, mtx);
    unsigned char temp[bytes];
    std::memcpy(temp, static_cast<void*>(&a), bytes);
    std::memcpy(static_cast<void*>(&a), static_cast<const void*>(&b), bytes);
    std::memcpy(static_cast<void*>(&b), temp, bytes);
}

int ReceiverPort(const SGPSReceiver& r) {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(r.nPort)).load(std::memory_order_relaxed);
}

constexpr std::size_t kSerialPrefixChars = 8;
constexpr int kModbusMeters = 32;
constexpr std::size_t kModbusIdLength = 30;

bool SameConverter(const SS0Adapter& a, const SS0Adapter& b) {
    return b.anProbe[S0_PROBE_CHANNEL] > 0 && std::strncmp(a.szId, b.szId, kSerialPrefixChars) == 0;
}

} // namespace

int SortGPSArray() {
    // No receiver is registered meanwhile, and no receiver thread writes a record being moved:
    // each thread finds its record by its port under the records lock.
    std::lock_guard detection(_critSectionCPT);
    std::unique_lock records(ReceiverRecordsLock());
    const int count = LoadCount(gTVS.nGpsDevices, GPS_RECEIVERS);
    // Insertion sort by swapping: the records hold locks and cannot be copied as a whole.
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && ReceiverPort(gTVS.aGpsInfo[j - 1]) > ReceiverPort(gTVS.aGpsInfo[j]); --j)
            SwapReceivers(gTVS.aGpsInfo[j - 1], gTVS.aGpsInfo[j]);
    return count;
}

int SortFoundDevices() {
    const int count = LoadCount(gTVS.nS0Adapters, static_cast<int>(std::size(gTVS.g_S0Adapters)));
    if (count < 2)
        return count;
    SS0Adapter* const records = gTVS.g_S0Adapters;
    std::stable_sort(records, records + count,
                     [](const SS0Adapter& a, const SS0Adapter& b) { return a.nPort < b.nPort; });
    int i = 0;
    while (i < count) {
        int group = 1;
        if (records[i].anProbe[S0_PROBE_CHANNEL] > 0) {
            for (int size = 4; size >= 2; --size) {
                if (i + size - 1 < count && SameConverter(records[i], records[i + size - 1])) {
                    group = size;
                    break;
                }
            }
        }
        if (group > 1)
            std::stable_sort(records + i, records + i + group, [](const SS0Adapter& a, const SS0Adapter& b) {
                return a.anProbe[S0_PROBE_CHANNEL] > b.anProbe[S0_PROBE_CHANNEL];
            });
        i += group;
    }
    return count;
}

std::string Base36ToBase35(std::string_view text) {
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const int digit = std::isdigit(u) ? u - '0' : std::isalpha(u) ? std::tolower(u) - 'a' + 10 : -1;
        if (digit < 0)
            break;
        if (value > (max - static_cast<std::uint64_t>(digit)) / 36) {
            value = max;
            break;
        }
        value = value * 36 + static_cast<std::uint64_t>(digit);
    }
    std::string out;
    do {
        const auto digit = static_cast<int>(value % 35);
        out.insert(out.begin(), static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10));
        value /= 35;
    } while (value != 0);
    if (out.size() > kModbusIdLength)
        out.resize(kModbusIdLength);
    return out;
}

void MakeModbusMeterIds(std::string& text, int first, int last, int wanted, int& made, int firstMeter,
                        const ModbusIdSink& store) {
    // Once the meter table is full no further permutation could be stored: stop the walk.
    if (made >= wanted || firstMeter + made >= kModbusMeters || first < 0 || last >= static_cast<int>(text.size()))
        return;
    if (first >= last) {
        if (store)
            store(firstMeter + made, Base36ToBase35(text));
        ++made;
        return;
    }
    for (int i = first; i <= last && made < wanted; ++i) {
        std::swap(text[static_cast<std::size_t>(first)], text[static_cast<std::size_t>(i)]);
        MakeModbusMeterIds(text, first + 1, last, wanted, made, firstMeter, store);
        std::swap(text[static_cast<std::size_t>(first)], text[static_cast<std::size_t>(i)]);
    }
}
