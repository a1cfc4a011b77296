#include "PtyDevice.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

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

} // namespace

CPtyDevice::CPtyDevice() {
    char name[256] = {};
    termios raw{};
    ::cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    m_slavePath = name;
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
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
