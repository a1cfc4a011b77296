#pragma once
// Device routines of the 1-Wire switches (DS2406 family 0x12, DS2408 family 0x29), the DS2423
// counter (0x1D), the DS2450 A/D converter (0x20) with the wind-vane lookup, and the DS2890
// potentiometer (0x2C). Each acts on the port's current device through the network layer, keeps
// no state and hands raw integers to the caller. The DS2406 routines also carry the barometer
// module's traffic.

#include <array>
#include <cstdint>
#include <span>

// Channel-information bits of the DS2406.
enum : int {
    DS2406_PIOA_SENSED = 0x04,
    DS2406_PIOB_SENSED = 0x08,
    DS2406_SUPPLY = 0x80,
};

// The four conversion results of a DS2450, channels A..D.
struct SAdRecord {
    std::uint16_t a = 0, b = 0, c = 0, d = 0;
};

// --- wire formats (pure) ---

// The status byte 7 value that switches the DS2406 outputs (a transistor conducts while its bit is 0).
constexpr int DS2406OutputValue(bool aOn, bool bOn) {
    return 0x7F & ~(aOn ? 0x20 : 0) & ~(bOn ? 0x40 : 0);
}
// Wind direction index 0..15 of the wind-vane A/D readings, or -1 when no row matches.
int WindVaneDirection(const SAdRecord& record);

// --- DS2406 ---

// The channel-information byte, or -1. The flags are set only when both are given.
int DS2406ReadChannelInfo(int port, int* bLow, int* aLow, bool resetLatches);
int DS2406SetOutputs(int port, bool aOn, bool bOn);
int DS2406WriteStatus(int port, int value);

// --- DS2423 ---

// The counter of a page (the read cycle reads page 14, input A's counter): 1 / 0.
int DS2423ReadCounter(int port, int page, std::uint32_t& counter);

// --- DS2450 ---

int DS2450ConvertAll(int port);
int DS2450ReadChannels(int port, SAdRecord& record);
// Writes data[i] to address first + i for first..last (data holds at least last - first + 1
// bytes): 1 when every byte came back with a right CRC and echo.
int DS2450WriteMemory(int port, std::span<const std::uint8_t> data, int first, int last);

// --- DS2890 ---

int DS2890WriteControl(int port, int value);
int DS2890WritePosition(int port, int value);

// --- DS2408 ---

// PIO logic state, output latch, activity latch: 1 / 0. A failed block raises error 12.
int ReadPIORegisters(int port, std::array<std::uint8_t, 3>& registers);
// Writes buffer[1] to the PIO outputs: 1 / 0. A failed block raises error 12, a missing
// confirmation error 118.
int WritePIO(int port, std::span<const std::uint8_t, 3> buffer);

enum : int {
    OWERROR_NO_PIO_CONFIRMATION = 118,
};
