/*
 * Turns mouse, wheel, key and focus events into changes of the instrument's view, its place on the
 * screen or messages to the grid. A left press picks a part of the OpenGL face and sets
 * m_nMouseMode: 1 for turning the face, 2 for a press that may become a move, 3 once the window
 * has really moved. Mouse moves act on that mode, and the left release saves the position and sets
 * it back to 0. The picked part stays in m_state.m_nPart, where the cursor, the tooltip and the
 * colour code read it later. Program messages arrive through event().
 */
#include "charts/qt/AnalogMeter.h"
#include "charts/qt/AnalogMeterShared.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "charts/InstrumentMenus.h"
#include "charts/qt/PrintWindowImage.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/help/WinHelp.h"
#include "core/state/GpsReceiver.h"
#include "core/system/KeyState.h"
#include "core/system/Utilities.h"
#include "grid/GridSelection.h"
#include "widgets/qt/ProgramMessage.h"

// The shared parts of the instrument (AnalogMeterShared.h).
using namespace analogmeter;

// ---- mouse ----

int CAnalogMeter::PickedPart(QPoint p) {
    // A painted face has nothing to pick, so the answer is 0 and m_nPart keeps what it held.
    if (!m_pGLFace)
        return 0;
    const int part = m_pGLFace->Pick(p);
    // A miss returns the negative number but leaves m_nPart at the last part hit; the double click
    // falls back on that kept value.
    if (part >= 0)
        m_state.m_nPart = part;
    return part;
}

void CAnalogMeter::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    // The middle button holds the mouse grab from press to release and leaves the mouse mode
    // alone.
    if (e->button() == Qt::MiddleButton) {
        grabMouse();
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    m_ptLastMouse = pos;
    const int part = PickedPart(pos);
    if (part == 25) {
        SendToGrid(UM_SELECT_ROW_BY_HWND, static_cast<std::int64_t>(GetHandle()), 3);
        // The lamp is the row's check box: the grid toggles it as its Space key does (a key
        // waits while a row is dragged).
        if (IGridSelection* grid = GridSelection(); grid && !grid->IsDragging())
            grid->RunCommand(GRIDCMD_TOGGLE_CHECK);
        update();
        return;
    }
    SendToGrid(UM_SELECT_ROW_BY_HWND, static_cast<std::int64_t>(GetHandle()), 3);
    // With CTRL the press ends at selecting the row: no mode is set and no drag start is stored.
    if (e->modifiers() & Qt::ControlModifier)
        return;
    raise();
    activateWindow();
    const bool shift = (e->modifiers() & Qt::ShiftModifier) != 0;
    bool drag;
    // Turning needs an OpenGL face, SHIFT and a press inside the inner rectangle; every other
    // press gets mode 2. With SHIFT held, only part 2 also stores a drag start.
    if (m_pGLFace && shift && InstrumentInnerRect(width(), height()).Contains(pos.x(), pos.y())) {
        m_nMouseMode = 1;
        drag = part == 2;
    } else {
        m_nMouseMode = 2;
        if (!Fixed() && g_meterLinks.cursor)
            if (const QCursor* c = g_meterLinks.cursor(241))
                setCursor(*c);
        drag = !shift || part == 2;
    }
    // The start is kept in screen coordinates because local ones shift as the window moves. A null
    // m_rcDragStart is what tells mouseMoveEvent to leave the window where it is.
    if (drag) {
        m_ptDragStart = e->globalPosition().toPoint();
        m_rcDragStart = frameGeometry();
    }
}

