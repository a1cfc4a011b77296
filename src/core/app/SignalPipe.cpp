#include "core/app/SignalPipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

// Only a write to the pipe. errno is kept for the code the signal interrupted: the write may
// change it (EAGAIN when the pipe is full).
void OnSignal(int sig, siginfo_t* info, void*) {
    const int savedErrno = errno;
    const SSignalNote note{sig, info && info->si_code == SI_QUEUE ? info->si_value.sival_int : 0};
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &note, sizeof note);
    errno = savedErrno;
}

} // namespace

bool InstallSignalPipe(bool service) {
    if (g_signalPipe[0] < 0 && pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_signalPipe[0] = g_signalPipe[1] = -1;
        return false;
    }
    struct sigaction sa {};
    sa.sa_sigaction = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    bool ok = sigaction(SIGTERM, &sa, nullptr) == 0 && sigaction(SIGINT, &sa, nullptr) == 0;
    if (service)
        ok = ok && sigaction(SIGUSR1, &sa, nullptr) == 0 && sigaction(SIGUSR2, &sa, nullptr) == 0;
    return ok;
}

int SignalPipeReadEnd() {
    return g_signalPipe[0];
}

bool ReadSignalNote(SSignalNote& note) {
    return g_signalPipe[0] >= 0 && read(g_signalPipe[0], &note, sizeof note) == static_cast<ssize_t>(sizeof note);
}
