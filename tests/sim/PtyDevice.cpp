#include "PtyDevice.h"

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <thread>
#include <utility>
#include <vector>

namespace {

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

// Opens a raw pair; its descriptors close on exec. False (and -1 in both) when none opened.
bool OpenRawPair(int& master, int& slave, std::string& path) {
    char name[256] = {};
    termios raw{};
    ::cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        master = slave = -1;
        return false;
    }
    path = name;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
}

// The number of a /dev/pts path, -1 for another path.
long PtsNumber(const std::string& path) {
    constexpr std::string_view prefix = "/dev/pts/";
    if (!path.starts_with(prefix))
        return -1;
    char* end = nullptr;
    const long n = std::strtol(path.c_str() + prefix.size(), &end, 10);
    return end && *end == '\0' ? n : -1;
}

} // namespace

CPtyDevice::CPtyDevice() {
    if (!OpenRawPair(m_master, m_slave, m_slavePath))
        return;
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

bool CPtyDevice::Replug(std::chrono::steady_clock::duration limit) {
    if (m_master >= 0 || m_wake < 0)
        return false;
    const long wanted = PtsNumber(m_slavePath);
    if (wanted < 0)
        return false;
    // Pairs with a lower number than the wanted one are held until the end: while they are open
    // the kernel hands out higher numbers. A pair above it means the old one is still in use.
    std::vector<std::pair<int, int>> lower;
    const auto end = std::chrono::steady_clock::now() + limit;
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < end) {
        int master = -1, slave = -1;
        std::string path;
        if (!OpenRawPair(master, slave, path))
            break;
        const long n = PtsNumber(path);
        if (n == wanted) {
            m_master = master;
            m_slave = slave;
            found = true;
        } else if (n >= 0 && n < wanted) {
            lower.emplace_back(master, slave);
        } else {
            ::close(slave);
            ::close(master);
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // until the host lets go
        }
    }
    for (auto [master, slave] : lower) {
        ::close(slave);
        ::close(master);
    }
    if (!found)
        return false;
    std::uint64_t drained = 0;
    [[maybe_unused]] auto n = ::read(m_wake, &drained, sizeof drained); // the Hangup's wake-up
    m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
    return true;
}

CPtyDevice::~CPtyDevice() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    for (int fd : {m_master, m_slave, m_wake})
        if (fd >= 0)
            ::close(fd);
}

void CPtyDevice::Send(std::string_view bytes) {
    if (m_master >= 0)
        WriteAll(m_master, bytes);
}

void CPtyDevice::Hangup() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = m_master = -1;
}

bool CPtyDevice::Idle() const {
    if (m_master < 0 || m_busy)
        return m_master < 0;
    // A poll of the master side moves what the host wrote through the terminal first, so bytes
    // under way count as queued. Busy again afterwards: the device took them meanwhile.
    pollfd p{m_master, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0 && !m_busy;
}

void CPtyDevice::Run(std::stop_token stop) {
    char buf[4096];
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(fds, 2, 200) <= 0)
            continue;
        if (fds[1].revents & POLLIN)
            break;
        m_busy = true; // before the read, so that Idle never sees the bytes neither queued nor taken
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            const std::string answer = m_script.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
            if (!answer.empty())
                WriteAll(m_master, answer);
        }
        m_busy = false;
    }
}
