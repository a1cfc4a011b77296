/*
 * SetUp makes a private data root and points the program's global state at it: settings, clock,
 * grid log, message presenter and shared-memory prefix. TearDown takes these out again, because
 * they outlast the fixture object and several refer to its members. A test writes day files with
 * DayFile, calls Build, finds rows through RootNamed and Child, and reads them with Cell.
 * Snapshot, the write count and the recorded texts then show what the build changed or reported.
 * Build and Snapshot follow m_day, which a test may point at another folder.
 */
#pragma once
// The fixture of the device-tree build tests: a private data root with a day folder, a settings
// store that counts its writes, a recorded notice and grid log, a fixed clock, and a tree to
// build into. Stored-day builds and live builds from filled records use it alike.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/settings/SettingsStore.h"
#include "core/state/AdapterInfo.h"
#include "core/state/WMBusRecords.h"
#include "core/store/SharedMemory.h"
#include "core/store/Storage.h"
#include "devtree/NodeKinds.h"
#include "devtree/StoredDayTree.h"
#include "devtree/SystemFiles.h"
#include "grid/GridLog.h"
#include "grid/TabulorixTree.h"
#include "sim/StoreSegments.h"

namespace storeddaytest {

namespace fs = std::filesystem;

std::string Fmt(const char* form, auto... args) {
    char buf[64];
    std::snprintf(buf, sizeof buf, form, args...);
    return buf;
}

// Every write that reaches the settings; reads go to a memory store.
class CCountingStore : public CSettingsStore {
public:
    // Keeps a reference to the caller's counter, which has to outlive the store; the fixture
    // replaces the store in TearDown, before its counter goes.
    explicit CCountingStore(int& writes) : m_writes(writes), m_inner(CreateMemorySettingsStore()) {}
    bool IsReadOnly() const override { return m_inner->IsReadOnly(); }
    // The comma operator counts first and then returns the inner store's answer, so a write that
    // fails or changes nothing is counted as well.
    bool CreateKey(std::string_view path) override { return ++m_writes, m_inner->CreateKey(path); }
    bool KeyExists(std::string_view path) const override { return m_inner->KeyExists(path); }
    std::optional<std::string> GetValue(std::string_view path, std::string_view name) const override {
        return m_inner->GetValue(path, name);
    }
    bool SetValue(std::string_view path, std::string_view name, std::string_view text) override {
        return ++m_writes, m_inner->SetValue(path, name, text);
    }
    bool DeleteValue(std::string_view path, std::string_view name) override {
        return ++m_writes, m_inner->DeleteValue(path, name);
    }
    bool DeleteKey(std::string_view path) override { return ++m_writes, m_inner->DeleteKey(path); }
    std::vector<std::string> EnumSubKeys(std::string_view path) const override { return m_inner->EnumSubKeys(path); }
    std::vector<std::pair<std::string, std::string>> EnumValues(std::string_view path) const override {
        return m_inner->EnumValues(path);
    }
    bool WriteAll(const std::function<bool()>& body) override { return ++m_writes, m_inner->WriteAll(body); }
    CSettingsStore& Inner() { return *m_inner; }

private:
    int& m_writes;
    std::unique_ptr<CSettingsStore> m_inner;
};

// Answers Show at once with IDOK and keeps no trace of it; an empty list therefore speaks for
// Notify alone.
class CNotifyRecorder : public IMessagePresenter {
public:
    int Show(const std::string&, const std::string&, unsigned, int) override { return IDOK; }
    void Notify(const std::string& text, const std::string&, unsigned, int) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

class StoredDayTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        ResetWMBusRecords();
        auto store = std::make_unique<CCountingStore>(m_settingsWrites);
        m_settings = store.get();
        SetSettingsStore(std::move(store));
        m_root = fs::temp_directory_path() / ("tln-storedday-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        m_day = m_root / "Data" / "20260614";
        fs::create_directories(m_day);
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_root.c_str());
        gTVS.nStorageDays = 7;
        std::strcpy(gTVS.szDecimalSep, ".");
        // The process id separates parallel test processes and the counter separates the tests
        // within one, so their shared-memory names do not meet.
        SetSharedSegmentPrefix("sd" + std::to_string(getpid()) + "-" + std::to_string(++s_counter) + "-");
        SetProgramClock(&m_clock);
        // Joins the three texts with bars, a null one becoming empty, so a line starts like
        // "ERR|DayFolderName|". The hook captures this and must be taken out before the fixture
        // ends.
        SetGridLogHook([this](const char* c, const char* l, const char* t, int) {
            m_log.push_back(std::string(c ? c : "") + "|" + (l ? l : "") + "|" + (t ? t : ""));
            return 1;
        });
        SetMessagePresenter(&m_presenter);
        InstallNodeKindCatalogue();
        SetSystemFilesRoot((m_root / "no-system").string());
        m_tree = std::make_unique<CTabulorixTree>();
        m_tree->m_nShownPeriod = 1;
    }
    void TearDown() override {
        // The tree goes first: its rows hold stores, and their channel records can point into the
        // adapter node buffers freed further down.
        m_tree.reset();
        SetMessagePresenter(nullptr);
        SetSystemFilesRoot("/");
        SetGridLogHook(nullptr);
        SetProgramClock(nullptr);
        tlntest::RemoveOwnSharedSegments();
        SetSharedSegmentPrefix("");
        SetSettingsStore(CreateMemorySettingsStore());
        // Gives the owner full rights on the root again, in case a test took them away; the call
        // throws if the root itself is gone.
        fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(m_root);
        SetStoredWeatherImport(nullptr);
        FreeAdapterNodes(); // the stored-day adapters' node buffers
        ResetWMBusRecords();
        ResetGlobalState();
    }

