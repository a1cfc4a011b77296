/*
 * Drives a modem's serial line with two background threads that share one process-wide state
 * object. Opening configures the descriptor, sets the run flag and starts a reader, which passes
 * received bytes one by one to a callback, and a loop that repeats a second callback. Both loops
 * end when the run flag clears or a stop is requested; closing clears that flag, waits for the
 * threads, then gives the descriptor back to the port layer. Reads, writes, purges and breaks use
 * the stored descriptor without taking the open/close lock, and work only when given the number of
 * the port now open.
 */
#include "phone/ModemPort.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "core/foundation/Clock.h"
#include "core/foundation/DeviceThreads.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "core/system/ResourceMeters.h"
#include "ports/IrdaPort.h"
#include "ports/PortKeep.h"
#include "ports/SerialBackend.h"

namespace {

// The opener sets running before the thread starts, and the thread itself stores id as its first
// act. Until then, and after the end, id is the default value, which equals no running thread's
// id.
struct SThreadSlot {
    explicit SThreadSlot(const char* name) : group(name) {}
    const char* group; // the slot's threads are kept by the device-thread owner under this name
    std::atomic<bool> running{false};
    std::atomic<std::thread::id> id{};
};

// Two locks with separate duties: lock serialises opening and closing, while endLock only guards
// the end of a thread, so a thread can report its end while another holds lock. The atomics are
// read without either lock.
struct SModemPort {
    std::mutex lock;               // open, close and the thread slots
    std::condition_variable endCv; // a thread ended
    std::mutex endLock;
    std::atomic<bool> stopping{false};
    std::atomic<int> openPort{0};
    std::atomic<int> fd{-1};
    int wakeFd = -1;
    SThreadSlot reader{"GSM reader"};
    SThreadSlot keepAlive{"GSM keep-alive"};
};

SModemPort& State() {
    static SModemPort* state = new SModemPort; // lives for the process: threads may outlive main
    return *state;
}

SGsmInfo& ModemGsmInfo() {
    return gTVS.GSM_Info;
}

bool ModemRunning() {
    return GsmGet(ModemGsmInfo().bRun) != 0;
}

void SetClosedBit(int port, bool closed) {
    if (port < 0 || port >= MAX_PORT_FLAGS)
        return;
    if (closed)
        gTVS.g_PortFlags[port].fetch_or(PF_CLOSED, std::memory_order_relaxed);
    else
        gTVS.g_PortFlags[port].fetch_and(~dword{PF_CLOSED}, std::memory_order_relaxed);
}

bool ClosedBit(int port) {
    return port >= 0 && port < MAX_PORT_FLAGS &&
           (gTVS.g_PortFlags[port].load(std::memory_order_relaxed) & PF_CLOSED) != 0;
}

// Keeps the port table and the modem record in step. A port number outside the table still updates
// the record.
void SetHandle(int port, int fd) {
    if (port >= 0 && port < MAX_PORTS)
        gTVS.ahComPort[port].store(fd, std::memory_order_relaxed);
    GsmSet(ModemGsmInfo().hPort, static_cast<std::int32_t>(fd));
}

int BaseDelay() {
    const int b = GsmGet(ModemGsmInfo().nBaseDelay);
    return b > 0 ? b : kGsmBaseDelayMs;
}

// The flag changes under endLock, so a waiter cannot test it, miss the change and then sleep
// through the notification. After this call the thread counts as ended, though it may still be
// returning and has yet to be joined.
void ThreadEnded(SThreadSlot& slot) {
    {
        std::lock_guard lock(State().endLock);
        slot.running.store(false);
        slot.id.store(std::thread::id{});
    }
    State().endCv.notify_all();
}

// Waits for a thread to end: up to 6 base delays, then up to 50 polls one base delay apart.
// Never for the calling thread. True when it ended.
bool WaitThreadEnd(SThreadSlot& slot, const char* name) {
    // A callback that closes the port from its own thread would otherwise wait for itself until
    // the time ran out.
    if (slot.id.load() == std::this_thread::get_id())
        return false;
    std::unique_lock lock(State().endLock);
    const auto b = std::chrono::milliseconds(BaseDelay());
    if (State().endCv.wait_for(lock, 6 * b, [&] { return !slot.running.load(); }))
        return true;
    for (int i = 0; i < 50; ++i)
        if (State().endCv.wait_for(lock, b, [&] { return !slot.running.load(); }))
            return true;
    DebugOut("!!!%s did not end\n", name);
    return false;
}

// Joins the slot's threads that ended; one still running is left alone (it touches only this
// process-wide state) and stays with the owner, which joins it at the end, so the slot can be
// reused. A thread never joins itself.
void ReapThread(SThreadSlot& slot) {
    DeviceThreads().Reap(slot.group);
}

// Waits on the wake descriptor for ms (-1: no limit); true when it was signalled.
bool WaitWake(int wakeFd, int ms) {
    // The event is only looked at, not read, so it stays signalled and every later poll of the
    // descriptor sees it too, until the next open drains it.
    pollfd p{wakeFd, POLLIN, 0};
    const int r = ::poll(&p, 1, ms);
    return r > 0 && (p.revents & POLLIN);
}

void CommWatchProc(int port, GsmReceiveCallback onReceive, int wakeFd) {
    SModemPort& s = State();
    PinThreadToCpu0();
    std::uint8_t buffer[1024];
    while (ModemRunning() && !s.stopping.load()) {
        const int fd = s.fd.load();
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // There is no time limit, so a cleared run flag alone does not wake a reader on a silent
        // line; the event descriptor must be signalled. For a port without a device fd is -1,
        // which poll ignores, leaving only the event to wait on.
        const int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            DebugOut("!!!WaitCommEvent %d\n", errno);
            WaitWake(wakeFd, 1000);
            continue;
        }
        if (p[1].revents & POLLIN)
            break;
        // An error or hang-up makes poll return at once every time, so the loop waits a second on
        // the event instead of spinning. When data is pending as well, it is read first.
        if ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p[0].revents & POLLIN)) {
            if (WaitWake(wakeFd, 1000))
                break;
            continue;
        }
        if (!(p[0].revents & POLLIN))
            continue;
        bool woken = false;
        // Reads on until the line is empty, with 5 ms before each read; that wait also watches for
        // a close. A burst of 1500 bytes already queued takes one read of at most 1024 and at
        // least one more for the rest.
        while (ModemRunning()) {
            // Let a burst arrive whole before reading it.
            if ((woken = WaitWake(wakeFd, 5)))
                break;
            const int n = GSM_ReadPort(port, buffer, static_cast<int>(sizeof buffer));
            if (n <= 0)
                break;
            for (int i = 0; i < n; ++i)
                onReceive(buffer[i]);
        }
        if (woken)
            break;
    }
    DebugOut("Thread CommWatchProc terminated\n");
    ThreadEnded(s.reader);
}

