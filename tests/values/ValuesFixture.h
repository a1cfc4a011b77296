#pragma once
// Shared set-up of the live-value tests: a zeroed global state, a test clock, a tree with its
// columns, a view that records what the formatters asked of it, a log recorder, an in-memory
// settings store and, for tests that store samples, a private data root with shared-memory
// names of their own.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/SettingsStore.h"
#include "core/state/NodeInfo.h"
#include "core/store/SharedMemory.h"
#include "grid/GridLog.h"
#include "grid/GridView.h"
#include "grid/InstrumentWindow.h"
#include "control/LimitAlarm.h"
#include "grid/TabulorixTree.h"
#include "values/RowFrame.h"
#include "sim/StoreSegments.h"

namespace valuestest {

inline std::unique_ptr<CItemInfo> Row(const std::string& text, const std::vector<std::string>& subItems = {}) {
    auto info = std::make_unique<CItemInfo>();
    info->m_strText = text;
    for (std::size_t i = 0; i < subItems.size(); ++i)
        info->SetSubItem(static_cast<int>(i), subItems[i]);
    return info;
}

// Sub-items 0..16 of a channel row: id, key, name, group, location, value, unit, scale start,
// bar, scale end, zero point, end value, range, lower limit and action, upper limit and action.
struct SRowCells {
    std::string id;
    std::string key = "0";
    std::string name = "Row";
    std::string value;
    std::string unit;
    std::string scaleStart = "0";
    std::string scaleEnd = "100";
    std::string zero = "0";
    std::string end = "100";
    std::string range = "100";
    std::string lower = "-1000";
    std::string lowerAction;
    std::string upper = "1000";
    std::string upperAction;
};

inline std::unique_ptr<CItemInfo> CellsRow(const std::string& text, const SRowCells& c) {
    return Row(text, {c.id, c.key, c.name, "", "", c.value, c.unit, c.scaleStart, "", c.scaleEnd, c.zero, c.end,
                      c.range, c.lower, c.lowerAction, c.upper, c.upperAction});
}

struct SViewRecord {
    std::string what;
    std::int64_t a = 0;
};

class CRecordingView : public IGridView {
public:
    void PostToParent(std::uint32_t m, std::int64_t, std::int64_t) override { calls.push_back({"parent", m}); }
    std::vector<SViewRecord> calls;
    std::vector<EGridCommand> commands;
};

// Records what the values asked of an instrument window.
class CRecordingInstrument : public IInstrumentWindow {
public:
    void CloseWindow() override {}
    std::uintptr_t GetHandle() const override { return 1; }
    bool IsWindow() const override { return true; }
    void BringToTop() override {}
    void MoveTo(const SRect&) override {}
    void SetRotation(const std::array<int, 4>&) override {}
    void SetItemIdentity(const std::string&, int, int, int) override {}
    void SetCaption(const std::string&) override {}
    void SetTitle(const std::string&) override {}
    void SetColor(int, std::uint32_t) override {}
    void SetValue(double) override {}
    void SetOption(int, bool) override {}
    void SetRange(double a, double b) override {
        calls.push_back("range " + FormatNumber(a, "%0.0f") + " " + FormatNumber(b, "%0.0f"));
    }
    void SetUnit(const std::string& u) override { calls.push_back("unit " + u); }
    void SetLimits(double, double) override { calls.push_back("limits"); }
    void SetScaleDecimals(int) override {}
    void SetValueDecimals(int) override {}
    void Redraw() override { calls.push_back("redraw"); }
    void ApplyFrameStyle(int) override {}
    void Restyle(bool) override {}
    void SaveArrangement(std::int64_t, std::int64_t) override {}
    std::vector<std::string> calls;
};

// Records the commands of limit alarms.
class CRecordingRunner : public IAlarmCommandRunner {
public:
    int ExecuteCommandText(const std::string& text, int, int, int source, int, const SAlarmRowKey&) override {
        commands.push_back(std::to_string(source) + ":" + text);
        return 1;
    }
    std::vector<std::string> commands;
};

class CValuesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        ResetGlobalState();
        ResetAlarmDoneBits();
        m_clock.Set(1750000000); // a June afternoon in 2025
        SetProgramClock(&m_clock);
        SetSettingsStore(CreateMemorySettingsStore());
        SetGridLogHook([this](const char* category, const char* label, const char* text, int number) {
            log.push_back(std::string(category) + "|" + label + "|" + (text ? text : "") + "|" +
                          std::to_string(number));
            return 1;
        });
        SFormatterView fv;
        fv.pView = &view;
        fv.postCommand = [this](EGridCommand command) { view.commands.push_back(command); };
        SetFormatterView(fv);
        SetAlarmCommandRunner(&runner);
        for (int c = 0; c < kGridColumns; ++c)
            tree.InsertColumn(c, "c" + std::to_string(c), 0, 50);
    }
    void TearDown() override {
        SetAlarmCommandRunner(nullptr);
        SetFormatterView({});
        SetGridLogHook(nullptr);
        SetProgramClock(nullptr);
        if (!m_dataRoot.empty()) {
            // The rows' stores write their files when they go; they go before their folder does.
            tree.DeleteAll();
            for (const auto& name : m_segments)
                RemoveSharedSegment(name);
            tlntest::RemoveOwnSharedSegments();
            SetSharedSegmentPrefix("");
            std::filesystem::remove_all(m_dataRoot);
        }
        ResetGlobalState();
    }

    // A private data root and shared-memory names for stores.
    std::string UseDataRoot() {
        if (m_dataRoot.empty()) {
            m_dataRoot = std::filesystem::temp_directory_path() /
                         ("tln-values-" + std::to_string(getpid()) + "-" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
            std::filesystem::remove_all(m_dataRoot);
            std::filesystem::create_directories(m_dataRoot);
            std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_dataRoot.c_str());
            gTVS.nStorageDays = 7;
            SetSharedSegmentPrefix("v" + std::to_string(getpid()) + "-");
        }
        return m_dataRoot.string() + "/Data/";
    }
    std::string Segment(const std::string& id) {
        m_segments.push_back(id);
        m_segments.push_back("Y" + id);
        return id;
    }

    int Count(const std::string& prefix) const {
        int n = 0;
        for (const auto& e : log)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }

    CManualClock m_clock;
    CTabulorixTree tree;
    CRecordingView view;
    CRecordingRunner runner;
    std::vector<std::string> log;
    std::filesystem::path m_dataRoot;
    std::vector<std::string> m_segments;
};

} // namespace valuestest
