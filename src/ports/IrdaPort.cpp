#include "ports/IrdaPort.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "core/foundation/Clock.h"
#include "core/foundation/StopFlag.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/system/ResourceMeters.h"
#include "ports/ComMap.h"
#include "ports/PortDeadline.h"
#include "ports/PortKeep.h"
#include "ports/PortRecords.h"
#include "ports/SerialBackend.h"

STcpPortRecord g_TcpPorts[TCP_PORT_COUNT];
SPortTimings g_PortTimings;

namespace {

// What the layer keeps per port besides the tables of gTVS.
struct SPortSlot {
    std::mutex lock; // open, configure and close of this port; the fields below
    // Held by a close from claiming the descriptor to its end, and by an open for its whole
    // run, so an open waits for a close under way instead of having its new descriptor taken
    // away by it. Recursive: an open closes what it finds first.
    std::recursive_mutex openClose;
    std::atomic<int> nUsers{0}; // operations using the descriptor right now
    std::atomic<int> hWake{-1}; // eventfd a close signals to wake waiting readers
    std::atomic<dword> dwEventMask{0};
    std::atomic<bool> bHaveCounters{false};
    std::atomic<int> nLastOpenError{0}; // errno of the last open of the device, 0 when it opened
    SCommTimeouts timeouts{};           // under lock
    SLineCounters counters{};           // error totals at the last ClearLineErrors, under lock
};

SPortSlot g_slots[MAX_PORT_FLAGS];
std::atomic<int> g_nTcpUsers{0};
std::atomic<int> g_nTestPort{-1}; // "TESTPORT", read once

bool ValidPort(int port) {
    return port >= 1 && port <= TCP_PORT_LAST;
}

std::atomic<dword>& Flags(int port) {
    return gTVS.g_PortFlags[port];
}
bool ClosedBit(int port) {
    return Flags(port).load() & PF_CLOSED;
}
void SetClosedBit(int port) {
    Flags(port).fetch_or(PF_CLOSED);
}
void ClearClosedBit(int port) {
    Flags(port).fetch_and(~dword{PF_CLOSED});
}

void SetTcpStatus(STcpPortRecord& rec, const char* status) {
    std::snprintf(rec.szStatus, sizeof rec.szStatus, "%s", status);
}

std::atomic<std::int32_t>& HandleSlot(int port) {
    return gTVS.ahComPort[port];
}
std::atomic<std::int32_t>& SocketSlot(int port) {
    return g_TcpPorts[port - TCP_PORT_FIRST].hSocket;
}

bool ValidHandle(std::int32_t h) {
    return h > 0;
}

PortReadHook g_readHook;

// A read has its descriptor and is about to wait for data.
void EnterRead(int port) {
    if (g_readHook)
        g_readHook(port);
}

void Pause(int ms) {
    PortPause(ms, false);
}

// The read and write time-outs of a port as they stand now.
SCommTimeouts PortTimeouts(int port) {
    std::lock_guard lock(g_slots[port].lock);
    return g_slots[port].timeouts;
}

int TestPort() {
    int port = g_nTestPort.load();
    if (port < 0) {
        port = std::max(0, GetRegIntValue(-10, "TESTPORT", nullptr));
        g_nTestPort.store(port);
    }
    return port;
}

// Counts one user of a port's descriptor while an operation runs, so that a close does not
// release the descriptor under it. fd() is 0 when the port has no usable descriptor.
class CPortUse {
public:
    explicit CPortUse(int port) : m_slot(g_slots[port]) {
        m_slot.nUsers.fetch_add(1);
        const std::int32_t h = IsTcpPortNumber(port) ? SocketSlot(port).load() : HandleSlot(port).load();
        m_fd = ValidHandle(h) ? h : 0;
    }
    ~CPortUse() { m_slot.nUsers.fetch_sub(1); }
    CPortUse(const CPortUse&) = delete;
    CPortUse& operator=(const CPortUse&) = delete;
    int fd() const { return m_fd; }
    int wake() const { return m_slot.hWake.load(); }

private:
    SPortSlot& m_slot;
    int m_fd = 0;
};

// Wakes readers of the port and waits (bounded) until no operation uses its descriptor. False
// when one is still inside after the bound: the descriptor must then stay open.
bool DrainUsers(int port, int wakeFd) {
    if (wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd, &one, sizeof one);
    }
    CPortDeadline deadline(15000);
    while (g_slots[port].nUsers.load() > 0) {
        if (deadline.Passed()) {
            DebugOut("--CloseCOM P %d busy readers %d\n", port, g_slots[port].nUsers.load());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        deadline.Slept(1);
    }
    return true;
}

// Waits for fd to become ready for events; 1 ready (or in a state the next read or write
// reports), 0 time-out after the whole timeoutMs, -1 woken by a close or an error.
int WaitReady(int fd, int wakeFd, short events, int timeoutMs) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const nfds_t n = wakeFd >= 0 ? 2 : 1;
    int rc;
    do
        rc = ::poll(fds, n, timeoutMs);
    while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return -1;
    if (n == 2 && (fds[1].revents & POLLIN))
        return -1;
    return rc == 0 ? 0 : 1;
}

