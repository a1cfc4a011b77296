#pragma once
// Windows the program places itself (dialogs centred on the screen or on another window) are
// kept whole inside the available area of their screen, the part without panels and docks.

#include <QPoint>
#include <QRect>

class QWidget;

// The frame moved the least distance that puts it whole inside the area. A frame wider or
// higher than the area keeps its size and is put at the area's left or top edge, so that its
// title bar and its first buttons stay on the screen. An empty area changes nothing.
QRect KeepInsideArea(QRect frame, const QRect& area);

// The available area of the screen that shows the point, else of the primary screen; empty
// without screens.
QRect AvailableAreaAt(const QPoint& point);

// Places a top-level window with its frame's centre at `centre`, inside the available area of
// the screen there. A window not shown yet takes the size its layout gives it first, as showing
// it would, so that the size placed is the size shown.
void CenterWindowOnScreen(QWidget& window, const QPoint& centre);
