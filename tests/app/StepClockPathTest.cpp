// The program started with a step socket path (TLN_TEST_CLOCK_STEPS): it makes its socket only
// where nothing is, removes only that socket when it ends, and leaves whatever else the path
// names as it was, refusing the test clock on standard error.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "sim/TestSupport.h"

namespace fs = std::filesystem;
using namespace tlntest;

namespace {

// The program with a step socket path and an argument that ends it right after its clock is
// set up (an import without its file); its exit code and standard error.
SProgramRun RunWithStepPath(const std::string& home, const std::string& steps) {
    std::vector<std::string> env =
        EnvironmentWithout({"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "NOTIFY_SOCKET", "TLN_TEST_CLOCK_START",
                            "TLN_TEST_CLOCK_RATE", "TLN_TEST_CLOCK_STEPS"});
    env.push_back("HOME=" + home);
    env.push_back("TLN_TEST_CLOCK_STEPS=" + steps);
    return RunToEnd(TLN_APP_PATH, {"tarvelinnet", "--import-settings"}, env);
}

// A listening Unix socket at path, as another program would keep there.
int ListenAt(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(StepClockPath, TheProgramRemovesOnlyTheSocketItMade) {
    enum EThere { NOTHING, FILE_WITH_TEXT, OTHER_SOCKET };
    const struct {
        const char* name;
        EThere there;
    } cases[] = {
        {"nothing at the path: the socket is made and removed at the end", NOTHING},
        {"a file at the path stays", FILE_WITH_TEXT},
        {"another program's socket stays", OTHER_SOCKET},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir("tln-steps");
        const std::string home = dir.Path() + "/home";
        fs::create_directories(home);
        const std::string path = dir.Path() + "/steps";
        int other = -1;
        struct stat before {};
        if (c.there == FILE_WITH_TEXT)
            WriteFile(path, "the user's own file\n");
        if (c.there == OTHER_SOCKET) {
            other = ListenAt(path);
            ASSERT_GE(other, 0) << path;
        }
        if (c.there != NOTHING) {
            ASSERT_EQ(lstat(path.c_str(), &before), 0);
        }

        const SProgramRun run = RunWithStepPath(home, path);
        EXPECT_NE(run.code, -1) << run.output;
        struct stat after {};
        if (c.there == NOTHING) {
            EXPECT_NE(run.output.find("test clock starts"), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("moves only in the steps sent to " + path), std::string::npos) << run.output;
            EXPECT_NE(lstat(path.c_str(), &after), 0) << "the program's socket is left at " << path;
        } else {
            EXPECT_NE(run.output.find("test clock refused: step socket " + path), std::string::npos) << run.output;
            ASSERT_EQ(lstat(path.c_str(), &after), 0) << path << " was removed\n" << run.output;
            EXPECT_EQ(after.st_ino, before.st_ino);
            if (c.there == FILE_WITH_TEXT) {
                EXPECT_EQ(ReadFile(path), "the user's own file\n");
            }
        }
        if (other >= 0)
            close(other);
    }
}

} // namespace
