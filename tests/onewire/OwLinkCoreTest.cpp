/*
 * Checks the two link-independent helpers of the 1-Wire layer, SendMatchRom and CopySerialNum,
 * without a port. SendMatchRom gets its block transfer and its error report as callables, so
 * lambdas play the bus here: they record what is sent, alter the echo in place and collect the
 * raised codes.
 */
#include "onewire/OwLinkCore.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "onewire/OwError.h"

namespace {

constexpr std::uint8_t kRom[8] = {0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x8A};

// What the link's block does with the Match ROM block: fails, or changes one byte of what it
// reads back (the command byte or a ROM byte), or echoes it unchanged; what each gives and which
// error it raises.
TEST(SendMatchRom, EchoDecidesTheResultAndTheRaisedError) {
    enum class EBlock { Fails, Echoes, ChangesCommand, ChangesRomByte };
    struct {
        const char* what;
        EBlock block;
        int result;
        std::vector<int> raised;
    } cases[] = {
        {"block fails", EBlock::Fails, 0, {OWERROR_BLOCK_FAILED}},
        {"device answers", EBlock::Echoes, 1, {}},
        {"command byte changed", EBlock::ChangesCommand, 0, {OWERROR_WRITE_VERIFY_FAILED}},
        {"no device of the ROM", EBlock::ChangesRomByte, 0, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> sent;
        std::vector<int> raised;
        const int result = SendMatchRom(
            kRom,
            [&](unsigned char* bytes, int length) {
                // The buffer is both request and echo, so the sent bytes are copied before a case
                // changes them.
                sent.assign(bytes, bytes + length);
                switch (c.block) {
                case EBlock::Fails:
                    return 0;
                case EBlock::Echoes:
                    break;
                case EBlock::ChangesCommand:
                    bytes[0] = 0xFF;
                    break;
                case EBlock::ChangesRomByte:
                    // Index 0 is the command, so index 8 is the last ROM byte. One flipped bit
                    // there means that no device matched: the result is 0, but no error is raised,
                    // unlike for a changed command byte.
                    bytes[8] ^= 0x01;
                    break;
                }
                return 1;
            },
            [&](int code) { raised.push_back(code); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(raised, c.raised) << c.what;
        const std::vector<std::uint8_t> expected{0x55, 0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x8A};
        EXPECT_EQ(sent, expected) << c.what << ": Match ROM, then the ROM, in one block";
    }
}

TEST(CopySerialNum, ReadsSetsAndIgnoresANullRom) {
    // Starting from zeros, the kept ROM can match kRom only if the call with 0 copied it.
    std::uint8_t kept[8] = {};
    unsigned char rom[8];
    std::memcpy(rom, kRom, sizeof rom);
    CopySerialNum(kept, rom, 0);
    EXPECT_EQ(std::memcmp(kept, kRom, sizeof kept), 0) << "read = 0 sets the kept ROM";
    unsigned char out[8] = {};
    CopySerialNum(kept, out, 1);
    EXPECT_EQ(std::memcmp(out, kRom, sizeof out), 0) << "read != 0 copies the kept ROM out";
    // Null is passed in both directions; the ROM stored earlier must survive both calls.
    CopySerialNum(kept, nullptr, 0);
    CopySerialNum(kept, nullptr, 1);
    EXPECT_EQ(std::memcmp(kept, kRom, sizeof kept), 0) << "a null ROM changes nothing";
}

} // namespace
