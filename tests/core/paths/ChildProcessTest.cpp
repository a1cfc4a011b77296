/*
 * Starts real system programs and checks how their end is reported, both to a caller that waits
 * and through the callback of a released child. Each child is collected exactly once, by WaitChild
 * or by the reaper, and afterwards the system no longer knows it as a child.
 */
#include "core/platform/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <latch>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Linux lists each thread of the process as an entry in this folder; the names beginning with a
// dot are not threads. Gives 0 if the folder cannot be opened.
int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    return n;
}

// Looks the program up by its bare name. A failed start is only recorded and the test runs on.
pid_t Start(const std::vector<std::string>& argv) {
    pid_t pid = -1;
    EXPECT_EQ(StartChild(argv[0], true, argv, "", pid), 0) << argv[0];
    return pid;
}

TEST(ChildProcess, WaitGivesExitCodesAndSignals) {
    struct {
        std::vector<std::string> argv;
        unsigned code;
    } cases[] = {
        {{"true"}, 0},
        {{"false"}, 1},
        {{"ls", "/nonexistent/folder"}, 2},
    };
    for (const auto& c : cases) {
        const pid_t pid = Start(c.argv);
        int status = -1;
        ASSERT_EQ(WaitChild(pid, -1, status), EChildWait::Ended) << c.argv[0];
        EXPECT_EQ(ExitCodeOfStatus(status), c.code) << c.argv[0];
    }

    // A child that outlasts the wait is still there: ended by a signal, its code tells which.
    const pid_t sleeper = Start({"sleep", "60"});
    int status = -1;
    // A wait of 0 only looks and leaves the running child uncollected, so it can still be waited
    // for below.
    EXPECT_EQ(WaitChild(sleeper, 0, status), EChildWait::TimedOut);
    kill(sleeper, SIGTERM);
    ASSERT_EQ(WaitChild(sleeper, 60000, status), EChildWait::Ended);
    // SIGTERM is 15 on Linux, which makes the code 143.
    EXPECT_EQ(ExitCodeOfStatus(status), 128u + SIGTERM);
    EXPECT_EQ(WaitChild(sleeper, -1, status), EChildWait::Failed) << "collected once only";
}

TEST(ChildProcess, StartFailuresGiveTheirError) {
    pid_t pid = -1;
    EXPECT_EQ(StartChild("/nonexistent/program", false, {"program"}, "", pid), ENOENT);
    EXPECT_EQ(StartChild("no-such-program-anywhere", true, {"no-such-program-anywhere"}, "", pid), ENOENT);
    EXPECT_EQ(StartChild("true", true, {}, "", pid), EINVAL) << "an empty argument vector";
}

// Children nobody waits for are collected by one reaper, not by a thread each; the reaper
// comes again for children handed over after it went idle.
TEST(ChildProcess, ReleasedChildrenAreCollectedByOneReaper) {
    constexpr int kChildren = 8;
    for (int round = 0; round < 2; ++round) {
        // In the second round the reaper's thread may already be counted here, hence an upper
        // limit below and not an exact number.
        const int threadsBefore = ThreadCount();
        std::latch ended(kChildren);
        std::mutex lock;
        std::vector<int> statuses;
        std::vector<pid_t> pids;
        for (int i = 0; i < kChildren; ++i) {
            const pid_t pid = Start({"sleep", "60"});
            ASSERT_GT(pid, 0);
            pids.push_back(pid);
            // The callback uses locals of this round by reference, so the round must not end
            // before all callbacks have run; ended.wait() sees to that.
            ReleaseChild(pid, [&](int status) {
                {
                    std::lock_guard guard(lock);
                    statuses.push_back(status);
                }
                // Counted down only after the status is stored: once the wait returns, all eight
                // are in the list and it can be read without the lock.
                ended.count_down();
            });
        }
        // All children are still asleep here, so a thread for each would show as eight more.
        EXPECT_LE(ThreadCount(), threadsBefore + 1) << "round " << round;
        for (const pid_t pid : pids)
            kill(pid, SIGKILL);
        ended.wait();
        for (const int status : statuses)
            EXPECT_EQ(ExitCodeOfStatus(status), 128u + SIGKILL);
        for (const pid_t pid : pids) {
            int status = 0;
            errno = 0;
            // A child still uncollected would give 0 or its pid instead of -1.
            EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1) << "no zombie of " << pid << " is left";
            EXPECT_EQ(errno, ECHILD);
        }
    }
}

} // namespace
