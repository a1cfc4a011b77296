/*
 * Accepts one loopback client at a time and answers it from the device script. The constructor
 * opens the listener and starts a thread in Run, which waits for a client, feeds what it receives
 * to the script and sends the answer back. m_client is the state shared with callers of Send,
 * DropClient and WaitConnected; -1 means no client.
 */
#include "TcpDeviceServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

CTcpDeviceServer::CTcpDeviceServer(int port) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return;
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof addr;
    // getsockname replaces the port in addr with the one really bound, which matters when port is
    // 0.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 4) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return;
    }
    m_port = ntohs(addr.sin_port);
    // Made before the thread starts, because Run polls it. Should it fail, poll skips the negative
    // descriptor and the 100 ms timeout still notices a stop.
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

CTcpDeviceServer::~CTcpDeviceServer() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
        // Joining before the closes below keeps Run from using a closed descriptor.
        m_thread.join();
    }
    if (const int fd = m_client.exchange(-1); fd >= 0)
        ::close(fd);
    for (int fd : {m_listen, m_wake})
        if (fd >= 0)
            ::close(fd);
}

bool CTcpDeviceServer::WaitConnected(std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (m_client.load() < 0) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool CTcpDeviceServer::Send(std::string_view bytes) {
    const int fd = m_client.load();
    if (fd < 0)
        return false;
    while (!bytes.empty()) {
        // One call may take only part: of 10 bytes it may send 4, and the loop goes on with 6.
        // MSG_NOSIGNAL turns a broken connection into an error instead of SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void CTcpDeviceServer::DropClient() {
    // The device thread sees the end of the connection and releases the socket.
    const int fd = m_client.load();
    // Only shut down here: closing would free the descriptor number while Run may still be polling
    // it.
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void CTcpDeviceServer::Run(std::stop_token stop) {
    char buf[4096];
    while (!stop.stop_requested()) {
        const int client = m_client.load();
        // While a client is connected the listener is not polled, so further clients wait in the
        // backlog.
        pollfd fds[2] = {{client >= 0 ? client : m_listen, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(fds, 2, 100) <= 0)
            continue;
        if (fds[1].revents & POLLIN)
            break;
        if (client < 0) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                m_client.store(fd);
                m_connections.fetch_add(1);
            }
            continue;
        }
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) {
            // The host closed the connection (or it broke): wait for the next client.
            int expected = client;
            if (m_client.compare_exchange_strong(expected, -1))
                ::close(client);
            continue;
        }
        const std::string answer = m_script.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
        if (!answer.empty())
            Send(answer);
    }
}
