// Starts the real program in service mode and stops it the way systemd does.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1; // read end of the child's stderr
};

Child StartService() {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char arg0[] = "tarvelinnet";
    char arg1[] = "--service";
    char* argv[] = {arg0, arg1, nullptr};
    Child c;
    if (posix_spawn(&c.pid, TLN_APP_PATH, &actions, nullptr, argv, environ) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    c.out = fds[0];
    return c;
}

// Reads the child's stderr until the text appears or the time runs out.
bool WaitForText(int fd, const std::string& text, std::chrono::seconds limit) {
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[256];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return false;
            seen.append(buf, static_cast<std::size_t>(n));
            if (seen.find(text) != std::string::npos)
                return true;
        }
    }
    return false;
}

// Waits for the child's end; -1 when it did not end in time.
int WaitForExit(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST(ServiceMode, RunsHeadlessAndEndsCleanlyOnSignal) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        Child c = StartService();
        ASSERT_GT(c.pid, 0);
        ASSERT_TRUE(WaitForText(c.out, "service running", std::chrono::seconds(30)));
        ASSERT_EQ(kill(c.pid, sig), 0);
        EXPECT_EQ(WaitForExit(c.pid, std::chrono::seconds(30)), 0);
        close(c.out);
    }
}

} // namespace
