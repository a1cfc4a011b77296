// The main view over a temporary Data tree (offscreen): switching between the live list, stored
// days and years through the selector, the steps, drops and the test mode; the menu updates of
// the view's commands; the charts through a fake chart window.

#include <gtest/gtest.h>

#include <QComboBox>
#include <filesystem>
#include <fstream>

#include "../grid/widget/SampleGrid.h"
#include "../sim/QtTestSupport.h"
#include "../sim/TestSupport.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "ui/CommandTable.h"
#include "ui/ContextMenu.h"
#include "ui/MainFrame.h"
#include "ui/TabulVw.h"
#include "ui/options/SettingsDlg.h"
#include "widgets/qt/ProgramMessage.h"

namespace fs = std::filesystem;

namespace {

std::time_t LocalTime(int y, int m, int d, int h) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

class CQuiet : public IMessagePresenter {
public:
    int Show(const std::string& text, const std::string&, unsigned, int) override {
        texts.push_back(text);
        return answer;
    }
    void Notify(const std::string& text, const std::string&, unsigned, int) override { texts.push_back(text); }
    int answer = IDYES;
    std::vector<std::string> texts;
};

class CFakeChart : public IChartWindow {
public:
    // Like a real chart window, the chart goes with its window.
    explicit CFakeChart(int& alive) : m_alive(alive) {
        ++m_alive;
        m_widget = new QWidget;
        QObject::connect(m_widget, &QObject::destroyed, [this] { delete this; });
    }
    ~CFakeChart() override { --m_alive; }
    QWidget* Widget() override { return m_widget; }
    void BindList(IGridSelection* list) override { bound = list; }
    void OnChartAction(long long w, long long l) override { actions.push_back({w, l}); }
    void PrintChart() override { ++prints; }
    void SavePosition(int) override { ++saves; }
    void Restyle(bool thin) override { restyled.push_back(thin); }
    void Redraw() override { ++redraws; }
    IGridSelection* bound = nullptr;
    std::vector<std::pair<long long, long long>> actions;
    std::vector<bool> restyled;
    int prints = 0, saves = 0, redraws = 0;

private:
    int& m_alive;
    QWidget* m_widget;
};

class MainViewTest : public ::testing::Test {
protected:
    MainViewTest() : m_clock(LocalTime(2024, 3, 10, 12)), m_scope(m_clock) {
        TestApp();
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        SetOption(OPT_NO_LOG_NO_WEB);
        SetMessagePresenter(&m_quiet);
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_dir.Path().c_str());
        for (const char* f :
             {"Data/20240310", "Data/20240309", "Data/20240308", "Data/20240301", "Data/2024", "Data/2023"})
            fs::create_directories(m_dir.Path() + "/" + f);
    }
    ~MainViewTest() override {
        if (m_nCharts > 0)
            delete m_pChart->Widget();
        if (m_frame)
            m_frame->CloseWithoutQuestion();
        m_frame.reset();
        SetMessagePresenter(nullptr);
        ResetGlobalState();
    }

    CTabulVw& MakeView() {
        SUiHooks hooks;
        hooks.grids.create = [](QWidget* parent, int period) {
            SViewGrid g;
            g.pTree = std::make_unique<CSampleTree>();
            g.pCtrl = new CLiveTabulorixCtrl(*g.pTree, parent, period);
            return g;
        };
        hooks.grids.initializeGrid = [](SViewGrid& g) { BuildSampleTree(*g.pTree, 12); };
        hooks.grids.insertHistoryRoots = [this](SViewGrid& g, const std::string& folder) {
            m_built.push_back(fs::path(folder).filename().string());
            g.pTree->DeleteAll();
            BuildSampleTree(*g.pTree, 12);
        };
        hooks.charts.createLineChart = [this](QWidget*, IGridSelection* list, int style) -> IChartWindow* {
            if (!m_bChartsAvailable)
                return nullptr;
            m_pChart = new CFakeChart(m_nCharts);
            m_pChart->bound = list;
            m_nChartStyle = style;
            return m_pChart;
        };
        const auto otherChart = [this](QWidget*, IGridSelection* list, int) -> IChartWindow* {
            auto* chart = new CFakeChart(m_nOtherCharts);
            chart->bound = list;
            return chart;
        };
        hooks.charts.createClassChart = otherChart;
        hooks.charts.create3DChart = otherChart;
        hooks.runHardwareManager = [](QWidget*) { gTVS.nViewType = 3; };
        m_frame = std::make_unique<CMainFrame>(std::move(hooks), SFrameOptions{true, false});
        EXPECT_EQ(m_frame->Create(), 0);
        EXPECT_TRUE(m_frame->CreateView());
        CTabulVw& view = *m_frame->View();
        view.SetModifierQuery([this] { return m_mods; });
        Pump();
        return view;
    }
    QComboBox& Combo() { return *m_frame->DayCombo(); }
    std::string Shown(CTabulVw& v) {
        return v.VisibleList() == v.TodayList()        ? "live"
               : v.VisibleList() == v.HistoryDayList() ? "day " + fs::path(v.ShownDayPath()).filename().string()
               : v.VisibleList() == v.YearList()       ? "year " + fs::path(v.ShownYearPath()).filename().string()
                                                       : "?";
    }
    void Choose(CTabulVw& v, const QString& text) {
        v.FillDayCombo();
        int i = Combo().findText(text, Qt::MatchExactly);
        if (i < 0)
            i = Combo().findText(text, Qt::MatchEndsWith);
        ASSERT_GE(i, 0) << text.toStdString();
        Combo().setCurrentIndex(i);
        v.OnComboBoxDaySelSelChange();
    }

