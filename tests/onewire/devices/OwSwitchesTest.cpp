// Switches, counter, A/D converter and potentiometer, run through the serial link against
// simulated devices: the values read, the bytes written, and what each fault makes of a call.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "DeviceLink.h"
#include "onewire/OwSwitches.h"
#include "sim/SimOwSwitches.h"

namespace {

using namespace owtest;

// Preset into output variables before a call. It matches no value these tests expect, so finding
// it afterwards proves that the call wrote nothing.
constexpr int SENTINEL = -777;

// WrongCrc, ShortAnswer and NoConfirmation are switched on in a simulated device that stays on the
// bus, while Gone takes the device off it.
enum class EFault { WrongCrc, ShortAnswer, NoConfirmation, Gone };

const char* Name(EFault f) {
    switch (f) {
    case EFault::WrongCrc:
        return "wrong CRC";
    case EFault::ShortAnswer:
        return "short answer";
    case EFault::NoConfirmation:
        return "no confirmation";
    case EFault::Gone:
        return "gone";
    }
    return "";
}

// Device state is changed inside link.Quiet because the link has already been acquired. shortBytes
// matters only to ShortAnswer. After Gone the tests no longer touch d.
void Apply(SDeviceLink& link, CSimOwCommandDevice* d, EFault f, int shortBytes = 1) {
    link.Quiet([&] {
        switch (f) {
        case EFault::WrongCrc:
            d->SetWrongCrc(true);
            break;
        case EFault::ShortAnswer:
            d->SetShortAnswer(shortBytes);
            break;
        case EFault::NoConfirmation:
            d->SetNoConfirmation(true);
            break;
        case EFault::Gone:
            link.bus.Remove(d->Rom());
            break;
        }
    });
}

// --- wind vane ---

TEST(WindVane, LevelsPickTheTableRow) {
    struct SCase {
        SAdRecord ad;
        int expected;
    };
    // Only the relation between the channels counts: 0 against 500 and 250 against 1000 both give
    // 8, while 500 against 1000 gives 0. Four equal channels, whether all 0 or all 1000, single
    // out no direction and give -1.
    for (const SCase c : {SCase{{0, 500, 500, 500}, 8}, SCase{{0, 0, 0, 0}, -1}, SCase{{250, 1000, 1000, 1000}, 8},
                          SCase{{500, 1000, 1000, 1000}, 0}, SCase{{1000, 1000, 1000, 0}, 2},
                          SCase{{700, 700, 1000, 1000}, 15}, // M / x = 22: level 2
                          SCase{{1000, 1000, 1000, 1000}, -1}}) {
        EXPECT_EQ(WindVaneDirection(c.ad), c.expected) << c.ad.a << " " << c.ad.b << " " << c.ad.c << " " << c.ad.d;
    }
}

// --- DS2406 ---

TEST(DS2406, ChannelInfoReportsSensedInputs) {
    // aHigh and bHigh are the levels put on the lines, aLow and bLow the flags expected back. The
    // flags are inverted: A low with B high must give aLow 1 and bLow 0.
    struct SCase {
        bool aHigh, bHigh;
        int aLow, bLow;
    };
    for (const SCase c : {SCase{true, true, 0, 0}, SCase{false, true, 1, 0}, SCase{true, false, 0, 1}}) {
        SDeviceLink link;
        auto* d = link.Attach<CSimDS2406>(0x1201);
        d->SetInputs(c.aHigh, c.bHigh);
        link.Acquire();
        int aLow = SENTINEL, bLow = SENTINEL;
        // The pointer for B comes before the one for A. The two cases with unequal inputs would
        // show a swap; the case with both high could not.
        const int info = DS2406ReadChannelInfo(COM, &bLow, &aLow, true);
        // A failed read returns -1, which has all bits set and would pass the supply check below,
        // so the test stops here on a negative result.
        ASSERT_GE(info, 0);
        EXPECT_TRUE(info & DS2406_SUPPLY);
        EXPECT_EQ(aLow, c.aLow);
        EXPECT_EQ(bLow, c.bLow);
        // Without both flags the byte alone comes back.
        EXPECT_EQ(DS2406ReadChannelInfo(COM, nullptr, &aLow, false), info);
    }
}

// A conducting output is a cleared bit in status byte 7: A clears 0x20 and B clears 0x40. From
// 0x7F with both off, A alone gives 0x5F, B alone 0x3F and both 0x1F. Reading the channel info
// afterwards confirms the effect on the lines.
TEST(DS2406, OutputsGoToStatusByteSeven) {
    struct SCase {
        bool aOn, bOn;
        std::uint8_t value;
        bool senseA, senseB;
    };
    for (const SCase c : {SCase{false, false, 0x7F, true, true}, SCase{true, true, 0x1F, false, false},
                          SCase{true, false, 0x5F, false, true}, SCase{false, true, 0x3F, true, false}}) {
        SDeviceLink link;
        auto* d = link.Attach<CSimDS2406>(0x1202);
        link.Acquire();
        EXPECT_EQ(DS2406SetOutputs(COM, c.aOn, c.bOn), 1);
        link.Quiet([&] { EXPECT_EQ(d->Status(7), c.value); });
        // A conducting output pulls its own line low.
        const int info = DS2406ReadChannelInfo(COM, nullptr, nullptr, false);
        EXPECT_EQ((info & DS2406_PIOA_SENSED) != 0, c.senseA);
        EXPECT_EQ((info & DS2406_PIOB_SENSED) != 0, c.senseB);
    }
}

// The two routines report failure differently: the read returns -1 and leaves both flags alone,
// the write returns 0.
TEST(DS2406, FaultsFail) {
    for (EFault f : {EFault::WrongCrc, EFault::ShortAnswer, EFault::Gone}) {
        SDeviceLink link;
        auto* d = link.Attach<CSimDS2406>(0x1203);
        link.Acquire();
        Apply(link, d, f);
        int aLow = SENTINEL, bLow = SENTINEL;
        EXPECT_EQ(DS2406ReadChannelInfo(COM, &bLow, &aLow, false), -1) << Name(f);
        EXPECT_EQ(aLow, SENTINEL);
        EXPECT_EQ(bLow, SENTINEL);
        EXPECT_EQ(DS2406WriteStatus(COM, 0x7F), 0) << Name(f);
    }
}

// --- DS2423 ---

TEST(DS2423, CounterOfAPage) {
    SDeviceLink link;
    auto* d = link.Attach<CSimDS2423>(0x1D01);
    // The four bytes all differ, so a wrong byte order in assembling the counter would show.
    d->SetCounter(14, 0x01020304);
    d->SetCounter(15, 77);
    link.Acquire();
    std::uint32_t counter = 0;
    EXPECT_EQ(DS2423ReadCounter(COM, 14, counter), 1);
    EXPECT_EQ(counter, 0x01020304u);
    // The address is that of the page's last byte. With 32 bytes a page, page 14 starts at 14 * 32
    // = 0x1C0 and ends at 0x1DF.
    link.Quiet([&] { EXPECT_EQ(d->LastAddress(), 0x01DF); }); // sent as DF 01
    EXPECT_EQ(DS2423ReadCounter(COM, 15, counter), 1);
    EXPECT_EQ(counter, 77u);
}

TEST(DS2423, FaultsFailWithoutCounter) {
    for (EFault f : {EFault::WrongCrc, EFault::ShortAnswer, EFault::Gone}) {
        SDeviceLink link;
        auto* d = link.Attach<CSimDS2423>(0x1D02);
        d->SetCounter(14, 5);
        link.Acquire();
        Apply(link, d, f, 6);
        // The device holds 5, so the preset value shows both a counter stored in spite of the
        // fault and one stored in part.
        std::uint32_t counter = 0xDEADBEEF;
        EXPECT_EQ(DS2423ReadCounter(COM, 14, counter), 0) << Name(f);
        EXPECT_EQ(counter, 0xDEADBEEFu) << Name(f);
    }
}

// --- DS2450 ---

TEST(DS2450, ConvertAndReadFourChannels) {
    SDeviceLink link;
    auto* d = link.Attach<CSimDS2450>(0x2001);
    // Each channel gets its own value, so mixed-up channels show. 0xFFFF and 0x8000 would come
    // back negative if a result were held as signed 16 bits.
    d->SetInputs({0x0000, 0x1234, 0xFFFF, 0x8000});
    link.Acquire();
    EXPECT_EQ(DS2450ConvertAll(COM), 1);
    SAdRecord r;
    EXPECT_EQ(DS2450ReadChannels(COM, r), 1);
    EXPECT_EQ(r.a, 0x0000);
    EXPECT_EQ(r.b, 0x1234);
    EXPECT_EQ(r.c, 0xFFFF);
    EXPECT_EQ(r.d, 0x8000);
}

TEST(DS2450, WriteMemorySendsCommandOnceThenDataBytes) {
    SDeviceLink link;
    auto* d = link.Attach<CSimDS2450>(0x2002);
    link.Acquire();
    std::vector<std::uint8_t> data;
    for (int i = 0; i < 16; ++i)
        data.push_back(static_cast<std::uint8_t>(0x40 + i));
    // The end address is included: 8 to 23 makes 16 bytes, the size of data. The range 9 to 8
    // further down is therefore empty, and writing it counts as success.
    EXPECT_EQ(DS2450WriteMemory(COM, data, 8, 23), 1);
    link.Quiet([&] {
        const auto& w = d->Writes();
        // Inside a lambda ASSERT_EQ leaves only the lambda. That is enough to keep the loop from
        // indexing past the end of w.
        ASSERT_EQ(w.size(), 16u);
        for (int i = 0; i < 16; ++i) {
            // The third member is true for the first byte alone, which is how the test sees that
            // the command was sent once. The parentheses keep the commas in the braces from
            // splitting the macro's arguments.
            EXPECT_EQ(w[static_cast<std::size_t>(i)], (CSimDS2450::SWrite{8 + i, 0x40 + i, i == 0})) << i;
        }
    });
    // Nothing to write.
    EXPECT_EQ(DS2450WriteMemory(COM, {}, 9, 8), 1);
}

TEST(DS2450, FaultsFail) {
    const std::vector<std::uint8_t> data{1, 2};
    for (EFault f : {EFault::WrongCrc, EFault::ShortAnswer, EFault::NoConfirmation, EFault::Gone}) {
        SDeviceLink link;
        auto* d = link.Attach<CSimDS2450>(0x2003);
        d->SetInputs({1, 2, 3, 4});
        link.Acquire();
        Apply(link, d, f);
        EXPECT_EQ(DS2450ConvertAll(COM), 0) << Name(f);
        if (f == EFault::NoConfirmation)
            continue; // reads and writes do not wait for anything
        // Checking the first and last channel against the preset 9 shows that a failed read leaves
        // the record as it was.
        SAdRecord r{9, 9, 9, 9};
        EXPECT_EQ(DS2450ReadChannels(COM, r), 0) << Name(f);
        EXPECT_EQ(r.a, 9);
        EXPECT_EQ(r.d, 9);
        EXPECT_EQ(DS2450WriteMemory(COM, data, 8, 9), 0) << Name(f);
    }
}

// --- DS2890 ---

TEST(DS2890, ControlAndPositionTakeEffectOnRelease) {
    SDeviceLink link;
    auto* d = link.Attach<CSimDS2890>(0x2C01);
    link.Acquire();
    EXPECT_EQ(DS2890WriteControl(COM, 0x4C), 1);
    EXPECT_EQ(DS2890WritePosition(COM, 0x80), 1);
    link.Quiet([&] {
        EXPECT_EQ(d->Control(), 0x4C);
        EXPECT_EQ(d->Position(), 0x80);
    });
}

TEST(DS2890, FaultsFail) {
    // ShortAnswer is applied with a length of 0 here. A write that fails must also leave the
    // position at 0 instead of 0x10, which can be checked only while the device is still on the
    // bus.
    for (EFault f : {EFault::ShortAnswer, EFault::NoConfirmation, EFault::Gone}) {
        SDeviceLink link;
        auto* d = link.Attach<CSimDS2890>(0x2C02);
        link.Acquire();
        Apply(link, d, f, 0);
        EXPECT_EQ(DS2890WritePosition(COM, 0x10), 0) << Name(f);
        if (f != EFault::Gone)
            link.Quiet([&] { EXPECT_EQ(d->Position(), 0) << Name(f); });
    }
}

// --- DS2408 ---

TEST(DS2408, ReadsRegistersAndWritesOutputs) {
    SDeviceLink link;
    auto* d = link.Attach<CSimDS2408>(0x2901);
    d->Registers()[0] = 0x12;
    d->Registers()[1] = 0x34;
    d->Registers()[2] = 0x56;
    link.Acquire();
    std::array<std::uint8_t, 3> regs{};
    EXPECT_EQ(ReadPIORegisters(COM, regs), 1);
    EXPECT_EQ(regs, (std::array<std::uint8_t, 3>{0x12, 0x34, 0x56}));
    // Only element 1 is changed, and register 1 is where the new value must arrive.
    regs[1] = 0xA5;
    EXPECT_EQ(WritePIO(COM, regs), 1);
    link.Quiet([&] { EXPECT_EQ(d->Registers()[1], 0xA5); });
    EXPECT_TRUE(link.Errors().empty());
}

TEST(DS2408, FaultsFailAndRaiseTheirErrors) {
    struct SCase {
        EFault fault;
        // Reading waits for no confirmation, so it still returns 1 under NoConfirmation; only the
        // write fails then.
        int readResult;
        bool confirmationMissed;
    };
    // A device that is gone fails the access, which raises its own errors, not 118.
    for (const SCase& c : {SCase{EFault::NoConfirmation, 1, true}, SCase{EFault::Gone, 0, false}}) {
        SDeviceLink link;
        auto* d = link.Attach<CSimDS2408>(0x2902);
        link.Acquire();
        Apply(link, d, c.fault);
        std::array<std::uint8_t, 3> regs{7, 7, 7};
        EXPECT_EQ(ReadPIORegisters(COM, regs), c.readResult) << Name(c.fault);
        if (c.readResult == 0) {
            EXPECT_EQ(regs, (std::array<std::uint8_t, 3>{7, 7, 7}));
        }
        // The result is dropped on purpose: the call clears away what the read raised, so that the
        // counts below concern WritePIO alone.
        link.Errors();
        EXPECT_EQ(WritePIO(COM, regs), 0) << Name(c.fault);
        const std::vector<int> errors = link.Errors();
        // The error must be raised exactly once for a missed confirmation and not at all for a
        // device that is gone.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), OWERROR_NO_PIO_CONFIRMATION), c.confirmationMissed ? 1 : 0)
            << Name(c.fault);
        EXPECT_EQ(std::count(errors.begin(), errors.end(), OWERROR_BLOCK_FAILED), 0) << Name(c.fault);
    }
}

} // namespace
