#pragma once
// Fakes shared by the grid logic tests: a view that records what the logic asked of the widget,
// a recorder of MyWinHelp calls, and a small device tree.

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "../TestRows.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "grid/GridView.h"
#include "grid/TabulorixTree.h"
#include "widgets/HelpHook.h"

struct SViewCall {
    std::string what;
    std::int64_t a = 0, b = 0, c = 0;
};

class CFakeView : public IGridView {
public:
    void RequestRebuild() override { calls.push_back({"rebuild"}); }
    void RepaintNow() override { ++repaints; }
    void EnsureRowVisible(int row) override { calls.push_back({"row", row}); }
    void EnsureColumnVisible(int column) override { calls.push_back({"column", column}); }
    void ApplyViewColumns(int viewType) override { calls.push_back({"view", viewType}); }
    void PostToParent(std::uint32_t m, std::int64_t w, std::int64_t l) override {
        calls.push_back({"parent", m, w, l});
    }
    void PostToMainWindow(std::uint32_t m, std::int64_t w, std::int64_t l) override {
        calls.push_back({"main", m, w, l});
    }
    bool IsKeyHeld(int vk) override { return vk == VK_SHIFT && shift; }

    int Count(const std::string& what, std::int64_t a) const {
        int n = 0;
        for (const auto& c : calls)
            n += c.what == what && c.a == a;
        return n;
    }
    std::vector<SViewCall> calls;
    int repaints = 0;
    bool shift = false;
};

// Records MyWinHelp calls of the grid and the traces.
class CHelpRecorder {
public:
    CHelpRecorder() {
        SetGridHelpHook([this](int code, int command, int extra) {
            help.emplace_back(code, command, extra);
            return 1;
        });
        SetDebugSink([this](const std::string& t) { traces.push_back(t); });
    }
    ~CHelpRecorder() {
        SetGridHelpHook(nullptr);
        SetDebugSink(nullptr);
    }
    bool Traced(const std::string& text) const {
        for (const auto& t : traces)
            if (t.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::tuple<int, int, int>> help;
    std::vector<std::string> traces;
};

// A tree and the fake view the logic under test is given, on a zeroed global state.
class CGridFixture : public ::testing::Test {
protected:
    void SetUp() override { ResetGlobalState(); }
    void TearDown() override { ResetGlobalState(); }
    CTabulorixTree tree;
    CFakeView view;
    CHelpRecorder recorder;
};
