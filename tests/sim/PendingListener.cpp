/*
 * The constructor builds a loopback listener, then connects to it from the same process, and stops
 * at the first failing call with IsReady() still false.
 */
#include "PendingListener.h"

#include <arpa/inet.h>
#include <cstdint>
#include <initializer_list>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

CPendingListener::CPendingListener() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 in addr lets the kernel choose a free one; getsockname writes it back for the connect
    // below.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 0) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    m_port = ntohs(addr.sin_port);
    m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_filler < 0 || ::connect(m_filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return;
    // The queue is full once the listener shows the filler as ready to be accepted.
    pollfd p{m_listen, POLLIN, 0};
    m_ready = ::poll(&p, 1, 5000) == 1;
}

CPendingListener::~CPendingListener() {
    // After an early return, descriptors not yet opened are still -1 and are skipped.
    for (int fd : {m_filler, m_listen})
        if (fd >= 0)
            ::close(fd);
}