// One read with the time-outs of the port: bytes read (>= 0), or -1 when the read failed.
int TimedRead(int fd, int wakeFd, std::uint8_t* buffer, int count, const SCommTimeouts& timeouts) {
    const SReadPlan plan = PlanRead(timeouts, count);
    const CPortDeadline total(plan.nTotalMs);
    CPortDeadline gap(plan.nIntervalMs); // restarts with every byte
    int got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, buffer + got, static_cast<std::size_t>(count - got));
        if (n > 0) {
            got += static_cast<int>(n);
            gap = CPortDeadline(plan.nIntervalMs);
            if (plan.bAnyByte)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return got > 0 ? got : -1; // the device is gone (hang-up) or failed
        if (plan.bAtOnce)
            break;
        // Wait up to the nearer deadline: the total one, and the one between bytes once a byte came.
        int waitMs = plan.nTotalMs >= 0 ? total.Left() : -1;
        if (got > 0 && plan.nIntervalMs >= 0)
            waitMs = waitMs < 0 ? gap.Left() : std::min(waitMs, gap.Left());
        if (waitMs >= 0 && g_PortTimings.nReadFloorMs > 0)
            waitMs = std::max(waitMs, g_PortTimings.nReadFloorMs);
        if (waitMs == 0)
            break;
        if (const int cap = count > 1 ? g_PortTimings.nBlockReadCapMs : g_PortTimings.nByteReadCapMs; cap >= 0)
            waitMs = waitMs < 0 ? cap : std::min(waitMs, cap);
        const int ready = WaitReady(fd, wakeFd, POLLIN, waitMs);
        if (ready < 0)
            break; // the port is being closed: return what came
        if (ready == 0)
            break; // the whole time left has passed
    }
    return got;
}

// Writes with the write time-outs of the port: bytes written, or -1 when the write failed.
int TimedWrite(int fd, int wakeFd, const std::uint8_t* bytes, int length, const SCommTimeouts& timeouts) {
    const int totalMs = PlanWrite(timeouts, length);
    const CPortDeadline deadline(totalMs);
    int done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, static_cast<std::size_t>(length - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return done > 0 ? done : -1;
        const int waitMs = totalMs >= 0 ? deadline.Left() : -1;
        if (waitMs == 0 || WaitReady(fd, wakeFd, POLLOUT, waitMs) <= 0)
            break; // time over, or the port is being closed
    }
    return done;
}

} // namespace

int GetTcpPortUsers() {
    return g_nTcpUsers.load();
}

std::string GetTcpPortHost(int port) {
    if (!IsTcpPortNumber(port))
        return {};
    std::lock_guard lock(g_slots[port].lock);
    const STcpPortRecord& rec = g_TcpPorts[port - TCP_PORT_FIRST];
    return std::string(rec.szHost, strnlen(rec.szHost, sizeof rec.szHost));
}

std::string GetTcpPortStatus(int port) {
    if (!IsTcpPortNumber(port))
        return {};
    std::lock_guard lock(g_slots[port].lock);
    const STcpPortRecord& rec = g_TcpPorts[port - TCP_PORT_FIRST];
    return std::string(rec.szStatus, strnlen(rec.szStatus, sizeof rec.szStatus));
}

void SetPortReadHook(PortReadHook hook) {
    g_readHook = std::move(hook);
}

void PortPause(int ms, bool interruptible) {
    SWaitEnd end;
    end.bProgramStop = interruptible;
    ProgramClock().Wait(EWaiter::Port, std::chrono::milliseconds(ms), end);
}

