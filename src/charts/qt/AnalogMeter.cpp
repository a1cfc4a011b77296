#include "charts/qt/AnalogMeter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "charts/InstrumentMenus.h"
#include "charts/InstrumentScene.h"
#include "charts/qt/MenuFill.h"
#include "charts/qt/PrintWindowImage.h"
#include "core/update/UpdateCheck.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "core/platform/Paths.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/state/GpsReceiver.h"
#include "core/system/KeyState.h"
#include "core/system/Utilities.h"
#include "grid/GridSelection.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"
#include "widgets/qt/ColorChooser.h"
#include "widgets/qt/ProgramMessage.h"

namespace {

constexpr int kSysColourFace = 15; // the system face colour of the cache
constexpr int kSysColourText = 18; // the system text colour

SInstrumentLinks g_meterLinks;

dword Face() {
    return GetSysColorCached(kSysColourFace) & 0xFFFFFF;
}

bool ShiftHeld() {
    return IsModifierKeyDown(MODKEY_SHIFT);
}

bool CtrlHeld() {
    return IsModifierKeyDown(MODKEY_CONTROL);
}

bool Fixed() {
    return IsOptionSet(OPT_FRAME_STYLE) != 0;
}

std::string FormatWithName(int id, const std::string& name) {
    std::string text = Str(id);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, name);
    return text;
}

} // namespace

void SetInstrumentLinks(SInstrumentLinks links) {
    g_meterLinks = std::move(links);
}

CAnalogMeter* CreateAnalogMeter(const SInstrumentSetup& setup, QObject* grid, QWidget* owner) {
    return new CAnalogMeter(setup, grid, owner);
}

CAnalogMeter::CAnalogMeter(const SInstrumentSetup& setup, QObject* grid, QWidget* owner)
    : CChartFrame(owner ? owner->window() : nullptr, Qt::Tool), m_pGrid(grid) {
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    m_state.m_nImage = setup.nIcon;
    m_state.m_nGroup = setup.nGroup;
    m_state.m_nAdapterKind = setup.nAdapterKind;
    m_state.SetKind(setup.nType);
    m_state.m_dValue = setup.dScaleEnd;
    const SRect& rc = setup.rc;
    setGeometry(rc.left, rc.top, std::max(1, rc.Width()), std::max(1, rc.Height()));

    // The face: OpenGL when option 5, the keys and the shared set-up allow it and a face is
    // installed that can be set up; else the painted face, silently. With OpenGL drawing on, the
    // shared set-up runs before the choice, as the first OpenGL window of the program finds it
    // not yet done.
    const bool useOpenGL = IsOptionSet(OPT_OPENGL) != 0;
    if (useOpenGL && InstrumentPixelFormatState() == 0)
        SetUpInstrumentGL();
    m_state.m_bOpenGL = ChooseInstrumentFace(useOpenGL, CtrlHeld(), ShiftHeld(), InstrumentPixelFormatState()) ==
                        EInstrumentFace::OpenGLCandidate;
    SetUpFace();
    gTVS.dwActionFlags |= ACTION_INSTRUMENT_OPENED;
    ApplyFrameVariant(InstrumentKeepsCaption(width(), height()));
    RecomputeSharedColours();
    show();
    raise();
    MoveTo(setup.rc); // the rectangle is the window's, frame included
    connect(&m_timer, &QTimer::timeout, this, &CAnalogMeter::OnTimer);
    m_timer.start(InstrumentTimerMs(m_state.m_nKind, m_state.m_bDamped));
}

CAnalogMeter::~CAnalogMeter() {
    m_timer.stop();
    if (m_pColorChooser)
        delete m_pColorChooser.data();
    SendToGrid(UM_CHILD_DESTROY, static_cast<std::int64_t>(GetHandle()), 0);
    gTVS.dwActionFlags |= m_state.m_bOpenGL ? ACTION_GL_INSTRUMENT_CLOSED : ACTION_INSTRUMENT_CLOSED;
}

