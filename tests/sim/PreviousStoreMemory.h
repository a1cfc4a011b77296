#pragma once
// Live-store memory as the programs before the data root's tag left it, made by its layout (not
// through the program's store): named "/tln-<uid>-<prefix><name>", the store image (the 160-byte
// header and 8640 slots), a trailer of 32 bytes (magic "TLNS", the date of the slots, slot count,
// slot width, then the writes pending: day date, year, year index, hour) and the hand-over
// area's image. Earlier still, the image and the trailer's first 16 bytes.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tlntest {

struct SPreviousMemory {
    std::uint32_t date = 0;                            // YYYYMMDD of the slots
    std::vector<std::pair<int, std::uint16_t>> slots;  // of a 2-byte store
    std::uint32_t pendingDay = 0;                      // a day file handed over and not written
    std::vector<std::pair<int, std::uint16_t>> outbox; // the hand-over area's slots
    bool bWithHandOver = true;                         // false: the image and 16 bytes only
    std::uint32_t range = 1000;                        // the header's range (0: never filled)
    bool bFilled = true;                               // false: all zeros, as memory a reader made and no owner filled
};

inline std::string PreviousSegmentName(const std::string& prefix, const std::string& name) {
    return "/tln-" + std::to_string(getuid()) + "-" + prefix + name;
}

// Makes the memory of a 2-byte store; false when the system refused.
inline bool MakePreviousMemory(const std::string& prefix, const std::string& name, const SPreviousMemory& m) {
    constexpr std::size_t kImage = 160 + 8640 * 2;
    const std::size_t size = m.bWithHandOver ? 2 * kImage + 32 : kImage + 16;
    std::vector<std::uint8_t> bytes(size, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
    const auto putSlots = [&](std::size_t image, const std::vector<std::pair<int, std::uint16_t>>& slots) {
        std::memcpy(bytes.data() + image + 104, &m.range, 4);
        for (const auto& [i, v] : slots)
            std::memcpy(bytes.data() + image + 160 + 2 * static_cast<std::size_t>(i), &v, 2);
    };
    putSlots(0, m.slots);
    put32(kImage, 0x534E4C54);
    put32(kImage + 4, m.date);
    put32(kImage + 8, 8640);
    put32(kImage + 12, 2);
    if (m.bWithHandOver) {
        put32(kImage + 16, m.pendingDay);
        putSlots(kImage + 32, m.outbox);
    }
    if (!m.bFilled)
        std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    const int fd = shm_open(PreviousSegmentName(prefix, name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (std::size_t done = 0; ok && done < size;) {
        const ssize_t n = pwrite(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    close(fd);
    return ok;
}

} // namespace tlntest
