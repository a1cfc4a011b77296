#include "ports/FoundDevices.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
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

bool ThreadStarted(const SGPSReceiver& r) {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(r.bThreadStarted)).load(std::memory_order_relaxed) !=
           0;
}

constexpr std::size_t kSerialPrefixChars = 8;
constexpr int kAirSensorRecords = static_cast<int>(sizeof gTVS.g_SDS011Sensors / sizeof gTVS.g_SDS011Sensors[0]);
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
    // Records with a running thread first (a receiver that ended may have left a gap before
    // one that runs), those by port; the others keep their order.
    const auto after = [](const SGPSReceiver& a, const SGPSReceiver& b) {
        const bool runsA = ThreadStarted(a);
        const bool runsB = ThreadStarted(b);
        return runsA != runsB ? runsB : runsA && ReceiverPort(a) > ReceiverPort(b);
    };
    // Insertion sort by swapping: the records hold locks and cannot be copied as a whole.
    for (int i = 1; i < GPS_RECEIVERS; ++i)
        for (int j = i; j > 0 && after(gTVS.aGpsInfo[j - 1], gTVS.aGpsInfo[j]); --j)
            SwapReceivers(gTVS.aGpsInfo[j - 1], gTVS.aGpsInfo[j]);
    return LoadCount(gTVS.nGpsDevices, GPS_RECEIVERS);
}

int TakeFreeReceiverRecord(int port) {
    std::unique_lock records(ReceiverRecordsLock());
    for (int i = 0; i < GPS_RECEIVERS; ++i) {
        SGPSReceiver& gps = gTVS.aGpsInfo[i];
        if (ThreadStarted(gps))
            continue;
        std::atomic_ref<std::uint32_t>(gps.dwValuesRead).store(0, std::memory_order_relaxed);
        std::atomic_ref<std::int32_t>(gps.nPort).store(port, std::memory_order_relaxed);
        return i;
    }
    return -1;
}

int TakeFreeAirSensorRecord(int port, std::string_view serial) {
    std::lock_guard records(AirSensorRecordsLock());
    SSDS011Sensor* const table = gTVS.g_SDS011Sensors;
    const auto free = [](const SSDS011Sensor& s) { return LoadRelaxed(s.bThreadStarted) == 0; };
    const auto sameSensor = [&](const SSDS011Sensor& s) {
        return LoadRelaxed(s.nPort) == port && std::string_view(s.szSerial, strnlen(s.szSerial, sizeof s.szSerial)) ==
                                                   serial.substr(0, sizeof s.szSerial - 1);
    };
    const auto first = [&](const auto& take) {
        const auto it =
            std::find_if(table, table + kAirSensorRecords, [&](const SSDS011Sensor& s) { return free(s) && take(s); });
        return it == table + kAirSensorRecords ? -1 : static_cast<int>(it - table);
    };
    int slot = first(sameSensor);
    if (slot < 0)
        slot = first([](const SSDS011Sensor& s) { return LoadRelaxed(s.nPort) == 0; });
    if (slot < 0)
        slot = first([](const SSDS011Sensor&) { return true; });
    if (slot < 0)
        return -1;
    SSDS011Sensor& sensor = table[slot];
    // A sensor in the record of another one gets an ID of its own when the tree shows it; until
    // then the other one's rows take nothing of it. The other one's ID stays in the mark.
    if (!sameSensor(sensor) && sensor.szId[0] != '\0' && sensor.szId[0] != kAirSensorIdPending) {
        const std::string former = sensor.szId;
        std::snprintf(sensor.szId, sizeof sensor.szId, "%c%s", kAirSensorIdPending, former.c_str());
    }
    StoreRelaxed(sensor.nPort, port);
    const std::size_t n = std::min(serial.size(), sizeof sensor.szSerial - 1);
    std::memcpy(sensor.szSerial, serial.data(), n);
    sensor.szSerial[n] = '\0';
    StoreRelaxed(sensor.dwFrames, 0u);
    StoreRelaxed(sensor.wPM25, std::uint16_t{0});
    StoreRelaxed(sensor.wPM10, std::uint16_t{0});
    return slot;
}

int SortFoundDevices() {
    // No adapter is registered, and none started by a detection thread, while the records move.
    std::lock_guard detection(_critSectionCPT);
    const int count = LoadCount(gTVS.nS0Adapters, static_cast<int>(std::size(gTVS.g_S0Adapters)));
    // An adapter whose thread runs keeps its place: the thread finds its record by the place,
    // and the adapter's rows take their ids from it. The others are sorted into the free places.
    std::vector<int> places;
    std::vector<SS0Adapter> records;
    for (int i = 0; i < count; ++i) {
        if (LoadRelaxed(gTVS.g_S0Adapters[i].bStarted) != 0)
            continue;
        places.push_back(i);
        records.push_back(gTVS.g_S0Adapters[i]);
    }
    const std::size_t free = records.size();
    std::stable_sort(records.begin(), records.end(),
                     [](const SS0Adapter& a, const SS0Adapter& b) { return a.nPort < b.nPort; });
    std::size_t i = 0;
    while (i < free) {
        std::size_t group = 1;
        if (records[i].anProbe[S0_PROBE_CHANNEL] > 0) {
            for (std::size_t size = 4; size >= 2; --size) {
                if (i + size - 1 < free && SameConverter(records[i], records[i + size - 1])) {
                    group = size;
                    break;
                }
            }
        }
        const auto first = records.begin() + static_cast<std::ptrdiff_t>(i);
        if (group > 1)
            std::stable_sort(first, first + static_cast<std::ptrdiff_t>(group),
                             [](const SS0Adapter& a, const SS0Adapter& b) {
                                 return a.anProbe[S0_PROBE_CHANNEL] > b.anProbe[S0_PROBE_CHANNEL];
                             });
        i += group;
    }
    for (std::size_t k = 0; k < free; ++k)
        gTVS.g_S0Adapters[places[k]] = records[k];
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
