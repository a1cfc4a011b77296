#pragma once
// What the hardware-search tests share: a clock per thread that only the thread's pauses and the
// devices it reads move, reads that wait for the device's answers, a device that sends by itself, and a DS2480B on its
// simulated bus that the breaks of the port layer reach.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "PtyDevice.h"
#include "SimDS2480B.h"
#include "SimOwBus.h"
#include "core/foundation/Clock.h"
#include "ports/ComMap.h"
#include "ports/IrdaPort.h"
#include "ports/SerialBackend.h"

// Monotonic time per thread, moved by that thread's pauses and by the streaming devices it reads.
class CThreadClock final : public CTestWaits {
public:
    std::time_t Now() const override { return 1700000000; }
    std::uint64_t MonotonicMs() const override { return 1000000 + Own(); }
    static void Advance(int ms) { Own() += static_cast<std::uint64_t>(std::max(ms, 0)); }

private:
    static std::uint64_t& Own() {
        thread_local std::uint64_t ms = 0;
        return ms;
    }
};

class CStreamer;

// The devices of a search test by the path of their terminal. Every read of the host waits until
// the device has taken what was sent to it and answered, so the read finds each answer that is
// due however slowly the device's thread runs, and the tests let a read take only what is queued
// (no read blocks); a device that sends by itself is fed on the reading thread. Register devices
// before the search starts.
class CDeviceReads {
public:
    // Reads of the device's port wait for its answers while the object lives.
    explicit CDeviceReads(CPtyDevice& device) : m_path(device.SlavePath()) {
        Set(m_path, [&](SEntry& entry) { entry.device = &device; });
    }
    ~CDeviceReads() {
        Set(m_path, [](SEntry& entry) { entry.device = nullptr; });
    }
    CDeviceReads(const CDeviceReads&) = delete;
    CDeviceReads& operator=(const CDeviceReads&) = delete;

private:
    friend class CStreamer;
    struct SEntry {
        CPtyDevice* device = nullptr;
        CStreamer* streamer = nullptr;
    };

    static void Set(const std::string& path, const std::function<void(SEntry&)>& change);
    static void BeforeRead(int port);
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::map<std::string, SEntry>& Entries() {
        static std::map<std::string, SEntry> entries;
        return entries;
    }

    std::string m_path;
};

// A device that sends by itself: the same bytes once per period (a receiver's burst of sentences,
// a meter's telegram). Whenever a read of its port finds nothing waiting, the device sends its
// next chunk and the reading thread's clock moves on by one period, the time the reader would
// have waited for it. So a wait on a streaming device ends by its time limit after as many chunks
// as the device sends in that time, whatever the machine's speed, and no thread polls the
// terminal.
class CStreamer {
public:
    CStreamer(CPtyDevice& device, std::string chunk, int periodMs = 1000)
        : m_device(device), m_path(device.SlavePath()), m_chunk(std::move(chunk)), m_periodMs(periodMs),
          m_queue(::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        CDeviceReads::Set(m_path, [this](CDeviceReads::SEntry& entry) { entry.streamer = this; });
    }
    ~CStreamer() {
        CDeviceReads::Set(m_path, [](CDeviceReads::SEntry& entry) { entry.streamer = nullptr; });
        ::close(m_queue);
    }
    CStreamer(const CStreamer&) = delete;
    CStreamer& operator=(const CStreamer&) = delete;

    // On the reading thread, before a read of the port.
    void BeforeRead() {
        if (Waiting() != 0)
            return;
        m_device.Send(m_chunk); // a read of the terminal finds the bytes once Send returns
        CThreadClock::Advance(m_periodMs);
    }

private:
    int Waiting() const {
        int waiting = 0;
        return ::ioctl(m_queue, FIONREAD, &waiting) == 0 ? waiting : -1;
    }

    CPtyDevice& m_device;
    std::string m_path;
    std::string m_chunk;
    int m_periodMs;
    int m_queue; // a second descriptor of the terminal, to ask how much waits to be read
};

