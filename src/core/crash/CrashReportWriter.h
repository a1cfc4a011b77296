#pragma once
// The crash report writer and the state the crash guard prepares for it at installation.
// Internal to the crash guard (CrashGuard.cpp, CrashReportWriter.cpp). Everything the writer does
// runs in a signal handler: async-signal-safe calls only, no allocation, no locks, work areas
// outside any stack.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sys/types.h>
#include <ucontext.h>

namespace crashguard {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr std::size_t kAltStackSize = 256 * 1024;
constexpr mode_t kReportMode = 0600;

// The state prepared at installation.
struct SGuard {
    bool bInstalled;
    bool bUnnamed;   // the report file is an unnamed file (O_TMPFILE); else a hidden temporary name
    bool bTrace;     // traces to standard error (TLN_TRACE)
    int hReport;     // the report file, opened at installation
    int anProbe[2];  // pipe through which memory of unknown state is read
    long nGmtOffset; // seconds east of UTC at installation
    int nProcessors;
    char szProtocolDir[1024];
    char szTempPath[1100];
    char szReportPath[1100];
    char szProgramName[256];
    char szProgramPath[1024];
    char szVersion[64];
    char szUserName[128];
    char szOsText[512];
    struct sigaction aOld[kSignalCount];
    std::terminate_handler pOldTerminate;
};
extern SGuard g;

// Copies src into dst of cap bytes, cut to fit and terminated.
void Copy(char* dst, std::size_t cap, const char* src);
// Writes text to standard error when tracing (TLN_TRACE).
void Trace(const char* text);

struct SRegisters {
    std::uint64_t rdi, rsi, rax, rbx, rcx, rdx, r8, r9, r10, r11, r12, r13, r14, r15, rip, rbp, rsp;
    std::uint32_t eflags, cs, ss;
    std::uint64_t err;
    bool valid;
};

SRegisters RegistersOf(const ucontext_t* uc);

// A signal sent by a process (kill, sigqueue, tgkill, raise) rather than raised by a fault: its
// siginfo names the sender.
bool IsSentSignal(int siCode);

// Writes the whole report into the prepared file, gives it its name and syncs it.
void WriteReport(std::uint32_t code, const char* callerText, const ucontext_t* uc, const siginfo_t* info);

} // namespace crashguard
