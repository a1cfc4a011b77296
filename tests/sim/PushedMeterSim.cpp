/*
 * Turns each read of one port into a clock step followed by the pieces now due, all sent from
 * inside the read hook.
 */
#include "PushedMeterSim.h"

#include "ports/IrdaPort.h"

CPushedMeterSim::CPushedMeterSim(CPtyDevice& device, int port, CManualClock& clock, std::vector<SPiece> schedule,
                                 int readMs)
    : m_device(device), m_port(port), m_clock(clock), m_schedule(std::move(schedule)), m_readMs(readMs) {
    SetPortReadHook([this](int read) { BeforeRead(read); });
}

CPushedMeterSim::~CPushedMeterSim() {
    SetPortReadHook(nullptr);
}

void CPushedMeterSim::BeforeRead(int port) {
    if (port != m_port)
        return;
    // The first read only sets the zero point: with readMs 20, the third read sees 40 ms elapsed.
    if (m_start < 0)
        m_start = static_cast<std::int64_t>(m_clock.MonotonicMs());
    else
        m_clock.AdvanceMs(static_cast<std::uint64_t>(m_readMs));
    const std::int64_t elapsed = static_cast<std::int64_t>(m_clock.MonotonicMs()) - m_start;
    // Stops at the first piece not yet due, so the schedule must be in ascending atMs order.
    for (int i = m_next.load(); i < static_cast<int>(m_schedule.size()) && m_schedule[i].atMs <= elapsed; ++i) {
        m_device.Send(m_schedule[i].bytes);
        m_next.store(i + 1);
        if (m_schedule[i].hangupAfter) {
            m_device.Hangup();
            break;
        }
    }
}