void CAnalogMeter::SetUpFace() {
    m_pGLFace.reset();
    if (!m_state.m_bOpenGL)
        return;
    // A candidate whose shared set-up has not succeeded yet runs it first.
    if (InstrumentPixelFormatState() < 1 && !SetUpInstrumentGL()) {
        FallBackToPainted();
        return;
    }
    InstrumentGLFaceMaker maker = GetInstrumentGLFaceMaker();
    m_pGLFace.reset(maker ? maker(this, m_state) : nullptr);
    if (!m_pGLFace) {
        FallBackToPainted();
        return;
    }
    PlaceGLFace();
    if (QWidget* w = m_pGLFace->Widget())
        w->show();
    // The OpenGL face's text size: turning with the mouse needs it above 12.
    m_state.m_nFontHeight = ViewFontHeight(height());
}

void CAnalogMeter::PlaceGLFace() {
    // Without a caption the window draws its 1-pixel border around the OpenGL face.
    if (QWidget* w = m_pGLFace ? m_pGLFace->Widget() : nullptr)
        w->setGeometry(CaptionShown() ? rect() : rect().adjusted(1, 1, -1, -1));
}

void CAnalogMeter::FallBackToPainted() {
    m_pGLFace.reset();
    m_state.m_bOpenGL = false;
    m_state.m_bDirty = true;
}

void CAnalogMeter::RecomputeSharedColours() {
    if (m_state.m_bOpenGL)
        gTVS.adwColors[0] = Face();
    gTVS.adwColors[20] = ContrastTextColour(Face());
    m_state.m_bDirty = true;
}

std::uintptr_t CAnalogMeter::GetHandle() const {
    // The window's whole address: the grid's messages carry it unshortened.
    return reinterpret_cast<std::uintptr_t>(static_cast<const QWidget*>(this));
}

void CAnalogMeter::PostToGrid(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) {
    PostProgramMessage(m_pGrid, message, static_cast<std::uint64_t>(wParam), static_cast<std::uint32_t>(lParam));
}

void CAnalogMeter::SendToGrid(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) {
    if (m_pGrid)
        SendProgramMessage(m_pGrid, message, static_cast<std::uint64_t>(wParam), static_cast<std::uint32_t>(lParam));
}

// ---- settings operations ----

void CAnalogMeter::CloseWindow() {
    // The grid asks and has forgotten the window already; telling it again from inside its own
    // walk (or from a row being destroyed) would walk a tree that is changing.
    m_pGrid = nullptr;
    close();
}

void CAnalogMeter::BringToTop() {
    show();
    raise();
}

void CAnalogMeter::MoveTo(const SRect& rc) {
    const QRect frame = frameGeometry();
    const int dw = frame.width() - width(), dh = frame.height() - height();
    move(rc.left, rc.top);
    resize(std::max(1, rc.Width() - dw), std::max(1, rc.Height() - dh));
}

void CAnalogMeter::SetRotation(const std::array<int, 4>& angles) {
    m_state.SetRotation(angles[0], angles[1]);
    if (m_pGLFace)
        m_pGLFace->Repaint();
}

void CAnalogMeter::SetItemIdentity(const std::string& id, int channel, int type, int category) {
    m_state.m_strId = id;
    m_state.m_nChannel = channel;
    m_state.SetKind(type);
    m_state.m_nCategory = category;
    m_state.m_bDirty = true;
    m_timer.setInterval(InstrumentTimerMs(m_state.m_nKind, m_state.m_bDamped));
}

void CAnalogMeter::SetCaption(const std::string& text) {
    m_state.m_strCaption = text;
    m_state.m_bDirty = true;
    const QRect frame = frameGeometry();
    ApplyFrameVariant(InstrumentKeepsCaption(frame.width(), frame.height()));
    UpdateCaptionText();
}

void CAnalogMeter::UpdateCaptionText() {
    std::string text = FormatWithName(22030, m_state.m_strCaption);
    const QFontMetrics fm(QApplication::font(this));
    if (fm.horizontalAdvance(QString::fromStdString(text)) > width() - 10)
        text = FormatWithName(22031, m_state.m_strCaption);
    const QString title = QString::fromStdString(text);
    if (title != windowTitle())
        setWindowTitle(title);
}

