/*
 * Checks the monthly protocol file: the layout of its entries, the start-up and end blocks, the
 * change of month, failed writes and many writers at once. The second half covers refused remote
 * attempts, which are gathered per source and reason and reach the same file later as one counted
 * entry. A manual clock drives both, so time stamps and file names are exact. Log flags, gathered
 * refusals and the program data are shared by the process, so the fixtures set them anew before
 * each of their tests.
 */
#include "core/logfiles/Log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/logfiles/RefusalLog.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using tlntest::ReadFile;

// Cuts the text at each CR LF and drops the line ends. A lone CR or LF stays inside its line and
// so shows up in the comparison.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
        lines.push_back(text.substr(start, pos - start));
    // After the last CR LF start must be at the end of the text; a cut entry would leave a rest
    // behind it.
    EXPECT_EQ(start, text.size()) << "every entry ends in CR LF";
    return lines;
}

class LogTest : public testing::Test {
protected:
    void SetUp() override {
        // The entries carry local time; with UTC as the zone they match the times built with
        // UtcTime.
        setenv("TZ", "UTC", 1);
        tzset();
        ResetGlobalState();
        m_root = m_dir.Path();
        fs::create_directories(m_root);
        std::strncpy(gTVS.szData_Path_buffer, (m_root.string() + "/").c_str(), sizeof gTVS.szData_Path_buffer - 1);
        std::strcpy(gTVS.szExeFolder, "/opt/tarvelinnet/");
        // The last second of March: one second more moves the log into the next month's file.
        m_clock.Set(tlntest::UtcTime(2026, 3, 31, 23, 59, 59));
    }

    // Takes year and month as digits: "202603" gives Protocol/202603_Tarvelinlog.txt below the
    // test folder.
    fs::path File(const char* yyyymm) const { return m_root / "Protocol" / (std::string(yyyymm) + "_Tarvelinlog.txt"); }

    tlntest::CTempDir m_dir{"tln-log"};
    fs::path m_root;
    CManualClock m_clock;
    // Declared after m_clock, so it is destroyed first and the clock outlives its use as the
    // program clock.
    CProgramClockScope m_clockScope{m_clock}; // the time of the entries
};

TEST_F(LogTest, StartupBlockOnceThenEntriesInBothForms) {
    {
        CLog first;
        CLog second; // writes no second block
        EXPECT_EQ(first.LogMessage("WEB", "Request.............", "/index.html", 200), 1);
        EXPECT_EQ(second.LogMessage("ALR", "Limit...............", nullptr, -3), 1);
        EXPECT_EQ(second.LogMessage("ALR", "Limit...............", "", 0), 1);
        EXPECT_EQ(first.LogMessage("APP", "", "x", 0), 0) << "an empty label writes nothing";
        EXPECT_EQ(first.LogMessage("", "Label...............", "x", 0), 0);
        EXPECT_EQ(first.LogMessage(nullptr, "Label...............", "x", 0), 0);
        // The clock also picks the file. At time 0 the next entry and whatever the destructors
        // write go to a file of another month, so the count for March stays exact.
        m_clock.Set(0); // keep the end entries out of this file
        first.LogMessage("X", "y", "z", 0);
    }
    const std::vector<std::string> lines = Lines(ReadFile(File("202603")));
    // Nine start-up lines and the three accepted entries.
    ASSERT_EQ(lines.size(), 12u);
    const std::string stamp = "\t31.03.2026 23:59:59\t";
    EXPECT_TRUE(lines[0].rfind("[APP]" + stamp + "Localized...........\t[", 0) == 0) << lines[0];
    // System version and numbers differ between machines, so only their form is compared.
    EXPECT_TRUE(std::regex_match(
        lines[1],
        std::regex(R"(\[APP\]\t31\.03\.2026 23:59:59\tWindows Version\.\.\.\.\.\t\[\d+, \d+, 2, .+\]\t\[\d+\])")))
        << lines[1];
    EXPECT_EQ(lines[2], "[APP]" + stamp + "Program started.....\t[1.0.0.0]\t[0]");
    EXPECT_EQ(lines[3], "[APP]" + stamp + "Startdirectory......\t[/opt/tarvelinnet/]\t[0]");
    EXPECT_EQ(lines[4], "[APP]" + stamp + "Working directory...\t[" + m_root.string() + "/]\t[0]");
    EXPECT_TRUE(std::regex_match(lines[5], std::regex(R"(\[APP\]\t.{19}\tUserName\.{12}\t\[(.*)\]\t\[\d+\])")));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[5], m, std::regex(R"(.*\t\[(.*)\]\t\[(\d+)\])")));
    // A user name of four characters, for example, must be logged with the number 5.
    EXPECT_EQ(std::stoi(m[2]), static_cast<int>(m[1].length()) + 1) << "the length with its terminating zero";
    EXPECT_EQ(lines[6], "[APP]" + stamp + "DeviceCaps..........\t[BITSPIXEL]\t[32]");
    EXPECT_EQ(lines[7], "[APP]" + stamp + "DeviceCaps..........\t[NUMCOLORS]\t[-1]");
    EXPECT_EQ(lines[8], "[APP]" + stamp + "DeviceCaps..........\t[COLORRES]\t[24]");
    EXPECT_EQ(lines[9], "[WEB]" + stamp + "Request.............\t[/index.html]\t[200]");
    EXPECT_EQ(lines[10], "[ALR]" + stamp + "Limit...............\t[-3]");
    EXPECT_EQ(lines[11], "[ALR]" + stamp + "Limit...............\t[]\t[0]");
}

