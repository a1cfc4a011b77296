/*
 * Runs a floating tool window around one OpenGL surface, from its stored place on the screen to
 * its end. The surface forwards set-up, size, paint and pointer events, and sizes and paints do
 * nothing until OnSurfaceInit has succeeded. Input goes to m_input, whose SGLReaction Apply turns
 * into moves, saves, messages and repaints. Input and drawing share m_view: OnSurfacePaint copies
 * it into the OpenGL object, runs the derived chart's DrawGraph and renders. A chosen colour comes
 * back later as a program message to event, which finds its column in m_nColorSlot. Derived
 * destructors must call ReleaseGLObject while the surface still exists.
 */
#include "charts/qt/GLChartWindow.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QScreen>
#include <QSurfaceFormat>
#include <QThread>
#include <QToolTip>
#include <QVBoxLayout>
#include <atomic>

#include "charts/LineChartSeries.h"
#include "charts/qt/GLObj.h"
#include "charts/qt/GLShared.h"
#include "charts/qt/MenuFill.h"
#include "charts/qt/PrintWindowImage.h"
#include "core/update/UpdateCheck.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Cp1252.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "core/platform/Paths.h"
#include "core/settings/Registry.h"
#include "core/system/Desktop.h"
#include "grid/GridKeyCommands.h"
#include "grid/TabulorixTree.h"
#include "widgets/qt/ColorChooser.h"
#include "widgets/qt/MDISnapper.h"
#include "widgets/qt/ProgramMessage.h"

namespace {

constexpr int kRepaintMs = 10000;
constexpr int kWindowCopyPauseMs = 1000;
bool g_failSetUp = false;
std::function<const QCursor*()> g_rotateCursor;

// The screen's size as the desktop hook gives it (its primary work area).
QSize ScreenSize() {
    const SRect area = Desktop().PrimaryWorkArea();
    return {area.Width(), area.Height()};
}

enum : int { MOUSE_PRESS = 0, MOUSE_MOVE = 1, MOUSE_RELEASE = 2, MOUSE_DOUBLE = 3 };

// Asks the keyboard's state at the moment of the call, so it also serves callers that have no
// event at hand, such as SavePosition and the menu commands.
bool GLShiftHeld() {
    return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
}

// The program's key number of a key press (0: none of ours).
int KeyNumber(const QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_F1:
        return GLK_F1;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return GLK_TAB;
    case Qt::Key_Shift:
        return GLK_SHIFT;
    case Qt::Key_Control:
        return GLK_CONTROL;
    case Qt::Key_PageUp:
        return GLK_PRIOR;
    case Qt::Key_PageDown:
        return GLK_NEXT;
    case Qt::Key_Left:
        return GLK_LEFT;
    case Qt::Key_Right:
        return GLK_RIGHT;
    case Qt::Key_Up:
        return GLK_UP;
    case Qt::Key_Down:
        return GLK_DOWN;
    default:
        // Keys without a case keep the low 16 bits of their Qt code: Qt::Key_A stays 0x41, while
        // Qt::Key_Escape (0x01000000) becomes 0.
        return e->key() & 0xFFFF;
    }
}

} // namespace

void SetGLChartSetUpFailureForTest(bool fail) {
    g_failSetUp = fail;
}

void SetGLChartRotateCursor(std::function<const QCursor*()> cursor) {
    g_rotateCursor = std::move(cursor);
}

void DrawChartText(const std::string& text) {
    if (gTVS.nGLBitmapFontBase <= 0 || text.empty())
        return;
    // Each byte selects one list, so the text must be one byte per character first. "é" is the two
    // bytes C3 A9 in UTF-8 but the single byte E9 in Windows-1252, which calls list base + 233.
    const std::string codes = Utf8ToCp1252(text);
    glPushAttrib(GL_LIST_BIT);
    glListBase(static_cast<GLuint>(gTVS.nGLBitmapFontBase));
    glCallLists(static_cast<GLsizei>(codes.size()), GL_UNSIGNED_BYTE, codes.data());
    glPopAttrib();
}

void SetChartMaterial(COLORREF c, float alpha) {
    // A COLORREF holds red in its lowest byte, then green, then blue. 0x000080FF therefore gives
    // red 1.0, green 128/255 (about 0.50) and blue 0.
    const GLfloat m[4] = {(c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f, alpha};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, m);
}

