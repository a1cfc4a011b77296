// The one rule of every device thread: the age by failed reads, the loss told once at the stale
// point or when the device is plainly gone, the return told once with the next good read.

#include "core/help/DeviceHealth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/help/WinHelp.h"

namespace {

// A device's story: 'F' a failed read, 'A' a good read, 'L' the device plainly gone, a digit n
// the age counted otherwise (n read periods without a good read).
void Play(CDeviceHealth& health, const std::string& story, std::vector<int>* ages = nullptr) {
    for (const char event : story) {
        if (event == 'F')
            health.Failed();
        else if (event == 'A')
            health.Answered();
        else if (event == 'L')
            health.Lost();
        else
            health.FailedReadsAre(event - '0');
        if (ages)
            ages->push_back(health.FailedReads());
    }
}

DeviceTell Recorder(std::vector<std::string>& told) {
    return [&told](int state) { told.push_back(state == kDeviceLost ? "lost" : state == kDeviceBack ? "back" : "?"); };
}

TEST(DeviceHealth, LostOnceAndBackOnce) {
    const struct {
        const char* name;
        const char* story;
        std::vector<std::string> told;
        bool fresh; // at the end
    } cases[] = {
        {"three failed reads are no loss", "FFF", {}, true},
        {"lost at the stale point, once", "FFFFFFF", {"lost"}, false},
        {"back with the next good read", "FFFFA", {"lost", "back"}, true},
        {"a good read without a loss tells nothing", "FFFAAFA", {}, true},
        {"back once, stale and lost again", "FFFFAAFFFFF", {"lost", "back", "lost"}, false},
        {"gone: lost at once, still fresh by its age", "FL", {"lost"}, true},
        {"gone twice and then stale: one loss", "LFLFFF", {"lost"}, false},
        {"gone and answered", "LA", {"lost", "back"}, true},
        {"counted by time", "1246", {"lost"}, false},
        {"counted by time, back", "153A", {"lost", "back"}, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> told;
        CDeviceHealth health(Recorder(told));
        Play(health, c.story);
        EXPECT_EQ(told, c.told) << c.name;
        EXPECT_EQ(health.Fresh(), c.fresh) << c.name;
        EXPECT_EQ(health.LossTold(), !c.told.empty() && c.told.back() == "lost") << c.name;
    }
}

TEST(DeviceHealth, AgeInTheRecordItsRowsRead) {
    std::int32_t age = 7; // a record left stale by an earlier run
    std::vector<std::string> told;
    std::vector<int> ages;
    CDeviceHealth health(Recorder(told), {}, &age);
    Play(health, "FAFFL", &ages);
    EXPECT_EQ(ages, (std::vector<int>{8, 0, 1, 2, 2})) << "a loss told at once counts no failed read";
    EXPECT_EQ(age, 2);
    EXPECT_EQ(told, (std::vector<std::string>{"lost", "back", "lost"}));
}

// The mark lives where others read it: a port's flag bit (other bits untouched) or a record word.
// A thread started again for the device goes on from it: the first answer tells the return.
TEST(DeviceHealth, MarkSharedWithTheNextThread) {
    std::atomic<std::uint32_t> portFlags{0x11};
    std::int32_t recordFlag = 0;
    const CLossMark marks[] = {CLossMark(portFlags, 0x2), CLossMark(recordFlag)};
    for (const CLossMark& mark : marks) {
        std::vector<std::string> told;
        {
            CDeviceHealth first(Recorder(told), mark);
            Play(first, "FFFF");
        }
        EXPECT_TRUE(mark.IsSet());
        CDeviceHealth next(Recorder(told), mark);
        EXPECT_TRUE(next.LossTold());
        Play(next, "FA");
        EXPECT_EQ(told, (std::vector<std::string>{"lost", "back"}));
        EXPECT_FALSE(mark.IsSet());
    }
    EXPECT_EQ(portFlags.load(), 0x11u);
}

TEST(DeviceHealth, OnceEachForCallersThatKeepNoAge) {
    std::atomic<std::uint32_t> flags{0};
    const CLossMark mark(flags, 0x2);
    std::vector<std::string> told;
    EXPECT_FALSE(TellBackOnce(mark, Recorder(told)));
    EXPECT_TRUE(TellLostOnce(mark, Recorder(told)));
    EXPECT_FALSE(TellLostOnce(mark, Recorder(told)));
    EXPECT_TRUE(TellBackOnce(mark, Recorder(told)));
    EXPECT_FALSE(TellBackOnce(mark, Recorder(told)));
    EXPECT_EQ(told, (std::vector<std::string>{"lost", "back"}));
}

} // namespace
