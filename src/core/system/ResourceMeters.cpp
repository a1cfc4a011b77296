/*
 * Measures processor load and drive space, raises the program's priority, wakes threads out of
 * blocking calls, and rates OpenGL formats and reads device and port counts. For the load, a time
 * source delivers running totals and CCpuUsage turns the difference between two readings into
 * percentages, averaged over a small ring. For a drive, a worker thread does the query and
 * publishes its result in a slot kept for that path, while the caller waits for a limited time
 * only. These groups share no state with each other.
 */
#include "core/system/ResourceMeters.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "core/foundation/DeviceThreads.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/TextScan.h"

// ---------------------------------------------------------------------------------------------
// Processor load

bool ParseProcStat(std::string_view text, SSystemCpuTimes& ticks) {
    while (!text.empty()) {
        const std::string_view line = TakeLine(text);
        // The blank after "cpu" picks the line with the sum of all processors; "cpu0" and its like
        // do not match.
        if (line.size() > 4 && line.substr(0, 4) == "cpu ") {
            std::istringstream in{std::string(line.substr(4))};
            std::uint64_t v[8] = {};
            int n = 0;
            while (n < 8 && in >> v[n])
                ++n;
            // The first four numbers are required. Of the later ones, those the line lacks stay 0
            // and add nothing.
            if (n < 4)
                return false;
            const std::uint64_t user = v[0], nice = v[1], system = v[2], idle = v[3];
            const std::uint64_t iowait = v[4], irq = v[5], softirq = v[6], steal = v[7];
            ticks.user = user + nice;
            ticks.idle = idle + iowait;
            // Kernel time includes the idle time here, so kernel plus user is all the time that
            // passed; GetUsage relies on that when it takes idle off again.
            ticks.kernel = system + irq + softirq + steal + ticks.idle;
            return true;
        }
    }
    return false;
}

CProcCpuTimeSource::CProcCpuTimeSource(std::string statPath)
    : m_statPath(std::move(statPath)), m_ticksPerSecond(sysconf(_SC_CLK_TCK)) {
    // sysconf gives -1 on failure; the fallback also keeps the division in SystemTimes from
    // dividing by zero.
    if (m_ticksPerSecond <= 0)
        m_ticksPerSecond = 100;
}

bool CProcCpuTimeSource::SystemTimes(SSystemCpuTimes& times) {
    std::ifstream in(m_statPath);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    SSystemCpuTimes ticks;
    if (!ParseProcStat(text.str(), ticks))
        return false;
    // Converts ticks to units of 100 ns, ten million to the second: at 100 ticks per second one
    // tick is 100000 units.
    const std::uint64_t unit = 10000000ull / static_cast<std::uint64_t>(m_ticksPerSecond);
    times = {ticks.idle * unit, ticks.kernel * unit, ticks.user * unit};
    return true;
}

std::uint64_t CProcCpuTimeSource::ProcessTimeUs() {
    struct rusage ru {};
    if (getrusage(RUSAGE_SELF, &ru) != 0)
        return 0;
    auto us = [](const timeval& tv) {
        return static_cast<std::uint64_t>(tv.tv_sec) * 1000000 + static_cast<std::uint64_t>(tv.tv_usec);
    };
    return us(ru.ru_utime) + us(ru.ru_stime);
}

// The steady clock never goes back, so setting the system time cannot distort an interval.
std::uint64_t CProcCpuTimeSource::NowUs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Only the pointer is kept, so a source passed in must outlive the meter. Null selects the
// built-in one.
CCpuUsage::CCpuUsage(ICpuTimeSource* source) : m_source(source ? source : &m_defaultSource) {
    m_lastNowUs = m_source->NowUs();
}

