#pragma once
// The crash guard: when the program dies of a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// or of an exception that nothing catches (std::terminate), a plain-text crash report
// "<Protocol>/CrashLog_YYYYMMDD_hhmmss.txt" is written, then the process ends as it would have
// without the guard (the previous handler runs, by default the system's).
//
// The report is written from the signal handler, so everything it needs is prepared when the
// guard is installed: the report file is opened then (as an unnamed file in the Protocol
// folder that gets its name at the crash), the handlers run on an alternate stack (a stack
// overflow can still be reported), and the report is built with async-signal-safe calls only.
// Memory of unknown state (code bytes, stack, module headers) is read through a pipe, so a bad
// address only shortens its section. Only the first crash of a process writes a report.
//
// The report is never sent by the crashing process. At the next start OfferCrashReports asks
// the user whether a new report shall be mailed, and only when a recipient is configured.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/codes/StateFlags.h"

// Exception codes the report uses for the faults.
enum : std::uint32_t {
    EXC_DATATYPE_MISALIGNMENT = 0x80000002u,
    EXC_ACCESS_VIOLATION = 0xC0000005u,
    EXC_IN_PAGE_ERROR = 0xC0000006u,
    EXC_ILLEGAL_INSTRUCTION = 0xC000001Du,
    EXC_NONCONTINUABLE = 0xC0000025u,
    EXC_FLT_DIVIDE_BY_ZERO = 0xC000008Eu,
    EXC_INT_DIVIDE_BY_ZERO = 0xC0000094u,
    EXC_PRIV_INSTRUCTION = 0xC0000096u,
    EXC_STACK_OVERFLOW = 0xC00000FDu,
    EXC_CPP_EXCEPTION = 0xE06D7363u,
};

// The description of an exception code ("an Access Violation"; "an Unknown exception type"
// for codes not in the table).
const char* ExceptionDescription(std::uint32_t code);

// The exception code of a signal with its si_code; fault address and stack pointer tell a
// stack overflow from other access violations.
std::uint32_t ExceptionCodeOfSignal(int sig, int siCode, std::uintptr_t faultAddress, std::uintptr_t stackPointer);

// Installs the guard for the process (handlers, alternate stack of the calling thread,
// terminate handler) and opens the report file in the Protocol folder, which must exist.
// Returns 1 on success, 0 when the report file or the handlers could not be set up.
int InstallCrashGuard();
// Gives the alternate stack to the calling thread as well (worker threads that want a stack
// overflow reported). Returns 1 on success.
int InstallCrashGuardThreadStack();
// Restores the previous handlers and discards the unused report file.
void UninstallCrashGuard();

// Writes the report for the current state (as the terminate handler does, without ending the
// process). Returns 1 when a report was written, 0 when one was written before or the guard is
// not installed. The report's name is stored in `path` when given.
int RecordException(std::uint32_t code, const char* callerText, std::string* path = nullptr);

// --- the report at the next start ---

// Sends a report: recipient, subject, body and the file to attach; returns 1 on success. The
// mail subsystem installs it at start-up.
using CrashReportMailer = std::function<int(const std::string& to, const std::string& subject, const std::string& body,
                                            const std::string& attachment)>;
void SetCrashReportMailer(CrashReportMailer mailer);

// The crash reports in the folder newer (by name, which holds the time) than `lastSeen`, oldest
// first.
std::vector<std::string> FindCrashReports(const std::string& protocolDir, const std::string& lastSeen);

// At start-up, on the UI thread: when a recipient is configured ("CrashReportTo" of the
// Application settings, empty by default) and a report is newer than the one last offered
// ("CrashReportSeen"), asks the user whether to mail the newest one and, on Yes, mails it.
// The newest report counts as offered afterwards either way. Returns 1 when a report was
// mailed, 0 otherwise.
int OfferCrashReports();
