// A simulated device that is pulled out keeps its terminal's number: a host that still opens the
// old path must find nothing there, never the terminal another test (or program) made meanwhile,
// which would then receive the host's bytes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "PtyDevice.h"

using namespace std::chrono_literals;

namespace {

// Closes the descriptors when the scope is left.
struct SFds {
    std::vector<int> fds;
    ~SFds() {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
};

std::string TerminalPath(int master) {
    char name[64] = {};
    return ::ptsname_r(master, name, sizeof name) == 0 ? name : "";
}

// What arrives on the descriptor within the limit.
std::string ReadWithin(int fd, std::size_t wanted, std::chrono::milliseconds limit) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < wanted && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(PulledOutTerminal, ItsNumberGoesToNoOtherTerminalUntilItIsPluggedIn) {
    for (const bool plugBack : {false, true}) {
        SCOPED_TRACE(plugBack ? "pulled out and plugged in" : "hung up");
        CPtyDevice device;
        ASSERT_TRUE(device.IsOpen());
        const std::string path = device.SlavePath();
        SFds host{{::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)}};
        ASSERT_GE(host.fds[0], 0);

        if (plugBack)
            device.PullOut();
        else
            device.Hangup();
        SFds retry{{::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)}};
        EXPECT_LT(retry.fds[0], 0) << "the path is gone while the device is out";
        ::close(host.fds[0]); // the host lets go of the dead line
        host.fds[0] = -1;

        // Terminals made by others now: the kernel hands out the lowest free number.
        SFds others;
        for (int i = 0; i < 8; ++i) {
            others.fds.push_back(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
            ASSERT_GE(others.fds.back(), 0);
            EXPECT_NE(TerminalPath(others.fds.back()), path) << "another terminal got the device's number";
        }
        if (!plugBack)
            continue;

        ASSERT_TRUE(device.PlugIn(10s)) << "the terminal did not come back under its name";
        EXPECT_EQ(device.SlavePath(), path);
        SFds again{{::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)}};
        ASSERT_GE(again.fds[0], 0);
        device.Send("back");
        EXPECT_EQ(ReadWithin(again.fds[0], 4, 5000ms), "back");
    }
}

} // namespace
