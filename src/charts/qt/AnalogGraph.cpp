/*
 * Puts the line chart model into a Qt window: widget events become model calls, and Apply carries
 * out the reactions the model returns. DrawGraph has the model fill a picture and renders it into
 * the back image m_back; a later paint event copies that image and adds the cursor and the
 * selection band, so a changed chart needs DrawGraph and then update(). Bit 0x2 of
 * gTVS.dwChartFlags marks a paint or export under way and makes a nested DrawGraph return at once.
 * Menu ids go through RunCommand to the day, view, window and data commands.
 */
#include "charts/qt/AnalogGraph.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <QWindow>
#include <algorithm>

#include "charts/InstrumentState.h"
#include "charts/LineChartExport.h"
#include "charts/LineChartMenus.h"
#include "charts/LineChartPlacement.h"
#include "charts/qt/ChartPainter.h"
#include "charts/qt/ChartPictures.h"
#include "charts/qt/MenuFill.h"
#include "charts/qt/PrintWindowImage.h"
#include "core/calendar/WeekdayName.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/system/SysInfo.h"
#include "core/system/Utilities.h"
#include "grid/GridKeyCommands.h"
#include "grid/TabulorixTree.h"
#include "values/RangeStatistics.h"
#include "widgets/qt/ColorChooser.h"
#include "widgets/qt/MDISnapper.h"
#include "widgets/qt/ProgramMessage.h"

namespace {

// Callbacks shared by all line charts. An empty one is allowed: the callers here test it first and
// treat it as no answer.
SLineChartLinks g_links;

// A COLORREF keeps red in its lowest byte, so 0x0000FF becomes pure red and 0xFF0000 blue.
QColor Colour(COLORREF c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

constexpr int kTimerMs = 10000;
constexpr int kTrackPauseMs = 800;
constexpr int kPanPixels = 8; // pointer travel of one pan step

} // namespace

void SetLineChartLinks(SLineChartLinks links) {
    g_links = std::move(links);
}

// Without a list there is no chart and the result is null. The constructor ignores the frame
// style, so it is applied here, a negative one as 0. The window deletes itself when closed, which
// ends the life of the returned pointer.
IChartWindow* CreateLineChart(QWidget* view, IGridSelection* list, int frameStyle) {
    if (!list)
        return nullptr;
    auto* chart = new CAnalogGraph(view, list, frameStyle);
    chart->ApplyFrameStyle(static_cast<std::uint32_t>(frameStyle < 0 ? 0 : frameStyle));
    return chart;
}

CAnalogGraph::CAnalogGraph(QWidget* view, IGridSelection* list, int /*frameStyle*/)
    : CChartFrame(view ? view->window() : nullptr, Qt::Tool), m_pView(view), m_pList(list), m_model(*this) {
    // With this attribute close() also destroys the object, and the destructor then tells the grid
    // and the view.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves must arrive without a pressed button too, for the cursor shape and the readout under
    // the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    // Cleared before the first resize or show: a busy bit left set would make DrawGraph return
    // without painting.
    std::atomic_ref<dword>(gTVS.dwChartFlags).store(0, std::memory_order_relaxed);
    if (list)
        list->Tree().m_nRange = 0;
    m_model.Bind(list ? &list->Tree() : nullptr);
    m_model.SetWindowText(Str(20109));
    setWindowTitle(QString::fromStdString(m_model.WindowText()));
    m_textFont = QFont(QStringLiteral("Liberation Sans"));
    m_textFont.setPixelSize(12);

    // Creation: settings of the chart section, then the position.
    m_model.m_bAutoScale = GetRegIntValue(REG_GRAPH, "SC", nullptr) != 0;
    m_model.m_bShowLimits = true;
    // A stored width outside 1 to 3 is ignored and the current line width stays.
    const int lw = GetRegIntValue(REG_GRAPH, "LW", nullptr);
    if (lw >= 1 && lw <= 3)
        gTVS.nLineWidth = lw;
    SChartOpenFacts facts;
    std::string stored;
    if (GetRegIntValue(REG_GRAPH, "TLN_GP", nullptr, 0, 0, &stored) == 0)
        facts.stored = stored;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
        facts.nScreenWidth = screen->geometry().width();
        facts.nScreenHeight = screen->geometry().height();
    }
    // The placement code gets the desktop only through these facts and two callbacks, so it needs
    // no screen access of its own.
    facts.isOnMonitor = [](const SRect& rc) { return IsRectOnMonitor(rc) != 0; };
    facts.defaultChartRect = [](SRect& rc) {
        GetDefaultWindowRect(DWR_CHART_STRIP, std::max(1, gTVS.nGpsDevices), rc);
    };
    const SRect rc = ChartOpenRect(facts);
    resize(std::max(1, rc.Width()), std::max(1, rc.Height()));
    move(rc.left, rc.top);
    gTVS.dwActionFlags |= ACTION_LINE_CHART_OPENED;

    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &CAnalogGraph::OnTimer);
    m_timer.start();
    // Single shot: starting it again while it runs restarts the wait, so a quick series of moves
    // ends in one update.
    m_trackPause.setSingleShot(true);
    m_trackPause.setInterval(kTrackPauseMs);
    connect(&m_trackPause, &QTimer::timeout, this, [this] { update(); });

    // The font and the back image have to exist before show(), because the events it triggers draw
    // with both.
    RebuildFont();
    m_back = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    m_back.fill(Colour(0x6F6F6F));
    show();
    raise();
    SetOption(OPT_LINE_CHART_OPEN);
    // Night design overrides the automatic scale setting read above.
    if (IsOptionSet(OPT_NIGHT_DESIGN))
        m_model.m_bAutoScale = true;
    PostToGrid(UM_LOAD_DASHBOARD, 0, -2);
}

