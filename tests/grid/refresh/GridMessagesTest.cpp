#include <gtest/gtest.h>

#include <cstring>

#include "GridFakes.h"
#include "control/InstrumentLayout.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "grid/GridLiveServices.h"
#include "grid/GridLog.h"
#include "grid/GridMessages.h"
#include "grid/RefreshScheduler.h"
#include "grid/RowIdentity.h"

namespace {

// A fake instrument that keeps what the tests ask about: whether it was closed, its colours and
// its last restyle. Calls without influence on a check do nothing.
class CWindow : public IInstrumentWindow {
public:
    explicit CWindow(std::uintptr_t h) : handle(h) {}
    void CloseWindow() override { closed = true; }
    std::uintptr_t GetHandle() const override { return handle; }
    bool IsWindow() const override { return !closed; }
    void BringToTop() override {}
    void MoveTo(const SRect&) override {}
    void SetRotation(const std::array<int, 4>&) override {}
    void SetItemIdentity(const std::string&, int, int, int) override {}
    void SetCaption(const std::string&) override {}
    void SetTitle(const std::string&) override {}
    void SetColor(int slot, std::uint32_t c) override { colors.emplace_back(slot, c); }
    void SetValue(double) override {}
    void SetOption(int, bool) override {}
    void SetRange(double, double) override {}
    void SetUnit(const std::string&) override {}
    void SetLimits(double, double) override {}
    void SetScaleDecimals(int) override {}
    void SetValueDecimals(int) override {}
    void Redraw() override {}
    void ApplyFrameStyle(int) override {}
    // Keeps three states apart: 0 for not restyled, 1 for thin, 2 for not thin.
    void Restyle(bool thin) override { restyled = thin ? 1 : 2; }
    void SaveArrangement(std::int64_t, std::int64_t) override { onSave(); }
    std::uintptr_t handle;
    bool closed = false;
    int restyled = 0;
    std::vector<std::pair<int, std::uint32_t>> colors;
    // The empty default lets SaveArrangement run in tests that set no callback.
    std::function<void()> onSave = [] {};
};

class GridMessagesTest : public CGridFixture {
protected:
    // The power state outlives the handler object, so it is reset here; otherwise an event from an
    // earlier test could make the first one look like a repeat. The root ends up collapsed so that
    // the selection tests can see the handler expand it.
    void SetUp() override {
        CGridFixture::SetUp();
        ResetPowerState();
        SetSettingsStore(CreateMemorySettingsStore());
        InstallInstrumentLayout();
        SetGridLogHook([this](const char* cat, const char* label, const char* text, int n) {
            log.push_back(std::string(cat) + "|" + label + "|" + (text ? text : "") + "|" + std::to_string(n));
            return 1;
        });
        root = tree.InsertRootItem(Row("Tarvelin 1", {"", "", "", "", "COM1"}));
        a = tree.InsertItem(root, Row("1", {"11111111000028", "0", "A"}));
        b = tree.InsertItem(root, Row("2", {"22222222000010", "0", "B"}));
        tree.Collapse(root);
    }
    void TearDown() override {
        SetGridLogHook(nullptr);
        SetGridLiveServices({});
        RemoveInstrumentLayout();
        CGridFixture::TearDown();
    }
    CGridMessages messages{tree, view};
    // Declaration order counts here: tick has to be initialised before clock takes it, and
    // clockScope must go before the clock it installs.
    std::uint32_t tick = 100'000;
    CManualClock clock{std::time(nullptr), tick};
    CProgramClockScope clockScope{clock};
    std::vector<std::string> log;
    CTreeItem *root, *a, *b;
};

TEST_F(GridMessagesTest, SelectByShortIdExpandsAndSelectsExceptDuringRebuild) {
    const auto id = tree.GetItemKeyHash(b);
    // While a rebuild runs, the message leaves a trace and selects nothing. The same message sent
    // afterwards works, so the flag alone makes the difference.
    gTVS.nReInitRunning = 1;
    messages.Handle(UM_SELECT_ROW_BY_SHORTID, id, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(tree.GetSelectedItem(), -1);
    EXPECT_TRUE(recorder.Traced("SGOMSRBS"));
    gTVS.nReInitRunning = 0;
    messages.Handle(UM_SELECT_ROW_BY_SHORTID, id, LVIS_SELECTED | LVIS_FOCUSED);
    // Row b got a row number because the handler expanded the collapsed root on the way to it.
    ASSERT_GE(b->m_nRow, 0);
    EXPECT_EQ(tree.GetSelectedItem(), b->m_nRow);
    EXPECT_EQ(tree.m_nFocusColumn, 6);
    EXPECT_EQ(view.Count("parent", UM_SELECTION_CHANGED), 1);
    view.shift = true;
    // The value is matched against the end of the row's id: 0x28 finds a, whose id ends in 28, and
    // 0x10 further down finds b. With SHIFT held the focus goes to column 9, where the first
    // selection gave 6.
    messages.Handle(UM_SELECT_ROW_BY_ITEM, 0x28, LVIS_SELECTED);
    EXPECT_EQ(tree.GetSelectedItem(), a->m_nRow);
    EXPECT_EQ(tree.m_nFocusColumn, 9);
    messages.Handle(UM_SELECT_ROW_BY_ITEM, 0, LVIS_SELECTED);
    EXPECT_EQ(tree.m_nFocusColumn, 0);
    EXPECT_EQ(tree.GetSelectedItem(), a->m_nRow) << "type 0 only moves the focus cell";
    // The toggle flag ticks the check box of the row found, in addition to selecting it.
    messages.Handle(UM_SELECT_ROW_BY_ITEM, 0x10, LVIS_SELECTED | LVIS_TOGGLE_CHECK);
    EXPECT_TRUE(b->GetInfo()->IsChecked());
    EXPECT_EQ(tree.m_nFocusColumn, 0);
}

TEST_F(GridMessagesTest, InstrumentWindowsClosedForgottenAndFound) {
    CWindow wa(0xA), wb(0xB);
    a->GetInfo()->m_pChildWnd = &wa;
    b->GetInfo()->m_pChildWnd = &wb;
    EXPECT_EQ(CountInstrumentWindows(tree), 2);
    messages.Handle(UM_SELECT_ROW_BY_HWND, 0xB, LVIS_SELECTED);
    EXPECT_EQ(tree.GetSelectedItem(), b->m_nRow);
    EXPECT_EQ(view.Count("view", gTVS.nViewType), 1) << "the root was expanded";
    // A window that reports its own end is just forgotten: the pointer goes to null and
    // CloseWindow is not called. The close message after it does close the remaining window and
    // clears its pointer too, so the count drops to 0.
    messages.Handle(UM_CHILD_DESTROY, 0xA, 0);
    EXPECT_EQ(a->GetInfo()->m_pChildWnd, nullptr);
    EXPECT_FALSE(wa.closed);
    messages.Handle(UM_CLOSE_CHILD_WINDOWS, 0, 0);
    EXPECT_TRUE(wb.closed);
    EXPECT_EQ(CountInstrumentWindows(tree), 0);
}

TEST_F(GridMessagesTest, ChosenColourGoesToCellSettingsAndInstrument) {
    CWindow w(1);
    a->GetInfo()->m_pChildWnd = &w;
    // The colour goes to the selected row, and a has a usable row number once its root is
    // expanded.
    tree.Expand(root, root->m_nRow);
    tree.SetSelectedRow(a->m_nRow);
    messages.Handle(UM_COLOR_CHOSEN, 22, 0x00123456);
    // The cell stores the colour as six hex digits without a prefix, while the instrument gets the
    // number itself; cell 22 belongs to its colour slot 3.
    EXPECT_EQ(a->GetInfo()->GetSubItem(22), "123456");
    ASSERT_EQ(w.colors.size(), 1u);
    EXPECT_EQ(w.colors[0], std::make_pair(3, 0x123456u));
    // The window is a local and dies before the tree of the fixture, so the row must not keep its
    // address.
    a->GetInfo()->m_pChildWnd = nullptr;
}

// The first parameter selects the label and is logged as a decimal number: 'F' appears as 70, '2'
// as 50. The second one becomes the number at the end of the entry. Three of the four messages
// also call the help hook.
TEST_F(GridMessagesTest, LogErrorLabelsByKind) {
    messages.Handle(UM_LOG_ERROR, 'F', 5);
    messages.Handle(UM_LOG_ERROR, '2', 1245);
    messages.Handle(UM_LOG_ERROR, '[', 3);
    messages.Handle(UM_LOG_ERROR, 30, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"ERR|Mail-Error..........|70|5", "ERR|SMS-Error...........|50|1245",
                                             "ERR|DCall-Error.........|91|3", "ERR|Error-Message.......|30|2"}));
    EXPECT_EQ(recorder.help.size(), 3u);
}