std::string GetComPortName(int port) {
    char name[24];
    std::snprintf(name, sizeof name, port < 10 ? "COM%d" : "\\\\.\\COM%d", port);
    return name;
}

CIrdaPort::CIrdaPort() = default;

CIrdaPort::~CIrdaPort() {
    if (m_nPort)
        DebugOut("CIP %d\n", m_nPort);
}

void CIrdaPort::msDelay(int milliseconds) {
    Pause(milliseconds);
}

// --- open ---

int CIrdaPort::OpenComDevice(int port, bool exclusive) {
    const std::string path = GetComDevicePath(port);
    if (const int kept = TakeBackKeptDescriptor(port, path); kept > 0)
        return kept;
    if (path.empty())
        return -ENOENT;
    return SerialBackend().Open(path, exclusive);
}

int CIrdaPort::OpenCOM(int port, int baud, int profile) {
    if (IsTcpPortNumber(port))
        return OpenTcpPort(port);
    if (!IsComPortNumber(port))
        return 0;
    g_slots[port].nLastOpenError.store(0);
    if (ValidHandle(HandleSlot(port).load()) && !ClosedBit(port))
        CloseCOM(port);
    if (std::atomic_ref<std::int32_t>(gTVS.aPortInfo[port].PortType).load(std::memory_order_relaxed) <
        PORT_UNUSABLE_BELOW)
        return 0;

    SPortSlot& slot = g_slots[port];
    std::lock_guard openClose(slot.openClose);
    {
        std::unique_lock lock(slot.lock);
        const std::int32_t previous = HandleSlot(port).load();
        if (ValidHandle(previous)) {
            // Left behind by a failed open or reconfiguration: release it before reopening.
            lock.unlock();
            CloseCOM(port);
            lock.lock();
        }
        m_nPort = port;
        const int fd = OpenComDevice(port, true);
        slot.nLastOpenError.store(fd <= 0 ? -fd : 0);
        if (fd <= 0) {
            HandleSlot(port).store(PORT_HANDLE_CLOSING);
            SetClosedBit(port);
            DebugOut("O Port %d\n", port);
            DebugOut("Error %d in CF Port %d \n", -fd, port);
            return 0;
        }
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        const int oldWake = slot.hWake.exchange(wake);
        if (oldWake >= 0)
            ::close(oldWake);
        slot.bHaveCounters = false;
        slot.timeouts = GetProfileTimeouts(profile, false);
        HandleSlot(port).store(fd);
        ClearClosedBit(port);
        slot.dwEventMask = GetLineProfile(profile).eventMask;
    }

    // The line settings. A port whose line cannot be set is closed: nobody serves it, so it must
    // not stay locked as if somebody did.
    if (!ConfigureCOM(port, baud, profile)) {
        DebugOut("Error in SC %d\n", port);
        CloseCOM(port);
        return 0;
    }
    Pause(g_PortTimings.nConfigurePauseMs);
    if (!SetCOMTimeouts(port, baud, profile)) {
        DebugOut("Error in SetTimeouts %d\n", port);
        CloseCOM(port);
        return 0;
    }
    Pause(g_PortTimings.nConfigurePauseMs);
    return 1;
}

int CIrdaPort::LastOpenError(int port) {
    return IsComPortNumber(port) ? g_slots[port].nLastOpenError.load() : 0;
}

