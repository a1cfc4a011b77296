// Thermometers and battery monitors, run through the network layer, the serial link and the
// pseudo-terminal against simulated devices: the register encodings, the A/D input selection,
// the weather sensor's frame and commands, and what each fault of a device makes of a reading.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DeviceLink.h"
#include "onewire/OwThermometers.h"
#include "sim/SimOwThermo.h"

namespace {

using namespace owtest;

// Preset into outputs to show whether a call wrote them. It lies outside the values expected from
// the readings.
constexpr int SENTINEL = -777;

enum class EFault { WrongCrc, ShortAnswer, Gone };

const char* Name(EFault f) {
    return f == EFault::WrongCrc ? "wrong CRC" : f == EFault::ShortAnswer ? "short answer" : "gone";
}

// Applies a fault; a device that is gone is removed from the bus and must not be used after.
void Apply(SDeviceLink& link, CSimOwFaultyDevice* d, EFault f, int shortBytes = 4) {
    link.Quiet([&] {
        if (f == EFault::WrongCrc)
            d->SetWrongCrc(true);
        else if (f == EFault::ShortAnswer)
            d->SetShortAnswer(shortBytes);
        else
            link.bus.Remove(d->Rom());
    });
}

// --- DS18x20 ---

TEST(DS18B20, TemperatureRegisterBecomesSixteenthsPlus880) {
    // The two bytes form a signed 16-bit number of sixteenths of a degree, to which 880 = 55 * 16
    // is added, so that -55 degrees becomes 0. 0x0550 is 1360, which gives 2240; 0xFFF0 is -16,
    // which gives 864.
    struct SCase {
        std::uint8_t family, low, high;
        int expected;
    };
    // Both family codes, 0x28 and 0x22, go through the same routine and must be converted alike.
    for (const SCase c : {SCase{0x28, 0x50, 0x05, 2240}, // 85 degC
                          SCase{0x28, 0xF0, 0xFF, 864},  // -1 degC
                          SCase{0x22, 0x91, 0x01, 1281}, // 25.0625 degC
                          SCase{0x28, 0x90, 0xFC, 0}}) { // -55 degC
        SDeviceLink link;
        auto* d = link.Attach<CSimDS18x20>(c.family, 0x1001);
        d->SetTemperatureBytes(c.low, c.high);
        link.Acquire();
        int t = SENTINEL;
        EXPECT_EQ(ReadDS18B20Temperature(COM, t), 1);
        // The casts to int are needed because a std::uint8_t would be printed as a character.
        EXPECT_EQ(t, c.expected) << std::hex << int(c.low) << " " << int(c.high);
    }
}

TEST(DS18B20, ScratchpadBufferHoldsCommandAndNineBytes) {
    SDeviceLink link;
    link.Attach<CSimDS18x20>(0x28, 0x1002);
    link.Acquire();
    std::array<unsigned char, 10> pad{};
    ASSERT_EQ(ReadDS18x20Scratchpad(COM, pad), 1);
    // The command byte comes first, so scratchpad byte n sits at pad[n + 1]. The temperature is in
    // pad[1] and pad[2], and pad[5] is scratchpad byte 4. No temperature was set, so 0x50 and 0x05
    // are what the simulated device starts with.
    EXPECT_EQ(pad[0], 0xBE);
    EXPECT_EQ(pad[1], 0x50);
    EXPECT_EQ(pad[2], 0x05);
    EXPECT_EQ(pad[5], 0x7F);
}

TEST(DS18B20, FaultsStoreNoReading) {
    for (EFault f : {EFault::WrongCrc, EFault::ShortAnswer, EFault::Gone}) {
        SDeviceLink link;
        auto* d = link.Attach<CSimDS18x20>(0x28, 0x1003);
        link.Acquire();
        Apply(link, d, f);
        std::array<unsigned char, 10> pad{};
        EXPECT_EQ(ReadDS18x20Scratchpad(COM, pad), 0) << Name(f);
        int t = SENTINEL;
        EXPECT_EQ(ReadDS18B20Temperature(COM, t), 0) << Name(f);
        // A failed reading does overwrite the output here, with DS18B20_NO_READING. The DS2438
        // routines below leave theirs alone instead.
        EXPECT_EQ(t, DS18B20_NO_READING) << Name(f);
    }
}

// --- DS2438 ---

TEST(DS2438, TemperatureRegisterBecomesThirtySecondsPlus1760) {
    struct SCase {
        std::uint8_t low, high;
        int expected;
    };
    // The register counts in 1/256 degree and its lowest three bits are dropped, which leaves
    // thirty-seconds; 1760 = 55 * 32 is then added. 0x1900 is 6400, or 800 after the division by
    // 8, and gives 2560 for 25 degrees. 0xFFF8 is one step below zero and gives 1759.
    for (const SCase c : {SCase{0xF8, 0xFF, 1759}, SCase{0x00, 0x19, 2560}, SCase{0x00, 0x00, 1760}}) {
        SDeviceLink link;
        auto* d = link.Attach<CSimDS2438>(0x2001);
        d->SetTemperatureBytes(c.low, c.high);
        link.Acquire();
        int t = SENTINEL;
        EXPECT_EQ(DS2438ReadTemperature(COM, t), 1);
        EXPECT_EQ(t, c.expected) << std::hex << int(c.low) << " " << int(c.high);
    }
}

TEST(DS2438, CurrentIs2048PlusSignedRegister) {
    // Negative currents lie below 2048 in order; the sign sits in bit 3 of the high byte.
    struct SCase {
        std::uint8_t low, high;
        int expected;
    };
    // The cases take in both ends of the range: 0x03FF is 1023 and gives 3071, 0xFC00 is -1024 and
    // gives 1024. Just below zero, 0xFFFF is -1 and gives 2047.
    for (const SCase c : {SCase{0x10, 0x00, 2064}, SCase{0xFF, 0x03, 3071}, SCase{0x00, 0x00, 2048},
                          SCase{0xFF, 0xFF, 2047}, SCase{0x00, 0xFC, 1024}, SCase{0xF0, 0xFF, 2032}}) {
        SDeviceLink link;
        auto* d = link.Attach<CSimDS2438>(0x2002);
        d->SetCurrentBytes(c.low, c.high);
        link.Acquire();
        int current = SENTINEL;
        EXPECT_EQ(DS2438ReadCurrent(COM, current), 1);
        EXPECT_EQ(current, c.expected) << std::hex << int(c.low) << " " << int(c.high);
    }
}

TEST(DS2438, VoltageComesFromTheSelectedInputAndOtherBitsStay) {
    struct SCase {
        int input;
        std::uint8_t configBefore, configAfter;
        int expected;
    };
    // 0x06: current A/D and shadow on; the supply input also sets the current A/D bit (bit 0).
    for (const SCase c : {SCase{1, 0x06, 0x0F, 512}, SCase{0, 0x0E, 0x06, 300}, SCase{0, 0x0F, 0x07, 300}}) {
        SDeviceLink link;
        auto* d = link.Attach<CSimDS2438>(0x2003);
        d->SetConfiguration(c.configBefore);
        // The first voltage belongs to input 1 and the second to input 0. They differ, so a
        // reading taken from the wrong input shows.
        d->SetVoltages(512, 300);
        link.Acquire();
        int v = SENTINEL;
        EXPECT_EQ(DS2438ReadVoltage(COM, c.input, v), 1) << c.input;
        EXPECT_EQ(v, c.expected);
        link.Quiet([&] { EXPECT_EQ(d->Configuration(), c.configAfter) << c.input; });
    }
}

TEST(DS2438, InputThatWillNotSwitchFailsAfterFourAttempts) {
    SDeviceLink link;
    auto* d = link.Attach<CSimDS2438>(0x2004);
    // With bit 3 clear, input 0 is already selected. This is why its voltage can still be read at
    // the end although the input is stuck.
    d->SetConfiguration(0x00);
    d->SetInputStuck(true);
    link.Acquire();
    EXPECT_EQ(DS2438SelectInput(COM, 1), 0);
    int v = SENTINEL;
    EXPECT_EQ(DS2438ReadVoltage(COM, 1, v), 0);
    EXPECT_EQ(v, SENTINEL);
    // The input already selected reads.
    EXPECT_EQ(DS2438ReadVoltage(COM, 0, v), 1);
    // SetVoltages was not called, so 250 is the simulated device's own starting value for input 0.
    EXPECT_EQ(v, 250);
}

TEST(DS2438, FaultsFailWithoutValue) {
    struct SRoutine {
        const char* name;
        // Gives the three routines one signature. The lambda for the voltage fixes its input at 1.
        std::function<int(int&)> call;
    };
    const std::vector<SRoutine> routines = {
        {"temperature", [](int& out) { return DS2438ReadTemperature(COM, out); }},
        {"voltage", [](int& out) { return DS2438ReadVoltage(COM, 1, out); }},
        {"current", [](int& out) { return DS2438ReadCurrent(COM, out); }},
    };
    for (const auto& r : routines)
        for (EFault f : {EFault::WrongCrc, EFault::ShortAnswer, EFault::Gone}) {
            // Each pairing of routine and fault gets a new link and device, so no fault carries
            // over to the next.
            SDeviceLink link;
            auto* d = link.Attach<CSimDS2438>(0x2005);
            link.Acquire();
            Apply(link, d, f);
            int out = SENTINEL;
            EXPECT_EQ(r.call(out), 0) << r.name << ", " << Name(f);
            EXPECT_EQ(out, SENTINEL) << r.name << ", " << Name(f);
        }
}

TEST(DS2438Module, CommandsAnswerStatusAndValues) {
    SDeviceLink link;
    auto* m = link.Attach<CSimDS2438Module>(0x2101);
    m->SetStatus(0x81);
    m->SetValues(0x1234, 0x5678);
    link.Acquire();
    EXPECT_EQ(DS2438ModuleStart(COM), 1);
    std::uint8_t status = 0;
    EXPECT_EQ(DS2438ModuleReadStatus(COM, status), 1);
    EXPECT_EQ(status, 0x81);
    int a = SENTINEL, b = SENTINEL;
    EXPECT_EQ(DS2438ModuleRead(COM, a, b), 1);
    EXPECT_EQ(a, 0x1234);
    EXPECT_EQ(b, 0x5678);
    // One start in all: reading the status and the values must not start the module again.
    link.Quiet([&] { EXPECT_EQ(m->Starts(), 1); });
}

TEST(DS2438Module, GoneModuleGivesNoValues) {
    SDeviceLink link;
    auto* m = link.Attach<CSimDS2438Module>(0x2102);
    link.Acquire();
    Apply(link, m, EFault::Gone);
    EXPECT_EQ(DS2438ModuleStart(COM), 0);
    // Preset to a value the module was not given, so that a status written in spite of the failure
    // would show.
    std::uint8_t status = 0xEE;
    EXPECT_EQ(DS2438ModuleReadStatus(COM, status), 0);
    EXPECT_EQ(status, 0xEE);
    int a = SENTINEL, b = SENTINEL;
    EXPECT_EQ(DS2438ModuleRead(COM, a, b), 0);
    EXPECT_EQ(a, SENTINEL);
    EXPECT_EQ(b, SENTINEL);
}

// --- DS2760 ---

TEST(DS2760, RegistersBecomeValues) {
    SDeviceLink link;
    auto* d = link.Attach<CSimDS2760>(0x3001);
    // The reference is kept for the second set of registers further down, which is written inside
    // Quiet because the link is in use by then.
    auto& mem = d->Memory();
    mem[0x18] = 0xFF; // -0.125 degC
    mem[0x19] = 0xE0;
    mem[0x0C] = 0x80; // 1024 - 1024
    mem[0x0D] = 0x00;
    mem[0x0E] = 0xFF; // -1
    mem[0x0F] = 0xF8;
    link.Acquire();
    // The high byte is at the lower address. 0xFFE0 is -32, or -1 after dropping five bits, and
    // 1024 is added: 1023. In the second set 0x1900 gives 200 steps of 0.125 degree, hence 1224.
    EXPECT_EQ(DS2760ReadTemperature(COM), 1023);
    // The voltage also drops five bits but gets no offset: 0x4E20 is 20000 and gives 625. The top
    // bit counts as -1024 after the shift and is made up for, so 0x8000 ends at 0.
    EXPECT_EQ(DS2760ReadVoltage(COM), 0);
    // The current drops three bits and keeps its sign: 0xFFF8 gives -1 and 0x0108, which is 264,
    // gives 33. A result of -1 is therefore a real reading and no sign of failure.
    EXPECT_EQ(DS2760ReadCurrent(COM), -1);
    link.Quiet([&] {
        mem[0x18] = 0x19; // 25 degC
        mem[0x19] = 0x00;
        mem[0x0C] = 0x4E; // 625 units
        mem[0x0D] = 0x20;
        mem[0x0E] = 0x01; // 33
        mem[0x0F] = 0x08;
    });
    EXPECT_EQ(DS2760ReadTemperature(COM), 1224);
    EXPECT_EQ(DS2760ReadVoltage(COM), 625);
    EXPECT_EQ(DS2760ReadCurrent(COM), 33);
}

TEST(DS2760, WritesReachTheRegisters) {
    SDeviceLink link;
    auto* d = link.Attach<CSimDS2760>(0x3002);
    d->Memory()[0x08] = 0x85;
    link.Acquire();
    // The DS2760 write routines return 0 for success, where the DS18x20 and DS2438 routines return
    // 1.
    EXPECT_EQ(DS2760WriteAddress33(COM, 0x5A), 0);
    EXPECT_EQ(DS2760SetPIO(COM, 0), 0); // off: bit 6 set, the other bits kept
    link.Quiet([&] {
        EXPECT_EQ(d->Memory()[0x33], 0x5A);
        EXPECT_EQ(d->Memory()[0x08], 0xC5);
    });
    // Switching on clears bit 6 again, so 0xC5 goes back to 0x85 and the other bits survive both
    // calls.
    EXPECT_EQ(DS2760SetPIO(COM, 1), 0);
    link.Quiet([&] { EXPECT_EQ(d->Memory()[0x08], 0x85); });
}

// These routines hand back the value itself or a code in the same int, so a caller has to compare
// with the constant that belongs to the routine it called.
TEST(DS2760, GoneDeviceGivesEachRoutinesCode) {
    SDeviceLink link;
    auto* d = link.Attach<CSimDS2760>(0x3003);
    link.Acquire();
    Apply(link, d, EFault::Gone);
    EXPECT_EQ(DS2760ReadTemperature(COM), DS2760_NO_TEMPERATURE);
    EXPECT_EQ(DS2760ReadCurrent(COM), DS2760_NO_CURRENT);
    EXPECT_EQ(DS2760ReadVoltage(COM), DS2760_READ_FAILED);
    EXPECT_EQ(DS2760WriteAddress33(COM, 1), DS2760_NO_WRITE);
    EXPECT_EQ(DS2760SetPIO(COM, 1), DS2760_NO_PIO);
}

// --- weather sensor ---

SWS603Record Sentinel() {
    // The byte fields get 0xEE = 238, which no case expects. Presetting valid as well lets the
    // tests see that a failed read sets it to 0.
    SWS603Record r;
    r.windSpeed = 0xEE;
    r.windDirection = 0xEE;
    r.light = 0xEE;
    r.temperature1 = SENTINEL;
    r.temperature2 = SENTINEL;
    r.valid = SENTINEL;
    return r;
}

TEST(WS603, FrameFillsTheRecordOrFillsNothing) {
    struct SCase {
        const char* name;
        // Byte 1 is the wind speed, byte 2 the direction and byte 4 the light.
        std::array<std::uint8_t, 6> frame;
        std::array<std::uint8_t, 2> temperature;
        // Picks the field the temperature goes to: 0 for temperature1, 1 for temperature2. The
        // other field must keep its preset value.
        int second;
        std::function<void(SDeviceLink&, CSimDS2760*)> fault;
        int result;
        // Where this is false the numbers after it are left out of the row. They are then zero and
        // are not looked at.
        bool filled;
        int speed, direction, light, t1, t2, valid;
    };
    // The rows sit on both sides of the limits: speed 159 and direction 16 are accepted, 160 gives
    // -3 and 17 gives -4. A wrong sum and a short frame both give -2, a device that is gone -1.
    // With the temperature register at 0xFFFF the frame still counts as read, but valid is 0. The
    // value 1023 cannot tell that case apart, since 0xFFE0 gives it too.
    const std::vector<SCase> cases = {
        {"reading", {0x01, 42, 5, 0, 200, 0}, {0x19, 0x00}, 0, nullptr, 1, true, 42, 5, 200, 1224, SENTINEL, 1},
        {"second reading", {0x01, 159, 16, 0, 7, 0}, {0xFF, 0xE0}, 1, nullptr, 1, true, 159, 16, 7, SENTINEL, 1023, 1},
        {"no direction", {0x01, 0, 0, 0, 0, 0}, {0x00, 0x00}, 0, nullptr, 1, true, 0, 0, 0, 1024, SENTINEL, 1},
        {"temperature register silent",
         {0x01, 1, 1, 0, 1, 0},
         {0xFF, 0xFF},
         0,
         nullptr,
         1,
         true,
         1,
         1,
         1,
         1023,
         SENTINEL,
         0},
        {"wrong sum",
         {0x01, 42, 5, 0, 200, 0},
         {0x19, 0x00},
         0,
         [](SDeviceLink& l, CSimDS2760* d) { Apply(l, d, EFault::WrongCrc); },
         -2,
         false},
        {"short frame",
         {0x01, 42, 5, 0, 200, 0},
         {0x19, 0x00},
         0,
         [](SDeviceLink& l, CSimDS2760* d) { Apply(l, d, EFault::ShortAnswer, 3); },
         -2,
         false},
        {"wind speed 160", {0x01, 160, 5, 0, 200, 0}, {0x19, 0x00}, 0, nullptr, -3, false},
        {"direction 17", {0x01, 42, 17, 0, 200, 0}, {0x19, 0x00}, 0, nullptr, -4, false},
        {"gone",
         {0x01, 42, 5, 0, 200, 0},
         {0x19, 0x00},
         0,
         [](SDeviceLink& l, CSimDS2760* d) { Apply(l, d, EFault::Gone); },
         -1,
         false},
    };
    for (const auto& c : cases) {
        SDeviceLink link;
        auto* d = link.Attach<CSimDS2760>(0x3101);
        d->SetWeatherFrame(c.frame);
        d->Memory()[0x18] = c.temperature[0];
        d->Memory()[0x19] = c.temperature[1];
        link.Acquire();
        // A nullptr in the table makes an empty std::function, which tests as false. The fault
        // comes after the device has been set up, because Gone leaves d unusable.
        if (c.fault)
            c.fault(link, d);
        SWS603Record r = Sentinel();
        EXPECT_EQ(DS2760ReadWS603A(COM, r, c.second), c.result) << c.name;
        if (!c.filled) {
            const SWS603Record s = Sentinel();
            EXPECT_EQ(r.windSpeed, s.windSpeed) << c.name;
            EXPECT_EQ(r.windDirection, s.windDirection) << c.name;
            EXPECT_EQ(r.light, s.light) << c.name;
            EXPECT_EQ(r.temperature1, SENTINEL) << c.name;
            EXPECT_EQ(r.temperature2, SENTINEL) << c.name;
            // The one field a failed read does write: valid goes to 0 while the rest of the record
            // stays as it was.
            EXPECT_EQ(r.valid, 0) << c.name;
            continue;
        }
        EXPECT_EQ(r.windSpeed, c.speed) << c.name;
        EXPECT_EQ(r.windDirection, c.direction) << c.name;
        EXPECT_EQ(r.light, c.light) << c.name;
        EXPECT_EQ(r.temperature1, c.t1) << c.name;
        EXPECT_EQ(r.temperature2, c.t2) << c.name;
        EXPECT_EQ(r.valid, c.valid) << c.name;
    }
}

// The data bytes go to 0x80 and up, followed by their sum and then the command. With the single
// byte 0xA1 the sum is the same number, so 0xA1 appears twice before 0x1E.
TEST(WS603, CommandsWriteDataSumAndCommand) {
    using W = std::vector<std::pair<int, int>>;
    const std::uint8_t data[] = {0xA1};
    {
        // The inner block ends the first link before link2 is set up.
        SDeviceLink link;
        auto* d = link.Attach<CSimDS2760>(0x3102);
        link.Acquire();
        EXPECT_EQ(WS603SendCommand(COM, data, 0x1E), 1);
        link.Quiet([&] { EXPECT_EQ(d->Writes(), (W{{0x80, 0xA1}, {0x81, 0xA1}, {0x82, 0x1E}})); });
    }

    SDeviceLink link2;
    auto* d2 = link2.Attach<CSimDS2760>(0x3103);
    link2.Acquire();
    EXPECT_EQ(WS603Initialise(COM), 1);
    link2.Quiet([&] {
        // Initialising sends two commands in a row. The first has five data bytes, 0xA2 and four
        // zeros, so its sum lies at 0x85 and the command 0x2E at 0x86. The second starts again at
        // 0x80. The parentheses around W keep its commas from being taken for macro arguments.
        EXPECT_EQ(d2->Writes(), (W{{0x80, 0xA2},
                                   {0x81, 0},
                                   {0x82, 0},
                                   {0x83, 0},
                                   {0x84, 0},
                                   {0x85, 0xA2},
                                   {0x86, 0x2E},
                                   {0x80, 0xA1},
                                   {0x81, 0xA1},
                                   {0x82, 0x1E}}));
    });
    Apply(link2, d2, EFault::Gone);
    EXPECT_EQ(WS603SendCommand(COM, data, 0x1E), -1);
    // The device is still gone here, yet the result is -2 and not -1: empty data is refused ahead
    // of the failure on the bus.
    EXPECT_EQ(WS603SendCommand(COM, {}, 0x1E), -2);
}

} // namespace
