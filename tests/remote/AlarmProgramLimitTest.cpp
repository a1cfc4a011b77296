// A program an alarm starts gets the open-file limit this program was started with, not the
// raised one its live stores need (a program that waits with select() must not be handed numbers
// it cannot take, nor a limit the user did not give it).
//
// The limit a process was started with is read when it starts, so the case runs itself again
// in a process started with a soft limit below the hard one, and that process does the work.

#include "control/CommandInstall.h"
#include "core/foundation/GlobalState.h"
#include "core/platform/ChildProcess.h"
#include "core/store/SharedMemory.h"
#include "core/store/Storage.h"
#include "phone/CommandInterpreter.h"
#include "sim/StoreSegments.h"
#include "sim/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

constexpr rlim_t kStartLimit = 512;
constexpr const char* kFolderVariable = "TLN_TEST_ALARM_LIMIT_FOLDER";

// In the process started with kStartLimit: a store records (the limit is raised for it), then an
// alarm starts a program that writes the soft limit it got.
void RunAlarmProgram(const std::string& folder) {
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", folder.c_str());
    gTVS.nStorageDays = 7;
    SetSharedSegmentPrefix("a" + std::to_string(getpid()) + "-");
    const tlntest::SUnlinkSegments unlink(SharedSegmentPrefix());
    rlimit started{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &started), 0);
    ASSERT_EQ(started.rlim_cur, kStartLimit);
    {
        CStorage store(nullptr, nullptr, "00000000ABCD26_0", STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        ASSERT_TRUE(store.IsOwner());
        rlimit recording{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &recording), 0);
        ASSERT_GT(recording.rlim_cur, kStartLimit) << "the limit is raised while stores record";

        const std::string program = folder + "/limit.sh";
        const std::string report = folder + "/limit.txt";
        tlntest::WriteFile(program, "#!/bin/sh\nulimit -n > \"$1.part\" && mv \"$1.part\" \"$1\"\n");
        ASSERT_EQ(chmod(program.c_str(), 0700), 0);
        SCommandServices services;
        services.startProgram = DefaultCommandServices().startProgram;
        CCommandInterpreter interpreter(services);
        EXPECT_EQ(interpreter.ExecuteCommandText("Start " + program + " " + report, 3, 2, CMD_SOURCE_UPPER, 0,
                                                 SAlarmRowKey{}),
                  0);
        interpreter.WaitIdle();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(tlntest::ReadFile(report), std::to_string(kStartLimit) + "\n") << "the alarm program's limit";
    }
    SetSharedSegmentPrefix("");
}

TEST(AlarmProgram, GetsTheOpenFileLimitTheProgramStartedWith) {
    if (const char* folder = std::getenv(kFolderVariable)) {
        RunAlarmProgram(folder);
        if (!::testing::Test::HasFailure())
            tlntest::WriteFile(std::string(folder) + "/passed", "");
        return;
    }
    rlimit rl{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_max <= kStartLimit)
        GTEST_SKIP() << "the hard open-file limit " << rl.rlim_max << " leaves nothing to raise";
    tlntest::CTempDir folder("tln-alarm-limit");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string script = std::string("export ") + kFolderVariable + "=\"$1\"; ulimit -Sn " +
                               std::to_string(kStartLimit) +
                               " && exec \"$0\" --gtest_filter=AlarmProgram.GetsTheOpenFileLimitTheProgramStartedWith";
    pid_t pid = 0;
    ASSERT_EQ(StartChild("/bin/sh", false, {"sh", "-c", script, self, folder.Path()}, "", pid), 0);
    int status = 0;
    ASSERT_EQ(WaitChild(pid, 120000, status), EChildWait::Ended);
    EXPECT_EQ(ExitCodeOfStatus(status), 0u) << "the case in the process started with " << kStartLimit;
    EXPECT_TRUE(std::filesystem::exists(folder / "passed")) << "the case ran there and passed";
}

} // namespace
