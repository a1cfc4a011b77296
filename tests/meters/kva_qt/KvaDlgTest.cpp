// The meter-register manager on the offscreen platform: factors, check boxes, the two ways of
// closing, the read interval while it is open, the refresh and its export read back by xlrd.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>
#include <filesystem>

#include "../../sim/QtTestSupport.h"
#include "../../sim/TestSupport.h"
#include "../../web/PeerRun.h"
#include "core/codes/Categories.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "meters/qt/KvaDlg.h"

namespace {

constexpr int kMeter = 3;

// Each test gets a meter record with known registers and history and an empty settings store. The
// dialog edits the record in gTVS directly, so the tests read its effects through Meter() and what
// was stored through Saved().
class KvaDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ResetGlobalState();
        // A fresh store in memory: a setting that reads as -1 afterwards was not written during
        // the test.
        SetSettingsStore(CreateMemorySettingsStore());
        SEDLMeter& m = Meter();
        // The id also names the meter's entries in the settings, so it has to be set before the
        // dialog is built and match the text in Saved().
        std::strcpy(m.szMeterId, "1EMH0012345678");
        // Together the factors give 100 * 5 = 500, so 12.34 is shown as 6170 once the factors are
        // used.
        m.nUFactor = 100;
        m.nIFactor = 5;
        m.nIntervalMs = 60000;
        m.nBillingRegisters = 5;
        m.nHistoryDepth = 3;
        // The position here is the register index of adHistoryValue: 3 is 1.8.0 and 4 is 3.8.0.
        const char* codes[] = {"0.1.2", "1.6.1", "1.6.2", "1.8.0", "3.8.0"};
        for (int j = 0; j < 5; ++j)
            std::strcpy(m.aszRegisterCode[j], codes[j]);
        // A stamp labels the entry after it: the export shows value entry 0 as the current month
        // and entry 1 under stamp 0, 01.12.26.
        std::strcpy(m.aszHistoryStamp[0][0], "01.12.26 00:00");
        std::strcpy(m.aszHistoryStamp[0][1], "01.11.26 00:00");
        for (int j = 0; j < EDL_REGISTERS; ++j)
            for (int p = 0; p < EDL_HISTORY_ENTRIES; ++p)
                m.adHistoryValue[j][p] = -1;
        m.adHistoryValue[3][0] = 12.34;
        m.adHistoryValue[3][1] = 10.0;
        m.adHistoryValue[4][0] = 2.5;
    }
    void TearDown() override { SetSettingsStore(CreateMemorySettingsStore()); }
    static SEDLMeter& Meter() { return gTVS.g_EDLMeters[kMeter]; }
    // Sub-items start at grid column 1, so column 3 reads sub-item 2, the register 1.8.0. A row
    // that does not exist gives "?", to tell it from an empty cell.
    static std::string Cell(CKvaDlg& d, int row, int column) {
        CTreeItem* node = d.Grid().Tree().GetTreeItem(row);
        return node ? CTabulorixTree::GetItemInfo(node)->GetSubItem(column - 1) : "?";
    }
    static int Saved(const char* name) { return GetRegIntValue(CAT_EDL, name, "1EMH0012345678"); }
};

TEST_F(KvaDlgTest, FactorsAreClampedAtOnceAndReachTheRecord) {
    CKvaDlg d(nullptr, kMeter);
    // The cases run in order on one dialog, and the checks after the loop rely on the last value
    // of each field: 5000 clamped to 1000, and 7.
    const struct {
        QLineEdit* edit;
        const char* typed;
        const char* shown;
    } cases[] = {{d.UFactorEdit(), "0", "1"}, {d.UFactorEdit(), "5000", "1000"}, {d.IFactorEdit(), "7", "7"}};
    for (const auto& c : cases) {
        c.edit->setText(c.typed);
        // setText() does not emit textEdited, which Qt keeps for typing, so the test emits it to
        // reach the dialog's handler.
        emit c.edit->textEdited(c.typed);
        EXPECT_EQ(c.edit->text().toStdString(), c.shown) << c.typed;
    }
    EXPECT_EQ(Meter().nUFactor, 1000);
    EXPECT_EQ(Meter().nIFactor, 7);
    EXPECT_TRUE(d.SaveButton()->isEnabled());
    // A text that is no whole number puts the previous factor back.
    d.UFactorEdit()->setText("12a");
    emit d.UFactorEdit()->textEdited("12a");
    EXPECT_EQ(d.UFactorEdit()->text().toStdString(), "1000");
    EXPECT_EQ(Meter().nUFactor, 1000);
}