void KeepAliveProc(GsmKeepAliveCallback keepAlive) {
    SModemPort& s = State();
    PinThreadToCpu0();
    // The loop itself has no pause, so its pace is set by the callback. A callback that closes and
    // reopens the port returns with the run flag set again, and the same thread carries on.
    while (ModemRunning() && !s.stopping.load() && gTVS.bStop.load() == 0)
        keepAlive();
    DebugOut("Thread KeepAliveProc terminated\n");
    ThreadEnded(s.keepAlive);
}

} // namespace

// The count wraps after about 49.7 days, so compare ticks by unsigned subtraction: from 0xFFFFFFF0
// to 0x10 gives 32 ms.
std::uint32_t GsmTick() {
    return static_cast<std::uint32_t>(ProgramClock().MonotonicMs());
}

bool IsGsmStopping() {
    return State().stopping.load() || gTVS.bStop.load() != 0;
}

void SetGsmStopping(bool stopping) {
    State().stopping.store(stopping);
}

bool IsGsmKeepAliveThread() {
    return State().keepAlive.id.load() == std::this_thread::get_id();
}

bool GsmPause(int ms, EWaiter who) {
    SWaitEnd end;
    end.done = [] { return IsGsmStopping(); };
    return ProgramClock().Wait(who, std::chrono::milliseconds(ms), end);
}