void CAnalogMeter::SetTitle(const std::string& text) {
    m_state.m_strTitle = text;
    m_state.m_bDirty = true;
}

void CAnalogMeter::SetColor(int slot, std::uint32_t colour) {
    m_state.SetSlotColour(slot, colour, Face());
    if (m_pGLFace && slot == 1)
        m_pGLFace->SetPartColour(12, colour);
}

void CAnalogMeter::SetValue(double value) {
    ReadRow();
    const bool repaint = m_state.FeedValue(value);
    if (m_pGLFace) {
        if (repaint)
            m_pGLFace->Repaint();
        return;
    }
    if (!m_static.isNull())
        update();
}

void CAnalogMeter::SetOption(int option, bool on) {
    m_state.SetOption(option, on);
}

void CAnalogMeter::SetRange(double start, double end) {
    m_state.SetRange(start, end);
}

void CAnalogMeter::SetUnit(const std::string& unit) {
    m_state.SetUnit(unit);
}

void CAnalogMeter::SetLimits(double lower, double upper) {
    m_state.SetLimits(lower, upper);
}

void CAnalogMeter::SetScaleDecimals(int decimals) {
    m_state.m_nScaleDecimals = decimals;
    m_state.m_bDirty = true;
}

void CAnalogMeter::SetValueDecimals(int decimals) {
    m_state.m_nValueDecimals = decimals;
    m_state.m_bDirty = true;
}

void CAnalogMeter::Redraw() {
    ReadRow();
    m_state.m_bDirty = true;
    if (m_pGLFace)
        m_pGLFace->Repaint();
    repaint();
}

void CAnalogMeter::ApplyFrameStyle(int style) {
    m_state.m_nFrameStyle = static_cast<unsigned>(style);
    ApplyFrameVariant((style & 1) == 0);
    m_state.m_bDirty = true;
    update();
}

void CAnalogMeter::Restyle(bool /*thin*/) {
    // The fixed arrangement keeps size; the caption follows the instrument's own flag.
    ApplyFrameVariant(CaptionShown());
    m_state.m_bDirty = true;
    update();
}

void CAnalogMeter::SaveArrangement(std::int64_t /*wParam*/, std::int64_t /*lParam*/) {
    SavePosition(-1);
}

void CAnalogMeter::ApplyFrameVariant(bool withCaption) {
    if (ShowFrameCaption(withCaption))
        PlaceGLFace();
    // A fixed arrangement and a window kept in the foreground keep the window's size.
    LockSize(Fixed() || m_state.m_bTopmost);
}

void CAnalogMeter::ShowCaption(bool show) {
    ApplyFrameVariant(show);
    m_state.m_bDirty = true;
}

// ---- stored place ----

