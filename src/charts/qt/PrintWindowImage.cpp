/*
 * Grabs a window or takes a ready picture, lets the dialog set up the printer and paints the
 * picture on one page. PrintWindowImage only grabs and passes on to PrintWindowPicture, which does
 * the work.
 */
#include "charts/qt/PrintWindowImage.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QWidget>

#include "charts/LineChartPlacement.h"
#include "core/log/DebugOut.h"
#include "core/system/Utilities.h"

namespace {

PrintDialogHook g_printDialog;

bool RunPrintDialog(QPrinter& printer, QWidget* parent) {
    if (g_printDialog)
        return g_printDialog(printer, parent);
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace

void SetPrintDialogHook(PrintDialogHook hook) {
    // Storing an empty hook brings back QPrintDialog.
    g_printDialog = std::move(hook);
}

int PrintWindowImage(QWidget* window, const QString& documentName) {
    if (!window)
        return 0;
    return PrintWindowPicture(window->grab().toImage(), window, documentName);
}

int PrintWindowPicture(const QImage& picture, QWidget* window, const QString& documentName) {
    if (picture.isNull())
        return 0;
    QPrinter printer(QPrinter::HighResolution);
    if (!RunPrintDialog(printer, window))
        return 0;
    // Set after the dialog, so one copy is printed whatever number was chosen there.
    printer.setCopyCount(1);
    printer.setDocName(documentName);
    // Page size and orientation are read after the dialog too, since the user may change them in
    // it.
    const bool portrait = printer.pageLayout().orientation() == QPageLayout::Portrait;
    const SPrintPlacement place =
        PrintPlacement(printer.width(), printer.height(), picture.width(), picture.height(), portrait);
    QPainter painter;
    if (!painter.begin(&printer)) {
        DebugOut("SD E %ld\n", 0L);
        return 0;
    }
    painter.drawImage(QRect(place.x, place.y, place.pw, place.ph), picture);
    painter.end();
    return 1;
}
