// Modem lines for pseudo-terminals, preloaded into the program under test (LD_PRELOAD).
//
// A pseudo-terminal carries bytes only: TIOCMGET, TIOCMBIS and TIOCMBIC fail on it and
// TIOCGICOUNT counts nothing. For the descriptors opened on the pseudo-terminals named in
// TLN_SIM_MODEM_LINES ("<pty path>=<lines file>;..."), this library answers those requests (and
// TIOCMSET) from the lines file (tests/sim/ModemLinesFile.h) that the simulator in the test
// process maps too: the program's DTR and RTS go into it, CTS, DSR, DCD and RI and their change
// counts come out of it. Every other call goes to the next ioctl (the C library's, or the one of
// a sanitizer runtime loaded after this library).
//
// Built without sanitizers and without C++ library calls: it runs inside any program, from its
// first ioctl on. The files are mapped once and stay mapped for the life of the process.

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ModemLinesFile.h"

namespace {

constexpr int kMostPorts = 8;

struct SPort {
    char path[128];
    SModemLinesFile* lines;
};

SPort g_ports[kMostPorts];
int g_portCount = 0;
pthread_once_t g_once = PTHREAD_ONCE_INIT;

using IoctlFn = int (*)(int, unsigned long, void*);
std::atomic<IoctlFn> g_next{nullptr};

SModemLinesFile* MapLines(const char* file) {
    const int fd = open(file, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void* at = mmap(nullptr, sizeof(SModemLinesFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (at == MAP_FAILED)
        return nullptr;
    auto* lines = static_cast<SModemLinesFile*>(at);
    if (lines->magic != SModemLinesFile::kMagic) {
        munmap(at, sizeof(SModemLinesFile));
        return nullptr;
    }
    return lines;
}

// Reads TLN_SIM_MODEM_LINES: entries "<pty path>=<lines file>" separated by ';'. An entry whose
// file does not map is left out (its descriptor behaves as the plain pseudo-terminal it is).
void ReadPorts() {
    const char* list = getenv("TLN_SIM_MODEM_LINES");
    while (list && *list && g_portCount < kMostPorts) {
        const char* end = strchr(list, ';');
        const size_t length = end ? static_cast<size_t>(end - list) : strlen(list);
        const char* equals = static_cast<const char*>(memchr(list, '=', length));
        char file[PATH_MAX];
        if (equals) {
            const size_t pathLength = static_cast<size_t>(equals - list);
            const size_t fileLength = length - pathLength - 1;
            SPort& port = g_ports[g_portCount];
            if (pathLength > 0 && pathLength < sizeof port.path && fileLength > 0 && fileLength < sizeof file) {
                memcpy(port.path, list, pathLength);
                port.path[pathLength] = '\0';
                memcpy(file, equals + 1, fileLength);
                file[fileLength] = '\0';
                port.lines = MapLines(file);
                if (port.lines)
                    ++g_portCount;
            }
        }
        list = end ? end + 1 : nullptr;
    }
}

// The lines of the descriptor's pseudo-terminal, or null when it is none of ours.
SModemLinesFile* LinesOf(int fd) {
    pthread_once(&g_once, ReadPorts);
    if (g_portCount == 0 || fd < 0)
        return nullptr;
    char link[64];
    char path[128];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return nullptr;
    path[n] = '\0';
    for (int i = 0; i < g_portCount; ++i)
        if (strcmp(g_ports[i].path, path) == 0)
            return g_ports[i].lines;
    return nullptr;
}

int Fail(int error) {
    errno = error;
    return -1;
}

// Sets, adds or takes away output lines (TIOCMSET, TIOCMBIS, TIOCMBIC).
int ChangeOutputs(SModemLinesFile& f, unsigned long request, const int* bits) {
    if (!bits)
        return Fail(EFAULT);
    const std::uint32_t given = static_cast<std::uint32_t>(*bits) & SModemLinesFile::kOutputs;
    LockModemLines(f);
    const std::uint32_t before = f.host;
    if (request == TIOCMSET)
        f.host = given;
    else if (request == TIOCMBIS)
        f.host |= given;
    else
        f.host &= ~given;
    if (f.host != before) {
        ++f.hostChanges;
        f.hostChangedMs = ModemLinesNowMs();
        SettleModemLines(f);
    }
    UnlockModemLines(f);
    return 0;
}

int Answer(SModemLinesFile& f, unsigned long request, void* arg) {
    switch (request) {
    case TIOCMGET: {
        if (!arg)
            return Fail(EFAULT);
        LockModemLines(f);
        const std::uint32_t bits = f.host | f.inputs;
        UnlockModemLines(f);
        *static_cast<int*>(arg) = static_cast<int>(bits);
        return 0;
    }
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
        return ChangeOutputs(f, request, static_cast<const int*>(arg));
    case TIOCGICOUNT: {
        if (!arg)
            return Fail(EFAULT);
        serial_icounter_struct counts{};
        LockModemLines(f);
        counts.cts = static_cast<int>(f.counts[0]);
        counts.dsr = static_cast<int>(f.counts[1]);
        counts.dcd = static_cast<int>(f.counts[2]);
        counts.rng = static_cast<int>(f.counts[3]);
        UnlockModemLines(f);
        memcpy(arg, &counts, sizeof counts);
        return 0;
    }
    default:
        return -2; // not ours
    }
}

bool IsModemRequest(unsigned long request) {
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC ||
           request == TIOCGICOUNT;
}

} // namespace

// The C library declares ioctl as not throwing; the definition has to say the same.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (IsModemRequest(request))
        if (SModemLinesFile* lines = LinesOf(fd)) {
            const int rc = Answer(*lines, request, arg);
            if (rc != -2)
                return rc;
        }
    IoctlFn next = g_next.load(std::memory_order_acquire);
    if (!next) {
        next = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
        if (!next)
            return Fail(ENOSYS);
        g_next.store(next, std::memory_order_release);
    }
    return next(fd, request, arg);
}