int GSM_OpenPort(int port, GsmReceiveCallback onReceive, GsmKeepAliveCallback keepAlive, int baud) {
    SModemPort& s = State();
    std::lock_guard lock(s.lock);
    if (port < 1 || port > TCP_PORT_LAST)
        return 0;
    int fd = -1;
    if (port <= COM_PORT_LAST) {
        // The port's own descriptor: the one the search, or the modem before its re-initialisation,
        // left kept for it.
        fd = TakePortDescriptor(port, false);
        // A negative result carries the error number negated, hence the sign change in the trace.
        if (fd < 0) {
            DebugOut("!!!CreateFile %s error %d\n", GetComPortName(port).c_str(), -fd);
            SetClosedBit(port, true);
            return 0;
        }
        SLineSettings line;
        line.nBaud = baud;
        line.nDataBits = 8;
        line.nParity = PARITY_NONE;
        line.nStopBits = 1;
        line.bDtr = false;
        line.bRts = false;
        SerialBackend().Purge(fd);
        if (SerialBackend().SetLine(fd, line) != 0) {
            DebugOut("!!!SetupConnection failed COM %d\n", port);
            GsmSet(ModemGsmInfo().bRun, 0);
            ReturnPortDescriptor(port, fd);
            SetClosedBit(port, true);
            return 0;
        }
    }
    SetHandle(port, fd < 0 ? 0 : fd);
    SetClosedBit(port, false);
    s.fd.store(fd);
    s.openPort.store(port);
    GsmPause(60);
    if (s.wakeFd < 0)
        s.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    else {
        // Reading resets the event's counter, and the next read fails because the descriptor does
        // not block, which ends the loop. A signal left from the previous close would end the new
        // reader at once.
        std::uint64_t v;
        while (::read(s.wakeFd, &v, sizeof v) > 0) {
        }
    }
    // Must precede both thread starts, as their loops test the flag first and would end
    // immediately.
    GsmSet(ModemGsmInfo().bRun, 1);
    ReapThread(s.reader);
    // Set here and not in the thread, so that a close right after this open waits for a reader
    // that has not yet begun to run.
    s.reader.running.store(true);
    DeviceThreads().Start(s.reader.group, [port, onReceive, wakeFd = s.wakeFd] {
        State().reader.id.store(std::this_thread::get_id());
        CommWatchProc(port, onReceive, wakeFd);
    });
    // A keep-alive thread still running, such as one that is reopening the port from its callback,
    // is kept rather than doubled.
    if (!s.keepAlive.running.load()) {
        ReapThread(s.keepAlive);
        s.keepAlive.running.store(true);
        // The keep-alive thread runs as long as the modem does, across its re-initialisations:
        // the port is the modem's while it runs.
        const bool started = StartPortThread(s.keepAlive.group, port, [keepAlive] {
            State().keepAlive.id.store(std::this_thread::get_id());
            KeepAliveProc(keepAlive);
        });
        // Without a thread nobody would ever clear the flag, and later waits would run their full
        // time.
        if (!started)
            s.keepAlive.running.store(false);
    }
    if (fd >= 0) {
        SerialBackend().SetDtr(fd, true);
        GsmPause(100);
        SerialBackend().SetRts(fd, true);
        SerialBackend().Purge(fd);
        if (!ClosedBit(port)) {
            SerialBackend().SetBreak(fd, true);
            GsmPause(3);
            SerialBackend().SetBreak(fd, false);
        }
    }
    return 1;
}