TEST_F(KvaDlgTest, RelativeToggledTwiceLeavesTheBitAndEnablesSaving) {
    CKvaDlg d(nullptr, kMeter);
    EXPECT_FALSE(d.SaveButton()->isEnabled());
    d.RelativeBox()->click();
    EXPECT_TRUE(Meter().dwFlags & EDL_FLAG_USE_RELATIVE);
    d.RelativeBox()->click();
    EXPECT_FALSE(Meter().dwFlags & EDL_FLAG_USE_RELATIVE);
    // Saving stays enabled although the flag is back at its first value: the edit counts, not the
    // difference.
    EXPECT_TRUE(d.SaveButton()->isEnabled());
}

TEST_F(KvaDlgTest, OkKeepsTheFactorWritesNothingAndRestoresTheInterval) {
    // Stored before the dialog is built, because its constructor already switches the meter to
    // this interval.
    SetRegIntValue(CAT_EDL, "DlgDelay", "1EMH0012345678", 2000);
    CKvaDlg d(nullptr, kMeter);
    EXPECT_EQ(Meter().nIntervalMs, 2000) << "read at the dialog's own interval";
    d.UFactorEdit()->setText("20");
    emit d.UFactorEdit()->textEdited("20");
    d.OkButton()->click();
    // OK ends as Rejected and Save as Accepted; the new factor stays in the record but is not
    // stored.
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(Meter().nUFactor, 20);
    EXPECT_EQ(Meter().nIntervalMs, 60000);
    EXPECT_EQ(Saved("UFactor"), -1);
}

TEST_F(KvaDlgTest, SaveWritesTheFourValues) {
    CKvaDlg d(nullptr, kMeter);
    d.UseFactorBox()->click();
    d.IFactorEdit()->setText("8");
    emit d.IFactorEdit()->textEdited("8");
    d.SaveButton()->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // UFactor was not touched and is written all the same. The 0 of UseRelative is a stored value,
    // unlike the -1 of a missing one.
    EXPECT_EQ(Saved("UFactor"), 100);
    EXPECT_EQ(Saved("IFactor"), 8);
    EXPECT_EQ(Saved("UseRelative"), 0);
    EXPECT_EQ(Saved("UseWFaktor"), 1);
    EXPECT_EQ(Meter().nIntervalMs, 60000);
}

TEST_F(KvaDlgTest, ShortMeterIdsSaveNothingButKeepTheFactors) {
    std::strcpy(Meter().szMeterId, "AB");
    CKvaDlg d(nullptr, kMeter);
    d.UFactorEdit()->setText("9");
    emit d.UFactorEdit()->textEdited("9");
    d.SaveButton()->click();
    EXPECT_EQ(GetRegIntValue(CAT_EDL, "UFactor", "AB"), -1);
    EXPECT_EQ(Meter().nUFactor, 9);
}

TEST_F(KvaDlgTest, MissingDelayReadsAtIntervalZero) {
    CKvaDlg d(nullptr, kMeter);
    EXPECT_EQ(Meter().nIntervalMs, 0);
    EXPECT_EQ(d.SavedInterval(), 60000);
}

TEST_F(KvaDlgTest, RefreshShowsChangedValuesAndAFailingMeterCloses) {
    CKvaDlg d(nullptr, kMeter);
    d.Grid().RefreshTimer().stop(); // refreshes are driven by the test
    EXPECT_EQ(d.Grid().Tree().GetRowCount(), 3);
    EXPECT_EQ(Cell(d, 0, 3), "12.34");
    d.UseFactorBox()->click();
    d.Grid().RefreshKvaGrid();
    EXPECT_EQ(Cell(d, 0, 3), "6170");
    Meter().adHistoryValue[3][0] = 13.0;
    d.Grid().RefreshKvaGrid();
    EXPECT_EQ(Cell(d, 0, 3), "6500");
    EXPECT_EQ(Cell(d, 1, 4), "") << "a value the readout did not carry stays empty";
    // One failure is enough to close the dialog. The restored interval shows that it did, since a
    // QDialog not yet closed also reports Rejected.
    Meter().nFailures = 1;
    d.Grid().RefreshKvaGrid();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(Meter().nIntervalMs, 60000);
}