namespace {

// The widget that holds a chart's OpenGL context: it hands the set-up, the sizes, the paints and
// the pointer's input to its chart window.
class CChartGLWidget final : public QOpenGLWidget {
public:
    explicit CChartGLWidget(CGLChartWindow* owner) : QOpenGLWidget(owner), m_pOwner(owner) {
        // The format has to be set before Qt creates the context, hence here in the constructor.
        // Mouse tracking delivers moves without a pressed button, which the rotate cursor needs.
        // The surface refuses the focus so that keys reach the chart window, which has the strong
        // focus policy.
        setFormat(GLViewFormat());
        setMouseTracking(true);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void initializeGL() override { m_pOwner->OnSurfaceInit(); }
    void resizeGL(int w, int h) override {
        // Qt gives the size in device-independent units, but the viewport is measured in real
        // pixels: 400 x 300 at a ratio of 1.5 becomes 600 x 450.
        const qreal ratio = devicePixelRatioF();
        m_pOwner->OnSurfaceResize(static_cast<int>(w * ratio), static_cast<int>(h * ratio));
    }
    void paintGL() override { m_pOwner->OnSurfacePaint(); }
    void mousePressEvent(QMouseEvent* e) override { m_pOwner->OnSurfaceMouse(e, MOUSE_PRESS); }
    void mouseMoveEvent(QMouseEvent* e) override { m_pOwner->OnSurfaceMouse(e, MOUSE_MOVE); }
    void mouseReleaseEvent(QMouseEvent* e) override { m_pOwner->OnSurfaceMouse(e, MOUSE_RELEASE); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { m_pOwner->OnSurfaceMouse(e, MOUSE_DOUBLE); }
    void wheelEvent(QWheelEvent* e) override { m_pOwner->OnSurfaceWheel(e); }
    void contextMenuEvent(QContextMenuEvent* e) override { m_pOwner->OnSurfaceMenu(e); }

private:
    CGLChartWindow* m_pOwner;
};

} // namespace

// ---- the window ----

CGLChartWindow::CGLChartWindow(EGLChart kind, QWidget* view, IGridSelection* list, CGLObj& gl)
    : CChartFrame(view ? view->window() : nullptr, Qt::Tool), m_kind(kind), m_gl(gl), m_pView(view), m_pList(list),
      m_pParentList(list), m_input(kind, m_view), m_crGrid(kGLDefaultGrid), m_crLimit(kGLDefaultLimit),
      m_crBackground(kGLDefaultBackground) {
    // Closing the window also deletes it, so a pointer kept elsewhere has to be guarded.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QString::fromStdString(Str(20109)));
    // Clears just this kind's busy bit. The atomic operation leaves the other bits as they are
    // even if another thread changes the word at the same time.
    const dword busyBit = kind == EGLChart::Route3D ? 0x8 : 0x4;
    std::atomic_ref<std::int32_t>(gTVS.dwChartExportBusy).fetch_and(~static_cast<std::int32_t>(busyBit));
    // Where the chart opens: its section's "GP".
    SGLChartOpenFacts facts;
    std::string stored;
    // The text counts only when the call returns 0; otherwise facts.stored keeps its default and
    // GLChartOpenRect decides without a stored place.
    if (GetRegIntValue(Section(), "GP", nullptr, 0, 0, &stored) == 0)
        facts.stored = stored;
    facts.bKeyUsable = !GetRegKeyName(Section()).empty();
    facts.nScreenWidth = ScreenSize().width();
    facts.nScreenHeight = ScreenSize().height();
    const SRect rc = GLChartOpenRect(kind, facts);
    // A stored or computed rectangle may be tiny or empty; 64 is the smallest width and height the
    // window opens with.
    resize(std::max(64, rc.Width()), std::max(64, rc.Height()));
    move(rc.left, rc.top);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pSurface = new CChartGLWidget(this);
    layout->addWidget(m_pSurface);
    // Sets only the interval. The timer stays idle until StartTimer is called.
    m_timer.setInterval(kRepaintMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { Redraw(); });
}

// The reverse of the copy in OnSurfacePaint. Every paint overwrites the object's angles and
// distance with m_view, so start values set in the object are lost unless they are taken over here
// first.
void CGLChartWindow::TakeViewFromObject() {
    m_view.fRotX = m_gl.m_fRotX;
    m_view.fRotY = m_gl.m_fRotY;
    m_view.fRotZ = m_gl.m_fRotZ;
    m_view.fDistance = m_gl.m_fDistance;
}

void CGLChartWindow::OnSurfaceInit() {
    // A failed set-up leaves the window without OpenGL; its maker then deletes it.
    if (g_failSetUp || m_bGLReady)
        return;
    if (!m_gl.Init(m_pSurface))
        return;
    // Lighting and lists need the context that Init has bound. The flag comes last, so SetUpOk
    // answers true only after all three steps, and it also turns a second call into a no-op.
    m_gl.InitLighting();
    InitChartLists();
    m_bGLReady = true;
}

void CGLChartWindow::OnSurfaceResize(int cx, int cy) {
    // A collapsed window can report a width or height of 0; such sizes are skipped and the object
    // keeps its last one.
    if (m_bGLReady && cx > 0 && cy > 0)
        m_gl.Resize(cx, cy);
}

void CGLChartWindow::OnSurfacePaint() {
    if (!m_bGLReady || !m_gl.MakeCurrent())
        return;
    // The object's values are replaced on every paint, so a change to the view has to be made in
    // m_view; one made in the object alone lasts only until the next paint.
    m_gl.m_fRotX = m_view.fRotX;
    m_gl.m_fRotY = m_view.fRotY;
    m_gl.m_fRotZ = m_view.fRotZ;
    m_gl.m_fDistance = m_view.fDistance;
    DrawGraph();
    // the pass may have opened a dialog, whose paints leave another context current
    if (m_gl.MakeCurrent())
        m_gl.Render();
}

// Callers must compile their lists again after a growing call: the old block is deleted with its
// contents, and both the base and the count change. A call that fits the present block touches
// nothing.
bool CGLChartWindow::ReserveLists(int count) {
    if (count <= m_nListsReserved)
        return true;
    if (m_gl.m_nListBase > 0)
        glDeleteLists(static_cast<GLuint>(m_gl.m_nListBase), m_nListsReserved);
    // Doubling keeps a slowly growing chart from reserving anew on each pass. With 16 reserved, a
    // request for 20 gives 32, and a request for 100 gives 100.
    const int reserve = std::max({count, 2 * m_nListsReserved, 16});
    const GLuint base = glGenLists(reserve);
    m_gl.m_nListBase = static_cast<int>(base);
    m_gl.m_nListCount = 0;
    // glGenLists answers 0 when it has no free block. A reserve of 0 then makes the next call try
    // again.
    m_nListsReserved = base ? reserve : 0;
    return base != 0;
}

// Lists can be deleted only with their context current, so that part is skipped when the set-up
// failed or the surface is gone. The numbers are zeroed in either case, which makes a second call
// harmless.
void CGLChartWindow::ReleaseGLObject(int* partLists, int partCount) {
    if (m_bGLReady && m_pSurface && m_gl.MakeCurrent()) {
        if (m_gl.m_nListBase > 0 && m_nListsReserved > 0)
            glDeleteLists(static_cast<GLuint>(m_gl.m_nListBase), m_nListsReserved);
        for (int i = 0; i < partCount; ++i)
            if (partLists[i] != 0)
                glDeleteLists(static_cast<GLuint>(partLists[i]), 1);
        m_pSurface->doneCurrent();
    }
    for (int i = 0; i < partCount; ++i)
        partLists[i] = 0;
    m_gl.m_nListBase = m_gl.m_nListCount = 0;
    m_nListsReserved = 0;
    m_gl.m_pWnd = nullptr;
}

CGLChartWindow::~CGLChartWindow() {
    m_timer.stop();
    if (m_pColorChooser)
        delete m_pColorChooser.data();
    // Only the list hears of the end, with the whole window address: the view keeps a guarded
    // pointer to its chart, and it reads UM_CHILD_DESTROY as the end of its line chart.
    const auto self = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(static_cast<QWidget*>(this)));
    // Goes to the list given at construction, since BindList may meanwhile have put another one
    // into m_pList.
    if (m_pParentList)
        m_pParentList->SendGridMessage(UM_CHILD_DESTROY, self, 0);
    // m_bGLReady survives ReleaseGLObject, so this still tells whether the set-up had worked. A
    // chart that failed leaves the option alone.
    if (SetUpOk())
        ClearOption(m_kind == EGLChart::Route3D ? OPT_3D_CHART_OPEN : OPT_CLASS_CHART_OPEN);
    if (hasFocus())
        gTVS.nFocusKind = 0;
}

int CGLChartWindow::Section() const {
    return m_kind == EGLChart::Route3D ? REG_3D_GRAPH : REG_GL_GRAPH;
}

CTabulorixTree* CGLChartWindow::Tree() const {
    return m_pList ? &m_pList->Tree() : nullptr;
}

// m_pView turns null by itself when the view is destroyed, and the message is then dropped.
// Posting returns at once; SendToList is the variant for messages the list has to handle before
// the caller goes on.
void CGLChartWindow::PostToView(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
    if (m_pView)
        PostProgramMessage(m_pView, message, wParam, lParam);
}

void CGLChartWindow::PostToList(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
    if (m_pParentList)
        m_pParentList->PostGridMessage(message, wParam, lParam);
}

void CGLChartWindow::SendToList(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
    if (m_pParentList)
        m_pParentList->SendGridMessage(message, wParam, lParam);
}

// Changes only the list that is drawn. Layout commands and the posted and sent list messages keep
// going to m_pParentList.
void CGLChartWindow::BindList(IGridSelection* list) {
    m_pList = list;
}

void CGLChartWindow::Redraw() {
    // update only schedules a paint, and Qt merges several requests into one. Code that needs the
    // new picture at once must call repaint, as GLM_WINDOW_COPY does.
    if (m_pSurface)
        m_pSurface->update();
}

QImage CGLChartWindow::Picture() {
    return m_pSurface ? m_pSurface->grabFramebuffer() : QImage();
}

void CGLChartWindow::PrintChart() {
    // the frame buffer, never a copy of the screen
    PrintWindowPicture(Picture(), this, QStringLiteral("Tarvelin-LineChart"));
}

void CGLChartWindow::SavePosition(int which) {
    const QRect g = frameGeometry();
    const SRect window{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    // Works on the outer frame, not the client area. An empty result means that nothing is moved
    // or stored.
    const std::optional<SRect> rc = GLChartSaveRect(window, ScreenSize().width(), ScreenSize().height(), GLShiftHeld(),
                                                    IsOptionSet(OPT_FRAME_STYLE) != 0, isMinimized());
    if (!rc)
        return;
    if (rc->left != window.left || rc->top != window.top)
        move(rc->left, rc->top);
    // resize takes the client size, so the frame's share is subtracted. With a 408 x 330 frame
    // around a 400 x 300 client, a wanted 420 x 340 calls for 412 x 310.
    if (rc->Width() != window.Width() || rc->Height() != window.Height())
        resize(rc->Width() - (g.width() - width()), rc->Height() - (g.height() - height()));
    // Four ints of at most 11 characters, three spaces and the end mark need 48 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "%d %d %d %d", rc->left, rc->top, rc->Width(), rc->Height());
    // An argument of -1 stores the dashboard's place under its own name, so the normal "GP" place
    // stays untouched.
    if (!SetRegTextValue(Section(), which == -1 ? "TLN_IS0" : "GP", nullptr, text)) {
        DebugOut("Error %ld in SavePosition\n", 0L);
        return;
    }
    // The old bit 0 is removed before the current caption state goes in, because a plain OR could
    // never clear it. The other bits are written back as ApplyFrameStyle received them.
    m_dwFrameStyle = GLChartFrameStyle(CaptionShown()) | (m_dwFrameStyle & ~1u);
    SetRegIntValue(Section(), "GT", nullptr, static_cast<int>(m_dwFrameStyle));
}

void CGLChartWindow::Restyle(bool /*thinBorder*/) {
    // The frame belongs to the window manager: a thin border and a thick frame look alike here;
    // the fixed arrangement (option 2) keeps the window in place and at its size instead.
    ApplyFixedArrangement();
    Redraw();
}

void CGLChartWindow::ApplyFrameStyle(std::uint32_t style) {
    m_dwFrameStyle = style;
    const SGLFrame frame = GLChartFrame(IsOptionSet(OPT_FRAME_STYLE) != 0, style);
    ShowCaption(frame.caption);
    Restyle(!frame.thickFrame);
}

void CGLChartWindow::SetCaptionText(const std::string& text) {
    // Comparing first spares the window system a title change when the text is the same.
    const QString t = QString::fromStdString(text);
    if (t != windowTitle())
        setWindowTitle(t);
}

void CGLChartWindow::OpenColourChooser(QPoint at, COLORREF start) {
    OpenColourChooserAt(at, start, ScreenSize());
}

void CGLChartWindow::RequestExport() {
    m_bExportPending = true;
    Redraw();
}

// Carries out each step the reaction asks for; several may be set at once and the order counts.
// The caption is shown before the position is saved, because SavePosition stores the caption state
// with it.
void CGLChartWindow::Apply(const SGLReaction& r, QPoint at) {
    // The offset is added to the window's place at the press, not to its present one, so
    // successive moves do not add up. Pressed at (100, 50), an offset of (30, -10) puts the window
    // at (130, 40).
    if (r.moveWindow && !IsOptionSet(OPT_FRAME_STYLE))
        CMDISnapper().PlaceWindow(this, QRect(m_pressWindowPos + QPoint(r.dx, r.dy), frameGeometry().size()));
    if (r.showCaption)
        ShowCaption(true);
    if (r.savePosition)
        SavePosition(0);
    if (r.closeChildWindows)
        PostToList(UM_CLOSE_CHILD_WINDOWS, 0, 0);
    if (r.openColourChooser) {
        // Remembered until UM_COLOR_CHOSEN arrives, which carries the colour but not its column.
        // The chooser starts with the chart's own background for many rows, with the row's cell
        // for one, and with 0 (black) when no row is selected.
        m_nColorSlot = 24;
        COLORREF start = 0;
        CTabulorixTree* tree = Tree();
        const CItemInfo* info =
            tree ? CTabulorixTree::GetItemInfo(tree->GetTreeItem(tree->GetSelectedItem())) : nullptr;
        if (m_bMultiRow)
            start = m_crBackground;
        else if (info)
            start = CellColour(info->GetSubItem(24));
        OpenColourChooser(at, start);
    }
    // The wheel event itself has already gone to the list in OnSurfaceWheel, so these posted
    // messages find the selection it left behind.
    if (r.forwardWheel) {
        PostToView(UM_SELECTION_CHANGED, 0, 0);
        PostToView(UM_REFRESH_CLASS_CHART, 0, 0);
        PostToView(UM_REFRESH_3D_CHART, 0, 0);
    }
    if (r.focusToList) {
        if (m_pParentList)
            m_pParentList->TakeFocus();
        PostToView(UM_SELECTION_CHANGED, 0, 0);
        PostToView(UM_REFRESH_CLASS_CHART, 0, 0);
    }
    if (r.cycleFocus)
        PostToView(UM_CYCLE_FOCUS, 0, 3);
    if (r.help)
        MyWinHelp(r.help, 1, 0);
    if (r.invalidate)
        Redraw();
}

void CGLChartWindow::OnSurfaceMouse(QMouseEvent* e, int kind) {
    const QPoint p = e->position().toPoint();
    switch (kind) {
    case MOUSE_PRESS:
        if (e->button() != Qt::LeftButton)
            return;
        // Every offset of a window move is measured from this place, so it must be taken before
        // the input sees the press. The grab keeps moves and the release coming while the pointer
        // is outside the surface; the left release ends it.
        m_pressWindowPos = pos();
        m_pSurface->grabMouse();
        raise();
        activateWindow();
        Apply(m_input.OnLButtonDown(p.x(), p.y(), m_pSurface->width(), m_pSurface->height()), p);
        return;
    case MOUSE_MOVE: {
        SGLInput in;
        in.left = e->buttons() & Qt::LeftButton;
        in.middle = e->buttons() & Qt::MiddleButton;
        in.shift = e->modifiers() & Qt::ShiftModifier;
        in.ctrl = e->modifiers() & Qt::ControlModifier;
        // while the window moves its client coordinates move with it: the input works on
        // the pointer's place relative to where the window was at the press
        const QPoint rel = m_input.MouseMode() >= 2 ? p + (pos() - m_pressWindowPos) : p;
        // the program's rotate cursor inside the inner rectangle, when it has one
        const SRect inner = GLChartInnerRect(m_pSurface->width(), m_pSurface->height());
        const QCursor* rotate = g_rotateCursor ? g_rotateCursor() : nullptr;
        if (rotate && p.x() >= inner.left && p.x() < inner.right && p.y() >= inner.top && p.y() < inner.bottom)
            m_pSurface->setCursor(*rotate);
        else
            m_pSurface->unsetCursor();
        Apply(m_input.OnMouseMove(rel.x(), rel.y(), in, IsOptionSet(OPT_FRAME_STYLE) != 0), p);
        return;
    }
    case MOUSE_RELEASE:
        // Only the 3-D chart acts on the middle button; for the class chart its release ends at
        // the left-button test below.
        if (e->button() == Qt::MiddleButton && m_kind == EGLChart::Route3D) {
            Apply(m_input.OnMButtonUp(), p);
            return;
        }
        if (e->button() != Qt::LeftButton)
            return;
        m_pSurface->releaseMouse();
        Apply(m_input.OnLButtonUp(), p);
        return;
    case MOUSE_DOUBLE:
        if (e->button() == Qt::LeftButton)
            Apply(m_input.OnLButtonDblClk(CaptionShown(), e->modifiers() & Qt::ShiftModifier), p);
        return;
    default:
        return;
    }
}

void CGLChartWindow::OnSurfaceWheel(QWheelEvent* e) {
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const SGLReaction r = m_input.OnWheel(e->angleDelta().y(), shift);
    // The list under the chart gets a copy with the position mapped into its own viewport.
    // sendEvent returns after the list has handled it, so the messages Apply posts come later.
    // Without a list widget only those messages remain.
    if (QAbstractScrollArea* list = r.forwardWheel ? ListWidget(m_pList.Get()) : nullptr) {
        QWheelEvent copy(list->viewport()->mapFromGlobal(e->globalPosition()), e->globalPosition(), e->pixelDelta(),
                         e->angleDelta(), e->buttons(), e->modifiers(), e->phase(), e->inverted());
        QCoreApplication::sendEvent(list->viewport(), &copy);
    }
    Apply(r, e->position().toPoint());
    e->accept();
}

void CGLChartWindow::keyPressEvent(QKeyEvent* e) {
    const SGLReaction r = m_input.OnKeyDown(KeyNumber(e), e->modifiers() & Qt::ControlModifier);
    Apply(r, QPoint());
    // Accepted even when the key caused no reaction, so that Qt does not pass it on to the parent
    // window.
    e->accept();
}

void CGLChartWindow::focusInEvent(QFocusEvent* e) {
    gTVS.nFocusKind = 0;
    QWidget::focusInEvent(e);
}

void CGLChartWindow::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    gTVS.nFocusKind = 0;
}

void CGLChartWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (width() > 0 && height() > 0)
        m_input.OnSize();
}