void CAnalogMeter::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    // The differences are last minus current, so moving up or left gives positive numbers.
    const int dx = m_ptLastMouse.x() - pos.x(), dy = m_ptLastMouse.y() - pos.y();
    const bool shift = (e->modifiers() & Qt::ShiftModifier) != 0;
    if (e->buttons() == Qt::NoButton && m_nMouseMode <= 0)
        UpdateCursor(pos);
    // SHIFT holds up a window move (modes 2 and 3) but not turning. The move is measured from the
    // drag start, so the window catches up when SHIFT is let go.
    if (m_nMouseMode <= 0 || (shift && m_nMouseMode != 1))
        return;
    m_ptLastMouse = pos;
    if (m_nMouseMode == 1 && m_state.m_nFontHeight > 12) {
        if (e->buttons() == Qt::LeftButton) {
            if (shift) {
                // Moving 7 pixels down gives a dy of -7, and -7 / 2 is -3 in whole numbers, so the
                // X angle grows by 3.
                m_state.SetRotation(static_cast<int>(m_state.m_fRotX) - dy / 2,
                                    static_cast<int>(m_state.m_fRotY) - dx / 2);
                if (m_pGLFace)
                    m_pGLFace->Repaint();
            }
        } else {
            // Reached when the held buttons are anything but the left one alone, for instance left
            // and right together. Moving up 50 pixels lowers the distance by 0.5, from -4 to -4.5.
            m_state.m_fViewDistance -= static_cast<float>(dy) / 100;
            if (m_pGLFace)
                m_pGLFace->Repaint();
        }
        return;
    }
    // A fixed arrangement and a window kept in the foreground stay where they are.
    if (Fixed() || m_state.m_bTopmost || m_rcDragStart.isNull())
        return;
    const QPoint g = e->globalPosition().toPoint();
    const QPoint d = g - m_ptDragStart;
    // A shift of one pixel from the press still counts as a click: (1, -1) is ignored, (2, 0)
    // starts the move.
    if (std::abs(d.x()) <= 1 && std::abs(d.y()) <= 1)
        return;
    // The angles follow the window's place on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        const QRect f = frameGeometry();
        // The test avoids dividing by zero when the frame is as high as the screen. With a screen
        // height of 1080 and a frame height of 280, a top of 0 gives 2, 400 gives 1 and 800 gives
        // 0; the clamp matters once the window leaves the screen.
        if (s.height() != f.height())
            m_state.m_fRotX = std::clamp(2.0f - 2.0f * f.top() / float(s.height() - f.height()), -45.0f, 45.0f);
        // From the left edge to the right one the Y angle runs from 2 to -2. A face already turned
        // by 90 or more keeps its angle, such as the GPS time face that StandardView sets to 180.
        if (m_state.m_fRotY < 90 && s.width() != f.width())
            m_state.m_fRotY = std::clamp(2.0f - 4.0f * f.left() / float(s.width() - f.width()), -45.0f, 180.0f);
    }
    m_nMouseMode = 3;
    m_state.m_bDirty = true;
    // The snapper pulls the new place to the screen's edges and the program's other windows.
    const QRect proposed(m_rcDragStart.topLeft() + d, m_rcDragStart.size());
    // The proposal is the start frame plus the whole offset, so earlier snaps do not add up: a
    // start at (100, 100) pulled by (30, 0) proposes (130, 100) wherever the last snap put the
    // window. Only the corner is taken, the size stays.
    move(m_snapper.SnapWindowRect(this, proposed).topLeft());
    update();
}

void CAnalogMeter::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::MiddleButton) {
        releaseMouse();
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    m_ptLastMouse = QPoint();
    if (m_nMouseMode == 3)
        m_state.m_bDirty = true;
    SavePosition(0);
    m_nMouseMode = 0;
    // A press that starts no drag does not touch this field, so a frame left over here would let
    // the next move pull the window from an old start.
    m_rcDragStart = QRect();
    unsetCursor();
}

void CAnalogMeter::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || Fixed())
        return;
    const QPoint pos = e->position().toPoint();
    const int picked = PickedPart(pos);
    // On an OpenGL face a miss counts as the last part hit, while a painted face is always part 0.
    const int part = m_pGLFace ? (picked >= 0 ? picked : m_state.m_nPart) : 0;
    if (!m_pGLFace)
        m_state.m_nPart = 0;
    if (part == 25) {
        ReadRow();
        SetRowMark(!m_state.m_bMarked);
        if (m_pGLFace)
            m_pGLFace->Repaint();
        update();
        SendToGrid(UM_SELECT_ROW_BY_HWND, static_cast<std::int64_t>(GetHandle()), 0x83);
        return;
    }
    // Outside the inner rectangle the click means shared colour 0, whatever was picked. m_nPart is
    // set before the chooser opens because OnColourChosen reads it to learn what to colour.
    if (!InstrumentInnerRect(width(), height()).Contains(pos.x(), pos.y())) {
        m_state.m_nPart = 0;
        OpenColourChooser(pos, SharedColour(0));
        return;
    }
    if (part < 1 || part == 3) {
        if (e->modifiers() & Qt::ShiftModifier) {
            PostToGrid(UM_CLOSE_CHILD_WINDOWS, 0, 0);
        } else if (m_state.m_bDigital || InstrumentKeepsCaption(width(), height())) {
            ShowCaption(true);
            SavePosition(0);
        } else {
            close();
        }
    } else if (part == 12) {
        // Part 12 starts from the needle's own colour instead of a shared one, matching the
        // separate branch in OnColourChosen. Other numbers from kSharedColourCount upwards do
        // nothing.
        OpenColourChooser(pos, m_state.NeedleColour());
    } else if (part < kSharedColourCount) {
        OpenColourChooser(pos, SharedColour(part));
    }
}