CAnalogGraph::~CAnalogGraph() {
    m_timer.stop();
    if (m_pColorChooser)
        delete m_pColorChooser.data();
    // The receivers get the address of the QWidget part as the window's identity. The cast matters
    // because an object with several bases can have a different address for each of them.
    const auto self = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(static_cast<QWidget*>(this)));
    if (m_pList)
        m_pList->SendGridMessage(UM_CHILD_DESTROY, self, 0);
    if (m_pView)
        SendProgramMessage(m_pView, UM_CHILD_DESTROY, self, 0);
    ClearOption(OPT_LINE_CHART_OPEN);
    gTVS.dwActionFlags |= ACTION_LINE_CHART_CLOSED;
    if (gTVS.nFocusKind == -8)
        gTVS.nFocusKind = 0;
}

// ---- host of the model ----

int CAnalogGraph::CaptionTextWidth(const std::string& text) {
    QFont f = QApplication::font();
    f.setBold(true);
    return QFontMetrics(f).horizontalAdvance(QString::fromStdString(text));
}

SChartPoint CAnalogGraph::TextExtent(const std::string& text) {
    const QFontMetrics fm(m_textFont);
    return {fm.horizontalAdvance(QString::fromStdString(text)), fm.height()};
}

std::string CAnalogGraph::DayName(int weekday, bool abbreviated) {
    if (abbreviated)
        return ProgramWeekdayName(weekday);       // the program's own names, as in the title and selector
    const int qtDay = weekday == 0 ? 7 : weekday; // Qt counts Monday 1 .. Sunday 7
    return QLocale().dayName(qtDay, QLocale::LongFormat).toStdString();
}

bool CAnalogGraph::ReadDaySelector(int& current, int& count) {
    return g_links.readDaySelector && g_links.readDaySelector(current, count);
}

bool CAnalogGraph::SelectDayEntry(int entry) {
    const bool ok = g_links.selectDay && g_links.selectDay(entry);
    if (!ok)
        DebugOut("CB_ERR\n");
    return ok;
}

int CAnalogGraph::ShowNextDay() {
    return g_links.showNextDay ? g_links.showNextDay() : 0;
}

int CAnalogGraph::ShowPreviousDay() {
    return g_links.showPreviousDay ? g_links.showPreviousDay() : 0;
}

void CAnalogGraph::PostToView(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) {
    // Both parameters are cut to 32 bits, so -2 travels as 0xFFFFFFFE and a receiver has to cast
    // it back to a signed type.
    PostProgramMessage(m_pView, message, static_cast<std::uint32_t>(wParam), static_cast<std::uint32_t>(lParam));
}

void CAnalogGraph::PostToGrid(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) {
    if (m_pList)
        m_pList->PostGridMessage(message, static_cast<std::uint32_t>(wParam), static_cast<std::uint32_t>(lParam));
}

void CAnalogGraph::UpdateRangeStatistics() {
    // The leading :: reaches the free function, which this method's own name hides.
    if (m_pList)
        ::UpdateRangeStatistics(m_pList->Tree());
}

// ---- IChartWindow ----

void CAnalogGraph::BindList(IGridSelection* list) {
    // The list and the model's tree have to change together. With a null list the model is unbound
    // and DrawGraph returns early.
    m_pList = list;
    m_model.Bind(list ? &list->Tree() : nullptr);
}

// lParam is the drawing mode of DrawGraph: 0 just draws, while a mode in the export range also
// runs that export.
void CAnalogGraph::OnChartAction(long long /*wParam*/, long long lParam) {
    DrawGraph(static_cast<int>(lParam));
    update();
}

void CAnalogGraph::PrintChart() {
    DrawGraph(0);
    // repaint() paints at once, whereas update() would only queue the paint, so the window shows
    // the fresh image before it is printed.
    repaint();
    PrintWindowImage(this, "Tarvelin-LineChart");
}

