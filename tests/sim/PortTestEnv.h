#pragma once
// What every port-layer test needs around it: a zeroed global state, an in-memory settings
// store, no COM map entries of earlier tests, and pauses that do not sleep. The pauses the
// layer asked for are recorded, so a test can check them instead of waiting them out.

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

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
        SetPortPauseHook([this, sleepForReal](int ms) {
            {
                std::lock_guard lock(m_lock);
                m_pauses.push_back(ms);
            }
            if (sleepForReal && ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        });
    }
    ~CPortTestEnv() {
        SetPortPauseHook(nullptr);
        g_PortTimings = SPortTimings{};
        ClearComPortPaths();
    }
    CPortTestEnv(const CPortTestEnv&) = delete;
    CPortTestEnv& operator=(const CPortTestEnv&) = delete;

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

private:
    mutable std::mutex m_lock;
    std::vector<int> m_pauses;
};
