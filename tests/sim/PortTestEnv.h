#pragma once
// What every port-layer test needs around it: a zeroed global state, an in-memory settings
// store, no COM map entries of earlier tests, and pauses that do not sleep (the environment's
// clock takes them). The pauses the layer asked for are recorded, so a test can check them
// instead of waiting them out.
// WaitQueued waits until bytes a device sent have reached the port.

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/SettingsStore.h"
#include "ports/ComMap.h"
#include "ports/IrdaPort.h"

class CPortTestEnv {
public:
    // sleepForReal: pauses really sleep (for tests that need time to pass between reads).
    explicit CPortTestEnv(bool sleepForReal = false) {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        ClearComPortPaths();
        g_PortTimings = SPortTimings{};
        m_clock.Take(EWaiter::Port, [this, sleepForReal](int ms) {
            {
                std::lock_guard lock(m_lock);
                m_pauses.push_back(ms);
            }
            if (sleepForReal && ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        });
    }
    ~CPortTestEnv() {
        SetPortReadHook(nullptr);
        g_PortTimings = SPortTimings{};
        ClearComPortPaths();
    }
    CPortTestEnv(const CPortTestEnv&) = delete;
    CPortTestEnv& operator=(const CPortTestEnv&) = delete;

    // The environment's clock: a test without a clock of its own takes the pauses here.
    CWaitsClock& Clock() { return m_clock; }

    std::vector<int> Pauses() const {
        std::lock_guard lock(m_lock);
        return m_pauses;
    }
    void ClearPauses() {
        std::lock_guard lock(m_lock);
        m_pauses.clear();
    }
    int CountPauses(int ms) const {
        std::lock_guard lock(m_lock);
        int n = 0;
        for (int p : m_pauses)
            n += p == ms;
        return n;
    }

    // Waits until the open port holds at least count bytes to read (a device's bytes pass the
    // pseudo-terminal asynchronously); false when they have not come within the limit.
    static bool WaitQueued(int port, int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        CIrdaPort ports;
        const auto end = std::chrono::steady_clock::now() + limit;
        int queued = 0;
        while (ports.ClearLineErrors(port, nullptr, &queued) && queued < count) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::yield();
        }
        return queued >= count;
    }

private:
    // The port layer's pauses go to this clock; it shows the time of the clock below it, so a
    // test may install a clock of its own before or after the environment.
    mutable std::mutex m_lock;
    std::vector<int> m_pauses;
    CWaitsClock m_clock;
    CProgramClockScope m_clockScope{m_clock};
};
