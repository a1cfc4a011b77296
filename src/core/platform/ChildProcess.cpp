/*
 * Starts programs with posix_spawn and collects them when they end. After StartChild the caller
 * owes the pid one collection: it waits itself with WaitChild, or passes the pid to ReleaseChild,
 * which queues it for the reaper thread. The reaper and a wait with a time limit sleep on a pidfd
 * where the kernel gives one and otherwise look again at short intervals. Callers and the reaper
 * thread share the list of children and the run flags under one lock, and an eventfd wakes the
 * thread when the list grows or the process exits.
 */
#include "core/platform/ChildProcess.h"

#include "core/platform/OpenFileLimit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// A descriptor that becomes readable when the child ends, or -1 where the kernel has none.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    // The kernel sets close-on-exec on a pidfd by itself, so children started later do not inherit
    // it. An error also gives -1, so callers fall back to looking at intervals.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Without a pidfd a wait looks again after this long.
constexpr int kPollWithoutPidFdMs = 10;
constexpr int kReaperPollWithoutPidFdMs = 100;

// The one thread that collects the children nobody waits for. It starts with the first child
// handed over and ends when it has collected the last one.
class CChildReaper {
public:
    // The thread is taken out under the lock but joined outside it, because Run needs the lock for
    // the pass in which it sees m_bStop. Children still running then are not waited for and their
    // onEnd is not called.
    ~CChildReaper() {
        std::unique_ptr<std::thread> thread;
        {
            std::lock_guard lock(m_lock);
            m_bStop = true;
            thread = std::move(m_thread);
        }
        Wake();
        // A process made by fork() has a copy of this object but not the thread.
        if (thread && thread->joinable()) {
            // Destroying a joinable std::thread ends the program, and a thread that does not exist
            // in this process cannot be joined, so a forked copy gives up the handle instead.
            if (getpid() == m_owner)
                thread->join();
            else
                static_cast<void>(thread.release());
        }
        for (const SEntry& e : m_children)
            if (e.pidfd >= 0)
                close(e.pidfd);
        if (m_wake >= 0)
            close(m_wake);
    }

    void Add(pid_t pid, std::function<void(int)> onEnd) {
        SEntry entry{pid, OpenPidFd(pid), std::move(onEnd)};
        std::unique_ptr<std::thread> finished;
        {
            std::lock_guard lock(m_lock);
            if (m_wake < 0)
                m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            m_children.push_back(std::move(entry));
            if (m_bRunning) {
                Wake();
                return;
            }
            // The previous thread has left its loop (it ends without touching the lock again).
            finished = std::move(m_thread);
            // Set under the same lock as the new entry, so the next caller finds a running thread
            // and merely wakes it. Run begins by taking this lock and therefore waits until
            // m_thread is stored.
            m_bRunning = true;
            m_owner = getpid();
            m_thread = std::make_unique<std::thread>([this] { Run(); });
        }
        // Joined with the lock released: the old thread may still be busy with the callbacks of
        // its last pass.
        if (finished && finished->joinable())
            finished->join();
    }

private:
    struct SEntry {
        pid_t pid;
        int pidfd;
        std::function<void(int)> onEnd;
    };

    void Wake() {
        if (m_wake >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = write(m_wake, &one, sizeof one);
        }
    }

