// The view's commands that write files: window copies, the settings export, the data root, and
// printing of the shown list.

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <cerrno>
#include <filesystem>

#include "core/update/UpdateCheck.h"
#include "core/calendar/Calendar.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Paths.h"
#include "core/settings/RegExport.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/system/ResourceMeters.h"
#include "grid/GridMessages.h"
#include "grid/TabulorixTree.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "ui/FolderDialog.h"
#include "ui/FrameGeometry.h"
#include "ui/MainFrame.h"
#include "ui/TabulVw.h"
#include "ui/TabulorixDoc.h"
#include "ui/ViewFiles.h"
#include "widgets/qt/ProgramMessage.h"

namespace fs = std::filesystem;

namespace {

// Writes the picture through a temporary name in the same folder, then renames it; with
// whiteTransparent every white pixel becomes transparent.
bool WritePng(QImage image, const std::string& path, bool whiteTransparent) {
    if (whiteTransparent) {
        // ARGB32 gives each pixel 32 bits with an alpha byte, which the QRgb pointer below relies
        // on; another format could have a different pixel size or no room for transparency.
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            // The mask leaves alpha out of the test, so only pure white matches: 0xFFFFFFFF
            // becomes 0x00FFFFFF, while 0xFFFEFFFF stays opaque.
            for (int x = 0; x < image.width(); ++x)
                if ((line[x] & 0xFFFFFFu) == 0xFFFFFFu)
                    line[x] = 0x00FFFFFFu;
        }
    }
    // The PNG is encoded in memory first, so a failed encoding returns before the target file is
    // touched.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return false;
    return ReplaceFileAtomically(path, png.constData(), static_cast<std::size_t>(png.size()), 0666, true);
}

} // namespace

// Returns the path that was written, or an empty string when the user cancels or the writing
// fails.
std::string CTabulVw::SaveAsPNG(QWidget* window) {
    if (!window)
        window = QApplication::activeWindow();
    // The list, the view itself and any window that contains the view stand for the main window,
    // so the copy then shows the whole frame and not just a part of it.
    if (!window || window == m_pVisibleList || window->isAncestorOf(this) || window == this)
        window = &m_frame;
    int kind = COPY_OTHER;
    // The kind only steers the proposed file name. A chart accessor may return null, hence the
    // test before each Widget() call; a window that matches none of these stays COPY_OTHER.
    if (window == &m_frame)
        kind = COPY_MAIN;
    else if (LineChart() && window == LineChart()->Widget())
        kind = COPY_LINE_CHART;
    else if (ClassChart() && window == ClassChart()->Widget())
        kind = COPY_CLASS_CHART;
    else if (Chart3D() && window == Chart3D()->Widget())
        kind = COPY_3D_CHART;
    // Grabbed before the file dialog opens, so the picture shows the window as it was when the
    // command ran.
    const QImage picture = window->grab().toImage();
    const std::string proposal = WindowCopyPath(kind);
    std::optional<std::string> chosen;
    // A set m_saveDialog replaces the Qt dialog and receives the same proposal; from it, both no
    // value and an empty string count as cancelled.
    if (m_saveDialog) {
        chosen = m_saveDialog(proposal);
    } else {
        const QString name = QFileDialog::getSaveFileName(this, QString::fromStdString(Str(20652)),
                                                          QString::fromStdString(proposal), "PNG Files (*.png)");
        if (!name.isEmpty())
            chosen = name.toStdString();
    }
    if (!chosen || chosen->empty())
        return {}; // cancelled: nothing is written
    std::string path = *chosen;
    // Only a name without an extension is completed: "copy" becomes "copy.png", while "copy.PNG"
    // stays as typed.
    if (fs::path(path).extension().empty())
        path += ".png";
    const bool shift = Modifiers() & Qt::ShiftModifier;
    if (!WritePng(picture, path, shift)) {
        DebugOut("Error %ld in SaveAsPNG as %s\n", static_cast<long>(errno), proposal.c_str());
        return {};
    }
    return path;
}

// The shown day goes into the name beside the current time. Without a visible list, or with a
// shown day of 0, the current time takes its place.
std::string CTabulVw::WindowCopyPath(int kind) const {
    const std::time_t shownDay = m_pVisibleList ? m_pVisibleList->Tree().m_tShownDay : ProgramClock().Now();
    return WindowCopyName(GetImagesPath(), shownDay ? shownDay : ProgramClock().Now(), ProgramClock().Now(),
                          WindowCopyLabel(kind, gTVS.nViewType));
}