// Returns the system load in percent and, through the optional pointers, the process load and the
// total of the last reading. The lock makes one caller's reading and ring update a single step for
// the others.
int CCpuUsage::GetUsage(int* processPercent, std::uint64_t* kernelPlusUser) {
    std::lock_guard lock(m_lock);
    const std::uint64_t now = m_source->NowUs();
    // A load needs two readings. The first that succeeds only becomes the baseline and yields 0;
    // after a failed one the next call tries again.
    if (!m_bBaseline) {
        SSystemCpuTimes t;
        if (m_source->SystemTimes(t)) {
            m_last = t;
            m_lastProcessUs = m_source->ProcessTimeUs();
            m_lastNowUs = now;
            m_kernelPlusUser = t.kernel + t.user;
            m_bBaseline = true;
        }
        if (processPercent)
            *processPercent = 0;
        if (kernelPlusUser)
            *kernelPlusUser = m_kernelPlusUser;
        return 0;
    }
    // Calls that come sooner get the previous averages, so asking often neither shortens the
    // interval nor fills the ring faster. If the reading fails, the old baseline stays and the
    // next sample covers the longer span.
    if (now - m_lastNowUs >= kMinIntervalUs) {
        SSystemCpuTimes t;
        if (m_source->SystemTimes(t)) {
            const std::uint64_t processUs = m_source->ProcessTimeUs();
            // Despite its name this is the whole elapsed time, idle included. With kernel up by
            // 80, of which idle is 60, and user up by 20, it is 100, and the load is (100 - 60) *
            // 100 / 100 = 40. The min keeps the unsigned subtraction from wrapping if idle exceeds
            // the total.
            const std::uint64_t busy = (t.kernel - m_last.kernel) + (t.user - m_last.user);
            const std::uint64_t idle = t.idle - m_last.idle;
            const int system = busy == 0 ? 0 : static_cast<int>((busy - std::min(idle, busy)) * 100 / busy);
            const std::uint64_t wall = now - m_lastNowUs;
            // Processor time against wall time: 100 means one processor fully used, so several
            // busy threads can exceed it. The system figure is a share of all processors instead.
            const int process = wall == 0 ? 0 : static_cast<int>((processUs - m_lastProcessUs) * 100 / wall);

            // Both rings take the sample at the same position, so the averages always cover
            // exactly the samples taken (also while fewer than 5 exist).
            m_anSystem[m_nWrite] = system;
            m_anProcess[m_nWrite] = process;
            m_nWrite = (m_nWrite + 1) % kRing;
            m_nSamples = std::min(m_nSamples + 1, kRing);
            int sumSystem = 0;
            int sumProcess = 0;
            // Until the ring is full the samples lie at 0 to m_nSamples - 1, and afterwards every
            // place is valid, so the sum need not start at the write position. The count is at
            // least 1 here, which makes the divisions below valid.
            for (int i = 0; i < m_nSamples; ++i) {
                sumSystem += m_anSystem[i];
                sumProcess += m_anProcess[i];
            }
            m_nSystemResult = sumSystem / m_nSamples;
            m_nProcessResult = sumProcess / m_nSamples;

            m_last = t;
            m_lastProcessUs = processUs;
            m_lastNowUs = now;
            m_kernelPlusUser = t.kernel + t.user;
        }
    }
    if (processPercent)
        *processPercent = m_nProcessResult;
    if (kernelPlusUser)
        *kernelPlusUser = m_kernelPlusUser;
    return m_nSystemResult;
}

bool CCpuUsage::HasMeasured() {
    std::lock_guard lock(m_lock);
    return m_nSamples > 0;
}

// All callers share one baseline and one ring, so each sees the same averages. The meter is built
// at the first call.
CCpuUsage& SharedCpuUsage() {
    static CCpuUsage meter;
    return meter;
}

// ---------------------------------------------------------------------------------------------
// Drive space

