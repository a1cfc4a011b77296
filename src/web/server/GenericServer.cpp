#include "web/server/GenericServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "core/foundation/GlobalState.h"
#include "core/system/ResourceMeters.h"

SServerStats g_ServerStats{};
std::atomic<std::int32_t> g_nServerStartState{-1};
std::atomic<std::int32_t> g_nServerLockCount{-1};

namespace {

std::mutex g_csPublished;  // guards g_ServerStats
std::mutex g_csLastAccess; // guards gTVS.szLastAccessFrom
std::mutex g_csPauses;
CGenericServer::SPauses g_pauses;

constexpr const char* kCategory = "WEB";
constexpr const char* kLoopbackText = "127.  0.  0.  1";

using SteadyClock = std::chrono::steady_clock;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count();
}

void Publish(const SServerStats& stats) {
    std::lock_guard lock(g_csPublished);
    g_ServerStats = stats;
}

std::string AddressText(std::uint32_t hostOrder) {
    char text[32];
    std::snprintf(text, sizeof text, "%3u.%3u.%3u.%3u", (hostOrder >> 24) & 0xFF, (hostOrder >> 16) & 0xFF,
                  (hostOrder >> 8) & 0xFF, hostOrder & 0xFF);
    return text;
}

// Sends what the socket takes at once; false on a hard error (errno set).
enum class ESend { Done, WouldBlock, Failed };
ESend SendPieces(int fd, const std::string& data, std::size_t& offset) {
    while (offset < data.size()) {
        const std::size_t piece = std::min(CGenericServer::kSendPieceBytes, data.size() - offset);
        const ssize_t n = send(fd, data.data() + offset, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return ESend::WouldBlock;
        if (n <= 0)
            return ESend::Failed;
        offset += static_cast<std::size_t>(n);
    }
    return ESend::Done;
}

// Ends a connection so the peer gets every byte sent: no more sends, then what the peer still
// sends is read and dropped (bounded in time and bytes) before the socket closes. Closing with
// unread bytes would make the system reset the connection and the peer could lose the answer.
void CloseGracefully(int fd, int shutdownFd) {
    shutdown(fd, SHUT_WR);
    char sink[4096];
    std::size_t dropped = 0;
    const long long end = NowMs() + 1000;
    for (;;) {
        const long long left = end - NowMs();
        if (left <= 0 || dropped > 65536)
            break;
        pollfd fds[2] = {{fd, POLLIN, 0}, {shutdownFd, POLLIN, 0}};
        const int r = poll(fds, shutdownFd >= 0 ? 2 : 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || (shutdownFd >= 0 && (fds[1].revents & POLLIN)))
            break;
        const ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        dropped += static_cast<std::size_t>(n);
    }
    close(fd);
}

// The accept thread's close of a refused connection: it must not wait for the peer, so it drops
// only what has arrived already.
void CloseAtOnce(int fd) {
    shutdown(fd, SHUT_WR);
    char sink[4096];
    for (int i = 0; i < 4 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    close(fd);
}

} // namespace

SServerStats ReadServerStats() {
    std::lock_guard lock(g_csPublished);
    return g_ServerStats;
}

struct CGenericServer::SClientEntry {
    std::uint64_t nId = 0;
    std::jthread thread;
    bool bLastAnswer = false; // sending the connection's last answer: its place is free
};

// What the threads of one run share; every thread holds it, so it outlives a late thread.
struct CGenericServer::SRun {
    int nShutdownFd = -1;
    std::atomic<bool> bShutdown{false};
    int nClientTimeout = 0;

    std::mutex csClients; // the clients lock: clients, the address list
    std::condition_variable cvClients;
    std::list<SClientEntry> clients;

    std::mutex csHandles; // the handles lock: connection threads that ended
    std::list<std::jthread> handles;

    std::mutex csLaunch;
    std::condition_variable cvLaunch;
    int nLaunch = 0; // 1 launched, -1 failed
    bool bAcceptDone = false;
    bool bHelperDone = false;

    ~SRun() {
        if (nShutdownFd >= 0)
            close(nShutdownFd);
    }
    void ReportLaunch(int state) {
        std::lock_guard lock(csLaunch);
        nLaunch = state;
        cvLaunch.notify_all();
    }
    // Waits until a launch was reported or the time ran out; the state (0 when it ran out).
    int WaitForLaunch(int ms) {
        std::unique_lock lock(csLaunch);
        cvLaunch.wait_for(lock, std::chrono::milliseconds(ms), [&] { return nLaunch != 0; });
        const int state = nLaunch;
        nLaunch = 0;
        return state;
    }
    // Interruptible pause: true when the shutdown came first.
    bool Pause(int ms) const {
        pollfd fd{nShutdownFd, POLLIN, 0};
        const long long end = NowMs() + ms;
        for (;;) {
            const long long left = end - NowMs();
            if (left <= 0)
                return false;
            const int r = poll(&fd, 1, static_cast<int>(left));
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR)
                return false;
        }
    }
};

