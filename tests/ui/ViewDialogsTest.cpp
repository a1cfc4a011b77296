// The view's small dialogs and file commands: the folder picker and its history, the
// adjust-value dialog, window copies, the settings export and the change of the data root.

#include <gtest/gtest.h>

#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "../grid/widget/SampleGrid.h"
#include "../sim/QtTestSupport.h"
#include "../sim/TestSupport.h"
#include "core/codes/Categories.h"
#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StrFormat.h"
#include "core/platform/Paths.h"
#include "core/settings/RegExport.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/system/ResourceMeters.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "ui/AdjustValueDlg.h"
#include "ui/CommandTable.h"
#include "ui/FolderDialog.h"
#include "ui/MainFrame.h"
#include "ui/TabulVw.h"
#include "ui/ViewFiles.h"

namespace fs = std::filesystem;

namespace {

// Builds a local time from calendar values, with the month from 1 to 12. File names show local
// time, so the expected names hold in whatever time zone the test runs.
std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // -1 lets mktime find out whether summer time applies. A fixed 0 would shift summer dates by
    // an hour where it does.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Keeps questions and notices in one list, so texts.back() is the last thing the user was told
// either way. A test sets the answer before the step that asks.
class CBoxes : public IMessagePresenter {
public:
    int Show(const std::string& text, const std::string&, unsigned, int) override {
        texts.push_back(text);
        return answer;
    }
    void Notify(const std::string& text, const std::string&, unsigned, int) override { texts.push_back(text); }
    int answer = IDYES;
    std::vector<std::string> texts;
};

class ViewDialogsTest : public CQtTest {
protected:
    ViewDialogsTest() {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        SetMessagePresenter(&m_boxes);
    }
    ~ViewDialogsTest() override {
        // The presenter is a member, and the two queries may refer to locals of a finished test,
        // so none of them may stay in place for the next one.
        SetMessagePresenter(nullptr);
        SetRemovableDriveQuery(nullptr);
        SetDiskSpaceQuery(nullptr);
        ResetGlobalState();
    }
    std::string HistoryKey() const { return "Software\\Brivantel\\TarvelinNet\\1.00\\LoadHistory"; }

