/*
 * Builds and runs the instrument's context menu and applies the colours chosen for it. ShowMenu
 * collects facts from the window, its state and the global options, lets the builders turn them
 * into items and hands the chosen id to RunCommand. A colour command stores its part in
 * m_state.m_nPart and opens the chooser; the colour comes back later as a program message to
 * OnColourChosen, which knows its target only from m_nPart. So the part has to be set before the
 * chooser opens.
 */
#include "charts/qt/AnalogMeter.h"
#include "charts/qt/AnalogMeterShared.h"

#include <QMenu>
#include <algorithm>
#include <cmath>

#include "charts/InstrumentMenus.h"
#include "charts/qt/MenuFill.h"
#include "charts/qt/PrintWindowImage.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/help/WinHelp.h"
#include "core/platform/Paths.h"
#include "core/state/GpsReceiver.h"
#include "core/system/KeyState.h"
#include "core/system/Utilities.h"
#include "core/update/UpdateCheck.h"
#include "widgets/qt/ColorChooser.h"
#include "widgets/qt/ProgramMessage.h"

// The shared parts of the instrument (AnalogMeterShared.h).
using namespace analogmeter;

// ---- colours ----

void CAnalogMeter::OpenColourChooser(QPoint at, dword start) {
    OpenColourChooserAt(at, start, PrimaryScreenSize());
}

void CAnalogMeter::OnColourChosen(dword colour) {
    // Only the low 24 bits are colour: 0xFF4040FF becomes 0x4040FF.
    colour &= 0xFFFFFF;
    const int part = m_state.m_nPart;
    if (part == 12) {
        if (m_pGLFace)
            m_pGLFace->SetPartColour(12, colour);
        const bool gl = m_state.m_bOpenGL;
        m_state.m_bOpenGL = false; // the needle slot, whatever the face
        m_state.SetSlotColour(1, colour, Face());
        // Put back before the repaint below, which draws at once and must not see the temporary
        // value.
        m_state.m_bOpenGL = gl;
        // The grid knows the needle as number 21, not by the part number 12 used here.
        SendToGrid(UM_COLOR_CHOSEN, 21, colour);
    } else if (part >= 0 && part < kSharedColourCount) {
        // A painted face reports the part to the grid and keeps parts 22 and 23 in its own slots 3
        // and 2, the same pairs that the limit and text colour commands open. An OpenGL face
        // stores the colour as shared and posts UM_LOAD_DASHBOARD, the message on which an
        // instrument recomputes its shared colours.
        if (!m_pGLFace) {
            SendToGrid(UM_COLOR_CHOSEN, part, colour);
            if (part == 22)
                m_state.SetSlotColour(3, colour, Face());
            else if (part == 23)
                m_state.SetSlotColour(2, colour, Face());
        } else {
            StoreSharedColour(part, colour);
            PostToGrid(UM_LOAD_DASHBOARD, 0, -2);
        }
    }
    // Reached for any part number, so the chooser closes even when no colour was stored.
    CloseColourChooser();
    m_state.m_bDirty = true;
    repaint();
}

// ---- menus ----

void CAnalogMeter::contextMenuEvent(QContextMenuEvent* e) {
    ShowMenu(ShiftHeld(), e->globalPos());
}

