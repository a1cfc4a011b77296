// The desktop program serves its list page from start-up on: the first instance on the port of
// the "TLN-PORT" setting, a second one (a viewer) on 8082. Both end with 0 on SIGTERM.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "DesktopSupport.h"
#include "LeaveSerialPortsOut.h"
#include "core/settings/SettingsStore.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;
using namespace tlntest;

namespace {

// A TCP port nobody listens on now (0: none found); any address when anyAddress, else loopback.
int FreePort(int wanted, bool anyAddress) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(wanted));
    int port = 0;
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// The whole answer of the server on the port to "GET / HTTP/1.0" ("" when none came in time).
std::string GetRoot(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string answer;
    const std::string request = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer;
}

std::string StatusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

TEST(DesktopWebServer, ServesOnTheConfiguredPortAndAViewerOn8082) {
    if (!HaveProgram("Xvfb"))
        GTEST_SKIP() << "Xvfb (package xvfb) is needed";
    CVirtualDisplay display;
    ASSERT_TRUE(display.Ready());
    CTempDir dir("tln-web");
    const SProgramHome where = MakeProgramHome(dir.Path());
    const std::string& home = where.home;
    const int port = FreeServerPort();
    ASSERT_GT(port, 0);
    {
        auto store = OpenSqliteSettingsStore(home + "/.config/Brivantel/TarvelinNet/settings.db");
        ASSERT_TRUE(store);
        const std::string base = "Software\\Brivantel\\TarvelinNet\\1.00\\";
        ASSERT_TRUE(store->SetValue(base + "Webserver", "TLN-PORT", std::to_string(port)));
        ASSERT_TRUE(store->SetValue(base + "Application", "SINGLE_INSTANCE", "0")); // a second start runs on
    }
    ASSERT_TRUE(LeaveSerialPortsOut(home));
    // Live stores under a prefix of this test, removed at its end: the program leaves its stores
    // when it ends, and unprefixed ones would be the user's own.
    const SUnlinkSegments segments("deskweb" + std::to_string(getpid()) + "-");
    const std::vector<std::string> env = DesktopEnvironment(where, display.Name(), segments.prefix);

    SChild first = StartChild(TLN_APP_PATH, {"tarvelinnet"}, env);
    ASSERT_GT(first.pid, 0);
    const tlntest::CEndChildOnExit endFirst(first.pid);
    const std::string started = "web server running on port " + std::to_string(port) + "\n";
    EXPECT_TRUE(WaitForText(first, started, std::chrono::seconds(180))) << first.seen; // after the search
    const std::string answer = GetRoot(port);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.0 200 OK") << answer.substr(0, 400);
    EXPECT_NE(answer.find("<html"), std::string::npos) << answer.substr(0, 400);

    // The viewer's port is fixed; another program may hold it on this machine.
    if (FreePort(8082, true) == 8082) {
        SChild viewer = StartChild(TLN_APP_PATH, {"tarvelinnet"}, env);
        ASSERT_GT(viewer.pid, 0);
        const tlntest::CEndChildOnExit endViewer(viewer.pid);
        EXPECT_TRUE(WaitForText(viewer, "this one is a viewer", std::chrono::seconds(180))) << viewer.seen;
        EXPECT_TRUE(WaitForText(viewer, "on port 8082\n", std::chrono::seconds(180))) << viewer.seen;
        // Taken meanwhile by another program: the viewer says so, and there is nothing to check.
        if (viewer.seen.find("web server not started on port 8082") == std::string::npos) {
            EXPECT_NE(viewer.seen.find("web server running on port 8082"), std::string::npos) << viewer.seen;
            EXPECT_EQ(StatusLine(GetRoot(8082)), "HTTP/1.0 200 OK");
        }
        ASSERT_EQ(kill(viewer.pid, SIGTERM), 0);
        EXPECT_EQ(WaitForExit(viewer.pid, std::chrono::seconds(60)), 0) << viewer.seen;
        close(viewer.out);
    }

    ASSERT_EQ(kill(first.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(first.pid, std::chrono::seconds(60)), 0) << first.seen;
    close(first.out);
    // Stopped with the program: nobody answers on the port any more.
    EXPECT_EQ(GetRoot(port), "");
}

} // namespace