    CManualClock m_clock;
    CProgramClockScope m_scope;
    tlntest::CTempDir m_dir{"tln-view"};
    CQuiet m_quiet;
    std::unique_ptr<CMainFrame> m_frame;
    std::vector<std::string> m_built;
    Qt::KeyboardModifiers m_mods = Qt::NoModifier;
    bool m_bChartsAvailable = true;
    CFakeChart* m_pChart = nullptr;
    int m_nCharts = 0;
    int m_nOtherCharts = 0; // class and 3-D charts
    int m_nChartStyle = -5;
};

TEST_F(MainViewTest, SelectorSwitchesBetweenLiveDaysAndYears) {
    CTabulVw& v = MakeView();
    v.FillDayCombo();
    QStringList texts;
    for (int i = 0; i < Combo().count(); ++i)
        texts << Combo().itemText(i);
    ASSERT_EQ(texts.size(), 8);
    EXPECT_EQ(texts[0], "Heute");
    EXPECT_EQ(texts[1], "Sa, 09.03.2024"); // the program's weekday names; today's folder is not listed
    EXPECT_EQ(texts.mid(4), (QStringList{"2024", "2023", "Tag öffnen...", "Speicher-Zeitraum..."}));

    Choose(v, "08.03.2024");
    EXPECT_EQ(Shown(v), "day 20240308");
    EXPECT_EQ(v.m_bPrevDayAvailable, 1);
    EXPECT_EQ(v.m_bNextDayAvailable, 1);
    EXPECT_EQ(v.ListPrinter().ListCtrl(), v.HistoryDayList());
    // The same day again is not rebuilt; a year is rebuilt each time.
    Choose(v, "08.03.2024");
    Choose(v, "2024");
    Choose(v, "2024");
    EXPECT_EQ(m_built, (std::vector<std::string>{"20240308", "2024", "2024"}));
    EXPECT_EQ(Shown(v), "year 2024");
    // The remembered entry stays selected on the next drop-down.
    v.FillDayCombo();
    EXPECT_EQ(Combo().currentText(), "2024");

    Choose(v, "Heute");
    EXPECT_EQ(Shown(v), "live");
    EXPECT_EQ(v.m_bPrevDayAvailable, 1); // more than one entry
    EXPECT_EQ(v.m_bNextDayAvailable, 0);
}

// The title names the stored day whenever it is shown, also when the day's list was built
// before and is only shown again; back on the live list it names the view mode.
TEST_F(MainViewTest, TitleNamesTheStoredDayWheneverItIsShown) {
    CTabulVw& v = MakeView();
    m_frame->resize(1000, 700);
    m_frame->show(); // the long form of the period needs a view wider than 400 pixels
    const auto title = [&] {
        Pump();
        return m_frame->windowTitle().toStdString();
    };
    const std::string live = title();
    EXPECT_NE(live.find("[Minimal-Ansicht]"), std::string::npos) << live;
    Choose(v, "08.03.2024");
    const std::string day = title();
    EXPECT_NE(day.find("[Fr, KW10  08.03.2024"), std::string::npos) << day;
    EXPECT_EQ(day.find("Ansicht"), std::string::npos) << day;
    Choose(v, "Heute");
    EXPECT_EQ(title(), live);
    Choose(v, "08.03.2024");
    EXPECT_EQ(title(), day);
    EXPECT_EQ(m_built, std::vector<std::string>{"20240308"}) << "shown again, not rebuilt";
}

