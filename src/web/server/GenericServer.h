#pragma once
// CGenericServer: a small multi-threaded TCP server for IPv4. It listens on one port, hands every
// accepted connection to a thread of its own, collects the bytes of one request until the
// subclass says it is complete, lets the subclass build the answer, sends it and either closes
// the connection or waits for the next request on it. It knows nothing of HTTP: the subclass
// (CHTTPServer) gives the protocol through four virtual operations.
//
// Threads (std::jthread): one accept thread, one helper thread that joins the connection threads
// that have ended, one thread per connection. Every wait is a poll() that also watches an
// eventfd, which Shutdown signals, so no thread is ever killed: a thread that does not end in
// time is logged and joined later (at the next start or in the destructor). The state the threads
// share (lists, locks, the eventfd) lives in a run record that every thread holds, so it
// outlives a late thread.
//
// Limits: at most kMaxClients connections at a time (more get a short 503 answer), a request
// must be complete within the client time-out from its first byte and may hold at most
// kMaxRequestBytes, and a send that makes no progress for the client time-out ends the
// connection. A client time-out of 0 waits without limit.
//
// Log entries go through CLog with the category "WEB" and the 20-character labels of the
// server; thread procedures end with numeric exit codes (see EServerExit), which are results.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/logfiles/Log.h"

// Statistics of the running server, published in g_ServerStats.
struct SServerStats {
    std::int32_t nPort;
    std::int32_t nClients;
    std::int32_t nAddresses;
    std::int32_t nConnections;
    double dKBytesSent;
    double dKBytesReceived;
    char szHostName[128];
};

// The start word of the web server: -1 while none runs, 0 while one runs (also after a start
// that failed, until its Shutdown). Only one server runs in the process.
extern std::atomic<std::int32_t> g_nServerStartState;
// -1 while the server's locks do not exist, 0 from a start to its Shutdown.
extern std::atomic<std::int32_t> g_nServerLockCount;

// The published copy; read it with ReadServerStats (the server writes it under a lock).
extern SServerStats g_ServerStats;
SServerStats ReadServerStats();

// Exit codes of the server's threads.
enum EServerExit : int {
    EXIT_ACCEPT_SOCKET = 0x9003,
    EXIT_ACCEPT_BIND = 0x9004,
    EXIT_ACCEPT_LISTEN = 0x9005,
    EXIT_ACCEPT_SHUTDOWN_EVENT = 0x9006,
    EXIT_ACCEPT_NO_LAUNCH_EVENT = 0x9009,
    EXIT_ACCEPT_END = 0x900A,
    EXIT_CLIENT_WAIT_FAILED = 0x900E,
    EXIT_CLIENT_SHUTDOWN_OR_TIMEOUT = 0x900F,
    EXIT_CLIENT_NO_ANSWER = 0x9010,
    EXIT_CLIENT_DEFERRED_SEND = 0x9012,
    EXIT_CLIENT_PEER_CLOSED = 0x9013,
    EXIT_CLIENT_SENT = 0x8000,
    EXIT_HELPER_NO_SERVER = 0x9014,
    EXIT_HELPER_END = 0x9019,
};

// What a connection thread tells ProcessRequest about its connection.
struct SConnectionInfo {
    std::string strAddress;     // "%3d.%3d.%3d.%3d"
    std::uint32_t nAddress = 0; // IPv4 address in host byte order
};

class CGenericServer : public CLog {
public:
    static constexpr int kMaxClients = 64;
    static constexpr std::size_t kMaxRequestBytes = 8192;
    static constexpr std::size_t kReceiveBytes = 131072;
    static constexpr std::size_t kSendPieceBytes = 262144;

    // Pauses of the start-up (shortened by tests).
    struct SPauses {
        int nStepMs = 10;
        int nBeforeBindMs = 1000;
        int nLaunchWaitMs = 5000;
        int nThreadsEndMs = 1000;    // Shutdown's wait for the accept and helper threads
        int nClientsDrainMs = 10000; // Shutdown's wait for the connection threads
    };
    static void SetPauses(const SPauses& pauses);
    static SPauses GetPauses();

    CGenericServer();
    ~CGenericServer() override;
    CGenericServer(const CGenericServer&) = delete;
    CGenericServer& operator=(const CGenericServer&) = delete;

    // Starts listening on port (0: a free port the system chooses; nPort then tells it). 1 when
    // started, 0 when not. A failed start still counts as running until Shutdown.
    int Startup(int port, int clientTimeoutMs);
    // Stops the server: non-zero when the accept and helper threads ended in time.
    int Shutdown();
    // Exit codes of the last accept and helper threads (0 while they run or never ran).
    int AcceptExitCode() const { return m_nAcceptExit.load(); }
    // Number of server threads alive (accept, helper, connections), for tests and statistics.
    int LiveThreads() const { return m_nLiveThreads.load(); }
    // The object's statistics.
    SServerStats Stats() const;

protected:
    virtual int OnClientAccepted(const std::string& address, std::uint16_t portNetworkOrder) = 0;
    virtual int OnResponseSent(std::size_t bytes) = 0;
    virtual bool IsRequestComplete(const std::string& request) = 0;
    // Builds the answer; false closes the connection without one. keepAlive is the connection's
    // flag (in and out).
    virtual bool ProcessRequest(const std::string& request, std::string& answer, int& keepAlive,
                                const SConnectionInfo& connection) = 0;
    // A short answer refusing a request with this status ("503 Service Unavailable", ...).
    virtual std::string BuildRefusal(const std::string& status) = 0;

    // Subclasses call this in their destructor: signals a running server to stop and joins every
    // thread, so none of them calls a virtual operation of a destroyed subclass.
    void StopAndJoinAll();
    // Descriptor that becomes readable once Shutdown was called (-1 while stopped): long waits
    // of the subclass watch it too.
    int ShutdownFd() const;
    bool IsShuttingDown() const;

private:
    struct SRun;
    struct SClientEntry;

    int AcceptThread(std::shared_ptr<SRun> run);
    int HelperThread(std::shared_ptr<SRun> run);
    int ClientThread(std::shared_ptr<SRun> run, int fd, SConnectionInfo connection, std::uint64_t id);
    int AddClient(const std::shared_ptr<SRun>& run, int fd, const SConnectionInfo& connection, std::uint16_t port);
    void RemoveClient(SRun& run, int fd, std::uint64_t id);
    // The connection's last answer goes out now: new connections may take its place.
    void GivePlaceBack(SRun& run, std::uint64_t id);
    void Refuse(int fd, const std::string& status);
    void AddBytes(double* sent, double* received);
    void PublishCounts(SRun& run);
    void JoinLateThreads();
    // Signals the present run (without the global words) and joins every thread of it.
    void JoinAll();

    mutable std::mutex m_csStats;
    SServerStats m_stats{};
    std::vector<std::string> m_ClientAddresses; // guarded by the run's clients lock and m_csStats
    int m_nPort = 0;
    int m_nClientTimeout = 0;

    std::shared_ptr<SRun> m_run;
    std::jthread m_hAcceptThread;
    std::jthread m_hCleanupThread;
    std::list<std::jthread> m_late; // threads that did not end in time; joined later
    std::atomic<int> m_nAcceptExit{0};
    std::atomic<int> m_nHelperExit{0};
    std::atomic<int> m_nLiveThreads{0};
    std::atomic<std::uint64_t> m_nNextClientId{1};
};
