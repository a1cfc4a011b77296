/*
 * Runs the Match ROM exchange and the copying of the kept ROM through caller-supplied functions
 * and arrays, holding no state of its own.
 */
#include "onewire/OwLinkCore.h"

#include <cstring>

#include "onewire/OwError.h"

namespace {

constexpr std::uint8_t OW_MATCH_ROM = 0x55;

} // namespace

int SendMatchRom(const std::uint8_t (&rom)[8], const std::function<int(unsigned char*, int)>& block,
                 const std::function<void(int code)>& raise) {
    unsigned char bytes[9] = {OW_MATCH_ROM};
    std::memcpy(bytes + 1, rom, sizeof rom);
    if (!block(bytes, sizeof bytes)) {
        raise(OWERROR_BLOCK_FAILED);
        return 0;
    }
    // The ROM is compared before the command byte, so when both came back changed the result is 0
    // with no error raised.
    if (std::memcmp(bytes + 1, rom, sizeof rom) != 0)
        return 0;
    if (bytes[0] != OW_MATCH_ROM) {
        raise(OWERROR_WRITE_VERIFY_FAILED);
        return 0;
    }
    return 1;
}

void CopySerialNum(std::uint8_t (&kept)[8], unsigned char* rom, int read) {
    if (!rom)
        return;
    if (read)
        std::memcpy(rom, kept, sizeof kept);
    else
        std::memcpy(kept, rom, sizeof kept);
}