TEST_F(GridMessagesTest, PowerEventsRepeatsAndResume) {
    const SPowerStatus ac{1, 80};
    EXPECT_EQ(messages.OnPowerBroadcast(PBT_APMSUSPEND, 0, ac, false), 1);
    // A repeat of the same event returns 0 and adds no log entry, which the single entry below
    // confirms.
    EXPECT_EQ(messages.OnPowerBroadcast(PBT_APMSUSPEND, 0, ac, false), 0);
    EXPECT_EQ(log, std::vector<std::string>{"APM|Suspend.............|Battery 80 %|0"});
    // A resume 30 s after the last tree build asks for no rebuild; after two minutes it does.
    gTVS.dwLastInitTick = tick - 30'000;
    EXPECT_EQ(messages.OnPowerBroadcast(PBT_APMRESUMESUSPEND, 0, ac, false), 1);
    EXPECT_EQ(gTVS.dwReInitRequest.load(), 0u);
    gTVS.dwLastInitTick = tick - 120'000;
    messages.OnPowerBroadcast(PBT_APMRESUMEAUTOMATIC, 0, ac, false);
    messages.OnPowerBroadcast(PBT_APMRESUMECRITICAL, 0, ac, true);
    EXPECT_EQ(gTVS.dwReInitRequest.load(), 0u) << "SHIFT held";
    messages.OnPowerBroadcast(PBT_APMRESUMESTANDBY, 0, ac, false);
    EXPECT_EQ(gTVS.dwReInitRequest.load(), 4u);
    // Both the line status and the charge differ from the values before (1 to 0, 80 to 79); the
    // entry names the line status.
    messages.OnPowerBroadcast(PBT_APMPOWERSTATUSCHANGE, 0, {0, 79}, false);
    EXPECT_EQ(log.back(), "APM|PowerStatusChange...|ACLineStatus|0");
}

