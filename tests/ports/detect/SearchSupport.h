#pragma once
// What the hardware-search tests share: a clock per thread that only the thread's pauses move,
// a device that sends by itself, and a DS2480B on its simulated bus that the breaks of the port
// layer reach.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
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
#include "ports/SerialBackend.h"

// Monotonic time per thread, moved by that thread's pauses.
class CThreadClock final : public IClock {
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

// A device that sends by itself: the same bytes every millisecond, while the test runs. It
// sends only while little waits to be read (asked through a second descriptor of the terminal),
// so it never blocks on a port that nobody reads.
class CStreamer {
public:
    CStreamer(CPtyDevice& device, std::string chunk)
        : m_queue(::open(device.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)),
          m_thread([this, &device, chunk](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  int waiting = 0;
                  if (::ioctl(m_queue, FIONREAD, &waiting) == 0 && waiting < 512)
                      device.Send(chunk);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the device's rate
              }
          }) {}
    ~CStreamer() {
        m_thread.request_stop();
        m_thread.join();
        ::close(m_queue);
    }
    CStreamer(const CStreamer&) = delete;
    CStreamer& operator=(const CStreamer&) = delete;

private:
    int m_queue;
    std::jthread m_thread;
};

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