    // Each pass asks about the children with a non-blocking waitpid, reports the ended ones and
    // then sleeps. An Add between the scan and poll is not lost: its write leaves the eventfd
    // readable, so poll returns at once.
    void Run() {
        for (;;) {
            std::vector<std::pair<std::function<void(int)>, int>> ended;
            std::vector<pollfd> fds;
            bool lookAgain = false; // a child without a pidfd is looked at again after a while
            bool last = false;
            {
                std::lock_guard lock(m_lock);
                // Marks the place for the next child that still runs. With A, B and C in the list
                // and B ended, C moves into B's place and the erase below drops the one slot left
                // over.
                auto kept = m_children.begin();
                for (SEntry& e : m_children) {
                    int status = 0;
                    pid_t r;
                    do
                        r = waitpid(e.pid, &status, WNOHANG);
                    while (r < 0 && errno == EINTR);
                    if (r == 0) {
                        if (e.pidfd >= 0)
                            fds.push_back({e.pidfd, POLLIN, 0});
                        else
                            lookAgain = true;
                        *kept++ = std::move(e);
                        continue;
                    }
                    if (e.pidfd >= 0)
                        close(e.pidfd);
                    // -1 reports a failed waitpid, for example when other code has already
                    // collected the child. The entry leaves the list in that case too.
                    ended.emplace_back(std::move(e.onEnd), r == e.pid ? status : -1);
                }
                m_children.erase(kept, m_children.end());
                // Decided under the lock, so an Add either comes before this and its child is in
                // the list, or comes after it, finds m_bRunning false and starts a new thread.
                if (m_bStop || m_children.empty()) {
                    m_bRunning = false;
                    last = true;
                }
            }
            for (auto& [onEnd, status] : ended)
                if (onEnd)
                    onEnd(status);
            if (last)
                return;
            if (m_wake >= 0)
                fds.push_back({m_wake, POLLIN, 0});
            else
                lookAgain = true;
            poll(fds.data(), fds.size(), lookAgain ? kReaperPollWithoutPidFdMs : -1);
            // The eventfd was added last, hence back(). One read sets its counter to 0, so three
            // Adds during a pass cost one more pass, not three.
            if (m_wake >= 0 && (fds.back().revents & POLLIN)) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = read(m_wake, &count, sizeof count);
            }
        }
    }

    std::mutex m_lock;
    std::vector<SEntry> m_children;
    std::unique_ptr<std::thread> m_thread;
    bool m_bRunning = false;
    bool m_bStop = false;
    pid_t m_owner = 0;
    int m_wake = -1; // eventfd: a child was added, or the reaper shall stop
};

CChildReaper& Reaper() {
    static CChildReaper reaper;
    return reaper;
}

} // namespace

int StartChild(const std::string& program, bool searchPath, const std::vector<std::string>& args,
               const std::string& folder, pid_t& pid) {
    if (args.empty() || program.empty())
        return EINVAL;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The child starts with no blocked signals and default dispositions for the ones the program
    // handles itself.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The child gets the open-file limit this program was started with, not the raised one.
    const int rc = RunWithStartOpenFileLimit([&] {
        // Both calls return the error number itself instead of setting errno, so rc can be handed
        // on as it is.
        return searchPath ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                          : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    });
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

EChildWait WaitChild(pid_t pid, int timeoutMs, int& status) {
    if (timeoutMs < 0) {
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR)
                return EChildWait::Failed;
        return EChildWait::Ended;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const int pidfd = OpenPidFd(pid);
    EChildWait result;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            result = EChildWait::Ended;
            break;
        }
        if (r < 0 && errno != EINTR) {
            result = EChildWait::Failed;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // The rest is cut to whole milliseconds, so less than 1 ms counts as expired. With a limit
        // of 0 a running child is looked at and reported as TimedOut without any sleep.
        if (left <= 0) {
            result = EChildWait::TimedOut;
            break;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, kPollWithoutPidFdMs)));
        }
    }
    if (pidfd >= 0) {
        // close may overwrite errno, but after Failed the caller reads the error of waitpid from
        // it.
        const int err = errno;
        close(pidfd);
        errno = err;
    }
    return result;
}

// exit(3) gives 3, and a child ended by SIGKILL (9) gives 128 + 9 = 137. The -1 that the reaper
// may report is no wait status and has to be tested for before calling this.
unsigned ExitCodeOfStatus(int status) {
    return WIFEXITED(status) ? static_cast<unsigned>(WEXITSTATUS(status))
                             : 128u + static_cast<unsigned>(WTERMSIG(status));
}

void ReleaseChild(pid_t pid, std::function<void(int status)> onEnd) {
    Reaper().Add(pid, std::move(onEnd));
}
