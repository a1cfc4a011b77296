// The COM-port manager offscreen: rows of several kinds, a port under test followed by the timer,
// the countdown on "OK" that closes the manager, the context menu's greying, and the ways out.
#include <QAbstractItemView>
#include <QCloseEvent>
#include <QMenu>
#include <QPushButton>
#include <cstdio>
#include <utility>
#include <vector>

#include "QtTestSupport.h"
#include "core/codes/Categories.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "grid/CellEditEnd.h"
#include "grid/qt/CellEditors.h"
#include "ports/PortKeep.h"
#include "ports/PortProbe.h"
#include "ports/PortRecords.h"
#include "ports/qt/HardwareDlg.h"
#include "ports/qt/HardwareIcons.h"

namespace {

class HardwareDlgTest : public CQtTest {
protected:
    HardwareDlgTest() {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        for (auto& a : gTVS.g_USBAdapters)
            a.nErrors = ADAPTER_SLOT_UNUSED;
        for (int port = 0; port <= 256; ++port)
            SetPortType(port, -20);
        // A meter started by its driver, a receiver, an empty port and a port another program holds.
        Port(3, 80, 9600, "FTA1B2C3", PORTFLAG_SERVED | PORTFLAG_KIND_STORED);
        Port(5, 10, 4800, "", PORTFLAG_SERVED);
        Port(6, 0, 0, "FTEMPTY1", 0);
        Port(9, -2, 0, "", 0);
        for (int port : {3, 5, 6, 9})
            SetPortUsed(port, true);
    }
    ~HardwareDlgTest() override {
        SetSettingsStore(nullptr);
        ResetGlobalState();
    }
    static void Port(int port, int kind, int baud, const char* serial, dword flags) {
        SetPortType(port, kind);
        SetPortField(port, &SPortInfo::nBaud, baud);
        SetPortSerial(port, serial);
        SetPortFlags(port, flags);
    }
    SHardwareDlgServices Services() {
        SHardwareDlgServices s;
        s.startPortProbe = [this](int port) {
            probed.push_back(port);
            gTVS.SearchThreads.fetch_add(1); // the probe thread counts itself
            return 1;
        };
        s.leaveWithEsc = [this] { ++escapes; };
        return s;
    }
    int RowOf(CHardwareDlg& d, const char* text) {
        CTabulorixTree& tree = d.Grid()->Tree();
        for (int row = 0; row < tree.GetRowCount(); ++row)
            if (tree.GetRowText(row, 0) == text)
                return row;
        return -1;
    }
    std::string Cell(CHardwareDlg& d, const char* port, int column) {
        return d.Grid()->Tree().GetRowText(RowOf(d, port), column);
    }
    // The middle of the check box of a row, where the list puts it (behind the row's indent).
    static QPoint CheckBoxPoint(CMyHardwareGrid& grid, int row) {
        CTabulorixTree& tree = grid.Tree();
        const int w = tree.m_nSignWidth;
        const QRect bounds = grid.RowRect(row);
        return {bounds.left() + tree.GetListRow(row)->nIndent * w + w + 5 + w / 2, bounds.center().y()};
    }
    std::vector<int> probed;
    int escapes = 0;
};

TEST_F(HardwareDlgTest, RowsOfSeveralKinds) {
    CHardwareDlg dialog(Services());
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("TarvelinNet - Geräte-Manager"));
    EXPECT_EQ(Cell(dialog, "COM-Ports", 0), "COM-Ports");
    EXPECT_EQ(RowOf(dialog, "USB-Ports"), -1) << "no USB adapter in use";
    EXPECT_EQ(Cell(dialog, "COM   3", 2), "EDL-Zähler");
    EXPECT_EQ(Cell(dialog, "COM   3", 1), "F");
    EXPECT_EQ(Cell(dialog, "COM   3", 3), "0000242BE993F8");
    EXPECT_EQ(Cell(dialog, "COM   3", 4), "Gestartet");
    EXPECT_EQ(Cell(dialog, "COM   5", 2), "NMEA-Gerät");
    EXPECT_EQ(Cell(dialog, "COM   5", 1), "E");
    EXPECT_EQ(Cell(dialog, "COM   9", 2), "Serieller Port");
    EXPECT_EQ(dialog.Grid()->Tree().GetRowText(0, 0), "COM-Ports");
    // Each row shows the picture of its port's kind.
    const struct {
        const char* row;
        int icon;
    } icons[] = {{"COM-Ports", 6}, {"COM   3", 161}, {"COM   5", 110}, {"COM   6", 22}, {"COM   9", 21}};
    for (const auto& c : icons) {
        CTabulorixTree& tree = dialog.Grid()->Tree();
        EXPECT_EQ(dialog.Grid()->GetIconIndex(tree.GetTreeItem(RowOf(dialog, c.row))), c.icon) << c.row;
    }
    dialog.resize(900, 300);
    EXPECT_TRUE(dialog.grab().toImage().save(QString(TLN_BINARY_DIR) + "/hardware_manager_rows.png"));
}

