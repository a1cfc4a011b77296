#pragma once
// Small fixtures shared by the settings tests: a private temporary folder, a message presenter
// that records what it was asked to show, and a backend switch for tests that run on both
// stores.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/foundation/MessageBox.h"
#include "core/settings/SettingsStore.h"
#include "sim/TestSupport.h"

// The settings tests' temporary folder ("tln-settings-XXXXXX").
class CTempDir : public tlntest::CTempDir {
public:
    CTempDir() : tlntest::CTempDir("tln-settings") {}
};

struct SShownMessage {
    std::string text;
    std::string caption;
    unsigned style;
    int timeoutMs;
};

class CRecordingPresenter : public IMessagePresenter {
public:
    CRecordingPresenter() { SetMessagePresenter(this); }
    ~CRecordingPresenter() override { SetMessagePresenter(nullptr); }
    int Show(const std::string& text, const std::string& caption, unsigned style, int timeoutMs) override {
        std::lock_guard lock(m_mutex);
        m_modal.push_back({text, caption, style, timeoutMs});
        return IDTIMEOUT;
    }
    void Notify(const std::string& text, const std::string& caption, unsigned style, int timeoutMs) override {
        std::lock_guard lock(m_mutex);
        m_notes.push_back({text, caption, style, timeoutMs});
    }
    std::vector<SShownMessage> Notes() const {
        std::lock_guard lock(m_mutex);
        return m_notes;
    }
    std::size_t ModalCount() const {
        std::lock_guard lock(m_mutex);
        return m_modal.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SShownMessage> m_notes;
    std::vector<SShownMessage> m_modal;
};

enum class EBackend { Memory, Sqlite };

inline std::string BackendName(const testing::TestParamInfo<EBackend>& info) {
    return info.param == EBackend::Memory ? "Memory" : "Sqlite";
}

// Opens a fresh store of the backend (the SQLite file lives in dir).
inline std::unique_ptr<CSettingsStore> MakeStore(EBackend backend, const CTempDir& dir, bool readOnly = false) {
    if (backend == EBackend::Memory)
        return CreateMemorySettingsStore(readOnly);
    if (readOnly) {
        // A read-only SQLite store needs an existing file.
        OpenSqliteSettingsStore(dir.File("settings.db"));
    }
    return OpenSqliteSettingsStore(dir.File("settings.db"), readOnly);
}