int CIrdaPort::OpenTcpPort(int port) {
    if (!IsTcpPortNumber(port))
        return 0;
    STcpPortRecord& rec = g_TcpPorts[port - TCP_PORT_FIRST];
    SPortSlot& slot = g_slots[port];
    // Opens of this port run one at a time. The record's texts are written under the slot's lock
    // only, never across the name look-up or the connect, so GetTcpPortStatus and GetTcpPortHost
    // answer at once while a connect is pending.
    std::lock_guard openClose(slot.openClose);
    const auto setStatus = [&](const char* status) {
        std::lock_guard lock(slot.lock);
        SetTcpStatus(rec, status);
    };

    std::string host;
    GetRegIntValue(-10, "TcpPortHost", nullptr, 0, 0, &host);
    if (host.size() > 31)
        host.resize(31);
    const int remotePort = g_PortTimings.nTcpRemotePort;
    {
        std::lock_guard lock(slot.lock);
        std::snprintf(rec.szHost, sizeof rec.szHost, "%s", host.c_str());
        rec.nTcpPort = remotePort;
    }
    // Any host name will do ("nas", "1.1.1.1"); only an empty setting names none.
    if (host.empty()) {
        setStatus("No Host");
        return 0;
    }
    // A connection still open on this port is replaced.
    if (ValidHandle(SocketSlot(port).load()))
        CloseTcpPort(port);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
        setStatus("Unresolved Host");
        m_nPort = 0;
        return 0;
    }
    m_tcpAddress = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    m_tcpAddress.sin_family = AF_INET;
    m_tcpAddress.sin_port = htons(static_cast<std::uint16_t>(remotePort));

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && fd <= 2) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = moved;
    }
    if (fd < 0)
        return 0;
    m_nPort = port;

    // Connect with a deadline; the stop flag ends the wait too.
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&m_tcpAddress), sizeof m_tcpAddress);
    if (rc < 0 && errno == EINPROGRESS) {
        CPortDeadline deadline(g_PortTimings.nTcpConnectMs);
        rc = -1;
        while (!IsStopping()) {
            const int slice = std::min(deadline.Left(), 100);
            const int ready = WaitReady(fd, -1, POLLOUT, slice);
            if (ready > 0) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                rc = err == 0 ? 0 : -1;
                break;
            }
            if (ready < 0)
                break;
            deadline.Slept(slice);
            if (deadline.Passed())
                break;
        }
    }
    if (rc != 0) {
        ::close(fd);
        setStatus("Not Connected");
        m_nPort = 0;
        return 0;
    }
    // Blocking from now on, with the receive time-out of the virtual port.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval tv{g_PortTimings.nTcpReceiveMs / 1000, (g_PortTimings.nTcpReceiveMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setStatus("Connected");
    SocketSlot(port).store(fd);
    g_nTcpUsers.fetch_add(1);
    ClearClosedBit(port);
    return 1;
}

// --- close ---

int CIrdaPort::CloseTcpPort(int port) {
    SPortSlot& slot = g_slots[port];
    const std::int32_t fd = SocketSlot(port).exchange(-1);
    int result = 0;
    if (ValidHandle(fd)) {
        ::shutdown(fd, SHUT_RDWR); // wakes a receive waiting on it
        if (DrainUsers(port, -1))
            result = ::close(fd) == 0 ? 0 : -1;
        g_nTcpUsers.fetch_sub(1);
    } else {
        result = -1; // nothing to close, as closing an invalid socket reports
    }
    (void)slot;
    SetClosedBit(port);
    m_nPort = 0;
    return result;
}

int CIrdaPort::CloseCOM(int port) {
    if (IsTcpPortNumber(port))
        return CloseTcpPort(port);
    if (!IsComPortNumber(port))
        return 0;
    const auto& t = g_PortTimings;
    std::int32_t fd = HandleSlot(port).load();
    if (fd == 0) {
        DebugOut("---ClCN P Port %d\n", port);
        return 1;
    }
    if (fd == PORT_HANDLE_CLOSING) {
        DebugOut("---ClCIH P Port %d\n", port);
        Pause(t.nCloseBusyMs);
        return 1;
    }
    SPortSlot& slot = g_slots[port];
    std::lock_guard openClose(slot.openClose); // an open under way finishes first
    // Claim the close: only the thread that swaps the descriptor out goes on.
    fd = HandleSlot(port).load();
    if (fd == 0)
        return 1; // closed meanwhile
    if (!ValidHandle(fd) || !HandleSlot(port).compare_exchange_strong(fd, PORT_HANDLE_CLOSING)) {
        Pause(t.nCloseBusyMs);
        return 1;
    }
    DebugOut("ClP Port %d\n", port);
    const int wake = slot.hWake.load();
    const bool idle = DrainUsers(port, wake); // readers on this port return now
    Pause(IsStopping() ? t.nCloseBeforeStopMs : t.nCloseBeforeMs);

    ISerialBackend& backend = SerialBackend();
    int result = 1;
    if (idle) {
        backend.SetDtr(fd, false);
        backend.SetRts(fd, false);
        backend.Purge(fd);
        slot.dwEventMask = 0;
        Pause(t.nLineSettleMs);
        backend.Drain(fd, std::min(t.nDrainMs, 200));
        backend.Purge(fd);
        Pause(t.nCancelSettleMs);
        // Others see in nPortsClosing that a close is under way.
        const auto closeCounted = [&] {
            gTVS.nPortsClosing.fetch_add(1);
            const int rc = backend.Close(fd);
            gTVS.nPortsClosing.fetch_sub(1);
            return rc;
        };
        int rc = KeepClosedDescriptor(port, fd) ? 0 : closeCounted();
        if (rc < 0 && rc != -EBADF) {
            DebugOut("--CH1 P %d E %d\n", port, -rc);
            Pause(t.nCloseRetryMs);
            rc = closeCounted();
            if (rc < 0) {
                DebugOut("--CH2 P %d E %d\n", port, -rc);
                result = 0;
            }
        }
        const int oldWake = slot.hWake.exchange(-1);
        if (oldWake >= 0)
            ::close(oldWake);
    } else {
        // A reader is still inside: the descriptor stays open rather than be reused under it, but
        // the port is given up as a released one is, so it can be opened again.
        backend.Release(fd);
        result = 0;
    }
    SetClosedBit(port);
    if (m_nPort == port)
        m_nPort = 0;
    HandleSlot(port).store(0);
    if (!IsStopping())
        Pause(t.nCloseAfterMs);
    return result;
}

