// USB 1-Wire link on the simulated DS2490: blocks, levels, resets, recovery from every failing
// step, the search, and acquiring adapters; then the libusb backend's choices and, without an
// adapter, its failing opens.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/log/DebugOut.h"
#include "core/state/AdapterInfo.h"
#include "onewire/OwError.h"
#include "onewire/OwLinkDS2490.h"
#include "onewire/OwNet.h"
#include "onewire/OwUsbLink.h"
#include "onewire/UsbDeviceChoice.h"
#include "sim/FakeDS2490.h"
#include "sim/PortTestEnv.h"
#include "sim/SimOwBus.h"

namespace {

// PORT is what the network functions and owAcquire_DS9490 take. The bare number USB indexes
// g_DS2490State and is what owRelease_DS9490, DS2490Reset and DS2490WaitIdle expect, so the two
// must not be mixed up.
constexpr int USB = 3;
constexpr int PORT = OW_USB_PORT_BASE + USB;

using Rom8 = std::array<std::uint8_t, 8>;

// Puts ROM bit i, counted from the lowest bit of byte 0, at key bit 63 - i, so comparing two keys
// compares the ROMs in the order a search walks their bits. Family 0x10 has its first one at bit 4
// (key bit 59) and 0x28 at bit 3 (key bit 60), so 0x10 sorts first although both begin with three
// zeros.
std::uint64_t SearchOrderKey(const Rom8& rom) {
    std::uint64_t key = 0;
    for (int i = 0; i < 64; ++i)
        key |= static_cast<std::uint64_t>((rom[i / 8] >> (i % 8)) & 1) << (63 - i);
    return key;
}

// Drains the port's errors in the order they are read, relying on each read to take its code away.
// The loop fetches before it checks the size, so after 16 codes a 17th has already been read and
// is dropped. The cap keeps a ring that never empties from hanging the test.
std::vector<int> Errors(int port) {
    std::vector<int> codes;
    for (int code = owGetErrorNum(port); code != 0 && codes.size() < 16; code = owGetErrorNum(port))
        codes.push_back(code);
    return codes;
}

bool Contains(const std::vector<int>& v, int x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

class Ds2490Test : public ::testing::Test {
protected:
    // Plugs the fake in under number 3 only, which leaves the other numbers free for tests of a
    // missing adapter. Latency 80 is a value that a reset leaves unchanged, so recoveries do not
    // alter it between steps. One device is on the bus from the start, so a reset finds presence.
    void SetUp() override {
        m_previous = SetOwUsbLink(&Ds2490Link());
        backend.Plug(USB, fake);
        SetDebugSink([this](const std::string& text) { traces.push_back(text); });
        gTVS.g_DS2490State[USB].nLatency = 80;
        bus.Add<CSimDS18B20>(0x112233u);
    }
    // The fail hook goes first because tests install lambdas that refer to their own locals, which
    // no longer exist here, and the release may still make USB calls. The debug sink captures this
    // fixture and must be gone before the fixture is.
    void TearDown() override {
        fake.SetFailWhen(nullptr);
        fake.SetUnplugged(false);
        owRelease_DS9490(USB);
        SetDebugSink(nullptr);
        SetOwUsbLink(m_previous);
    }

    // Brings the adapter up and then discards the errors, traces, calls and pauses this caused, so
    // that later expectations count only what the test itself does. The ASSERT leaves just this
    // helper: after a failed acquire the calling test goes on.
    void Acquire() {
        ASSERT_EQ(owAcquire_DS9490(PORT, 0), 1);
        Errors(PORT);
        traces.clear();
        fake.ClearCalls();
        env.ClearPauses();
    }

    // The recovery source codes traced, in order.
    std::vector<int> Sources() const {
        // Keeps only traces in which both numbers could be read, so any other debug text is
        // skipped. The source is parsed as hexadecimal: a trace ending in "nSource 102" yields
        // 0x102, which can be compared directly with the codes in kFaults.
        std::vector<int> sources;
        for (const std::string& t : traces) {
            int port = 0;
            unsigned source = 0;
            if (std::sscanf(t.c_str(), "+++AdapterRecover Port %d nSource %X", &port, &source) == 2)
                sources.push_back(static_cast<int>(source));
        }
        return sources;
    }

    // Adds the truth value of the test, 0 or 1, for each recorded call. The request has to be
    // checked along with the value, since another request type could carry the same number.
    int BlockCommands() const {
        int n = 0;
        for (const SFakeUsbCall& c : fake.Calls())
            n += c.kind == EFakeUsbCall::Vendor && c.request == DS2490_REQ_COMM && c.value == 0x0875;
        return n;
    }

    // Members are built in the order written and destroyed in reverse. The fake is constructed
    // from the bus, so the bus has to stay declared before it.
    CPortTestEnv env;
    CSimOwBus bus;
    CFakeDS2490 fake{bus};
    CFakeDS2490Backend backend;
    // Filled by the debug sink from SetUp and emptied by Acquire; Sources reads it.
    std::vector<std::string> traces;

private:
    IOwUsbLink* m_previous = nullptr;
};

// Acquiring must leave a handle in the state slot and releasing must clear it again, at both ends
// of the range 1 to 16 as well as in between.
TEST_F(Ds2490Test, AcquireOpensEveryAdapterWhateverItsSlotHolds) {
    // Slots of adapters not in use hold the "not in use" mark; adapters 1..8 must open all the same.
    for (SAdapterInfo& a : gTVS.g_USBAdapters)
        a.nErrors = ADAPTER_SLOT_UNUSED;
    for (int usb : {1, 8, 16}) {
        backend.Plug(usb, fake);
        EXPECT_EQ(owAcquire_DS9490(OW_USB_PORT_BASE + usb, 0), 1) << usb;
        EXPECT_NE(gTVS.g_DS2490State[usb].ahUSB, nullptr) << usb;
        owRelease_DS9490(usb);
        EXPECT_EQ(gTVS.g_DS2490State[usb].ahUSB, nullptr) << usb;
    }
    // Numbers 0 and 17 lie just outside the range. The unchanged count shows that they are turned
    // down before the backend is asked to open anything.
    const int opens = backend.Opens();
    EXPECT_EQ(owAcquire_DS9490(OW_USB_PORT_BASE + 0, 0), 0);
    EXPECT_EQ(owAcquire_DS9490(OW_USB_PORT_BASE + 17, 0), 0);
    EXPECT_EQ(backend.Opens(), opens);
}

// Nothing is plugged in under number 5. The whole list is compared, so the failed open has to
// raise exactly one error, and the handle must stay null.
TEST_F(Ds2490Test, AdapterThatCannotBeOpenedRaises23OnItsPort) {
    EXPECT_EQ(owAcquire_DS9490(OW_USB_PORT_BASE + 5, 0), 0);
    EXPECT_EQ(Errors(OW_USB_PORT_BASE + 5), std::vector<int>{OWERROR_SYSTEM_RESOURCE_NOT_AVAILABLE});
    EXPECT_EQ(gTVS.g_DS2490State[5].ahUSB, nullptr);
}

// A block crosses USB in pieces of at most 64 bytes each way, while a single command covers its
// full length. 130 bytes therefore give transfers of 64, 64 and 2 in both directions, but one
// command whose index is 130.
TEST_F(Ds2490Test, BlocksMoveIn64ByteChunksAfterOneCommand) {
    Acquire();
    struct SCase {
        int length;
        std::vector<int> chunks;
    };
    // The lengths sit on the edges of the chunking: 64 must not produce an empty second transfer,
    // 65 needs one of a single byte, and 192 is the largest block accepted.
    const SCase cases[] = {{1, {1}}, {64, {64}}, {65, {64, 1}}, {130, {64, 64, 2}}, {192, {64, 64, 64}}};
    for (const SCase& c : cases) {
        fake.ClearCalls();
        // The size lists may still hold earlier transfers, so the present counts are noted and
        // only what comes after them is compared.
        const int outBefore = static_cast<int>(fake.BulkOutSizes().size());
        const int inBefore = static_cast<int>(fake.BulkInSizes().size());
        std::vector<std::uint8_t> block(static_cast<std::size_t>(c.length));
        // Since 7 is odd, i * 7 + 1 modulo 256 does not repeat within 192 bytes. A chunk that is
        // swapped, doubled or read into the wrong place therefore shows up in the comparison with
        // the echo.
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<std::uint8_t>(i * 7 + 1);
        // owBlock writes the reply over the caller's buffer, so the sent bytes have to be copied
        // beforehand.
        const std::vector<std::uint8_t> sent = block;
        ASSERT_EQ(owBlock(PORT, 0, block.data(), c.length), 1) << c.length;
        const std::vector<int> outs = fake.BulkOutSizes(), ins = fake.BulkInSizes();
        EXPECT_EQ(std::vector<int>(outs.begin() + outBefore, outs.end()), c.chunks) << c.length;
        EXPECT_EQ(std::vector<int>(ins.begin() + inBefore, ins.end()), c.chunks) << c.length;
        EXPECT_EQ(BlockCommands(), 1) << c.length;
        for (const SFakeUsbCall& call : fake.Calls())
            if (call.kind == EFakeUsbCall::Vendor && call.value == 0x0875) {
                EXPECT_EQ(call.index, c.length);
            }
        // No device is selected, so the bus echoes every byte.
        EXPECT_EQ(block, sent) << c.length;
    }
    EXPECT_TRUE(Errors(PORT).empty());
    EXPECT_TRUE(Sources().empty());
}

// 193 is one byte over the limit. The refusal has to come before any bulk transfer or command, so
// that the adapter is not left with half a block in its buffers.
TEST_F(Ds2490Test, TooLargeBlockIsRefusedBeforeAnythingMoves) {
    Acquire();
    std::vector<std::uint8_t> block(193, 0xFF);
    EXPECT_EQ(owBlock(PORT, 0, block.data(), 193), 0);
    EXPECT_EQ(Errors(PORT), std::vector<int>{OWERROR_BLOCK_TOO_BIG});
    EXPECT_TRUE(fake.BulkOutSizes().empty());
    EXPECT_EQ(BlockCommands(), 0);
}

TEST_F(Ds2490Test, ResetRaisesShortLatencyByAQuarter) {
    fake.SetUnplugged(true); // the request itself does not matter here
    struct SCase {
        int before, after;
    };
    // The expected values fit a raise, below 80 only, by a quarter in whole numbers but by at
    // least 2. 79 gains 19 and becomes 98, 4 gains 2 instead of 1 and becomes 6, and even 0 moves
    // to 2. From 80 upwards nothing changes.
    for (const SCase c : {SCase{76, 95}, {80, 80}, {79, 98}, {4, 6}, {0, 2}, {100, 100}}) {
        gTVS.g_DS2490State[USB].ahUSB = nullptr;
        gTVS.g_DS2490State[USB].nLatency = c.before;
        DS2490Reset(USB);
        EXPECT_EQ(gTVS.g_DS2490State[USB].nLatency, c.after) << c.before;
    }
    // Six cases give six pauses of 1000, so the wait does not depend on whether the latency was
    // raised.
    EXPECT_EQ(env.CountPauses(1000), 6);
}

// A reset has three outcomes: presence answers 1, an empty bus answers 0 silently, and a short
// answers 0 with an error and a recovery. A caller can tell the last two apart only through the
// error ring.
TEST_F(Ds2490Test, ResetReportsPresenceEmptyBusAndShort) {
    Acquire();
    EXPECT_EQ(owTouchReset(PORT), 1);
    // With this switched on, the fake reports a found device in a different way. That must still
    // count as presence and not as a fault.
    fake.SetDeviceDetectCode(true);
    EXPECT_EQ(owTouchReset(PORT), 1);
    EXPECT_TRUE(Sources().empty());

    // An empty bus is no short: no error, no recovery.
    bus.SetNoPresence(true);
    EXPECT_EQ(owTouchReset(PORT), 0);
    EXPECT_TRUE(Errors(PORT).empty());
    EXPECT_TRUE(Sources().empty());
    bus.SetNoPresence(false);

    // Pauses are cleared here so that the count of 300 below belongs to the short alone.
    env.ClearPauses();
    bus.SetShorted(true);
    EXPECT_EQ(owTouchReset(PORT), 0);
    EXPECT_TRUE(Contains(Errors(PORT), OWERROR_OW_SHORTED));
    ASSERT_FALSE(Sources().empty());
    // The short shares its source code with a reset after which the adapter never goes idle; see
    // the 0x102 row in kFaults.
    EXPECT_EQ(Sources().front(), 0x102);
    EXPECT_GE(env.CountPauses(300), 1); // the recovery's own reset finds the short again
}

// Level 2 is the strong pull-up. The power byte switches it on for the device, and it stays on
// until someone asks for another level or sends an ordinary byte.
TEST_F(Ds2490Test, PowerByteWithWrongEchoFailsWithPullupOn) {
    Acquire();
    EXPECT_EQ(owWriteBytePower(PORT, 0x44), 1);
    EXPECT_EQ(gTVS.g_DS2490State[USB].nLevel, 2);
    EXPECT_TRUE(fake.StrongPullup());
    EXPECT_EQ(owLevel(PORT, 0), 0);
    EXPECT_FALSE(fake.StrongPullup());

    // Flipping the lowest bit makes the echo of 0x44 come back as 0x45. The call then answers 0,
    // but the byte has gone out and the pull-up remains on, so a failed result does not mean that
    // the line is back at normal level.
    fake.SetDataInEdit([](std::span<std::uint8_t> bytes) { bytes[0] ^= 0x01; });
    EXPECT_EQ(owWriteBytePower(PORT, 0x44), 0);
    EXPECT_EQ(gTVS.g_DS2490State[USB].nLevel, 2);
    EXPECT_TRUE(fake.StrongPullup());
    fake.SetDataInEdit(nullptr);
    // The next byte goes out at normal level again.
    EXPECT_EQ(owTouchByte(PORT, 0xA5), 0xA5);
    EXPECT_EQ(gTVS.g_DS2490State[USB].nLevel, 0);
    EXPECT_TRUE(Sources().empty());
}

// owLevel answers the level in force after the call, not success or failure. Asking again for the
// current level is harmless.
TEST_F(Ds2490Test, LevelsAndBits) {
    Acquire();
    EXPECT_EQ(owLevel(PORT, 2), 2);
    EXPECT_EQ(owLevel(PORT, 2), 2);
    // Level 4 is not supported: the answer is the unchanged level 2, and only the queued error
    // tells of the refusal.
    EXPECT_EQ(owLevel(PORT, 4), 2);
    EXPECT_EQ(Errors(PORT), std::vector<int>{OWERROR_FUNC_NOT_SUP});
    EXPECT_EQ(owTouchBit(PORT, 1), 1); // goes normal first
    EXPECT_EQ(gTVS.g_DS2490State[USB].nLevel, 0);
    EXPECT_EQ(owTouchBit(PORT, 0), 0);
    EXPECT_TRUE(Sources().empty());
}

// Every failing step recovers the adapter with the source code naming the step.
enum class EOp { Reset, Bit, Byte, ToPullup, ToNormal, Power, Search, Block, Acquire };
// Fail rejects every matching call. NeverIdleAfter and ReadCountAfter let the first matching call
// succeed and spoil what follows: the adapter stays busy, or the status reports a chosen byte
// count. ShortWrite and ShortRead limit the bulk transfers from the start of the operation.
enum class EEffect { Fail, NeverIdleAfter, ReadCountAfter, ShortWrite, ShortRead };

// One row of the fault table: the operation to run, the USB call to spoil during it, and the
// recovery source that must be traced first.
struct SFaultCase {
    int source;
    EOp op;
    EFakeUsbCall kind;
    int value; // vendor request value to match, -1 any
    EEffect effect;
    // The reported byte count for ReadCountAfter or the transfer limit for the short transfers;
    // the other effects ignore it.
    int arg = 0;
};

// The row for 0x406, for example, runs an 8-byte block, lets command 0x0875 through and then has
// the status report 3 waiting bytes instead of 8. In the 0x409 row the count is right, but the
// read delivers just 3. The 17 in the 0x20A row matches neither the 8 nor the 16 bytes of a search
// reply.
const SFaultCase kFaults[] = {
    {0x100, EOp::Reset, EFakeUsbCall::Vendor, 0x084B, EEffect::Fail},
    {0x102, EOp::Reset, EFakeUsbCall::Vendor, 0x084B, EEffect::NeverIdleAfter},
    {0x103, EOp::Bit, EFakeUsbCall::Vendor, 0x0029, EEffect::Fail},
    {0x104, EOp::Bit, EFakeUsbCall::Vendor, 0x0029, EEffect::NeverIdleAfter},
    {0x105, EOp::Bit, EFakeUsbCall::Vendor, 0x0029, EEffect::ReadCountAfter, 2},
    {0x106, EOp::Bit, EFakeUsbCall::BulkIn, -1, EEffect::Fail},
    {0x107, EOp::Byte, EFakeUsbCall::Vendor, 0x0053, EEffect::Fail},
    {0x108, EOp::Byte, EFakeUsbCall::Vendor, 0x0053, EEffect::NeverIdleAfter},
    {0x10A, EOp::Byte, EFakeUsbCall::BulkIn, -1, EEffect::NeverIdleAfter},
    {0x10B, EOp::Byte, EFakeUsbCall::BulkIn, -1, EEffect::Fail},
    {0x10E, EOp::ToPullup, EFakeUsbCall::Vendor, 0x0000, EEffect::Fail},
    {0x10F, EOp::ToPullup, EFakeUsbCall::Vendor, 0x0000, EEffect::NeverIdleAfter},
    {0x110, EOp::ToPullup, EFakeUsbCall::Vendor, 0x0031, EEffect::Fail},
    {0x111, EOp::ToPullup, EFakeUsbCall::Vendor, 0x0031, EEffect::NeverIdleAfter},
    {0x112, EOp::ToNormal, EFakeUsbCall::Vendor, 0x0003, EEffect::NeverIdleAfter},
    {0x115, EOp::Power, EFakeUsbCall::Vendor, 0x0000, EEffect::Fail},
    {0x116, EOp::Power, EFakeUsbCall::Vendor, 0x0000, EEffect::NeverIdleAfter},
    {0x117, EOp::Power, EFakeUsbCall::Vendor, 0x1053, EEffect::Fail},
    {0x11A, EOp::Power, EFakeUsbCall::BulkIn, -1, EEffect::Fail},
    {0x200, EOp::Search, EFakeUsbCall::Status, -1, EEffect::NeverIdleAfter},
    {0x201, EOp::Search, EFakeUsbCall::BulkOut, -1, EEffect::Fail},
    {0x202, EOp::Search, EFakeUsbCall::BulkOut, -1, EEffect::NeverIdleAfter},
    {0x203, EOp::Search, EFakeUsbCall::Vendor, 0x48FD, EEffect::Fail},
    {0x204, EOp::Search, EFakeUsbCall::Vendor, 0x48FD, EEffect::NeverIdleAfter},
    {0x20A, EOp::Search, EFakeUsbCall::Vendor, 0x48FD, EEffect::ReadCountAfter, 17},
    {0x20B, EOp::Search, EFakeUsbCall::BulkIn, -1, EEffect::Fail},
    {0x20C, EOp::Search, EFakeUsbCall::BulkIn, -1, EEffect::NeverIdleAfter},
    {0x300, EOp::Acquire, EFakeUsbCall::Vendor, 0x0000, EEffect::NeverIdleAfter},
    {0x400, EOp::Block, EFakeUsbCall::Status, -1, EEffect::NeverIdleAfter},
    {0x401, EOp::Block, EFakeUsbCall::BulkOut, -1, EEffect::Fail},
    {0x402, EOp::Block, EFakeUsbCall::BulkOut, -1, EEffect::NeverIdleAfter},
    {0x403, EOp::Block, EFakeUsbCall::BulkOut, -1, EEffect::ShortWrite, 3},
    {0x404, EOp::Block, EFakeUsbCall::Vendor, 0x0875, EEffect::Fail},
    {0x405, EOp::Block, EFakeUsbCall::Vendor, 0x0875, EEffect::NeverIdleAfter},
    {0x406, EOp::Block, EFakeUsbCall::Vendor, 0x0875, EEffect::ReadCountAfter, 3},
    {0x407, EOp::Block, EFakeUsbCall::BulkIn, -1, EEffect::Fail},
    {0x408, EOp::Block, EFakeUsbCall::BulkIn, -1, EEffect::NeverIdleAfter},
    {0x409, EOp::Block, EFakeUsbCall::BulkIn, -1, EEffect::ShortRead, 3},
};

// Each row gets a freshly acquired adapter, breaks one step, checks the first source traced, then
// heals the fake and releases. The fault is still active while recovery runs, so recovery may fail
// and trace codes of its own; that is why only the front of the list is compared.
TEST_F(Ds2490Test, EveryFailingStepRecoversWithItsSourceCode) {
    for (const SFaultCase& c : kFaults) {
        SCOPED_TRACE(testing::Message() << "source " << std::hex << c.source);
        Acquire();
        // The pull-up has to be on before the fault is installed. Otherwise there would be no
        // change back to normal to spoil.
        if (c.op == EOp::ToNormal) {
            ASSERT_EQ(owLevel(PORT, 2), 2);
        }
        // Here the acquire itself is under test, so the adapter is closed again to make the switch
        // below open it anew.
        if (c.op == EOp::Acquire)
            owRelease_DS9490(USB);

        bool armed = false;
        fake.SetFailWhen([&](const SFakeUsbCall& call) {
            // Value 0x0000 is also carried by control requests. Those are excluded, so the level
            // and power rows hit their own request, except in the acquire row, which is meant to
            // catch a control request.
            const bool match = call.kind == c.kind && (c.value < 0 || call.value == c.value) &&
                               (c.kind != EFakeUsbCall::Vendor || call.request != DS2490_REQ_CONTROL ||
                                c.value != 0x0000 || c.op == EOp::Acquire);
            // Once armed, no call matches again, so the effect is triggered once. Fail rows never
            // arm and thus go on failing the same call during recovery too.
            if (!match || armed)
                return false;
            if (c.effect == EEffect::Fail)
                return true;
            armed = true;
            if (c.effect == EEffect::NeverIdleAfter)
                fake.SetNeverIdle(true);
            return false;
        });
        // Installed for every row, but it changes the count in status byte 13 only after the
        // chosen call has gone through. Status reads before that stay genuine.
        fake.SetStatusEdit([&](std::uint8_t* status, int&) {
            if (armed && c.effect == EEffect::ReadCountAfter)
                status[13] = static_cast<std::uint8_t>(c.arg);
        });
        if (c.effect == EEffect::ShortWrite)
            fake.SetBulkOutLimit(c.arg);
        if (c.effect == EEffect::ShortRead)
            fake.SetBulkInLimit(c.arg);

        std::uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Starts at -1 so that an operation without a branch in the switch cannot pass the check
        // for 0.
        int result = -1;
        switch (c.op) {
        case EOp::Reset:
            result = owTouchReset(PORT);
            break;
        case EOp::Bit:
            result = owTouchBit(PORT, 1);
            break;
        case EOp::Byte:
            result = owTouchByte(PORT, 0x33);
            break;
        case EOp::ToPullup:
            // owLevel answers a level, so the comparison turns it into the 0 or 1 that the common
            // check expects.
            result = owLevel(PORT, 2) == 2;
            break;
        case EOp::ToNormal: // a failed and a successful change both answer level 0
            owLevel(PORT, 0);
            result = 0;
            break;
        case EOp::Power:
            result = owWriteBytePower(PORT, 0x44);
            break;
        case EOp::Search:
            result = owFirst(PORT, 0, 0);
            break;
        case EOp::Block:
            result = owBlock(PORT, 0, block, sizeof block);
            break;
        case EOp::Acquire:
            result = owAcquire_DS9490(PORT, 0);
            break;
        }
        EXPECT_EQ(result, 0);
        ASSERT_FALSE(Sources().empty());
        EXPECT_EQ(Sources().front(), c.source);

        // The hooks refer to armed and to this row, so they are removed before the round ends. The
        // release then runs on a working fake, and the next row starts without leftover limits.
        fake.SetFailWhen(nullptr);
        fake.SetStatusEdit(nullptr);
        fake.SetNeverIdle(false);
        fake.SetBulkOutLimit(0);
        fake.SetBulkInLimit(0);
        owRelease_DS9490(USB);
    }
}

// Status byte 8 is given its top bit on every read, leaving the other bits as they are. The wait
// must stop with its own result of -2 instead of polling on, and the reset built on it answers 0.
TEST_F(Ds2490Test, AdapterThatKeepsAskingForResetEndsTheWait) {
    Acquire();
    fake.SetStatusEdit([](std::uint8_t* status, int&) { status[8] |= 0x80; });
    EXPECT_EQ(owTouchReset(PORT), 0);
    std::uint8_t status[32];
    EXPECT_EQ(DS2490WaitIdle(USB, status), -2);
}

// 130 bytes need three writes. The adapter disappears as the second one starts, so the failure
// falls inside the block and is traced as 0x401, the code for a failed bulk write.
TEST_F(Ds2490Test, UnplugInTheMiddleOfABlockFailsCleanly) {
    Acquire();
    int outs = 0;
    fake.SetFailWhen([&](const SFakeUsbCall& call) {
        // The counter advances only for bulk writes, because && stops at the first false part. The
        // hook itself still returns false: the failure has to come from the unplugged fake.
        if (call.kind == EFakeUsbCall::BulkOut && ++outs == 2)
            fake.SetUnplugged(true);
        return false;
    });
    std::vector<std::uint8_t> block(130, 0x5A);
    EXPECT_EQ(owBlock(PORT, 0, block.data(), 130), 0);
    EXPECT_TRUE(Contains(Errors(PORT), OWERROR_ADAPTER_ERROR));
    ASSERT_FALSE(Sources().empty());
    EXPECT_EQ(Sources().front(), 0x401);
    // Everything after fails too, and nothing is left open after the release.
    EXPECT_EQ(owTouchReset(PORT), 0);
    EXPECT_EQ(owTouchByte(PORT, 0x12), 0);
    owRelease_DS9490(USB);
    EXPECT_EQ(gTVS.g_DS2490State[USB].ahUSB, nullptr);
    // With the handle gone, the error is no longer an adapter error but the one for a link that
    // was never brought up.
    EXPECT_EQ(owTouchBit(PORT, 1), 0);
    EXPECT_TRUE(Contains(Errors(PORT), OWERROR_SYSTEM_RESOURCE_INIT_FAILED));
}

// Walks the bus through the network layer until a step reports the last device.
std::vector<Rom8> Walk() {
    std::vector<Rom8> found;
    // Stops at 64 ROMs, well above the 33 used here, so a search that never reports its last
    // device fails the comparison instead of looping forever.
    for (int ok = owFirst(PORT, 1, 0); ok && found.size() < 64; ok = owNext(PORT, 1, 0)) {
        Rom8 rom{};
        owSerialNum(PORT, rom.data(), 1);
        found.push_back(rom);
        // Leaving before another owNext keeps LastDevice set, so the caller can still check it.
        // One more step would end the search and clear its state.
        if (gTVS.aOwSearch[1][USB].LastDevice)
            break;
    }
    return found;
}

// Compares the complete walk with a sorted list, so a missing, doubled or misplaced ROM fails
// alike. Sizes 1, 3 and 33 cover a bus without branches as well as one with many.
TEST_F(Ds2490Test, SearchFindsEveryDeviceOnceZeroBranchFirst) {
    for (std::size_t devices : {1u, 3u, 33u}) {
        SCOPED_TRACE(devices);
        // Clears the fixture's own device or those of the round before, since expected lists only
        // this round's ROMs.
        for (const SimRom& rom : bus.Roms())
            bus.Remove(rom);
        // Seeding with the device count gives the same ROMs on every run, so a failure can be
        // repeated.
        std::mt19937_64 random(devices);
        std::vector<Rom8> expected;
        for (std::size_t i = 0; i < devices; ++i) {
            // Families alternate between 0x10 and 0x28, which forces a branch in the first byte;
            // the mask limits the serial part to 48 bits.
            const SimRom rom = MakeSimRom(i % 2 ? 0x28 : 0x10, random() & 0xFFFFFFFFFFFFull);
            bus.Add<CSimOwDevice>(rom);
            expected.push_back(rom);
        }
        std::sort(expected.begin(), expected.end(),
                  [](const Rom8& a, const Rom8& b) { return SearchOrderKey(a) < SearchOrderKey(b); });
        Acquire();
        EXPECT_EQ(Walk(), expected);
        EXPECT_EQ(gTVS.aOwSearch[1][USB].LastDevice, 1);
        // The step after the last device ends the search and clears its state.
        EXPECT_EQ(owNext(PORT, 1, 0), 0);
        EXPECT_EQ(gTVS.aOwSearch[1][USB].LastDiscrepancy, 0);
        EXPECT_TRUE(Sources().empty());
        owRelease_DS9490(USB);
    }
}

// A search reply is 8 bytes when one device answers and 16 when two do. In both cases a damaged
// ROM must be dropped and not handed on as a node.
TEST_F(Ds2490Test, SearchReplyWithBadCrcIsNoNode) {
    struct SCase {
        int devices;
        int replyBytes;
    };
    for (const SCase c : {SCase{1, 8}, SCase{2, 16}}) {
        SCOPED_TRACE(c.replyBytes);
        for (const SimRom& rom : bus.Roms())
            bus.Remove(rom);
        for (int i = 0; i < c.devices; ++i)
            bus.Add<CSimOwDevice>(MakeSimRom(0x28, 0x1000u + static_cast<unsigned>(i)));
        Acquire();
        int replies = 0;
        fake.SetDataInEdit([&](std::span<std::uint8_t> bytes) {
            // Only transfers of the expected reply size are damaged and counted. The single reply
            // checked below therefore also proves that the size was right and that the search did
            // not try again.
            if (bytes.size() == static_cast<std::size_t>(c.replyBytes)) {
                ++replies;
                // A CRC detects any single flipped bit, so one is enough to spoil the ROM.
                bytes[3] ^= 0x10;
            }
        });
        EXPECT_EQ(owFirst(PORT, 1, 0), 0);
        EXPECT_EQ(replies, 1);
        // After a rejected reply the discrepancy is 0xFF, LastDevice stays 0 and the current ROM
        // reads as zeros. That differs from a normal end of search, which leaves the discrepancy
        // at 0.
        EXPECT_EQ(gTVS.aOwSearch[1][USB].LastDiscrepancy, 0xFF);
        EXPECT_EQ(gTVS.aOwSearch[1][USB].LastDevice, 0);
        Rom8 rom{};
        owSerialNum(PORT, rom.data(), 1);
        EXPECT_EQ(rom, Rom8{});
        // A good reply afterwards is taken.
        fake.SetDataInEdit(nullptr);
        EXPECT_EQ(static_cast<int>(Walk().size()), c.devices);
        owRelease_DS9490(USB);
    }
}

// The family of the current ROM decides how many resets precede the search: two for 0x04 and for
// 0x84, which is the same code with the top bit set, and one for 0x28.
TEST_F(Ds2490Test, SearchResetsTwiceForFamily04) {
    Acquire();
    struct SCase {
        std::uint8_t family;
        int resets;
    };
    for (const SCase c : {SCase{0x04, 2}, SCase{0x84, 2}, SCase{0x28, 1}}) {
        Rom8 rom{c.family, 1, 2, 3, 4, 5, 6, 0};
        // A last argument of 0 stores the ROM as the current one instead of reading it, which
        // plants the family in byte 0.
        owSerialNum(PORT, rom.data(), 0);
        // Starts every case from an empty search state, so nothing left by the previous owNext
        // influences the number of resets.
        gTVS.aOwSearch[1][USB] = SOwSearchState{};
        fake.ClearCalls();
        owNext(PORT, 1, 0);
        int resets = 0;
        for (const auto& [request, value] : fake.Requests())
            resets += request == DS2490_REQ_COMM && value == 0x084B;
        EXPECT_EQ(resets, c.resets) << int(c.family);
    }
}

// Looks only at the index sent with the search command. The result of owFirst is ignored, so it
// does not matter whether a device on the bus is in alarm.
TEST_F(Ds2490Test, AlarmSearchAsksForAlarmingDevices) {
    Acquire();
    owFirst(PORT, 1, 1);
    bool seen = false;
    for (const SFakeUsbCall& call : fake.Calls())
        seen = seen || (call.kind == EFakeUsbCall::Vendor && call.value == 0x48FD && call.index == 0x1EC);
    EXPECT_TRUE(seen);
}

TEST(UsbDeviceChoice, AdaptersAreNumberedByBusThenPortPath) {
    // The result lists positions in this input. Bus 1 comes before bus 2, and within it the paths
    // sort as 1.4, 3, 3.1, 3.2, a hub port ahead of the ports below it. That gives 3, 2, 4, 1, 0.
    const std::vector<SUsbDevicePlace> places = {
        {2, {1}}, {1, {3, 2}}, {1, {3}}, {1, {1, 4}}, {1, {3, 1}},
    };
    EXPECT_EQ(OrderUsbDevices(places), (std::vector<std::size_t>{3, 2, 4, 1, 0}));
    EXPECT_TRUE(OrderUsbDevices({}).empty());
}

TEST(UsbDeviceChoice, AltSettingMustCarryAllThreeEndpoints) {
    // Each pair is the endpoint address and its transfer type. Bit 0x80 of the address marks the
    // direction towards the host; type 3 is interrupt and 2 is bulk. 0x82 in the wrong-direction
    // case is therefore an input where the output 0x02 is needed.
    const SUsbEndpoint status{0x81, 0x03}, out{0x02, 0x02}, in{0x83, 0x02};
    struct SCase {
        const char* what;
        std::vector<SUsbAltSetting> settings;
        std::optional<int> chosen;
    };
    const SCase cases[] = {
        {"one setting with all", {{0, {status, out, in}}}, 0},
        {"first complete setting wins", {{0, {status}}, {1, {status, out, in}}, {2, {in, out, status}}}, 1},
        {"status endpoint must be interrupt", {{0, {{0x81, 0x02}, out, in}}}, std::nullopt},
        {"bulk in missing", {{0, {status, out}}}, std::nullopt},
        {"wrong direction", {{0, {status, {0x82, 0x02}, in}}}, std::nullopt},
        {"no settings", {}, std::nullopt},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(ChooseDs2490AltSetting(c.settings), c.chosen) << c.what;
}

// Looks through the Linux sysfs entries for the adapter's vendor and product numbers. Entries
// without these files leave both strings empty and so never match, and a system without the
// directory counts as having no adapter.
bool AdapterAttached() {
    DIR* dir = opendir("/sys/bus/usb/devices");
    if (!dir)
        return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        const std::string base = std::string("/sys/bus/usb/devices/") + e->d_name;
        std::string vendor, product;
        std::ifstream(base + "/idVendor") >> vendor;
        std::ifstream(base + "/idProduct") >> product;
        found = found || (vendor == "04fa" && product == "2490");
    }
    closedir(dir);
    return found;
}

// The count includes the entries "." and "..", and for /proc/self/fd also the handle opened here.
// These extras are the same on every call, so two counts may be compared, but a single one is not
// the true number. A path that cannot be opened gives 0.
int CountEntries(const char* path) {
    int n = 0;
    if (DIR* dir = opendir(path)) {
        while (readdir(dir))
            ++n;
        closedir(dir);
    }
    return n;
}

// Runs without the fixture, and so against the real backend. With an adapter attached an open
// could succeed, hence the skip. Each failing open must raise its error, leave the handle null and
// add no thread or file handle.
TEST(Ds2490Libusb, WithoutAdapterEverySearchFailsAndLeavesNothingBehind) {
    if (AdapterAttached())
        GTEST_SKIP() << "a USB 1-Wire adapter is attached";
    CPortTestEnv env;
    IOwUsbLink* previous = SetOwUsbLink(&Ds2490Link());
    // One open first: a sanitizer runtime may start a helper thread of its own at the first
    // thread the process creates. A thread or handle left by every open still shows below.
    owAcquire_DS9490(OW_USB_PORT_BASE + 1, 0);
    const int threads = CountEntries("/proc/self/task");
    const int files = CountEntries("/proc/self/fd");
    for (int usb = 1; usb <= 16; ++usb) {
        EXPECT_EQ(owAcquire_DS9490(OW_USB_PORT_BASE + usb, 0), 0) << usb;
        EXPECT_EQ(owGetErrorNum(OW_USB_PORT_BASE + usb), OWERROR_SYSTEM_RESOURCE_NOT_AVAILABLE) << usb;
        EXPECT_EQ(gTVS.g_DS2490State[usb].ahUSB, nullptr);
    }
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
    EXPECT_EQ(CountEntries("/proc/self/fd"), files);
    SetOwUsbLink(previous);
}

} // namespace