namespace {

constexpr int kDrives = 26;

struct SDriveSlot {
    // Empty marks a free slot. Once assigned, a path is never removed, so a pointer to the slot
    // stays good after the table lock is released.
    char szPath[256] = {};
    std::atomic<int> nBusy{0};       // measurements running (0 or 1)
    std::atomic<int> nGeneration{0}; // finished measurements
    std::atomic<std::uint64_t> freeKB{0};
    std::atomic<std::uint64_t> totalKB{0};
    std::atomic<bool> bMissing{false};
    std::atomic<std::uint64_t> lastMs{0}; // duration of the last finished measurement
};

// Lives for the whole process and is never destroyed: a worker stuck on a hung mount may still
// finish while the program exits.
struct SDriveTable {
    std::mutex lock; // slot assignment and the query hook
    std::condition_variable done;
    // Separate from the slot lock, so finishing or awaiting a measurement does not hold up the
    // search for slots.
    std::mutex doneLock;
    SDriveSlot slots[kDrives];
    DiskSpaceQuery query;
};

SDriveTable& Drives() {
    static SDriveTable* table = new SDriveTable;
    return *table;
}

bool StatvfsQuery(const std::string& path, std::uint64_t& freeBytes, std::uint64_t& totalBytes) {
    // A path that is no directory counts as missing. One that exists but whose file system gives
    // no figures counts as found, with both sizes 0.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    struct statvfs vfs {};
    if (statvfs(path.c_str(), &vfs) != 0) {
        freeBytes = 0;
        totalBytes = 0;
        return true;
    }
    // f_bavail leaves out the blocks reserved for privileged users, so free plus used can be less
    // than the total.
    freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    return true;
}

// The path a drive text stands for; empty when it names no drive here.
std::string DrivePath(const std::string& drive) {
    if (!drive.empty() && drive[0] == '/')
        return drive;
    // Drive C stands for the root directory; other letters have no counterpart and yield an empty
    // path.
    if (drive.size() >= 2 && drive[1] == ':' && (drive[0] == 'C' || drive[0] == 'c'))
        return "/";
    return {};
}

} // namespace

void SetDiskSpaceQuery(DiskSpaceQuery query) {
    SDriveTable& table = Drives();
    std::lock_guard lock(table.lock);
    table.query = std::move(query);
}

// Returns 1 when a measurement was started and did not find the drive missing in the time given,
// else 0. A 0 can still come with the earlier figures filled in, because they are copied before
// the outcome is known.
int GetFreeDiskSpaceInKB(const std::string& drive, std::uint64_t& freeKB, std::uint64_t& totalKB, int waitMs) {
    const std::string path = DrivePath(drive);
    // The path must fit the slot with its terminating zero, so 255 characters are the longest
    // accepted.
    if (path.empty() || path.size() >= sizeof SDriveSlot{}.szPath || path.find("/../") != std::string::npos)
        return 0;
    SDriveTable& table = Drives();
    SDriveSlot* slot = nullptr;
    DiskSpaceQuery query;
    {
        std::lock_guard lock(table.lock);
        for (SDriveSlot& s : table.slots) {
            if (std::strcmp(s.szPath, path.c_str()) == 0) {
                slot = &s;
                break;
            }
        }
        // A free slot is taken only after the whole table was searched, and under the same lock,
        // so a path never gets two. When all 26 are assigned, a new path is turned away.
        if (!slot) {
            for (SDriveSlot& s : table.slots) {
                if (s.szPath[0] == '\0') {
                    std::memcpy(s.szPath, path.c_str(), path.size() + 1);
                    slot = &s;
                    break;
                }
            }
        }
        // Copied so that the worker runs it without the lock; a query installed later applies from
        // the next measurement on.
        query = table.query ? table.query : DiskSpaceQuery(StatvfsQuery);
    }
    if (!slot)
        return 0;
    // The results of the last finished measurement, whatever happens next.
    freeKB = slot->freeKB.load();
    totalKB = slot->totalKB.load();
    int expected = 0;
    // Only the caller that turns 0 into 1 starts a worker, so a hung mount ties up one thread and
    // not one more with each call.
    if (!slot->nBusy.compare_exchange_strong(expected, 1))
        return 0; // a measurement of this drive still runs

    // Read after the slot was claimed and before the worker starts. No other worker can change it
    // meanwhile, so a different value means that this measurement has finished.
    const int generation = slot->nGeneration.load();
    // A query that hangs keeps its thread; the owner joins it once it ended, or at the end.
    constexpr char kQueries[] = "disk space query";
    DeviceThreads().Reap(kQueries);
    DeviceThreads().Start(kQueries, [slot, query = std::move(query), path] {
        std::uint64_t freeBytes = 0;
        std::uint64_t totalBytes = 0;
        const auto started = std::chrono::steady_clock::now();
        const bool found = query(path, freeBytes, totalBytes);
        slot->lastMs.store(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));
        // The results are stored before the generation grows, so a waiter that sees the new
        // generation reads the new figures. A missing drive leaves the old sizes in place.
        slot->bMissing.store(!found);
        if (found) {
            slot->freeKB.store(freeBytes / 1024);
            slot->totalKB.store(totalBytes / 1024);
        }
        SDriveTable& t = Drives();
        {
            // The waiter checks the generation under this lock. Changing it under the same lock
            // means the notification cannot fall between that check and its going to sleep.
            std::lock_guard lock(t.doneLock);
            slot->nGeneration.fetch_add(1);
            slot->nBusy.store(0);
        }
        t.done.notify_all();
    });

    std::unique_lock lock(table.doneLock);
    // A negative wait counts as 0, which checks once and returns.
    const bool finished = table.done.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                                              [&] { return slot->nGeneration.load() != generation; });
    // After a timeout the call still returns 1, with the figures of the previous measurement, or 0
    // for both if there was none. The worker goes on and its result serves a later call.
    if (finished) {
        if (slot->bMissing.load())
            return 0;
        freeKB = slot->freeKB.load();
        totalKB = slot->totalKB.load();
    }
    return 1;
}