TEST_F(KvaDlgTest, TheSearchLeavesTheGridEmpty) {
    // Has to be set before the dialog is built; the fixture's history would otherwise give three
    // rows.
    gTVS.SearchThreads = 1;
    CKvaDlg d(nullptr, kMeter);
    EXPECT_EQ(d.Grid().Tree().GetRowCount(), 0);
    gTVS.SearchThreads = 0;
}

TEST_F(KvaDlgTest, OpeningKeepsTheViewTypeAndTheOption) {
    gTVS.nViewType = 2;
    // OpenMeterRegisterManager() blocks until the dialog closes, so the checks are queued first
    // and run in the dialog's event loop. The click on OK there lets the call return.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<CKvaDlg*>(w)) {
                EXPECT_TRUE(IsOptionSet(OPT_NO_LOG_NO_WEB));
                EXPECT_EQ(gTVS.nViewType, 5);
                d->OkButton()->click();
            }
    });
    EXPECT_EQ(OpenMeterRegisterManager(nullptr, kMeter), QDialog::Rejected);
    EXPECT_EQ(gTVS.nViewType, 2);
    EXPECT_FALSE(IsOptionSet(OPT_NO_LOG_NO_WEB));
}

// The caption carries the manager's own picture, not the application's (empty) default.
TEST_F(KvaDlgTest, CaptionHasTheManagerIcon) {
    CKvaDlg d(nullptr, kMeter);
    d.Grid().RefreshTimer().stop();
    const QIcon icon = d.windowIcon();
    ASSERT_FALSE(icon.isNull());
    const QImage small = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(small.size(), QSize(16, 16));
    int opaque = 0;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x)
            opaque += qAlpha(small.pixel(x, y)) == 255;
    EXPECT_GT(opaque, 100); // a drawn picture, not a transparent square
}

// The dialog with the fixture meter as a picture: saved as the reference when asked to
// (TLN_UPDATE_REFERENCE=1), so a look at tests/meters/kva_qt/reference/ shows the layout.
TEST_F(KvaDlgTest, ReferencePicture) {
    CKvaDlg d(nullptr, kMeter);
    d.Grid().RefreshTimer().stop();
    d.resize(900, 520);
    d.show();
    Pump();
    const QImage image = d.grab().toImage();
    ASSERT_FALSE(image.isNull());
    const std::string path = std::string(TLN_SOURCE_DIR) + "/tests/meters/kva_qt/reference/kva_dialog.png";
    const char* update = std::getenv("TLN_UPDATE_REFERENCE");
    // Only the value 1 writes the picture; in either case the test then asks that the file exists
    // and does not compare pixels.
    if (update && std::string(update) == "1") {
        EXPECT_TRUE(image.save(QString::fromStdString(path)));
    }
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

TEST_F(KvaDlgTest, ExportReadsBackWithTitleAndDataRows) {
    if (!peer::HavePython("olefile, xlrd"))
        GTEST_SKIP() << "python3-olefile and python3-xlrd are not installed";
    tlntest::CTempDir dir;
    const std::string path = dir.File("kva.xls");
    CKvaDlg d(nullptr, kMeter);
    d.Grid().RefreshTimer().stop();
    std::string suggested;
    // Takes the place of the path prompt: keeps the suggested name for the check below and returns
    // the temporary path.
    d.chooseExportPath = [&](const std::string& s) {
        suggested = s;
        return path;
    };
    d.Grid().ExportKvaGridXls();
    EXPECT_NE(suggested.find("_DAV-Manager"), std::string::npos) << suggested;
    const std::string dump = peer::Run("/usr/bin/python3", {peer::Script("read_workbook.py"), path});
    // Four rows are the title and three history rows. The export puts an Index column after the
    // first, so grid column 3 is column 4 here; register 0.1.2 gets no column.
    EXPECT_NE(dump.find("sheet: Linien-Diagramm rows=4 cols=6"), std::string::npos) << dump;
    for (const char* line :
         {"cell 0 0 text Kategorie", "cell 0 1 text Index", "cell 0 2 text kW Max T1 (1.6.1)",
          "cell 0 5 text kvarh (3.8.0)", "cell 1 0 text Akt. Monat", "cell 1 1 number 0.0", "cell 1 4 number 12.34",
          "cell 1 5 number 2.5", "cell 2 0 text 01.12.26 00:00", "cell 2 4 number 10.0"})
        EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
}

} // namespace
