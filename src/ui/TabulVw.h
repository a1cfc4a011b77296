#pragma once
// CTabulVw: the main view. It owns the live grid, and the stored-day and year grids once they
// are needed, shows exactly one of them over its whole area, applies the view types (column
// set, collapsed categories, window rectangle and title) and answers the program messages
// addressed to it. Its teardown is called by the frame's close, so the adapters stop before the
// grids go.

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/ContextMenu.h"
#include "ui/ListPrint.h"
#include "ui/UiHooks.h"

class QStackedLayout;
class QDragEnterEvent;
class QDropEvent;
class QContextMenuEvent;
class QPrinter;
class CMainFrame;
class CTabulorixDoc;
class CPipe;
class CTreeItem;

class CTabulVw : public QWidget {
    Q_OBJECT
public:
    CTabulVw(CMainFrame& frame, CTabulorixDoc& doc, const SUiHooks& hooks, QWidget* parent = nullptr);
    ~CTabulVw() override;

    // The view's creation after the frame's: categories from the device counters, the device
    // tree, the view type. 0 on success.
    int OnCreate();
    // Stops the web server and the adapters, deletes the grids, stops the sound meter, waits for the port tests, stops
    // the keep-alive thread, releases the chart objects. Once; the destructor calls it when nobody did.
    void Teardown();

    void SetViewMode(int type);
    void OnUpdateTitle();
    // A view command: 1 when it is one of the view's.
    int OnCommand(int id);
    // Enabled and checked state of a view command; false when the view has no such command.
    bool UpdateCommand(int id, bool& enabled, bool& checked) const;

    CLiveTabulorixCtrl* VisibleList() const { return m_pVisibleList; }
    CLiveTabulorixCtrl* TodayList() const { return m_pTodayList; }
    CLiveTabulorixCtrl* HistoryDayList() const { return m_pHistoryDayList; }
    CLiveTabulorixCtrl* YearList() const { return m_pYearList; }
    CTabulorixTree* TodayTree() const { return m_today.pTree.get(); }
    const std::string& ShownDayPath() const { return m_szShownDayPath; }
    const std::string& ShownYearPath() const { return m_szShownYearPath; }

    // ---- stored days and years (the line chart calls the first four too) ----
    // Rebuilds the day selector's list (each time it drops down).
    void FillDayCombo();
    // Steps from the shown stored day; 1 when the request was handled.
    int ShowNextDay();
    int ShowPreviousDay();
    // Opens the stored days or years of dropped files and folders.
    void OnDropFiles(const QStringList& paths);
    // A choice in the day selector (also the today command and the steps through the selector).
    void OnComboBoxDaySelSelChange();
    // The folder picker of "Tag öffnen..." (kind 2) and "Jahr öffnen..." (kind 1); true when it
    // showed the picked day or year.
    bool OpenStoredFolder(int kind);
    void OnShowToday();
    void OnNextDay();
    void OnPreviousDay();
    // Moves the day selector by delta entries (refilled first) and shows that day.
    void StepDayCombo(int delta);
    // The start-up test mode's fixed day.
    void OnPurifySelChange();
    void OnSelectionChanged();

    // ---- charts ----
    void OnToggleLineChart(std::int64_t lParam);
    void ForgetChart(std::uint64_t window);
    void OnToggleClassChart(bool threeD, std::int64_t lParam);
    void OnCycleFocus(std::int64_t lParam);
    IChartWindow* LineChart() const { return m_pLineChart && m_lineWidget ? m_pLineChart : nullptr; }
    IChartWindow* ClassChart() const { return m_pClassChart && m_classWidget ? m_pClassChart : nullptr; }
    IChartWindow* Chart3D() const { return m_p3DChart && m_3dWidget ? m_p3DChart : nullptr; }

    // ---- files and folders ----
    // The window copy; returns the file written ("" when none).
    std::string SaveAsPNG(QWidget* window);
    // The settings export; 1 when the file was written.
    int ExportSettings();
    // Changing the data root (CTRL with "Arbeitsverzeichnis öffnen").
    void SetWorkingDirectory();
    // The list printer of the shown list.
    CListDemoViewPrint& ListPrinter() { return m_listPrint; }
    // Prepares the shown list for printing; the period text and label go into the header.
    void OnPreparePrinting();

    // Prints (false) or previews (true) the shown list with the printer dialogs.
    void PrintList(bool preview);
    // Prints the shown list on a printer without dialogs; the pages printed.
    int PrintListTo(QPrinter& printer);
    // Copies the main window into the Images folder (named as a saved copy) and opens it.
    void OpenWindowCopy();
    // The name a copy of a window of the kind (EWindowCopyKind) gets in the Images folder.
    std::string WindowCopyPath(int kind) const;

    // A change of the screens: the instrument and chart windows are closed and reopened at their
    // saved places (not while the device tree is rebuilt).
    void OnDisplayChange();
    // The help id of the window under a screen point in "what's this" mode (0: none).
    int HelpIdAt(QWidget* w, QPoint globalPos) const;

