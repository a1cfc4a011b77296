// Error ring and CRC accumulators of the 1-Wire ports.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "onewire/OwError.h"
#include "onewire/OwPort.h"

namespace {

class OwErrorTest : public ::testing::Test {
protected:
    std::vector<std::string> traces;
    void SetUp() override {
        ResetGlobalState();
        SetDebugSink([this](const std::string& line) { traces.push_back(line); });
    }
    void TearDown() override {
        SetDebugSink(nullptr);
        ResetGlobalState();
    }
};

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// ROMs: family, six serial bytes, CRC-8 (checked with a bitwise CRC apart from the table).
constexpr std::array<std::array<std::uint8_t, 8>, 4> kRoms = {{
    {0x28, 0xFF, 0x4B, 0x7C, 0x60, 0x17, 0x03, 0xAE},
    {0x10, 0x6E, 0x9A, 0x58, 0x01, 0x08, 0x00, 0x38},
    {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xA2},
    {0x81, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x7F, 0x81},
}};

TEST(OwCrc, Crc8OfValidRomsEndsAtZero) {
    for (const auto& rom : kRoms) {
        // The last byte is the CRC of the first seven, so the CRC over all eight is 0.
        EXPECT_EQ(Crc8(std::span(rom).first(7)), rom[7]) << int(rom[0]);
        EXPECT_EQ(Crc8(rom), 0) << int(rom[0]);
    }
}

TEST(OwCrc, CheckValues) {
    const auto digits = Bytes("123456789");
    EXPECT_EQ(Crc8(digits), 0xA1);
    EXPECT_EQ(Crc16(digits), 0xBB3D);
    // A block followed by its inverted CRC-16 (low byte first) leaves 0xB001.
    auto block = digits;
    const std::uint16_t inverted = static_cast<std::uint16_t>(~Crc16(digits));
    block.push_back(static_cast<std::uint8_t>(inverted & 0xFF));
    block.push_back(static_cast<std::uint8_t>(inverted >> 8));
    EXPECT_EQ(Crc16(block), 0xB001);
    // Only the low byte of the data word counts.
    EXPECT_EQ(Crc16Step(0x1234, 0xAB56), Crc16Step(0x1234, 0x56));
}

TEST_F(OwErrorTest, AccumulatorsAreKeptPerPortAndKind) {
    const auto digits = Bytes("123456789");
    setcrc8(3, 0);          // serial COM 3
    setcrc8(0x0603, 0);     // USB 3
    setcrc16(0x0103, 0);    // serial COM 3 again (high byte 1 is serial)
    setcrc16(0x0603, 0x55); // USB 3
    std::uint8_t c8 = 0;
    std::uint16_t c16 = 0;
    for (auto b : digits) {
        c8 = docrc8(3, b);
        c16 = docrc16(0x0103, b);
    }
    EXPECT_EQ(c8, 0xA1);
    EXPECT_EQ(c16, 0xBB3D);
    EXPECT_EQ(gTVS.aOwCrc[OW_KIND_SERIAL][3].utilcrc8, 0xA1);
    EXPECT_EQ(gTVS.aOwCrc[OW_KIND_USB][3].utilcrc8, 0);
    EXPECT_EQ(gTVS.aOwCrc[OW_KIND_USB][3].utilcrc16, 0x55);

    // The link layers' own forms address the same accumulators by COM or USB number.
    setcrc8_DS9097U(3, 0);
    setcrc8_DS9490(3, 0);
    for (auto b : kRoms[0])
        docrc8_DS9490(3, b);
    EXPECT_EQ(docrc8_DS9097U(3, 0x28), Crc8Step(0, 0x28));
    EXPECT_EQ(gTVS.aOwCrc[OW_KIND_USB][3].utilcrc8, 0);
    // With the forced kind 6 the port number 3 uses the USB accumulator.
    gTVS.nOwAdapterKind = 6;
    setcrc8(3, 0x11);
    EXPECT_EQ(gTVS.aOwCrc[OW_KIND_USB][3].utilcrc8, 0x11);
}

TEST_F(OwErrorTest, RingReturnsTheLastEightNewestFirst) {
    for (int code = 1; code <= 9; ++code)
        owRaiseError(5, code);
    std::vector<int> popped;
    for (int i = 0; i < 9; ++i)
        popped.push_back(owGetErrorNum(5));
    EXPECT_EQ(popped, (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 0}));
    EXPECT_EQ(owGetErrorNum(5), 0);
    // The ring can be filled again after it was emptied.
    owRaiseError(5, 109);
    EXPECT_EQ(owGetErrorNum(5), 109);
    EXPECT_EQ(owGetErrorNum(5), 0);
}

TEST_F(OwErrorTest, RingsAreKeptPerPortAndKind) {
    struct SCase {
        int forced;
        int port;
        bool usb;
        int index;
        const char* trace;
    };
    const SCase cases[] = {
        {0, 5, false, 5, "TLN_OW_Error Port 5 7"},      {0, 0x0105, false, 5, "TLN_OW_Error Port 5 7"},
        {0, 0x0605, true, 5, "USB_OW_Error Port 5 7"},  {6, 3, true, 3, "USB_OW_Error Port 3 7"},
        {5, 0x0603, false, 3, "TLN_OW_Error Port 3 7"},
    };
    for (const SCase& c : cases) {
        ResetGlobalState();
        traces.clear();
        gTVS.nOwAdapterKind = c.forced;
        owRaiseError(c.port, OWERROR_DS2480_BAD_RESPONSE);
        const auto& serial = gTVS.g_DS2480State[c.index];
        const auto& usb = gTVS.g_DS2490State[c.index];
        EXPECT_EQ(serial.anErrors[serial.nErrorIndex], c.usb ? 0 : 7) << c.port;
        EXPECT_EQ(usb.anErrors[usb.nErrorIndex], c.usb ? 7 : 0) << c.port;
        EXPECT_EQ(traces, std::vector<std::string>{c.trace}) << c.port;
        EXPECT_EQ(owGetErrorNum(c.port), 7) << c.port;
        EXPECT_EQ(owGetErrorNum(c.port), 0) << c.port;
    }
}

TEST_F(OwErrorTest, RingSurvivesAnIndexOutOfRange) {
    // The record may have been written by other code; the ring stays inside its eight slots.
    gTVS.g_DS2480State[2].nErrorIndex = 8;
    owRaiseError(2, 12);
    EXPECT_EQ(owGetErrorNum(2), 12);
    gTVS.g_DS2480State[2].nErrorIndex = -1;
    EXPECT_EQ(owGetErrorNum(2), 0);
}

TEST(OwPort, KindRule) {
    struct SCase {
        int port;
        int forced;
        EOwKind kind;
        int index;
    };
    const SCase cases[] = {
        {0x0605, 0, OW_KIND_USB, 5}, {0x0105, 0, OW_KIND_SERIAL, 5}, {5, 0, OW_KIND_SERIAL, 5},
        {3, 6, OW_KIND_USB, 3},      {0x0603, 5, OW_KIND_SERIAL, 3}, {0x0603, 0, OW_KIND_USB, 3},
        {3, 0, OW_KIND_SERIAL, 3},   {0x0610, 0, OW_KIND_USB, 16},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(OwKindOf(c.port, c.forced), c.kind) << c.port << " " << c.forced;
        EXPECT_EQ(OwPortIndex(c.port), c.index) << c.port;
    }
}

} // namespace