TEST_F(GridMessagesTest, ReInitOnlyOnTheLiveGrid) {
    // A grid that shows another period ignores the request. Period 0 is the live grid, and there
    // the message stores request 1.
    tree.m_nShownPeriod = 1;
    messages.Handle(UM_REINIT, 0, 0);
    EXPECT_EQ(gTVS.dwReInitRequest.load(), 0u);
    tree.m_nShownPeriod = 0;
    messages.Handle(UM_REINIT, 0, 0);
    EXPECT_EQ(gTVS.dwReInitRequest.load(), 1u);
}

TEST_F(GridMessagesTest, SaveDayFilesExitFormOnlyResetsOnTheLiveGrid) {
    std::vector<int> resets;
    SGridLiveServices live;
    // Both parameters are packed into one number, so -206 stands for -2 * 100 - 6: the reset is
    // called with -2 and the -6 from the message.
    live.ResetItemValues = [&](CTabulorixTree&, int w, int l, int, double) { resets.push_back(w * 100 + l); };
    live.CountDevices = [] { return 7; };
    SetGridLiveServices(live);
    messages.Handle(UM_SAVE_DAY_FILES, 0, -6);
    EXPECT_EQ(resets, std::vector<int>{-206});
    EXPECT_FALSE(Settings().GetValue(GetRegKeyName(-10), "DEV"));
    // On a grid with another period the roles swap: no further reset, but the device count 7 is
    // written to the settings.
    tree.m_nShownPeriod = 1;
    messages.Handle(UM_SAVE_DAY_FILES, 0, -6);
    EXPECT_EQ(resets.size(), 1u);
    EXPECT_EQ(Settings().GetValue(GetRegKeyName(-10), "DEV").value_or(""), "7");
}