void CTabulVw::OpenWindowCopy() {
    // The copy is a file of the data root's Images folder, named as a saved copy: a fixed name in
    // the shared temporary folder could be a link someone else placed there.
    const std::string path = WindowCopyPath(COPY_MAIN);
    if (WritePng(m_frame.grab().toImage(), path, false))
        ShellExecOpen(path, "", {}, 1, 0, true);
    else
        DebugOut("Error %ld in OpenWindowCopy as %s\n", static_cast<long>(errno), path.c_str());
}

int CTabulVw::ExportSettings() {
    const std::string file = SettingsExportName(GetConfigPath(), ProgramClock().Now());
    // Leading backslashes are stripped because the root is passed separately, as RegRootName:
    // "\\Software\X" would become "Software\X". The empty() test ends the loop for a text made of
    // backslashes alone.
    std::string key = Str(13122);
    while (!key.empty() && key.front() == '\\')
        key.erase(key.begin());
    // A backup leaves the secrets out (the file may be copied about); restoring it keeps them.
    const int ok = ExportRegFile(Settings(), file, key, RegRootName(gTVS.hRegRoot), true);
    // Sent whether or not the export succeeded, and only after ExportRegFile has returned, so what
    // the grid does in response is not part of the exported file.
    if (m_pVisibleList)
        PostProgramMessage(m_pVisibleList, UM_SAVE_DASHBOARD, 0, 0);
    // Success and failure differ here only in the text, not in the icon; a caller has to look at
    // the return value.
    MessageBox(ok ? Str(13123) + GetConfigPath() : Str(13124), GetProgramName(1), MB_ICONINFORMATION);
    return ok;
}

