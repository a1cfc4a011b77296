#include "core/crash/CrashGuard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <dirent.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <typeinfo>
#include <ucontext.h>
#include <unistd.h>

#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/platform/Paths.h"
#include "core/settings/SettingsStore.h"

namespace {

// --- state prepared at installation ---

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr std::size_t kAltStackSize = 256 * 1024;
constexpr std::size_t kFlushAt = 7168;
constexpr int kMaxStackWords = 3072;
constexpr mode_t kReportMode = 0600;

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
SGuard g;
std::mutex g_installLock;
std::atomic<int> g_entered{0}; // the first report has begun
std::atomic<int> g_done{0};    // the first report is complete
alignas(64) char g_altStack[kAltStackSize];

// Large work areas of the report, outside any stack.
char g_out[8192];
std::size_t g_outLen;
char g_maps[1 << 20];

struct SMapping {
    std::uintptr_t start, end, offset;
    const char* path; // into g_maps; "" for anonymous memory
};
constexpr int kMaxMappings = 8192;
SMapping g_mappings[kMaxMappings];
int g_mappingCount;

// --- async-signal-safe helpers ---

std::size_t Len(const char* s) {
    std::size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

void Copy(char* dst, std::size_t cap, const char* src) {
    std::size_t i = 0;
    for (; src[i] && i + 1 < cap; ++i)
        dst[i] = src[i];
    dst[i] = 0;
}

void Append(char* dst, std::size_t cap, const char* src) {
    const std::size_t n = Len(dst);
    if (n < cap)
        Copy(dst + n, cap - n, src);
}

void RawWrite(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const long w = syscall(SYS_write, fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void Trace(const char* text) {
    if (g.bTrace)
        RawWrite(STDERR_FILENO, text, Len(text));
}

void Flush() {
    if (g.hReport >= 0)
        RawWrite(g.hReport, g_out, g_outLen);
    g_outLen = 0;
}

void PutChar(char c) {
    g_out[g_outLen++] = c;
    if (g_outLen > kFlushAt)
        Flush();
}

void Put(const char* s) {
    while (*s)
        PutChar(*s++);
}

void PutHex(std::uint64_t v, int digits) {
    char tmp[16];
    for (int i = digits - 1; i >= 0; --i) {
        tmp[i] = "0123456789abcdef"[v & 0xF];
        v >>= 4;
    }
    for (int i = 0; i < digits; ++i)
        PutChar(tmp[i]);
}

// Writes the decimal digits of v into tmp, lowest first, and a '-' last when v is negative;
// returns how many characters that are. Plain arithmetic, so the crash handler may use it.
int DecimalReversed(long long v, char (&tmp)[24]) {
    int n = 0;
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        tmp[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        tmp[n++] = '-';
    return n;
}

// Decimal, at least `width` characters, right-aligned with `fill`.
void PutDec(long long v, int width = 0, char fill = ' ') {
    char tmp[24];
    int n = DecimalReversed(v, tmp);
    for (int i = n; i < width; ++i)
        PutChar(fill);
    while (n)
        PutChar(tmp[--n]);
}

// Decimal, left-aligned in `width` characters.
void PutDecLeft(long long v, int width) {
    char tmp[24];
    int n = DecimalReversed(v, tmp);
    const int len = n;
    while (n)
        PutChar(tmp[--n]);
    for (int i = len; i < width; ++i)
        PutChar(' ');
}

// Reads memory that may not be readable: the kernel copies it into the probe pipe and reports
// a bad address instead of faulting. Raw system calls, so no sanitizer looks at the bytes.
bool SafeRead(const void* addr, void* out, std::size_t n) {
    if (g.anProbe[1] < 0 || n == 0 || n > 4096)
        return false;
    const long w = syscall(SYS_write, g.anProbe[1], addr, n);
    if (w <= 0)
        return false;
    char sink[4096];
    const long r = syscall(SYS_read, g.anProbe[0], static_cast<std::size_t>(w) == n ? out : sink, w);
    return w == static_cast<long>(n) && r == w;
}

// Local civil time from seconds since the epoch (no locks, no time zone files).
struct SCivil {
    int year, month, day, hour, minute, second;
};
SCivil CivilTime(long long t) {
    long long days = t / 86400, rem = t % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    SCivil c{};
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
    c.hour = static_cast<int>(rem / 3600);
    c.minute = static_cast<int>(rem / 60 % 60);
    c.second = static_cast<int>(rem % 60);
    return c;
}

long long NowLocal() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) + g.nGmtOffset;
}

// "%d/%d/%d %02d:%02d:%02d" (month, day, year, time) into the report.
void PutUsTime(const SCivil& c, bool evenSeconds) {
    PutDec(c.month);
    PutChar('/');
    PutDec(c.day);
    PutChar('/');
    PutDec(c.year);
    PutChar(' ');
    PutDec(c.hour, 2, '0');
    PutChar(':');
    PutDec(c.minute, 2, '0');
    PutChar(':');
    PutDec(evenSeconds ? c.second & ~1 : c.second, 2, '0');
}

// Appends a number (not negative) with leading zeros to a text.
void AppendNumber(char* dst, std::size_t cap, long long v, int width) {
    char tmp[24];
    int n = DecimalReversed(v, tmp);
    while (n < width)
        tmp[n++] = '0';
    char out[24];
    int i = 0;
    while (n)
        out[i++] = tmp[--n];
    out[i] = 0;
    Append(dst, cap, out);
}

// --- /proc/self/maps ---

std::uintptr_t ParseHex(const char*& p) {
    std::uintptr_t v = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            v = v * 16 + static_cast<std::uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
        else
            return v;
    }
}

void ReadMappings() {
    g_mappingCount = 0;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::size_t len = 0;
    for (;;) {
        const ssize_t r = read(fd, g_maps + len, sizeof g_maps - 1 - len);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        len += static_cast<std::size_t>(r);
        if (len == sizeof g_maps - 1)
            break;
    }
    close(fd);
    g_maps[len] = 0;
    char* p = g_maps;
    while (*p && g_mappingCount < kMaxMappings) {
        char* line = p;
        while (*p && *p != '\n')
            ++p;
        if (*p)
            *p++ = 0;
        const char* q = line;
        SMapping m{};
        m.start = ParseHex(q);
        if (*q++ != '-')
            continue;
        m.end = ParseHex(q);
        // perms, offset, device, inode, path
        while (*q == ' ')
            ++q;
        while (*q && *q != ' ')
            ++q;
        while (*q == ' ')
            ++q;
        m.offset = ParseHex(q);
        for (int field = 0; field < 2; ++field) {
            while (*q == ' ')
                ++q;
            while (*q && *q != ' ')
                ++q;
        }
        while (*q == ' ')
            ++q;
        m.path = q;
        g_mappings[g_mappingCount++] = m;
    }
}

const SMapping* FindMapping(std::uintptr_t addr) {
    for (int i = 0; i < g_mappingCount; ++i)
        if (addr >= g_mappings[i].start && addr < g_mappings[i].end)
            return &g_mappings[i];
    return nullptr;
}

const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/')
            base = p + 1;
    return base;
}

// The start of the module (lowest mapping of the same file) that holds the address.
std::uintptr_t ModuleBase(const SMapping* m) {
    std::uintptr_t base = m->start;
    for (int i = 0; i < g_mappingCount; ++i)
        if (g_mappings[i].offset == 0 && std::strcmp(g_mappings[i].path, m->path) == 0 && g_mappings[i].start <= base)
            base = g_mappings[i].start;
    return base;
}

// --- /proc numbers ---

// The value (in kB) of a "Name:   value kB" line of a /proc file.
long long ProcValue(const char* file, const char* name) {
    char buf[8192];
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return 0;
    buf[n] = 0;
    const std::size_t nameLen = Len(name);
    for (const char* p = buf; *p;) {
        if (std::strncmp(p, name, nameLen) == 0 && p[nameLen] == ':') {
            p += nameLen + 1;
            while (*p == ' ' || *p == '\t')
                ++p;
            long long v = 0;
            while (*p >= '0' && *p <= '9')
                v = v * 10 + (*p++ - '0');
            return v;
        }
        while (*p && *p != '\n')
            ++p;
        if (*p)
            ++p;
    }
    return 0;
}

// --- the report ---

struct SRegisters {
    std::uint64_t rdi, rsi, rax, rbx, rcx, rdx, r8, r9, r10, r11, r12, r13, r14, r15, rip, rbp, rsp;
    std::uint32_t eflags, cs, ss;
    std::uint64_t err;
    bool valid;
};

SRegisters RegistersOf(const ucontext_t* uc) {
    SRegisters r{};
#if defined(__x86_64__)
    if (uc) {
        const greg_t* gr = uc->uc_mcontext.gregs;
        r.rdi = static_cast<std::uint64_t>(gr[REG_RDI]);
        r.rsi = static_cast<std::uint64_t>(gr[REG_RSI]);
        r.rax = static_cast<std::uint64_t>(gr[REG_RAX]);
        r.rbx = static_cast<std::uint64_t>(gr[REG_RBX]);
        r.rcx = static_cast<std::uint64_t>(gr[REG_RCX]);
        r.rdx = static_cast<std::uint64_t>(gr[REG_RDX]);
        r.r8 = static_cast<std::uint64_t>(gr[REG_R8]);
        r.r9 = static_cast<std::uint64_t>(gr[REG_R9]);
        r.r10 = static_cast<std::uint64_t>(gr[REG_R10]);
        r.r11 = static_cast<std::uint64_t>(gr[REG_R11]);
        r.r12 = static_cast<std::uint64_t>(gr[REG_R12]);
        r.r13 = static_cast<std::uint64_t>(gr[REG_R13]);
        r.r14 = static_cast<std::uint64_t>(gr[REG_R14]);
        r.r15 = static_cast<std::uint64_t>(gr[REG_R15]);
        r.rip = static_cast<std::uint64_t>(gr[REG_RIP]);
        r.rbp = static_cast<std::uint64_t>(gr[REG_RBP]);
        r.rsp = static_cast<std::uint64_t>(gr[REG_RSP]);
        r.eflags = static_cast<std::uint32_t>(gr[REG_EFL]);
        const auto csgsfs = static_cast<std::uint64_t>(gr[REG_CSGSFS]);
        r.cs = static_cast<std::uint32_t>(csgsfs & 0xFFFF);
        r.ss = static_cast<std::uint32_t>((csgsfs >> 48) & 0xFFFF);
        r.err = static_cast<std::uint64_t>(gr[REG_ERR]);
        r.valid = true;
    }
#else
    (void)uc;
#endif
    return r;
}

void PutRegLine(const char* n1, std::uint64_t v1, const char* n2, std::uint64_t v2, const char* n3, std::uint64_t v3,
                bool third32 = false) {
    Put(n1);
    Put("0x");
    PutHex(v1, 16);
    Put("  ");
    Put(n2);
    Put("0x");
    PutHex(v2, 16);
    if (n3) {
        Put("  ");
        Put(n3);
        Put("0x");
        PutHex(v3, third32 ? 8 : 16);
    }
    Put("\r\n");
}

// Gives the prepared report file its name "CrashLog_<time>.txt" (with the process id added
// when a report of the same second exists).
void NameReportFile(const SCivil& c) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        char* path = g.szReportPath;
        path[0] = 0;
        Append(path, sizeof g.szReportPath, g.szProtocolDir);
        Append(path, sizeof g.szReportPath, "CrashLog_");
        AppendNumber(path, sizeof g.szReportPath, c.year, 4);
        AppendNumber(path, sizeof g.szReportPath, c.month, 2);
        AppendNumber(path, sizeof g.szReportPath, c.day, 2);
        Append(path, sizeof g.szReportPath, "_");
        AppendNumber(path, sizeof g.szReportPath, c.hour, 2);
        AppendNumber(path, sizeof g.szReportPath, c.minute, 2);
        AppendNumber(path, sizeof g.szReportPath, c.second, 2);
        if (attempt == 1) {
            Append(path, sizeof g.szReportPath, "_");
            AppendNumber(path, sizeof g.szReportPath, getpid(), 1);
        }
        Append(path, sizeof g.szReportPath, ".txt");
        int rc;
        if (g.bUnnamed) {
            char fdPath[64] = "/proc/self/fd/";
            AppendNumber(fdPath, sizeof fdPath, g.hReport, 1);
            rc = linkat(AT_FDCWD, fdPath, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
        } else {
            // rename replaces silently: refuse an existing name first.
            struct stat st {};
            rc = stat(path, &st) == 0 ? (errno = EEXIST, -1) : rename(g.szTempPath, path);
        }
        if (rc == 0 || errno != EEXIST)
            return;
    }
}