void CAnalogMeter::ShowMenu(bool shortMenu, QPoint global) {
    SInstrumentMenuFacts f;
    f.width = width();
    f.height = height();
    f.captionShown = CaptionShown();
    f.openGL = m_pGLFace != nullptr;
    f.digital = m_state.m_bDigital;
    f.fixed = Fixed();
    SStandardViewFacts v;
    v.width = width();
    v.height = height();
    v.standardSize = GetDefaultSliceHeight();
    v.digital = m_state.m_bDigital;
    v.rotX = m_state.m_fRotX;
    v.rotY = m_state.m_fRotY;
    v.rotZ = m_state.m_fRotZ;
    v.viewDistance = m_state.m_fViewDistance;
    if (const SGPSReceiver* r = ReceiverOfGroup(m_state.m_nGroup))
        v.positionZoom = r->dPositionZoom;
    // In the short menu of a GPS time instrument the Y angle alone decides, and it must be 180,
    // the value StandardView assigns. In all other cases the whole view is compared.
    f.standardView =
        shortMenu && m_state.m_nKind == INSTRUMENT_KIND_GPS_TIME ? m_state.m_fRotY == 180 : IsStandardInstrumentView(v);
    f.coloursAtDefault =
        SharedColoursAtDefault(SharedColour(0), SharedColour(3), SharedColour(5), SharedColour(7), Face());
    f.nightDesign = IsOptionSet(OPT_NIGHT_DESIGN) != 0;
    f.autoLayout = IsOptionSet(OPT_DASHBOARD) != 0;
    f.trackingOption = IsOptionSet(OPT_GLOBE_FLY_TO) != 0;
    f.topmost = m_state.m_bTopmost;
    f.globeItems = (gTVS.dwCategories & CATS_POSITION) != 0 && CtrlHeld();
    // The tick is read atomically because another thread may write it; relaxed order is enough, as
    // only the value itself is used. The clock is cut to unsigned, which at 32 bits wraps after
    // about 49.7 days of milliseconds.
    f.tracking = GlobeTracking(static_cast<unsigned>(ProgramClock().MonotonicMs()),
                               std::atomic_ref<dword>(gTVS.dwLastLiveKmlTick).load(std::memory_order_relaxed));
    f.kind = m_state.m_nKind;
    const std::vector<SMenuItem> items = shortMenu ? BuildInstrumentShortMenu(f) : BuildInstrumentMenu(f);
    QMenu menu(this);
    FillMenu(menu, items);
    // Taken before the menu opens, since exec runs its own event loop and the window could move
    // meanwhile.
    const QPoint local = mapFromGlobal(global);
    QAction* chosen = menu.exec(global);
    // Null when the menu is dismissed without a choice.
    if (chosen)
        RunCommand(chosen->data().toInt(), local);
}

void CAnalogMeter::StandardView() {
    const int s = GetDefaultSliceHeight();
    // A standard size of 150 gives 150 by 50 for a digital instrument and 150 by 150 for an analog
    // one; zero or less leaves the size alone.
    if (s > 0)
        resize(s, m_state.m_bDigital ? s / 3 : s);
    m_state.m_fRotX = 0;
    m_state.m_fRotZ = 0;
    m_state.m_fRotY = m_state.m_nKind == INSTRUMENT_KIND_GPS_TIME ? 180 : 0;
    m_state.m_fViewDistance = -4;
    // The zoom belongs to the receiver of the group, not to this window, so resetting it here
    // reaches whatever else uses that receiver.
    if (SGPSReceiver* r = ReceiverOfGroup(m_state.m_nGroup))
        r->dPositionZoom = 500;
    SavePosition(0);
}

