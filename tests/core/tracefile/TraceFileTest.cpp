/*
 * Checks how trace files are named, shared, limited and opened, using real files in a temporary
 * data root. The fixture sets that root in the global state, and both the generated names and
 * relative paths are resolved under it. Files are read back after their writers are closed, or
 * measured by size while still open.
 */
#include "core/logfiles/TraceFile.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/foundation/GlobalState.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using tlntest::ReadFile;

class TraceFileTest : public testing::Test {
protected:
    void SetUp() override {
        // The expected names contain UTC hours, so the time zone is fixed; tzset makes the C
        // library take over the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        ResetGlobalState();
        m_root = m_dir.Path();
        fs::create_directories(m_root);
        std::strncpy(gTVS.szData_Path_buffer, m_root.c_str(), sizeof gTVS.szData_Path_buffer - 1);
    }
    tlntest::CTempDir m_dir{"tln-trace"};
    fs::path m_root;
};

TEST_F(TraceFileTest, NamesByDeviceAndHour) {
    const std::time_t t = tlntest::UtcTime(2026, 12, 14, 9, 41, 17);
    const std::string protocol = m_root.string() + "/Protocol/";
    EXPECT_EQ(CMyLogFile::TraceFileName(TRACE_WEATHER, t), protocol + "WeatherLog_20261214_090000.txt");
    EXPECT_EQ(CMyLogFile::TraceFileName(TRACE_WMBUS, t), protocol + "wMBusLog_20261214_090000.txt");
    EXPECT_EQ(CMyLogFile::TraceFileName(7, t), protocol + "DefaultLog_20261214_090000.txt");
}

TEST_F(TraceFileTest, SameHourSharesFileNextHourStartsNewAndFolderIsCreated) {
    ASSERT_FALSE(fs::exists(m_root / "Protocol"));
    {
        CMyLogFile a(TRACE_WEATHER, tlntest::UtcTime(2026, 12, 14, 9, 0, 5));
        CMyLogFile b(TRACE_WEATHER, tlntest::UtcTime(2026, 12, 14, 9, 59, 59));
        ASSERT_TRUE(a.IsOpen());
        EXPECT_EQ(a.GetFileName(), b.GetFileName());
        EXPECT_EQ(a.Write("first\r\n", "HEADER\r\n"), 1);
        // b was opened while the file was still empty, yet its header is dropped: emptiness is
        // judged at the write, not at the opening.
        EXPECT_EQ(b.Write("second\r\n", "HEADER\r\n"), 1) << "the header goes into an empty file only";
        CMyLogFile c(TRACE_WEATHER, tlntest::UtcTime(2026, 12, 14, 10, 0, 0));
        EXPECT_NE(c.GetFileName(), a.GetFileName());
        EXPECT_EQ(c.Write("third\r\n"), 1);
    }
    EXPECT_EQ(ReadFile(m_root / "Protocol" / "WeatherLog_20261214_090000.txt"), "HEADER\r\nfirst\r\nsecond\r\n");
    EXPECT_EQ(ReadFile(m_root / "Protocol" / "WeatherLog_20261214_100000.txt"), "third\r\n");
}

TEST_F(TraceFileTest, NoLineAfterTheLimit) {
    CMyLogFile log(TRACE_WMBUS, tlntest::UtcTime(2026, 12, 14, 9, 0, 0));
    const std::string line(100, 'x');
    int written = 0;
    while (log.Write(line + "\n") == 1 && written < 10000)
        ++written;
    EXPECT_EQ(written, 65536 / 101 + 1) << "lines are added while the file is not longer than 64 KB";
    const auto size = fs::file_size(log.GetFileName());
    EXPECT_GT(size, 65536u);
    EXPECT_LE(size, 65536u + 101);
    EXPECT_EQ(log.Write("more\n"), 0);
}

TEST_F(TraceFileTest, OpenRelativeUnderDataRootAndFailures) {
    CMyLogFile log;
    ASSERT_EQ(log.Open("deep/er/trace.txt", 0, 10), 1);
    EXPECT_EQ(log.GetFileName(), m_root.string() + "/deep/er/trace.txt");
    // Eleven bytes pass a limit of 10 because the file was empty before the write; the single B
    // then finds 11 and is refused.
    EXPECT_EQ(log.Write("0123456789A"), 1);
    EXPECT_EQ(log.Write("B"), 0) << "limit 10 reached";
    ASSERT_EQ(log.Open("deep/er/trace.txt", 0, 100), 1) << "opening anew empties the file";
    EXPECT_EQ(log.Write("new"), 1);
    log.Close();
    EXPECT_EQ(ReadFile(m_root / "deep" / "er" / "trace.txt"), "new");
    EXPECT_EQ(log.Write("closed"), 0);

    // A regular file in place of the parent folder makes creating the path fail, even for root.
    std::ofstream(m_root / "blocker") << "a file where a folder should be";
    CMyLogFile bad;
    EXPECT_EQ(bad.Open((m_root / "blocker" / "x.txt").string(), 1, 100), 0);
    EXPECT_EQ(bad.Write("nothing"), 0);
}

} // namespace