void CGenericServer::SetPauses(const SPauses& pauses) {
    std::lock_guard lock(g_csPauses);
    g_pauses = pauses;
}

CGenericServer::SPauses CGenericServer::GetPauses() {
    std::lock_guard lock(g_csPauses);
    return g_pauses;
}

CGenericServer::CGenericServer() {
    Publish(m_stats);
    // No socket library to start here; the count is kept as a statistic.
    gTVS.nWsaStartups.fetch_add(1);
}

CGenericServer::~CGenericServer() {
    StopAndJoinAll();
    gTVS.nWsaStartups.fetch_sub(1);
}

SServerStats CGenericServer::Stats() const {
    std::lock_guard lock(m_csStats);
    return m_stats;
}

int CGenericServer::ShutdownFd() const {
    return m_run ? m_run->nShutdownFd : -1;
}

bool CGenericServer::IsShuttingDown() const {
    return !m_run || m_run->bShutdown.load();
}

void CGenericServer::StopAndJoinAll() {
    if (m_run && !m_run->bShutdown.load())
        Shutdown();
    JoinAll();
}

void CGenericServer::JoinAll() {
    if (m_run && !m_run->bShutdown.exchange(true))
        eventfd_write(m_run->nShutdownFd, 1);
    if (m_hAcceptThread.joinable())
        m_hAcceptThread.join();
    if (m_hCleanupThread.joinable())
        m_hCleanupThread.join();
    if (m_run) {
        // Connection threads still registered end on the shutdown event; take their handles out
        // of the list and join them without holding the lock they need to remove themselves.
        for (;;) {
            std::jthread t;
            {
                std::lock_guard lock(m_run->csClients);
                auto it = std::find_if(m_run->clients.begin(), m_run->clients.end(),
                                       [](const SClientEntry& e) { return e.thread.joinable(); });
                if (it == m_run->clients.end())
                    break;
                t = std::move(it->thread);
            }
            t.join();
        }
        std::list<std::jthread> handles;
        {
            std::lock_guard lock(m_run->csHandles);
            handles.swap(m_run->handles);
        }
        handles.clear();
    }
    JoinLateThreads();
}

void CGenericServer::JoinLateThreads() {
    for (auto& t : m_late)
        if (t.joinable())
            t.join();
    m_late.clear();
}