void CAnalogMeter::wheelEvent(QWheelEvent* e) {
    const int delta = e->angleDelta().y();
    SGPSReceiver* receiver = ReceiverOfGroup(m_state.m_nGroup);
    const bool altitude = m_state.m_nKind == INSTRUMENT_KIND_GPS_ALTITUDE;
    if (altitude && receiver)
        receiver->dPositionZoom = WheelPositionZoom(receiver->dPositionZoom, delta);
    if (e->modifiers() & Qt::ShiftModifier) {
        m_state.m_fViewDistance = WheelViewDistance(m_state.m_fViewDistance, delta);
        if (m_pGLFace)
            m_pGLFace->Repaint();
        return;
    }
    if (!altitude) {
        QObject* target = m_pGrid ? m_pGrid->parent() : nullptr;
        if (target) {
            // sendEvent delivers before it returns, so a copy on the stack lives long enough.
            QWheelEvent copy(e->position(), e->globalPosition(), e->pixelDelta(), e->angleDelta(), e->buttons(),
                             e->modifiers(), e->phase(), e->inverted());
            QCoreApplication::sendEvent(target, &copy);
        }
        return;
    }
    if (receiver)
        receiver->dPositionZoom = WheelPositionZoom(receiver->dPositionZoom, delta);
}

// ---- cursor ----

const QCursor* CAnalogMeter::Cursor(int id) const {
    // The result is null when the link is not set or has no such cursor, so callers test it before
    // use.
    return g_meterLinks.cursor ? g_meterLinks.cursor(id) : nullptr;
}

void CAnalogMeter::UpdateCursor(QPoint point) {
    PickedPart(point);
    const int part = m_state.m_nPart;
    const QCursor* shown = nullptr;
    if (part == 25)
        shown = Cursor(239);
    // SHIFT changes the cursor only from a font height of 13, the same limit that mouseMoveEvent
    // puts on turning; below it the plain cursor stays as long as cursor 207 exists.
    const bool plain = (Cursor(207) && m_state.m_nFontHeight < 13) || !ShiftHeld();
    if (!shown && !plain) {
        // SHIFT: the colour parts in the part view, else turning over an OpenGL face.
        if (part >= 4 && part < kSharedColourCount && gTVS.nViewType == 3)
            shown = Cursor(219);
        else if (m_pGLFace && InstrumentInnerRect(width(), height()).Contains(point.x(), point.y()))
            shown = Cursor(231);
    }
    // Kept for TooltipText. Testing shown first matters: if cursor 231 is missing, both sides
    // would be null and compare as equal.
    m_bTurnCursor = shown && shown == Cursor(231);
    if (shown)
        setCursor(*shown);
    else
        unsetCursor();
}

// ---- keys and focus ----

void CAnalogMeter::keyPressEvent(QKeyEvent* e) {
    // Null if there is no grid or it is not a widget, hence the tests before each use.
    QWidget* grid = qobject_cast<QWidget*>(m_pGrid.data());
    switch (e->key()) {
    case Qt::Key_F1:
        MyWinHelp(20323, 1, 0);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (e->modifiers() & Qt::ShiftModifier) {
            // No system menu here: the short menu opens in its place.
            ShowMenu(true, mapToGlobal(QPoint(0, 0)));
            return;
        }
        if (grid)
            grid->setFocus();
        close();
        return;
    case Qt::Key_Space:
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        // The grid takes the focus and gets a copy of this key, so the first key press already
        // acts there and the following ones reach it directly.
        if (grid) {
            grid->setFocus();
            QKeyEvent copy(QEvent::KeyPress, e->key(), e->modifiers(), e->text());
            QCoreApplication::sendEvent(grid, &copy);
        }
        return;
    case Qt::Key_W:
        m_state.m_bWireframe = !m_state.m_bWireframe;
        if (m_pGLFace)
            m_pGLFace->Repaint();
        return;
    default:
        QWidget::keyPressEvent(e);
    }
}