int CIrdaPort::ReleaseCOM(int port) {
    if (IsTcpPortNumber(port))
        return CloseTcpPort(port);
    if (!IsComPortNumber(port))
        return 0;
    // The port is given up at once, without the pauses of a close: its descriptor is closed (or
    // kept, as a close keeps it), so the port can be opened again.
    SPortSlot& slot = g_slots[port];
    std::lock_guard openClose(slot.openClose);
    if (std::int32_t fd = HandleSlot(port).load();
        ValidHandle(fd) && HandleSlot(port).compare_exchange_strong(fd, PORT_HANDLE_CLOSING)) {
        if (!DrainUsers(port, slot.hWake.load()))
            SerialBackend().Release(fd); // a reader is still inside: as a close leaves it
        else if (!KeepClosedDescriptor(port, fd))
            SerialBackend().Close(fd);
        if (const int oldWake = slot.hWake.exchange(-1); oldWake >= 0)
            ::close(oldWake);
    }
    HandleSlot(port).store(0);
    SetClosedBit(port);
    if (m_nPort == port)
        m_nPort = 0;
    return 1;
}

void ReleaseUnkeptPort(int port) {
    if (!IsComPortNumber(port))
        return;
    std::lock_guard openClose(g_slots[port].openClose);
    const std::int32_t fd = HandleSlot(port).load();
    if (!ValidHandle(fd) || IsPortKept(port) || IsLentDescriptor(port, fd))
        return;
    DebugOut("ClU Port %d\n", port);
    CIrdaPort().ReleaseCOM(port);
}

// --- state queries ---

int CIrdaPort::IsPortOpen(int port) {
    if (IsTcpPortNumber(port))
        return 1;
    if (!IsComPortNumber(port))
        return 0;
    return ValidHandle(HandleSlot(port).load()) && !ClosedBit(port) ? 1 : 0;
}

int CIrdaPort::IsPortUnused(int port) {
    return IsComPortNumber(port) && HandleSlot(port).load() == 0 ? 1 : 0;
}

int CIrdaPort::IsRxCharEventSet(int port) {
    if (!ValidPort(port))
        return 0;
    return (g_slots[port].dwEventMask.load() & EV_RXCHAR) ? 1 : 0;
}

SPortContext CIrdaPort::GetPortContext(int port) {
    SPortContext ctx{0, port};
    if (IsComPortNumber(port))
        ctx.hPort = std::max<std::int32_t>(0, HandleSlot(port).load());
    return ctx;
}

// --- configuration ---

