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

#include "sim/TestSupport.h"

namespace {

// The service with HOME set to the given folder and no XDG_CONFIG_HOME, its stderr on a pipe.
// Its runtime folder is its own, so that nothing of it (the instance socket) meets the programs
// the suite starts at the same time.
// Its live stores get a prefix of their own, removed when the test ends.
tlntest::SChild StartServiceWithHome(const std::string& home, const std::string& runtime, const std::string& shmPrefix) {
    std::vector<std::string> env = tlntest::EnvironmentWithout({"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"});
    env.push_back("HOME=" + home);
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    env.push_back("TLN_TEST_SHM_PREFIX=" + shmPrefix);
    return tlntest::StartChild(TLN_APP_PATH, {"tarvelinnet", "--service"}, env);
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
    const tlntest::CTempDir home("tln-home");
    const tlntest::CTempDir runtime("tln-run");
    ASSERT_FALSE(home.Path().empty());
    ASSERT_FALSE(runtime.Path().empty());

    const tlntest::SUnlinkSegments segments("setstart" + std::to_string(getpid()) + "-");
    tlntest::SChild service = StartServiceWithHome(home.Path(), runtime.Path(), segments.prefix);
    ASSERT_GT(service.pid, 0);
    const tlntest::CEndChildOnExit endService(service.pid);
    // The home stays empty, so a built-in serial port with nothing on it keeps the start-up
    // search open for about a minute. The store is made before the search: once its first key
    // is there the service is stopped, and a stop during the start ends the search at once.
    const std::string file = home / ".config/Brivantel/TarvelinNet/settings.db";
    const std::string key = "Software\\Brivantel\\TarvelinNet\\1.00\\Application";
    bool created = false;
    for (int i = 0; i < 600 && !created; ++i) {
        created = KeyInStore(file, key);
        if (!created && tlntest::WaitForText(service, "service running", std::chrono::seconds(0)))
            created = KeyInStore(file, key);
        if (!created)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    kill(service.pid, SIGTERM);
    const bool ended = service.seen.find("service running") != std::string::npos ||
                       tlntest::WaitForText(service, "stopped during the start", std::chrono::seconds(90));
    int status = 0;
    waitpid(service.pid, &status, 0);
    close(service.out);
    ASSERT_TRUE(created) << service.seen;
    EXPECT_TRUE(ended) << service.seen;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << service.seen;

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(KeyInStore(file, key));
}

} // namespace