void CAnalogMeter::SavePosition(int mode) {
    if (ShiftHeld() || isMinimized())
        return;
    int kind = m_state.m_nCategory;
    if (kind == CAT_TARVELIN && m_state.m_nAdapterKind == ADAPTER_USB)
        kind = REG_USB_ADAPTER;
    const std::string key = GetRegKeyName(kind, m_state.m_strId.c_str(), m_state.m_nGroup);
    CSettingsStore& settings = Settings();
    if (key.empty() || settings.IsReadOnly() || !settings.CreateKey(key))
        return;
    const QRect g = frameGeometry();
    const SRect window{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    const SRect rc = StoredInstrumentRect(window, Desktop().WorkAreaNearest(window));
    const std::string name = InstrumentPositionName(mode, m_state.m_nChannel);
    bool ok =
        settings.SetValue(key, name, InstrumentPositionText(rc, m_state.m_fRotX, m_state.m_fRotY, m_state.m_fRotZ));
    if (CaptionShown())
        m_state.m_nFrameStyle &= ~1u;
    else
        m_state.m_nFrameStyle |= 1u;
    ok = settings.SetValue(key, "IT", std::to_string(static_cast<int>(m_state.m_nFrameStyle))) && ok;
    if (!ok)
        DebugOut("Error %ld in SavePosition\n", 0L);
    m_state.m_bDirty = true;
    if (!(rc == window))
        MoveTo(rc);
    gTVS.dwActionFlags |= ACTION_INSTRUMENT_MOVED;
}

// ---- timer ----

void CAnalogMeter::OnTimer() {
    if (m_state.TimerStep() && m_pGLFace)
        m_pGLFace->Repaint();
}

// ---- painting ----

void CAnalogMeter::paintEvent(QPaintEvent* /*e*/) {
    if (m_pGLFace) {
        if (!CaptionShown()) {
            QPainter p(this);
            p.setPen(Qt::black);
            p.drawRect(rect().adjusted(0, 0, -1, -1));
        }
        return;
    }
    DrawFace(true);
    QPainter p(this);
    p.drawImage(0, 0, m_static);
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.drawImage(0, 0, m_dynamic);
}

void CAnalogMeter::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    m_state.m_bDirty = true;
    if (!m_state.m_bTopmost && CaptionShown()) {
        if (!InstrumentKeepsCaption(width(), height()))
            ApplyFrameVariant(false);
        else
            UpdateCaptionText();
    }
    if (m_pGLFace && m_pGLFace->Widget()) {
        PlaceGLFace();
        m_state.m_nFontHeight = ViewFontHeight(height());
    }
}

void CAnalogMeter::changeEvent(QEvent* e) {
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ApplicationPaletteChange) {
        // New system colours: the shared set-up runs again and the OpenGL face is made anew; when
        // the set-up fails the painted face takes over.
        if (m_pGLFace) {
            FallBackToPainted();
            m_state.m_bOpenGL = SetUpInstrumentGL();
            SetUpFace();
        }
        RecomputeSharedColours();
        repaint();
    }
    QWidget::changeEvent(e);
}

int CAnalogMeter::PrintInstrument() {
    // An OpenGL face hands in its frame buffer; the painted face is grabbed from the window.
    if (m_pGLFace)
        return PrintWindowPicture(m_pGLFace->Grab(), this, QStringLiteral("Tarvelin-AnalogInstrument"));
    repaint();
    return PrintWindowImage(this, QStringLiteral("Tarvelin-AnalogInstrument"));
}

// ---- closing ----

void CAnalogMeter::closeEvent(QCloseEvent* e) {
    SendToGrid(UM_CHILD_DESTROY, static_cast<std::int64_t>(GetHandle()), 0);
    if (ShiftHeld())
        PostToGrid(UM_CLOSE_CHILD_WINDOWS, 0, 0);
    e->accept();
}

// ---- mouse ----

int CAnalogMeter::PickedPart(QPoint p) {
    if (!m_pGLFace)
        return 0;
    const int part = m_pGLFace->Pick(p);
    if (part >= 0)
        m_state.m_nPart = part;
    return part;
}

void CAnalogMeter::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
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
    if (e->modifiers() & Qt::ControlModifier)
        return;
    raise();
    activateWindow();
    const bool shift = (e->modifiers() & Qt::ShiftModifier) != 0;
    bool drag;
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
    if (drag) {
        m_ptDragStart = e->globalPosition().toPoint();
        m_rcDragStart = frameGeometry();
    }
}

