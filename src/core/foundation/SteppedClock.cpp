#include "core/foundation/SteppedClock.h"

#include <atomic>

namespace {

std::atomic<IRefreshGate*> g_gate{nullptr};

} // namespace

void SetRefreshGate(IRefreshGate* gate) {
    g_gate.store(gate, std::memory_order_release);
}

bool RefreshPassesGated() {
    return g_gate.load(std::memory_order_acquire) != nullptr;
}

bool RefreshPassWanted() {
    IRefreshGate* gate = g_gate.load(std::memory_order_acquire);
    return !gate || gate->PassWanted();
}

void RefreshPassDone(std::time_t t) {
    if (IRefreshGate* gate = g_gate.load(std::memory_order_acquire))
        gate->PassDone(t);
}

bool CSteppedClock::PassWanted() {
    std::lock_guard lock(m_mutex);
    return m_done < m_asked;
}

void CSteppedClock::PassDone(std::time_t t) {
    {
        std::lock_guard lock(m_mutex);
        // A pass that began before the last step moved the clock does not take it.
        if (m_done >= m_asked || t != m_now.load(std::memory_order_acquire))
            return;
        m_done = m_asked;
    }
    m_taken.notify_all();
}

std::time_t CSteppedClock::Step(std::time_t seconds, std::stop_token stop, std::chrono::milliseconds limit) {
    if (seconds < 0 || seconds > kMaxStep)
        return -1;
    std::unique_lock lock(m_mutex);
    // The new time is in place before the pass is asked for: a pass that sees the request reads it.
    m_now.store(m_now.load(std::memory_order_relaxed) + seconds, std::memory_order_release);
    const std::uint64_t step = ++m_asked;
    if (!m_taken.wait_for(lock, stop, limit, [&] { return m_done >= step; }))
        return -1;
    return m_now.load(std::memory_order_relaxed);
}

std::uint64_t CSteppedClock::StepsTaken() const {
    std::lock_guard lock(m_mutex);
    return m_done;
}
