#include "charts/qt/AnalogMeter.h"
#include "charts/qt/AnalogMeterShared.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "charts/InstrumentScene.h"
#include "charts/qt/PrintWindowImage.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/system/KeyState.h"
#include "core/system/Utilities.h"
#include "grid/GridSelection.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"
#include "widgets/qt/ColorChooser.h"
#include "widgets/qt/ProgramMessage.h"

// The shared parts of the instrument (AnalogMeterShared.h).
using namespace analogmeter;

namespace analogmeter {

SInstrumentLinks g_meterLinks;

} // namespace analogmeter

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
    // The frame style word is still 0: the window opens with its caption, whatever its size, as
    // the row's frame style follows at once (ApplyFrameStyle). Opening it without one and giving
    // it the caption right after it was shown left it undecorated now and then: the window
    // manager was still taking the first window on when the second came.
    ApplyFrameVariant((m_state.m_nFrameStyle & 1u) == 0);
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
    m_placedFrame = QRect(rc.left, rc.top, std::max(1, rc.Width()), std::max(1, rc.Height()));
    FitToPlacedFrame();
    // A window that has its frame already needs no second fit.
    if (!m_placedMargins.isNull())
        m_placedFrame = QRect();
}

QMargins CAnalogMeter::FrameMargins() const {
    const QRect frame = frameGeometry(), client = geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

void CAnalogMeter::FitToPlacedFrame() {
    m_placedMargins = FrameMargins();
    const int dw = m_placedMargins.left() + m_placedMargins.right();
    const int dh = m_placedMargins.top() + m_placedMargins.bottom();
    const QSize fitted(std::max(1, m_placedFrame.width() - dw), std::max(1, m_placedFrame.height() - dh));
    m_placedGeometry.setSize(fitted); // known to the resize event the resize sends
    move(m_placedFrame.topLeft());    // a window's move places its frame
    resize(fitted);
    m_placedGeometry = geometry();
}

void CAnalogMeter::KeepPlacedFrame() {
    // The stored rectangle is the frame's. A window manager frames a window only some time after
    // it was shown, so a placement right after show() saw no frame and gave the window the whole
    // rectangle; the frame then came around it, and each save and load grew the instrument by
    // it. Once the margins differ from those of the placement, the window is fitted again, once.
    // A window moved or sized since its placement keeps the place it has.
    if (m_placedFrame.isNull())
        return;
    if (FrameMargins() != m_placedMargins) {
        FitToPlacedFrame();
        m_placedFrame = QRect();
    } else if (geometry() != m_placedGeometry) {
        m_placedFrame = QRect();
    }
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
    KeepPlacedFrame(); // a frame that came since the placement is taken into account first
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
    // A captioned window sized below the caption's minimum loses its caption. The fit of the
    // frame into the placed rectangle is no such sizing: an instrument opened in its default
    // rectangle (too low for a caption) keeps the caption it was opened with, and with it the
    // size, as the rectangle stored on the next save is the frame's.
    if (!m_state.m_bTopmost && CaptionShown()) {
        if (!InstrumentKeepsCaption(width(), height()) && size() != m_placedGeometry.size())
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