TEST_F(LogTest, MonthRollOverAndOutsideTextsCannotForgeLines) {
    CLog::ResetProcessState();
    gTVS.dwLogFlags = LOGFLAG_STARTUP | LOGFLAG_END; // no start-up block, no end entries
    CLog log;
    // CR, LF and tab each become one blank, so "Get\r\n[APP]" turns into "Get  [APP]" with two
    // blanks. The outside text can then neither start a line nor add a field.
    EXPECT_EQ(log.LogMessage("SMS", "Received............", "Get\r\n[APP]\tforged\t[0]", 7), 1);
    m_clock.Set(tlntest::UtcTime(2026, 4, 1, 0, 0, 0));
    const std::string longText(5000, 'x'); // longer than any fixed buffer would hold
    // The same log object must change to the April file by itself, and the long text must arrive
    // uncut.
    EXPECT_EQ(log.LogMessage("WEB", "Request.............", longText.c_str(), 1), 1);

    EXPECT_EQ(
        Lines(ReadFile(File("202603"))),
        std::vector<std::string>{"[SMS]\t31.03.2026 23:59:59\tReceived............\t[Get  [APP] forged [0]]\t[7]"});
    EXPECT_EQ(Lines(ReadFile(File("202604"))),
              std::vector<std::string>{"[WEB]\t01.04.2026 00:00:00\tRequest.............\t[" + longText + "]\t[1]"});
}

TEST_F(LogTest, EndEntriesOnceWithRunTime) {
    // Only the start-up flag is set: no start-up block appears, but the end entries are still due.
    gTVS.dwLogFlags = LOGFLAG_STARTUP;
    // 47 h 59 min 30 s back: one day takes 24 h, 23 h 59 min remain and the 30 seconds are
    // dropped.
    gTVS.tStartTime = m_clock.Now() - (47 * 3600 + 59 * 60 + 30);
    {
        // Two objects end here, yet the file may hold only one pair of end entries.
        CLog a;
        CLog b;
    }
    EXPECT_EQ(Lines(ReadFile(File("202603"))),
              (std::vector<std::string>{"[APP]\t31.03.2026 23:59:59\tProgram terminated..\t[1 Tag 23 Std 59 Min]\t[0]",
                                        "[   ]\t31.03.2026 23:59:59\t                    \t[]\t[0]"}));
}