// The title of a year names the year's first and last hour: its window counts hours.
TEST_F(MainViewTest, TitleOfAYearNamesItsFirstAndLastHour) {
    CTabulVw& v = MakeView();
    m_frame->resize(1000, 700);
    m_frame->show();
    Choose(v, "2024");
    Pump();
    const std::string title = m_frame->windowTitle().toStdString();
    EXPECT_NE(title.find("[Mo, 01.01.2024 00:00, KW 1 - Di, 31.12.2024 23:00, KW 1]"), std::string::npos) << title;
}

// A folder named like a day that does not exist is neither offered nor stepped onto, so the
// selector never names a day the grid does not show.
TEST_F(MainViewTest, ImpossibleDayIsNeitherListedNorSteppedOnto) {
    fs::create_directories(m_dir.Path() + "/Data/20240230");
    CTabulVw& v = MakeView();
    v.FillDayCombo();
    EXPECT_EQ(Combo().findText("30.02.2024", Qt::MatchEndsWith), -1);
    Choose(v, "01.03.2024");
    m_mods = Qt::ShiftModifier;
    v.ShowPreviousDay();
    EXPECT_EQ(Shown(v), "day 20240301");
    EXPECT_EQ(v.m_bPrevDayAvailable, 0);
    EXPECT_TRUE(Combo().currentText().endsWith("01.03.2024")) << Combo().currentText().toStdString();
}

TEST_F(MainViewTest, PickersAcceptOnlyFoldersInRange) {
    CTabulVw& v = MakeView();
    std::string asked;
    std::string answer;
    v.SetFolderPicker([&](const std::string& start, const std::string& title, int) -> std::optional<std::string> {
        asked = start + "|" + title;
        if (answer.empty())
            return std::nullopt;
        return answer;
    });
    v.OpenStoredFolder(2); // cancelled
    EXPECT_EQ(asked, m_dir.Path() + "/Data/|Tages-Verzeichnis öffnen (JJJJMMDD)...");
    EXPECT_EQ(Shown(v), "live");
    answer = m_dir.Path() + "/Data/20240301";
    v.OpenStoredFolder(1); // a day folder where a year is asked for
    EXPECT_EQ(Shown(v), "live");
    v.OpenStoredFolder(2);
    EXPECT_EQ(Shown(v), "day 20240301");
    EXPECT_EQ(Combo().currentText(), "01.03.2024");
    answer = m_dir.Path() + "/Data/2023";
    v.OpenStoredFolder(1);
    EXPECT_EQ(Shown(v), "year 2023");
    EXPECT_EQ(Combo().currentText(), "2023");
}

// "Tag öffnen..." chosen in the selector opens the day picker; when nothing is opened (the
// picker cancelled, or a folder that is no day picked) the selector names again what the list
// shows, and the day steps stay as they were.
TEST_F(MainViewTest, SelectorNamesTheShownListAgainWhenTheDayPickerOpensNothing) {
    CTabulVw& v = MakeView();
    std::optional<std::string> answer;
    int asked = 0;
    v.SetFolderPicker([&](const std::string&, const std::string&, int) {
        ++asked;
        return answer;
    });
    const struct {
        const char* entry; // chosen first
        const char* shown;
        const char* picked; // the picker's answer: none (cancelled) or a folder
    } cases[] = {
        {"Heute", "live", nullptr},
        {"08.03.2024", "day 20240308", nullptr},
        {"2024", "year 2024", nullptr},
        {"08.03.2024", "day 20240308", "/Data/2023"}, // a year where a day is asked for
    };
    for (const auto& c : cases) {
        Choose(v, c.entry);
        ASSERT_EQ(Shown(v), c.shown);
        const QString text = Combo().currentText();
        const int prev = v.m_bPrevDayAvailable, next = v.m_bNextDayAvailable;
        answer = c.picked ? std::optional<std::string>(m_dir.Path() + c.picked) : std::nullopt;
        asked = 0;
        Choose(v, "Tag öffnen...");
        EXPECT_EQ(asked, 1) << c.entry;
        EXPECT_EQ(Shown(v), c.shown) << c.entry;
        EXPECT_EQ(Combo().currentText().toStdString(), text.toStdString()) << c.entry;
        EXPECT_EQ(v.m_bPrevDayAvailable, prev) << c.entry;
        EXPECT_EQ(v.m_bNextDayAvailable, next) << c.entry;
    }
}