int CGenericServer::Startup(int port, int clientTimeoutMs) {
    int expected = -1;
    if (!g_nServerLockCount.compare_exchange_strong(expected, 0))
        return 0;
    expected = -1;
    if (!g_nServerStartState.compare_exchange_strong(expected, 0)) {
        g_nServerLockCount.store(-1);
        return 0;
    }
    // From here on the server counts as running, also when a later step fails.
    JoinAll(); // threads of an earlier run that ended late
    const SPauses pauses = GetPauses();
    m_nPort = port;
    m_nClientTimeout = clientTimeoutMs < 0 ? 0 : clientTimeoutMs;
    {
        std::lock_guard lock(m_csStats);
        const SServerStats old = m_stats;
        m_stats = SServerStats{};
        m_stats.nPort = old.nPort;
        std::memcpy(m_stats.szHostName, old.szHostName, sizeof m_stats.szHostName);
        Publish(m_stats);
    }

    auto run = std::make_shared<SRun>();
    run->nClientTimeout = m_nClientTimeout;
    run->nShutdownFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (run->nShutdownFd < 0) {
        LogMessage(kCategory, "WSA Shutdownfailure.", "Startup", errno);
        return 0;
    }
    m_run = run;

    m_nAcceptExit = 0;
    m_nLiveThreads.fetch_add(1);
    m_hAcceptThread = std::jthread([this, run] {
        const int code = AcceptThread(run);
        m_nAcceptExit = code;
        {
            std::lock_guard lock(run->csLaunch);
            run->bAcceptDone = true;
            run->cvLaunch.notify_all();
        }
        m_nLiveThreads.fetch_sub(1);
    });
    const int launched = run->WaitForLaunch(pauses.nLaunchWaitMs);
    if (launched != 1) {
        // The thread is not killed: it sees the shutdown event (or has ended already) and is
        // joined at the next start or in the destructor. One that reported its failure returns
        // right after the report: it is joined now, so its exit code is known on return.
        run->bShutdown = true;
        eventfd_write(run->nShutdownFd, 1);
        if (launched < 0)
            m_hAcceptThread.join();
        else
            m_late.push_back(std::move(m_hAcceptThread));
        return 0;
    }

    m_nHelperExit = 0;
    m_nLiveThreads.fetch_add(1);
    m_hCleanupThread = std::jthread([this, run] {
        const int code = HelperThread(run);
        m_nHelperExit = code;
        {
            std::lock_guard lock(run->csLaunch);
            run->bHelperDone = true;
            run->cvLaunch.notify_all();
        }
        m_nLiveThreads.fetch_sub(1);
    });
    if (run->WaitForLaunch(pauses.nLaunchWaitMs) != 1) {
        run->bShutdown = true;
        eventfd_write(run->nShutdownFd, 1);
        m_late.push_back(std::move(m_hAcceptThread));
        m_late.push_back(std::move(m_hCleanupThread));
        return 0;
    }

    char host[260] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        std::lock_guard lock(m_csStats);
        std::snprintf(m_stats.szHostName, sizeof m_stats.szHostName, "%.127s", host);
    }
    {
        std::lock_guard lock(m_csStats);
        m_stats.nPort = m_nPort;
        Publish(m_stats);
    }
    SetFact(FACT_WEBSERVER_RUNNING);
    return 1;
}

int CGenericServer::Shutdown() {
    g_nServerStartState.store(-1);
    std::shared_ptr<SRun> run = m_run;
    if (!run) {
        g_nServerLockCount.store(-1);
        return 0;
    }
    run->bShutdown = true;
    int result = eventfd_write(run->nShutdownFd, 1) == 0 ? 1 : 0;
    const SPauses pauses = GetPauses();
    {
        std::unique_lock lock(run->csLaunch);
        const bool ended = run->cvLaunch.wait_for(lock, std::chrono::milliseconds(pauses.nThreadsEndMs), [&] {
            return (run->bAcceptDone || !m_hAcceptThread.joinable()) &&
                   (run->bHelperDone || !m_hCleanupThread.joinable());
        });
        if (!ended) {
            lock.unlock();
            LogMessage(kCategory, "MultiObjects Time...", "Shutdown", 0);
            result = 0;
        }
    }
    // Ended threads are joined now, late ones later: nothing is killed.
    if (m_hAcceptThread.joinable())
        m_late.push_back(std::move(m_hAcceptThread));
    if (m_hCleanupThread.joinable())
        m_late.push_back(std::move(m_hCleanupThread));
    {
        std::unique_lock lock(run->csClients);
        run->cvClients.wait_for(lock, std::chrono::milliseconds(pauses.nClientsDrainMs),
                                [&] { return run->clients.empty(); });
    }
    std::list<std::jthread> handles;
    {
        std::lock_guard lock(run->csHandles);
        handles.swap(run->handles);
    }
    handles.clear(); // joins the connection threads that removed themselves
    g_nServerLockCount.store(-1);
    // nWebExportsBusy is left alone: exports still running lower it themselves.
    return result;
}

