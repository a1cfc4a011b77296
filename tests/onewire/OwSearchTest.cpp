// 1-Wire search and verify: the accelerator's wire format on its own, then the serial search
// against the simulated DS2480B and bus on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "OwSimLink.h"
#include "onewire/OwSearch.h"

namespace {

using namespace owtest;

using Rom8 = std::array<std::uint8_t, 8>;

// The order a search that takes the 0 branch first finds ROMs in: bit 0 decides first.
std::uint64_t OrderKey(const Rom8& rom) {
    // ROM bit 0 goes to the key's top bit and bit 63 to its lowest, so comparing two keys as
    // integers compares the ROMs from bit 0 up. A ROM with bit 0 set has a key of at least 1 << 63
    // and sorts after each ROM with bit 0 clear.
    std::uint64_t key = 0;
    for (int i = 0; i < 64; ++i)
        key |= static_cast<std::uint64_t>((rom[i / 8] >> (i % 8)) & 1) << (63 - i);
    return key;
}

// The last argument 1 copies the link's current ROM out; VerifyFindsTheCurrentDeviceOnTheBus
// passes 0 to set it instead.
Rom8 CurrentRom() {
    Rom8 rom{};
    owSerialNum_DS9097U(COM, rom.data(), 1);
    return rom;
}

// Walks the whole bus until a step reports the last device; the ROMs in the order found.
std::vector<Rom8> Walk(int alarmOnly) {
    std::vector<Rom8> found;
    // The cap of 64 ends the loop when a broken search keeps finding devices. The loop also leaves
    // on LastDevice before another step, because that step would return 0 and clear the state its
    // callers still check.
    for (int ok = owFirst_DS9097U(COM, 1, alarmOnly); ok && found.size() < 64; ok = owNext_DS9097U(COM, 1, alarmOnly)) {
        found.push_back(CurrentRom());
        if (gTVS.aOwSearch[0][COM].LastDevice)
            break;
    }
    return found;
}

TEST(OwSearchFormat, AcceleratorDataSteersToTheNextBranch) {
    const Rom8 rom = {0x28, 0x05, 0, 0, 0, 0, 0, 0x40}; // bits 3, 5, 8, 10 and 62
    struct SCase {
        int lastDiscrepancy;
        std::array<std::uint8_t, 16> data;
    };
    // Each ROM bit n takes two bits of the data, and the upper one, 2n + 1, holds the branch to
    // take. lastDiscrepancy counts from 1: bits before it repeat the ROM, the bit at it is 1 and
    // the rest are 0. For 5, ROM bit 3 sets data bit 7 (0x80) and the new branch at ROM bit 4 sets
    // data bit 9 (0x02 in byte 1), while ROM bit 5 lies past the branch and is left out. For 64,
    // ROM bits 62 and 63 give 0x20 and 0x80, together 0xA0.
    const SCase cases[] = {
        {0, {}},                 // a new search: the 0 branch everywhere
        {1, {0x02}},             // the 1 branch at bit 0
        {5, {0x80, 0x02}},       // ROM bits 0..3, then the 1 branch at bit 4
        {9, {0x80, 0x08, 0x02}}, // the family byte, then the 1 branch at bit 8
        {64, {0x80, 0x08, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0}},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(SearchAcceleratorData(c.lastDiscrepancy, rom), c.data) << c.lastDiscrepancy;
}

TEST(OwSearchFormat, ReplyDecodesTheRomAndTheLastZeroBranch) {
    struct SCase {
        const char* what;
        std::vector<std::pair<int, int>> bits; // (position, flag 1 = discrepancy | 2 = taken 1)
        Rom8 rom;
        int last;
        int family;
    };
    // Only a discrepancy where 0 was taken leaves a branch for a later step, and its position is
    // reported counting from 1, with 0 for none. The family value is the same, limited to the
    // first 8 bits: discrepancies at bits 2 and 40 give 41 overall but 3 for the family.
    const SCase cases[] = {
        {"no discrepancy", {{0, 2}, {5, 2}}, {0x21}, 0, 0},
        {"discrepancy taken at 1 is not a branch left", {{3, 3}}, {0x08}, 0, 0},
        {"family discrepancy", {{2, 1}, {6, 1}}, {0x00}, 7, 7},
        {"the last one past the family wins", {{2, 1}, {40, 1}}, {0x00}, 41, 3},
        {"bit 63", {{62, 1}, {63, 2}}, {0, 0, 0, 0, 0, 0, 0, 0x80}, 63, 0},
    };
    for (const SCase& c : cases) {
        std::array<std::uint8_t, 16> reply{};
        // Bit i of the ROM fills reply bits 2i (discrepancy) and 2i + 1 (branch taken). The pair
        // {3, 3} sets bits 6 and 7, so reply[0] becomes 0xC0.
        for (auto [i, f] : c.bits) {
            if (f & 1)
                reply[(2 * i) / 8] |= static_cast<std::uint8_t>(1u << ((2 * i) % 8));
            if (f & 2)
                reply[(2 * i + 1) / 8] |= static_cast<std::uint8_t>(1u << ((2 * i + 1) % 8));
        }
        const SSearchReply r = DecodeSearchReply(reply);
        EXPECT_EQ(r.rom, c.rom) << c.what;
        EXPECT_EQ(r.lastDiscrepancy, c.last) << c.what;
        EXPECT_EQ(r.lastFamilyDiscrepancy, c.family) << c.what;
    }
}

TEST(OwSearchFormat, VerifyNeedsEightGoodBitsAndStopsAtNoDevice) {
    const Rom8 rom = {0x28, 0x9A, 0x31, 0x00, 0x00, 0x00, 0x00, 0x5C};
    // Byte 0 is the search command, 0xF0 for all devices or 0xEC for alarming ones. Three bits
    // follow for each ROM bit: two read slots, for the bit and its complement, and the direction
    // the host writes.
    const auto block = VerifyBlock(rom, false);
    EXPECT_EQ(block[0], 0xF0);
    EXPECT_EQ(VerifyBlock(rom, true)[0], 0xEC);
    // A reply where the device answers bit i right when good(i), wrong otherwise, and nobody
    // answers from bit noDevice on.
    auto reply = [&](int goodBits, int noDevice) {
        std::array<std::uint8_t, OW_VERIFY_BLOCK> r = block;
        for (int i = 0; i < 64; ++i) {
            const bool romBit = (rom[i / 8] >> (i % 8)) & 1;
            bool id = i < goodBits ? romBit : !romBit;
            bool complement = !id;
            // Nobody pulls the line low, so both read slots return 1, a pair that no answering
            // device can produce.
            if (i >= noDevice)
                id = complement = true;
            auto put = [&](int bit, bool on) {
                // The 1 skips the command byte. ROM bit 3 has its first slot at bit 9, which is
                // bit 1 of r[2].
                const int b = 1 + bit / 8;
                const auto m = static_cast<std::uint8_t>(1u << (bit % 8));
                r[b] = static_cast<std::uint8_t>(on ? (r[b] | m) : (r[b] & ~m));
            };
            put(3 * i, id);
            put(3 * i + 1, complement);
        }
        return r;
    };
    struct SCase {
        int good, noDevice, count;
    };
    // The result is the plain count of matching bits, 7 as well as 8. In the last case bits 0 to 8
    // match before the bus falls silent, yet the result is -1: a missing device overrides the
    // matches already counted.
    for (const SCase c : {SCase{64, 64, 64}, SCase{8, 64, 8}, SCase{7, 64, 7}, SCase{64, 0, -1}, SCase{64, 9, -1}})
        EXPECT_EQ(VerifyGoodBits(reply(c.good, c.noDevice), rom), c.count) << c.good << " " << c.noDevice;
}

TEST(OwSearch, FirstStepSendsOneAcceleratorPacket) {
    SLink link;
    const SimRom rom = MakeSimRom(0x28, 0x1234);
    link.bus.Add<CSimOwDevice>(rom);
    link.Acquire();
    ASSERT_EQ(owFirst_DS9097U(COM, 1, 0), 1);
    // Reset, data mode, Search ROM, command mode, accelerator on, data mode, 16 steering bytes,
    // command mode, accelerator off. The steering bytes are zero because a first step has no
    // earlier branch to return to.
    EXPECT_EQ(link.Wire(), B({0xC5, 0xE1, 0xF0, 0xE3, 0xB5, 0xE1}) + std::string(16, '\0') + B({0xE3, 0xA5}));
    EXPECT_EQ(CurrentRom(), rom);
    EXPECT_EQ(gTVS.g_DS2480State[COM].nMode, 2);
    const SOwSearchState& s = gTVS.aOwSearch[0][COM];
    // A lone device causes no discrepancy, so no branch is left and the first step already reports
    // the last device.
    EXPECT_EQ(s.LastDevice, 1);
    EXPECT_EQ(s.LastDiscrepancy, 0);
    // The device found stays selected: a function command follows at once.
    EXPECT_EQ(owTouchByte_DS9097U(COM, 0xFF), 0xFF);
    // The next step ends the search and clears the state.
    EXPECT_EQ(owNext_DS9097U(COM, 1, 0), 0);
    EXPECT_EQ(s.LastDevice, 0);
    EXPECT_TRUE(link.Errors().empty());
}

TEST(OwSearch, EveryRomIsFoundOnceTakingTheZeroBranchFirst) {
    for (const int devices : {1, 3, 32, 33}) {
        SLink link;
        std::set<Rom8> onBus;
        for (int i = 0; i < devices; ++i) {
            // Serials that share long prefixes as well as ones that differ early.
            const std::uint64_t serial = (i % 2) ? 0x1000u + static_cast<unsigned>(i) : 0xABCDE000000ull * (i + 1);
            // The two family codes first differ at bit 3, clear in 0x10 and set in 0x28, so all
            // ROMs of family 0x10 must be found before those of 0x28.
            const SimRom rom = MakeSimRom(i % 3 ? 0x28 : 0x10, serial);
            link.bus.Add<CSimOwDevice>(rom);
            onBus.insert(rom);
        }
        // Two equal ROMs would merge in the set and make the comparisons below meaningless.
        ASSERT_EQ(onBus.size(), static_cast<std::size_t>(devices));
        link.Acquire();
        const std::vector<Rom8> found = Walk(0);
        EXPECT_EQ(std::set<Rom8>(found.begin(), found.end()), onBus) << devices;
        // The set comparison above would hide a ROM found twice; the count does not.
        EXPECT_EQ(found.size(), onBus.size()) << devices;
        EXPECT_EQ(gTVS.aOwSearch[0][COM].LastDevice, 1) << devices;
        EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [](const Rom8& a, const Rom8& b) {
            return OrderKey(a) < OrderKey(b);
        })) << devices;
        EXPECT_EQ(owNext_DS9097U(COM, 1, 0), 0) << devices;
        EXPECT_TRUE(link.Errors().empty()) << devices;
    }
}

