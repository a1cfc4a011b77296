// The view's stored days and years: the day selector, the folder pickers, today, the day steps,
// dropped files, the start-up test day and the hourly reload of the current year.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QStackedLayout>
#include <QUrl>
#include <ctime>

#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "ui/CommandTable.h"
#include "ui/DayNavigation.h"
#include "ui/FolderDialog.h"
#include "ui/MainFrame.h"
#include "ui/TabulVw.h"
#include "widgets/qt/ProgramMessage.h"

namespace {

// Shows the wait cursor while an object of this kind lives.
class CWaitCursor {
public:
    // Qt keeps override cursors on a stack, so these objects may nest, as when StepDayCombo calls
    // the selector's handler. Each destructor removes just the one its constructor added.
    CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CWaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time, so copying is ruled out.
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

// "Today" follows the program's clock in local time; day names and the hour stamp of the year list
// are both made from it.
std::tm LocalNow() {
    const std::time_t now = ProgramClock().Now();
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

// Test mode: bit 31 of dwStartupBits.
bool InTestMode() {
    return (gTVS.dwStartupBits & STARTUP_TEST_MODE) != 0;
}

} // namespace

Qt::KeyboardModifiers CTabulVw::Modifiers() const {
    // A function set in m_modifiers takes the place of the keyboard. Otherwise the keys are asked
    // for as they are now, not as of the last event.
    return m_modifiers ? m_modifiers() : QGuiApplication::queryKeyboardModifiers();
}

// A root that is not empty ends with a slash, so callers append "Data" directly. An empty one
// stays empty and gives a relative path.
std::string CTabulVw::DataRoot() const {
    std::string root = gTVS.szData_Path_buffer;
    if (!root.empty() && root.back() != '/')
        root += '/';
    return root;
}

std::string CTabulVw::TodayName() const {
    const std::tm tm = LocalNow();
    return DayFolderName(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Identifies the selected row so that the same one can be found in another list. Callers read it
// before they switch lists. 0 means there is no list, no selected row or no id for it.
std::uint32_t CTabulVw::SelectedShortId() const {
    if (!m_pVisibleList)
        return 0;
    const CTabulorixTree& tree = m_pVisibleList->Tree();
    const int row = tree.GetSelectedItem();
    std::string id;
    if (row < 0 || tree.GetRowIdText(row, id) <= 0 || id.empty())
        return 0;
    return ShortIdOf(id, tree.GetChannelIndex(tree.GetTreeItem(row)));
}

// The row is set on every way out, to -1 without a list. It may hold a row number even when the
// result is null, so callers go by the item.
CTreeItem* CTabulVw::SelectedTreeItem(int& row) const {
    row = -1;
    if (!m_pVisibleList)
        return nullptr;
    row = m_pVisibleList->Tree().GetSelectedItem();
    return m_pVisibleList->Tree().GetTreeItem(row);
}

bool CTabulVw::StoredDayShown() const {
    // A day path ends in a slash and eight digits, nine characters; more than that means a folder
    // is left above the day.
    return m_szShownDayPath.size() > 9 && m_pHistoryDayList && m_pVisibleList == m_pHistoryDayList;
}

// Gets the day or the year list ready for a folder, without showing it; ShowPreparedList does
// that. The list is created on first use and kept. Null means it could not be created or the
// folder could not be selected, and the visible list is then unchanged. yearNumber counts only for
// years.
CLiveTabulorixCtrl* CTabulVw::PrepareList(bool year, const std::string& folder, int yearNumber, bool rebuild) {
    // References to the members, so one body serves both kinds and its assignments reach the view.
    SViewGrid& g = year ? m_year : m_historyDay;
    CLiveTabulorixCtrl*& list = year ? m_pYearList : m_pHistoryDayList;
    std::string& shown = year ? m_szShownYearPath : m_szShownDayPath;
    if (!list) {
        if (!m_hooks.grids.create)
            return nullptr;
        g = m_hooks.grids.create(this, year ? 2 : 1);
        if (!g.pCtrl || !g.pTree) {
            DebugOut("Error %ld in OnComboBoxDaySelSelChange %s\n", 0L, folder.c_str());
            // The half-made grid is cleared and the list pointer stays null, so the next call
            // tries to create it again.
            g = SViewGrid{};
            return nullptr;
        }
        list = g.pCtrl;
        m_pStack->addWidget(list);
    }
    if (!g.pTree->SelectDay(year ? yearNumber : -1, folder.c_str()))
        return nullptr;
    // The rows are filled again only for another folder or on request. Choosing the same day twice
    // keeps its rows.
    if (rebuild || folder != shown) {
        shown = folder;
        if (m_hooks.grids.insertHistoryRoots)
            m_hooks.grids.insertHistoryRoots(g, folder);
        if (year) {
            const std::tm tm = LocalNow();
            // The hour of the year in which the list was filled: 2 February, 14:00, is day 32 and
            // gives 32 * 24 + 14 = 782. OnSelectionChanged compares it to decide on a reload.
            m_nYearListHour = tm.tm_yday * 24 + tm.tm_hour;
        }
    }
    return list;
}

// Makes a prepared list the visible one and selects the row with the same short id as before.
// Variant 1, used by the selector, refreshes the list and restores the focus column. Variant 2,
// used by the folder pickers and the steps by folder, only asks for a new title and ignores
// focusColumn.
void CTabulVw::ShowPreparedList(CLiveTabulorixCtrl* list, std::uint32_t shortId, int focusColumn, int variant) {
    m_pVisibleList = list;
    ShowList(list);
    SetViewMode(gTVS.nViewType);
    // Each call must lower the lock count for this loop to end. It releases all nested locks, so
    // the list is free to paint again.
    while (list->Tree().GetRedrawLock() > 0)
        list->Tree().LockRedraw(true);
    if (variant == 1) {
        list->OnRefreshKey();
    } else {
        PostProgramMessage(this, UM_UPDATE_TITLE, 0, 0);
        list->EnsureColumnVisible(6);
    }
    // Sent and not posted, because the selected row is read straight afterwards.
    SendProgramMessage(list, UM_SELECT_ROW_BY_SHORTID, shortId, 3);
    const int row = list->Tree().GetSelectedItem();
    if (row >= 0)
        list->EnsureRowVisible(row);
    m_listPrint.SetListCtrl(list);
    // Set after the refresh and the row selection, so that the caller's column is the one that
    // remains.
    if (variant == 1)
        list->Tree().m_nFocusColumn = focusColumn;
    PostProgramMessage(this, UM_SELECTION_CHANGED, 0, 0);
    PostProgramMessage(this, UM_REFRESH_CLASS_CHART, 0, 0);
    PostProgramMessage(this, UM_REFRESH_3D_CHART, 0, 0);
}

// Puts an entry at the end of the selector and makes it current, so that it names a day or year
// picked outside the list. The next FillDayCombo builds the entries anew without regard to it.
void CTabulVw::AddSelectorEntry(const std::string& text) {
    QComboBox* combo = m_frame.DayCombo();
    if (!combo)
        return;
    combo->addItem(QString::fromStdString(text));
    combo->setCurrentIndex(combo->count() - 1);
}

void CTabulVw::FillDayCombo() {
    QComboBox* combo = m_frame.DayCombo();
    if (!combo)
        return;
    // The choice and its text are noted before the entries are cleared; SelectShownDayEntryAgain
    // goes back to this text.
    m_nLastDaySel = combo->currentIndex();
    const QString remembered = combo->currentText();
    m_strLastDayText = remembered.toStdString();
    // A stored list on show, day or year, is passed on so that DaySiblingsFolder can choose whose
    // days are listed.
    const bool storedShown = m_pVisibleList && (m_pVisibleList == m_pHistoryDayList || m_pVisibleList == m_pYearList);
    const std::string dayParent = DaySiblingsFolder(m_szShownDayPath, storedShown, DataRoot());
    SDayComboTexts texts;
    texts.today = Str(16000);
    texts.openDay = Str(13331);
    texts.period = Str(16002);
    const auto entries = DayComboEntries(ListDayFolders(dayParent), ListYearFolders(DataRoot() + "Data"), TodayName(),
                                         CMainFrame::WeekdayAbbreviation, texts);
    // Clearing and refilling would otherwise emit index changes that look like a choice by the
    // user. The block lasts to the end of the method and so covers the final setCurrentIndex too.
    const QSignalBlocker block(combo);
    combo->clear();
    for (const std::string& e : entries)
        combo->addItem(QString::fromStdString(e));
    // If the remembered text is no longer among the entries, findText gives -1 and no entry is
    // chosen; StepDayCombo then takes no step.
    combo->setCurrentIndex(combo->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// Shows what the selector's current entry stands for. Entry 0 is today, the last one opens the
// settings, the one before it the folder picker, and those between are days and years. With 6
// entries, 4 is the picker and 5 the settings.
void CTabulVw::OnComboBoxDaySelSelChange() {
    if (m_pVisibleList != m_pTodayList && m_pVisibleList != m_pHistoryDayList && m_pVisibleList != m_pYearList) {
        DebugOut("---m_pVisibleList %04X\n", 0u);
        return;
    }
    QComboBox* combo = m_frame.DayCombo();
    // A null list passes the test above while one of the three lists has not been created, so it
    // is tested again here.
    if (!combo || !m_pVisibleList)
        return;
    DebugOut(m_pVisibleList == m_pTodayList        ? "m_pTodayList %04X\n"
             : m_pVisibleList == m_pHistoryDayList ? "m_pHistoryDayList %04X\n"
                                                   : "m_pYearList %04X\n",
             1u);
    CWaitCursor wait;
    // Row and focus column are read from the old list, before another one becomes visible.
    const std::uint32_t shortId = SelectedShortId();
    const int focus = m_pVisibleList->Tree().m_nFocusColumn;
    const int count = combo->count();
    const int i = combo->currentIndex();
    if (i == 0) {
        // From today one can step back if there is more than this one entry, and never forward.
        m_bPrevDayAvailable = count > 1;
        m_bNextDayAvailable = 0;
        combo->setCurrentIndex(0);
        if (m_pTodayList)
            ShowPreparedList(m_pTodayList, shortId, focus, 1);
        return;
    }
    if (i < 0)
        return;
    // The two command entries show no list of their own: the selector names the shown list again
    // and the day steps stay, unless the picker opened a day.
    if (i == count - 1) {
        SelectShownDayEntryAgain();
        OnCommand(ID_OPTIONS);
        return;
    }
    if (i == count - 2) {
        // On success the picker has already added and chosen its own entry, which must not be
        // replaced.
        if (!OpenStoredFolder(2))
            SelectShownDayEntryAgain();
        return;
    }
    m_bNextDayAvailable = 1;
    m_bPrevDayAvailable = 1;
    const bool sibling = m_pHistoryDayList && m_pVisibleList == m_pHistoryDayList && m_szShownDayPath.size() > 7;
    const auto choice = ParseDayEntry(combo->itemText(i).toStdString(), DataRoot(), m_szShownDayPath, sibling);
    if (!choice)
        return;
    DebugOut("%s\n", choice->strFolder.c_str());
    // The year flag also serves as the request to fill again: a year is read anew each time, a day
    // only when its folder changes.
    CLiveTabulorixCtrl* list = PrepareList(choice->bYear, choice->strFolder, choice->nYear, choice->bYear);
    if (list)
        ShowPreparedList(list, shortId, focus, 1);
}

void CTabulVw::SelectShownDayEntryAgain() {
    QComboBox* combo = m_frame.DayCombo();
    if (!combo)
        return;
    const QString text = QString::fromStdString(m_strLastDayText);
    const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // An empty remembered text leaves the selector without a choice, instead of adding a blank
    // entry.
    if (index >= 0 || text.isEmpty())
        combo->setCurrentIndex(index);
    else
        AddSelectorEntry(m_strLastDayText); // a picked day's entry, gone with the drop-down
}

// Lets the user pick a stored year (kind 1) or day (kind 2) and shows it. True only if a list was
// shown; the selector's handler puts its old entry back otherwise.
bool CTabulVw::OpenStoredFolder(int kind) {
    const std::uint32_t shortId = SelectedShortId();
    const int focus = m_pVisibleList ? m_pVisibleList->Tree().m_nFocusColumn : 0;
    const std::string start = DataRoot() + "Data/";
    const std::string title = Str(kind == 1 ? 13412 : 13404);
    const std::optional<std::string> picked =
        m_pickFolder ? m_pickFolder(start, title, kind) : PickFolder(this, start, title, kind);
    if (!picked)
        return false;
    std::string folder = *picked;
    // The name is cut from the end of the path, so trailing slashes must go first:
    // "/d/Data/20240305/" would otherwise lose its first digit. A lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::optional<int> number = PickedFolderNumber(folder, kind);
    if (!number)
        return false;
    CLiveTabulorixCtrl* list = PrepareList(kind == 1, folder, *number, kind == 1);
    if (!list)
        return false;
    // The last 4 characters are the year, the last 8 the day. This relies on PickedFolderNumber
    // having turned down shorter paths.
    const std::string name = folder.substr(folder.size() - (kind == 1 ? 4 : 8));
    AddSelectorEntry(kind == 1 ? name : DayEntryText(name));
    m_bNextDayAvailable = 1;
    m_bPrevDayAvailable = 1;
    ShowPreparedList(list, shortId, focus, 2);
    return true;
}

void CTabulVw::OnShowToday() {
    if (InTestMode()) {
        OnPurifySelChange();
        return;
    }
    if (QComboBox* combo = m_frame.DayCombo())
        combo->setCurrentIndex(0);
    // Called directly, because Qt emits no change when the index was 0 already, and today's list
    // has to appear in that case too.
    OnComboBoxDaySelSelChange();
}

// With Shift the step goes by the stored folders, without it by the selector's entries. Only the
// plain step depends on the option that UpdateCommand keeps.
void CTabulVw::OnNextDay() {
    if (Modifiers() & Qt::ShiftModifier) {
        ShowNextDay();
        return;
    }
    if (IsOptionSet(OPT_NEXT_DAY))
        StepDayCombo(-1); // the newer day stands one entry up
}

void CTabulVw::OnPreviousDay() {
    if (Modifiers() & Qt::ShiftModifier) {
        ShowPreviousDay();
        return;
    }
    if (IsOptionSet(OPT_PREVIOUS_DAY))
        StepDayCombo(+1);
}

void CTabulVw::StepDayCombo(int delta) {
    CWaitCursor wait;
    // The entries are read anew from the folders before the step, so the index counts in the
    // current list. A day that has vanished gives -1, and the step ends below.
    FillDayCombo();
    QComboBox* combo = m_frame.DayCombo();
    const int current = combo ? combo->currentIndex() : -1;
    const int index = current + delta;
    if (!combo || current < 0 || index < 0 || index >= combo->count()) {
        DebugOut("CB_ERR\n");
        return;
    }
    combo->setCurrentIndex(index);
    OnComboBoxDaySelSelChange();
}

// Steps forward from the shown day's folder or, while no day path is known, from the selector's
// entry. Returns 0 only when the selector offers no next entry; otherwise 1, even if no folder
// followed.
int CTabulVw::ShowNextDay() {
    if (InTestMode()) {
        OnPurifySelChange();
        return 1;
    }
    CWaitCursor wait;
    const std::uint32_t shortId = SelectedShortId();
    QComboBox* combo = m_frame.DayCombo();
    if (m_szShownDayPath.size() < 9) {
        FillDayCombo();
        const int index = combo ? SelectorIndexForNextDay(combo->currentIndex()) : -1;
        if (index < 0)
            return 0;
        combo->setCurrentIndex(index);
        OnComboBoxDaySelSelChange();
        return 1;
    }
    // Cuts off the slash and the eight digits: "/d/Data/20240305" leaves "/d/Data", whose day
    // folders are the candidates.
    const std::string parent = m_szShownDayPath.substr(0, m_szShownDayPath.size() - 9);
    const SDayStep step = StepToNextDay(m_szShownDayPath, ListDayFolders(parent), TodayName());
    // When the step reaches today, the live list is shown through the selector's handler, which
    // also sets both step flags.
    if (step.eKind == SDayStep::kToday) {
        if (combo)
            combo->setCurrentIndex(0);
        OnComboBoxDaySelSelChange();
        return 1;
    }
    if (step.eKind == SDayStep::kFolder) {
        CLiveTabulorixCtrl* list = PrepareList(false, step.strFolder, 0, false);
        if (list) {
            AddSelectorEntry(DayEntryText(step.strFolder.substr(step.strFolder.size() - 8)));
            // Variant 2 does not use the focus column, so 0 is passed.
            ShowPreparedList(list, shortId, 0, 2);
        }
    }
    // A negative value means that the step has nothing to say about this direction, and the flag
    // keeps its state. The flags are set even if no list could be prepared.
    if (step.nPrevAvailable >= 0)
        m_bPrevDayAvailable = step.nPrevAvailable;
    if (step.nNextAvailable >= 0)
        m_bNextDayAvailable = step.nNextAvailable;
    return 1;
}

// The counterpart of ShowNextDay, with the same two ways and results. It needs no case for today,
// since a step back from a stored day cannot lead there.
int CTabulVw::ShowPreviousDay() {
    if (InTestMode()) {
        OnPurifySelChange();
        return 1;
    }
    CWaitCursor wait;
    const std::uint32_t shortId = SelectedShortId();
    QComboBox* combo = m_frame.DayCombo();
    if (m_szShownDayPath.size() < 9) {
        FillDayCombo();
        std::vector<std::string> entries;
        // The texts are handed over because the selector also holds entries that are not days.
        // Without a selector the list stays empty and the step ends with 0.
        for (int i = 0; combo && i < combo->count(); ++i)
            entries.push_back(combo->itemText(i).toStdString());
        const int index = combo ? SelectorIndexForPreviousDay(combo->currentIndex(), entries) : -1;
        if (index < 0)
            return 0;
        combo->setCurrentIndex(index);
        OnComboBoxDaySelSelChange();
        return 1;
    }
    const std::string parent = m_szShownDayPath.substr(0, m_szShownDayPath.size() - 9);
    const SDayStep step = StepToPreviousDay(m_szShownDayPath, ListDayFolders(parent));
    if (step.eKind == SDayStep::kFolder) {
        CLiveTabulorixCtrl* list = PrepareList(false, step.strFolder, 0, false);
        if (list) {
            AddSelectorEntry(DayEntryText(step.strFolder.substr(step.strFolder.size() - 8)));
            ShowPreparedList(list, shortId, 0, 2);
        }
    }
    if (step.nPrevAvailable >= 0)
        m_bPrevDayAvailable = step.nPrevAvailable;
    if (step.nNextAvailable >= 0)
        m_bNextDayAvailable = step.nNextAvailable;
    return 1;
}

// Shows each dropped day or year in turn, so the last usable one stays visible. A path that is
// neither is skipped, while a list that cannot be prepared ends the loop.
void CTabulVw::OnDropFiles(const QStringList& paths) {
    DebugOut("DF 1\n");
    for (const QString& path : paths) {
        CWaitCursor wait;
        // Read in each round, because the previous path may have changed the visible list.
        const std::uint32_t shortId = SelectedShortId();
        const int focus = m_pVisibleList ? m_pVisibleList->Tree().m_nFocusColumn : 0;
        gTVS.nReselectShortId = static_cast<std::int32_t>(shortId);
        const auto target = ClassifyDrop(path.toStdString());
        if (!target)
            continue;
        CLiveTabulorixCtrl* list = PrepareList(target->bYear, target->strFolder, target->nNumber, false);
        if (!list)
            break;
        m_bNextDayAvailable = 1;
        m_bPrevDayAvailable = 1;
        if (target->bYear) {
            AddSelectorEntry(FormatText("%04d", target->nNumber));
            ShowPreparedList(list, shortId, focus, 2);
            // Variant 2 leaves the focus column alone, so it is set here by hand.
            list->Tree().m_nFocusColumn = focus;
            continue;
        }
        AddSelectorEntry(DayEntryText(target->strName));
        // A dropped day goes through its own sequence, close to variant 1 of ShowPreparedList, but
        // it applies the view mode a second time after the row is selected. Changes there may be
        // needed here too.
        m_pVisibleList = list;
        ShowList(list);
        SetViewMode(gTVS.nViewType);
        while (list->Tree().GetRedrawLock() > 0)
            list->Tree().LockRedraw(true);
        list->OnRefreshKey();
        SendProgramMessage(list, UM_SELECT_ROW_BY_SHORTID, shortId, 3);
        SetViewMode(gTVS.nViewType);
        m_listPrint.SetListCtrl(list);
        list->Tree().m_nFocusColumn = focus;
        PostProgramMessage(this, UM_SELECTION_CHANGED, 0, 0);
        PostProgramMessage(this, UM_REFRESH_CLASS_CHART, 0, 0);
        PostProgramMessage(this, UM_REFRESH_3D_CHART, 0, 0);
    }
    DebugOut("DF 2\n");
}

void CTabulVw::dragEnterEvent(QDragEnterEvent* e) {
    // Only drags that carry URLs are accepted; Qt delivers no drop for the others.
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

void CTabulVw::dropEvent(QDropEvent* e) {
    QStringList paths;
    // URLs that do not name a local file are left out, so the list may reach OnDropFiles empty.
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    e->acceptProposedAction();
    OnDropFiles(paths);
}

void CTabulVw::OnPurifySelChange() {
    DebugOut("OnPurifySelChange m_pVisibleList %04X\n", 1u);
    const std::uint32_t shortId = SelectedShortId();
    const int focus = m_pVisibleList ? m_pVisibleList->Tree().m_nFocusColumn : 0;
    const std::string test = "26.07.2005";
    // Turns day, month and year into a folder name: "26.07.2005" becomes "20050726" below Data.
    const std::string folder = DataRoot() + "Data/" + test.substr(6, 4) + test.substr(3, 2) + test.substr(0, 2);
    CLiveTabulorixCtrl* list = PrepareList(false, folder, 0, false);
    if (list)
        ShowPreparedList(list, shortId, focus, 1);
}

// Fills the list of the current year again once an hour has passed, then ties the line chart to
// the visible list. The first part runs only while the year list is shown.
void CTabulVw::OnSelectionChanged() {
    if (m_pYearList && m_pVisibleList == m_pYearList) {
        const std::tm tm = LocalNow();
        const int hour = tm.tm_yday * 24 + tm.tm_hour;
        CTabulorixTree& tree = m_pYearList->Tree();
        // Only the current year still grows, so past years are never reloaded here. The stamp
        // limits the work to once per clock hour, however often the selection changes.
        if (tree.m_nShownPeriod == tm.tm_year + 1900 && hour != m_nYearListHour) {
            std::string id;
            const int row = tree.GetSelectedItem();
            // Root rows and an empty selection leave the id empty, and no row is looked up after
            // the reload. The id is needed because row numbers may differ once the rows are filled
            // in again.
            if (row >= 0 && !tree.IsRootRow(row))
                tree.GetRowIdText(row, id);
            if (m_hooks.grids.insertHistoryRoots)
                m_hooks.grids.insertHistoryRoots(m_year, m_szShownYearPath);
            m_nYearListHour = hour;
            ShowList(m_pYearList);
            SetViewMode(gTVS.nViewType);
            while (tree.GetRedrawLock() > 0)
                tree.LockRedraw(true);
            // Kept across the refresh and set again at the end, so the reload does not move the
            // user's column.
            const int focus = tree.m_nFocusColumn;
            m_pYearList->OnRefreshKey();
            const int found = id.empty() ? -1 : tree.FindRowById(id);
            // The row may be missing after the reload; the selection is then left as the refresh
            // made it.
            if (found >= 0) {
                tree.SetSelectedRow(found);
                m_pYearList->EnsureRowVisible(found);
            }
            m_listPrint.SetListCtrl(m_pYearList);
            tree.m_nFocusColumn = focus;
            PostProgramMessage(this, UM_REFRESH_CLASS_CHART, 0, 0);
            PostProgramMessage(this, UM_REFRESH_3D_CHART, 0, 0);
        }
    }
    // Runs for every kind of list, so an open chart follows each switch between today, days and
    // years.
    if (IChartWindow* chart = LineChart(); chart && m_pVisibleList) {
        chart->BindList(m_pVisibleList);
        chart->Redraw();
        chart->Widget()->update();
    }
}