// Fits the frame to the work area and stores it with the caption state. A held Shift key or a
// minimised window leaves the stored position as it is.
void CAnalogGraph::SavePosition(int /*which*/) {
    if ((QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) || isMinimized())
        return;
    const QRect g = frameGeometry();
    // Right and bottom are computed from the size because QRect::right() and bottom() lie one
    // pixel inside the exclusive edge used here.
    const SRect window{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    const SRect rc = ChartSaveRect(window, Desktop().WorkAreaNearest(window));
    if (rc.left != window.left || rc.top != window.top)
        move(rc.left, rc.top);
    // resize() takes the size without the frame, so the borders are subtracted: a frame 410 wide
    // around a client area of 400 that should become 380 is resized to 370.
    if (rc.Width() != window.Width() || rc.Height() != window.Height())
        resize(rc.Width() - (g.width() - width()), rc.Height() - (g.height() - height()));
    const std::string text = ChartPositionText(rc);
    // If the first write fails the second is not tried, and the frame style below is left unsaved
    // as well.
    if (!SetRegTextValue(REG_GRAPH, "TLN_GP", nullptr, text) || !SetRegTextValue(REG_GRAPH, "TLN_IS0", nullptr, text)) {
        DebugOut("Error %ld in SavePosition\n", 0L);
        return;
    }
    // Bit 0 of the style stands for a hidden caption. paintEvent brings back a caption that is
    // gone while this bit is clear.
    if (CaptionShown())
        m_model.m_nFrameStyle &= ~1u;
    else
        m_model.m_nFrameStyle |= 1u;
    SetRegIntValue(REG_GRAPH, "GT", nullptr, static_cast<int>(m_model.m_nFrameStyle));
}

void CAnalogGraph::Restyle(bool /*thinBorder*/) {
    // The frame belongs to the window manager: a thin border and a thick frame look alike here;
    // the fixed arrangement (option 2) keeps the window in place instead.
    ApplyFixedArrangement();
    DrawGraph(0);
    update();
}

void CAnalogGraph::Redraw() {
    DrawGraph(0);
    update();
}

// Starts with a visible caption whatever bit 0 of the given style says; the other bits are kept.
void CAnalogGraph::ApplyFrameStyle(std::uint32_t style) {
    m_model.m_nFrameStyle = style & ~1u;
    ShowCaption(true);
    ApplyFixedArrangement();
    DrawGraph(0);
    update();
}

QPoint CAnalogGraph::PointerPos() const {
    const SChartPoint p = m_model.Pointer();
    return {p.x, p.y};
}

// ---- painting ----

SChartEnv CAnalogGraph::Env() const {
    // A fresh snapshot for one model call. The modifier keys are asked from the system rather than
    // taken from the last event, so they also hold for timer and menu calls.
    SChartEnv env;
    env.cx = width();
    env.cy = height();
    env.hasFocus = hasFocus();
    env.capsLock = g_links.capsLockOn && g_links.capsLockOn();
    env.captionShown = CaptionShown();
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    env.shift = mods & Qt::ShiftModifier;
    env.ctrl = mods & Qt::ControlModifier;
    env.foreground = isActiveWindow();
    env.fontHeight = m_nFontHeight;
    const QPoint local = mapFromGlobal(QCursor::pos());
    // With the pointer outside the window the model's last known pointer is used, so the readout
    // stays where it was.
    env.mouse = underMouse() ? SChartPoint{local.x(), local.y()} : m_model.Pointer();
    return env;
}

// Lets the model paint into a picture and renders that into the back image; the screen changes
// only with the next paint event. In the export modes the export calls the model's Paint through
// the lambda, and the last picture it made is rendered. If nothing was painted, the old back image
// stays.
void CAnalogGraph::DrawGraph(int mode) {
    if (!m_pList || width() <= 0 || height() <= 0)
        return;
    // An export dialog runs its own event loop, from which timer, focus and resize events can call
    // in here again. They are turned away, and the back image keeps its last content.
    if (std::atomic_ref<dword>(gTVS.dwChartFlags).load(std::memory_order_relaxed) & 0x2)
        return;
    if (m_back.size() != size()) {
        // A new QImage holds undefined pixels, so it is filled before anything is drawn over it.
        m_back = QImage(size(), QImage::Format_RGB32);
        m_back.fill(Colour(0x6F6F6F));
    }
    SChartPicture pic;
    // The busy bit also covers an export's save dialog, so the timer's paints stay out meanwhile.
    std::atomic_ref<dword>(gTVS.dwChartFlags).fetch_or(0x2, std::memory_order_relaxed);
    bool painted = false;
    if (mode >= CHART_MODE_WORKBOOK_DIALOG && mode <= CHART_MODE_LIVE_KMZ) {
        SChartExportFacts facts;
        facts.bShift = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            facts.nWorkAreaWidth = screen->availableGeometry().width();
        RunLineChartExport(m_model, mode, facts, [&] {
            // Starting with an empty picture keeps a repeated call from adding to the drawing of
            // the one before.
            pic = SChartPicture();
            painted = m_model.Paint(Env(), pic);
            return painted;
        });
    } else
        painted = m_model.Paint(Env(), pic);
    std::atomic_ref<dword>(gTVS.dwChartFlags).fetch_and(~dword{0x2}, std::memory_order_relaxed);
    if (!painted)
        return;
    QPainter painter(&m_back);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    Render(pic, painter);
    painter.end();
    SyncCaption();
}

void CAnalogGraph::SyncCaption() {
    const QString text = QString::fromStdString(m_model.WindowText());
    if (text != windowTitle())
        setWindowTitle(text);
}

void CAnalogGraph::Render(const SChartPicture& pic, QPainter& painter) {
    RenderChartPicture(pic, painter, m_font, m_textFont);
}

// Cursor and band go onto a copy, so the back image stays free of them. A pointer move therefore
// needs only update() and no new drawing of the chart.
QImage CAnalogGraph::ScreenImage() {
    QImage image = m_back.copy();
    QPainter painter(&image);
    SChartPicture overlay;
    m_model.PaintCursor(Env(), IsOptionSet(OPT_LINE_CHART) != 0, overlay);
    Render(overlay, painter);
    if (m_model.BandDrawn()) {
        const SChartRect& s = m_model.Selection();
        // This mode inverts the pixels beneath, whatever the pen colour. The edges are sorted
        // below because the band can be dragged to the left as well.
        painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(QPoint(std::min(s.left, s.right), 0), QPoint(std::max(s.left, s.right), height() - 1)));
    }
    return image;
}

void CAnalogGraph::paintEvent(QPaintEvent*) {
    if (!CaptionShown() && !(m_model.m_nFrameStyle & 1u))
        ShowCaption(true);
    QPainter painter(this);
    painter.drawImage(0, 0, ScreenImage());
}