int CGenericServer::AcceptThread(std::shared_ptr<SRun> run) {
    PinThreadToCpu0();
    const SPauses pauses = GetPauses();
    if (run->Pause(pauses.nStepMs)) {
        run->ReportLaunch(-1);
        return EXIT_ACCEPT_END;
    }
    const int listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0) {
        LogMessage(kCategory, "WSASocket failure...", "AcceptThread", errno);
        run->ReportLaunch(-1);
        return EXIT_ACCEPT_SOCKET;
    }
    const int one = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (run->Pause(pauses.nBeforeBindMs)) {
        close(listenFd);
        run->ReportLaunch(-1);
        return EXIT_ACCEPT_END;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(m_nPort));
    if (bind(listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        LogMessage(kCategory, "bind failure........", "AcceptThread", errno);
        close(listenFd);
        run->ReportLaunch(-1); // ends the launch wait at once
        return EXIT_ACCEPT_BIND;
    }
    if (listen(listenFd, SOMAXCONN) != 0) {
        LogMessage(kCategory, "listen failure......", "AcceptThread", errno);
        close(listenFd);
        run->ReportLaunch(-1);
        return EXIT_ACCEPT_LISTEN;
    }
    socklen_t len = sizeof addr;
    if (getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        m_nPort = ntohs(addr.sin_port);
    run->ReportLaunch(1);

    for (;;) {
        pollfd fds[2] = {{run->nShutdownFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        const int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            LogMessage(kCategory, "MultipleObjects fail", "AcceptThread", errno);
            break;
        }
        if (fds[0].revents & POLLIN)
            break;
        if (!(fds[1].revents & POLLIN))
            continue;
        sockaddr_in peer{};
        socklen_t peerLen = sizeof peer;
        const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
                continue;
            LogMessage(kCategory, "WSAAccept failure...", "AcceptThread", errno);
            // Out of descriptors or memory: the listening socket stays readable, so wait a step
            // instead of spinning.
            if (run->Pause(100))
                break;
            continue;
        }
        SConnectionInfo connection;
        connection.nAddress = ntohl(peer.sin_addr.s_addr);
        connection.strAddress = AddressText(connection.nAddress);
        {
            std::lock_guard lock(g_csLastAccess);
            if (connection.strAddress != kLoopbackText && connection.strAddress != gTVS.szLastAccessFrom) {
                LogMessage(kCategory, "Access from.........", connection.strAddress.c_str(), fd);
                std::snprintf(gTVS.szLastAccessFrom, sizeof gTVS.szLastAccessFrom, "%s", connection.strAddress.c_str());
            }
        }
        AddClient(run, fd, connection, peer.sin_port);
    }
    close(listenFd);
    return EXIT_ACCEPT_END;
}

void CGenericServer::Refuse(int fd, const std::string& status) {
    const std::string answer = BuildRefusal(status);
    std::size_t offset = 0;
    SendPieces(fd, answer, offset); // a short answer: what the socket takes at once
}

int CGenericServer::AddClient(const std::shared_ptr<SRun>& run, int fd, const SConnectionInfo& connection,
                              std::uint16_t port) {
    OnClientAccepted(connection.strAddress, port);
    std::unique_lock lock(run->csClients);
    // A connection sending its last answer no longer takes a place: its client may have the
    // whole answer (by its length) and connect again before that thread has ended.
    const auto serving =
        std::count_if(run->clients.begin(), run->clients.end(), [](const SClientEntry& c) { return !c.bLastAnswer; });
    if (serving >= kMaxClients) {
        lock.unlock();
        LogMessage(kCategory, "Too many clients....", connection.strAddress.c_str(), kMaxClients);
        Refuse(fd, "503 Service Unavailable");
        CloseAtOnce(fd);
        return 1;
    }
    {
        std::lock_guard stats(m_csStats);
        if (std::find(m_ClientAddresses.begin(), m_ClientAddresses.end(), connection.strAddress) ==
            m_ClientAddresses.end())
            m_ClientAddresses.push_back(connection.strAddress);
        ++m_stats.nConnections;
    }
    const std::uint64_t id = m_nNextClientId.fetch_add(1);
    SClientEntry& entry = run->clients.emplace_back();
    entry.nId = id;
    int startError = 0;
    try {
        m_nLiveThreads.fetch_add(1);
        entry.thread = std::jthread([this, run, fd, connection, id] {
            ClientThread(run, fd, connection, id);
            m_nLiveThreads.fetch_sub(1);
        });
    } catch (const std::system_error& e) {
        m_nLiveThreads.fetch_sub(1);
        run->clients.pop_back();
        startError = e.code().value();
    }
    PublishCounts(*run);
    lock.unlock();
    if (startError) {
        LogMessage(kCategory, "beginthreadfailure..", "AddClient", startError);
        CloseAtOnce(fd);
    }
    return 1;
}

void CGenericServer::PublishCounts(SRun& run) {
    std::lock_guard lock(m_csStats);
    m_stats.nClients = static_cast<std::int32_t>(run.clients.size());
    m_stats.nAddresses = static_cast<std::int32_t>(m_ClientAddresses.size());
    Publish(m_stats);
}

void CGenericServer::GivePlaceBack(SRun& run, std::uint64_t id) {
    std::lock_guard lock(run.csClients);
    for (auto& c : run.clients)
        if (c.nId == id)
            c.bLastAnswer = true;
}

void CGenericServer::RemoveClient(SRun& run, int fd, std::uint64_t id) {
    // The client leaves the list before the server ends its side of the connection: a peer that
    // has its whole answer and connects again at once must find its place free, not a refusal
    // while this thread still drains the old connection (up to a second).
    {
        std::lock_guard lock(run.csClients);
        for (auto it = run.clients.begin(); it != run.clients.end(); ++it) {
            if (it->nId != id)
                continue;
            {
                std::lock_guard handles(run.csHandles);
                if (it->thread.joinable())
                    run.handles.push_back(std::move(it->thread));
            }
            run.clients.erase(it);
            break;
        }
        PublishCounts(run);
    }
    run.cvClients.notify_all();
    CloseGracefully(fd, run.nShutdownFd);
}

void CGenericServer::AddBytes(double* sent, double* received) {
    std::lock_guard lock(m_csStats);
    if (sent)
        m_stats.dKBytesSent += *sent;
    if (received)
        m_stats.dKBytesReceived += *received;
    Publish(m_stats);
}

int CGenericServer::ClientThread(std::shared_ptr<SRun> run, int fd, SConnectionInfo connection, std::uint64_t id) {
    PinThreadToCpu0();
    const int timeout = run->nClientTimeout;
    std::string request;
    std::string answer;
    int keepAlive = 0;
    bool pending = false;
    std::size_t offset = 0;
    long long since = NowMs(); // start of the current wait: accept, first byte, last send progress
    std::vector<char> buffer(kReceiveBytes);

    auto finish = [&](int code) {
        RemoveClient(*run, fd, id);
        return code;
    };
    // After an answer went out whole.
    auto answered = [&](int closeCode) -> int {
        double kb = static_cast<double>(answer.size()) / 1024.0;
        AddBytes(&kb, nullptr);
        OnResponseSent(answer.size());
        pending = false;
        answer.clear();
        if (!keepAlive)
            return finish(closeCode);
        request.clear();
        since = NowMs();
        return 0;
    };

    for (;;) {
        const bool stopping = gTVS.bStop.load() != 0;
        short events = 0;
        if (pending)
            events = POLLOUT;
        else if (!stopping)
            events = POLLIN;
        int wait = -1;
        if (timeout > 0) {
            wait = static_cast<int>(timeout - (NowMs() - since));
            if (wait < 0)
                wait = 0;
        }
        pollfd fds[2] = {{run->nShutdownFd, POLLIN, 0}, {fd, events, 0}};
        const int r = poll(fds, 2, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            LogMessage(kCategory, "WSAWaitForMultiple..", "ClientThread", errno);
            return finish(EXIT_CLIENT_WAIT_FAILED);
        }
        if (fds[0].revents & POLLIN)
            return finish(EXIT_CLIENT_SHUTDOWN_OR_TIMEOUT);
        if (r == 0) {
            if (pending) {
                LogMessage(kCategory, "WSASend failure.....", "ClientThread, stalled", ETIMEDOUT);
            } else if (!request.empty()) {
                // A request begun and not finished in time gets its refusal.
                LogMessage(kCategory, "Invalid Request.....", "Timeout", static_cast<int>(request.size()));
                Refuse(fd, "408 Request Timeout");
            }
            return finish(EXIT_CLIENT_SHUTDOWN_OR_TIMEOUT);
        }
        const short rev = fds[1].revents;
        if (pending && (rev & (POLLOUT | POLLERR | POLLHUP))) {
            const std::size_t before = offset;
            const ESend s = SendPieces(fd, answer, offset);
            if (offset != before)
                since = NowMs();
            if (s == ESend::WouldBlock)
                continue;
            if (s == ESend::Failed) {
                LogMessage(kCategory, "WSASend failure.....", "ClientThread Primary Send", errno);
                keepAlive = 0;
                return finish(EXIT_CLIENT_DEFERRED_SEND);
            }
            if (const int code = answered(EXIT_CLIENT_DEFERRED_SEND))
                return code;
            continue;
        }
        if (rev & POLLIN) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n < 0) {
                LogMessage(kCategory, "WSARecv failure.....", "ClientThread", errno);
                return finish(EXIT_CLIENT_PEER_CLOSED);
            }
            if (n == 0)
                return finish(EXIT_CLIENT_PEER_CLOSED);
            double kb = static_cast<double>(n) / 1024.0;
            AddBytes(nullptr, &kb);
            if (request.empty())
                since = NowMs(); // the request must be complete within the time-out from here
            if (request.size() + static_cast<std::size_t>(n) > kMaxRequestBytes) {
                const int length = static_cast<int>(request.size() + static_cast<std::size_t>(n));
                LogMessage(kCategory, "Invalid Request.....", "Length", length);
                Refuse(fd, "431 Request Header Fields Too Large");
                return finish(EXIT_CLIENT_NO_ANSWER);
            }
            request.append(buffer.data(), static_cast<std::size_t>(n));
            if (!IsRequestComplete(request))
                continue;
            if (!ProcessRequest(request, answer, keepAlive, connection))
                return finish(EXIT_CLIENT_NO_ANSWER);
            if (!keepAlive)
                GivePlaceBack(*run, id); // before its last byte reaches the client
            offset = 0;
            const ESend s = SendPieces(fd, answer, offset);
            if (s == ESend::WouldBlock) {
                pending = true;
                since = NowMs();
                continue;
            }
            if (s == ESend::Failed) {
                LogMessage(kCategory, "WSASend failure.....", "ClientThread, Primary Send", errno);
                keepAlive = 0;
                return finish(EXIT_CLIENT_SENT);
            }
            if (const int code = answered(EXIT_CLIENT_SENT))
                return code;
            continue;
        }
        if (rev & (POLLHUP | POLLERR))
            return finish(EXIT_CLIENT_PEER_CLOSED);
    }
}

int CGenericServer::HelperThread(std::shared_ptr<SRun> run) {
    PinThreadToCpu0();
    run->ReportLaunch(1);
    for (;;) {
        pollfd fd{run->nShutdownFd, POLLIN, 0};
        const int r = poll(&fd, 1, 100);
        if (r > 0)
            break;
        std::list<std::jthread> ended;
        {
            std::lock_guard lock(run->csHandles);
            ended.swap(run->handles);
        }
        ended.clear(); // each thread has only its return left
    }
    return EXIT_HELPER_END;
}
