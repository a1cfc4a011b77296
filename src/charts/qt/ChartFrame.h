#pragma once
// CChartFrame: the frame that the floating chart windows (the line chart, the OpenGL charts) and
// the instruments share: the caption shown or hidden in place, the fixed arrangement (option 2)
// that keeps a window's place and size, the one colour chooser a window opens at a time, and the
// layout and clipboard commands their menus have alike.

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <string>

#include "core/foundation/Types.h"

class CColorChooser;
class IGridSelection;
class QAbstractScrollArea;
class QMoveEvent;

// The receiver of the list's messages a layout command posts: the grid a chart draws, or the
// object an instrument reports to. Either may be null: nothing is posted then.
class CListMessageTarget {
public:
    CListMessageTarget(IGridSelection* grid) : m_pGrid(grid) {}      // NOLINT(google-explicit-constructor)
    CListMessageTarget(QObject* receiver) : m_pReceiver(receiver) {} // NOLINT(google-explicit-constructor)
    void Post(std::uint32_t message, std::uint32_t lParam) const;

private:
    IGridSelection* m_pGrid = nullptr;
    QObject* m_pReceiver = nullptr;
};

class CChartFrame : public QWidget {
    Q_OBJECT
public:
    bool CaptionShown() const { return !(windowFlags() & Qt::FramelessWindowHint); }

protected:
    using QWidget::QWidget;

    // Shows or hides the caption; the window keeps its geometry and stays shown when it was.
    // false when the caption was so already.
    bool ShowFrameCaption(bool show);
    // Keeps the window at its present size (lock) or lets it be resized again.
    void LockSize(bool lock);
    // With the fixed arrangement (option 2) the window keeps its place and size and a move by
    // the window manager is undone; without it the window moves and resizes freely.
    void ApplyFixedArrangement();
    void moveEvent(QMoveEvent* e) override;

    // Opens the colour chooser at `at` (window coordinates), unless one is open; with a valid
    // `screen` size the chooser stays 170 pixels inside its right and bottom edges.
    void OpenColourChooserAt(QPoint at, COLORREF start, QSize screen);
    // Closes the open colour chooser (later, it may be the sender of the message at hand).
    void CloseColourChooser();
    // The primary screen's size; an invalid size without a screen.
    static QSize PrimaryScreenSize();

    // The menu commands the windows share. `list` receives the list's messages.
    // Load layout: closes the other child windows first unless `shift` (SHIFT held), then loads.
    static void LoadLayout(CListMessageTarget list, bool shift);
    static void SaveLayout(CListMessageTarget list);
    // Toggles and stores the automatic layout ("DASH").
    static void ToggleAutoLayout();
    // Toggles and stores the fixed arrangement ("FD").
    static void ToggleFixedLayout();
    // Toggles and stores the night design ("NIGHTDESIGN").
    static void ToggleNightDesign();
    // Has the list and the main window load the layout anew (after the fixed arrangement
    // changed).
    static void ReloadLayout(CListMessageTarget list, QObject* main);
    static void CopyToClipboard(const std::string& text);
    // The widget that shows a list, to hand on the wheel and key input a chart passes to the
    // list; null for a list no widget shows.
    static QAbstractScrollArea* ListWidget(IGridSelection* list);

    QPointer<CColorChooser> m_pColorChooser;

private:
    QRect m_fixedGeometry; // where the fixed arrangement keeps the window
};