    CBoxes m_boxes;
    tlntest::CTempDir m_dir{"tln-dlg"};
};

TEST_F(ViewDialogsTest, FolderKinds) {
    // Kind 1 takes a year, kind 2 a day as eight digits and kind 0 any name. Years have limits on
    // both sides, as 2005 and 2037 show, and an unknown kind such as 3 fits nothing, not even a
    // valid day.
    const struct {
        const char* name;
        int kind;
        bool fits;
    } cases[] = {
        {"2010", 1, true},      {"2005", 1, false},    {"abcd", 1, false},
        {"2037", 1, false},     {"20240309", 2, true}, {"2024030", 2, false},
        {"19991231", 2, false}, {"anything", 0, true}, {"20240309", 3, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderFitsKind(c.name, c.kind), c.fits) << c.name << " " << c.kind;
    EXPECT_TRUE(OpenedFolderFitsKind("/d/Data/20240309", 2));
    // The path has 7 characters. The same year below a longer path is accepted in the next line.
    EXPECT_FALSE(OpenedFolderFitsKind("/d/2010", 1)); // fewer than 9 characters
    EXPECT_TRUE(OpenedFolderFitsKind("/data/x/2010", 1));
}

TEST_F(ViewDialogsTest, HistoryKeepsFiftyExistingFoldersTrimmed) {
    CSettingsStore& store = Settings();
    store.CreateKey(HistoryKey());
    // Ten more than the history keeps. The folders are really created, so that only the limit can
    // drop entries.
    for (int i = 0; i < 60; ++i) {
        const std::string folder = m_dir.Path() + FormatText("/f%02d", i);
        fs::create_directories(folder);
        store.SetValue(HistoryKey(), FormatText("Folder%04d", i), folder);
    }
    CMyFolderDialog dialog(m_dir.Path(), nullptr, 2);
    CMyHistoryCombo& combo = *dialog.PathCombo();
    EXPECT_EQ(combo.count(), 50);
    // A typed path that does not exist keeps the dialog open with the message.
    combo.setEditText(QString::fromStdString(m_dir.Path() + "/missing"));
    // The refusal is shown to the user and the dialog stays open, so another path can be typed.
    EXPECT_FALSE(dialog.OnOkButton());
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_EQ(m_boxes.texts[0], "The folder '" + m_dir.Path() + "/missing' isn't accessible.");
    // A typed path with blanks is stored trimmed, first; at most 50 values remain.
    fs::create_directories(m_dir.Path() + "/20240309");
    // The blanks at both ends must be gone both from the selected path and from the stored value.
    combo.setEditText(QString::fromStdString("  " + m_dir.Path() + "/20240309 "));
    EXPECT_TRUE(dialog.OnOkButton());
    EXPECT_EQ(dialog.GetSelectedPath(), m_dir.Path() + "/20240309");
    EXPECT_EQ(store.GetValue(HistoryKey(), "Folder0000").value_or(""), m_dir.Path() + "/20240309");
    // The new path takes Folder0000 and the older ones move behind it, up to Folder0049. The
    // surplus values 50 to 59 from the start of the test must be deleted, not just ignored.
    EXPECT_TRUE(store.GetValue(HistoryKey(), "Folder0049").has_value());
    for (int i = 50; i < 60; ++i)
        EXPECT_FALSE(store.GetValue(HistoryKey(), FormatText("Folder%04d", i)).has_value()) << i;
    // OK follows the kind of the selection.
    dialog.OnSelectionChanged(QString::fromStdString(m_dir.Path() + "/20240309"));
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    // Eight digits, but a day that kind 2 does not accept, so OK is turned off before it can be
    // pressed.
    dialog.OnSelectionChanged(QString::fromStdString(m_dir.Path() + "/19991231"));
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    // A history entry of a folder that no longer exists does nothing.
    const std::string before = dialog.GetSelectedPath();
    combo.addItem(QString::fromStdString(m_dir.Path() + "/gone"));
    // The added entry is the last one, and its folder was never created.
    dialog.OnHistoryChosen(combo.count() - 1);
    EXPECT_EQ(dialog.GetSelectedPath(), before);
}

TEST_F(ViewDialogsTest, AdjustValue) {
    // 999999 is still accepted and 1000000 is not, with either sign. A comma works as the decimal
    // sign. An empty text stands for pressing Cancel, which shows no message.
    const struct {
        const char* text;
        int result;
        double value;
        bool message;
    } cases[] = {
        {"999999", IDOK, 999999, false}, {"12,5", IDOK, 12.5, false}, {"1000000", IDCANCEL, 7, true},
        {"-1000000", IDCANCEL, 7, true}, {"", IDCANCEL, 7, false}, // Abbruch
    };
    for (const auto& c : cases) {
        m_boxes.texts.clear();
        CAdjustValueDlg dialog(nullptr, 7);
        // Enter must cancel and not save.
        EXPECT_TRUE(dialog.CancelButton()->isDefault());
        EXPECT_EQ(dialog.NewEdit()->maxLength(), 12);
        EXPECT_FALSE(dialog.OldEdit()->isEnabled());
        // RunAdjust blocks until the dialog ends, so the clicks are queued beforehand and run
        // inside its event loop.
        QTimer::singleShot(0, &dialog, [&] {
            if (*c.text) {
                dialog.NewEdit()->setText(c.text);
                dialog.SaveButton()->click();
            } else {
                dialog.CancelButton()->click();
            }
        });
        // Starts at the old value. A refused or cancelled entry must leave it at 7.
        double value = 7;
        EXPECT_EQ(dialog.RunAdjust(value), c.result) << c.text;
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        EXPECT_EQ(m_boxes.texts.size(), c.message ? 1u : 0u) << c.text;
        if (c.message) {
            EXPECT_EQ(m_boxes.texts[0], "This game is only for teen age people.");
        }
    }
    // One stray character makes the whole text invalid; the leading 1 is not used.
    EXPECT_EQ(ParseAdjustValue("1x"), std::nullopt);
}

// Adds a main frame with a view over sample grids, a data folder in the temporary one and a clock
// that stands still. The file names the tests expect come from that clock.
class ViewFilesTest : public ViewDialogsTest {
protected:
    // This moment appears in the file names as 20240310_140509.
    ViewFilesTest() : m_clock(LocalTime(2024, 3, 10, 14, 5, 9)), m_scope(m_clock) {
        SetOption(OPT_NO_LOG_NO_WEB);
        // The data path ends with a slash and is set before the frame is created, so the view
        // works in the temporary folder from the start.
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_dir.Path().c_str());
        for (const char* f : {"Images", "Config", "Data"})
            fs::create_directories(m_dir.Path() + "/" + f);
        SUiHooks hooks;
        hooks.grids.create = [](QWidget* parent, int period) {
            SViewGrid g;
            g.pTree = std::make_unique<CSampleTree>();
            // The control refers to the tree, so the tree is created first and is kept in the same
            // SViewGrid.
            g.pCtrl = new CLiveTabulorixCtrl(*g.pTree, parent, period);
            return g;
        };
        hooks.grids.initializeGrid = [](SViewGrid& g) { BuildSampleTree(*g.pTree, 8); };
        m_frame = std::make_unique<CMainFrame>(std::move(hooks), SFrameOptions{true, false});
        EXPECT_EQ(m_frame->Create(), 0);
        EXPECT_TRUE(m_frame->CreateView());
        m_frame->resize(400, 300);
    }
    ~ViewFilesTest() override {
        // The frame goes first, while the presenter, the settings and the clock are still in
        // place. The base destructor takes the first two away afterwards.
        m_frame->CloseWithoutQuestion();
        m_frame.reset();
    }
    // Declared before the scope that refers to it, and therefore destroyed after it.
    CManualClock m_clock;
    CProgramClockScope m_scope;
    std::unique_ptr<CMainFrame> m_frame;
};

TEST_F(ViewFilesTest, WindowCopies) {
    // The shown day differs from the clock's day on purpose: the name takes its date from the day
    // on view, 8 March, and its time from the clock.
    const std::time_t shown = LocalTime(2024, 3, 8, 0, 0, 0);
    EXPECT_EQ(WindowCopyName("/img/", shown, m_clock.Now(), "Klassen-Diagramm"),
              "/img/20240308_140509_Klassen-Diagramm.png");
    EXPECT_EQ(WindowCopyLabel(COPY_MAIN, 1), "Basis-Ansicht");
    // A view number without a label gives an empty text.
    EXPECT_EQ(WindowCopyLabel(COPY_MAIN, 7), "");
    EXPECT_EQ(WindowCopyLabel(COPY_3D_CHART, 1), "3D-Diagramm");

    CTabulVw& v = *m_frame->View();
    gTVS.nViewType = 1;
    std::string proposed;
    v.SetSaveDialog([&](const std::string& p) -> std::optional<std::string> {
        proposed = p;
        // nullopt means that the user cancelled the dialog.
        return std::nullopt;
    });
    EXPECT_EQ(v.SaveAsPNG(m_frame.get()), "");
    EXPECT_EQ(proposed, m_dir.Path() + "/Images/20240310_140509_Basis-Ansicht.png");
    EXPECT_TRUE(fs::is_empty(m_dir.Path() + "/Images")); // cancelled: nothing written

    const std::string chosen = m_dir.Path() + "/Images/copy.png";
    v.SetSaveDialog([&](const std::string&) -> std::optional<std::string> { return chosen; });
    v.SetModifierQuery([] { return Qt::ShiftModifier; }); // white becomes transparent
    ASSERT_EQ(v.SaveAsPNG(m_frame.get()), chosen);
    QProcess check;
    // Needs the pngcheck program on the machine. If it cannot be started, waitForFinished returns
    // false and the test stops here.
    check.start("pngcheck", {QString::fromStdString(chosen)});
    ASSERT_TRUE(check.waitForFinished(20000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
    const QImage image(QString::fromStdString(chosen));
    EXPECT_EQ(image.size(), m_frame->size());
    EXPECT_TRUE(image.hasAlphaChannel());
    // Only the chosen file may exist; nothing is left under the proposed name.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.Path() + "/Images"), fs::directory_iterator()), 1);
}

// Records what would be opened in the desktop's program.
class CRecordingOpener : public IDocumentOpener {
public:
    // A handler is reported for any type, so the view goes on to open the file.
    bool HasHandler(const std::string&) override { return true; }
    bool OpenDocument(const std::string& target) override {
        opened.push_back(target);
        return true;
    }
    std::vector<std::string> opened;
};

// "Fensterkopie öffnen" writes into the Images folder under a saved copy's name, never into the
// temporary folder, where a link planted under a fixed name would be followed or replaced.
TEST_F(ViewFilesTest, OpenedWindowCopyIsAFileOfTheImagesFolder) {
    const std::string tmp = m_dir.Path() + "/tmp";
    fs::create_directories(tmp);
    const std::string victim = m_dir.Path() + "/victim.txt";
    tlntest::WriteFile(victim, "keep");
    // A link under a fixed name leads to a file with known content. Writing through it would
    // change that content, and replacing it would remove the link; both are checked at the end.
    fs::create_symlink(victim, tmp + "/Tarvelin.png");
    const char* oldTmp = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the text that getenv returned.
    const std::string keptTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    CRecordingOpener opener;
    SetDocumentOpener(&opener);
    gTVS.nViewType = 0;
    EXPECT_EQ(m_frame->View()->OnCommand(ID_OPEN_WINDOW_COPY), 1);
    // The opener is a local object, so it is unhooked as soon as the command is done.
    SetDocumentOpener(nullptr);
    if (oldTmp)
        setenv("TMPDIR", keptTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");

    // View type 0 supplies the label, and the fixed clock supplies the date and time.
    const std::string expected = m_dir.Path() + "/Images/20240310_140509_Minimal-Ansicht.png";
    EXPECT_EQ(opener.opened, std::vector<std::string>{expected});
    EXPECT_EQ(QImage(QString::fromStdString(expected)).size(), m_frame->size());
    EXPECT_EQ(tlntest::ReadFile(victim), "keep");
    EXPECT_TRUE(fs::is_symlink(tmp + "/Tarvelin.png"));
    // The one entry is the link made above.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1) << "nothing new in " << tmp;
}

// Every key below path with its values, as one text.
std::string TreeText(const CSettingsStore& s, const std::string& path) {
    std::string out = "[" + path + "]\n";
    for (const auto& [name, text] : s.EnumValues(path))
        out += name + "=" + text + "\n";
    // Goes down into each subkey with its full path. Two trees give the same text only if both
    // stores list their entries in the same order; both are memory stores here.
    for (const std::string& sub : s.EnumSubKeys(path))
        out += TreeText(s, path + "\\" + sub);
    return out;
}

TEST_F(ViewFilesTest, SettingsExportReadsBackAsTheSameTree) {
    SetRegTextValue(REG_APPLICATION, "VT", nullptr, "2");
    // Quotes, backslashes and a line break have to be escaped in the file, so they show whether
    // writing and reading agree.
    SetRegTextValue(REG_APPLICATION, "Text", nullptr, "a \"quoted\" \\ path\nline");
    SetRegIntValue(REG_GRAPH, "GT", nullptr, 3);
    CTabulVw& v = *m_frame->View();
    ASSERT_EQ(v.ExportSettings(), 1);
    const std::string file = m_dir.Path() + "/Config/20240310_140509_Tarvelin.reg";
    ASSERT_TRUE(fs::exists(file));
    // rfind with position 0 tests whether the text begins with these words, since the path follows
    // them.
    EXPECT_EQ(m_boxes.texts.back().rfind("Die Registry-Sicherung wurde erzeugt in", 0), 0u);
    // Read as binary so that the line ends reach the import unchanged.
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto copy = CreateMemorySettingsStore();
    ASSERT_GT(ImportRegText(*copy, text), 0);
    // Starts above the version key, so the whole branch of the program is compared.
    const std::string key = "Software\\Brivantel\\TarvelinNet";
    EXPECT_EQ(TreeText(*copy, key), TreeText(Settings(), key));
}

// "Einstellungen sichern" leaves the secrets out of the backup (a comment line names them), and
// restoring the backup keeps the secrets the settings have.
TEST_F(ViewFilesTest, SettingsBackupLeavesTheSecretsOut) {
    SetRegTextValue(REG_APPLICATION, "MailPwd", nullptr, "c2VjcmV0UHdk");
    SetRegTextValue(REG_APPLICATION, "MailLogin", nullptr, "bG9naW5OYW1l");
    // The settings hold the product, so the check below looks for the product's digits and not for
    // the factors.
    SetRegIntValue(REG_APPLICATION, "SP", nullptr, 4711 * 7);
    SetRegIntValue(REG_APPLICATION, "SP_DEFAULT", nullptr, 4321);
    SetRegIntValue(CAT_PHONE, "GP", "4905123456C0", 2468 * 7);
    // The same name directly under Phone. It must be left out on both levels, and the comment line
    // has to name both.
    SetRegIntValue(CAT_PHONE, "GP", nullptr, 1357 * 7);
    // An ordinary value next to the secrets. It shows that the backup drops single values and not
    // the whole key.
    SetRegTextValue(REG_APPLICATION, "MS", nullptr, "smtp.example.org");
    SetRegIntValue(CAT_PHONE, "PX", "4905123456C0", 78);
    CTabulVw& v = *m_frame->View();
    ASSERT_EQ(v.ExportSettings(), 1);
    const std::string text = tlntest::ReadFile(m_dir.Path() + "/Config/20240310_140509_Tarvelin.reg");
    for (const char* secret : {"c2VjcmV0UHdk", "bG9naW5OYW1l", "32977", "4321", "17276", "9499"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    const std::size_t comment = text.find("\r\n; ");
    ASSERT_NE(comment, std::string::npos) << text;
    // Starts behind the line break that was found and ends before the next one, so the names must
    // all stand on this single line.
    const std::string line = text.substr(comment + 2, text.find("\r\n", comment + 2) - comment - 2);
    for (const char* named : {"Application\\MailPwd", "Application\\MailLogin", "Application\\SP",
                              "Application\\SP_DEFAULT", "Phone\\4905123456C0\\GP", "Phone\\GP"})
        EXPECT_NE(line.find(named), std::string::npos) << named << " in " << line;
    EXPECT_NE(text.find("smtp.example.org"), std::string::npos);

    // Restored over settings with other secrets: the rest comes back, the secrets stay.
    auto restored = CreateMemorySettingsStore();
    const std::string app = "Software\\Brivantel\\TarvelinNet\\1.00\\Application";
    ASSERT_TRUE(restored->CreateKey(app));
    // Differs from the value in the exported settings, so it shows which of the two remains after
    // the import.
    ASSERT_TRUE(restored->SetValue(app, "MailPwd", "bmV1"));
    ASSERT_TRUE(restored->SetValue(app, "SP", "7"));
    ASSERT_GT(ImportRegText(*restored, text), 0);
    EXPECT_EQ(restored->GetValue(app, "MailPwd"), "bmV1");
    EXPECT_EQ(restored->GetValue(app, "SP"), "7");
    // Neither the backup nor the target has this value, so the import must not create it, not even
    // empty.
    EXPECT_EQ(restored->GetValue(app, "MailLogin"), std::nullopt);
    EXPECT_EQ(restored->GetValue(app, "MS"), "smtp.example.org");
    EXPECT_EQ(restored->GetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Phone\\4905123456C0", "PX"), "78");
}

TEST_F(ViewFilesTest, DataRootTakesEffectAtTheNextStart) {
    CTabulVw& v = *m_frame->View();
    const std::string target = m_dir.Path() + "/newroot";
    v.SetFolderPicker(
        [&](const std::string&, const std::string&, int) -> std::optional<std::string> { return target; });
    // Copied as a string, since comparing the buffer with itself would prove nothing.
    const std::string runningRoot = gTVS.szData_Path_buffer;
    // These two numbers are what the space needed is worked out from, as RequiredFreeKB(14, 100)
    // further down.
    gTVS.nStorageDays = 14;
    gTVS.nLiveStores = 100;
    std::uint64_t freeBytes = 0;
    // Reads freeBytes by reference, so each step sets the free space just by changing the
    // variable.
    SetDiskSpaceQuery([&](const std::string&, std::uint64_t& f, std::uint64_t& t) {
        f = freeBytes;
        t = 1ull << 40;
        return true;
    });
    bool removable = true;
    SetRemovableDriveQuery([&](const std::string&) { return removable; });
    // Gives nullopt as long as no new data root has been stored.
    const auto stored = [] { return Settings().GetValue(GetRegKeyName(REG_APPLICATION), "DATA_PATH"); };

    m_boxes.answer = IDNO; // removable drive: No
    v.SetWorkingDirectory();
    EXPECT_FALSE(stored());
    // A refusal must come before the first folder is made, or it would leave an empty root behind.
    EXPECT_FALSE(fs::exists(target));

    removable = false;
    // Tests the limit from both sides: one KB less is refused, and exactly the amount needed is
    // enough.
    freeBytes = (RequiredFreeKB(14, 100) - 1) * 1024; // one KB short
    m_boxes.texts.clear();
    v.SetWorkingDirectory();
    EXPECT_FALSE(stored());
    ASSERT_FALSE(m_boxes.texts.empty());
    EXPECT_EQ(m_boxes.texts.back(), "Not enough disk space");

    freeBytes = RequiredFreeKB(14, 100) * 1024;
    v.SetWorkingDirectory();
    // The path is stored with a slash at its end, which the picked folder did not have.
    EXPECT_EQ(stored().value_or(""), target + "/");
    // The year folder follows from the test clock, which stands in 2024.
    for (const char* f : {"Data", "Data/2024", "Protocol", "Images", "Export", "Config", "SMS", "Web"})
        EXPECT_TRUE(fs::is_directory(target + "/" + f)) << f;
    EXPECT_EQ(std::string(gTVS.szData_Path_buffer), runningRoot); // the running stores keep theirs
    EXPECT_EQ(m_boxes.texts.back(), "Die Einstellungen werden nach Neustart des Programms wirksam");
}

} // namespace
