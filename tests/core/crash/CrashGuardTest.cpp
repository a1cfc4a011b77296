/*
 * Crashes child processes on purpose and checks the report that the crash guard leaves on disk.
 * The parent sets the data path in the global state, and a forked child inherits it, installs the
 * guard and faults; the parent waits for its end and then reads the file from the Protocol
 * directory. Changes a child makes to global state stay in the child, so the file and the wait
 * status are all that comes back. Further tests cover the mapping of signals to exception codes
 * and the offer to mail a report at the next start.
 */
#include "core/crash/CrashGuard.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/platform/Paths.h"
#include "core/settings/SettingsStore.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Faults the sanitizers must not catch first: the crash guard is what is tested.
__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteNull() {
    *static_cast<volatile int*>(nullptr) = 42;
}
// volatile keeps the compiler from working out the division in advance, so it really happens at
// run time and raises SIGFPE.
volatile int g_zero = 0;
__attribute__((noinline, no_sanitize("undefined"))) int DivideByZero() {
    return 100 / g_zero;
}
// The volatile array makes each call use up stack, and adding frame[0] after the inner call keeps
// the compiler from turning the recursion into a loop that would never overflow.
__attribute__((noinline, no_sanitize("address", "undefined"))) int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return depth >= 0 ? Recurse(depth + 1) + frame[0] : 0; // depth never turns negative before the stack ends
}
// An exception that leaves a thread's function: nothing can catch it.
void ThrowUncaught() {
    // On the main thread the exception could unwind into Google Test's own handlers. Leaving a
    // thread function it ends in std::terminate instead, and join does not return.
    std::thread([] { throw std::runtime_error("boom"); }).join();
}

using tlntest::ReadFile;

class CrashGuardTest : public testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        m_root = m_dir.Path();
        fs::create_directories(m_root / "Protocol");
        std::strncpy(gTVS.szData_Path_buffer, (m_root.string() + "/").c_str(), sizeof gTVS.szData_Path_buffer - 1);
    }

    // Runs `crash` in a child with the guard installed; returns the child's wait status.
    template <class F> int RunChild(F crash) {
        // The child leaves through _exit, so it runs none of the exit handlers and flushes none of
        // the output buffers it copied from the test program. Status 99 means the guard could not
        // be installed and 98 that the crash function came back; the tests treat both as failures.
        // waitpid returns after the child has ended, so the report is no longer being written when
        // it is read.
        const pid_t pid = fork();
        if (pid == 0) {
            umask(0); // the report's mode must not depend on the umask
            if (InstallCrashGuard() != 1)
                _exit(99);
            crash();
            _exit(98);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }

    // Lists whatever is in the directory, not just crash logs, so a stray file also breaks the
    // count in OnlyReport. The order is unspecified.
    std::vector<fs::path> Reports() const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(m_root / "Protocol"))
            files.push_back(e.path());
        return files;
    }

    std::string OnlyReport() {
        const auto files = Reports();
        EXPECT_EQ(files.size(), 1u);
        // An ASSERT macro cannot be used in a function that returns a value, so the count is
        // tested again before files[0] is touched.
        if (files.size() != 1)
            return "";
        EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(CrashLog_\d{8}_\d{6}\.txt)")))
            << files[0];
        // Stack words and registers can hold the mail password, the SIM PIN or the access code:
        // only the user may read the report.
        EXPECT_EQ(fs::status(files[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write) << files[0];
        return ReadFile(files[0]);
    }

    tlntest::CTempDir m_dir{"tln-crash"};
    fs::path m_root;
};

TEST_F(CrashGuardTest, NullPointerWriteIsReported) {
    const int status = RunChild(WriteNull);
    EXPECT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 98 || WEXITSTATUS(status) == 99)) << status;
    const std::string report = OnlyReport();
    // rfind with position 0 can match at the very start only, so a result of 0 means that the
    // report begins with this text.
    EXPECT_EQ(report.rfind("tln_core_crash_tests caused an Access Violation (0xc0000005) \r\n"
                           "in module tln_core_crash_tests at ",
                           0),
              0u)
        << report.substr(0, 300);
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(Exc handler called in ExcHandler - signal handler\.\r\n)"
                                                     R"(Error occurred at \d+/\d+/\d{4} \d\d:\d\d:\d[02468]\.\r\n)"
                                                     R"(\d+\.\d+\.\d+\.\d+, run by .+\.\r\n)"
                                                     R"(Operating system:  Linux .+\.\r\n)"
                                                     R"(\d+ processor\(s\), type 8664\.\r\n)"
                                                     R"(\d+% memory in use\.\r\n)")))
        << report.substr(0, 600);
    EXPECT_NE(report.find("Write to location 0000000000000000 caused an access violation.\r\n"), std::string::npos);
    EXPECT_NE(report.find("\r\nContext:\r\nRDI:    0x"), std::string::npos);
    // The code bytes at the faulting instruction are readable: no "??".
    const std::size_t bytes = report.find("Bytes at CS:RIP:\r\n");
    ASSERT_NE(bytes, std::string::npos);
    // The heading with its line end is 18 characters long, and 16 bytes of two digits and a space
    // make 48. regex_match has to cover all of them, so one unreadable byte fails the test.
    EXPECT_TRUE(std::regex_match(report.substr(bytes + 18, 48), std::regex("([0-9a-f]{2} ){16}")));
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(\r\n\r\nStack:\r\n0x[0-9a-f]{16}: ([0-9a-f]{16} ){4})")));
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(Backtrace:\r\n# 0 0x[0-9a-f]{16})")));
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(Module 1\r\n/.*\r\nImage Base: 0x[0-9a-f]{16})")));
    EXPECT_NE(report.find("   FileVer:    0.0.0.0\r\n"), std::string::npos);
    const std::string end = "\r\n===== [end of Crash_Log.txt] =====\r\n";
    // The closing line has to be the last thing in the file, which shows that the report was
    // written to its end.
    EXPECT_EQ(report.substr(report.size() - end.size()), end);
}