void WriteStackDump(const SRegisters& r) {
    Put("\r\n\r\nStack:\r\n");
    std::uintptr_t sp = r.rsp & ~static_cast<std::uintptr_t>(7);
    const SMapping* m = r.valid ? FindMapping(sp) : nullptr;
    if (!m && r.valid) {
        // A stack that overflowed: the pointer lies below the stack, the dump starts at its end.
        for (int i = 0; i < g_mappingCount; ++i)
            if (g_mappings[i].start > sp && g_mappings[i].start - sp < (1u << 20) &&
                (!m || g_mappings[i].start < m->start))
                m = &g_mappings[i];
        if (m)
            sp = m->start;
    }
    if (!m) {
        Put("Exc encountered during stack dump.\r\n");
        return;
    }
    std::uintptr_t words = (m->end - sp) / 8;
    if (words > kMaxStackWords)
        words = kMaxStackWords;
    for (std::uintptr_t i = 0; i < words; i += 4) {
        const std::uintptr_t addr = sp + i * 8;
        std::uint64_t v[4] = {};
        const int n = static_cast<int>(words - i < 4 ? words - i : 4);
        if (!SafeRead(reinterpret_cast<const void*>(addr), v, static_cast<std::size_t>(n) * 8)) {
            Put("Exc encountered during stack dump.\r\n");
            return;
        }
        Put("0x");
        PutHex(addr, 16);
        Put(": ");
        for (int k = 0; k < 4; ++k) {
            if (k < n) {
                PutHex(v[k], 16);
                PutChar(' ');
            } else {
                Put("                 "); // keeps the characters column in line
            }
        }
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(v);
        for (int b = 0; b < n * 8; ++b)
            PutChar(bytes[b] < 32 || bytes[b] == 127 ? '.' : static_cast<char>(bytes[b]));
        Put("\r\n");
    }
}