TEST(OwSearch, AlarmSearchFindsOnlyAlarmingDevices) {
    SLink link;
    std::set<Rom8> alarming;
    for (int i = 0; i < 6; ++i) {
        auto* d = link.bus.Add<CSimOwDevice>(MakeSimRom(0x28, 100 + i));
        if (i == 1 || i == 4) {
            d->SetAlarm(true);
            alarming.insert(d->Rom());
        }
    }
    link.Acquire();
    const std::vector<Rom8> found = Walk(1);
    EXPECT_EQ(std::set<Rom8>(found.begin(), found.end()), alarming);
    EXPECT_EQ(found.size(), 2u);
}

TEST(OwSearch, AFailedStepRaisesItsErrorAndRestartsTheSearch) {
    struct SCase {
        const char* what;
        std::function<void(SLink&)> fault;
        // Errors() takes codes until it gets 0, so reading them also empties the list for the
        // port.
        std::vector<int> errors; // newest first
        bool redetects;
    };
    // The first and third faults are put into the simulated chip, the second into the host's own
    // search state. Only the silent chip makes the link detect the adapter again, which shows as
    // further breaks.
    const SCase cases[] = {
        {"corrupted reply fails the CRC", [](SLink& l) { l.chip.CorruptNextSearch(); }, {OWERROR_SEARCH_ERROR}, false},
        {"previous last discrepancy 63",
         [](SLink&) { gTVS.aOwSearch[0][COM].LastDiscrepancy = 63; },
         {OWERROR_SEARCH_ERROR},
         false},
        {"silent chip",
         [](SLink& l) { l.chip.SetSilent(true); },
         // the step's read, then both passes of the re-detection
         {OWERROR_READCOM_FAILED, OWERROR_READCOM_FAILED, OWERROR_READCOM_FAILED},
         true},
    };
    for (const SCase& c : cases) {
        SLink link;
        link.bus.Add<CSimOwDevice>(MakeSimRom(0x28, 1));
        link.bus.Add<CSimOwDevice>(MakeSimRom(0x28, 2));
        link.Acquire();
        ASSERT_EQ(owFirst_DS9097U(COM, 1, 0), 1) << c.what;
        // Serials 1 and 2 first differ at ROM bit 8, which is clear in serial 2, so that device
        // comes first although it was added second.
        const Rom8 first = CurrentRom();
        // Acquiring the port may already have caused breaks, so only an increase from here on
        // counts as a re-detection.
        const int breaks = link.backend.breaks;
        c.fault(link);
        // The middle argument 0 leaves out the bus reset, so the expected errors stem from the
        // search itself.
        EXPECT_EQ(owNext_DS9097U(COM, 0, 0), 0) << c.what;
        const SOwSearchState& s = gTVS.aOwSearch[0][COM];
        EXPECT_EQ(s.LastDiscrepancy, 0) << c.what;
        EXPECT_EQ(s.LastFamilyDiscrepancy, 0) << c.what;
        EXPECT_EQ(s.LastDevice, 0) << c.what;
        EXPECT_EQ(link.backend.breaks > breaks, c.redetects) << c.what;
        EXPECT_EQ(link.Errors(), c.errors) << c.what;
        // Needed after the silent case, where the step below would otherwise get no answer; it
        // changes nothing for the others.
        link.chip.SetSilent(false);
        // The next step starts a new search from the first device.
        EXPECT_EQ(owNext_DS9097U(COM, 1, 0), 1) << c.what;
        EXPECT_EQ(CurrentRom(), first) << c.what;
    }
}