// Only reports and never starts a measurement. It returns false for a path that
// GetFreeDiskSpaceInKB has not yet given a slot.
bool GetDriveQueryState(const std::string& drive, SDriveQueryState& state) {
    const std::string path = DrivePath(drive);
    if (path.empty())
        return false;
    SDriveTable& table = Drives();
    std::lock_guard lock(table.lock);
    for (SDriveSlot& s : table.slots) {
        if (std::strcmp(s.szPath, path.c_str()) == 0) {
            state.running = s.nBusy.load() != 0;
            state.lastDurationMs = s.lastMs.load();
            state.measured = s.nGeneration.load() > 0;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Threads

namespace {
std::atomic<int> g_processNice{0};
std::atomic<int> g_threadNice{0};
std::atomic<bool> g_threadRaiseFailed{false};

bool SetNice(int which, id_t who, int value) {
    errno = 0;
    return setpriority(which, who, value) == 0;
}
} // namespace

int RaisePriority() {
    // A "high" class is a nice value of -10, "above normal" for a thread -2 (Linux keeps a nice
    // value per thread). Lowering a nice value needs CAP_SYS_NICE; without it the calls fail
    // and the program simply runs at normal priority.
    if (gTVS.dwCounterPriorityClass != 0) {
        int set = 0;
        for (int attempt = 0; attempt < 2 && set == 0; ++attempt) {
            if (SetNice(PRIO_PROCESS, 0, -10))
                set = -10;
        }
        g_processNice.store(set);
    } else {
        g_processNice.store(SetNice(PRIO_PROCESS, 0, 0) ? 0 : g_processNice.load());
    }
    // After three failed tries the thread part is given up for the rest of the process; later
    // calls skip it.
    if (!g_threadRaiseFailed.load()) {
        const auto tid = static_cast<id_t>(syscall(SYS_gettid));
        bool ok = false;
        for (int attempt = 0; attempt < 3 && !ok; ++attempt)
            ok = SetNice(PRIO_PROCESS, tid, -2);
        if (ok) {
            g_threadNice.store(-2);
        } else {
            g_threadRaiseFailed.store(true);
            g_threadNice.store(0);
        }
    }
    return 1;
}

int GetRaisedProcessNice() {
    return g_processNice.load();
}
std::uint64_t PinThreadToCpu0() {
    return 0;
}

// Non-blocking, because Clear reads until nothing is left and would otherwise hang there.
// Close-on-exec keeps the descriptor out of programs started later. If creation fails, m_fd is
// negative and each method checks for that.
CPollWaker::CPollWaker() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CPollWaker::~CPollWaker() {
    if (m_fd >= 0)
        close(m_fd);
}

// The descriptor stays readable until Clear, so a wake that comes before the other thread begins
// to poll is not lost. Several wakes merge into one.
bool CPollWaker::Wake() {
    if (m_fd < 0)
        return false;
    const std::uint64_t one = 1;
    return write(m_fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

void CPollWaker::Clear() {
    if (m_fd < 0)
        return;
    std::uint64_t value = 0;
    // One read takes the whole count and sets it to 0; the next then fails and ends the loop.
    while (read(m_fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
    }
}

bool CPollWaker::IsWoken() const {
    if (m_fd < 0)
        return false;
    // A timeout of 0 only looks: it neither waits nor uses up the wake.
    pollfd p{m_fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Gets a thread out of a blocking call by shutting the socket down, by its waker, or both; 1 means
// at least one worked. The descriptor is not closed, so that remains for its owner, but the
// connection is over in both directions.
int CancelIoSafe(int fd, CPollWaker* waker) {
    int done = 0;
    if (fd >= 0) {
        int type = 0;
        socklen_t len = sizeof type;
        // Asking for the socket type fails on anything but a socket, such as a serial port; there
        // only the waker can help.
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && shutdown(fd, SHUT_RDWR) == 0)
            done = 1;
    }
    if (waker && waker->Wake())
        done = 1;
    return done;
}

int CancelIoExSafe(int fd, CPollWaker* waker) {
    return CancelIoSafe(fd, waker);
}

int CancelSynchronousIoSafe(CPollWaker& waker) {
    return waker.Wake() ? 1 : 0;
}

// Also tells whether a descriptor is open: for a closed or negative one it returns 0 and clears
// the flags.
int GetHandleInformationSafe(int fd, std::uint32_t& flags) {
    const int f = fd >= 0 ? fcntl(fd, F_GETFD) : -1;
    if (f < 0) {
        flags = 0;
        return 0;
    }
    flags = static_cast<std::uint32_t>(f);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// OpenGL format choice

int ScorePixelFormat(const SPixelFormatInfo& f, int wantedColorBits, bool softwareWanted) {
    // A score of 0 means unusable, which includes a depth buffer of 8 bits or less.
    if (f.colorBits != wantedColorBits || !f.drawToWindow || !f.supportOpenGL || !f.rgba || f.depthBits <= 8)
        return 0;
    // From 16 bits up, less depth scores higher: 16 gives 113, 24 gives 105. Depths of 9 to 15 get
    // 1 and are a last resort.
    int score = f.depthBits < 16 ? 1 : 129 - f.depthBits;
    if (!f.generic) {
        if (softwareWanted)
            return 0;
        score += 1024;
    }
    // The steps exceed the depth points, so double buffering counts first, then a non-generic
    // format, then depth. At 16 bits a generic double-buffered format gets 2161, a non-generic
    // single-buffered one 1137.
    if (f.doubleBuffer)
        score += 2048;
    return score;
}

int EffectiveColorBits(int setting, int screenBits) {
    const bool known = setting == 4 || setting == 8 || setting == 16 || setting == 24 || setting == 32;
    // An unknown depth, or one above the screen's, falls back to the screen's: 16 on a 32-bit
    // screen stays 16, but 32 on a 24-bit screen becomes 24.
    return known && setting <= screenBits ? setting : screenBits;
}

// ---------------------------------------------------------------------------------------------
// Counters

int CountDevices(int kind) {
    // Each counter is read on its own, so a sum taken while devices are being added may mix old
    // and new counts.
    auto read = [](std::int32_t& v) { return std::atomic_ref<std::int32_t>(v).load(std::memory_order_relaxed); };
    int n = read(gTVS.nTLNAdapters) + read(gTVS.nUSBAdapters) + read(gTVS.nMfcCards) + read(gTVS.nRS485Adapters) +
            read(gTVS.nMldAdapters) + read(gTVS.nModbusBuses) + read(gTVS.nModbusMeters) + read(gTVS.nMeters) +
            read(gTVS.nWeatherStations) + read(gTVS.nS0Adapters) + read(gTVS.nS0PlusAdapters) +
            read(gTVS.nSerialDevices);
    // Kind 1 leaves out GPS devices, air sensors and X10 devices; any other value includes them.
    if (kind != 1) {
        n += read(gTVS.nGpsDevices) + read(gTVS.nAirSensors);
        const int x10 = read(gTVS.nX10Devices);
        // A negative X10 count is left out, so that it cannot lower the sum.
        if (x10 >= 0)
            n += x10;
    }
    return n;
}

int IsPortUsed(int port) {
    if (port < 1 || port > 255)
        return 0;
    // One bit per port, 32 to a word: port 40 is bit 8 of word 1. The range check above keeps the
    // index within 0 to 7.
    const dword word = gTVS.UsedBlock[port / 32].load(std::memory_order_relaxed);
    return (word >> (port % 32)) & 1 ? 1 : 0;
}