void WriteBacktrace() {
    Put("\r\nBacktrace:\r\n");
    void* frames[64];
    const int n = backtrace(frames, 64);
    for (int i = 0; i < n; ++i) {
        const auto addr = reinterpret_cast<std::uintptr_t>(frames[i]);
        Put("#");
        PutDec(i, 2);
        Put(" 0x");
        PutHex(addr, 16);
        if (const SMapping* m = FindMapping(addr); m && m->path[0]) {
            Put(" ");
            Put(BaseName(m->path));
            Put("+0x");
            const std::uintptr_t base = ModuleBase(m);
            PutHex(addr - base, 8);
        }
        Put("\r\n");
    }
}

void WriteModules() {
    Put("\r\n");
    int count = 0;
    for (int i = 0; i < g_mappingCount; ++i) {
        const SMapping& m = g_mappings[i];
        if (m.path[0] != '/' || m.offset != 0)
            continue;
        // A file mapped from its start that begins with an executable image header.
        char magic[4];
        if (!SafeRead(reinterpret_cast<const void*>(m.start), magic, 4) || magic[0] != 0x7F || magic[1] != 'E' ||
            magic[2] != 'L' || magic[3] != 'F')
            continue;
        std::uintptr_t end = m.end;
        for (int k = i + 1; k < g_mappingCount && std::strcmp(g_mappings[k].path, m.path) == 0; ++k)
            end = g_mappings[k].end;
        struct stat st {};
        const bool hasStat = stat(m.path, &st) == 0;
        Put("Module ");
        PutDec(++count);
        Put("\r\n");
        Put(m.path);
        Put("\r\nImage Base: 0x");
        PutHex(m.start, 16);
        Put("  Image Size: 0x");
        PutHex(end - m.start, 8);
        Put("\r\nChecksum:   0x00000000  Time Stamp: 0x");
        PutHex(hasStat ? static_cast<std::uint64_t>(st.st_mtime) & 0xFFFFFFFFu : 0, 8);
        Put("\r\nFile Size:  ");
        PutDecLeft(hasStat ? static_cast<long long>(st.st_size) : 0, 10);
        Put("  File Time:  ");
        if (hasStat)
            PutUsTime(CivilTime(static_cast<long long>(st.st_mtime) + g.nGmtOffset), false);
        Put("\r\nVersion Information:\r\n   Company:    \r\n   Product:    \r\n   FileDesc:   \r\n"
            "   FileVer:    0.0.0.0\r\n   ProdVer:    0.0.0.0\r\n\r\n");
    }
}