void CAnalogMeter::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    if (QWidget* main = parentWidget() ? parentWidget()->window() : nullptr)
        if (main->isMinimized())
            main->showNormal();
    gTVS.nFocusNodeKind = m_state.m_nKind;
    // The row is found by a hash of id and channel: the id "ABCDEFG" with channel 2 hashes
    // "ABCDEFG_2". Ids of six characters or fewer are skipped, and so is everything while the tree
    // is being rebuilt.
    if (m_state.m_strId.size() > 6 && !IsOptionSet(OPT_TREE_REBUILDING) && m_pGrid) {
        const std::string key = m_state.m_strId + "_" + std::to_string(m_state.m_nChannel);
        if (QObject* parent = m_pGrid->parent())
            SendProgramMessage(parent, UM_SELECT_ROW_BY_SHORTID, HashString(key), 3);
    }
    repaint();
    gTVS.dwActionFlags |= ACTION_INSTRUMENT_SELECTED;
    SetLastInstrumentColour(m_state.NeedleColour());
}

void CAnalogMeter::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
    // Qt sends focus-out to the old widget before focus-in to the new one, so going from one
    // instrument to another ends with the new kind set.
    gTVS.nFocusNodeKind = 0;
}

std::string CAnalogMeter::TooltipText(bool overClient) {
    SInstrumentTipFacts f;
    f.fixed = Fixed();
    f.focused = hasFocus();
    f.part = m_pGLFace ? m_state.m_nPart : 3; // a painted face has no parts
    f.captionShown = CaptionShown();
    f.overClient = overClient;
    const QRect frame = frameGeometry();
    f.width = frame.width();
    f.height = frame.height();
    f.turnCursor = m_bTurnCursor;
    f.unit = m_state.m_strUnit;
    if (const CItemInfo* info = OwnRow()) {
        // Name, location and the recorded extremes with their times, as the row shows them.
        f.name = info->GetSubItem(2);
        f.location = info->GetSubItem(4);
        f.minimum = info->GetSubItem(17);
        f.minimumTime = info->GetSubItem(18);
        f.maximum = info->GetSubItem(19);
        f.maximumTime = info->GetSubItem(20);
    } else {
        // Without a row the caption and the state's own limits stand in; location and both times
        // are not filled.
        f.name = m_state.m_strCaption;
        f.minimum = CInstrumentState::TickLabel(m_state.m_dMin, 1);
        f.maximum = CInstrumentState::TickLabel(m_state.m_dMax, 1);
    }
    return InstrumentTooltip(f);
}

bool CAnalogMeter::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Paint:
    case QEvent::WindowActivate:
        // The window manager's frame shows itself through these (it maps and moves the window);
        // the fit waits for the event loop, outside the event being handled.
        if (!m_placedFrame.isNull())
            QMetaObject::invokeMethod(this, &CAnalogMeter::KeepPlacedFrame, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    // Every program message ends in this block, unknown ones included: they are reported as
    // handled and do not reach QWidget::event.
    if (e->type() == CProgramMessage::EventType()) {
        auto* m = static_cast<CProgramMessage*>(e);
        switch (m->Message()) {
        case UM_COLOR_CHOSEN:
            OnColourChosen(m->LParam());
            return true;
        case UM_CLOSE_COLOR_CHOOSER:
            CloseColourChooser();
            return true;
        case UM_SAVE_DASHBOARD:
            SavePosition(-1);
            return true;
        case UM_LOAD_DASHBOARD:
            RecomputeSharedColours();
            if (m_pGLFace)
                m_pGLFace->Repaint(); // the shared colours may have changed
            update();
            return true;
        default:
            return true;
        }
    }
    if (e->type() == QEvent::ToolTip) {
        auto* h = static_cast<QHelpEvent*>(e);
        QToolTip::showText(h->globalPos(), QString::fromStdString(TooltipText(true)), this);
        return true;
    }
    return QWidget::event(e);
}
