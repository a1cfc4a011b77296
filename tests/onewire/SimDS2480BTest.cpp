// The simulated DS2480B: the bytes a host sends and the chip's answers, on its own and behind a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "sim/PtyDevice.h"
#include "sim/SimDS2480B.h"

namespace {

std::string B(std::initializer_list<int> bytes) {
    std::string s;
    // Appending byte by byte keeps zero bytes, which would end a string built from a C literal.
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

struct SChip {
    // The bus comes before the chip, which is constructed with a reference to it.
    CSimOwBus bus;
    CSimDS2480B chip{bus};
    // Without this byte the chip would swallow the first byte of each case as its timing byte.
    SChip() { chip.Feed(B({0xC1})); } // the timing byte after power-up
};

TEST(SimDS2480B, Answers) {
    struct SCase {
        const char* what;
        std::function<void(SChip&)> setup;
        std::string sent;
        std::string reply;
    };
    const SimRom rom = MakeSimRom(0x28, 0x42);
    auto oneDevice = [rom](SChip& c) { c.bus.Add<CSimOwDevice>(rom); };
    // A reset reply carries the result in its low two bits: 0 short, 1 presence, 2 alarming
    // presence, 3 nobody; programming voltage adds 0x20. A configuration byte holds the parameter
    // in bits 4 to 6 and the value in bits 1 to 3: 0x17 writes value 3 to parameter 1 and is
    // answered with 0x16, then 0x03 reads parameter 1 and gets 3 << 1 = 0x06. An infinite pulse is
    // answered only when 0xF1 stops it, a finite one at once. In data mode 0xE3 leads back to
    // command mode, so a data byte 0xE3 is sent twice.
    const SCase cases[] = {
        {"detect packet", nullptr, B({0x1B, 0x45, 0x5D, 0x0F, 0x91}), B({0x1A, 0x44, 0x5C, 0x00, 0x93})},
        {"reset, presence", oneDevice, B({0xC5}), B({0xCD})},
        {"reset, empty bus", nullptr, B({0xC5}), B({0xCF})},
        {"reset, short", [](SChip& c) { c.bus.SetShorted(true); }, B({0xC5}), B({0xCC})},
        {"reset, alarming presence",
         [&](SChip& c) {
             oneDevice(c);
             c.bus.SetAlarmingPresence(true);
         },
         B({0xC5}), B({0xCE})},
        {"reset with programming voltage",
         [&](SChip& c) {
             oneDevice(c);
             c.chip.SetProgramVoltage(true);
         },
         B({0xC5}), B({0xED})},
        {"bit 1 and bit 0", nullptr, B({0x95, 0x85}), B({0x97, 0x84})},
        {"bit 1 on a shorted bus reads 0", [](SChip& c) { c.bus.SetShorted(true); }, B({0x95}), B({0x94})},
        {"data mode: a byte and 0xE3 doubled", nullptr, B({0xE1, 0x12, 0xE3, 0xE3, 0xE3, 0xC5}), B({0x12, 0xE3, 0xCF})},
        {"read ROM in data mode", oneDevice, B({0xC5, 0xE1, 0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         B({0xCD, 0x33}) + std::string(rom.begin(), rom.end())},
        {"5 V pull-up infinite, then stop pulse", nullptr, B({0x3F, 0xED, 0xF1}), B({0x3E, 0xEC})},
        {"5 V pulse of finite duration answers at once", nullptr, B({0xED}), B({0xEC})},
        {"12 V pulse infinite, then stop pulse", nullptr, B({0x2F, 0xFD, 0xF1}), B({0x2E, 0xFC})},
        {"stop pulse without pulse", nullptr, B({0xF1}), ""},
        {"byte with power: bits with pull-up after the last", nullptr,
         B({0x3F, 0x95, 0x95, 0x95, 0x95, 0x95, 0x95, 0x95, 0x97, 0xF1, 0xED, 0xF1}),
         B({0x3E, 0x97, 0x97, 0x97, 0x97, 0x97, 0x97, 0x97, 0x97, 0xEC, 0xEC})},
        {"configuration write then read of every parameter", nullptr,
         B({0x17, 0x25, 0x33, 0x49, 0x5B, 0x6D, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0D, 0x0F}),
         B({0x16, 0x24, 0x32, 0x48, 0x5A, 0x6C, 0x06, 0x04, 0x02, 0x08, 0x0A, 0x0C, 0x00})},
        {"silent chip", [](SChip& c) { c.chip.SetSilent(true); }, B({0xC5}), ""},
        {"garbage", [](SChip& c) { c.chip.SetGarbage(true); }, B({0xC5}), B({0xCF ^ 0x5A})},
        {"fallen into data mode: a reset byte goes on the wire", [](SChip& c) { c.chip.ForceDataMode(); }, B({0xC5}),
         B({0xC5})},
    };
    for (const SCase& c : cases) {
        // A new chip and bus for each case keep faults and parameters from carrying over.
        SChip chip;
        // The cases given nullptr hold an empty function, and calling that would throw.
        if (c.setup)
            c.setup(chip);
        EXPECT_EQ(chip.chip.Feed(c.sent), c.reply) << c.what;
    }
}

TEST(SimDS2480B, PowerUpTakesTheTimingByteSilentlyAndBreakReturnsToIt) {
    CSimOwBus bus;
    CSimDS2480B chip(bus);
    EXPECT_EQ(chip.Feed(B({0xC1})), "");
    EXPECT_EQ(chip.Feed(B({0xC1})), B({0xCF})); // now a reset
    // 0x3F sets parameter 3 to 7 and 0xE1 enters data mode, so the break has both a parameter and
    // a mode to undo.
    chip.Feed(B({0x3F, 0xE1}));
    EXPECT_FALSE(chip.InCommandMode());
    chip.Break();
    EXPECT_TRUE(chip.InCommandMode());
    EXPECT_EQ(chip.Parameter(3), 0);
    // The break makes the chip wait for a timing byte again: 0xC1 gets no answer and only the
    // reset 0xC5 does.
    EXPECT_EQ(chip.Feed(B({0xC1, 0xC5})), B({0xCF}));
}

TEST(SimDS2480B, SearchAcceleratorFindsTheSmallerRomAndFlagsDiscrepancies) {
    CSimOwBus bus;
    CSimDS2480B chip(bus);
    chip.Feed(B({0xC1}));
    const SimRom a = bus.Add<CSimOwDevice>(MakeSimRom(0x28, 0x10))->Rom();
    const SimRom b = bus.Add<CSimOwDevice>(MakeSimRom(0x28, 0x11))->Rom();
    // Reset, Search ROM, accelerator on, 16 bytes choosing 0 at every discrepancy, accelerator off.
    std::string sent = B({0xC5, 0xE1, 0xF0, 0xE3, 0xB5, 0xE1}) + std::string(16, '\0') + B({0xE3, 0xA5});
    const std::string reply = chip.Feed(sent);
    // One byte for the reset, one for the echoed 0xF0 and 16 for the search; the mode and
    // accelerator commands give no answer.
    ASSERT_EQ(reply.size(), 18u);
    SimRom found{};
    int discrepancies = 0;
    for (int i = 0; i < 64; ++i) {
        // The search data starts after two bytes, with four ROM bits to a byte. ROM bit 8 is in
        // reply[4], its discrepancy flag in bit 0 and the branch taken in bit 1.
        const auto byte = static_cast<std::uint8_t>(reply[2 + i / 4]);
        if ((byte >> (2 * (i % 4))) & 1)
            ++discrepancies;
        if ((byte >> (2 * (i % 4) + 1)) & 1)
            found[i / 8] |= static_cast<std::uint8_t>(1 << (i % 8));
    }
    EXPECT_EQ(found, a); // serial 0x10 has bit 8 clear where 0x11 has it set
    EXPECT_NE(found, b);
    // Both devices answer at ROM bit 8 with different values, so at least that bit must be
    // flagged.
    EXPECT_GE(discrepancies, 1);
    // A corrupted answer no longer carries a valid ROM.
    chip.CorruptNextSearch();
    // The packet begins with a reset, so sending it again repeats the whole search, and the
    // corruption accounts for the difference.
    const std::string bad = chip.Feed(sent);
    EXPECT_NE(bad, reply);
}

TEST(SimDS2480B, AnswersOnAPseudoTerminalAndKeepsItsStateAcrossReopens) {
    CSimOwBus bus;
    bus.Add<CSimOwDevice>(MakeSimRom(0x28, 1));
    CPtyDevice device;
    ASSERT_TRUE(device.IsOpen());
    CSimDS2480B chip(bus);
    chip.Attach(device);
    // Each call opens and closes the slave side like a new host session, while the chip object
    // lives on. Reading stops at the expected number of bytes, so the 5 second wait runs out only
    // when an answer is missing.
    auto exchange = [&](const std::string& sent, std::size_t expected) {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process.
        const int fd = open(device.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(fd, 0);
        termios t{};
        tcgetattr(fd, &t);
        // Raw mode turns off echo, line buffering and character translation; otherwise the chip's
        // replies could be echoed back to it or held until a newline.
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        EXPECT_EQ(write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        std::string got;
        pollfd p{fd, POLLIN, 0};
        while (got.size() < expected && poll(&p, 1, 5000) > 0) {
            char buf[64];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        close(fd);
        return got;
    };
    // The timing byte has no answer, so two bytes sent give one back: 0xCD, presence from the
    // device on the bus.
    EXPECT_EQ(exchange(B({0xC1, 0xC5}), 1), B({0xCD}));
    // The host reopens the port and goes on without a timing byte.
    EXPECT_EQ(exchange(B({0xC5}), 1), B({0xCD}));
}

} // namespace
