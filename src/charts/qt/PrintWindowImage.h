#pragma once
// Prints the picture of a window on one page: the line chart, the instruments and the OpenGL
// charts share it. The window's pixels are grabbed (the frame belongs to the window manager and
// is not part of the picture), the print dialog asks for the printer, and one copy is printed,
// scaled to the page less a 50-pixel margin, 50 pixels below the top in portrait orientation,
// centred in landscape.

#include <QString>
#include <functional>

class QPrinter;
class QWidget;

// The print dialog: set up the printer and return true to print. Tests install one that
// chooses a PDF file; the default shows QPrintDialog.
using PrintDialogHook = std::function<bool(QPrinter& printer, QWidget* parent)>;
void SetPrintDialogHook(PrintDialogHook hook);

// 1 when a page was printed, 0 when the dialog was cancelled or printing failed.
int PrintWindowImage(QWidget* window, const QString& documentName);

class QImage;
// The same for a picture the caller took (the OpenGL charts hand in their frame buffer); the
// dialog belongs to parent.
int PrintWindowPicture(const QImage& picture, QWidget* parent, const QString& documentName);