// A signal sent by a process (kill, sigqueue, tgkill, raise) rather than raised by a fault: its
// siginfo names the sender.
bool IsSentSignal(int siCode) {
    return siCode == SI_USER || siCode == SI_QUEUE || siCode == SI_TKILL;
}

void WriteReport(std::uint32_t code, const char* callerText, const ucontext_t* uc, const siginfo_t* info) {
    Trace("RecordException ");
    Trace(callerText);
    Trace("\n");
    const SCivil now = CivilTime(NowLocal());
    NameReportFile(now);
    ReadMappings();
    const SRegisters r = RegistersOf(uc);
    g_outLen = 0;

    const SMapping* faultModule = r.valid ? FindMapping(r.rip) : nullptr;
    Put(g.szProgramName);
    Put(" caused ");
    Put(ExceptionDescription(code));
    Put(" (0x");
    PutHex(code, 8);
    Put(") \r\nin module ");
    Put(faultModule && faultModule->path[0] == '/' ? BaseName(faultModule->path) : "Unknown");
    Put(" at ");
    PutHex(r.cs, 4);
    Put(":");
    PutHex(r.rip, 16);
    Put(".\r\n\r\n");

    Put("Exc handler called in ");
    Put(callerText);
    Put(".\r\n");
    Put("Error occurred at ");
    PutUsTime(now, true);
    Put(".\r\n");
    Put(g.szVersion);
    Put(", run by ");
    Put(g.szUserName[0] ? g.szUserName : "Unknown");
    Put(".\r\n");
    Put("Operating system:  ");
    Put(g.szOsText);
    Put(".\r\n");
    PutDec(g.nProcessors);
    Put(" processor(s), type ");
#if defined(__x86_64__)
    PutDec(8664);
#else
    PutDec(0);
#endif
    Put(".\r\n");

    const long long totalKb = ProcValue("/proc/meminfo", "MemTotal");
    const long long availKb = ProcValue("/proc/meminfo", "MemAvailable");
    const long long swapKb = ProcValue("/proc/meminfo", "SwapTotal");
    const long long swapFreeKb = ProcValue("/proc/meminfo", "SwapFree");
    const long long vmKb = ProcValue("/proc/self/status", "VmSize");
    const long long userSpaceMb = 134217728; // 47-bit user address space of x86-64
    PutDec(totalKb > 0 ? (totalKb - availKb) * 100 / totalKb : 0);
    Put("% memory in use.\r\n");
    PutDec(totalKb / 1024);
    Put(" MBytes physical memory.\r\n");
    PutDec(availKb / 1024);
    Put(" MBytes physical memory free.\r\n");
    PutDec(swapKb / 1024);
    Put(" MBytes paging file.\r\n");
    PutDec(swapFreeKb / 1024);
    Put(" MBytes paging file free.\r\n");
    PutDec(userSpaceMb);
    Put(" MBytes user address space.\r\n");
    PutDec(userSpaceMb - vmKb / 1024);
    Put(" MBytes user address space free.\r\n");

    if (info && IsSentSignal(info->si_code)) {
        // Another process (or this one) sent the signal: si_addr holds no address then, its
        // bytes are the sender's process and user id.
        Put("Signal ");
        PutDec(info->si_signo);
        Put(" was sent by process ");
        PutDec(info->si_pid);
        Put(" (user ");
        PutDec(info->si_uid);
        Put(").\r\n");
    } else if (info && code == EXC_ACCESS_VIOLATION && info->si_signo == SIGSEGV) {
        Put((r.err & 2) ? "Write to" : "Read from");
        Put(" location ");
        PutHex(reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
        Put(" caused an access violation.\r\n");
    }

    Put("\r\nContext:\r\n");
    PutRegLine("RDI:    ", r.rdi, "RSI: ", r.rsi, "RAX:   ", r.rax);
    PutRegLine("RBX:    ", r.rbx, "RCX: ", r.rcx, "RDX:   ", r.rdx);
    PutRegLine("R8:     ", r.r8, "R9:  ", r.r9, "R10:   ", r.r10);
    PutRegLine("R11:    ", r.r11, "R12: ", r.r12, "R13:   ", r.r13);
    PutRegLine("R14:    ", r.r14, "R15: ", r.r15, nullptr, 0);
    PutRegLine("RIP:    ", r.rip, "RBP: ", r.rbp, "SegCs: ", r.cs, true);
    Put("EFlags: 0x");
    PutHex(r.eflags, 8);
    Put("  RSP: 0x");
    PutHex(r.rsp, 16);
    Put("  SegSs: 0x");
    PutHex(r.ss, 8);
    Put("\r\n");

    Put("\r\nBytes at CS:RIP:\r\n");
    for (int i = 0; i < 16; ++i) {
        unsigned char b = 0;
        if (r.valid && SafeRead(reinterpret_cast<const void*>(r.rip + static_cast<std::uint64_t>(i)), &b, 1)) {
            PutHex(b, 2);
            PutChar(' ');
        } else {
            Put("?? ");
        }
    }

    WriteStackDump(r);
    WriteBacktrace();
    WriteModules();
    Put("\r\n===== [end of Crash_Log.txt] =====\r\n");
    Flush();
    if (g.hReport >= 0)
        fsync(g.hReport);
    std::atomic_ref<dword>(gTVS.dwActionFlags).fetch_or(ACTION_CRASH_REPORTED, std::memory_order_relaxed);
}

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

std::string SettingsKey() {
    return std::string(gTVS.szRegBase) + "\\Application";
}

CrashReportMailer g_mailer;
std::mutex g_mailerLock;

} // namespace