TEST_F(HardwareDlgTest, PortUnderTestThenCountdownClosesTheManager) {
    CHardwareDlg dialog(Services());
    CMyHardwareGrid& grid = *dialog.Grid();
    const int row = RowOf(dialog, "COM   6");
    ASSERT_GE(row, 0);
    // The empty port can be searched again; the meter's port, which its driver holds, cannot.
    auto menu = grid.BuildContextMenu(row);
    ASSERT_GE(menu->actions().size(), 4);
    EXPECT_TRUE(menu->actions()[2]->isEnabled());
    EXPECT_EQ(menu->actions()[3]->text(), QString::fromUtf8("Port ausschließen"));
    EXPECT_FALSE(grid.BuildContextMenu(RowOf(dialog, "COM   3"))->actions()[2]->isEnabled());

    ASSERT_TRUE(grid.SearchPortAgain(row));
    EXPECT_EQ(probed, std::vector<int>{6});
    SetPortField(6, &SPortInfo::nProbeStep, 4);
    grid.OnPortTimer();
    EXPECT_EQ(Cell(dialog, "COM   6", 3), "Test 4");
    EXPECT_FALSE(dialog.OkButton()->isEnabled()) << "OK waits while the probe runs";
    dialog.resize(900, 300);
    EXPECT_TRUE(dialog.grab().toImage().save(QString(TLN_BINARY_DIR) + "/hardware_manager_test_row.png"));

    // The probe found nothing and ended: the countdown runs on "OK".
    SetPortType(6, 0);
    SetPortField(6, &SPortInfo::nProbeStep, 12);
    gTVS.SearchThreads.store(0);
    grid.OnPortTimer();
    EXPECT_EQ(dialog.OkButton()->text(), "OK (10 s)");
    grid.OnPortTimer();
    EXPECT_EQ(dialog.OkButton()->text(), "OK (9 s)");
    EXPECT_TRUE(dialog.grab().toImage().save(QString(TLN_BINARY_DIR) + "/hardware_manager_countdown.png"));
    for (int i = 0; i < 8; ++i)
        grid.OnPortTimer();
    EXPECT_EQ(dialog.OkButton()->text(), "OK (1 s)");
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    grid.OnPortTimer();
    EXPECT_EQ(dialog.OkButton()->text(), "OK");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Nothing was found on the port: no kind 0 was remembered for it.
    EXPECT_EQ(GetRegPortType(6, -202, -1), -1);
}

// "Gerät erneut suchen" on the row of an S0 adapter whose thread reads it: the probe passes the
// served port over, and the row goes on naming the adapter, not a plain serial port.
TEST_F(HardwareDlgTest, SearchingAServedPortAgainKeepsItsKind) {
    constexpr int kS0 = 8;
    Port(kS0, PORT_S0, 9600, "FTS0ROW1", PORTFLAG_KIND_STORED);
    SetPortUsed(kS0, true);
    BeginDeviceKeep(kS0); // the adapter's thread serves the port
    struct SThreadEnds {
        ~SThreadEnds() { EndDeviceKeep(kS0); }
    } threadEnds;
    SHardwareDlgServices services = Services();
    services.startPortProbe = [](int port) { return PortProbe_ThreadProc(port); }; // the probe, run to its end
    CHardwareDlg dialog(std::move(services));
    CMyHardwareGrid& grid = *dialog.Grid();
    const std::string kind = Cell(dialog, "COM   8", 2);
    ASSERT_NE(kind, "Serieller Port");

    ASSERT_TRUE(grid.SearchPortAgain(RowOf(dialog, "COM   8")));
    grid.OnPortTimer();
    EXPECT_EQ(GetPortType(kS0), PORT_S0);
    EXPECT_EQ(Cell(dialog, "COM   8", 2), kind);
}

