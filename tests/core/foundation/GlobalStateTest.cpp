/*
 * Tests the global record gTVS: its option bits, its reset to zero, and the stop flag that threads
 * poll or wait on. The options are 64 bits spread over two atomic words, reached by bit number
 * through the option functions and checked here in the words themselves. All tests share the one
 * record, so the fixture resets it before and after each.
 */
#include "core/foundation/GlobalState.h"
#include "core/foundation/StopFlag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

class GlobalStateTest : public ::testing::Test {
protected:
    void SetUp() override { ResetGlobalState(); }
    void TearDown() override { ResetGlobalState(); }
};

TEST_F(GlobalStateTest, OptionBitsLiveInTheirWordAndBit) {
    struct Case {
        int bit;
        int word;
        dword mask;
    };
    // The word is the bit number divided by 32 and the mask is 1 shifted by the remainder: bit 40
    // is word 1, remainder 8, mask 0x100.
    const Case cases[] = {{0, 0, 0x1}, {31, 0, 0x80000000u}, {32, 1, 0x1}, {40, 1, 0x100}, {63, 1, 0x80000000u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bit);
        ResetGlobalState();
        EXPECT_EQ(IsOptionSet(c.bit), 0);
        EXPECT_EQ(SetOption(c.bit), 1);
        EXPECT_EQ(IsOptionSet(c.bit), 1);
        EXPECT_EQ(gTVS.adwOptions[c.word].load(), c.mask);
        EXPECT_EQ(gTVS.adwOptions[1 - c.word].load(), 0u) << "the other word stays untouched";
        EXPECT_EQ(ClearOption(c.bit), 1);
        EXPECT_EQ(IsOptionSet(c.bit), 0);
        EXPECT_EQ(gTVS.adwOptions[c.word].load(), 0u);
    }
}

TEST_F(GlobalStateTest, ToggleReturnsTheNewStateAndKeepsNeighbours) {
    SetOption(39);
    SetOption(41);
    EXPECT_EQ(ToggleOption(40), 1);
    // Bits 39, 40 and 41 are bits 7, 8 and 9 of word 1, hence 0x80, 0x100 and 0x200.
    EXPECT_EQ(gTVS.adwOptions[1].load(), 0x80u | 0x100u | 0x200u);
    EXPECT_EQ(ToggleOption(40), 0);
    EXPECT_EQ(gTVS.adwOptions[1].load(), 0x80u | 0x200u);
    EXPECT_EQ(IsOptionSet(39), 1);
    EXPECT_EQ(IsOptionSet(41), 1);
}

TEST_F(GlobalStateTest, ConcurrentSettersLoseNoBit) {
    // Threads set bits too; a plain read-modify-write would lose some of them.
    std::vector<std::jthread> threads;
    // Thread t works on bits t, t + 8, t + 16 and so on. No two threads share a bit, but all of
    // them change both words. The last round does not clear, so every bit must end up set.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int round = 0; round < 2000; ++round)
                for (int bit = t; bit < 64; bit += 8) {
                    SetOption(bit);
                    if (round + 1 < 2000)
                        ClearOption(bit);
                }
        });
    // Destroying the jthreads joins them, so the check below sees the final state.
    threads.clear();
    for (int bit = 0; bit < 64; ++bit)
        EXPECT_EQ(IsOptionSet(bit), 1) << bit;
}

TEST_F(GlobalStateTest, ResetZeroesEverything) {
    gTVS.nWebPort = 80;
    gTVS.aEDLNodes[63].anRaw[95] = 7;
    gTVS.ahComPort[256] = 5;
    SetOption(OPT_LATE_SENSOR_CHECK);
    SetFact(FACT_ADMIN);
    EXPECT_EQ(ResetGlobalState(), 1);
    // Looks at the raw bytes, so a field the reset forgot shows up without being named here. The
    // values set above include the last elements of their arrays.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&gTVS);
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < sizeof gTVS; ++i)
        nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u);
}

TEST_F(GlobalStateTest, StopFlagIsSeenByLaterThreadsAndWakesWaiters) {
    using namespace std::chrono_literals;
    std::atomic<bool> woke{false};
    std::jthread waiter([&] { woke = WaitForStop(60s); });
    EXPECT_FALSE(IsStopping());
    SetStop();
    // The join comes before woke is read, so the waiter has stored its result by then.
    waiter.join();
    EXPECT_TRUE(woke) << "a waiter returns as soon as the stop flag is set";

    // A thread started after the flag was set ends at its first test.
    int loops = 0;
    std::jthread late([&] {
        while (!IsStopping())
            ++loops;
    });
    late.join();
    EXPECT_EQ(loops, 0);
    // With the flag set, even a wait of no length reports the stop and not a timeout.
    EXPECT_TRUE(WaitForStop(0ms));
    EXPECT_EQ(gTVS.bStop.load(), 1);
}

TEST_F(GlobalStateTest, WaitWithoutStopTimesOut) {
    EXPECT_FALSE(WaitForStop(std::chrono::milliseconds(5)));
}

} // namespace
