#pragma once
// A function run in a child process that is stopped at one of its system calls: killed there (as
// a kill -9 or a power cut of the program would stop it), or the call fails (as a full disk or a
// file the program may not change would make it) and the child goes on. The parent traces the
// child and counts its system calls from the start of the function.

#include <signal.h>
#include <stddef.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

namespace storetest {

enum class EChildEnd {
    Stopped,  // the k-th call was reached: the child was killed, or the call failed and fn ended
    Finished, // fn returned before it made k calls
    Failed    // the child could not be traced, or ended otherwise
};

enum class EStopAt {
    Kill, // killed on entering the k-th system call (calls 1..k-1 are done)
    Fail  // the k-th call that changes or opens a file fails with EIO instead of being made
};

// Whether the descriptor of the traced process is open on a file of a folder (not a pipe or a
// terminal: the sanitizers' runtime writes into a pipe of its own to probe memory).
inline bool IsFileDescriptor(pid_t pid, unsigned long long fd) {
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char target[8] = {};
    return readlink(link.c_str(), target, sizeof target) > 0 && target[0] == '/' &&
           std::string_view(target, 5) != "/dev/";
}

// Whether failing the call tells how the program meets a disk that refuses it: the calls that
// open, write, flush, rename or remove files. Other calls (memory, locks, time) are not failed:
// the sanitizers' own runtime stops a process whose memory calls fail.
inline bool IsFileCall(pid_t pid, const __ptrace_syscall_info& info) {
#if defined(__x86_64__)
    switch (info.entry.nr) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_ftruncate:
        return IsFileDescriptor(pid, info.entry.args[0]);
    case SYS_openat:
    case SYS_open:
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_mkdir:
    case SYS_mkdirat:
        return true;
    default:
        return false;
    }
#else
    (void)pid;
    (void)info;
    return false;
#endif
}

// True where a call can be made to fail (the registers of a system call are set per machine).
inline bool CanFailSystemCalls() {
#if defined(__x86_64__)
    return true;
#else
    return false;
#endif
}

// Runs fn in a traced child that is stopped at its k-th system call (with EStopAt::Fail, the k-th
// file call); fn must start no thread.
inline EChildEnd RunStoppedAtCall(int k, EStopAt how, const std::function<void()>& fn) {
    const pid_t pid = fork();
    if (pid < 0)
        return EChildEnd::Failed;
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(3);
        raise(SIGSTOP); // the parent takes over here
        try {
            fn();
        } catch (...) {
            // A failed call may end fn with an exception: it ended all the same.
        }
        _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return EChildEnd::Failed;
    }
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int calls = 0;
    int signal = 0;
    bool failing = false; // the next stop is the exit of the call made to fail
    bool failed = false;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal))) != 0)
            break;
        signal = 0;
        if (waitpid(pid, &status, 0) != pid)
            break;
        if (WIFEXITED(status))
            return WEXITSTATUS(status) != 0 ? EChildEnd::Failed : failed ? EChildEnd::Stopped : EChildEnd::Finished;
        if (WIFSIGNALED(status))
            return EChildEnd::Failed;
        if (!WIFSTOPPED(status))
            continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status) == SIGSTOP ? 0 : WSTOPSIG(status); // passed on to the child
            continue;
        }
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0)
            continue;
#if defined(__x86_64__)
        if (failing && info.op == PTRACE_SYSCALL_INFO_EXIT) {
            // The call was not made (its number was taken away): it returns the failure.
            ptrace(PTRACE_POKEUSER, pid, reinterpret_cast<void*>(offsetof(struct user, regs.rax)),
                   reinterpret_cast<void*>(static_cast<long>(-EIO)));
            failing = false;
            failed = true;
            continue;
        }
#endif
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY || failed)
            continue;
        if (how == EStopAt::Kill && ++calls == k) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return EChildEnd::Stopped;
        }
#if defined(__x86_64__)
        if (how == EStopAt::Fail && IsFileCall(pid, info) && ++calls == k) {
            ptrace(PTRACE_POKEUSER, pid, reinterpret_cast<void*>(offsetof(struct user, regs.orig_rax)),
                   reinterpret_cast<void*>(-1L));
            failing = true;
        }
#endif
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return EChildEnd::Failed;
}

} // namespace storetest
