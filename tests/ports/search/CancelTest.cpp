// "Start abbrechen" ends the process with the search's code (-301, seen as 211) after the log's
// end entries, with every thread and adapter asked to stop. Run in a child process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/foundation/GlobalState.h"
#include "core/logfiles/Log.h"
#include "ports/HardwareSearch.h"
#include "sim/TestSupport.h"

namespace {

TEST(SearchCancel, EndsWithItsCodeAfterTheLogsEndEntries) {
    ResetGlobalState();
    tlntest::CTempDir root{"tln-cancel"};
    std::filesystem::create_directories(root.Path());
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", root.Path().c_str());
    gTVS.nGsmDevices = 1;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        EndSearchCancelled(-301, _exit);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 211);
    bool ended = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Path()))
        if (entry.is_regular_file() && tlntest::ReadFile(entry.path()).find("Program terminated") != std::string::npos)
            ended = true;
    EXPECT_TRUE(ended) << "the log's end entry was written before the end";
    // In this process nothing was cancelled.
    EXPECT_EQ(gTVS.nGsmDevices, 1);
    EXPECT_EQ(gTVS.bStop.load(), 0);
    gTVS.szData_Path_buffer[0] = '\0';
    CLog::ResetProcessState();
}

// What the cancel leaves for the end of the program.
TEST(SearchCancel, StopsThreadsAndSetsTheCounters) {
    ResetGlobalState();
    gTVS.nMfcCards = 1;
    gTVS.nGsmDevices = 1;
    gTVS.nGpsDevices = 2;
    gTVS.GSM_Info.bRun = 1;
    gTVS.dwK8055BoardMask.store(3);
    CancelHardwareSearch();
    EXPECT_NE(gTVS.bStop.load(), 0);
    EXPECT_NE(gTVS.g_TLNAdapters[7].dwFlags & 0x100u, 0u);
    EXPECT_NE(gTVS.g_USBAdapters[0].dwFlags & 0x100u, 0u);
    EXPECT_EQ(gTVS.nMfcCards, 0);
    EXPECT_EQ(gTVS.nGsmDevices, -1);
    EXPECT_EQ(gTVS.nGpsDevices, -1);
    EXPECT_EQ(gTVS.nX10Devices, -1);
    EXPECT_EQ(gTVS.GSM_Info.bRun, 0);
    EXPECT_EQ(gTVS.dwK8055BoardMask.load(), 0u);
    ResetGlobalState();
}

} // namespace
