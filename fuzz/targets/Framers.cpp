// Every framer of the port layer and the modem: the bytes a device sends, fed one at a time
// until the framer ends the frame or refuses it; then the next frame starts on what follows.
// The first byte picks the framer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "phone/GsmResponse.h"
#include "ports/PortFramers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<SFramerEntry> framers = [] {
        std::vector<SFramerEntry> all(PortFramers().begin(), PortFramers().end());
        all.insert(all.end(), GsmFramers().begin(), GsmFramers().end());
        return all;
    }();
    CFuzzInput in(data, size);
    const SFramerEntry& entry = framers[in.Byte() % framers.size()];
    auto framer = entry.make();
    for (const std::uint8_t byte : in.Rest()) {
        if (framer->Feed(byte) != EFrameStatus::NeedMore) {
            (void)framer->Kept();
            (void)framer->TrailingBytes();
            framer = entry.make();
        }
    }
    (void)framer->Kept();
    return 0;
}
