// The serial 1-Wire link layer against the simulated DS2480B on a pseudo-terminal. Pauses go
// through the port layer's hook and are checked as recorded, never timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "OwSimLink.h"
#include "onewire/OwError.h"
#include "onewire/OwLinkDS2480.h"

namespace {

using namespace owtest;

// Acquiring must leave the chip configured, the state record in step with it and no error in the
// ring. The pauses are compared as a sequence, because the chip needs the settling times around
// the break.
TEST(OwLinkDS2480, AcquireDetectsAndConfiguresTheChip) {
    SLink link;
    ASSERT_EQ(owAcquire(COM, 2), 1);
    EXPECT_EQ(link.backend.breaks, 1);
    EXPECT_EQ(link.chip.Parameter(1), 3); // slew code 6
    EXPECT_EQ(link.chip.Parameter(4), 2); // write-1 low time code 4
    EXPECT_EQ(link.chip.Parameter(5), 5); // sample offset code 10
    const SDS2480State& s = gTVS.g_DS2480State[COM];
    EXPECT_EQ(s.nMode, 2);
    EXPECT_EQ(s.nBaud, 0);
    EXPECT_EQ(s.nSpeed, 4);
    EXPECT_TRUE(link.Errors().empty());
    // Open settles 2 s, the chip is reset by a 10 ms break between 500 ms and 50 ms, then every
    // exchange waits the latency.
    const std::vector<int> pauses = link.env.Pauses();
    // Finds the first pause of the given length. The ASSERTs below make sure that it exists before
    // the iterators are compared and used as a range.
    auto at = [&](int ms) { return std::find(pauses.begin(), pauses.end(), ms); };
    ASSERT_NE(at(2000), pauses.end());
    ASSERT_NE(at(500), pauses.end());
    EXPECT_LT(at(2000), at(500));
    // The six pauses from the first 500 on: settle, break, settle, then three exchanges at the
    // latency of 20 ms.
    EXPECT_EQ(std::vector<int>(at(500), at(500) + 6), (std::vector<int>{500, 10, 50, 20, 20, 20}));
}

TEST(OwLinkDS2480, DetectAgainResetsAChipThatRanOn) {
    SLink link;
    ASSERT_EQ(owAcquire(COM, 2), 1);
    // A chip in data mode takes command bytes as data, so detection has to start with a break,
    // which brings it back to command mode. One break from acquiring and one from each of the two
    // detections make 3.
    link.chip.ForceDataMode();
    EXPECT_EQ(DS2480Detect(COM), 1);
    EXPECT_EQ(DS2480Detect(COM), 1);
    EXPECT_EQ(link.backend.breaks, 3);
    EXPECT_TRUE(link.chip.InCommandMode());
    EXPECT_TRUE(link.Errors().empty());
}

TEST(OwLinkDS2480, AChipThatDoesNotAnswerRightIsNotDetected) {
    struct SCase {
        const char* what;
        std::function<void(CSimDS2480B&)> fault;
        std::vector<int> errors; // newest first
    };
    // Detection makes two passes, and each leaves one error before the final one. As the newest
    // comes first, the final error heads the list.
    const SCase cases[] = {
        {"silent chip: both passes read nothing, then not detected",
         [](CSimDS2480B& c) { c.SetSilent(true); },
         {OWERROR_DS2480_NOT_DETECTED, OWERROR_READCOM_FAILED, OWERROR_READCOM_FAILED}},
        {"garbage: both passes answer wrongly",
         [](CSimDS2480B& c) { c.SetGarbage(true); },
         {OWERROR_DS2480_NOT_DETECTED, OWERROR_DS2480_BAD_RESPONSE, OWERROR_DS2480_BAD_RESPONSE}},
    };
    for (const SCase& c : cases) {
        SLink link;
        c.fault(link.chip);
        EXPECT_EQ(owAcquire(COM, 2), 0) << c.what;
        EXPECT_EQ(link.Errors(), c.errors) << c.what;
        // Entry 1 is the error of the last pass. Ten latencies of 20 ms are 200 ms, once per pass,
        // so two such pauses are expected.
        if (c.errors[1] == OWERROR_READCOM_FAILED) { // the second read of a pass waits ten latencies
            EXPECT_EQ(link.env.CountPauses(200), 2) << c.what;
        }
    }
}

TEST(OwLinkDS2480, ABluetoothPortWaitsEightyMilliseconds) {
    SLink link;
    // The flag must be set before acquiring, since the latency is already in use during detection.
    gTVS.aPortInfo[COM].dwFlags |= 0x20;
    ASSERT_EQ(owAcquire(COM, 2), 1);
    EXPECT_EQ(gTVS.g_DS2480State[COM].nLatency, 80);
    EXPECT_GE(link.env.CountPauses(80), 3);
}

TEST(OwLinkDS2480, ReleaseDropsDtrAndRtsAndCloses) {
    SLink link;
    ASSERT_EQ(owAcquire(COM, 2), 1);
    // Line calls made while acquiring are dropped, so entries 0 and 1 belong to the release: DTR
    // first, then RTS.
    link.backend.lineCalls.clear();
    owRelease_DS9097U(COM);
    ASSERT_GE(link.backend.lineCalls.size(), 2u);
    EXPECT_EQ(link.backend.lineCalls[0], -1);
    EXPECT_EQ(link.backend.lineCalls[1], -2);
    EXPECT_EQ(CIrdaPort().IsPortOpen(COM), 0);
}

TEST(OwLinkDS2480, ResetReportsPresenceAndRedetectsOnAShortOrAnEmptyBus) {
    struct SCase {
        const char* what;
        std::function<void(SLink&)> setup;
        int result;
        std::vector<int> errors;
        int breaks; // detections after the acquiring one
        int programAvailable;
    };
    auto device = [](SLink& l) { l.bus.Add<CSimOwDevice>(MakeSimRom(0x28, 5)); };
    // The first three cases find a device and must not detect again. A short and an empty bus both
    // give 0 and OWERROR_RESET_FAILED, and cost one more break. ProgramAvailable follows the
    // chip's programming voltage.
    const SCase cases[] = {
        {"presence", device, 1, {}, 0, 0},
        {"alarming presence",
         [&](SLink& l) {
             device(l);
             l.bus.SetAlarmingPresence(true);
         },
         1,
         {},
         0,
         0},
        {"presence with programming voltage",
         [&](SLink& l) {
             device(l);
             l.chip.SetProgramVoltage(true);
         },
         1,
         {},
         0,
         1},
        {"short", [](SLink& l) { l.bus.SetShorted(true); }, 0, {OWERROR_RESET_FAILED}, 1, 0},
        {"no presence", nullptr, 0, {OWERROR_RESET_FAILED}, 1, 0},
    };
    for (const SCase& c : cases) {
        SLink link;
        // The case without presence has an empty function, and calling that would throw.
        if (c.setup)
            c.setup(link);
        link.Acquire();
        EXPECT_EQ(owTouchReset_DS9097U(COM), c.result) << c.what;
        // Just the first byte, the reset command, is compared, because a failed reset is followed
        // by the bytes of a new detection.
        EXPECT_EQ(link.Wire().substr(0, 1), B({0xC5})) << c.what;
        EXPECT_EQ(link.Errors(), c.errors) << c.what;
        EXPECT_EQ(link.backend.breaks, 1 + c.breaks) << c.what;
        EXPECT_EQ(gTVS.ProgramAvailable[COM], c.programAvailable) << c.what;
        if (c.result == 1) {
            EXPECT_EQ(gTVS.g_DS2480State[COM].nChipBits, 3) << c.what;
        }
    }
}

// Single bits go out in command mode, bytes in data mode. The link must switch between them by
// itself and send a data byte 0xE3 twice, since a single 0xE3 ends data mode.
TEST(OwLinkDS2480, BitsAndBytesSwitchModesAndDoubleADataByteE3) {
    SLink link;
    link.Acquire();
    EXPECT_EQ(owTouchBit_DS9097U(COM, 1), 1);
    EXPECT_EQ(owTouchBit_DS9097U(COM, 0), 0);
    EXPECT_EQ(owTouchByte_DS9097U(COM, 0x12), 0x12);
    EXPECT_EQ(owTouchByte_DS9097U(COM, 0xE3), 0xE3);
    EXPECT_EQ(owTouchReset_DS9097U(COM), 0); // an empty bus
    // The failed reset re-detects the chip; what that sends follows.
    EXPECT_EQ(link.Wire().substr(0, 8), B({0x95, 0x85, 0xE1, 0x12, 0xE3, 0xE3, 0xE3, 0xC5}));
    // After the reset and the new detection the link is back in command mode, which nMode records
    // as 2.
    EXPECT_EQ(gTVS.g_DS2480State[COM].nMode, 2);
}

TEST(OwLinkDS2480, LevelSwitchesThePullUpAndRefusesProgrammingWithoutVoltage) {
    SLink link;
    link.Acquire();
    EXPECT_EQ(owTouchByte_DS9097U(COM, 0x00), 0x00); // the chip is in data mode now
    link.ClearWire();
    // Level 4 needs the programming voltage, which this chip lacks. The call returns the level
    // still in force, 0, and sends nothing; nMode stays 0, so not even the switch out of data mode
    // was made.
    EXPECT_EQ(owLevel_DS9097U(COM, 4), 0);
    EXPECT_EQ(link.Wire(), "");
    EXPECT_EQ(gTVS.g_DS2480State[COM].nMode, 0);
    EXPECT_EQ(owLevel_DS9097U(COM, 2), 2);
    EXPECT_EQ(owLevel_DS9097U(COM, 2), 2); // already in force: nothing sent
    EXPECT_EQ(owLevel_DS9097U(COM, 0), 0);
    // 0xE3 appears once, to leave data mode; the rest are the commands of the change to 2 and back
    // to 0. The repeated request for 2 adds no byte.
    EXPECT_EQ(link.Wire(), B({0xE3, 0x3F, 0xED, 0xF1, 0xED, 0xF1}));
    EXPECT_TRUE(link.Errors().empty());
}

// A byte with power is sent as 0x3F and eight single-bit commands, and the answer to all nine is
// checked. A wrong answer makes the result 0.
TEST(OwLinkDS2480, WriteBytePowerChecksTheNineByteEcho) {
    struct SCase {
        const char* what;
        bool shorted;
        int byte;
        int result;
    };
    const SCase cases[] = {
        {"echo matches", false, 0xA5, 1},
        {"a shorted bus reads the ones back as zeros", true, 0xFF, 0},
    };
    for (const SCase& c : cases) {
        SLink link;
        link.bus.SetShorted(c.shorted);
        link.Acquire();
        EXPECT_EQ(owWriteBytePower_DS9097U(COM, c.byte), c.result) << c.what;
        std::string sent = B({0x3F});
        // Bits go least significant first; a one adds 0x10, and the last bit adds 0x02 to turn on
        // the pull-up after it. 0xA5 gives 0x95, 0x85, 0x95, 0x85, 0x85, 0x95, 0x85, 0x97.
        for (int i = 0; i < 8; ++i)
            sent += static_cast<char>(0x85 | (((c.byte >> i) & 1) ? 0x10 : 0) | (i == 7 ? 0x02 : 0));
        EXPECT_EQ(link.Wire(), sent) << c.what;
        // The level is recorded as 2 even when the echo is wrong, and the mismatch brings no new
        // detection: the break count stays at the one from acquiring.
        EXPECT_EQ(gTVS.g_DS2480State[COM].nLevel, 2) << c.what;
        EXPECT_EQ(link.backend.breaks, 1) << c.what;
    }
}

TEST(OwLinkDS2480, AfterALostChipTheNextOperationRedetectsAndSucceeds) {
    struct SCase {
        const char* what;
        std::function<void(CSimDS2480B&)> fault, mend;
        int error;
    };
    const SCase cases[] = {
        {"silent", [](CSimDS2480B& c) { c.SetSilent(true); }, [](CSimDS2480B& c) { c.SetSilent(false); },
         OWERROR_READCOM_FAILED},
        {"garbage", [](CSimDS2480B& c) { c.SetGarbage(true); }, [](CSimDS2480B& c) { c.SetGarbage(false); },
         OWERROR_RESET_FAILED},
        {"reset by a power dip", [](CSimDS2480B& c) { c.Break(); }, nullptr, OWERROR_READCOM_FAILED},
    };
    for (const SCase& c : cases) {
        SLink link;
        link.bus.Add<CSimOwDevice>(MakeSimRom(0x28, 9));
        link.Acquire();
        c.fault(link.chip);
        EXPECT_EQ(owTouchReset_DS9097U(COM), 0) << c.what;
        const std::vector<int> errors = link.Errors();
        ASSERT_FALSE(errors.empty()) << c.what;
        // The list is newest first, so back() is the error that started the trouble; later ones
        // may come from the failed recovery.
        EXPECT_EQ(errors.back(), c.error) << c.what;
        // The power dip has nothing to mend: the chip works again after the failed reset has run.
        if (c.mend)
            c.mend(link.chip);
        // The count is taken after the failed reset. The next reset and byte must then succeed
        // without another break.
        const int breaks = link.backend.breaks;
        EXPECT_EQ(owTouchReset_DS9097U(COM), 1) << c.what;
        EXPECT_EQ(owTouchByte_DS9097U(COM, 0x33), 0x33) << c.what;
        EXPECT_EQ(link.backend.breaks, breaks) << c.what;
    }
}

TEST(OwLinkDS2480, BlockSendsAtMost160BytesWithE3Doubled) {
    SLink link;
    link.Acquire();
    std::vector<unsigned char> block(161, 0x5A);
    // One byte over the limit is refused before anything reaches the wire, not even a mode switch.
    EXPECT_EQ(owBlock_DS9097U(COM, 0, block.data(), 161), 0);
    EXPECT_EQ(link.Errors(), std::vector<int>{OWERROR_BLOCK_TOO_BIG});
    EXPECT_EQ(link.Wire(), "");

    // The limit counts data bytes, not wire bytes: 160 bytes with 159 of them 0xE3 become 0xE1,
    // 0x12 and 318 bytes of 0xE3, 320 in all.
    block.assign(160, 0xE3);
    block[0] = 0x12;
    ASSERT_EQ(owBlock_DS9097U(COM, 0, block.data(), 160), 1);
    std::vector<unsigned char> echo(160, 0xE3); // one reply byte per data byte
    echo[0] = 0x12;
    // The block is overwritten with the replies, so a doubled 0xE3 must come back as a single byte
    // for the positions to match.
    EXPECT_EQ(block, echo);
    EXPECT_EQ(link.Wire(), B({0xE1, 0x12}) + std::string(2 * 159, static_cast<char>(0xE3)));
    EXPECT_TRUE(link.Errors().empty());
}

TEST(OwLinkDS2480, BlockWithResetAndAccessNeedADeviceOnTheBus) {
    for (const bool device : {true, false}) {
        SLink link;
        const SimRom rom = MakeSimRom(0x28, 3);
        if (device)
            link.bus.Add<CSimOwDevice>(rom);
        link.Acquire();
        unsigned char romBytes[8];
        std::memcpy(romBytes, rom.data(), 8);
        // The last argument picks the direction: 0 stores the ROM that owAccess will address, 1
        // reads it back.
        owSerialNum_DS9097U(COM, romBytes, 0);
        unsigned char readBack[8] = {};
        owSerialNum_DS9097U(COM, readBack, 1);
        EXPECT_EQ(std::memcmp(readBack, romBytes, 8), 0);

        EXPECT_EQ(owAccess_DS9097U(COM), device ? 1 : 0) << device;
        if (device) {
            // Access is a reset, the switch to data mode, then Match ROM (0x55) and the eight ROM
            // bytes.
            EXPECT_EQ(link.Wire(), B({0xC5, 0xE1, 0x55}) + std::string(rom.begin(), rom.end()));
            EXPECT_TRUE(link.Errors().empty());
        } else {
            // The reset fails first and the access reports the missing device after it, so the
            // newer error stands first.
            EXPECT_EQ(link.Errors(), (std::vector<int>{OWERROR_NO_DEVICES_ON_NET, OWERROR_RESET_FAILED}));
        }
        unsigned char block[2] = {0xCC, 0xBE};
        // The argument 1 asks for a reset before the block, so without a presence pulse the block
        // fails too.
        EXPECT_EQ(owBlock_DS9097U(COM, 1, block, 2), device ? 1 : 0) << device;
    }
}

TEST(OwLinkDS2480, AChipFallenIntoDataModeIsRedetectedByTheNextCommand) {
    SLink link;
    link.bus.Add<CSimOwDevice>(MakeSimRom(0x28, 9));
    link.Acquire();
    link.chip.ForceDataMode(); // the chip echoes the pull-up commands as data bytes
    // The echoed commands are not the replies expected of a chip in command mode, so the level
    // change fails and returns 0. The second break shows that the failure brought a new detection,
    // after which the same request succeeds.
    EXPECT_EQ(owLevel_DS9097U(COM, 2), 0);
    EXPECT_EQ(link.backend.breaks, 2);
    EXPECT_TRUE(link.chip.InCommandMode());
    EXPECT_EQ(owTouchReset_DS9097U(COM), 1);
    EXPECT_EQ(owLevel_DS9097U(COM, 2), 2);
}

} // namespace