TEST_F(CrashGuardTest, StackLinesKeepTheirColumns) {
    RunChild(WriteNull);
    const std::string report = OnlyReport();
    const std::size_t start = report.find("Stack:\r\n");
    const std::size_t end = report.find("\r\nBacktrace:");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // The heading and its line end take 8 characters. getline cuts at the line feed and leaves the
    // carriage return, so an empty line arrives as a single \r.
    std::stringstream lines(report.substr(start + 8, end - start - 8));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line == "\r")
            continue;
        ++count;
        // address, four 17-character value columns, then the characters
        ASSERT_GE(line.size(), 2u + 16 + 2 + 4 * 17) << line;
        EXPECT_EQ(line.substr(0, 2), "0x");
        EXPECT_EQ(line.substr(18, 2), ": ");
    }
    EXPECT_GT(count, 0);
    EXPECT_LE(count, 3072 / 4) << "at most 3072 words";
}

// The exception is reported from std::terminate, and the abort after it raises SIGABRT, a signal
// the guard reports as well. The single file found by OnlyReport shows that the first report
// blocks the second.
TEST_F(CrashGuardTest, UncaughtExceptionIsReportedOnce) {
    const int status = RunChild(ThrowUncaught);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    const std::string report = OnlyReport(); // the abort that follows writes no second report
    EXPECT_EQ(report.rfind("tln_core_crash_tests caused a Microsoft C++ Exception (0xe06d7363) \r\n", 0), 0u)
        << report.substr(0, 200);
    EXPECT_NE(report.find("Exc handler called in ExcHandler - terminate: boom.\r\n"), std::string::npos);
    EXPECT_EQ(gTVS.dwActionFlags & ACTION_CRASH_REPORTED, 0u) << "the parent itself did not crash";
}

TEST_F(CrashGuardTest, OtherFaultsAndSecondCrashes) {
    struct Case {
        void (*crash)();
        const char* first;
    } cases[] = {
        {[] { DivideByZero(); }, "tln_core_crash_tests caused an Integer Divide by Zero (0xc0000094)"},
        {[] { std::abort(); }, "tln_core_crash_tests caused a Noncontinuable Exception (0xc0000025)"},
        {[] { raise(SIGSEGV); }, "tln_core_crash_tests caused an Access Violation (0xc0000005)"},
        {[] {
             std::string path;
             RecordException(0x12345678u, "test", &path);
             WriteNull(); // a later fault writes no second report
         },
         "tln_core_crash_tests caused an Unknown exception type (0x12345678)"},
        {[] { Recurse(0); }, "tln_core_crash_tests caused a Stack Overflow (0xc00000fd)"},
        {[] {
             // A worker thread with a stack of its own for the handler can report its overflow too.
             std::thread([] {
                 // An overflowing thread has no room left for the signal handler, and on Linux an
                 // alternate signal stack belongs to one thread. The worker therefore needs its
                 // own before it starts to recurse.
                 InstallCrashGuardThreadStack();
                 Recurse(0);
             }).join();
         },
         "tln_core_crash_tests caused a Stack Overflow (0xc00000fd)"},
    };
    for (const Case& c : cases) {
        // OnlyReport accepts exactly one file, so the report of the previous case has to go first.
        // Reports returns a finished list, so deleting does not disturb the loop.
        for (const auto& f : Reports())
            fs::remove(f);
        const int status = RunChild(c.crash);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 98) << c.first;
        const std::string report = OnlyReport();
        EXPECT_EQ(report.rfind(c.first, 0), 0u) << report.substr(0, 120);
    }
}