TEST_F(MainViewTest, StepsAndTheirMenuUpdates) {
    CTabulVw& v = MakeView();
    bool enabled = false, checked = false;
    // Live list, no stored day shown yet: F3 goes through the selector.
    v.FillDayCombo();
    ASSERT_TRUE(v.UpdateCommand(ID_PREVIOUS_DAY, enabled, checked));
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(IsOptionSet(OPT_PREVIOUS_DAY));
    ASSERT_TRUE(v.UpdateCommand(ID_NEXT_DAY, enabled, checked));
    EXPECT_FALSE(enabled);
    v.OnCommand(ID_PREVIOUS_DAY);
    EXPECT_EQ(Shown(v), "day 20240309");
    // SHIFT steps by folders: to the older ones, then back; F4 on the newest stored day before
    // today shows the live list.
    m_mods = Qt::ShiftModifier;
    EXPECT_EQ(v.ShowPreviousDay(), 1);
    EXPECT_EQ(Shown(v), "day 20240308");
    EXPECT_EQ(v.ShowPreviousDay(), 1);
    EXPECT_EQ(Shown(v), "day 20240301");
    EXPECT_EQ(v.m_bPrevDayAvailable, 0);
    ASSERT_TRUE(v.UpdateCommand(ID_PREVIOUS_DAY, enabled, checked));
    EXPECT_FALSE(enabled);
    v.OnCommand(ID_NEXT_DAY);
    EXPECT_EQ(Shown(v), "day 20240308");
    v.OnCommand(ID_NEXT_DAY);
    EXPECT_EQ(Shown(v), "day 20240309");
    v.OnCommand(ID_NEXT_DAY);
    EXPECT_EQ(Shown(v), "live");
    // Min/max reset is grayed while a stored day is shown.
    gTVS.g_ViewState[gTVS.nViewType].dwVisibleColumns = 0xFFFFFFFF;
    ASSERT_TRUE(v.UpdateCommand(ID_RESET_MIN_MAX, enabled, checked));
    EXPECT_TRUE(enabled);
    v.ShowPreviousDay();
    ASSERT_TRUE(v.UpdateCommand(ID_RESET_MIN_MAX, enabled, checked));
    EXPECT_FALSE(enabled);
    ASSERT_TRUE(v.UpdateCommand(ID_SHOW_TODAY, enabled, checked));
    EXPECT_TRUE(enabled);
}

TEST_F(MainViewTest, DropsOpenTheirDayOrYear) {
    CTabulVw& v = MakeView();
    const std::string root = m_dir.Path() + "/";
    fs::create_directories(root + "Data/20240308/A1B2C3D4E5F601");
    std::ofstream(root + "Data/20240308/A1B2C3D4E5F601/10000801B3A3C028_00.TLN") << "x";
    std::ofstream(root + "Data/2023/4F00000012345628_00.TLN") << "x";
    v.OnDropFiles({QString::fromStdString(root + "Data/20240308/A1B2C3D4E5F601/10000801B3A3C028_00.TLN")});
    EXPECT_EQ(Shown(v), "day 20240308");
    EXPECT_EQ(Combo().currentText(), "08.03.2024");
    v.OnDropFiles({QString::fromStdString(root + "Data/2023/4F00000012345628_00.TLN")});
    EXPECT_EQ(Shown(v), "year 2023");
    // Dropping the day already shown selects it again without rebuilding; items that are no
    // day or year are skipped.
    v.OnDropFiles({QString::fromStdString(root + "Data"), QString::fromStdString(root + "Data/20240308")});
    EXPECT_EQ(Shown(v), "day 20240308");
    EXPECT_EQ(m_built, (std::vector<std::string>{"20240308", "2023"}));
}