// An eighth of the height, held between 16 and 28, then limited by the width. At 600 x 200 this
// gives 25; at 220 x 300 the height gives 28, but 220 / 11 lowers it to 20.
void CAnalogGraph::RebuildFont() {
    int f = height() / 8;
    if (f <= 16)
        f = 16;
    else if (f >= 28)
        f = 28;
    f = std::min(width() / 11, f);
    // A window narrower than 11 pixels gives 0, which is no valid pixel size, so the previous font
    // stays.
    if (f == m_nFontHeight || f <= 0)
        return;
    m_font = QFont(QStringLiteral("Liberation Sans"));
    m_font.setBold(true);
    m_font.setPixelSize(f);
    m_nFontHeight = f;
}

void CAnalogGraph::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The font comes first because Env passes its height to the model in the drawing below.
    RebuildFont();
    if (m_back.size() != size()) {
        // An image without width or height would be null and could not be painted on, hence at
        // least one pixel each way.
        m_back = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
        m_back.fill(Colour(0x6F6F6F));
    }
    DrawGraph(0);
    update();
}

// ---- mouse ----

void CAnalogGraph::Apply(const SChartReaction& r, QPoint at) {
    // Carries out one reaction of the model. The order counts: capture and caption come before
    // saving and drawing, and the focus is taken near the end.
    if (r.captureMouse)
        grabMouse();
    if (r.releaseMouse)
        releaseMouse();
    if (r.cursor) {
        const QCursor* c = g_links.cursor ? g_links.cursor(r.cursor) : nullptr;
        if (c)
            setCursor(*c);
        else
            unsetCursor();
    }
    // The caption comes back before the position is saved, since SavePosition also stores whether
    // it is shown.
    if (r.showCaption)
        ShowCaption(true);
    if (r.savePosition)
        SavePosition(-1);
    if (r.openColourChooser)
        OpenColourChooser(at, r.colourStart);
    if (r.toolTipOff)
        QToolTip::hideText();
    if (r.help && g_links.openHelp)
        g_links.openHelp(r.help);
    if (r.warpPointer) {
        // where the desktop lets programs move the pointer; the chart keeps its own idea anyway
        if (QGuiApplication::platformName() != QLatin1String("offscreen") &&
            QGuiApplication::platformName() != QLatin1String("wayland"))
            QCursor::setPos(mapToGlobal(QPoint(r.pointer.x, r.pointer.y)));
    }
    // The back image is renewed at once. With delayRedraw its display waits for the 800 ms pause,
    // unless another update comes first.
    if (r.repaint) {
        DrawGraph(0);
        if (r.delayRedraw)
            m_trackPause.start();
        else
            update();
    }
    // Taking the focus draws the chart again through focusInEvent, so it is requested only when
    // the window lacks it.
    if (r.takeFocus && !hasFocus())
        setFocus(Qt::OtherFocusReason);
    SyncCaption();
}

void CAnalogGraph::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    // Ctrl with the left button starts panning. The collected travel begins at zero, so no
    // remainder of an earlier pan counts.
    if (e->modifiers() & Qt::ControlModifier) {
        m_bPanning = true;
        m_panLast = pos;
        m_nPanX = m_nPanY = 0;
    }
    update();
    raise();
    activateWindow();
    const SChartReaction r = m_model.OnLButtonDown(Env(), pos.x(), pos.y());
    // Drag state 3 moves the whole window. The distance from the frame's corner to the pointer is
    // kept so that the window does not jump on the first move.
    if (m_model.DragState() == 3)
        m_dragOrigin = e->globalPosition().toPoint() - frameGeometry().topLeft();
    Apply(r, pos);
}

// Serves three cases in turn: panning, moving the window, and the plain pointer move that goes to
// the model. The first two return early, so the model sees no pointer move from them.
void CAnalogGraph::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (m_bPanning) {
        // Travel is summed up and spent in steps of 8 pixels. A move of 20 posts two steps and
        // leaves 4; another 5 make 9 and post one more.
        m_nPanX += pos.x() - m_panLast.x();
        m_nPanY += pos.y() - m_panLast.y();
        m_panLast = pos;
        // The steps run once this move is handled, one after the other.
        auto post = [this](int gridKey) {
            // The window is the context object, so steps still queued when it is destroyed are
            // dropped by Qt.
            QMetaObject::invokeMethod(
                this, [this, gridKey] { PanStep(gridKey); }, Qt::QueuedConnection);
        };
        for (; m_nPanX >= kPanPixels; m_nPanX -= kPanPixels)
            post(VK_RIGHT);
        for (; m_nPanX <= -kPanPixels; m_nPanX += kPanPixels)
            post(VK_LEFT);
        for (; m_nPanY >= kPanPixels; m_nPanY -= kPanPixels)
            post(VK_DOWN);
        for (; m_nPanY <= -kPanPixels; m_nPanY += kPanPixels)
            post(VK_UP);
        return;
    }
    if (m_model.DragState() == 3) {
        // With the fixed arrangement the drag goes on but the window stays where it is.
        if (!IsOptionSet(OPT_FRAME_STYLE)) {
            const QPoint topLeft = e->globalPosition().toPoint() - m_dragOrigin;
            CMDISnapper().PlaceWindow(this, QRect(topLeft, frameGeometry().size()));
        }
        return;
    }
    m_model.OnMouseMove(Env(), pos.x(), pos.y());
    SyncCaption();
    // a shown tip follows the pointer with its new text at once
    if (QToolTip::isVisible() && QToolTip::text().size() > 0) {
        const std::string text = m_model.ToolTipText(Env(), pos.x(), pos.y());
        if (text.empty())
            QToolTip::hideText();
        else
            QToolTip::showText(e->globalPosition().toPoint(), QString::fromStdString(text), this, QRect(), 9000);
    }
    // During a drag the cursor shape is left alone, so the one set at its start remains.
    if (m_model.DragState() == 0) {
        const SChartReaction c = m_model.OnSetCursor(Env(), pos.x(), pos.y());
        const QCursor* shape = c.cursor && g_links.cursor ? g_links.cursor(c.cursor) : nullptr;
        if (shape)
            setCursor(*shape);
        else
            unsetCursor();
    }
    update();
}

