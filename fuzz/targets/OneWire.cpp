// Answers of 1-Wire devices: a USB adapter whose bus answers with the fuzz bytes, and one node
// read by its family's rule (thermometers, battery monitors, switches, counters, converters,
// memory). The first byte is the family code; the next 16 are also read as a search reply.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzInput.h"
#include "core/state/AdapterInfo.h"
#include "core/state/NodeInfo.h"
#include "onewire/OwAdapterShared.h"
#include "onewire/OwReadRules.h"
#include "onewire/OwSearch.h"
#include "onewire/OwUsbLink.h"
#include "ports/IrdaPort.h"

namespace {

// A bus whose every read is the next input byte (0xFF, the idle line, once the input is used).
class CFuzzUsbLink final : public IOwUsbLink {
public:
    CFuzzInput* in = nullptr;

    int Level(int, int level) override { return level; }
    int TouchBit(int, int) override { return Next() & 1; }
    int TouchByte(int, int) override { return Next(); }
    int TouchReset(int) override { return (Next() & 0x80) ? 0 : 1; }
    int WriteBytePower(int, int) override { return 1; }
    int Access(int) override { return (Next() & 0x80) ? 0 : 1; }
    int First(int, int, int) override { return Next() & 1; }
    int Next(int, int, int) override { return Next() & 1; }
    void SerialNum(int, unsigned char* rom, int read) override {
        if (read)
            for (int i = 0; i < 8; ++i)
                rom[i] = static_cast<unsigned char>(Next());
    }
    void Release(int) override {}
    int Block(int, int, unsigned char* buffer, int length) override {
        for (int i = 0; i < length; ++i)
            buffer[i] = static_cast<unsigned char>(Next());
        return 1;
    }

private:
    int Next() {
        const auto b = in->Take(1);
        return b.empty() ? 0xFF : b[0];
    }
};

constexpr int kUsbPort = (6 << 8) | 1;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The bus answers at once: no conversion or settling pause is waited out.
    static CWaitsClock clock;
    clock.Take(EWaiter::OneWire, [](int) {});
    clock.Take(EWaiter::Port, [](int) {});
    SetProgramClock(&clock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CFuzzUsbLink link;
    static IOwUsbLink* const previous = SetOwUsbLink(&link);
    (void)previous;
    static SAdapterInfo adapter{};
    static const bool ready = (adapter.nPort = kUsbPort, AllocAdapterNodes(adapter));
    if (!ready)
        return 0;
    CFuzzInput in(data, size);
    link.in = &in;
    const std::uint8_t family = in.Byte();
    std::array<std::uint8_t, 16> reply{};
    const auto head = in.Take(16);
    std::copy(head.begin(), head.end(), reply.begin());
    DecodeSearchReply(reply);

    SNodeInfo& node = adapter.pNodes[0];
    node = SNodeInfo{};
    node.abId[0] = family;
    for (int i = 1; i < 8; ++i)
        node.abId[i] = reply[static_cast<std::size_t>(i)];
    // The battery monitor's filter as the enumeration sets it up before the first read.
    node.adFilter[0] = 1.0;
    node.adFilter[1] = 10.0;
    node.adFilter[2] = 1800.0;
    node.adFilter[3] = 1.0;
    ReadNodeByFamily(adapter, node, (family & 1) ? OW_ADAPTER_SERIAL : OW_ADAPTER_USB);
    link.in = nullptr;
    return 0;
}