// The manager's search found a second S0 adapter, on a lower port, while the first one's thread
// (started by the start-up search) reads it. The manager sorts the adapters when its search ends
// and starts the new one as it closes: the running adapter's thread finds its record by the
// place, so that record stays where it is and the new adapter is started in a record of its own.
TEST_F(HardwareDlgTest, AnS0AdapterFoundByTheManagerLeavesTheRunningOnesRecord) {
    constexpr int kRunning = 17;
    constexpr int kNew = 12;
    gTVS.nS0Adapters = 2;
    const struct {
        int port;
        const char* serial;
        int started;
    } records[] = {{kRunning, "FTS0RUNS", 1}, {kNew, "FTS0ADDS", 0}};
    for (int i = 0; i < 2; ++i) {
        SS0Adapter& a = gTVS.g_S0Adapters[i];
        a.nPort = records[i].port;
        std::snprintf(a.szId, sizeof a.szId, "%s", records[i].serial);
        a.bStarted = records[i].started;
    }
    std::vector<std::pair<int, int>> started; // place and port of each thread the manager starts
    SHardwareDlgServices services = Services();
    services.startS0Thread = [&started](int i) {
        SS0Adapter& a = gTVS.g_S0Adapters[i];
        if (a.bStarted != 0)
            return 0; // its thread runs already
        a.bStarted = 1;
        started.emplace_back(i, a.nPort);
        return 1;
    };
    {
        CHardwareDlg dialog(std::move(services));
        gTVS.SearchThreads.store(0); // the manager's search has ended
        for (int tick = 0; tick <= 11 && dialog.result() != QDialog::Accepted; ++tick)
            dialog.Grid()->OnPortTimer();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(gTVS.g_S0Adapters[0].nPort, kRunning) << "the running adapter's record moved";
    EXPECT_STREQ(gTVS.g_S0Adapters[0].szId, "FTS0RUNS");
    EXPECT_EQ(started, (std::vector<std::pair<int, int>>{{1, kNew}}));
}

TEST_F(HardwareDlgTest, CloseBoxActsAsOkAndEscLeaves) {
    CHardwareDlg dialog(Services());
    dialog.show();
    QCloseEvent close;
    QCoreApplication::sendEvent(&dialog, &close);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(escapes, 0);
    CHardwareDlg second(Services());
    second.show();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&second, &esc);
    EXPECT_EQ(escapes, 1);
}

TEST_F(HardwareDlgTest, EscTypedIntoTheGridLeavesTheProgram) {
    // The grid has the keyboard focus in the manager; Esc must still reach the dialog.
    CHardwareDlg dialog(Services());
    dialog.show();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog.Grid(), &esc);
    EXPECT_EQ(escapes, 1);
}

TEST_F(HardwareDlgTest, AnExcludedPortStaysExcludedWhenTheRowsAreBuiltAgain) {
    CHardwareDlg dialog(Services());
    dialog.resize(900, 300);
    dialog.show();
    CMyHardwareGrid& grid = *dialog.Grid();
    const int row = RowOf(dialog, "COM   6");
    ASSERT_TRUE(grid.Tree().IsRowChecked(row));
    Click(grid.viewport(), CheckBoxPoint(grid, row));
    EXPECT_FALSE(grid.Tree().IsRowChecked(row));
    EXPECT_EQ(IsPortUsed(6), 0);
    // The manager is opened again (and the program started again): the rows come from the
    // stored set, in which port 6 is left out.
    for (auto& word : gTVS.UsedBlock)
        word.store(0xFFFFFFFFu);
    grid.BuildPortRows();
    EXPECT_FALSE(grid.Tree().IsRowChecked(RowOf(dialog, "COM   6")));
    EXPECT_TRUE(grid.Tree().IsRowChecked(RowOf(dialog, "COM   5")));
    EXPECT_EQ(IsPortUsed(6), 0);
    EXPECT_EQ(GetRegIntValue(CAT_COMPORTS, "UsedBlock0", nullptr) & (1 << 6), 0);
}