void CAnalogGraph::mouseReleaseEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (e->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    // Ends panning whether or not Ctrl is still held, and also the panning that the route replay
    // command starts without a button. The model gets the release in either case.
    if (m_bPanning) {
        m_bPanning = false;
        releaseMouse();
    }
    Apply(m_model.OnLButtonUp(Env(), pos.x(), pos.y()), pos);
}

// Qt sends this event in place of the second press, so the model gets no OnLButtonDown for the
// second click, while its release still arrives as usual.
void CAnalogGraph::mouseDoubleClickEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (e->button() != Qt::LeftButton)
        return;
    Apply(m_model.OnLButtonDblClk(Env(), pos.x(), pos.y()), pos);
}

void CAnalogGraph::OpenColourChooser(QPoint at, COLORREF start) {
    OpenColourChooserAt(at, start, PrimaryScreenSize());
}

// m_nHitCode tells which colour cell the choice is for, so it has to be set before the chooser
// opens. The grid receives every slot; 23 and 24 also change the model's own grid and background
// colours. The redraw follows the message to the grid.
void CAnalogGraph::OnColourChosen(COLORREF colour) {
    const int slot = m_model.m_nHitCode;
    if (slot == 23)
        m_model.m_crGrid = colour;
    else if (slot == 24)
        m_model.m_crBackground = colour;
    if (m_pList)
        m_pList->SendGridMessage(UM_COLOR_CHOSEN, static_cast<std::uint32_t>(slot), colour);
    DrawGraph(0);
    CloseColourChooser();
    update();
}

// ---- keys, wheel, focus, timer ----

int CAnalogGraph::VirtualKeyOf(const QKeyEvent* e) const {
    // Returns 0 for a key the chart has no code for, and the caller then passes on the negated Qt
    // key. Plus and minus count only on the keypad.
    switch (e->key()) {
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_F1:
        return CHART_VK_F1;
    case Qt::Key_Plus:
        return (e->modifiers() & Qt::KeypadModifier) ? VK_ADD : 0;
    case Qt::Key_Minus:
        return (e->modifiers() & Qt::KeypadModifier) ? VK_SUBTRACT : 0;
    default:
        return 0;
    }
}

SChartReaction CAnalogGraph::KeyReaction(int vk, Qt::KeyboardModifiers mods) {
    SChartEnv env = Env();
    // The modifiers given by the caller replace those of Env, so a key is judged by its own event
    // and not by what is held when it is handled.
    env.shift = mods & Qt::ShiftModifier;
    env.ctrl = mods & Qt::ControlModifier;
    return m_model.OnKeyDown(env, vk, m_bPanning);
}

void CAnalogGraph::PanStep(int gridKey) {
    // The step was queued, so the list or the view may have gone since.
    if (!m_pList || !m_pView)
        return;
    // The chart knows Left and Right by their codes, Up and Down by the toolkit's keys.
    const int vk = gridKey == VK_UP ? -Qt::Key_Up : gridKey == VK_DOWN ? -Qt::Key_Down : gridKey;
    // Panning is usually started with Ctrl down. Without modifiers the step acts like a plain
    // arrow key.
    const SChartReaction r = KeyReaction(vk, Qt::NoModifier);
    // A key waits while a row of the list is dragged.
    if (r.forwardKey && !m_pList->IsDragging())
        m_pList->RunCommand(GridKeyCommand(gridKey, KEYMOD_NONE));
    Apply(r, PointerPos());
}

void CAnalogGraph::keyPressEvent(QKeyEvent* e) {
    if (!m_pList || !m_pView)
        return;
    const int vk = VirtualKeyOf(e);
    // Keys without a chart code go in as negative Qt keys, the form PanStep uses for Up and Down,
    // so they cannot be mistaken for a code.
    const SChartReaction r = KeyReaction(vk ? vk : -e->key(), e->modifiers());
    if (r.forwardKey) {
        // The list gets a copy with an accept state of its own. It is sent before Apply, so a
        // redraw asked for there comes after the list has handled the key.
        QKeyEvent copy(e->type(), e->key(), e->modifiers(), e->text(), e->isAutoRepeat(), e->count());
        if (QWidget* list = ListWidget(m_pList.Get()))
            QCoreApplication::sendEvent(list, &copy);
    }
    Apply(r, PointerPos());
}

