#pragma once
// 1-Wire Search ROM and verify. A serial adapter runs the whole 64-bit search in one exchange
// with the DS2480B search accelerator; the search state of a port (gTVS.aOwSearch) is kept
// between the calls so owFirst/owNext walk the bus one device at a time. After a successful step
// the device found is the port's current ROM and stays selected. Bits are numbered 0..63 from the
// least significant bit of ROM byte 0 (the family code).

#include <array>
#include <cstdint>
#include <span>

// Wire format of the search accelerator, apart from the port.

// The 16 data bytes that steer a search: below the last discrepancy the ROM found before, at it
// the 1 branch, above it the 0 branch (all 0 when a new search starts).
std::array<std::uint8_t, 16> SearchAcceleratorData(int lastDiscrepancy, std::span<const std::uint8_t, 8> rom);

// What a search accelerator reply of 16 bytes says.
struct SSearchReply {
    std::array<std::uint8_t, 8> rom{};
    int lastDiscrepancy = 0;       // largest position (1..64) of a discrepancy where 0 was taken
    int lastFamilyDiscrepancy = 0; // the same inside the family byte, 0 when there was none
};
SSearchReply DecodeSearchReply(std::span<const std::uint8_t, 16> reply);

// Verify: the command and 24 bytes that let the current device answer its own ROM bits, and the
// count of bits it answered right in the reply (-1 when no device answered a bit at all).
constexpr int OW_VERIFY_BLOCK = 25;
std::array<std::uint8_t, OW_VERIFY_BLOCK> VerifyBlock(std::span<const std::uint8_t, 8> rom, bool alarmOnly);
int VerifyGoodBits(std::span<const std::uint8_t, OW_VERIFY_BLOCK> reply, std::span<const std::uint8_t, 8> rom);

// Serial adapters: a new search, and the next step of it. 1 when a device was found (it is now
// the current ROM), 0 when the search is over or failed.
int owFirst_DS9097U(int com, int doReset, int alarmOnly);
int owNext_DS9097U(int com, int doReset, int alarmOnly);

// 1 when the current device (with alarmOnly, the current device in alarm) answered its own ROM
// in at least 8 bit positions, else 0.
int owVerify_DS9097U(int com, int alarmOnly);
int owVerify_DS9490(int usb, int alarmOnly);