// Days appear from 24 hours on, as "Tag" for one and "Tage" for more. Hours and minutes are not
// padded, and seconds are cut, not rounded: 172799 s is one second short of two days and still
// gives "1 Tag 23 Std 59 Min".
TEST(LogRunTime, TextsByLength) {
    struct Case {
        long long seconds;
        const char* text;
    } cases[] = {
        {0, "0 Std 0 Min"},
        {23 * 3600 + 5 * 60, "23 Std 5 Min"},
        {24 * 3600, "1 Tag 0 Std 0 Min"},
        {47 * 3600 + 59 * 60 + 59, "1 Tag 23 Std 59 Min"},
        {48 * 3600, "2 Tage 0 Std 0 Min"},
        {10 * 86400 + 3 * 3600 + 7 * 60, "10 Tage 3 Std 7 Min"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CLog::RunTimeText(c.seconds), c.text) << c.seconds;
}

TEST_F(LogTest, UnwritableFolderLosesTheEntry) {
    gTVS.dwLogFlags = LOGFLAG_STARTUP | LOGFLAG_END;
    CLog log;
    // The folder has to go first, because a file of the same name cannot be created while it
    // stands. With a plain file in its place no log file can be opened below it, and the call must
    // report 0.
    fs::remove_all(m_root / "Protocol");
    std::ofstream(m_root / "Protocol") << "a file in the way";
    EXPECT_EQ(log.LogMessage("APP", "Label...............", "text", 0), 0);
}

// Several threads of this process and two more processes write at once: every entry arrives
// whole, none is lost.
TEST_F(LogTest, ConcurrentThreadsAndProcessesLoseNothing) {
    gTVS.dwLogFlags = LOGFLAG_STARTUP | LOGFLAG_END;
    constexpr int kThreads = 6, kProcesses = 2, kEach = 300;
    auto writer = [](int who) {
        CLog log;
        // Each writer has its own letter and length: writer 7 sends 1570 times 'h'. An entry mixed
        // from two writers or cut short thus fails the comparison below.
        const std::string pad(1500 + who * 10, static_cast<char>('a' + who));
        for (int i = 0; i < kEach; ++i)
            log.LogMessage("TST", "Writer..............", (std::to_string(who) + ":" + pad).c_str(), i);
    };
    std::vector<pid_t> children;
    // The processes are forked before the threads start. A fork copies only the calling thread, so
    // a lock held by another one at that moment would stay locked in the child.
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            writer(kThreads + p);
            // Ends the child at once. Returning would let it run the rest of the test as a second
            // parent, and a normal exit would run the exit handlers copied from the parent.
            _exit(0);
        }
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(writer, t);
    for (auto& t : threads)
        t.join();
    // The file may only be read once the children have ended too. Their exit status also shows a
    // crash that would otherwise appear merely as missing entries.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const std::vector<std::string> lines = Lines(ReadFile(File("202603")));
    // 8 writers with 300 entries each make 2400 lines.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>((kThreads + kProcesses) * kEach));
    std::map<int, std::vector<int>> numbers;
    const std::regex form(R"(\[TST\]\t31\.03\.2026 23:59:59\tWriter\.{14}\t\[(\d+):([a-z]+)\]\t\[(\d+)\])");
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line.substr(0, 80);
        const int who = std::stoi(m[1]);
        EXPECT_EQ(m[2].str(), std::string(1500 + who * 10, static_cast<char>('a' + who)));
        // Collected in file order, so the list shows the order in which this writer's entries
        // arrived.
        numbers[who].push_back(std::stoi(m[3]));
    }
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kThreads + kProcesses));
    for (auto& [who, list] : numbers) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(kEach)) << who;
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end())) << "each writer's entries stay in order";
    }
}

// Refused remote attempts: one entry per source and reason a minute, counting the attempts.
class RefusalLogTest : public LogTest {
protected:
    void SetUp() override {
        // The base set-up comes first, because it puts the clock to March; the December time below
        // must replace it.
        LogTest::SetUp();
        CLog::ResetProcessState();
        gTVS.dwLogFlags = LOGFLAG_STARTUP | LOGFLAG_END; // only the entries of the test
        ResetRefusals();
        m_clock.Set(tlntest::UtcTime(2026, 12, 14, 12, 0, 0));
    }
    // Gathered refusals belong to the process, not to the fixture, and would otherwise reach the
    // next test.
    void TearDown() override { ResetRefusals(); }
    // No file exists until the first entry is written; that counts as no entries.
    std::vector<std::string> Entries() {
        const fs::path file = File("202612");
        return fs::exists(file) ? Lines(ReadFile(file)) : std::vector<std::string>{};
    }
};