const char* ExceptionDescription(std::uint32_t code) {
    static constexpr struct {
        std::uint32_t code;
        const char* text;
    } kTable[] = {
        {0x40010005u, "a Control-C"},
        {0x40010008u, "a Control-Break"},
        {0x80000002u, "a Datatype Misalignment"},
        {0x80000003u, "a Breakpoint"},
        {0xC0000005u, "an Access Violation"},
        {0xC0000006u, "an In Page Error"},
        {0xC0000017u, "a No Memory"},
        {0xC000001Du, "an Illegal Instruction"},
        {0xC0000025u, "a Noncontinuable Exception"},
        {0xC0000026u, "an Invalid Disposition"},
        {0xC000008Cu, "a Array Bounds Exceeded"},
        {0xC000008Du, "a Float Denormal Operand"},
        {0xC000008Eu, "a Float Divide by Zero"},
        {0xC000008Fu, "a Float Inexact Result"},
        {0xC0000090u, "a Float Invalid Operation"},
        {0xC0000091u, "a Float Overflow"},
        {0xC0000092u, "a Float Stack Check"},
        {0xC0000093u, "a Float Underflow"},
        {0xC0000094u, "an Integer Divide by Zero"},
        {0xC0000095u, "an Integer Overflow"},
        {0xC0000096u, "a Privileged Instruction"},
        {0xC00000FDu, "a Stack Overflow"},
        {0xC0000142u, "a DLL Initialization Failed"},
        {0xE06D7363u, "a Microsoft C++ Exception"},
    };
    for (const auto& row : kTable)
        if (row.code == code)
            return row.text;
    return "an Unknown exception type";
}

