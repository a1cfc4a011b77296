/*
 * Carries out the meter readers' port requests by passing them to the port layer under one port
 * number. Most calls go through the line's own port object; changing the speed alone goes straight
 * to the serial backend. The port's context is looked up again at each call that needs it, so none
 * is held here between calls.
 */
#include "meters/MeterLine.h"

#include "ports/IrdaPort.h"
#include "ports/PortRecords.h"
#include "ports/SerialBackend.h"

namespace {

class CPortMeterLine final : public IMeterLine {
public:
    explicit CPortMeterLine(int port) : m_port(port) {}

    bool ConfigureModeC(int baud) override {
        // Only this result is reported. The steps after it run even when the port refused.
        const bool configured = m_com.ConfigureCOM(m_port, baud, LINE_PROFILE_IEC62056) > 0;
        RaiseLines();
        m_com.BreakCOM(m_port, 100);
        m_com.FlushCOM(m_port);
        m_com.PurgeCOM(m_port);
        return configured;
    }
    int Write(std::span<const std::uint8_t> bytes) override {
        return m_com.WriteCOM(m_port, bytes.data(), static_cast<int>(bytes.size()));
    }
    int ReadLine(std::span<char> text, int timeoutMs) override {
        return m_com.ReadLine(CIrdaPort::GetPortContext(m_port), text, timeoutMs);
    }
    int Read(std::span<std::uint8_t> buffer) override {
        int got = 0;
        const int ok =
            m_com.ReadIEC1107Response(CIrdaPort::GetPortContext(m_port), buffer.data(), static_cast<int>(buffer.size()),
                                      static_cast<int>(buffer.size()), &got);
        // A failed read becomes -1, so that it stays distinct from 0, a read that brought nothing.
        return ok ? got : -1;
    }
    bool SwitchBaud(int baud) override {
        const SPortContext context = CIrdaPort::GetPortContext(m_port);
        // Checked before the backend is touched: without a descriptor and a COM port number there
        // is no speed to set.
        if (context.hPort <= 0 || !IsComPortNumber(m_port))
            return false;
        ISerialBackend& backend = SerialBackend();
        // Output still waiting would otherwise leave at the new speed and be unreadable to a meter
        // listening at the old one.
        backend.Drain(context.hPort, g_PortTimings.nDrainMs);
        // The profile's frame at the new speed: only the speed differs from what is set.
        return backend.SetLine(context.hPort, BuildLineSettings(LINE_PROFILE_IEC62056, baud)) == 0;
    }
    bool ConfigurePushed(int baud, bool withBreak) override {
        const bool configured = m_com.ConfigureCOM(m_port, baud, LINE_PROFILE_IEC62056) > 0;
        RaiseLines();
        if (withBreak)
            m_com.BreakCOM(m_port, 100);
        m_com.FlushCOM(m_port);
        m_com.PurgeCOM(m_port);
        return configured;
    }
    void BreakAndFlush() override {
        m_com.BreakCOM(m_port, 100);
        m_com.FlushCOM(m_port);
    }
    // Unlike the two 7E1 set-ups, this one adds no break, flush or purge of its own; BreakAndFlush
    // is a separate call.
    bool ConfigureSML() override {
        const bool configured = m_com.ConfigureCOM(m_port, 9600, LINE_PROFILE_SML) > 0;
        RaiseLines();
        return configured;
    }
    bool IsOpen() override { return m_com.IsPortOpen(m_port) > 0; }
    int WaitForEDLResponse(std::span<char> text, int timeoutMs) override {
        return m_com.WaitForEDLResponse(m_port, text, timeoutMs);
    }
    int WaitForSMLResponse(std::span<std::uint8_t> buffer, int timeoutMs) override {
        return m_com.WaitForSMLResponse(m_port, buffer, timeoutMs);
    }
    void RaiseLines() override {
        m_com.SetDTR(m_port, true);
        m_com.SetRTS(m_port, true);
    }
    void SetReceived(int count) override { SetPortField(m_port, &SPortInfo::nRecvLen, count); }

private:
    int m_port;
    CIrdaPort m_com;
};

} // namespace

std::unique_ptr<IMeterLine> MakePortMeterLine(int port) {
    return std::make_unique<CPortMeterLine>(port);
}