void CGLChartWindow::closeEvent(QCloseEvent* e) {
    e->accept();
}

// Asking for the items can change the selection: with rows but none selected, the first is
// selected, because the menu is built for a row. An empty tree gives no items, and OnSurfaceMenu
// then shows no menu.
std::vector<SMenuItem> CGLChartWindow::MenuItems() {
    CTabulorixTree* tree = Tree();
    if (!tree)
        return {};
    if (tree->GetSelectedItem() < 0 && tree->GetRowCount() > 0)
        tree->SetSelectedRow(0); // VK_HOME
    if (tree->GetSelectedItem() < 0)
        return {};
    return BuildMenu(*tree);
}

void CGLChartWindow::OnSurfaceMenu(QContextMenuEvent* e) {
    const std::vector<SMenuItem> items = MenuItems();
    if (items.empty())
        return;
    QMenu menu(this);
    FillMenu(menu, items);
    // The option is set only while the menu is open. exec runs its own event loop, so timers and
    // paints go on meanwhile, and the chosen command runs after the option is cleared.
    SetOption(OPT_LINE_CHART);
    QAction* chosen = menu.exec(e->globalPos());
    ClearOption(OPT_LINE_CHART);
    if (chosen)
        RunCommand(chosen->data().toInt());
}

void CGLChartWindow::RunCommand(int id) {
    // The derived chart is asked first and can take over a shared id by answering true.
    if (RunOwnCommand(id))
        return;
    CTabulorixTree* tree = Tree();
    CItemInfo* info = tree ? CTabulorixTree::GetItemInfo(tree->GetTreeItem(tree->GetSelectedItem())) : nullptr;
    switch (id) {
    case GLM_CAPTION:
        ShowCaption(!CaptionShown());
        SavePosition(0);
        break;
    case GLM_HELP:
        MyWinHelp(MenuHelpTopic(), 1, 0);
        break;
    case GLM_WEB:
        ShellExecOpen(GetSupportURL(), "", {}, 1, 0, false);
        break;
    case GLM_LINE_COLOUR:
    case GLM_LIMIT_COLOUR:
    case GLM_GRID_COLOUR:
    case GLM_BACK_COLOUR: {
        // The slots are the row's columns for line (21), limit (22), grid (23) and background
        // (24). Without a selected row the command ends and m_nColorSlot keeps its value.
        const int slot = id == GLM_LINE_COLOUR ? 21 : id == GLM_LIMIT_COLOUR ? 22 : id == GLM_GRID_COLOUR ? 23 : 24;
        if (!info)
            break;
        m_nColorSlot = slot;
        OpenColourChooser(mapFromGlobal(QCursor::pos()), CellColour(info->GetSubItem(slot)));
        break;
    }
    case GLM_WINDOW_COPY:
        // after a second, once the menu is gone: the chart drawn anew at once, then the view
        // saves its copy of the main window
        QTimer::singleShot(kWindowCopyPauseMs, this, [this] {
            if (m_pSurface)
                m_pSurface->repaint();
            PostToView(UM_SAVE_WINDOW_COPY, 0, 0);
        });
        break;
    case GLM_COPY_VALUES:
        CopyToClipboard(CopyValues());
        break;
    case GLM_EXCEL:
    case GLM_ROUTE_EXPORT:
        RequestExport();
        break;
    case GLM_INSTRUMENT:
        // The open command is posted and runs later, so the column has to be in place before it.
        if (tree)
            tree->m_nFocusColumn = 6;
        if (m_pList) {
            m_pList->TakeFocus();
            m_pList->PostCommand(GRIDCMD_OPEN_CELL);
        }
        break;
    case GLM_LOAD_LAYOUT:
        LoadLayout(m_pParentList.Get(), GLShiftHeld());
        break;
    case GLM_SAVE_LAYOUT:
        SaveLayout(m_pParentList.Get());
        break;
    case GLM_FIX_LAYOUT:
        // The option must be toggled first, since Restyle reads the new arrangement from it.
        ToggleFixedLayout();
        Restyle(IsOptionSet(OPT_FRAME_STYLE) != 0);
        ReloadLayout(m_pParentList.Get(), m_pView ? m_pView->window() : nullptr);
        break;
    case GLM_AUTO_LAYOUT:
        ToggleAutoLayout();
        break;
    case GLM_CLOSE:
        close();
        return;
    default:
        break;
    }
}

