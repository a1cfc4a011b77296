#pragma once
// The libusb backend's choices, kept apart from libusb so they can be checked without a device:
// the order in which DS2490 adapters get their USB numbers, and the alternate setting of
// interface 0 that carries the endpoints the link uses.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

constexpr std::uint16_t DS2490_VENDOR_ID = 0x04FA;
constexpr std::uint16_t DS2490_PRODUCT_ID = 0x2490;

// Where a device sits: its bus number and the port numbers from the root hub down.
struct SUsbDevicePlace {
    int bus = 0;
    std::vector<std::uint8_t> ports;
};

// Indices into places in a stable order: by bus number, then port path (a shorter path that is a
// prefix of a longer one comes first). USB number n is the n-th entry.
std::vector<std::size_t> OrderUsbDevices(std::span<const SUsbDevicePlace> places);

struct SUsbEndpoint {
    std::uint8_t address = 0;
    std::uint8_t attributes = 0; // transfer type in bits 0..1: 2 bulk, 3 interrupt
};

struct SUsbAltSetting {
    int number = 0;
    std::vector<SUsbEndpoint> endpoints;
};

// The first alternate setting with the interrupt-in status endpoint 0x81, bulk out 0x02 and bulk
// in 0x83; none when no setting has all three.
std::optional<int> ChooseDs2490AltSetting(std::span<const SUsbAltSetting> settings);
