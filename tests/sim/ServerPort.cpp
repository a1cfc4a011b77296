#include "ServerPort.h"

#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kLowestPort = 10000;
constexpr int kTries = 500;

// The first port of the kernel's ephemeral range (32768 when it cannot be read).
int EphemeralRangeStart() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return in >> low && low > kLowestPort + 1000 ? low : 32768;
}

// Binds a socket to the port on every address and closes it again: the port it got (the kernel's
// pick for port 0), or 0 when the port is taken.
int BindAndRelease(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof a;
    int bound = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        bound = ntohs(a.sin_port);
    close(fd);
    return bound;
}

} // namespace

int FreeServerPort() {
    // Tests run in many processes at once: each draws its ports at random, so two of them rarely
    // try the same port, and one that is bound already is passed over.
    static std::mt19937 draw{std::random_device{}() ^ static_cast<unsigned>(getpid())};
    static std::mutex lock;
    const std::lock_guard hold(lock);
    std::uniform_int_distribution<int> ports(kLowestPort, EphemeralRangeStart() - 1);
    int port = 0;
    for (int i = 0; i < kTries && port == 0; ++i)
        port = BindAndRelease(ports(draw));
    return port != 0 ? port : BindAndRelease(0); // none free below the range: the kernel picks
}