int CIrdaPort::SetLineWithRetries(int port, int fd, const SLineSettings& line) {
    ISerialBackend& backend = SerialBackend();
    Pause(g_PortTimings.nConfigurePauseMs);
    int rc = backend.SetLine(fd, line);
    if (rc < 0 && LineHungUp(fd)) {
        DebugOut("--SCS P %d E %d hung up\n", port, -rc);
        return rc;
    }
    if (rc < 0) {
        Pause(g_PortTimings.nConfigurePauseMs);
        rc = backend.SetLine(fd, line);
        if (rc < 0) {
            backend.Drain(fd, g_PortTimings.nDrainMs);
            Pause(g_PortTimings.nDcbRetryMs);
            rc = backend.SetLine(fd, line);
            if (rc < 0)
                DebugOut("--SCS P %d E %d\n", port, -rc);
        }
    }
    return rc;
}

int CIrdaPort::ConfigureCOM(int port, int baud, int profile) {
    if (IsTcpPortNumber(port))
        return 1;
    if (!IsComPortNumber(port))
        return 0;
    CPortUse use(port);
    if (!use.fd() || ClosedBit(port))
        return 0;
    ISerialBackend& backend = SerialBackend();
    backend.Purge(use.fd());
    ClearLineErrors(port);
    const int mapped = MapBaudRate(baud);
    if (!mapped)
        return 0;
    const SLineSettings line = BuildLineSettings(profile, mapped);
    std::atomic_ref<std::int32_t>(gTVS.aPortInfo[port].nBaud).store(mapped, std::memory_order_relaxed);
    const int rc = SetLineWithRetries(port, use.fd(), line);
    Pause(g_PortTimings.nConfigurePauseMs);
    SetCOMTimeouts(port, baud, profile);
    if (GetLineProfile(profile).bRxCharOnly)
        g_slots[port].dwEventMask = EV_RXCHAR;
    // A line the device does not take is a failure of the configuration.
    return rc < 0 ? 0 : 1;
}

int CIrdaPort::SetCOMLine(int port, int baud, int parity, int dataBits, int stopBits) {
    if (IsTcpPortNumber(port))
        return 1;
    if (!IsComPortNumber(port))
        return 0;
    CPortUse use(port);
    if (!use.fd())
        return 0;
    SerialBackend().Purge(use.fd());
    ClearLineErrors(port);
    SLineSettings line;
    int rc = 0;
    if (BuildLineFromMode(baud, parity, dataBits, stopBits, line))
        rc = SetLineWithRetries(port, use.fd(), line);
    else
        DebugOut("--BDCB P: %d E %d\n", port, EINVAL);
    SetCOMTimeouts(port, baud, LINE_PROFILE_NMEA); // the time-outs of the plain 8N1 text lines
    g_slots[port].dwEventMask = EV_RXCHAR;
    return rc < 0 ? 0 : 1;
}

int CIrdaPort::SetCOMTimeouts(int port, int /*baud*/, int profile) {
    if (IsTcpPortNumber(port))
        return 1;
    if (!IsComPortNumber(port))
        return 0;
    CPortUse use(port);
    if (!use.fd())
        return 0;
    const bool bluetooth =
        std::atomic_ref<std::uint32_t>(gTVS.aPortInfo[port].dwFlags).load(std::memory_order_relaxed) &
        PORTFLAG_BLUETOOTH;
    std::lock_guard lock(g_slots[port].lock);
    g_slots[port].timeouts = GetProfileTimeouts(profile, bluetooth);
    return 1;
}

int CIrdaPort::SetCOMTimeoutValues(int port, const SCommTimeouts& timeouts) {
    if (IsTcpPortNumber(port))
        return 1;
    if (!IsComPortNumber(port))
        return 0;
    CPortUse use(port);
    if (!use.fd())
        return 0;
    std::lock_guard lock(g_slots[port].lock);
    g_slots[port].timeouts = timeouts;
    return 1;
}

int CIrdaPort::ClearLineErrors(int port, dword* errors, int* queued) {
    if (errors)
        *errors = 0;
    if (queued)
        *queued = 0;
    if (!IsComPortNumber(port))
        return 0;
    CPortUse use(port);
    if (!use.fd())
        return 0;
    ISerialBackend& backend = SerialBackend();
    const int n = backend.QueuedBytes(use.fd());
    if (n < 0)
        return 0;
    if (queued)
        *queued = n;
    SLineCounters now;
    if (backend.GetCounters(use.fd(), now) < 0)
        return 1; // this driver keeps no counters: nothing to report
    SPortSlot& slot = g_slots[port];
    std::lock_guard lock(slot.lock);
    dword bits = 0;
    if (slot.bHaveCounters) {
        const SLineCounters& was = slot.counters;
        if (now.nBufOverrun != was.nBufOverrun)
            bits |= CE_RXOVER;
        if (now.nOverrun != was.nOverrun)
            bits |= CE_OVERRUN;
        if (now.nParity != was.nParity)
            bits |= CE_RXPARITY;
        if (now.nFrame != was.nFrame)
            bits |= CE_FRAME;
        if (now.nBreak != was.nBreak)
            bits |= CE_BREAK;
    }
    slot.counters = now;
    slot.bHaveCounters = true;
    if (errors)
        *errors = bits;
    return 1;
}