    // ---- replaceable for tests ----
    // The folder picker: start folder, title, folder kind (0 any, 1 year, 2 day); nothing when
    // cancelled.
    using FolderPicker = std::function<std::optional<std::string>(const std::string&, const std::string&, int)>;
    void SetFolderPicker(FolderPicker picker) { m_pickFolder = std::move(picker); }
    // The keyboard modifiers held now.
    void SetModifierQuery(std::function<Qt::KeyboardModifiers()> query) { m_modifiers = std::move(query); }
    // The save dialog of window copies: proposal in, chosen name out (nothing: cancelled).
    using SaveDialog = std::function<std::optional<std::string>(const std::string& proposal)>;
    void SetSaveDialog(SaveDialog dialog) { m_saveDialog = std::move(dialog); }

    // Members of the view, in the order of its record.
    int m_bPrevDayAvailable = 0;
    int m_bNextDayAvailable = 0;
    int m_nLastDaySel = 0;
    std::string m_strLastDayText; // the selector's text before it last dropped down

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void ShowList(CLiveTabulorixCtrl* list);
    Qt::KeyboardModifiers Modifiers() const;
    std::string DataRoot() const;
    std::string TodayName() const;
    // The short id of the shown list's selected row (0 none) and its focus column.
    std::uint32_t SelectedShortId() const;
    // The shown list's selected row and its item; nullptr when no list is shown or no row is
    // selected.
    CTreeItem* SelectedTreeItem(int& row) const;
    // Creates the stored-day (year false) or year list on first use and selects the day on it;
    // rebuilds its tree when the folder differs from the one shown (always with rebuild).
    CLiveTabulorixCtrl* PrepareList(bool year, const std::string& folder, int yearNumber, bool rebuild);
    // Shows a prepared list: variant 1 refreshes and restores the focus column, variant 2 posts
    // the title update and scrolls the value column into view.
    void ShowPreparedList(CLiveTabulorixCtrl* list, std::uint32_t shortId, int focusColumn, int variant);
    // Appends an entry to the day selector and selects it.
    void AddSelectorEntry(const std::string& text);
    // Selects again the entry the day selector showed before it last dropped down.
    void SelectShownDayEntryAgain();
    CLiveTabulorixCtrl* ListOf(const SViewGrid& g) const { return g.pCtrl; }
    bool StoredDayShown() const;
    void CreateChart(int kind);
    void OnGpsSettingsChanged();
    void UpdateInstrument(bool& enabled, bool& checked) const;
    // The steps of OnCommand by what a command concerns; each returns 0 for an id not its own.
    int ShowViewType(int type);
    int RunSettingsCommand(int id);
    int RunDayAndFileCommand(int id);
    int RunWindowCommand(int id);
    int RunWebAndHelpCommand(int id);
    void OnInstrument();
    void AdjustValue(const SContextFacts& f);
    // The steps of RunContextCommand; the first two return false for an id not their own.
    bool RunContextListCommand(int id, const SContextFacts& f, QPoint globalPos);
    bool RunContextSettingCommand(int id, const SContextFacts& f);
    void RunContextLinkCommand(int id, const SContextFacts& f);

public:
    // The facts of a click at a point of the shown list's viewport (the row becomes selected).
    SContextFacts ContextFactsAt(QPoint point);
    // Carries out a context-menu command.
    void RunContextCommand(int id, const SContextFacts& f, QPoint globalPos);

private:
    CMainFrame& m_frame;
    CTabulorixDoc& m_doc;
    const SUiHooks& m_hooks;
    QStackedLayout* m_pStack = nullptr;
    SViewGrid m_today, m_historyDay, m_year;
    CLiveTabulorixCtrl* m_pVisibleList = nullptr;
    CLiveTabulorixCtrl* m_pTodayList = nullptr;
    CLiveTabulorixCtrl* m_pHistoryDayList = nullptr;
    CLiveTabulorixCtrl* m_pYearList = nullptr;
    IChartWindow* m_pLineChart = nullptr;
    std::string m_szShownDayPath;
    std::string m_szShownYearPath;
    IChartWindow* m_pClassChart = nullptr;
    IChartWindow* m_p3DChart = nullptr;
    // The chart windows delete themselves when closed: their widgets tell whether they exist.
    QPointer<QWidget> m_lineWidget, m_classWidget, m_3dWidget;
    CListDemoViewPrint m_listPrint;
    int m_nYearListHour = -1; // hour of the year when the year list was last built
    FolderPicker m_pickFolder;
    std::function<Qt::KeyboardModifiers()> m_modifiers;
    SaveDialog m_saveDialog;
    std::unique_ptr<CPipe> m_pSoundIn; // the sound level meter, for the view's whole life
    bool m_bTornDown = false;
};