void CAnalogMeter::RunCommand(int id, QPoint at) {
    const int s = GetDefaultSliceHeight();
    switch (id) {
    case IM_CAPTION:
        ShowCaption(!CaptionShown());
        SavePosition(0);
        break;
    case IM_HELP:
        // With CTRL held an OpenGL window tells which OpenGL draws it.
        if (CtrlHeld() && m_pGLFace)
            m_pGLFace->ShowInformation();
        else
            MyWinHelp(0xB0000, 1, 0);
        break;
    case IM_WEB:
    case IM_WEB2:
        ShellExecOpen(GetSupportURL(), std::string(), {}, 1, 0, true);
        break;
    case IM_NEEDLE_COLOUR:
        // The part number here decides which branch OnColourChosen takes when the colour arrives.
        m_state.m_nPart = 12;
        OpenColourChooser(at, m_state.NeedleColour());
        break;
    case IM_LIMIT_COLOUR:
        m_state.m_nPart = 22;
        OpenColourChooser(at, m_state.SlotColour(3));
        break;
    case IM_TEXT_COLOUR:
        m_state.m_nPart = 23;
        OpenColourChooser(at, m_state.SlotColour(2));
        break;
    case IM_RESET_COLOURS:
        // A painted face also has its own text and limit slots to set back; the shared colours are
        // reset for both kinds of face.
        if (!m_pGLFace) {
            m_state.SetSlotColour(2, 0x000000, Face());
            m_state.SetSlotColour(3, 0x4040FF, Face());
        }
        ResetSharedColours(Face(), GetSysColorCached(kSysColourText));
        PostToGrid(UM_LOAD_DASHBOARD, 0, -2);
        Redraw();
        break;
    case IM_STANDARD_VIEW:
        StandardView();
        break;
    case IM_DIGITAL:
        if (s > 0)
            resize(s, s / 3);
        // Set before StandardView, which chooses the height by this flag and would otherwise undo
        // the flat size.
        m_state.m_bDigital = true;
        StandardView();
        break;
    case IM_ANALOG:
        if (s > 0)
            resize(s, s);
        m_state.m_bDigital = false;
        StandardView();
        break;
    case IM_PRINT:
        PrintInstrument();
        break;
    case IM_WINDOW_COPY: {
        // The copy is taken once the menu is gone and the window painted anew.
        QPointer<CAnalogMeter> self(this);
        // The timer is tied to this window, so closing it within the second drops the call.
        // repaint draws at once, so the face is fresh before the message is posted.
        QTimer::singleShot(1000, this, [self] {
            if (!self)
                return;
            self->m_state.m_bDirty = true;
            self->repaint();
            QObject* target = self->m_pGrid ? self->m_pGrid->parent() : nullptr;
            PostProgramMessage(target, UM_SAVE_WINDOW_COPY, 0, 0);
        });
        break;
    }
    case IM_NIGHT:
        ToggleNightDesign();
        PostToGrid(UM_LOAD_DASHBOARD, 0, -2);
        break;
    case IM_LOAD_LAYOUT:
        LoadLayout(m_pGrid.data(), ShiftHeld());
        break;
    case IM_AUTO_LAYOUT:
        ToggleAutoLayout();
        break;
    case IM_SAVE_LAYOUT:
        SaveLayout(m_pGrid.data());
        break;
    case IM_FIX_LAYOUT:
        ToggleFixedLayout();
        ReloadLayout(m_pGrid.data(), parentWidget() ? parentWidget()->window() : nullptr);
        break;
    case IM_TOPMOST: {
        m_state.m_bTopmost = !m_state.m_bTopmost;
        // Changing a window flag hides the widget in Qt, so the visibility is read first and the
        // window shown again afterwards.
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, m_state.m_bTopmost);
        if (visible)
            QWidget::show();
        ApplyFrameVariant(CaptionShown());
        break;
    }
    case IM_SHOW_POSITION:
    case IM_SHOW_MODE:
    case IM_TRACK_POSITION:
    case IM_TRACK_MODE: {
        const int kind = m_state.m_nKind;
        // Kinds outside the GPS range have a group that is no receiver number, so they use
        // receiver 0.
        const int receiver = kind >= KIND_GPS_LONGITUDE && kind <= KIND_GPS_SATELLITES ? m_state.m_nGroup : 0;
        if (g_meterLinks.writeGlobeFile && ReceiverOfGroup(receiver))
            g_meterLinks.writeGlobeFile(receiver);
        break;
    }
    case IM_ROUTE_SHOW:
        SendToGrid(UM_SELECT_ROW_BY_HWND, 0, 0x83);
        SendToGrid(UM_LINE_CHART_ACTION, 0, 4);
        break;
    case IM_RESET_MINMAX:
        // The reset goes by category and kind, not by this window's handle.
        SendToGrid(UM_RESET_VALUES, m_state.m_nCategory, m_state.m_nKind);
        break;
    case IM_CLOSE:
    case IM_EXIT:
        close();
        break;
    case IM_CLOSE_ALL:
        PostToGrid(UM_CLOSE_CHILD_WINDOWS, 0, 0);
        break;
    case IM_MINIMISE:
        PostToGrid(UM_MINIMIZE_RESTORE, 0xF020, 0);
        break;
    case IM_INFO:
        PostToGrid(UM_OPEN_SETTINGS, 0, 7);
        break;
    case IM_OPTIONS:
        PostToGrid(UM_OPEN_SETTINGS, 0, 0);
        break;
    default:
        break;
    }
}