std::uint32_t ExceptionCodeOfSignal(int sig, int siCode, std::uintptr_t faultAddress, std::uintptr_t stackPointer) {
    switch (sig) {
    case SIGSEGV: {
        // A fault just below the stack pointer is the stack running out.
        const std::uintptr_t distance =
            faultAddress > stackPointer ? faultAddress - stackPointer : stackPointer - faultAddress;
        return stackPointer != 0 && distance < 65536 ? EXC_STACK_OVERFLOW : EXC_ACCESS_VIOLATION;
    }
    case SIGBUS:
        return siCode == BUS_ADRALN ? EXC_DATATYPE_MISALIGNMENT : EXC_IN_PAGE_ERROR;
    case SIGFPE:
        switch (siCode) {
        case FPE_INTDIV:
            return EXC_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF:
            return 0xC0000095u;
        case FPE_FLTDIV:
            return EXC_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
            return 0xC0000091u;
        case FPE_FLTUND:
            return 0xC0000093u;
        case FPE_FLTRES:
            return 0xC000008Fu;
        case FPE_FLTSUB:
            return 0xC000008Cu;
        default:
            return 0xC0000090u;
        }
    case SIGILL:
        return siCode == ILL_PRVOPC || siCode == ILL_PRVREG ? EXC_PRIV_INSTRUCTION : EXC_ILLEGAL_INSTRUCTION;
    case SIGABRT:
        return EXC_NONCONTINUABLE;
    default:
        return static_cast<std::uint32_t>(sig);
    }
}

