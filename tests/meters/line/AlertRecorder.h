#pragma once
// The device alerts a thread raises, as the tray would show them: "show <string> <icon> <seconds>
// <port>" for a lost device, "hide <port>" and "sound DeviceConnect" for its return. The threads
// call from their own thread (no UI bridge is installed in these tests).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/help/WinHelp.h"

class CAlertRecorder final : public IDeviceAlertSink {
public:
    bool IsMainWindowVisible() override { return true; }
    void ShowAlert(int stringId, int icon, int seconds, int extra) override {
        Add("show " + std::to_string(stringId) + " " + std::to_string(icon) + " " + std::to_string(seconds) + " " +
            std::to_string(extra));
    }
    void HideAlert(int extra) override { Add("hide " + std::to_string(extra)); }
    void PlaySound(const std::string& alias) override { Add("sound " + alias); }

    // Waits until an alert starting with what came; false after the limit.
    bool WaitFor(const std::string& what) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return HasLocked(what); });
    }
    // True when an alert starting with what came (does not wait).
    bool Has(const std::string& what) {
        std::lock_guard lock(m_lock);
        return HasLocked(what);
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(m_lock);
        return m_calls;
    }

private:
    bool HasLocked(const std::string& what) const {
        return std::any_of(m_calls.begin(), m_calls.end(), [&](const std::string& c) { return c.starts_with(what); });
    }
    void Add(std::string call) {
        {
            std::lock_guard lock(m_lock);
            m_calls.push_back(std::move(call));
        }
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
};
