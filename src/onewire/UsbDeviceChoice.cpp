/*
 * Works on plain descriptor data: one function ranks adapters by where they are plugged in, the
 * other scans alternate settings for three required endpoints.
 */
#include "onewire/UsbDeviceChoice.h"

#include <algorithm>
#include <numeric>

#include "onewire/UsbTransport.h"

namespace {

constexpr std::uint8_t USB_TRANSFER_TYPE_MASK = 0x03;
constexpr std::uint8_t USB_TRANSFER_BULK = 0x02;
constexpr std::uint8_t USB_TRANSFER_INTERRUPT = 0x03;

bool Has(const SUsbAltSetting& setting, std::uint8_t address, std::uint8_t type) {
    return std::any_of(setting.endpoints.begin(), setting.endpoints.end(), [&](const SUsbEndpoint& e) {
        // Masking drops the higher attribute bits: 0x13 still counts as interrupt, since 0x13 &
        // 0x03 is 3.
        return e.address == address && (e.attributes & USB_TRANSFER_TYPE_MASK) == type;
    });
}

} // namespace

std::vector<std::size_t> OrderUsbDevices(std::span<const SUsbDevicePlace> places) {
    std::vector<std::size_t> order(places.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts indices, leaving places untouched: bus 2 port 1, bus 1 port 2, bus 1 port 1 gives 2,
    // 1, 0.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (places[a].bus != places[b].bus)
            return places[a].bus < places[b].bus;
        return places[a].ports < places[b].ports;
    });
    return order;
}

// Returns the setting's own number, which may differ from its position in the span.
std::optional<int> ChooseDs2490AltSetting(std::span<const SUsbAltSetting> settings) {
    for (const SUsbAltSetting& s : settings)
        if (Has(s, DS2490_EP_STATUS, USB_TRANSFER_INTERRUPT) && Has(s, DS2490_EP_BULK_OUT, USB_TRANSFER_BULK) &&
            Has(s, DS2490_EP_BULK_IN, USB_TRANSFER_BULK))
            return s.number;
    return std::nullopt;
}