TEST_F(MainViewTest, TestModeTurnsTodayAndTheStepsIntoTheFixedDay) {
    CTabulVw& v = MakeView();
    fs::create_directories(m_dir.Path() + "/Data/20050726");
    std::vector<std::string> traces;
    SetDebugSink([&](const std::string& line) {
        if (line.rfind("OnPurifySelChange", 0) == 0)
            traces.push_back(line);
    });
    gTVS.dwStartupBits |= 0x80000000u;
    m_mods = Qt::ShiftModifier;
    v.OnCommand(ID_SHOW_TODAY);
    v.OnCommand(ID_PREVIOUS_DAY);
    v.OnCommand(ID_NEXT_DAY);
    SetDebugSink(nullptr);
    EXPECT_EQ(traces.size(), 3u);
    // The grid takes no stored day before 2006, so the list shown stays.
    EXPECT_EQ(Shown(v), "live");
    EXPECT_TRUE(m_built.empty());
}

TEST_F(MainViewTest, CommandUpdates) {
    CTabulVw& v = MakeView();
    bool enabled = true, checked = true;
    // The instrument command is disabled on a root row.
    v.VisibleList()->Tree().SetSelectedRow(0);
    ASSERT_TRUE(v.UpdateCommand(ID_INSTRUMENT, enabled, checked));
    EXPECT_FALSE(enabled);
    // The COM-port manager leaves the view type as it was.
    gTVS.nViewType = 1;
    v.OnCommand(ID_PORT_MANAGER);
    EXPECT_EQ(gTVS.nViewType, 1);
    EXPECT_TRUE(IsOptionSet(OPT_PORT_MANAGER_OPENED));
    EXPECT_FALSE(IsOptionSet(OPT_NO_LOG_NO_WEB));
    // Chart printing follows the chart options.
    ASSERT_TRUE(v.UpdateCommand(ID_PRINT_LINE_CHART, enabled, checked));
    EXPECT_FALSE(enabled);
    SetOption(OPT_LINE_CHART_OPEN);
    ASSERT_TRUE(v.UpdateCommand(ID_PRINT_LINE_CHART, enabled, checked));
    EXPECT_TRUE(enabled);
    ASSERT_TRUE(v.UpdateCommand(ID_LINE_CHART, enabled, checked));
    EXPECT_TRUE(checked);
    EXPECT_FALSE(v.UpdateCommand(4711, enabled, checked));
}

TEST_F(MainViewTest, LineChartThroughTheChartInterface) {
    CTabulVw& v = MakeView();
    SetRegIntValue(REG_GRAPH, "GT", nullptr, 6);
    // No selected row: no chart.
    v.VisibleList()->Tree().SetSelectedRow(-1);
    v.OnToggleLineChart(0);
    EXPECT_EQ(m_nCharts, 0);
    v.VisibleList()->Tree().SetSelectedRow(2);
    SendProgramMessage(&v, UM_TOGGLE_LINE_CHART, 0, static_cast<std::uint32_t>(-1)); // creates one
    ASSERT_EQ(m_nCharts, 1);
    EXPECT_EQ(m_nChartStyle, 6);
    EXPECT_EQ(v.LineChart(), m_pChart);
    SendProgramMessage(&v, UM_LINE_CHART_ACTION, 7, 8);
    ASSERT_EQ(m_pChart->actions.size(), 1u);
    EXPECT_EQ(m_pChart->bound, v.VisibleList());
    SendProgramMessage(&v, UM_TOGGLE_LINE_CHART, 0, static_cast<std::uint32_t>(-2));
    EXPECT_EQ(m_pChart->restyled.size(), 1u);
    // The user closes the chart: its window goes, the view forgets it.
    delete m_pChart->Widget();
    EXPECT_EQ(m_nCharts, 0);
    EXPECT_EQ(v.LineChart(), nullptr);
    // Without a maker nothing opens.
    m_bChartsAvailable = false;
    v.OnToggleLineChart(0);
    EXPECT_EQ(v.LineChart(), nullptr);
}

// The grid posts a restyle while a chart is open; on a busy machine it can come after the user
// closed the chart. It must not open the chart again.
TEST_F(MainViewTest, ALateRestyleOpensNoChartTheUserClosed) {
    CTabulVw& v = MakeView();
    v.VisibleList()->Tree().SetSelectedRow(2);
    struct SKind {
        const char* name;
        std::uint32_t toggle;
        std::function<IChartWindow*()> open;
        const int& count;
    };
    const SKind kinds[] = {
        {"line chart", UM_TOGGLE_LINE_CHART, [&v] { return v.LineChart(); }, m_nCharts},
        {"class chart", UM_TOGGLE_CLASS_CHART, [&v] { return v.ClassChart(); }, m_nOtherCharts},
        {"3-D chart", UM_TOGGLE_3D_CHART, [&v] { return v.Chart3D(); }, m_nOtherCharts},
    };
    for (const SKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        SendProgramMessage(&v, kind.toggle, 0, 0); // the user opens it
        ASSERT_NE(kind.open(), nullptr);
        ASSERT_EQ(kind.count, 1);
        SendProgramMessage(&v, kind.toggle, 0, 0); // and closes it again
        EXPECT_EQ(kind.open(), nullptr);
        SendProgramMessage(&v, kind.toggle, 0, static_cast<std::uint32_t>(-2)); // the restyle, late
        EXPECT_EQ(kind.open(), nullptr);
        EXPECT_EQ(kind.count, 0);
        if (IChartWindow* c = kind.open())
            delete c->Widget();
    }
}

