#include "meters/DeviceThreadHost.h"

#include <array>
#include <cstring>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/help/WinHelp.h"
#include "core/system/ResourceMeters.h"
#include "ports/IrdaPort.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kLineWaitPasses = 30;

class CPortLayerDeviceHost final : public IDeviceThreadHost {
public:
    bool Open(int port, int baud, int profile) override { return m_com.OpenCOM(port, baud, profile) > 0; }
    void Close(int port) override { m_com.CloseCOM(port); }
    bool HasHandle(int port) override { return m_com.IsPortUnused(port) == 0; }
    bool IsMarkedClosed(int port) override {
        return IsComPortNumber(port) && (gTVS.g_PortFlags[port].load() & PF_CLOSED) != 0;
    }
    void ForgetHandle(int port) override {
        if (port > 0 && port < MAX_PORTS)
            gTVS.ahComPort[port].store(0);
    }
    bool IsPortUsed(int port) override { return ::IsPortUsed(port) != 0; }
    void Report(int code, int state, int port) override { MyWinHelp(code, state, port); }
    int Write(int port, std::span<const std::uint8_t> bytes) override {
        return m_com.WriteCOM(port, bytes.data(), static_cast<int>(bytes.size()));
    }
    int Read(int port, std::span<std::uint8_t> buffer) override {
        const int n =
            m_com.ReadCOM(port, buffer.data(), static_cast<int>(buffer.size()), static_cast<int>(buffer.size()));
        return n < 0 ? -1 : n;
    }
    void BreakAndFlush(int port) override {
        m_com.BreakCOM(port, 100);
        m_com.FlushCOM(port);
    }
    bool SetLine(int port, int baud, int parity, int dataBits, int stopBits) override {
        return m_com.SetCOMLine(port, baud, parity, dataBits, stopBits) > 0;
    }
    int OpenBaud(int port) override { return GetPortField(port, &SPortInfo::nBaud); }
    int WaitForLine(int port, std::span<char> text, int endKind, int timeoutMs) override {
        // The port's wait gives up when no character came within a tenth of its time-out. A
        // device that sends a line every second or two would then miss most of its lines and be
        // reported lost after each one, so the wait is asked again, for the time left, as long
        // as nothing has arrived; at most 30 times, so a read that fails at once cannot keep it
        // going.
        const std::uint64_t start = ProgramClock().MonotonicMs();
        int ended = 0;
        int left = timeoutMs;
        for (int pass = 0; pass < kLineWaitPasses; ++pass) {
            ended = m_com.WaitForSerialDeviceResponse(port, text, left, endKind);
            if (ended != 0 || text.empty() || text[0] != '\0' || gTVS.bStop.load() != 0 || m_com.IsPortOpen(port) == 0)
                break;
            left = timeoutMs - static_cast<int>(ProgramClock().MonotonicMs() - start);
            if (left <= 0)
                break;
        }
        // The port's wait says only whether the line ended (1); its callers want the length.
        return ended > 0 ? static_cast<int>(strnlen(text.data(), text.size())) : ended;
    }
    int WaitForAnswer(int port, std::span<char> text, int kind, int timeoutMs) override {
        return m_com.WaitForResponse(port, text, timeoutMs, kind);
    }
    int WriteLine(int port, const std::string& text) override { return m_com.WriteCOMLine(port, text.c_str()); }
    int WaitForCardAnswer(int port, std::string& answer, bool okAnswer, int timeoutMs) override {
        std::array<char, 128> text{};
        const int n =
            okAnswer ? m_com.WaitForMFCResponse(port, text, timeoutMs) : m_com.WaitForMFCReturn(port, text, timeoutMs);
        answer.assign(text.data(), strnlen(text.data(), text.size()));
        return n;
    }
    void Release(int port) override { m_com.ReleaseCOM(port); }

private:
    CIrdaPort m_com; // one per thread: the port object keeps the port it opened
};

} // namespace

std::unique_ptr<IDeviceThreadHost> MakePortLayerDeviceHost() {
    return std::make_unique<CPortLayerDeviceHost>();
}

CDeviceHealth PortDeviceHealth(IDeviceThreadHost& host, int code, int port, std::int32_t* age) {
    return CDeviceHealth([&host, code, port](int state) { host.Report(code, state, port); }, PortLossMark(port), age);
}