TEST_F(GridMessagesTest, SaveDashboardWritesNewGeometriesBeforePruningOldOnes) {
    // The adapter id is set before the row's settings key is built, and the assertion makes sure
    // that the key is not empty.
    std::strcpy(gTVS.g_TLNAdapters[0].szId, "A1000000123456");
    CSettingsStore& settings = Settings();
    const std::string keyA = RowSettingsKey(tree, a);
    ASSERT_FALSE(keyA.empty());
    // This key belongs to no row of the tree, so its geometry is the old value that saving has to
    // remove.
    const std::string keyGone = GetRegKeyName(CAT_TARVELIN, "99999999000028", 0);
    settings.CreateKey(keyA);
    settings.CreateKey(keyGone);
    settings.SetValue(keyGone, "TLN_IS0", "1 2 300 100");
    CWindow w(1);
    bool goneAtSave = false;
    // The callback runs in the middle of the save. It notes whether the old value is already gone
    // and then writes the new one, which makes the order of the two steps visible.
    w.onSave = [&] {
        goneAtSave = !settings.GetValue(keyGone, "TLN_IS0");
        settings.SetValue(keyA, "TLN_IS0", "10 20 300 100");
    };
    a->GetInfo()->m_pChildWnd = &w;
    messages.Handle(UM_SAVE_DASHBOARD, 0, 0);
    EXPECT_FALSE(goneAtSave) << "old values are pruned only after the new ones were written";
    EXPECT_EQ(settings.GetValue(keyA, "TLN_IS0").value_or(""), "10 20 300 100");
    EXPECT_FALSE(settings.GetValue(keyGone, "TLN_IS0"));
    // One saved geometry is left, that of row a. Saving with -1 then leaves none.
    EXPECT_EQ(FindValueInRegistry(0), 1);
    messages.Handle(UM_SAVE_DASHBOARD, 0, -1);
    EXPECT_EQ(FindValueInRegistry(0), 0);
    a->GetInfo()->m_pChildWnd = nullptr;
}

TEST_F(GridMessagesTest, MinimizeAndPassOn) {
    messages.Handle(UM_MINIMIZE_RESTORE, SC_MINIMIZE, 0);
    // A minimize request is handed to the main window as a system command. The value 5 adds no
    // call, so the total stays at 1. The settings message goes on to the parent with its last
    // parameter unchanged.
    EXPECT_EQ(view.Count("main", WM_SYSCOMMAND), 1);
    messages.Handle(UM_MINIMIZE_RESTORE, 5, 0);
    EXPECT_EQ(view.calls.size(), 1u);
    messages.Handle(UM_OPEN_SETTINGS, 0, 3);
    EXPECT_EQ(view.calls.back().what, "parent");
    EXPECT_EQ(view.calls.back().c, 3);
}

} // namespace

