#pragma once
// A serial 1-Wire adapter as the probe leaves it (port acquired, record filled, thread not yet
// started), with the adapter threads' waits taken by the injected clock: each wait advances the
// clock instead of sleeping, and a test waits for the read cycles it needs on a condition.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/logfiles/Log.h"
#include "onewire/OwAdapterShared.h"
#include "onewire/OwAdapterThreads.h"
#include "onewire/OwSimLink.h"
#include "ports/IrdaPort.h"
#include "ports/PortRecords.h"
#include "sim/TestSupport.h"

namespace owtest {

// A device that only answers the search: the adapter's id chip.
class CSimIdChip : public CSimOwDevice {
public:
    CSimIdChip(std::uint8_t family, std::uint64_t serial) : CSimOwDevice(MakeSimRom(family, serial)) {}
};

struct SEvent {
    int code, state, port;
    bool operator==(const SEvent&) const = default;
};

// The waits and events of the adapter threads, shared by the serial and the USB rigs.
class CThreadWaits {
public:
    CManualClock clock{1700000000, 1000000};

    CThreadWaits() : m_scope(clock) {
        // The event log of the threads goes to a data folder of the test's own.
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_data.Path().c_str());
        clock.Take(EWaiter::OneWire, [this](int ms) {
            std::function<void(int)> onPause;
            {
                std::lock_guard lock(m_lock);
                m_pauses.push_back(ms);
                if (ms == 20) {
                    ++m_cycles; // the wait after every read cycle
                    if (m_stopAt > 0 && m_cycles >= m_stopAt)
                        AskAllToStop();
                }
                onPause = m_onPause;
            }
            clock.AdvanceMs(static_cast<std::uint64_t>(ms));
            if (onPause)
                onPause(ms);
            m_cv.notify_all();
        });
        SetOwEventHook([this](int code, int state, int port) {
            {
                std::lock_guard lock(m_lock);
                m_events.push_back({code, state, port});
            }
            m_cv.notify_all();
        });
    }
    ~CThreadWaits() {
        StopAllAdapters();
        clock.Take(EWaiter::OneWire, nullptr);
        SetOwEventHook(nullptr);
        FreeAdapterNodes();
        gTVS.szData_Path_buffer[0] = '\0';
    }
    CThreadWaits(const CThreadWaits&) = delete;
    CThreadWaits& operator=(const CThreadWaits&) = delete;

    // Called on the adapter thread in every wait (after the clock moved); set before the start.
    void OnPause(std::function<void(int)> f) {
        std::lock_guard lock(m_lock);
        m_onPause = std::move(f);
    }
    // Waits until the threads have finished n more read cycles than now; false after the limit.
    bool WaitCycles(int n) {
        std::unique_lock lock(m_lock);
        const int target = m_cycles + n;
        return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_cycles >= target; });
    }
    // As WaitCycles, and the threads are asked to stop in the wait after the last of those
    // cycles, so no further cycle starts and the records show the last one whole.
    bool FinishCycles(int n) {
        std::unique_lock lock(m_lock);
        m_stopAt = m_cycles + n;
        return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_cycles >= m_stopAt; });
    }
    template <class P> bool WaitFor(P predicate) {
        std::unique_lock lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return predicate(m_events, m_pauses); });
    }
    std::vector<SEvent> Events() {
        std::lock_guard lock(m_lock);
        return m_events;
    }
    std::vector<int> Pauses() {
        std::lock_guard lock(m_lock);
        return m_pauses;
    }
    // The event log of this month (the injected clock stays within it).
    std::string EventLog() const { return tlntest::ReadFile(CLog::LogFileName(clock.Now())); }

private:
    tlntest::CTempDir m_data{"tln-owlog"};
    CProgramClockScope m_scope;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::function<void(int)> m_onPause;
    std::vector<int> m_pauses;
    std::vector<SEvent> m_events;
    int m_cycles = 0;
    int m_stopAt = 0;

    static void AskAllToStop() {
        for (int i = 0; i < 8; ++i) {
            OwSetFlags(gTVS.g_TLNAdapters[i], ADAPTER_STOP_REQUEST);
            OwSetFlags(gTVS.g_USBAdapters[i], ADAPTER_STOP_REQUEST);
        }
    }
};

// The serial adapter 0 on COM 7 with its bus.
struct SSerialRig : SLink, CThreadWaits {
    SAdapterInfo& adapter = gTVS.g_TLNAdapters[0];

    SSerialRig() {
        SetPortUsed(COM, true);
        adapter.nPort = COM;
        adapter.nIndex = 0;
        std::strcpy(adapter.szId, "NoAdapter");
        AllocAdapterNodes(adapter);
        // What the device tree's inserter gives every node before the first cycle.
        for (int n = 0; n < SAdapterInfo::kNodes; ++n) {
            adapter.pNodes[n].nSubType = 1;
            adapter.pNodes[n].dFactor() = 1.0;
            for (int k = 0; k < SNodeInfo::kChannels; ++k) {
                adapter.pNodes[n].SetMin(k, 2147483647.0);
                adapter.pNodes[n].SetMax(k, -2147483648.0);
            }
        }
        gTVS.nTLNAdapters = 1;
        // The chip answers from a thread of the test, which a loaded machine can hold back
        // beyond an adapter's read time-outs; a late reply would read as a lost adapter.
        g_PortTimings.nReadFloorMs = 3000;
    }
    // Acquires the port as the probe does. The chip's detection, which a loaded machine can
    // still fail, is tried up to three times: what these tests check starts after it.
    void Acquire() {
        int acquired = owAcquire(COM, 2);
        for (int i = 1; i < 3 && acquired != 1; ++i) {
            Errors(); // the failed try's errors are not the test's
            acquired = owAcquire(COM, 2);
        }
        ASSERT_EQ(acquired, 1);
        ClearWire();
    }
    void Start() {
        Acquire();
        ASSERT_EQ(StartTLNThread(0), 1);
    }
    // The node record of a device, by its ROM (nullptr while it is not enumerated).
    SNodeInfo* Node(const SimRom& rom) {
        const int count = OwGet(adapter.nNodes);
        for (int n = 0; n < count; ++n) {
            bool same = true;
            for (int b = 0; b < 8; ++b)
                same = same && OwGet(adapter.pNodes[n].abId[b]) == rom[static_cast<std::size_t>(b)];
            if (same)
                return &adapter.pNodes[n];
        }
        return nullptr;
    }
};

} // namespace owtest