int InstallCrashGuardThreadStack() {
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

// --- the report at the next start ---

void SetCrashReportMailer(CrashReportMailer mailer) {
    std::lock_guard lock(g_mailerLock);
    g_mailer = std::move(mailer);
}

std::vector<std::string> FindCrashReports(const std::string& protocolDir, const std::string& lastSeen) {
    std::vector<std::string> names;
    DIR* dir = opendir(protocolDir.c_str());
    if (!dir)
        return names;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind("CrashLog_", 0) == 0 && name.size() > 13 && name.compare(name.size() - 4, 4, ".txt") == 0 &&
            name > lastSeen)
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

int OfferCrashReports() {
    CSettingsStore& settings = Settings();
    const std::string key = SettingsKey();
    const std::string to = settings.GetValue(key, "CrashReportTo").value_or("");
    if (to.empty())
        return 0;
    const std::string seen = settings.GetValue(key, "CrashReportSeen").value_or("");
    const std::vector<std::string> reports = FindCrashReports(GetProtocolPath(), seen);
    if (reports.empty())
        return 0;
    const std::string newest = reports.back();
    settings.SetValue(key, "CrashReportSeen", newest);
    const std::string file = GetProtocolPath() + newest;
    if (MessageBox(FormatStrId(29501, "ss", newest.c_str(), to.c_str()), GetProgramName(2),
                   MB_YESNO | MB_ICONQUESTION) != IDYES)
        return 0;
    CrashReportMailer mailer;
    {
        std::lock_guard lock(g_mailerLock);
        mailer = g_mailer;
    }
    return mailer && mailer(to, "CrashLog", " ", file) == 1 ? 1 : 0;
}