// --- data ---

int CIrdaPort::ReadTcp(int port, void* buffer, int count) {
    CPortUse use(port);
    if (!use.fd())
        return PORT_READ_CLOSED; // as a receive on no socket fails
    EnterRead(port);
    ssize_t n;
    do
        n = ::recv(use.fd(), buffer, static_cast<std::size_t>(count), 0);
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int CIrdaPort::ReadOnce(int port, void* buffer, int count) {
    if (!IsComPortNumber(port) || count < 1)
        return -1;
    CPortUse use(port);
    if (!use.fd())
        return -1;
    EnterRead(port);
    const SCommTimeouts timeouts = PortTimeouts(port);
    return TimedRead(use.fd(), use.wake(), static_cast<std::uint8_t*>(buffer), count, timeouts);
}

int CIrdaPort::ReadCOM(int port, void* buffer, int count, int maximum) {
    if (count < 1 || count > maximum || !buffer || (IsTcpPortNumber(port) && count > 65535))
        return PORT_READ_BAD_COUNT;
    if (IsTcpPortNumber(port))
        return ReadTcp(port, buffer, count);
    if (!IsComPortNumber(port))
        return PORT_READ_NOT_OPEN;
    if (ClosedBit(port))
        return PORT_READ_CLOSED;
    CPortUse use(port);
    if (!use.fd())
        return PORT_READ_NOT_OPEN;
    EnterRead(port);
    const SCommTimeouts timeouts = PortTimeouts(port);
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    int got = TimedRead(use.fd(), use.wake(), bytes, count, timeouts);
    if (got < 0) {
        DebugOut("-ReadCOM %d %d\n", port, count);
        return 0;
    }
    if (got == 0) {
        int queued = 0;
        if (!ClearLineErrors(port, nullptr, &queued)) {
            DebugOut("-ReadCOM CCE %d %d\n", port, errno);
            return 0;
        }
        if (queued == 0)
            return 0;
        got = std::max(0, TimedRead(use.fd(), use.wake(), bytes, count, timeouts));
    }
    if (got > 0 && got < count) {
        Pause(g_PortTimings.nReadRestMs);
        const int more = TimedRead(use.fd(), use.wake(), bytes + got, count - got, timeouts);
        if (more > 0)
            got += more;
    }
    dword errors = 0;
    int queued = 0;
    if (ClearLineErrors(port, &errors, &queued) && errors) {
        DebugOut("ReadCOM CCE %d nCount %d %08X %d\n", port, count, errors, queued);
        if (port == TestPort()) {
            std::string dump;
            char hex[4];
            for (int i = 0; i < got; ++i) {
                std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
                dump += hex;
            }
            DebugOut("%s\r\n", dump.c_str());
            SerialBackend().Purge(use.fd());
        }
    }
    return got;
}

int CIrdaPort::WriteTcp(int port, const void* bytes, int length) {
    CPortUse use(port);
    if (!use.fd())
        return PORT_WRITE_NOT_OPEN; // as a send on no socket fails
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    int done = 0;
    while (done < length) {
        const ssize_t n = ::send(use.fd(), p + done, static_cast<std::size_t>(length - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done > 0 ? done : PORT_WRITE_NOT_OPEN;
        done += static_cast<int>(n);
    }
    return done;
}

int CIrdaPort::WriteCOM(int port, const void* bytes, int length) {
    if (length < 1 || length > 65535 || !bytes)
        return PORT_WRITE_BAD_LENGTH;
    if (IsTcpPortNumber(port))
        return WriteTcp(port, bytes, length);
    if (!IsPortOpen(port))
        return PORT_WRITE_NOT_OPEN;
    CPortUse use(port);
    if (!use.fd())
        return PORT_WRITE_NOT_OPEN;
    const SCommTimeouts timeouts = PortTimeouts(port);
    const int written = TimedWrite(use.fd(), use.wake(), static_cast<const std::uint8_t*>(bytes), length, timeouts);
    if (written < 0) {
        DebugOut("--WriteCOM %d %d\n", port, length);
        return PORT_WRITE_FAILED;
    }
    dword errors = 0;
    if (!ClearLineErrors(port, &errors))
        return PORT_WRITE_LINE_STATUS_FAILED;
    if (errors)
        DebugOut("WriteCOM CCE %d nCount %d %08X\n", port, length, errors);
    return written;
}

int CIrdaPort::WriteCOMLine(int port, const char* text) {
    if (!text)
        return 0;
    std::string line(text);
    line += '\r';
    // A serial port drops what is still queued first; over TCP the line goes out like any other
    // write.
    if (!IsTcpPortNumber(port)) {
        if (!IsPortOpen(port))
            return 0;
        CPortUse use(port);
        if (!use.fd())
            return 0;
        SerialBackend().Purge(use.fd());
    }
    return WriteCOM(port, line.data(), static_cast<int>(line.size())) >= static_cast<int>(line.size()) ? 1 : 0;
}

// --- line control ---

namespace {

// Runs op(backend, fd) on an open serial port: 1 done, 0 not open or failed (a failure traces
// as "FlushCOM" for every operation).
template <class Op> int OnOpenComPort(int port, Op op) {
    if (!IsComPortNumber(port) || ClosedBit(port))
        return 0;
    CPortUse use(port);
    if (!use.fd())
        return 0;
    const int rc = op(SerialBackend(), use.fd());
    if (rc < 0)
        DebugOut("Error %d in FlushCOM ahComPort[%d]\n", -rc, port);
    return rc < 0 ? 0 : 1;
}

// Runs op(backend, fd) on a modem line of a serial port: 1 when it returned 0, 0 when it failed
// or the port has no descriptor. A TCP port has no modem lines: 1 at once.
template <class Op> int OnModemLines(int port, Op op) {
    if (IsTcpPortNumber(port))
        return 1;
    if (!IsComPortNumber(port))
        return 0;
    CPortUse use(port);
    return use.fd() && op(SerialBackend(), use.fd()) == 0 ? 1 : 0;
}

} // namespace

int CIrdaPort::FlushCOM(int port) {
    return OnOpenComPort(port, [](ISerialBackend& b, int fd) { return b.Drain(fd, g_PortTimings.nDrainMs); });
}

int CIrdaPort::PurgeCOM(int port) {
    return OnOpenComPort(port, [](ISerialBackend& b, int fd) { return b.Purge(fd); });
}

int CIrdaPort::BreakCOM(int port, int milliseconds) {
    if (IsTcpPortNumber(port))
        return 1;
    if (!IsComPortNumber(port) || milliseconds <= 0 || ClosedBit(port))
        return 0;
    CPortUse use(port);
    if (!use.fd())
        return 0;
    ISerialBackend& backend = SerialBackend();
    if (backend.SetBreak(use.fd(), true) < 0) {
        DebugOut("BreakCOM Port %d %d ms\n", port, milliseconds);
        return 0;
    }
    if (milliseconds > 4) {
        Pause(milliseconds);
    } else {
        // Short breaks must not be stretched by the scheduler's sleep granularity. The line is
        // held for real time, so this busy wait reads the computer's steady clock, not the
        // program clock a test may have stopped.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end) {
        }
    }
    if (backend.SetBreak(use.fd(), false) < 0) {
        DebugOut("BreakCOM Port %d %d ms\n", port, milliseconds);
        return 0;
    }
    return 1;
}

int CIrdaPort::SetDTR(int port, bool on) {
    return OnModemLines(port, [on](ISerialBackend& b, int fd) { return b.SetDtr(fd, on); });
}

int CIrdaPort::SetRTS(int port, bool on) {
    return OnModemLines(port, [on](ISerialBackend& b, int fd) { return b.SetRts(fd, on); });
}

int CIrdaPort::GetModemStatus(int port, dword* status) {
    if (!status)
        return 0;
    *status = 0;
    return OnModemLines(port, [status](ISerialBackend& b, int fd) { return b.GetModemStatus(fd, *status); });
}
