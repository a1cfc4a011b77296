#pragma once
// What the serial and the USB 1-Wire links do alike once their adapter has moved the bytes:
// the Match ROM block that selects the port's current ROM, and keeping that ROM.

#include <cstdint>
#include <functional>

// Sends Match ROM and `rom` as one block through `block` (which replaces the bytes with those read
// back and returns 0 on failure) and checks the echo. 1 when the ROM came back as sent; else 0,
// after raising OWERROR_BLOCK_FAILED (the block failed) or OWERROR_WRITE_VERIFY_FAILED (the
// command byte came back changed) through `raise`. A changed ROM echo (no device of that ROM
// answered) raises nothing.
int SendMatchRom(const std::uint8_t (&rom)[8], const std::function<int(unsigned char*, int)>& block,
                 const std::function<void(int code)>& raise);

// read != 0 copies the kept ROM to rom, read = 0 sets the kept ROM from rom (8 bytes either way);
// a null rom does nothing.
void CopySerialNum(std::uint8_t (&kept)[8], unsigned char* rom, int read);