// The wheel scrolls the list and not the chart. Afterwards the view is told that the selection may
// have changed and that its other charts need a refresh.
void CAnalogGraph::wheelEvent(QWheelEvent* e) {
    const QAbstractScrollArea* list = ListWidget(m_pList.Get());
    if (!list || !list->parent())
        return;
    QWheelEvent copy(e->position(), e->globalPosition(), e->pixelDelta(), e->angleDelta(), e->buttons(), e->modifiers(),
                     e->phase(), e->inverted());
    // A scroll area takes wheel events through its viewport, so the copy goes there and not to the
    // list widget itself.
    QCoreApplication::sendEvent(list->viewport(), &copy);
    PostToView(UM_SELECTION_CHANGED, 0, 0);
    PostToView(UM_REFRESH_CLASS_CHART, 0, 0);
    PostToView(UM_REFRESH_3D_CHART, 0, 0);
    e->accept();
}

void CAnalogGraph::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    // The model learns of the focus first, so that the drawing after it already shows the new
    // state.
    m_model.OnFocus(true);
    DrawGraph(0);
    update();
}

void CAnalogGraph::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    m_model.OnFocus(false);
    DrawGraph(0);
    update();
}

void CAnalogGraph::OnTimer() {
    // no repaint during a drag or while a paint runs
    if (m_model.DragState() < 1 && !(std::atomic_ref<dword>(gTVS.dwChartFlags).load(std::memory_order_relaxed) & 0x2)) {
        DrawGraph(0);
        update();
    }
}

// ---- menus ----

void CAnalogGraph::contextMenuEvent(QContextMenuEvent* e) {
    ShowMenu(e->modifiers() & Qt::ShiftModifier, e->globalPos());
}

// Collects the state of chart and row as plain facts, builds the items from them, and runs the
// chosen command after the menu has closed. Without any row there is no menu.
void CAnalogGraph::ShowMenu(bool shortMenu, QPoint globalPos) {
    if (!m_pList)
        return;
    CTabulorixTree& tree = m_pList->Tree();
    if (tree.GetSelectedItem() < 0 && tree.GetRowCount() > 0)
        tree.SetSelectedRow(0); // VK_HOME
    const int row = tree.GetSelectedItem();
    if (row < 0)
        return;
    // The option is set while a menu is open, so a second request reaches the model and opens
    // nothing.
    if (IsOptionSet(OPT_LINE_CHART)) {
        m_model.OnContextMenuWhileOpen();
        return;
    }
    m_model.ResetClickCount();
    CTreeItem* node = tree.GetTreeItem(row);
    const CItemInfo* info = CTabulorixTree::GetItemInfo(node);
    SMenuFacts f;
    f.captionShown = CaptionShown();
    f.groupMode = m_model.GroupMode();
    f.showLimits = m_model.m_bShowLimits;
    f.showLegend = m_model.m_bShowLegend;
    f.autoScale = m_model.m_bAutoScale;
    f.nightDesign = IsOptionSet(OPT_NIGHT_DESIGN);
    // A first program colour of 0 counts as not set, and red (0xFF) takes its place as the default
    // for the limits. LCM_RESET_COLOURS uses the same rule, so a reset row compares as unchanged.
    f.coloursChanged = ColoursDifferFromDefaults(f.groupMode, m_model.m_crGrid, m_model.m_crLimits,
                                                 m_model.m_crBackground, gTVS.adwColors[0] ? gTVS.adwColors[0] : 0xFF);
    f.hasSelectedRow = node != nullptr;
    f.selectedIsRoot = node && tree.IsRootItem(node);
    f.hasRowRecord = info != nullptr;
    f.focusSubItem = tree.GetFocusSubItem();
    if (info) {
        f.rowName = tree.GetRowText(row, 3);
        f.rowGroup = info->GetSubItem(3);
        f.rowLocation = info->GetSubItem(4);
    }
    f.ctrl = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    f.positionCategory = (gTVS.dwCategories & CATS_POSITION) != 0;
    f.gpsRowInGroup0 = tree.FindItemByGroupAndType(0, CHART_KIND_LONGITUDE) != nullptr;
    // Tracking counts as running while the last live tick is less than 3000 ms old.
    f.tracking = TickDiff(static_cast<dword>(ProgramClock().MonotonicMs()), gTVS.dwLastLiveKmlTick) < 3000;
    f.trackingMode = IsOptionSet(OPT_GLOBE_FLY_TO);
    f.layoutStored = false;
    f.fixedLayout = IsOptionSet(OPT_FRAME_STYLE);
    f.autoLayout = IsOptionSet(OPT_DASHBOARD);
    f.zoomLevel = m_model.ZoomLevel();
    // The day entries are gathered for the short menu alone. Without a readable selector
    // dayCurrent keeps its initial value.
    if (shortMenu) {
        int current = 0, count = 0;
        if (ReadDaySelector(current, count))
            f.dayCurrent = current;
        if (g_links.dayTexts)
            f.days = g_links.dayTexts();
    }
    const std::vector<SMenuItem> items = shortMenu ? BuildShortMenu(f) : BuildFullMenu(f);
    QMenu menu(this);
    FillMenu(menu, items);
    // exec() runs its own event loop, in which the chart goes on painting; ScreenImage passes this
    // option to the cursor drawing. It is cleared before the command runs, so the command finds
    // the menu closed.
    SetOption(OPT_LINE_CHART);
    QAction* chosen = menu.exec(globalPos);
    ClearOption(OPT_LINE_CHART);
    if (chosen)
        RunCommand(chosen->data().toInt(), shortMenu);
}

