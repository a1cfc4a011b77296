#pragma once
// A simulated DS2480B on a pseudo-terminal mapped to a COM number, for the tests of the serial
// 1-Wire link and of the search. A break (which a pseudo-terminal cannot carry) resets the
// simulated chip; every byte the host sent is kept.

#include <gtest/gtest.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "onewire/OwError.h"
#include "onewire/OwLinkDS2480.h"
#include "ports/SerialBackend.h"
#include "sim/PortTestEnv.h"
#include "sim/PtyDevice.h"
#include "sim/SimDS2480B.h"

namespace owtest {

constexpr int COM = 7;

// The termios backend, except that a break (which a pseudo-terminal cannot carry) resets the
// simulated chip, and the modem lines the layer sets are remembered.
class CBreakingBackend final : public ISerialBackend {
public:
    explicit CBreakingBackend(CSimDS2480B& chip) : m_chip(chip) { m_previous = SetSerialBackend(this); }
    ~CBreakingBackend() override { SetSerialBackend(m_previous); }
    CBreakingBackend(const CBreakingBackend&) = delete;
    CBreakingBackend& operator=(const CBreakingBackend&) = delete;

    int breaks = 0;
    std::vector<int> lineCalls; // +1/-1 DTR on/off, +2/-2 RTS on/off

    int Open(const std::string& path, bool exclusive) override { return T().Open(path, exclusive); }
    int Close(int fd) override { return T().Close(fd); }
    int SetLine(int fd, const SLineSettings& line) override { return T().SetLine(fd, line); }
    int SetDtr(int fd, bool on) override {
        lineCalls.push_back(on ? 1 : -1);
        return T().SetDtr(fd, on);
    }
    int SetRts(int fd, bool on) override {
        lineCalls.push_back(on ? 2 : -2);
        return T().SetRts(fd, on);
    }
    int GetModemStatus(int fd, dword& status) override { return T().GetModemStatus(fd, status); }
    int SetBreak(int, bool on) override {
        if (on) {
            ++breaks;
            m_chip.Break();
        }
        return 0;
    }
    int Purge(int fd) override { return T().Purge(fd); }
    int Drain(int fd, int timeoutMs) override { return T().Drain(fd, timeoutMs); }
    int QueuedBytes(int fd) override { return T().QueuedBytes(fd); }
    int GetCounters(int fd, SLineCounters& counters) override { return T().GetCounters(fd, counters); }

private:
    static ISerialBackend& T() { return TermiosBackend(); }
    CSimDS2480B& m_chip;
    ISerialBackend* m_previous = nullptr;
};

// A simulated chip on a pseudo-terminal mapped to COM 7, with the latency and timing codes a
// started program would have.
struct SLink {
    // Declared first so they outlive the device thread that appends to them.
    std::mutex m_wireLock;
    std::string m_wire;
    CPortTestEnv env;
    CSimOwBus bus;
    CPtyDevice device;
    CSimDS2480B chip{bus};
    CBreakingBackend backend{chip};

    SLink() {
        // The chip answers on the pseudo-terminal; every byte the host sent is kept.
        device.Script().SetResponder([this](std::string_view pending, std::size_t& consumed) {
            consumed = pending.size();
            {
                std::lock_guard lock(m_wireLock);
                m_wire.append(pending);
            }
            return chip.Feed(pending);
        });
        MapComPortPath(COM, device.SlavePath());
        SDS2480State& s = gTVS.g_DS2480State[COM];
        s.nLatency = 20;
        s.nSlew = 6;
        s.nWrite1Low = 4;
        s.nSampleOffset = 10;
    }
    ~SLink() { owRelease_DS9097U(COM); }

    // Acquires the port and forgets what detection sent.
    void Acquire() {
        ASSERT_EQ(owAcquire(COM, 2), 1);
        ClearWire();
    }
    std::string Wire() {
        std::lock_guard lock(m_wireLock);
        return m_wire;
    }
    void ClearWire() {
        std::lock_guard lock(m_wireLock);
        m_wire.clear();
    }

    std::vector<int> Errors() {
        std::vector<int> codes;
        while (int code = owGetErrorNum(COM))
            codes.push_back(code);
        return codes;
    }
};

inline std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

} // namespace owtest