namespace {

TEST_F(GridMessagesTest, SelectByColourOnlyAmongCheckedShownRowsOfTheCategory) {
    tree.Expand(root, root->m_nRow);
    // Both rows have the same colour, so the check box and the category decide. The first try
    // fails for want of a checked row, the second on the wrong category, and the third takes b
    // although a comes before it.
    b->GetInfo()->SetSubItem(21, "00FF00");
    a->GetInfo()->SetSubItem(21, "00FF00");
    messages.Handle(UM_SELECT_ROW_BY_COLOR, 0x00FF00, CAT_TARVELIN);
    EXPECT_EQ(tree.GetSelectedItem(), -1) << "no row is checked";
    tree.SetRowChecked(b->m_nRow, true);
    messages.Handle(UM_SELECT_ROW_BY_COLOR, 0x00FF00, CAT_OFFLINE);
    EXPECT_EQ(tree.GetSelectedItem(), -1);
    messages.Handle(UM_SELECT_ROW_BY_COLOR, 0x00FF00, CAT_TARVELIN);
    EXPECT_EQ(tree.GetSelectedItem(), b->m_nRow);
}

TEST_F(GridMessagesTest, LoggingOfWirelessMeterRowsFollowsTheirCheckBoxes) {
    std::vector<std::string> calls;
    SGridLiveServices live;
    // The id and the switch state are joined into one string, "+" for on and "-" for off, so one
    // comparison covers order and state.
    live.SetWMBusLogging = [&](const std::string& id, bool on) {
        calls.push_back(id + (on ? "+" : "-"));
        return true;
    };
    SetGridLiveServices(live);
    CTreeItem* wm = tree.InsertRootItem(Row("wM-Bus-I/O 1"));
    tree.InsertItem(wm, Row("1", {"00000000000000FA", "0", "Hub"}));
    tree.InsertItem(wm, Row("2", {"22222222000000FA", "0", "W1"}))->GetInfo()->m_nFlags |= CItemInfo::kCheckFlag;
    CTreeItem* wm2 = tree.InsertRootItem(Row("wM-Bus-I/O 2"));
    tree.InsertItem(wm2, Row("2", {"33333333000000FA", "0", "W2"}));
    tree.InsertItem(wm2, Row("3.1", {"44444444000000FA", "0", "W3"}));
    // With both parameters zero the message changes no logging.
    messages.Handle(UM_USE_SELECTED_ROWS, 0, 0);
    EXPECT_TRUE(calls.empty());
    messages.Handle(UM_USE_SELECTED_ROWS, 20403, 0);
    // The first root ends at its node 0; the second follows the check boxes (channel 0 only).
    EXPECT_EQ(calls, (std::vector<std::string>{"00000000000000FA+", "33333333000000FA-"}));
}

TEST_F(GridMessagesTest, DashboardRestyleAndReopen) {
    CWindow w(3);
    a->GetInfo()->m_pChildWnd = &w;
    // The frame option makes the restyle thin, hence the 1 below, and the line chart option makes
    // the handler ask the parent for that chart. No class chart is saved yet, so none is
    // requested.
    SetOption(OPT_FRAME_STYLE);
    SetOption(OPT_LINE_CHART_OPEN);
    messages.Handle(UM_LOAD_DASHBOARD, 0, -2);
    EXPECT_EQ(w.restyled, 1);
    EXPECT_EQ(view.Count("parent", UM_TOGGLE_LINE_CHART), 1);
    EXPECT_EQ(view.Count("parent", UM_TOGGLE_CLASS_CHART), 0);
    // The old calls are cleared so that the size check covers the second load alone. It finds the
    // saved class chart and asks for it with -1.
    view.calls.clear();
    Settings().SetValue(GetRegKeyName(-11), "TLN_IS0", "1 1 1 1 1 1");
    messages.Handle(UM_LOAD_DASHBOARD, 0, 0);
    ASSERT_EQ(view.calls.size(), 1u);
    EXPECT_EQ(view.calls[0].a, UM_TOGGLE_CLASS_CHART);
    EXPECT_EQ(view.calls[0].c, -1);
    a->GetInfo()->m_pChildWnd = nullptr;
}

// Loading the dashboard restores the instrument of every row below a root through the installed
// layout; the restyle pass (-2) opens none.
TEST_F(GridMessagesTest, DashboardLoadRestoresEveryChildRowThroughTheLayout) {
    std::vector<std::pair<CTreeItem*, int>> opened;
    SInstrumentServices services;
    // The position is recorded as the sum of x and y, and -2 is expected for both rows. The root
    // itself must not appear in the list.
    services.OpenInstrument = [&](CTabulorixTree&, CTreeItem* node, int x, int y, int) {
        opened.emplace_back(node, x + y);
    };
    SetInstrumentServices(services);
    messages.Handle(UM_LOAD_DASHBOARD, 0, -2);
    EXPECT_TRUE(opened.empty());
    messages.Handle(UM_LOAD_DASHBOARD, 0, 0);
    EXPECT_EQ(opened, (std::vector<std::pair<CTreeItem*, int>>{{a, -2}, {b, -2}}));
}

} // namespace