TEST(OwSearch, AnEmptyBusEndsTheSearchWithNoDevicesError) {
    SLink link;
    link.Acquire();
    EXPECT_EQ(owFirst_DS9097U(COM, 1, 0), 0);
    const std::vector<int> errors = link.Errors();
    ASSERT_FALSE(errors.empty());
    // Only the newest error is checked; older ones may stand behind it.
    EXPECT_EQ(errors.front(), OWERROR_NO_DEVICES_ON_NET);
}

TEST(OwSearch, VerifyFindsTheCurrentDeviceOnTheBus) {
    struct SCase {
        const char* what;
        bool alarmOnly;
        bool alarming;
        bool removed;
        int result;
    };
    const SCase cases[] = {
        {"present", false, false, false, 1},
        {"removed", false, false, true, 0},
        {"alarm only, device in alarm", true, true, false, 1},
        {"alarm only, device not in alarm", true, false, false, 0},
    };
    for (const SCase& c : cases) {
        SLink link;
        const SimRom rom = MakeSimRom(0x28, 77);
        // A neighbour that stays on the bus keeps the presence pulse alive when the wanted device
        // is removed. Serials 77 and 78 share the family byte and part at ROM bit 8, so a verify
        // has to look past the family to tell them apart.
        link.bus.Add<CSimOwDevice>(MakeSimRom(0x28, 78));
        link.bus.Add<CSimOwDevice>(rom)->SetAlarm(c.alarming);
        link.Acquire();
        unsigned char bytes[8];
        std::copy(rom.begin(), rom.end(), bytes);
        // Argument 0 makes these bytes the current ROM. No search runs here, so the verify depends
        // on this call alone.
        owSerialNum_DS9097U(COM, bytes, 0);
        if (c.removed)
            link.bus.Remove(rom);
        EXPECT_EQ(owVerify_DS9097U(COM, c.alarmOnly), c.result) << c.what;
        // Not finding the device is a normal result of a verify and raises no error.
        EXPECT_TRUE(link.Errors().empty()) << c.what;
    }
}

} // namespace