void CAnalogMeter::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    const int dx = m_ptLastMouse.x() - pos.x(), dy = m_ptLastMouse.y() - pos.y();
    const bool shift = (e->modifiers() & Qt::ShiftModifier) != 0;
    if (e->buttons() == Qt::NoButton && m_nMouseMode <= 0)
        UpdateCursor(pos);
    if (m_nMouseMode <= 0 || (shift && m_nMouseMode != 1))
        return;
    m_ptLastMouse = pos;
    if (m_nMouseMode == 1 && m_state.m_nFontHeight > 12) {
        if (e->buttons() == Qt::LeftButton) {
            if (shift) {
                m_state.SetRotation(static_cast<int>(m_state.m_fRotX) - dy / 2,
                                    static_cast<int>(m_state.m_fRotY) - dx / 2);
                if (m_pGLFace)
                    m_pGLFace->Repaint();
            }
        } else {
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
    if (std::abs(d.x()) <= 1 && std::abs(d.y()) <= 1)
        return;
    // The angles follow the window's place on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        const QRect f = frameGeometry();
        if (s.height() != f.height())
            m_state.m_fRotX = std::clamp(2.0f - 2.0f * f.top() / float(s.height() - f.height()), -45.0f, 45.0f);
        if (m_state.m_fRotY < 90 && s.width() != f.width())
            m_state.m_fRotY = std::clamp(2.0f - 4.0f * f.left() / float(s.width() - f.width()), -45.0f, 180.0f);
    }
    m_nMouseMode = 3;
    m_state.m_bDirty = true;
    // The snapper pulls the new place to the screen's edges and the program's other windows.
    const QRect proposed(m_rcDragStart.topLeft() + d, m_rcDragStart.size());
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
    m_rcDragStart = QRect();
    unsetCursor();
}

void CAnalogMeter::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || Fixed())
        return;
    const QPoint pos = e->position().toPoint();
    const int picked = PickedPart(pos);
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
    return g_meterLinks.cursor ? g_meterLinks.cursor(id) : nullptr;
}

void CAnalogMeter::UpdateCursor(QPoint point) {
    PickedPart(point);
    const int part = m_state.m_nPart;
    const QCursor* shown = nullptr;
    if (part == 25)
        shown = Cursor(239);
    const bool plain = (Cursor(207) && m_state.m_nFontHeight < 13) || !ShiftHeld();
    if (!shown && !plain) {
        // SHIFT: the colour parts in the part view, else turning over an OpenGL face.
        if (part >= 4 && part < kSharedColourCount && gTVS.nViewType == 3)
            shown = Cursor(219);
        else if (m_pGLFace && InstrumentInnerRect(width(), height()).Contains(point.x(), point.y()))
            shown = Cursor(231);
    }
    m_bTurnCursor = shown && shown == Cursor(231);
    if (shown)
        setCursor(*shown);
    else
        unsetCursor();
}

// ---- the row's check box ----

IGridSelection* CAnalogMeter::GridSelection() const {
    return dynamic_cast<IGridSelection*>(m_pGrid.data());
}

CItemInfo* CAnalogMeter::OwnRow() const {
    IGridSelection* grid = GridSelection();
    if (!grid)
        return nullptr;
    const IInstrumentWindow* self = this;
    CItemInfo* found = nullptr;
    // The UI thread reads the tree without the lock: no other thread changes it.
    ForEachItem(grid->Tree(), [&](CTreeItem*, CTreeItem* node) {
        if (InstrumentOf(node->GetInfo()) != self)
            return true;
        found = node->GetInfo();
        return false;
    });
    return found;
}

void CAnalogMeter::ReadRow() {
    const CItemInfo* info = OwnRow();
    if (!info)
        return;
    m_state.m_bMarked = (info->m_nFlags & CItemInfo::kCheckFlag) != 0;
    m_state.m_dMin = CellNumber(info->GetSubItem(17));
    m_state.m_dMax = CellNumber(info->GetSubItem(19));
}

void CAnalogMeter::SetRowMark(bool on) {
    IGridSelection* grid = GridSelection();
    CItemInfo* info = OwnRow();
    if (!grid || !info)
        return;
    CTabulorixTree& tree = grid->Tree();
    const IInstrumentWindow* self = this;
    int row = -1;
    for (int r = 0; r < tree.GetRowCount() && row < 0; ++r)
        if (InstrumentOf(tree.GetItemInfo(tree.GetTreeItem(r))) == self)
            row = r;
    if (row >= 0) {
        tree.SetRowChecked(row, on); // the shown row's box follows
    } else {
        CTreeWriteLock lock(tree.Lock());
        info->m_nFlags = on ? (info->m_nFlags | CItemInfo::kCheckFlag) : (info->m_nFlags & ~CItemInfo::kCheckFlag);
    }
    m_state.m_bMarked = on;
}