bool CGLChartWindow::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        // a moved pointer gets its text at once
        QToolTip::showText(
            help->globalPos(),
            QString::fromStdString(GLChartToolTipText(m_kind, CaptionShown(), windowTitle().toStdString())), this,
            QRect(), 9000);
        return true;
    }
    if (e->type() == CProgramMessage::EventType()) {
        auto* m = static_cast<CProgramMessage*>(e);
        switch (m->Message()) {
        case UM_COLOR_CHOSEN: {
            const COLORREF colour = m->LParam();
            // Messages arrive outside a paint, when another context may be current, so the clear
            // colour needs this call first.
            if (m_bGLReady && m_gl.MakeCurrent())
                m_gl.SetClearColor(m_nColorSlot, colour);
            // a class chart of many rows keeps its grid and background colours itself; a
            // single row's colours live in the row (the next pass reads them back)
            if (m_bMultiRow && m_nColorSlot == 23)
                m_crGrid = colour;
            else if (m_bMultiRow && m_nColorSlot == 24)
                m_crBackground = colour;
            // Sent rather than posted: the list has handled the colour before the redraw is
            // requested, and the next pass can read it from the row.
            SendToList(UM_COLOR_CHOSEN, static_cast<std::uint32_t>(m_nColorSlot), colour);
            CloseColourChooser();
            Redraw();
            return true;
        }
        case UM_CLOSE_COLOR_CHOOSER:
            CloseColourChooser();
            return true;
        // Taken without any action, so it does not go on to the base class.
        case UM_LOAD_DASHBOARD:
            return true;
        case UM_SAVE_DASHBOARD:
            SavePosition(-1);
            return true;
        default:
            break;
        }
    }
    // A double-click on the frame hides the caption and stores that state. Returning true keeps
    // the event from the base class; a double-click inside the chart goes through OnSurfaceMouse
    // instead.
    if (e->type() == QEvent::NonClientAreaMouseButtonDblClick) {
        ShowCaption(false);
        SavePosition(0);
        return true;
    }
    return QWidget::event(e);
}