void CAnalogGraph::RunCommand(int id, bool shortMenu) {
    // Day entries occupy 400 ids from LCM_DAY_FIRST on; the distance from it is the entry in the
    // day selector. The view is told only when the selection worked.
    if (id >= LCM_DAY_FIRST && id < LCM_DAY_FIRST + 400) {
        if (SelectDayEntry(id - LCM_DAY_FIRST))
            PostToView(UM_DAY_SELECTED, 0, 0);
        setFocus(Qt::OtherFocusReason);
        DrawGraph(0);
        update();
        return;
    }
    // The groups are tried in turn, and the first that returns true ends the search. Ids that none
    // of them knows have no effect.
    if (!RunViewCommand(id) && !RunWindowCommand(id, shortMenu))
        RunDataCommand(id, shortMenu);
}

// What the chart shows and in which colours: scale, rows, limits, legend, design. False when id
// is no such command.
bool CAnalogGraph::RunViewCommand(int id) {
    CTabulorixTree* tree = m_pList ? &m_pList->Tree() : nullptr;
    // For commands that also change how the rows look: the list is redrawn, and the chart takes
    // back the focus that the menu had.
    auto redrawWithRow = [&] {
        if (m_pList)
            m_pList->RedrawRows();
        setFocus(Qt::OtherFocusReason);
        DrawGraph(0);
        update();
    };
    auto selectedInfo = [&]() -> CItemInfo* {
        return tree ? CTabulorixTree::GetItemInfo(tree->GetTreeItem(tree->GetSelectedItem())) : nullptr;
    };
    switch (id) {
    case LCM_AUTO_SCALE:
        // Written before the flip, hence the inverted value: with the scale on, 0 is stored and
        // the flag then becomes false.
        SetRegIntValue(REG_GRAPH, "SC", nullptr, m_model.m_bAutoScale ? 0 : 1);
        m_model.m_bAutoScale = !m_model.m_bAutoScale;
        redrawWithRow();
        return true;
    case LCM_CHART_MARKED:
        if (tree) {
            const int row = tree->GetSelectedItem();
            tree->SetRowChecked(row, !tree->IsRowChecked(row));
            tree->m_nFocusColumn = 0; // focus nowhere: the marked rows
        }
        redrawWithRow();
        return true;
    case LCM_LINE_COLOUR:
    case LCM_LIMIT_COLOUR:
    case LCM_GRID_COLOUR:
    case LCM_BACK_COLOUR: {
        const int slot = id == LCM_LINE_COLOUR ? 21 : id == LCM_LIMIT_COLOUR ? 22 : id == LCM_GRID_COLOUR ? 23 : 24;
        // OnColourChosen reads this slot when the chooser reports back. 21 to 24 are also the
        // row's cells that hold the line, limit, grid and background colours, and the chooser
        // starts from that cell.
        m_model.m_nHitCode = slot;
        const CItemInfo* info = selectedInfo();
        OpenColourChooser(mapFromGlobal(QCursor::pos()), info ? CellColour(info->GetSubItem(slot)) : 0);
        return true;
    }
    case LCM_RESET_COLOURS:
        if (m_pList) {
            // In group mode only grid and background are reset, to white and light grey. Otherwise
            // grid, limits and background are reset. The line colour in slot 21 stays in both
            // cases.
            if (m_model.GroupMode()) {
                m_pList->SendGridMessage(UM_COLOR_CHOSEN, 23, 0xFFFFFF);
                m_pList->SendGridMessage(UM_COLOR_CHOSEN, 24, 0xC0C0C0);
            } else {
                m_pList->SendGridMessage(UM_COLOR_CHOSEN, 23, 0x6F6F6F);
                m_pList->SendGridMessage(UM_COLOR_CHOSEN, 22, gTVS.adwColors[0] ? gTVS.adwColors[0] : 0xFF);
                m_pList->SendGridMessage(UM_COLOR_CHOSEN, 24, 0xFFFFFF);
            }
        }
        DrawGraph(0);
        update();
        return true;
    case LCM_CHART_GROUP:
    case LCM_CHART_LOCATION:
    case LCM_CHART_ROW:
        // The focus column decides what is charted: 4 the group, 5 the location, 3 the single row,
        // and 0, as set above, the marked rows.
        if (tree)
            tree->m_nFocusColumn = id == LCM_CHART_GROUP ? 4 : id == LCM_CHART_LOCATION ? 5 : 3;
        redrawWithRow();
        return true;
    case LCM_SHOW_LIMITS:
        m_model.m_bShowLimits = !m_model.m_bShowLimits;
        redrawWithRow();
        return true;
    case LCM_SHOW_LEGEND:
        m_model.m_bShowLegend = !m_model.m_bShowLegend;
        redrawWithRow();
        return true;
    case LCM_NIGHT:
        ToggleNightDesign();
        if (m_pList)
            m_pList->SendGridMessage(UM_LOAD_DASHBOARD, 0, static_cast<std::uint32_t>(-2));
        redrawWithRow();
        return true;
    default:
        return false;
    }
}

