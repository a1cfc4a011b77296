// The crash report: the async-signal-safe output, the process's mappings and numbers from
// /proc, the registers, the stack, the backtrace and the modules.
#include "core/crash/CrashReportWriter.h"

#include "core/crash/CrashGuard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"

namespace crashguard {

// Set up by InstallCrashGuard.
SGuard g;

namespace {

// PutChar flushes as soon as more than 7168 characters are waiting, so the index into the 8192
// bytes of g_out stays in range.
constexpr std::size_t kFlushAt = 7168;
// Limits the stack dump to 3072 words of 8 bytes, which is 24576 bytes or 768 lines of four words.
constexpr int kMaxStackWords = 3072;

// Large work areas of the report, outside any stack.
char g_out[8192];
std::size_t g_outLen;
// Holds the text of the mappings. ReadMappings cuts it into lines in place and the paths in
// g_mappings point into it, so it must stay unchanged while they are in use.
char g_maps[1 << 20];

struct SMapping {
    std::uintptr_t start, end, offset;
    const char* path; // into g_maps; "" for anonymous memory
};
constexpr int kMaxMappings = 8192;
SMapping g_mappings[kMaxMappings];
int g_mappingCount;

} // namespace

// --- async-signal-safe helpers ---

std::size_t Len(const char* s) {
    std::size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// cap must be at least 1, because the terminator is written even when no character fits. With cap
// 4, "abcdef" becomes "abc".
void Copy(char* dst, std::size_t cap, const char* src) {
    std::size_t i = 0;
    for (; src[i] && i + 1 < cap; ++i)
        dst[i] = src[i];
    dst[i] = 0;
}

void Append(char* dst, std::size_t cap, const char* src) {
    const std::size_t n = Len(dst);
    // A full dst still has its terminator at cap - 1, so the rest passed to Copy is at least 1 and
    // the text simply stays as it is.
    if (n < cap)
        Copy(dst + n, cap - n, src);
}

// The kernel may take only part of the bytes, so the loop goes on with the rest. An interrupted
// call is repeated; any other error, or a write of nothing, drops the remaining bytes without a
// message.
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
    // Without a report file the text is dropped, but the buffer is still emptied so that PutChar
    // keeps having room.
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

// Prints exactly `digits` digits, at most 16 because of tmp, and drops higher ones: 0x1234 with
// two digits gives "34".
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
    // Negated as an unsigned number, because the smallest long long has no positive counterpart
    // and negating it directly would overflow.
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    // The body runs at least once, so zero gives the digit "0" instead of an empty text.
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
    // The sign counts toward the width, and a number that is already wider is printed in full. 7
    // with width 2 and fill '0' gives "07".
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
    // The limit of 4096 is the size of sink below and keeps a request small enough for the pipe.
    // An unopened pipe makes every read fail.
    if (g.anProbe[1] < 0 || n == 0 || n > 4096)
        return false;
    // For an unreadable address the call returns an error and nothing is left in the pipe.
    const long w = syscall(SYS_write, g.anProbe[1], addr, n);
    if (w <= 0)
        return false;
    char sink[4096];
    // Whatever went into the pipe must come out again, or the next call would read these bytes as
    // its own. When the kernel could copy only part, the part goes to sink, so `out` receives
    // nothing unless all n bytes were available.
    const long r = syscall(SYS_read, g.anProbe[0], static_cast<std::size_t>(w) == n ? out : sink, w);
    return w == static_cast<long>(n) && r == w;
}

// Local civil time from seconds since the epoch (no locks, no time zone files).
struct SCivil {
    int year, month, day, hour, minute, second;
};
// Counts days from 1 March of year 0, so that a leap day is the last day of its year, and splits
// them into eras of 400 years with 146097 days each. For t = 0 the days are 719468, era is 4, doe
// 135080, yoe 369, doy 306 and mp 10, which gives 1 January 1970.
SCivil CivilTime(long long t) {
    long long days = t / 86400, rem = t % 86400;
    // Division rounds toward zero, so times before 1970 need a correction: t = -1 gives rem -1,
    // which becomes 86399 on the day before, 23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    days += 719468;
    // Rounds down for negative day counts as well, which keeps doe between 0 and 146096.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    // Takes the leap days out of doe before dividing by 365, so that the last day of a leap year
    // does not count as a further year.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March as 0. Five months in a row from there have 153 days, which
    // lets one formula give the month and, two lines on, the day within it.
    const long long mp = (5 * doy + 2) / 153;
    SCivil c{};
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
    c.hour = static_cast<int>(rem / 3600);
    c.minute = static_cast<int>(rem / 60 % 60);
    c.second = static_cast<int>(rem % 60);
    return c;
}

long long NowLocal() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The offset was taken at installation, so a change to or from summer time since then does not
    // show in the report.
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
    // Clearing the lowest bit rounds down to an even second: 37 is printed as 36.
    PutDec(evenSeconds ? c.second & ~1 : c.second, 2, '0');
}

