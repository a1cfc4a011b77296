#pragma once
// Resource meters and thread services: processor load of the system and of the program, free
// drive space measured without ever blocking the caller, thread priority, waking threads that
// wait on a descriptor, the OpenGL format score, and counters over the global state record.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// --- processor load ---

// Cumulated processor times of the whole system in 100-ns units; kernel includes idle.
struct SSystemCpuTimes {
    std::uint64_t idle = 0;
    std::uint64_t kernel = 0;
    std::uint64_t user = 0;
};

// Reads the "cpu" line of a /proc/stat text into clock ticks (user = user + nice; idle = idle +
// iowait; kernel = system + irq + softirq + steal + idle). False when the line is missing.
[[nodiscard]] bool ParseProcStat(std::string_view text, SSystemCpuTimes& ticks);

// Where the meter takes its readings from; the default reads /proc/stat, getrusage and the
// monotonic clock.
class ICpuTimeSource {
public:
    virtual ~ICpuTimeSource() = default;
    virtual bool SystemTimes(SSystemCpuTimes& times) = 0; // 100-ns units
    virtual std::uint64_t ProcessTimeUs() = 0;            // user + system time of this process
    virtual std::uint64_t NowUs() = 0;                    // monotonic clock
};

// The default source; statPath is the file read for the system times.
class CProcCpuTimeSource final : public ICpuTimeSource {
public:
    explicit CProcCpuTimeSource(std::string statPath = "/proc/stat");
    bool SystemTimes(SSystemCpuTimes& times) override;
    std::uint64_t ProcessTimeUs() override;
    std::uint64_t NowUs() override;

private:
    std::string m_statPath;
    long m_ticksPerSecond;
};

class CCpuUsage {
public:
    // The meter reads from source (not owned, must outlive the meter), or from the default.
    explicit CCpuUsage(ICpuTimeSource* source = nullptr);
    CCpuUsage(const CCpuUsage&) = delete;
    CCpuUsage& operator=(const CCpuUsage&) = delete;

    // The system's processor load in percent, averaged over the last 5 measurements; the
    // program's own load goes to processPercent (it can pass 100 on several processors) and the
    // system's cumulated kernel + user time (100-ns units) to kernelPlusUser. Within 200 ms of
    // the last measurement the previous results come back unchanged; the first call only takes
    // the baseline and gives 0.
    int GetUsage(int* processPercent = nullptr, std::uint64_t* kernelPlusUser = nullptr);
    // Whether GetUsage gives a measurement: a sample over an interval was taken after the baseline.
    bool HasMeasured();

private:
    static constexpr int kRing = 5;
    static constexpr std::uint64_t kMinIntervalUs = 200000;

    std::mutex m_lock;
    CProcCpuTimeSource m_defaultSource;
    ICpuTimeSource* m_source;
    bool m_bBaseline = false;
    SSystemCpuTimes m_last{};
    std::uint64_t m_lastProcessUs = 0;
    std::uint64_t m_lastNowUs = 0;
    int m_anSystem[kRing] = {};
    int m_anProcess[kRing] = {};
    int m_nWrite = 0;
    int m_nSamples = 0;
    int m_nSystemResult = 0;
    int m_nProcessResult = 0;
    std::uint64_t m_kernelPlusUser = 0;
};

// The meter the program's rows share.
CCpuUsage& SharedCpuUsage();

// --- drive space ---

// A query of the space of a mounted file system in bytes (free to the caller, total); false
// when the path does not exist or cannot be asked.
using DiskSpaceQuery =
    std::function<bool(const std::string& path, std::uint64_t& freeBytes, std::uint64_t& totalBytes)>;
// Installs a query (tests); null restores statvfs.
void SetDiskSpaceQuery(DiskSpaceQuery query);

// Starts a measurement of a drive in a short worker thread and gives the results of the last
// finished one. The drive is an absolute path (a mount point) or "C:" for the root file system;
// other drive letters do not exist here. Waits up to waitMs for the new measurement, so a hung
// mount never holds the caller longer. Returns 1 when a measurement was started and the drive
// was not found missing; 0 for a drive that does not exist, a table that is full (26 drives),
// or while a measurement of that drive still runs (no second one is started).
int GetFreeDiskSpaceInKB(const std::string& drive, std::uint64_t& freeKB, std::uint64_t& totalKB, int waitMs = 200);

// The bookkeeping of a drive's measurements: whether one runs now, whether one has finished,
// and how long the last finished one took. False for a drive never asked for.
struct SDriveQueryState {
    bool running = false;
    bool measured = false;
    std::uint64_t lastDurationMs = 0;
};
bool GetDriveQueryState(const std::string& drive, SDriveQueryState& state);

// --- threads ---

// Raises the process (when gTVS.dwCounterPriorityClass is set) and the calling thread above
// normal through their nice values, as far as the process may; never real-time scheduling.
// A failed thread raise is not tried again. Returns 1.
int RaisePriority();
// The nice value set for the process and for threads by RaisePriority (0 = normal).
int GetRaisedProcessNice();

// Device threads are not pinned to a processor here: returns 0 (no previous mask).
std::uint64_t PinThreadToCpu0();

// Wakes a thread that waits in poll(): the waiting side adds Fd() to its poll set and, when it
// becomes readable, stops and (as the owner) closes its descriptor.
class CPollWaker {
public:
    CPollWaker();
    ~CPollWaker();
    CPollWaker(const CPollWaker&) = delete;
    CPollWaker& operator=(const CPollWaker&) = delete;
    int Fd() const { return m_fd; }
    bool Wake();
    void Clear();
    bool IsWoken() const;

private:
    int m_fd;
};

// Cancels pending I/O on a descriptor: shuts a socket down (which ends every wait on it at
// once) and wakes the waker when one is given. 1 when something was done, else 0.
int CancelIoSafe(int fd, CPollWaker* waker = nullptr);
int CancelIoExSafe(int fd, CPollWaker* waker = nullptr);
// Wakes the thread that waits on the waker; 1 on success.
int CancelSynchronousIoSafe(CPollWaker& waker);

// The descriptor flags (FD_CLOEXEC); 1 on success, 0 (flags 0) for a descriptor not open.
int GetHandleInformationSafe(int fd, std::uint32_t& flags);

// --- OpenGL format choice ---

struct SPixelFormatInfo {
    int colorBits = 0;
    int depthBits = 0;
    bool drawToWindow = false;
    bool supportOpenGL = false;
    bool rgba = false;
    bool generic = false; // the system's software renderer
    bool doubleBuffer = false;
};

// The score of a format (0 = does not qualify): 1 for a depth buffer of 9..15 bits, else
// 129 - depth bits (8 bits or fewer do not qualify); +1024 for a hardware format, or 0 for one
// when software rendering is wanted; +2048 when double-buffered.
int ScorePixelFormat(const SPixelFormatInfo& format, int wantedColorBits, bool softwareWanted);

// The colour depth to ask for from the setting "COLORBITS": 4, 8, 16, 24 or 32 as long as the
// screen has at least that many bits, else the screen's bits.
int EffectiveColorBits(int setting, int screenBits);

// --- counters over the global state record ---

// The number of devices found; for every kind but 1 also GPS receivers, X10 interfaces and
// air sensors.
int CountDevices(int kind);

// 1 when COM port 1..255 is in the set of included ports (gTVS.UsedBlock).
int IsPortUsed(int port);
