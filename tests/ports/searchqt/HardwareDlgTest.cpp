// The COM-port manager offscreen: rows of several kinds, a port under test followed by the timer,
// the countdown on "OK" that closes the manager, the context menu's greying, and the ways out.
#include <QCloseEvent>
#include <QMenu>
#include <QPushButton>

#include "QtTestSupport.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/SettingsStore.h"
#include "ports/PortRecords.h"
#include "ports/qt/HardwareDlg.h"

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

} // namespace