int GSM_ClosePort(int port) {
    SModemPort& s = State();
    // Cleared before the lock is taken, and even when the port turns out to be closed already, so
    // the loops can begin to end.
    GsmSet(ModemGsmInfo().bRun, 0);
    std::unique_lock lock(s.lock);
    if (s.openPort.load() != port || port < 1 || ClosedBit(port))
        return 0;
    const int fd = s.fd.load();
    if (fd >= 0)
        SerialBackend().Purge(fd);
    // The lock is not held during the long waits, so other users of it are not blocked by them.
    lock.unlock();
    GsmPause(2000);
    WaitThreadEnd(s.keepAlive, "KeepAliveProc");
    if (s.wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(s.wakeFd, &one, sizeof one);
    }
    WaitThreadEnd(s.reader, "CommWatchProc");
    lock.lock();
    if (fd >= 0) {
        SerialBackend().SetDtr(fd, false);
        SerialBackend().Purge(fd);
        // Kept while the modem runs (a re-initialisation opens it again at once), else closed.
        ReturnPortDescriptor(port, fd);
    }
    // Only now, after the wait for the reader, is the state emptied; from here reads and writes
    // for this port return 0.
    s.fd.store(-1);
    s.openPort.store(0);
    SetHandle(port, 0);
    SetClosedBit(port, true);
    ReapThread(s.reader);
    if (!IsGsmKeepAliveThread())
        ReapThread(s.keepAlive);
    return 1;
}

int GSM_WritePort(int port, const void* bytes, int count) {
    SModemPort& s = State();
    if (port > COM_PORT_LAST && port == s.openPort.load())
        return 1;
    const int fd = s.fd.load();
    if (port != s.openPort.load() || fd < 0 || ClosedBit(port) || count < 0)
        return 0;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    int done = 0;
    const std::uint32_t start = GsmTick();
    // The limit covers the whole call and grows with the length: 20 bytes get 100 + 5 * 20 = 200
    // ms. It is checked only when a write makes no progress, after which the loop waits up to 10
    // ms for room in the queue.
    const int limitMs = 100 + 5 * count;
    while (done < count) {
        const ssize_t n = ::write(fd, p + done, static_cast<std::size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            DebugOut("!!!WriteFile COM %d error %d\n", port, errno);
            return 0;
        }
        if (!ModemRunning() || static_cast<int>(GsmTick() - start) > limitMs)
            return 0;
        pollfd pf{fd, POLLOUT, 0};
        ::poll(&pf, 1, 10);
    }
    return 1;
}

int GSM_ReadPort(int port, void* buffer, int maximum) {
    SModemPort& s = State();
    const int fd = s.fd.load();
    if (port > COM_PORT_LAST || port != s.openPort.load() || fd < 0 || maximum <= 0)
        return 0;
    // An error and an empty queue both give 0, which the reader takes as the end of a burst.
    const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(maximum));
    return n > 0 ? static_cast<int>(n) : 0;
}

int GSM_PurgePort(int port) {
    const int fd = State().fd.load();
    if (port != State().openPort.load() || fd < 0)
        return 0;
    SerialBackend().Purge(fd);
    return 1;
}

int GSM_BreakPort(int port, int ms) {
    const int fd = State().fd.load();
    if (port != State().openPort.load() || fd < 0)
        return 0;
    SerialBackend().SetBreak(fd, true);
    GsmPause(ms);
    SerialBackend().SetBreak(fd, false);
    return 1;
}

bool IsGsmReaderRunning() {
    return State().reader.running.load();
}

void GSM_StopKeepAlive() {
    SModemPort& s = State();
    // The lock is taken only once the thread has ended, so the wait does not hold up an open or
    // close. After a timeout, or when called from the keep-alive thread itself, nothing is joined.
    if (WaitThreadEnd(s.keepAlive, "KeepAliveProc")) {
        std::lock_guard lock(s.lock);
        ReapThread(s.keepAlive);
    }
}