inline void CDeviceReads::Set(const std::string& path, const std::function<void(SEntry&)>& change) {
    {
        std::lock_guard guard(Lock());
        SEntry& entry = Entries()[path];
        change(entry);
        if (!entry.device && !entry.streamer)
            Entries().erase(path);
    }
    // Installed while no port operation runs; a test's port environment removes it at its end.
    SetPortReadHook(&CDeviceReads::BeforeRead);
}

inline void CDeviceReads::BeforeRead(int port) {
    SEntry entry;
    {
        const std::string path = GetComDevicePath(port);
        std::lock_guard guard(Lock());
        const auto found = Entries().find(path);
        if (found == Entries().end())
            return;
        entry = found->second;
    }
    if (entry.device) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!entry.device->Idle() && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    }
    if (entry.streamer)
        entry.streamer->BeforeRead();
}

// A pseudo-terminal carries no break, but the serial 1-Wire link resets its chip with one. This
// backend passes everything to the termios backend and hands each break to the simulated chip
// behind the device path.
class CBreakRouter final : public ISerialBackend {
public:
    CBreakRouter() : m_previous(SetSerialBackend(this)) {}
    ~CBreakRouter() override { SetSerialBackend(m_previous); }

    void Route(const std::string& path, CSimDS2480B* chip) {
        std::lock_guard guard(m_lock);
        if (chip)
            m_chips[path] = chip;
        else
            m_chips.erase(path);
    }

    int Open(const std::string& path, bool exclusive) override {
        const int fd = TermiosBackend().Open(path, exclusive);
        std::lock_guard guard(m_lock);
        if (fd >= 0)
            m_paths[fd] = path;
        return fd;
    }
    int Close(int fd) override {
        {
            std::lock_guard guard(m_lock);
            m_paths.erase(fd);
        }
        return TermiosBackend().Close(fd);
    }
    int SetBreak(int fd, bool on) override {
        if (on) {
            std::lock_guard guard(m_lock);
            const auto path = m_paths.find(fd);
            if (path != m_paths.end())
                if (const auto chip = m_chips.find(path->second); chip != m_chips.end())
                    chip->second->Break();
        }
        return TermiosBackend().SetBreak(fd, on);
    }
    int SetLine(int fd, const SLineSettings& line) override { return TermiosBackend().SetLine(fd, line); }
    int SetDtr(int fd, bool on) override { return TermiosBackend().SetDtr(fd, on); }
    int SetRts(int fd, bool on) override { return TermiosBackend().SetRts(fd, on); }
    int GetModemStatus(int fd, dword& status) override { return TermiosBackend().GetModemStatus(fd, status); }
    int Purge(int fd) override { return TermiosBackend().Purge(fd); }
    int Drain(int fd, int timeoutMs) override { return TermiosBackend().Drain(fd, timeoutMs); }
    int QueuedBytes(int fd) override { return TermiosBackend().QueuedBytes(fd); }
    int GetCounters(int fd, SLineCounters& counters) override { return TermiosBackend().GetCounters(fd, counters); }

private:
    std::mutex m_lock;
    std::map<int, std::string> m_paths;
    std::map<std::string, CSimDS2480B*> m_chips;
    ISerialBackend* m_previous;
};

inline CBreakRouter* g_breaks = nullptr; // installed by the fixture

// A DS2480B with an empty 1-Wire bus behind the device, reset by the breaks sent to it.
struct SOneWire {
    explicit SOneWire(CPtyDevice& device) : device(device), path(device.SlavePath()) {
        chip.Attach(device);
        if (g_breaks)
            g_breaks->Route(path, &chip);
    }
    ~SOneWire() {
        if (g_breaks)
            g_breaks->Route(path, nullptr);
        device.Script().SetResponder(nullptr); // waits for an answer under way
    }
    CPtyDevice& device;
    CSimOwBus bus;
    CSimDS2480B chip{bus};
    std::string path;
};