// The window: caption, printing, layouts, copies, closing, and the program's dialogs and help.
// False when id is no such command.
bool CAnalogGraph::RunWindowCommand(int id, bool shortMenu) {
    switch (id) {
    case LCM_CAPTION:
        // Saving afterwards records the new caption state in the frame style; the short menu
        // changes it without saving.
        ShowCaption(!CaptionShown());
        if (!shortMenu)
            SavePosition(-1);
        return true;
    case LCM_PRINT:
        PrintChart();
        return true;
    case LCM_MINIMISE:
        PostToGrid(UM_MINIMIZE_RESTORE, 6 /* minimise */, 0);
        return true;
    case LCM_HELP:
        if (g_links.openHelp)
            g_links.openHelp(0xC0000);
        return true;
    case LCM_CLOSE:
    case LCM_EXIT:
        // close() accepts and schedules the deletion, so the callers still on the stack can finish
        // with this object.
        close();
        return true;
    case LCM_LOAD_LAYOUT:
        LoadLayout(m_pList.Get(), QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier);
        return true;
    case LCM_SAVE_LAYOUT:
        SaveLayout(m_pList.Get());
        return true;
    case LCM_AUTO_LAYOUT:
        ToggleAutoLayout();
        return true;
    case LCM_OPTIONS:
        PostToView(UM_OPEN_SETTINGS, 0, 0);
        return true;
    case LCM_INFO:
        PostToView(UM_OPEN_SETTINGS, 0, 7);
        return true;
    case LCM_WINDOW_COPY:
    case LCM_WINDOW_COPY2:
        // The window is drawn and painted at once, so that the copy the view is asked for shows
        // the current state.
        DrawGraph(0);
        repaint();
        PostToView(UM_SAVE_WINDOW_COPY, 0, 0);
        activateWindow();
        return true;
    case LCM_FIX_LAYOUT:
        // The option is switched first because ApplyFixedArrangement goes by it, and the layout is
        // reloaded once the new arrangement holds.
        ToggleFixedLayout();
        ApplyFixedArrangement();
        ReloadLayout(m_pList.Get(), window()->parentWidget());
        return true;
    case LCM_WORK_FOLDER:
        PostToView(UM_OPEN_SETTINGS, 0, 0);
        return true;
    case LCM_INSTRUMENT:
        // The list takes the focus before the command is queued, since the command opens a cell of
        // the list.
        if (m_pList) {
            m_pList->TakeFocus();
            m_pList->PostCommand(GRIDCMD_OPEN_CELL);
        }
        return true;
    default:
        return false;
    }
}

// The values and the route: copies, exports, the globe viewer and the route's replay.
void CAnalogGraph::RunDataCommand(int id, bool shortMenu) {
    CTabulorixTree* tree = m_pList ? &m_pList->Tree() : nullptr;
    switch (id) {
    case LCM_COPY_VALUES:
        CopyToClipboard(m_model.CopyValuesText(Env()));
        break;
    case LCM_EXCEL:
        // The short menu starts the export from the first row, so the selection moves there before
        // DrawGraph runs.
        if (shortMenu && tree && tree->GetRowCount() > 0)
            tree->SetSelectedRow(0);
        DrawGraph(1);
        update();
        break;
    case LCM_ROUTE_EXPORT:
        DrawGraph(2);
        update();
        break;
    case LCM_ROUTE_SHOW:
        // Posted to the grid and not drawn here. When this message reaches the chart window
        // itself, its lParam is taken as the drawing mode.
        PostToGrid(UM_LINE_CHART_ACTION, 0, 4);
        break;
    case LCM_SHOW_POSITION:
    case LCM_SHOW_MODE:
    case LCM_TRACK_POSITION:
    case LCM_TRACK_MODE:
        // The globe viewer shows the receiver of the selected row's group.
        if (g_links.writeGlobeFile && tree)
            if (const CTreeItem* node = tree->GetTreeItem(tree->GetSelectedItem())) {
                // A row belongs to the group of its root. The file is written only when that group
                // has a receiver; without a selected row nothing happens.
                const int group = tree->GetGroupIndex(tree->GetRootOf(node));
                if (ReceiverOfGroup(group))
                    g_links.writeGlobeFile(group);
            }
        break;
    case LCM_ROUTE_PLAY:
        // Enters the panning state without a pressed button: the grabbed mouse steers through
        // mouseMoveEvent until the next release of the left button ends it.
        m_bPanning = true;
        m_panLast = mapFromGlobal(QCursor::pos());
        grabMouse();
        break;
    default:
        break;
    }
}

// ---- events ----

bool CAnalogGraph::event(QEvent* e) {
    // Handles tooltips and the program's own messages; whatever is left goes to QWidget. An empty
    // text hides a tip that is still showing.
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const std::string text = m_model.ToolTipText(Env(), help->pos().x(), help->pos().y());
        if (text.empty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), QString::fromStdString(text), this, QRect(), 9000);
        return true;
    }
    if (e->type() == CProgramMessage::EventType()) {
        auto* m = static_cast<CProgramMessage*>(e);
        switch (m->Message()) {
        case UM_COLOR_CHOSEN:
            OnColourChosen(m->LParam());
            return true;
        case UM_CLOSE_COLOR_CHOOSER:
            CloseColourChooser();
            return true;
        case UM_LINE_CHART_ACTION:
            // The cast to a signed type restores negative values that were cut to 32 bits when the
            // message was posted.
            OnChartAction(m->WParam(), static_cast<std::int32_t>(m->LParam()));
            return true;
        case UM_LOAD_DASHBOARD:
            // Taken as handled without any action, so it does not go on to the base class.
            return true;
        case UM_SAVE_DASHBOARD:
            SavePosition(-1);
            SavePosition(-1);
            return true;
        case UM_SELECTION_CHANGED:
            // Passed on to the view without its parameters.
            PostToView(UM_SELECTION_CHANGED, 0, 0);
            return true;
        default:
            break;
        }
    }
    return QWidget::event(e);
}

void CAnalogGraph::closeEvent(QCloseEvent* e) {
    // Closing is not refused; the notices to the grid and the view come from the destructor.
    e->accept();
}