// Appends a number (not negative) with leading zeros to a text.
void AppendNumber(char* dst, std::size_t cap, long long v, int width) {
    char tmp[24];
    int n = DecimalReversed(v, tmp);
    // The digits are still reversed here, so zeros added at the end become leading ones: 7 with
    // width 2 is held as "70" and comes out as "07". The width must stay below 24 to leave room
    // for the terminator.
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
    // Leaves p on the first character that is no lower-case hex digit, so the caller can check the
    // separator there. With no digit at all the result is 0 and p does not move.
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
        // The file arrives in pieces, so reading goes on until the end or until the buffer is
        // full. One byte is kept back for the terminator.
        const ssize_t r = read(fd, g_maps + len, sizeof g_maps - 1 - len);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        len += static_cast<std::size_t>(r);
        // A longer list is cut off here, possibly in the middle of its last line.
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
        // Ending the line in place makes its path a string of its own without copying it.
        if (*p)
            *p++ = 0;
        const char* q = line;
        SMapping m{};
        m.start = ParseHex(q);
        // A line that does not start with an address range is skipped; p already stands on the
        // next line, so the loop moves on.
        if (*q++ != '-')
            continue;
        m.end = ParseHex(q);
        // perms, offset, device, inode, path
        while (*q == ' ')
            ++q;
        // Steps over the permissions. In "1000-3000 r-xp 00002000 08:01 42 /lib/a.so", q then
        // reaches the offset 00002000, and the loop after it passes 08:01 and 42.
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
        // Everything up to the end of the line belongs to the path, including spaces. Without a
        // path q stands on the terminator, which gives the empty string.
        m.path = q;
        g_mappings[g_mappingCount++] = m;
    }
}

// The end address is exclusive, as in the kernel's list. The result points into g_mappings and
// holds until ReadMappings runs again; before its first run nothing is found.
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
    // Only mappings that start at offset 0 of the file count. If there is none at or below m, the
    // start of m itself is the result.
    for (int i = 0; i < g_mappingCount; ++i)
        if (g_mappings[i].offset == 0 && std::strcmp(g_mappings[i].path, m->path) == 0 && g_mappings[i].start <= base)
            base = g_mappings[i].start;
    return base;
}

// --- /proc numbers ---

// The value (in kB) of a "Name:   value kB" line of a /proc file.
long long ProcValue(const char* file, const char* name) {
    // Only the first 8191 bytes of the file are searched.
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
        // The colon must follow directly, so a longer name that merely begins with this one does
        // not match.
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
    // A missing name gives 0, the same as a file that can't be opened or read.
    return 0;
}

// --- the report ---

SRegisters RegistersOf(const ucontext_t* uc) {
    // Everything starts at zero, and valid stays false without a context or on another processor
    // type. Callers check valid before they use rip or rsp as an address.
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
        // One 64-bit slot packs several segment registers: CS in the lowest 16 bits and SS in the
        // highest. 0x002B000000000033 gives cs 0x33 and ss 0x2B.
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
    // A null n3 leaves the line with two columns.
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
    // The second attempt adds the process id, so id 4321 ends the name in "_4321.txt". The fields
    // run from year to second with leading zeros, because FindCrashReports relies on names sorting
    // by time.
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
            // The entry under /proc/self/fd is a link to the open file; following it gives the
            // unnamed file a directory entry. An existing name is not replaced but reported as
            // EEXIST.
            rc = linkat(AT_FDCWD, fdPath, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
        } else {
            // rename replaces silently: refuse an existing name first.
            struct stat st {};
            // Sets errno as linkat would, so the test below serves both ways of naming.
            rc = stat(path, &st) == 0 ? (errno = EEXIST, -1) : rename(g.szTempPath, path);
        }
        // Only a taken name is worth a second attempt; any other error ends the naming.
        if (rc == 0 || errno != EEXIST)
            return;
    }
}

