// The first start of the service with an empty home folder creates the user's settings store.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The service with HOME set to the given folder and no XDG_CONFIG_HOME; returns its pid and
// the read end of its stderr.
pid_t StartServiceWithHome(const std::string& home, int* errFd) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char arg0[] = "tarvelinnet";
    char arg1[] = "--service";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, TLN_APP_PATH, &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    *errFd = fds[0];
    return pid;
}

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

bool KeyInStore(const std::string& file, const std::string& key) {
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM keys WHERE path = ?1", -1, &q, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(q, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            found = sqlite3_step(q) == SQLITE_ROW;
        }
        sqlite3_finalize(q);
    }
    sqlite3_close_v2(db);
    return found;
}

TEST(SettingsStart, ServiceCreatesTheUserStoreInAnEmptyHome) {
    if (access("/var/lib/tarvelinnet", W_OK) == 0)
        GTEST_SKIP() << "this machine runs the service with the machine scope";
    std::string home = (std::filesystem::temp_directory_path() / "tln-home-XXXXXX").string();
    ASSERT_NE(mkdtemp(home.data()), nullptr);

    int err = -1;
    const pid_t pid = StartServiceWithHome(home, &err);
    ASSERT_GT(pid, 0);
    const bool running = WaitForText(err, "service running", std::chrono::seconds(30));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(err);
    ASSERT_TRUE(running);

    const std::string file = home + "/.config/Brivantel/TarvelinNet/settings.db";
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(KeyInStore(file, "Software\\Brivantel\\TarvelinNet\\1.00\\Application"));
    std::filesystem::remove_all(home);
}

} // namespace
