#include "PtyDevice.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <thread>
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
    WatchOpens();
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void CPtyDevice::PullOut() {
    Hangup();
}

bool CPtyDevice::PlugIn(std::chrono::steady_clock::duration limit) {
    if (m_master >= 0 || m_slave < 0 || m_wake < 0)
        return false;
    const long wanted = PtsNumber(m_slavePath);
    if (wanted < 0)
        return false;
    // Gives the number up and takes it back with a new terminal. The kernel frees it once the host
    // has closed its side too, and hands out the lowest free number: lower ones are held while
    // looking, a higher one means the host still holds the old one.
    ::close(m_slave);
    m_slave = -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<int> lower;
    int master = -1;
    while (master < 0 && std::chrono::steady_clock::now() < end) {
        const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            break;
        char name[64] = {};
        const long n = ::grantpt(fd) == 0 && ::ptsname_r(fd, name, sizeof name) == 0 ? PtsNumber(name) : -1;
        if (n == wanted) {
            master = fd;
        } else if (n >= 0 && n < wanted) {
            lower.push_back(fd);
        } else {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // until the host lets go
        }
    }
    for (int fd : lower)
        ::close(fd);
    if (master < 0)
        return false;
    termios raw{};
    ::cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    const int slave = ::unlockpt(master) == 0 ? ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0 || ::tcsetattr(slave, TCSANOW, &raw) != 0) {
        if (slave >= 0)
            ::close(slave);
        ::close(master);
        return false;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    m_master = master;
    m_slave = slave;
    WatchOpens(); // the new terminal, after the device's own open of it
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
    for (int fd : {m_master, m_slave, m_wake, m_notify})
        if (fd >= 0)
            ::close(fd);
}

// Watches the terminal now at the path. Closes are watched too: an open notice between two close
// notices is never merged into the one before it.
void CPtyDevice::WatchOpens() {
    std::lock_guard lock(m_notices);
    if (m_notify >= 0) {
        TakeOpenNoticesLocked();
        ::close(m_notify);
    }
    m_notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_notify >= 0 && ::inotify_add_watch(m_notify, m_slavePath.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        ::close(m_notify);
        m_notify = -1;
    }
}

void CPtyDevice::TakeOpenNoticesLocked() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = m_notify >= 0 ? ::read(m_notify, buf, sizeof buf) : -1;
        if (n <= 0)
            return;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            if (e->mask & IN_OPEN)
                ++m_opens;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

int CPtyDevice::HostOpens() {
    std::lock_guard lock(m_notices);
    TakeOpenNoticesLocked();
    return m_opens;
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
    // Closing the master removes the slave's path and hangs up the host's side; the slave kept
    // open holds the number (see PtyDevice.h).
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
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
        // The open notices are taken as they come, so that few are merged (see HostOpens).
        pollfd fds[3] = {{m_master, POLLIN, 0}, {m_wake, POLLIN, 0}, {m_notify, POLLIN, 0}};
        if (::poll(fds, 3, 200) <= 0)
            continue;
        if (fds[1].revents & POLLIN)
            break;
        if (fds[2].revents & POLLIN) {
            std::lock_guard lock(m_notices);
            TakeOpenNoticesLocked();
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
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
