/*
 * Moves another program's clock over a Unix stream socket and keeps a local copy of the time it
 * should show. A step goes out as one text line holding the seconds to add, and the local time
 * moves only when the answer line names the resulting absolute time. At most one step is
 * outstanding, so a new send first collects the answer still due. The connection is opened by the
 * first send and reused until a failure, Disconnect or a new Environment call drops it.
 */
#include "ClockSteps.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tlnsys {

std::vector<std::string> CClockSteps::Environment() {
    Disconnect(); // from the program before, if any
    struct stat left {};
    // lstat does not follow a symbolic link, so only a socket at the path itself is removed; a
    // regular file or a link stays.
    if (::lstat(m_path.c_str(), &left) == 0 && S_ISSOCK(left.st_mode))
        ::unlink(m_path.c_str());
    return {"TLN_TEST_CLOCK_START=" + std::to_string(static_cast<long long>(m_now)), "TLN_TEST_CLOCK_STEPS=" + m_path};
}

bool CClockSteps::Connect() {
    if (m_fd >= 0)
        return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because the copy below includes the terminating
    // zero.
    if (m_path.size() >= sizeof address.sun_path) {
        m_error = "socket path too long: " + m_path;
        return false;
    }
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        m_error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        m_error = "connect " + m_path + ": " + std::strerror(errno);
        Disconnect();
        return false;
    }
    return true;
}

void CClockSteps::Disconnect() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_pending = false;
}

bool CClockSteps::Send(std::time_t seconds) {
    // Taking the earlier answer first also moves m_now, which the check of the next answer builds
    // on.
    if (m_pending && !Taken())
        return false;
    if (!Connect())
        return false;
    const std::string line = "step " + std::to_string(static_cast<long long>(seconds)) + "\n";
    // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE that would end the
    // test process.
    if (::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        m_error = std::string("send: ") + std::strerror(errno);
        Disconnect();
        return false;
    }
    m_sent = seconds;
    m_pending = true;
    return true;
}

bool CClockSteps::Taken(std::chrono::seconds limit) {
    if (!m_pending) {
        m_error = "no step sent";
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string answer;
    while (answer.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            m_error = "no answer to the step within " + std::to_string(limit.count()) + " s";
            // Dropping the connection keeps a late answer from being read as the answer to the
            // next step.
            Disconnect();
            return false;
        }
        pollfd p{m_fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the loop's head, where the deadline
        // decides.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[64];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            m_error = "the program closed the step socket";
            Disconnect();
            return false;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    m_pending = false;
    answer.erase(answer.find('\n'));
    // With m_now 1000 and a step of 10 the answer must be "1010"; a step of 0 must bring "1000"
    // again.
    const std::time_t expected = m_now + m_sent;
    if (answer != std::to_string(static_cast<long long>(expected))) {
        m_error =
            "the step to " + std::to_string(static_cast<long long>(expected)) + " was answered \"" + answer + "\"";
        return false;
    }
    m_now = expected;
    return true;
}

bool CClockSteps::Step(std::time_t seconds, std::chrono::seconds limit) {
    return Send(seconds) && Taken(limit);
}

bool CClockSteps::StepUntil(const std::function<bool()>& ok, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // The condition is tested only after an answered pass, so it sees that pass's results.
        if (!Step(0))
            return false;
        if (ok())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the devices are read meanwhile
    }
    m_error = "not within " + std::to_string(limit.count()) + " s";
    return false;
}

} // namespace tlnsys