    // A whole day file: header with a name, unit and scale, slots with a ramp.
    void DayFile(const fs::path& path, const char* name = "Stored", double scaleStart = 0, int variant = 0) {
        SStorageHeader h{};
        std::snprintf(h.szName, sizeof h.szName, "%s", name);
        std::snprintf(h.szUnit, sizeof h.szUnit, "W");
        h.nVariant = variant;
        h.dwRange = 1000;
        h.dScaleStart = scaleStart;
        h.dScaleEnd = 100;
        h.dEndValue = 100;
        std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
        // The width follows from the ID and channel in the file name without its extension, and
        // must not exceed the four bytes of v.
        const int width = GetSlotWidthForId(path.stem().string());
        for (int i = 0; i < STORE_DAY_SLOTS; ++i) {
            // The ramp runs from 1 to 500 and starts over: slot 0 holds 1, slot 499 holds 500,
            // slot 500 holds 1 again. Slot 0 is thus filled, which lets a test tell a row that
            // read its file from one that did not.
            const std::uint32_t v = static_cast<std::uint32_t>(i % 500 + 1);
            bytes.append(reinterpret_cast<const char*>(&v), static_cast<std::size_t>(width));
        }
        std::ofstream(path, std::ios::binary) << bytes;
    }
    void DayFiles(std::initializer_list<const char*> names) {
        for (const char* n : names)
            DayFile(m_day / n);
    }

    // Path, size, content and time of every entry below the day folder.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(m_day)) {
            std::string content;
            // A folder or a FIFO gets its time but no content; opening a FIFO here would block
            // until somebody writes to it. The time also shows a file rewritten with the same
            // bytes.
            if (e.is_regular_file()) {
                std::ifstream in(e.path(), std::ios::binary);
                std::ostringstream s;
                s << in.rdbuf();
                content = s.str();
            }
            const auto t = fs::last_write_time(e.path()).time_since_epoch().count();
            out[e.path().string()] = std::to_string(t) + ":" + content;
        }
        return out;
    }

    // A new build replaces the roots of the one before, so a test can call this repeatedly. The
    // result is 1 for a day that was built.
    int Build() { return CStoredDayTree(*m_tree).InsertHistoryRoots((m_day.string() + "/").c_str()); }

    std::vector<std::string> RootTexts() const {
        std::vector<std::string> out;
        for (int i = 0; i < m_tree->GetRootCount(); ++i)
            out.push_back(m_tree->GetRoot(i)->GetInfo()->m_strText);
        return out;
    }
    // Gives the first match, or null. Where two roots share a text, as two Phone roots can, a test
    // has to go through the roots itself.
    CTreeItem* RootNamed(const std::string& text) const {
        for (int i = 0; i < m_tree->GetRootCount(); ++i)
            if (m_tree->GetRoot(i)->GetInfo()->m_strText == text)
                return m_tree->GetRoot(i);
        return nullptr;
    }
    int RootCount(const std::string& text) const {
        int n = 0;
        for (const std::string& t : RootTexts())
            n += t == text;
        return n;
    }
    static CTreeItem* Child(CTreeItem* item, int i) { return item->m_Children[static_cast<std::size_t>(i)].get(); }
    // Column codes are one above the sub-item index: code 1 reads sub-item 0, and code 0 has no
    // cell here.
    static const std::string& Cell(CTreeItem* item, int column) { return item->GetInfo()->GetSubItem(column - 1); }
    static std::vector<std::string> ChildTexts(CTreeItem* item) {
        std::vector<std::string> out;
        for (const auto& c : item->m_Children)
            out.push_back(c->GetInfo()->m_strText);
        return out;
    }
    int Logged(const std::string& prefix) const {
        int n = 0;
        for (const std::string& l : m_log)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }

    fs::path m_root, m_day;
    // The time is 08:00 UTC, so the local date is 15 June in zones from UTC-8 to UTC+14.
    CManualClock m_clock{1781510400}; // 2026-06-15: the day shown is yesterday
    std::vector<std::string> m_log;
    int m_settingsWrites = 0;
    CCountingStore* m_settings = nullptr;
    CNotifyRecorder m_presenter;
    std::unique_ptr<CTabulorixTree> m_tree;
    static inline int s_counter = 0;
};

} // namespace storeddaytest
