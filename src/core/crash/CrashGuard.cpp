// The crash guard's installation, its signal and terminate handlers and the report on demand;
// the report itself is written by CrashReportWriter.cpp.

#include "core/crash/CrashGuard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <typeinfo>
#include <ucontext.h>
#include <unistd.h>

#include "core/crash/CrashReportWriter.h"
#include "core/foundation/MessageBox.h"
#include "core/platform/Paths.h"

namespace crashguard {
namespace {

std::mutex g_installLock;
std::atomic<int> g_entered{0}; // the first report has begun
std::atomic<int> g_done{0};    // the first report is complete
alignas(64) char g_altStack[kAltStackSize];

// Begins the one report of the process; false when another has begun. A second thread that
// crashes while the first writes waits (up to 10 s) so the process does not end under it.
bool EnterReport() {
    if (g_entered.exchange(1) == 0)
        return true;
    Trace("recursive\n");
    for (int i = 0; i < 1000 && !g_done.load(); ++i) {
        timespec ts{0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return false;
}

int SignalIndex(int sig) {
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == sig)
            return i;
    return -1;
}

void ExcHandler(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (g.bInstalled && EnterReport()) {
        const auto* uc = static_cast<const ucontext_t*>(context);
        const SRegisters r = RegistersOf(uc);
        // A sent signal has no fault address (si_addr overlaps the sender's ids).
        const bool sent = info && IsSentSignal(info->si_code);
        const std::uint32_t code = ExceptionCodeOfSignal(
            sig, info ? info->si_code : 0, info && !sent ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0, r.rsp);
        WriteReport(code, "ExcHandler - signal handler", uc, info);
        g_done.store(1);
    }
    // The previous handling follows: a fault happens again on return and meets it; a signal
    // that was sent is raised again (it stays pending until this handler returns).
    const int idx = SignalIndex(sig);
    if (idx >= 0)
        sigaction(sig, &g.aOld[idx], nullptr);
    if (!info || info->si_code <= 0)
        raise(sig);
    errno = savedErrno;
}

void TerminateHandler() {
    std::string caller = "ExcHandler - terminate";
    if (std::exception_ptr ex = std::current_exception()) {
        try {
            std::rethrow_exception(ex);
        } catch (const std::exception& e) {
            caller += std::string(": ") + e.what();
        } catch (...) {
            if (const std::type_info* t = abi::__cxa_current_exception_type())
                caller += std::string(": ") + t->name();
        }
    }
    RecordException(EXC_CPP_EXCEPTION, caller.c_str());
    std::abort();
}

} // namespace
} // namespace crashguard

int InstallCrashGuardThreadStack() {
    using namespace crashguard;
    // The first caller (the installing thread) takes the static area; every further thread gets
    // a mapping of its own, since threads that fault at once may not share a stack. The mapping
    // stays for the life of the process.
    static std::atomic<int> users{0};
    stack_t ss{};
    if (users.fetch_add(1) == 0) {
        ss.ss_sp = g_altStack;
        ss.ss_size = sizeof g_altStack;
    } else {
        void* p = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return 0;
        ss.ss_sp = p;
        ss.ss_size = kAltStackSize;
    }
    return sigaltstack(&ss, nullptr) == 0 ? 1 : 0;
}

int InstallCrashGuard() {
    using namespace crashguard;
    std::lock_guard lock(g_installLock);
    if (g.bInstalled)
        return 1;
    g = SGuard{};
    g.hReport = g.anProbe[0] = g.anProbe[1] = -1;
    g.bTrace = std::getenv("TLN_TRACE") != nullptr;

    const std::string protocol = GetProtocolPath();
    Copy(g.szProtocolDir, sizeof g.szProtocolDir, protocol.c_str());
    // The report file, opened now: unnamed until a crash gives it its name. Only the user may
    // read it: the stack words and registers it holds can contain passwords, the SIM PIN or the
    // access code.
    g.hReport = open(protocol.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kReportMode);
    g.bUnnamed = g.hReport >= 0;
    if (!g.bUnnamed) {
        // A hidden name of this process, created anew: a file or link left under that name by an
        // earlier process is removed first, never written through.
        const std::string temp = protocol + ".CrashLog_" + std::to_string(getpid()) + ".tmp";
        Copy(g.szTempPath, sizeof g.szTempPath, temp.c_str());
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        g.hReport = open(temp.c_str(), flags, kReportMode);
        if (g.hReport < 0 && errno == EEXIST && unlink(temp.c_str()) == 0)
            g.hReport = open(temp.c_str(), flags, kReportMode);
        if (g.hReport < 0)
            return 0;
    }
    if (pipe2(g.anProbe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g.anProbe[0] = g.anProbe[1] = -1;
    }

    // Facts of the report that need calls a signal handler may not make.
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    g.nGmtOffset = tm.tm_gmtoff;
    const std::string exe = GetExePath();
    Copy(g.szProgramPath, sizeof g.szProgramPath, exe.c_str());
    std::string name = GetExeFileName();
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    Copy(g.szProgramName, sizeof g.szProgramName, name.c_str());
    Copy(g.szVersion, sizeof g.szVersion, GetProgramFileVersion().c_str());
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &result) == 0 && result)
        Copy(g.szUserName, sizeof g.szUserName, result->pw_name);
    struct utsname u {};
    if (uname(&u) == 0) {
        const std::string os = std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
        Copy(g.szOsText, sizeof g.szOsText, os.c_str());
    }
    g.nProcessors = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    void* warm[2];
    backtrace(warm, 2); // loads the unwinder now, not in the handler

    InstallCrashGuardThreadStack();
    struct sigaction sa {};
    sa.sa_sigaction = ExcHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int i = 0; i < kSignalCount; ++i)
        if (sigaction(kSignals[i], &sa, &g.aOld[i]) != 0) {
            for (int k = 0; k < i; ++k)
                sigaction(kSignals[k], &g.aOld[k], nullptr);
            return 0;
        }
    g.pOldTerminate = std::set_terminate(TerminateHandler);
    g.bInstalled = true;
    return 1;
}

void UninstallCrashGuard() {
    using namespace crashguard;
    std::lock_guard lock(g_installLock);
    if (!g.bInstalled)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &g.aOld[i], nullptr);
    std::set_terminate(g.pOldTerminate);
    g.bInstalled = false;
    if (g_entered.load() == 0) {
        if (!g.bUnnamed)
            unlink(g.szTempPath);
    }
    close(g.hReport);
    g.hReport = -1;
    for (int& fd : g.anProbe)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

int RecordException(std::uint32_t code, const char* callerText, std::string* path) {
    using namespace crashguard;
    if (!g.bInstalled)
        return 0;
    ucontext_t uc;
    getcontext(&uc);
    if (!EnterReport())
        return 0;
    WriteReport(code, callerText, &uc, nullptr);
    g_done.store(1);
    if (path)
        *path = g.szReportPath;
    return 1;
}
