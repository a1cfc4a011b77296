// The simulated 1-Wire bus the adapter simulators sit on: ROM commands, search with its
// discrepancies, the DS18B20 and the bus faults. A small host-side search drives it here.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "sim/SimOwBus.h"

namespace {

// The search as a host does it, bit by bit; 0 is taken first at a new discrepancy.
struct SHostSearch {
    int lastDiscrepancy = 0;
    bool lastDevice = false;
    SimRom rom{};

    bool Next(CSimOwBus& bus, bool alarmOnly) {
        if (lastDevice)
            return false;
        const ESimReset r = bus.Reset();
        if (r != ESimReset::Presence && r != ESimReset::AlarmingPresence)
            return false;
        bus.TouchByte(alarmOnly ? 0xEC : 0xF0);
        int lastZero = 0;
        for (int bit = 1; bit <= 64; ++bit) {
            const bool id = bus.TouchBit(true);
            const bool complement = bus.TouchBit(true);
            if (id && complement)
                return false;
            bool dir;
            if (id != complement)
                dir = id;
            else {
                dir = bit < lastDiscrepancy ? ((rom[(bit - 1) / 8] >> ((bit - 1) % 8)) & 1) : bit == lastDiscrepancy;
                if (!dir)
                    lastZero = bit;
            }
            if (dir)
                rom[(bit - 1) / 8] |= static_cast<std::uint8_t>(1 << ((bit - 1) % 8));
            else
                rom[(bit - 1) / 8] &= static_cast<std::uint8_t>(~(1 << ((bit - 1) % 8)));
            bus.TouchBit(dir);
        }
        lastDiscrepancy = lastZero;
        lastDevice = lastZero == 0;
        return SimCrc8(rom) == 0;
    }
};

std::vector<SimRom> SearchAll(CSimOwBus& bus, bool alarmOnly) {
    SHostSearch s;
    std::vector<SimRom> found;
    while (s.Next(bus, alarmOnly))
        found.push_back(s.rom);
    return found;
}

// A ROM's bits from bit 0 up: the order in which a search that takes 0 first finds them.
bool SearchOrder(const SimRom& a, const SimRom& b) {
    for (int i = 0; i < 64; ++i) {
        const bool x = (a[i / 8] >> (i % 8)) & 1, y = (b[i / 8] >> (i % 8)) & 1;
        if (x != y)
            return !x;
    }
    return false;
}

TEST(SimOwBus, SearchFindsEveryDeviceOnceZeroBranchFirst) {
    for (int count : {1, 3, 32, 33}) {
        CSimOwBus bus;
        std::vector<SimRom> roms;
        for (int i = 0; i < count; ++i) {
            // Serial numbers that share long prefixes, so the discrepancies lie deep in the ROM.
            const std::uint64_t serial = 0x0000A5000000ull + static_cast<std::uint64_t>(i) * 0x010203ull;
            roms.push_back(bus.Add<CSimOwDevice>(MakeSimRom(i % 2 ? 0x10 : 0x28, serial))->Rom());
        }
        const auto found = SearchAll(bus, false);
        std::sort(roms.begin(), roms.end(), SearchOrder);
        EXPECT_EQ(found, roms) << count << " devices";
    }
}

TEST(SimOwBus, AlarmSearchFindsOnlyAlarmingDevices) {
    CSimOwBus bus;
    std::set<SimRom> alarming;
    for (int i = 0; i < 5; ++i) {
        auto* d = bus.Add<CSimOwDevice>(MakeSimRom(0x28, 100 + i));
        if (i == 1 || i == 4) {
            d->SetAlarm(true);
            alarming.insert(d->Rom());
        }
    }
    const auto found = SearchAll(bus, true);
    EXPECT_EQ(std::set<SimRom>(found.begin(), found.end()), alarming);
    EXPECT_EQ(found.size(), alarming.size());
}

// Match ROM (or Skip ROM) and a function byte.
void Select(CSimOwBus& bus, const SimRom* rom) {
    ASSERT_EQ(bus.Reset(), ESimReset::Presence);
    if (rom) {
        bus.TouchByte(0x55);
        for (std::uint8_t b : *rom)
            bus.TouchByte(b);
    } else {
        bus.TouchByte(0xCC);
    }
}

std::vector<std::uint8_t> ReadScratchpad(CSimOwBus& bus, const SimRom* rom) {
    Select(bus, rom);
    bus.TouchByte(0xBE);
    std::vector<std::uint8_t> pad;
    for (int i = 0; i < 9; ++i)
        pad.push_back(bus.TouchByte(0xFF));
    return pad;
}

int RawTemperature(const std::vector<std::uint8_t>& pad) {
    return static_cast<std::int16_t>(pad[0] | pad[1] << 8);
}

TEST(SimOwBus, DS18B20ConvertsAndKeepsItsScratchpad) {
    CSimOwBus bus;
    bus.Add<CSimOwDevice>(MakeSimRom(0x10, 7)); // another device that must stay silent
    auto* t = bus.Add<CSimDS18B20>(0x123456);
    const SimRom rom = t->Rom();

    auto pad = ReadScratchpad(bus, &rom);
    EXPECT_EQ(SimCrc8(pad), 0);
    EXPECT_EQ(RawTemperature(pad), 85 * 16); // before the first conversion
    EXPECT_EQ(pad[4], 0x7F);                 // 12 bits

    // Convert T polled with read slots: busy (0) first, then done.
    t->SetTemperature(21.5);
    t->SetBusySlots(3);
    Select(bus, &rom);
    bus.TouchByte(0x44);
    std::vector<bool> polls;
    for (int i = 0; i < 5; ++i)
        polls.push_back(bus.TouchBit(true));
    EXPECT_EQ(polls, (std::vector<bool>{false, false, false, true, true}));
    pad = ReadScratchpad(bus, &rom);
    EXPECT_EQ(SimCrc8(pad), 0);
    EXPECT_EQ(RawTemperature(pad), 0x0158);

    // 9 bits through Write Scratchpad, Convert T with the strong pull-up.
    Select(bus, &rom);
    for (std::uint8_t b : {0x4E, 0x50, 0xE0, 0x1F})
        bus.TouchByte(b);
    t->SetTemperature(-10.125);
    Select(bus, nullptr); // Skip ROM: the other device has no functions
    bus.TouchByte(0x44);
    bus.SetStrongPullup(true);
    bus.SetStrongPullup(false);
    pad = ReadScratchpad(bus, &rom);
    EXPECT_EQ(SimCrc8(pad), 0);
    EXPECT_EQ(pad[4], 0x1F);
    EXPECT_EQ(RawTemperature(pad), -168); // -10.125 at 0.5 degree steps
    // TL is -32: not alarming; TH 80 not reached either.
    EXPECT_FALSE(t->Alarming());
}

TEST(SimOwBus, Faults) {
    CSimOwBus bus;
    EXPECT_EQ(bus.Reset(), ESimReset::NoPresence); // nothing on the bus
    auto* d = bus.Add<CSimOwDevice>(MakeSimRom(0x28, 1));
    const SimRom rom = d->Rom();
    EXPECT_EQ(bus.Reset(), ESimReset::Presence);
    bus.SetAlarmingPresence(true);
    EXPECT_EQ(bus.Reset(), ESimReset::AlarmingPresence);
    bus.SetAlarmingPresence(false);
    bus.SetShorted(true);
    EXPECT_EQ(bus.Reset(), ESimReset::Shorted);
    EXPECT_FALSE(bus.TouchBit(true));
    bus.SetShorted(false);
    bus.SetNoPresence(true);
    EXPECT_EQ(bus.Reset(), ESimReset::NoPresence);
    EXPECT_TRUE(SearchAll(bus, false).empty());
    bus.SetNoPresence(false);
    EXPECT_EQ(SearchAll(bus, false), std::vector<SimRom>{rom});
    bus.Remove(rom);
    EXPECT_TRUE(bus.Roms().empty());
    EXPECT_EQ(bus.Reset(), ESimReset::NoPresence);
}

} // namespace