void CTabulVw::SetWorkingDirectory() {
    const std::string root = DataRoot();
    const std::optional<std::string> picked =
        m_pickFolder ? m_pickFolder(root, Str(20937), 0) : PickFolder(this, root, Str(20937), 0);
    // No value means the dialog was cancelled and nothing changes. An empty string is a different
    // answer and leads to the default root below.
    if (!picked)
        return;
    std::string folder = *picked;
    const auto notifyGrid = [this] {
        if (m_pVisibleList)
            m_pVisibleList->Messages().OnPowerBroadcast(PBT_DATAPATH_CHANGED, 0, SPowerStatus{}, false);
    };
    // Catches both the empty string and "/", so the file system root cannot become the data root,
    // and front() and back() below have a character to read.
    if (folder.size() <= 1) {
        // Back to the default data root at the next start.
        Settings().DeleteValue(GetRegKeyName(REG_APPLICATION), "DATA_PATH");
        MessageBox(Str(22047) + "\nDefault Path selected", GetProgramName(1), MB_ICONINFORMATION);
        notifyGrid();
        return;
    }
    // Relative paths are refused, and so is ".." anywhere in the text, even inside a name such as
    // "/data/a..b". The command then ends without a message and the stored path stays.
    if (folder.find("..") != std::string::npos || folder.front() != '/')
        return;
    // The subfolder names are appended directly, so the slash must be there: "/data/x" becomes
    // "/data/x/" and then "/data/x/Export".
    if (folder.back() != '/')
        folder += '/';
    if (IsOnRemovableDrive(folder) && MessageBox(Str(20938), GetProgramName(2), MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    // The free space of the file system the folder will live on.
    std::error_code ec;
    // The chosen folder may not exist yet, so the loop climbs to the nearest ancestor that does.
    // With only "/mnt/big" present, "/mnt/big/new/" goes to "/mnt/big/new" and then to "/mnt/big".
    // The error_code overload keeps exists() from throwing; an error counts as not existing.
    fs::path existing = fs::path(folder);
    while (!existing.empty() && existing != existing.root_path() && !fs::exists(existing, ec))
        existing = existing.parent_path();
    std::uint64_t freeKB = 0, totalKB = 0;
    const bool measured = GetFreeDiskSpaceInKB(existing.string(), freeKB, totalKB) == 1;
    if (!measured)
        DebugOut("Error in GetFreeDiskSpaceInKB %c %d\n", '/', 0);
    // A failed measurement is treated like a full disk, so the root is not moved to a place whose
    // space is unknown.
    if (!measured || freeKB < RequiredFreeKB(gTVS.nStorageDays, gTVS.nLiveStores.load())) {
        MessageBox("Not enough disk space", GetProgramName(2), MB_ICONWARNING);
        return;
    }
    // The folders of the new root are made now; the program moves to it at its next start, so
    // no day is split between two roots and the running stores keep their files.
    const std::time_t now = ProgramClock().Now();
    std::tm tm{};
    localtime_r(&now, &tm);
    // The first failure stops the chain through made &&, but folders created until then remain.
    // "Data" stands before its year folder, which needs it as parent; tm_year counts from 1900, so
    // 125 gives "Data/2025".
    bool made = MakeDirectory(folder) != 0;
    for (const std::string& sub :
         {std::string("Data"), FormatText("Data/%04d", tm.tm_year + 1900), std::string("Protocol"),
          std::string("Images"), std::string("Export"), std::string("Config"), std::string("SMS"), std::string("Web")})
        made = made && MakeDirectory(folder + sub) != 0;
    if (!made)
        return;
    // Stored last, once each folder exists; an earlier return leaves the previous DATA_PATH in
    // force.
    SetRegTextValue(REG_APPLICATION, "DATA_PATH", nullptr, folder);
    MessageBox(Str(22047), GetProgramName(1), MB_ICONINFORMATION);
    notifyGrid();
}

// Collects title, period and label from the shown list and hands them to m_listPrint. The setters
// come before PreparePrinting(), which ends the preparation.
void CTabulVw::OnPreparePrinting() {
    if (!m_pVisibleList)
        return;
    CTabulorixTree& tree = m_pVisibleList->Tree();
    tree.RefreshRootRows();
    // The clamp keeps the index within 0 to 3, whatever m_nRange holds.
    const auto& range = tree.m_aRanges[static_cast<std::size_t>(std::clamp(tree.m_nRange, 0, 3))];
    SPeriodInput in;
    // The year list passes at least 2, other lists pass 1. A year list with m_nShownPeriod 2024
    // gives period 2024 and year 2024; with 1 it gives period 2 and year 0.
    in.nShownPeriod = m_pVisibleList == m_pYearList ? std::max(2, tree.m_nShownPeriod) : 1;
    in.nYear = tree.m_nShownPeriod >= 2 ? tree.m_nShownPeriod : 0;
    in.tFirst = range.nFirst;
    in.tLast = range.nLast;
    in.tShownDay = tree.m_tShownDay;
    in.nClientWidth = 1000; // the long form
    const std::string period = PeriodText(in, CMainFrame::WeekdayAbbreviation, Str(20250), Str(20251));
    // The label stays empty for the year list and for view types outside 0 to 4, so
    // ViewTypeLabelId is asked only within that range.
    const std::string label = m_pVisibleList == m_pYearList || gTVS.nViewType > 4 || gTVS.nViewType < 0
                                  ? std::string()
                                  : Str(ViewTypeLabelId(gTVS.nViewType));
    m_doc.SetTitle(label);
    tree.RefreshAllCells(true, true);
    m_listPrint.SetListCtrl(m_pVisibleList);
    m_listPrint.SetView(this);
    m_listPrint.SetTitle(GetProductTitle());
    m_listPrint.SetSubTitle(period + " " + label);
    m_listPrint.PreparePrinting();
}

// Prepares again on each call, so the output follows the list as it is now. The preparation must
// come first because it sets the title that becomes the document name.
int CTabulVw::PrintListTo(QPrinter& printer) {
    OnPreparePrinting();
    printer.setDocName(QString::fromStdString(m_doc.GetTitle()));
    return m_listPrint.Print(printer);
}

void CTabulVw::PrintList(bool preview) {
    if (!m_pVisibleList)
        return;
    QPrinter printer(QPrinter::HighResolution);
    if (preview) {
        QPrintPreviewDialog dialog(&printer, this);
        // Qt emits paintRequested whenever the preview needs its pages, for instance after a
        // change of paper or orientation, so the whole list is laid out anew for the printer
        // passed in.
        connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { PrintListTo(*p); });
        dialog.exec();
        return;
    }
    // The dialog offers the pages the list fills.
    OnPreparePrinting();
    // This pass only counts pages and is closed again at once. The real print starts over in
    // PrintListTo, since the dialog may change the printer's settings.
    const int pages = m_listPrint.BeginPrinting(printer);
    m_listPrint.EndPrinting();
    QPrintDialog dialog(&printer, this);
    // The maximum is at least 1, which keeps the page range valid when the count is 0.
    dialog.setMinMax(1, std::max(1, pages));
    if (dialog.exec() == QDialog::Accepted)
        PrintListTo(printer);
}