void WriteStackDump(const SRegisters& r) {
    Put("\r\n\r\nStack:\r\n");
    // Rounded down to a multiple of 8, so that the dump shows whole aligned words.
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
    // Counts the whole words up to the end of the mapping, so the dump does not run into the next
    // one.
    std::uintptr_t words = (m->end - sp) / 8;
    if (words > kMaxStackWords)
        words = kMaxStackWords;
    for (std::uintptr_t i = 0; i < words; i += 4) {
        const std::uintptr_t addr = sp + i * 8;
        std::uint64_t v[4] = {};
        // The last line may hold fewer than four words: with 10 words left in total, the lines
        // have 4, 4 and 2.
        const int n = static_cast<int>(words - i < 4 ? words - i : 4);
        // Being in the list does not mean that memory can be read, as with a guard page, so the
        // words are fetched through the probe pipe.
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
        // Shows the bytes in memory order, which on a little-endian machine is the reverse of the
        // hex digits beside them. Control characters become dots so that they can't break the
        // line.
        for (int b = 0; b < n * 8; ++b)
            PutChar(bytes[b] < 32 || bytes[b] == 127 ? '.' : static_cast<char>(bytes[b]));
        Put("\r\n");
    }
}

void WriteBacktrace() {
    Put("\r\nBacktrace:\r\n");
    void* frames[64];
    // The walk starts in this function, so the first frames are the report's own and the place of
    // the crash comes further down. At most 64 frames are listed.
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
            // The distance from the module's start stays the same wherever the module was loaded,
            // so it can be looked up in the file's symbols.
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
        // Leaves out anonymous memory, names such as "[heap]" and the later parts of a file, so
        // each loaded image gets one entry.
        if (m.path[0] != '/' || m.offset != 0)
            continue;
        // A file mapped from its start that begins with an executable image header.
        char magic[4];
        if (!SafeRead(reinterpret_cast<const void*>(m.start), magic, 4) || magic[0] != 0x7F || magic[1] != 'E' ||
            magic[2] != 'L' || magic[3] != 'F')
            continue;
        std::uintptr_t end = m.end;
        // Mappings of the same file that follow directly belong to the image: 0x1000-0x2000 and
        // 0x2000-0x5000 give a size of 0x4000. An entry with another path ends the run.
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
        // The file's modification time cut to 32 bits, or 0 when the file can't be examined, for
        // instance because it has been deleted.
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
    // The file gets its name before it has content, so a report that breaks off halfway can still
    // be found at the next start.
    NameReportFile(now);
    // Must come before anything that uses FindMapping: the module in the heading, the stack dump,
    // the backtrace and the module list.
    ReadMappings();
    const SRegisters r = RegistersOf(uc);
    g_outLen = 0;

    // Stays null when the instruction pointer lies in no mapping, as after a call through a null
    // pointer; the heading then says "Unknown".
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
    // The test avoids a division by zero when the total could not be read. 16000 kB in total with
    // 4000 kB available gives 75.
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
    // VmSize is in kB while the address space is in MB, where 134217728 MB are 2^47 bytes.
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
        // Bit 1 of the x86 page fault error code is set for a write. Everything else, including a
        // failed instruction fetch, is reported as a read.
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
    // Writes out what is still below the flush limit; it has to happen before fsync, which covers
    // only what the file has received.
    Flush();
    if (g.hReport >= 0)
        fsync(g.hReport);
    // The flags are a plain field that other threads may change at the same time, so the bit is
    // added atomically and their bits are kept.
    std::atomic_ref<dword>(gTVS.dwActionFlags).fetch_or(ACTION_CRASH_REPORTED, std::memory_order_relaxed);
}

} // namespace crashguard