TEST_F(HardwareDlgTest, DoubleClickTogglesNothingMoreAndOpensNoEditor) {
    CHardwareDlg dialog(Services());
    dialog.resize(900, 300);
    dialog.show();
    CMyHardwareGrid& grid = *dialog.Grid();
    const int row = RowOf(dialog, "COM   6");
    // A double click arrives as press, release, double click, release: only the first press
    // counts, on the check box and on the cells alike.
    for (const QPoint point : {CheckBoxPoint(grid, row), grid.CellRect(row, 3).center()}) {
        SendMouse(grid.viewport(), QEvent::MouseButtonPress, point, Qt::LeftButton);
        SendMouse(grid.viewport(), QEvent::MouseButtonRelease, point, Qt::LeftButton);
        const int usedAfterClick = IsPortUsed(6);
        const bool checkedAfterClick = grid.Tree().IsRowChecked(row) != 0;
        SendMouse(grid.viewport(), QEvent::MouseButtonDblClick, point, Qt::LeftButton);
        SendMouse(grid.viewport(), QEvent::MouseButtonRelease, point, Qt::LeftButton);
        EXPECT_EQ(IsPortUsed(6), usedAfterClick);
        EXPECT_EQ(grid.Tree().IsRowChecked(row) != 0, checkedAfterClick);
        EXPECT_EQ(grid.ActiveEditor(), nullptr);
    }
}

TEST_F(HardwareDlgTest, ChoiceListInACell) {
    CHardwareDlg dialog(Services());
    dialog.resize(900, 300);
    dialog.show();
    CMyHardwareGrid& grid = *dialog.Grid();
    const int row = RowOf(dialog, "COM   5");
    const std::vector<std::string> choices = {"4800", "9600 Baud mit einer sehr langen Beschreibung dahinter"};
    CItemInfo* info = grid.Tree().GetItemInfo(grid.Tree().GetTreeItem(row));
    ASSERT_TRUE(info);
    info->SetControlType(2, CItemInfo::COMBOBOX);
    info->SetColumnList(2, choices);
    info->SetSubItem(2, "9600");
    grid.Tree().UpdateCellText(grid.Tree().GetTreeItem(row), 2, true);

    // Return on a cell that is no choice list opens nothing; on the choice-list cell it opens it.
    grid.Tree().SetSelectedRow(row);
    grid.Tree().m_nFocusColumn = 2;
    EXPECT_EQ(grid.OnReturnKey(), 0);
    EXPECT_EQ(grid.ActiveEditor(), nullptr);
    grid.Tree().m_nFocusColumn = 3;
    ASSERT_EQ(grid.OnReturnKey(), 1);
    auto* combo = qobject_cast<CComboInListView*>(grid.ActiveEditor());
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->objectName(), QString::number(IDC_CELL_COMBO));
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentIndex(), 1) << "the cell's text is selected";
    EXPECT_TRUE(combo->view()->isVisible()) << "the list is dropped down";
    const int widest = combo->fontMetrics().horizontalAdvance(QString::fromStdString(choices[1]));
    EXPECT_EQ(combo->width(), widest + 6) << "wider than its cell: widened to the widest choice";
    EXPECT_EQ(combo->geometry().left(), grid.CellRect(row, 3).left() + grid.viewport()->x());
    combo->hidePopup();
    Pump();
}

TEST_F(HardwareDlgTest, DraggedRowsHaveAPictureOnlyWhileDraggingIsAllowed) {
    CHardwareDlg dialog(Services());
    CMyHardwareGrid& grid = *dialog.Grid();
    const int row = RowOf(dialog, "COM   3");
    EXPECT_FALSE(grid.CreateRowDragImage(row).isNull());
    grid.SetRowDragging(false);
    EXPECT_TRUE(grid.CreateRowDragImage(row).isNull());
}

TEST(HardwareIcons, EveryKindShownHasAPictureOfItsOwn) {
    for (int kind = -20; kind <= 100; ++kind) {
        SCOPED_TRACE(kind);
        const int icon = PortKindLook(kind).nIcon;
        EXPECT_TRUE(CHardwareIcons::HasOwnPicture(icon)) << "icon " << icon;
    }
    for (int icon : {1, 6, 122}) // the roots, the USB adapters and the USB X10 interface
        EXPECT_TRUE(CHardwareIcons::HasOwnPicture(icon)) << icon;
}

} // namespace
