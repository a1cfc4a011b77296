// The sound-level meter: the level of a period, and the capture end to end through an ALSA
// "file" device whose input file holds a generated 440 Hz sine, over the "null" device; the
// levels equal the analysis of the same samples.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "phone/SoundIn.h"

namespace fs = std::filesystem;

namespace {

// Takes the bytes by value so that CBuffer points into a copy that lives until GetSoundLevel
// returns. The capture test uses it as well, to compute the level each period should have.
int LevelOf(std::vector<std::uint8_t> bytes) {
    CBuffer buffer(bytes.data(), static_cast<int>(bytes.size()));
    return GetSoundLevel(buffer, nullptr);
}

TEST(SoundLevel, LevelOfAPeriod) {
    std::vector<std::uint8_t> alternating(1000);
    for (std::size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = i % 2 ? 255 : 0;
    EXPECT_EQ(LevelOf(std::vector<std::uint8_t>(1000, 128)), 0);
    // The level is the mean height above the midpoint 128, times 10000: 255 - 128 = 127 gives
    // 1270000.
    EXPECT_EQ(LevelOf(std::vector<std::uint8_t>(1000, 255)), 1270000);
    // Samples below 128 count as zero instead of pulling the mean down: half the samples give 127
    // and half give 0, so 63.5 * 10000 = 635000.
    EXPECT_EQ(LevelOf(alternating), 635000);
    EXPECT_EQ(LevelOf(std::vector<std::uint8_t>(1000, 129)), 10000);
    EXPECT_EQ(LevelOf(std::vector<std::uint8_t>(1000, 0)), 0);
    EXPECT_EQ(g_nSoundLevel.load(), 0) << "the last level is kept";
    // A null pointer with a length of 1000 has to give level 0 and must not be read.
    CBuffer empty(nullptr, 1000);
    EXPECT_EQ(GetSoundLevel(empty, nullptr), 0);
}

// Every test starts with a fresh meter state and in-memory settings.
class SoundIn : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        // Silence measures as 0, so -1 shows that no level has been written since the test began.
        g_nSoundLevel = -1;
        g_dwSoundState = 0;
    }
    void TearDown() override {
        g_nSoundLevel = -1;
        g_dwSoundState = 0;
    }
};

// What a test callback saw: the levels of the periods in order.
struct SLevels {
    std::mutex lock;
    std::vector<int> levels;
    // Static, so that it fits a plain callback; the user pointer leads back to the collector. The
    // level is computed before the lock is taken, which leaves only the append under it while the
    // test polls Count.
    static int Collect(CBuffer& buffer, void* user) {
        auto* self = static_cast<SLevels*>(user);
        const int level = GetSoundLevel(buffer, nullptr);
        std::lock_guard guard(self->lock);
        self->levels.push_back(level);
        return level;
    }
    std::size_t Count() {
        std::lock_guard guard(lock);
        return levels.size();
    }
};

TEST_F(SoundIn, CaptureDeliversTheLevelsOfItsSamples) {
    constexpr int kPeriods = 6;
    tlntest::CTempDir dir;
    const fs::path sine = fs::path(dir.Path()) / "sine-440.u8";
    std::vector<std::uint8_t> samples(CSoundBase::kPeriodFrames * kPeriods);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The integer division yields the period index, so the amplitudes run 20, 40, up to 120.
        // The peak of the sixth period is 128 + 120 = 248; a seventh would reach 268 and no longer
        // fit a byte.
        const double amplitude = 20.0 * (1 + static_cast<double>(i / CSoundBase::kPeriodFrames)); // louder each period
        samples[i] = static_cast<std::uint8_t>(
            std::lround(128.0 + amplitude * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / CSoundBase::kRate)));
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the capture opens it.
    std::ofstream(sine, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
    ASSERT_EQ(SetRegTextValue(REG_APPLICATION, "SoundDevice", nullptr, "tln_sine"), 1);

    SLevels seen;
    CSoundIn in;
    in.SetCallback(SLevels::Collect, &seen);
    // The name defined here has to match the SoundDevice setting stored above.
    in.SetPcmConfig("pcm.tln_sine { type file slave.pcm \"null\" file \"/dev/null\" infile \"" + sine.string() +
                    "\" format \"raw\" }\n");
    ASSERT_TRUE(in.Start());
    EXPECT_FALSE(in.Start()) << "recording already runs";
    EXPECT_EQ(g_dwSoundState.load() & SOUND_RECORDING, SOUND_RECORDING);
    // The deadline turns a stalled capture into a failed check below instead of a test that hangs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.Count() < kPeriods && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto before = std::chrono::steady_clock::now();
    in.Stop();
    EXPECT_LE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1200));
    EXPECT_NE(g_dwSoundState.load() & SOUND_STOPPED, 0u);
    EXPECT_FALSE(in.Start()) << "a stopped input does not start again";

    // More periods than six may have arrived; fewer would make the indexing below run past the
    // end. The levels are read without the lock, which relies on no callback running once Stop has
    // returned.
    ASSERT_GE(seen.levels.size(), static_cast<std::size_t>(kPeriods));
    for (int p = 0; p < kPeriods; ++p) {
        // Each period has its own loudness, so a lost or swapped period shows up as a wrong level.
        const auto first = samples.begin() + p * CSoundBase::kPeriodFrames;
        EXPECT_EQ(seen.levels[static_cast<std::size_t>(p)],
                  LevelOf(std::vector<std::uint8_t>(first, first + CSoundBase::kPeriodFrames)))
            << "period " << p;
    }
}

TEST_F(SoundIn, RefusalsLeaveTheLevelUntouched) {
    CSoundIn in;
    // Two refusals follow each other on the same object: first without a callback, then with one
    // but with an unknown device. The state must still be 0 and the level -1 after both.
    EXPECT_FALSE(in.Start()) << "no callback";
    SLevels seen;
    in.SetCallback(SLevels::Collect, &seen);
    ASSERT_EQ(SetRegTextValue(REG_APPLICATION, "SoundDevice", nullptr, "tln_no_such_device"), 1);
    EXPECT_FALSE(in.Start());
    EXPECT_EQ(g_nSoundLevel.load(), -1);
    EXPECT_EQ(g_dwSoundState.load(), 0u);
}

TEST_F(SoundIn, TheViewStartsTheMeterOnlyWhenAsked) {
    // With class 13 the SoundLevel setting decides; with class 12, further down, the meter may
    // start although the setting is 0.
    gTVS.nOSClass = 13;
    EXPECT_FALSE(MayStartSoundMeter());
    ASSERT_EQ(SetRegIntValue(REG_APPLICATION, "SoundLevel", nullptr, 1), 1);
    EXPECT_TRUE(MayStartSoundMeter());
    g_dwSoundState = SOUND_PIPE_STARTED;
    EXPECT_FALSE(MayStartSoundMeter()) << "only once";
    g_dwSoundState = 0;
    gTVS.nOSClass = 12;
    ASSERT_EQ(SetRegIntValue(REG_APPLICATION, "SoundLevel", nullptr, 0), 1);
    EXPECT_TRUE(MayStartSoundMeter());
}

} // namespace
