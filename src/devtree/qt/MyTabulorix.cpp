#include "devtree/qt/MyTabulorix.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <ctime>

#include "core/app/UpdateCheck.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/store/DayFiles.h"
#include "core/system/Utilities.h"
#include "devtree/DeviceTree.h"
#include "widgets/qt/ProgramMessage.h"

CMyTabulorix::CMyTabulorix(CTabulorixTree& tree, QWidget* parent, int shownPeriod)
    : CLiveTabulorixCtrl(tree, parent, shownPeriod) {}

CMyTabulorix::~CMyTabulorix() {
    if (Tree().m_nShownPeriod == 0) {
        // The web server's clients read the rows: it stops first. Then every thread is told to
        // end; they are joined by their owners, so nothing waits here.
        if (m_webServerStop && HasFact(0x1))
            m_webServerStop();
        TerminateAll();
    }
}

CTreeItem* CMyTabulorix::SelectedItem() const {
    const int row = Tree().GetSelectedItem();
    return row >= 0 ? Tree().GetTreeItem(row) : nullptr;
}

int CMyTabulorix::OnDeleteKey() {
    if (CDeviceTree(Tree()).DeleteDeviceRow(SelectedItem()))
        viewport()->update();
    return 1;
}

int CMyTabulorix::OnInsertKey() {
    if (CDeviceTree(Tree()).InsertKalendroEntry(SelectedItem()) >= 0)
        viewport()->update();
    return 1;
}

int CMyTabulorix::BuildLiveTree() {
    std::atomic_ref<dword>(gTVS.dwActionFlags).fetch_and(~dword{0x2});
    const int built = CDeviceTree(Tree()).InitializeGrid();
    std::atomic_ref<dword>(gTVS.dwActionFlags).fetch_or(0x2);
    if (!built)
        return 0;
    const int key = gTVS.nViewType == 0 ? Qt::Key_F5 : gTVS.nViewType == 1 ? Qt::Key_F6 : Qt::Key_F7;
    QCoreApplication::postEvent(this, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
    if (gTVS.nReselectShortId != 0)
        PostProgramMessage(this, UM_SELECT_ROW_BY_SHORTID, static_cast<std::uint32_t>(gTVS.nReselectShortId), 3);
    return 1;
}

int CMyTabulorix::OnReInitKey() {
    if (gTVS.nWebExportsBusy.load() != 0) {
        DebugOut("--NF9WS\n");
        return 0;
    }
    if (Tree().m_nShownPeriod != 0) {
        // A stored day is built again from its folder; the live tree never goes into it.
        if (m_storedDayRebuild)
            m_storedDayRebuild();
        return 1;
    }
    Messages().OnSaveDayFiles(0);
    BuildLiveTree();
    if (!hasFocus())
        setFocus();
    static constexpr unsigned kViewWords[] = {20117, 20118, 20119, 20120, 20688};
    const int view = gTVS.nViewType;
    const unsigned word = view >= 0 && view <= 4 && view != 3 ? kViewWords[view] : 20120;
    QWidget* frame = window();
    if (!gTVS.bStop.load() && gTVS.nReInitRunning.load() == 0 && frame && frame->geometry().left() >= 0 &&
        frame->geometry().width() > 50)
        frame->setWindowTitle(QString::fromStdString(GetProductTitle() + " [" + Str(word) + "]"));
    return 1;
}

int CMyTabulorix::OnF10Key() {
    const std::time_t yesterday = static_cast<std::time_t>(ProgramClock().Now()) - 86400;
    std::tm tm{};
    if (localtime_r(&yesterday, &tm))
        RunNewDayCommand(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    else
        RunNewDayCommand(0, 0, 0);
    return 1;
}
