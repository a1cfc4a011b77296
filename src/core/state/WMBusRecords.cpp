/*
 * Holds the one wireless M-Bus receiver record and its device table, and gives index-based access
 * to them. A row's ID text is first turned into a table index by a search under the lock; flag
 * changes and single-word reads then use that index without the lock, through relaxed atomics.
 */
#include "core/state/WMBusRecords.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>

SWMBusReceiver g_WMBusReceiver;                 // static storage: zero before the entry point
SWMBusDevice g_WMBusDevices[WMBUS_MAX_DEVICES]; // likewise
std::mutex g_csWMBus;

namespace {

// The hex number at the start of text, up to its first character that is no hex digit; 0 when
// there is none.
std::uint32_t LeadingHex(std::string_view text) {
    std::uint32_t value = 0;
    // At most eight digits arrive here, so the result fits 32 bits; from_chars leaves value
    // untouched on failure, hence the start at 0.
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return value;
}

bool IsDeviceIndex(int index) {
    return index >= 0 && index < WMBUS_MAX_DEVICES;
}

} // namespace

int FindWMBusDevice(std::string_view text) {
    const int count = std::atomic_ref<std::int32_t>(g_WMBusReceiver.nDevices).load(std::memory_order_relaxed);
    if (count <= 0)
        return -1;
    const std::uint32_t manufacturer = LeadingHex(text.substr(0, 4)) & 0xFFFFu;
    // "2C2D12345678" gives manufacturer 0x2C2D and id 0x12345678. The size test keeps substr from
    // throwing on a text shorter than four characters.
    const std::uint32_t id = text.size() > 4 ? LeadingHex(text.substr(4, 8)) : 0;
    // The mutex is not recursive: a caller must not already hold it.
    std::lock_guard lock(g_csWMBus);
    // Keeps the search inside the table whatever the count says: 600 would search 512 records.
    const int last = std::min(count, WMBUS_MAX_DEVICES);
    for (int i = 0; i < last; ++i) {
        SWMBusDevice& d = g_WMBusDevices[i];
        if (std::atomic_ref<std::uint32_t>(d.dwId).load(std::memory_order_relaxed) == id &&
            std::atomic_ref<std::uint32_t>(d.dwManufacturer).load(std::memory_order_relaxed) == manufacturer)
            return i;
    }
    return -1;
}

void SetWMBusDeviceFlags(int index, std::uint32_t bits, bool set) {
    if (!IsDeviceIndex(index))
        return;
    std::atomic_ref<std::uint32_t> flags(g_WMBusDevices[index].dwFlags);
    // Clearing 0x80000000 ands with 0x7FFFFFFF, so a set 0x40000000 survives.
    if (set)
        flags.fetch_or(bits, std::memory_order_relaxed);
    else
        flags.fetch_and(~bits, std::memory_order_relaxed);
}

bool SetWMBusDeviceLogging(std::string_view idText, bool logging) {
    const int index = FindWMBusDevice(idText);
    if (index < 0)
        return false;
    SetWMBusDeviceFlags(index, WMBUS_DEVICE_LOGGED, logging);
    return true;
}

// An index, slot or value out of range gives 0, the same as a zeroed record.
std::int32_t WMBusValueCode(int index, int slot, int value) {
    if (!IsDeviceIndex(index) || slot < 0 || slot > 1 || value < 0 || value >= WMBUS_VALUES)
        return 0;
    return std::atomic_ref<std::int32_t>(g_WMBusDevices[index].anValueCodes[slot][value])
        .load(std::memory_order_relaxed);
}

std::uint32_t WMBusDeviceManufacturer(int index) {
    if (!IsDeviceIndex(index))
        return 0;
    return std::atomic_ref<std::uint32_t>(g_WMBusDevices[index].dwManufacturer).load(std::memory_order_relaxed);
}

std::int32_t WMBusDescriptorManufacturer(int index) {
    if (!IsDeviceIndex(index))
        return 0;
    return std::atomic_ref<std::int32_t>(g_WMBusDevices[index].nDescriptorManufacturer).load(std::memory_order_relaxed);
}

void ResetWMBusRecords() {
    std::lock_guard lock(g_csWMBus);
    // Zeroing bytes is enough while the records hold only integers; a member with a constructor
    // would rule out memset.
    std::memset(&g_WMBusReceiver, 0, sizeof g_WMBusReceiver);
    std::memset(g_WMBusDevices, 0, sizeof g_WMBusDevices);
}