// ---- keys and focus ----

void CAnalogMeter::keyPressEvent(QKeyEvent* e) {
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
        f.name = m_state.m_strCaption;
        f.minimum = CInstrumentState::TickLabel(m_state.m_dMin, 1);
        f.maximum = CInstrumentState::TickLabel(m_state.m_dMax, 1);
    }
    return InstrumentTooltip(f);
}

bool CAnalogMeter::event(QEvent* e) {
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

// ---- colours ----

void CAnalogMeter::OpenColourChooser(QPoint at, dword start) {
    OpenColourChooserAt(at, start, PrimaryScreenSize());
}

void CAnalogMeter::OnColourChosen(dword colour) {
    colour &= 0xFFFFFF;
    const int part = m_state.m_nPart;
    if (part == 12) {
        if (m_pGLFace)
            m_pGLFace->SetPartColour(12, colour);
        const bool gl = m_state.m_bOpenGL;
        m_state.m_bOpenGL = false; // the needle slot, whatever the face
        m_state.SetSlotColour(1, colour, Face());
        m_state.m_bOpenGL = gl;
        SendToGrid(UM_COLOR_CHOSEN, 21, colour);
    } else if (part >= 0 && part < kSharedColourCount) {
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
    f.standardView =
        shortMenu && m_state.m_nKind == INSTRUMENT_KIND_GPS_TIME ? m_state.m_fRotY == 180 : IsStandardInstrumentView(v);
    f.coloursAtDefault =
        SharedColoursAtDefault(SharedColour(0), SharedColour(3), SharedColour(5), SharedColour(7), Face());
    f.nightDesign = IsOptionSet(OPT_NIGHT_DESIGN) != 0;
    f.autoLayout = IsOptionSet(OPT_DASHBOARD) != 0;
    f.trackingOption = IsOptionSet(OPT_GLOBE_FLY_TO) != 0;
    f.topmost = m_state.m_bTopmost;
    f.globeItems = (gTVS.dwCategories & CATS_POSITION) != 0 && CtrlHeld();
    f.tracking = GlobeTracking(static_cast<unsigned>(ProgramClock().MonotonicMs()),
                               std::atomic_ref<dword>(gTVS.dwLastLiveKmlTick).load(std::memory_order_relaxed));
    f.kind = m_state.m_nKind;
    const std::vector<SMenuItem> items = shortMenu ? BuildInstrumentShortMenu(f) : BuildInstrumentMenu(f);
    QMenu menu(this);
    FillMenu(menu, items);
    const QPoint local = mapFromGlobal(global);
    QAction* chosen = menu.exec(global);
    if (chosen)
        RunCommand(chosen->data().toInt(), local);
}

void CAnalogMeter::StandardView() {
    const int s = GetDefaultSliceHeight();
    if (s > 0)
        resize(s, m_state.m_bDigital ? s / 3 : s);
    m_state.m_fRotX = 0;
    m_state.m_fRotZ = 0;
    m_state.m_fRotY = m_state.m_nKind == INSTRUMENT_KIND_GPS_TIME ? 180 : 0;
    m_state.m_fViewDistance = -4;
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

// ---- factory ----

QWidget* CAnalogMeterFactory::OwningGrid() const {
    return m_owningGrid ? m_owningGrid() : nullptr;
}

IInstrumentWindow* CAnalogMeterFactory::CreateInstrument(const SInstrumentSetup& setup) {
    QWidget* grid = OwningGrid();
    return CreateAnalogMeter(setup, grid, grid);
}

SGridPoint CAnalogMeterFactory::CursorPosition() {
    QPoint p = QCursor::pos();
    if (QWidget* grid = OwningGrid())
        p = grid->mapFromGlobal(p);
    return {p.x(), p.y()};
}