TEST_F(RefusalLogTest, EachReasonGivesItsEntryAfterItsMinute) {
    struct {
        const char* category;
        // An empty source is logged as (unknown), and a tab in it becomes a question mark.
        const char* source;
        ERefusal reason;
        // The command word closes the entry; if it is empty, its leading blank is left out too.
        const char* word;
        const char* entry;
    } cases[] = {
        {"SMS", "+4917099999", ERefusal::SenderNotAllowed, "Set", "[+4917099999 sender not allowed Set]\t[1]"},
        {"SMS", "+4917012345", ERefusal::WrongCode, "Set", "[+4917012345 wrong access code Set]\t[1]"},
        {"SMS", "+4917012345", ERefusal::MissingCode, "Beep", "[+4917012345 no access code Beep]\t[1]"},
        {"SMS", "", ERefusal::NoCodeConfigured, "Get", "[(unknown) no access code configured Get]\t[1]"},
        {"SMS", "+49 170\t1", ERefusal::BlockedForm, "", "[+49 170?1 blocked #B# form]\t[1]"},
        {"WEB", "[127.  0.  0.  1]", ERefusal::LockedOut, "set", "[[127.  0.  0.  1] locked out set]\t[1]"},
        {"WEB", "[10.0.0.7]", ERefusal::OtherSite, "set", "[[10.0.0.7] request of another site set]\t[1]"},
    };
    for (const auto& c : cases) {
        ResetRefusals();
        const fs::path file = File("202612");
        // Each case starts without a file, so the comparison sees its own entry alone.
        fs::remove(file);
        ReportRefusal(c.category, c.source, c.reason, c.word);
        // After 59 seconds a flush must still hold the entry back; the 60th second releases it.
        // Its stamp is 12:01:00, the time of writing, not that of the attempt.
        m_clock.Advance(59);
        FlushRefusals();
        EXPECT_TRUE(Entries().empty()) << "gathered for a minute: " << c.entry;
        m_clock.Advance(1);
        FlushRefusals();
        const std::string stamp = "\t14.12.2026 12:01:00\tRefused command.....\t";
        EXPECT_EQ(Entries(), std::vector<std::string>{"[" + std::string(c.category) + "]" + stamp + c.entry});
        // Back to noon, as the expected stamp is the same for every case.
        m_clock.Set(tlntest::UtcTime(2026, 12, 14, 12, 0, 0));
    }
}

TEST_F(RefusalLogTest, BurstsFoldIntoOneEntryPerSourceAndReason) {
    // Attempts from 12:00:00 to 12:00:49, all within the first minute; the clock then stands at
    // 12:00:50.
    for (int i = 0; i < 50; ++i) {
        ReportRefusal("SMS", "+4917099999", ERefusal::WrongCode, "Set");
        m_clock.AdvanceMs(1000);
    }
    ReportRefusal("SMS", "+4917088888", ERefusal::WrongCode, "Set");        // another source
    ReportRefusal("SMS", "+4917099999", ERefusal::SenderNotAllowed, "Set"); // another reason
    EXPECT_TRUE(Entries().empty());
    // Now 12:01:01, which is 61 seconds after the first attempt. The two others are only 11
    // seconds old and stay gathered, so exactly one entry appears.
    m_clock.Advance(11); // the first minute has passed: the next attempt writes it first
    ReportRefusal("SMS", "+4917099999", ERefusal::WrongCode, "Get");
    std::vector<std::string> lines = Entries();
    ASSERT_EQ(lines.size(), 1u);
    // The entry holds the 50 earlier attempts with their word "Set"; the "Get" that set it off is
    // not counted in it but begins a new gathering.
    EXPECT_NE(lines[0].find("[+4917099999 wrong access code Set]\t[50]"), std::string::npos) << lines[0];
    // With true the minute is not waited for: the other source, the other reason and the new "Get"
    // follow, one entry each.
    FlushRefusals(true); // shut-down: everything gathered is written
    lines = Entries();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find("[+4917088888 wrong access code Set]\t[1]"), std::string::npos);
    EXPECT_NE(lines[2].find("[+4917099999 sender not allowed Set]\t[1]"), std::string::npos);
    EXPECT_NE(lines[3].find("[+4917099999 wrong access code Get]\t[1]"), std::string::npos);
}

// The word is found with or without a code, in upper or lower case of the prefix and behind a
// leading #B#. A word of digits is never returned, even in second place as in "TLN 1234 5678", so
// no code can reach the log this way. Longer words are cut to 20 characters.
TEST(SmsCommandWord, TheWordAfterTheCodeAndNeverTheCode) {
    struct {
        const char* text;
        const char* word;
    } cases[] = {
        {"TLN 1234 Set Relais=ON", "Set"},
        {"tln 1235 Beep", "Beep"},
        {"TLN Beep now", "Beep"},
        {"#B#TLN 4711 Call +49170", "Call"},
        {"TLN 1234", ""},
        {"TLN 1234 5678", ""},
        {"TLN  1234\tMailto a@b.c", "Mailto"},
        {"TLN 1234 Averyveryverylongcommandword", "Averyveryverylongcom"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SmsCommandWord(c.text), c.word) << c.text;
}

} // namespace