TEST_F(MainViewTest, StoragePeriodIsReadAgainAfterTheOptions) {
    CTabulVw& v = MakeView();
    int runs = 0;
    SetSettingsDialogRunner([&](CSettingsDlg&) { return ++runs, 0; });
    const struct {
        const char* stored; // nullptr: no "DAYS"
        int days;
    } cases[] = {{"1", 14}, {"3", 92}, {nullptr, 7}};
    for (const auto& c : cases) {
        Settings().DeleteValue(GetRegKeyName(REG_APPLICATION), "DAYS");
        if (c.stored)
            SetRegTextValue(REG_APPLICATION, "DAYS", nullptr, c.stored);
        gTVS.nStorageDays = 0;
        v.OnCommand(ID_OPTIONS);
        EXPECT_EQ(gTVS.nStorageDays, c.days) << (c.stored ? c.stored : "missing");
    }
    // "Speicher-Zeitraum..." runs the same and leaves the selector where it was.
    SetRegTextValue(REG_APPLICATION, "DAYS", nullptr, "1");
    Choose(v, "08.03.2024");
    v.FillDayCombo();
    Combo().setCurrentIndex(Combo().count() - 1);
    v.OnComboBoxDaySelSelChange();
    EXPECT_TRUE(Combo().currentText().endsWith("08.03.2024"));
    EXPECT_EQ(gTVS.nStorageDays, 14);
    EXPECT_EQ(runs, 4);
    SetSettingsDialogRunner(nullptr);
}

TEST_F(MainViewTest, MarkedNodesChartChecksTheRowFirst) {
    CTabulVw& v = MakeView();
    CTabulorixTree& tree = v.VisibleList()->Tree();
    int row = 0;
    while (row < tree.GetRowCount() && tree.IsRootRow(row))
        ++row;
    ASSERT_LT(row, tree.GetRowCount());
    tree.SetRowChecked(row, false);
    tree.SetSelectedRow(row);
    const SContextFacts facts = v.ContextFactsAt(v.VisibleList()->RowRect(row).center());
    ASSERT_EQ(facts.nRow, row);
    v.RunContextCommand(20160, facts, QPoint());
    EXPECT_TRUE(tree.IsRowChecked(row));
    EXPECT_EQ(tree.m_nFocusColumn, 0);
    EXPECT_EQ(m_nCharts, 1);
    ASSERT_NE(v.LineChart(), nullptr);
    EXPECT_GE(m_pChart->redraws, 1);
}

// With the support address unset (the default) a row's context menu has no blank entry.
TEST_F(MainViewTest, ContextMenuHasNoBlankEntryWithoutASupportAddress) {
    CTabulVw& v = MakeView();
    for (int row : {0, 1}) {
        const SContextFacts facts = v.ContextFactsAt(v.VisibleList()->RowRect(row).center());
        ASSERT_EQ(facts.nRow, row);
        for (const SContextItem& i : BuildContextMenu(facts))
            EXPECT_TRUE(i.nId == 0 || !i.strText.empty()) << "row " << row << ": entry " << i.nId;
    }
}

TEST_F(MainViewTest, DisplayChangeReopensTheWindowsOutsideARebuild) {
    CTabulVw& v = MakeView();
    std::vector<std::string> traces;
    SetDebugSink([&](const std::string& line) {
        if (line.find("OMDC") != std::string::npos)
            traces.push_back(line);
    });
    gTVS.nReInitRunning = 1;
    v.OnDisplayChange();
    gTVS.nReInitRunning = 0;
    v.OnDisplayChange();
    SetDebugSink(nullptr);
    EXPECT_EQ(traces, (std::vector<std::string>{"NReInit OMDC\n", "ReInit OMDC\n"}));
}

} // namespace