// A signal another process sends (kill -SEGV, sigqueue) or the process raises itself carries
// the sender's ids where a fault has its address: the report names the sender, and no address.
TEST_F(CrashGuardTest, SentSignalNamesItsSender) {
    struct Case {
        const char* how;
        bool childRaises; // else the test process sends it
        int (*send)(pid_t pid);
    } cases[] = {
        {"kill", false, [](pid_t pid) { return kill(pid, SIGSEGV); }},
        {"sigqueue", false, [](pid_t pid) { return sigqueue(pid, SIGSEGV, sigval{7}); }},
        {"raise", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        for (const auto& f : Reports())
            fs::remove(f);
        // The pipe tells the parent that the guard is installed. A signal sent earlier would kill
        // the child by the default action and leave no report.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        // RunChild would wait for the child's end at once, but here the parent has to send the
        // signal while the child is still running.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (InstallCrashGuard() != 1)
                _exit(99);
            if (c.childRaises)
                raise(SIGSEGV);
            (void)!write(ready[1], "r", 1);
            for (;;)
                pause();
        }
        // With the parent's copy of the write end closed, read returns 0 if the child dies early,
        // where it would otherwise block for good.
        close(ready[1]);
        if (!c.childRaises) {
            char byte = 0;
            ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child installed its guard";
            ASSERT_EQ(c.send(pid), 0);
        }
        close(ready[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 98) << status;
        const std::string report = OnlyReport();
        const pid_t sender = c.childRaises ? pid : getpid();
        EXPECT_NE(report.find("Signal 11 was sent by process " + std::to_string(sender) + " (user " +
                              std::to_string(getuid()) + ").\r\n"),
                  std::string::npos)
            << report.substr(0, 1200);
        EXPECT_EQ(report.find("caused an access violation"), std::string::npos);
    }
}

// Runs in the test process itself and not in a child, so the guard has to be removed again. After
// that RecordException refuses with 0.
TEST_F(CrashGuardTest, NoReportWithoutCrashAndNoFileLeftBehind) {
    ASSERT_EQ(InstallCrashGuard(), 1);
    UninstallCrashGuard();
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(RecordException(EXC_ACCESS_VIOLATION, "x"), 0) << "not installed";
}

TEST(CrashGuardCodes, DescriptionsAndSignalCodes) {
    EXPECT_STREQ(ExceptionDescription(0xC0000005u), "an Access Violation");
    EXPECT_STREQ(ExceptionDescription(0xC00000FDu), "a Stack Overflow");
    EXPECT_STREQ(ExceptionDescription(0x40010005u), "a Control-C");
    EXPECT_STREQ(ExceptionDescription(0xDEADBEEFu), "an Unknown exception type");
    // For SIGSEGV the distance to the stack pointer decides: 0x7ffcfff8 is 8 bytes below
    // 0x7ffd0000 and counts as a stack overflow, while address 0 is far away and stays an access
    // violation. The other signals are told apart by their code.
    struct Case {
        int sig, code;
        std::uintptr_t addr, sp;
        std::uint32_t expected;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0, 0x7ffd0000, EXC_ACCESS_VIOLATION},
        {SIGSEGV, SEGV_MAPERR, 0x7ffcfff8, 0x7ffd0000, EXC_STACK_OVERFLOW},
        {SIGBUS, BUS_ADRALN, 0x1001, 0x7ffd0000, EXC_DATATYPE_MISALIGNMENT},
        {SIGBUS, BUS_OBJERR, 0x1000, 0x7ffd0000, EXC_IN_PAGE_ERROR},
        {SIGFPE, FPE_INTDIV, 0, 0, EXC_INT_DIVIDE_BY_ZERO},
        {SIGFPE, FPE_FLTDIV, 0, 0, EXC_FLT_DIVIDE_BY_ZERO},
        {SIGILL, ILL_ILLOPN, 0, 0, EXC_ILLEGAL_INSTRUCTION},
        {SIGILL, ILL_PRVOPC, 0, 0, EXC_PRIV_INSTRUCTION},
        {SIGABRT, SI_TKILL, 0, 0, EXC_NONCONTINUABLE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExceptionCodeOfSignal(c.sig, c.code, c.addr, c.sp), c.expected) << c.sig << " " << c.code;
}

// Answers each question with a fixed button and keeps its text, so a test can check both whether
// the user was asked and what about.
class CAnswer : public IMessagePresenter {
public:
    explicit CAnswer(int answer) : m_answer(answer) {}
    int Show(const std::string& text, const std::string&, unsigned, int) override {
        asked.push_back(text);
        return m_answer;
    }
    void Notify(const std::string&, const std::string&, unsigned, int) override {}
    std::vector<std::string> asked;

private:
    int m_answer;
};

// Goes through several starts in a row: no recipient, a refusal, a repeated start, then a newer
// report with consent. The call without a recipient must not mark the report as offered, since the
// next one still asks about it. After the refusal the report counts as offered, and the later
// consent covers the newer file alone.
TEST_F(CrashGuardTest, NextStartOffersNewReportOnlyWithRecipientAndConsent) {
    std::strcpy(gTVS.szRegBase, "Software\\Brivantel\\TarvelinNet\\1.00");
    SetSettingsStore(CreateMemorySettingsStore());
    const std::string key = std::string(gTVS.szRegBase) + "\\Application";
    // The names carry date and time, so sorting them by text also sorts them by age. The third
    // file is an ordinary log and must not be taken for a crash report.
    std::ofstream(m_root / "Protocol" / "CrashLog_20261201_101010.txt") << "old";
    std::ofstream(m_root / "Protocol" / "CrashLog_20261213_080000.txt") << "new";
    std::ofstream(m_root / "Protocol" / "202612_Tarvelinlog.txt") << "log";
    std::vector<std::string> mailed;
    SetCrashReportMailer(
        [&](const std::string& to, const std::string& subject, const std::string&, const std::string& file) {
            mailed.push_back(to + "|" + subject + "|" + file);
            return 1;
        });

    CAnswer no(IDNO), yes(IDYES);
    SetMessagePresenter(&yes);
    EXPECT_EQ(OfferCrashReports(), 0) << "no recipient configured: nothing is asked";
    EXPECT_TRUE(yes.asked.empty());

    Settings().SetValue(key, "CrashReportTo", "support@127.0.0.1");
    SetMessagePresenter(&no);
    EXPECT_EQ(OfferCrashReports(), 0);
    // Two crash logs are waiting, but there is one question and it names the newer.
    ASSERT_EQ(no.asked.size(), 1u);
    EXPECT_NE(no.asked[0].find("CrashLog_20261213_080000.txt"), std::string::npos);
    EXPECT_TRUE(mailed.empty()) << "without consent nothing is sent";
    EXPECT_EQ(OfferCrashReports(), 0) << "an offered report is not offered again";
    EXPECT_EQ(no.asked.size(), 1u);

    std::ofstream(m_root / "Protocol" / "CrashLog_20261214_090000.txt") << "newer";
    SetMessagePresenter(&yes);
    EXPECT_EQ(OfferCrashReports(), 1);
    EXPECT_EQ(mailed, std::vector<std::string>{"support@127.0.0.1|CrashLog|" + (m_root / "Protocol").string() +
                                               "/CrashLog_20261214_090000.txt"});
    // Offering or mailing a report does not delete it: all three are still listed, oldest first.
    EXPECT_EQ(FindCrashReports((m_root / "Protocol").string(), ""),
              (std::vector<std::string>{"CrashLog_20261201_101010.txt", "CrashLog_20261213_080000.txt",
                                        "CrashLog_20261214_090000.txt"}));
    // The presenter and the list filled by the mailer are local to this test, so both
    // registrations have to be removed before it returns.
    SetMessagePresenter(nullptr);
    SetCrashReportMailer(nullptr);
}

} // namespace
