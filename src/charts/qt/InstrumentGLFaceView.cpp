/*
 * Connects an instrument window's state to the OpenGL scene. The view refills the scene's record
 * from the window before each paint, and the face does the same before each pick, since a pick
 * draws without passing through PaintScene. Mouse events are offered to the trackball or the test
 * scene first and otherwise handed to the window. InstallInstrumentGLFace registers the set-up and
 * the maker through which the windows reach this code.
 */
#include "charts/qt/InstrumentGLFaceView.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QWheelEvent>

#include <algorithm>
#include <mutex>

#include "charts/InstrumentState.h"
#include "charts/qt/GLShared.h"
#include "core/foundation/GlobalState.h"
#include "grid/qt/IconTable.h"

namespace {

// The same condition by which RenderScene chooses the test scene, so input and picture switch
// together.
bool TestScene() {
    return gTVS.nGLTest > 0;
}

} // namespace

// ---- the view ----

CInstrumentGLView::CInstrumentGLView(QWidget* parent, const CInstrumentState& source)
    : CTestGLView(parent), m_source(source) {
    // Keys, focus and the cursor belong to the instrument window.
    setFocusPolicy(Qt::NoFocus);
    unsetCursor();
    // With tracking on, Qt also reports moves without a button; mouseMoveEvent ignores those, so
    // the window gets them.
    setMouseTracking(true);
    // The row's icon from the grid's icon table; InitGL makes its texture.
    if (source.m_nImage >= 0)
        SetItemIcon(CIconTable::Icon(source.m_nImage, 16).toImage());
    TakeState();
}

void CInstrumentGLView::TakeState() {
    const CInstrumentState& s = m_source;
    // Painting and picking read the record under the same lock, so they do not see a half-copied
    // state.
    const std::lock_guard lock(m_critSectionAM);
    SInstrumentState& d = m_State;
    for (int slot = 0; slot < kSharedColourCount; ++slot)
        d.adwColors[slot] = SharedColour(slot);
    d.crNeedle = s.NeedleColour();
    d.bFullCircle = s.Option(8);
    d.bPublished = s.m_bMarked;
    d.bDamped = s.m_bDamped;
    d.strTitle = s.m_strTitle;
    d.strUnit = s.m_strUnit;
    d.strMultiplier = s.m_strMultiplier;
    d.nValueDecimals = s.m_nValueDecimals;
    d.nNodeKind = static_cast<EKind>(s.m_nKind);
    d.dValue = s.m_dValue;
    d.dTargetValue = s.m_dTarget;
    d.dScaleStart = s.m_dScaleStart;
    d.dScaleEnd = s.m_dScaleEnd;
    d.dRecordedMin = s.m_dMin;
    d.dRecordedMax = s.m_dMax;
    d.dLowLimit = s.m_dLowLimit;
    d.dHighLimit = s.m_dHighLimit;
    d.dMultiplier = s.m_dMultiplier;
    // The scene faces the viewer; the x angle chooses the label form, the wireframe flag the
    // line drawing.
    m_fViewRotX = s.m_fRotX;
    m_fViewRotZ = s.m_fRotZ;
    // This flag draws the axes and also switches the polygon mode to lines in RenderInstrument.
    m_bCallXYZList = s.m_bWireframe ? 1 : 0;
}

void CInstrumentGLView::PaintScene() {
    // Copying comes first and gives the lock back on return; RenderScene then takes it for the
    // drawing.
    TakeState();
    CTestGLView::PaintScene();
}

// The trackball hears the left button always and the other input only in the test scene; what
// the view does not keep goes on to the instrument window.
void CInstrumentGLView::mousePressEvent(QMouseEvent* event) {
    const unsigned flags = MouseKeyFlags(event->buttons(), event->modifiers());
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(flags, MousePoint(event->position()));
    else if (TestScene())
        OnOtherButtonDown(flags, MousePoint(event->position()));
    // An ignored event is offered to the parent, so the window gets the press even when the
    // trackball has used it.
    event->ignore();
}

void CInstrumentGLView::mouseReleaseEvent(QMouseEvent* event) {
    const unsigned flags = MouseKeyFlags(event->buttons(), event->modifiers());
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(flags, MousePoint(event->position()));
    else if (TestScene())
        OnOtherButtonUp(flags, MousePoint(event->position()));
    event->ignore();
}

void CInstrumentGLView::mouseMoveEvent(QMouseEvent* event) {
    // Outside the test scene a drag does not reach the ball: the press is noted there, but the
    // move belongs to the window.
    if (TestScene() && event->buttons() != Qt::NoButton) {
        OnMouseMove(MouseKeyFlags(event->buttons(), event->modifiers()), MousePoint(event->position()));
        event->accept();
        return;
    }
    event->ignore();
}

void CInstrumentGLView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->ignore();
}

void CInstrumentGLView::wheelEvent(QWheelEvent* event) {
    if (TestScene()) {
        // Clamped before the cast to short, because a delta of 40000 would otherwise wrap to
        // -25536 and turn the zoom round.
        const int delta = std::clamp(event->angleDelta().y(), -32768, 32767);
        OnMouseWheel(MouseKeyFlags(event->buttons(), event->modifiers()), static_cast<short>(delta),
                     MousePoint(event->position()));
        event->accept();
        return;
    }
    // Handed on explicitly: Qt passes only wheel events of the window system on to the parent.
    QWidget* window = parentWidget();
    if (!window) {
        event->ignore();
        return;
    }
    // The copy carries the position in the window's own coordinates, while the global position and
    // the deltas stay as they were.
    QWheelEvent copy(mapTo(window, event->position().toPoint()), event->globalPosition(), event->pixelDelta(),
                     event->angleDelta(), event->buttons(), event->modifiers(), event->phase(), event->inverted());
    QCoreApplication::sendEvent(window, &copy);
    // Accepted, because the window has already had its copy.
    event->accept();
}

// ---- the face ----

CInstrumentGLFace::CInstrumentGLFace(QWidget* parent, const CInstrumentState& state)
    : m_view(new CInstrumentGLView(parent, state)) {}

CInstrumentGLFace::~CInstrumentGLFace() {
    // The view is also a child of the window. If the window deleted it first, the QPointer is null
    // and the delete does nothing.
    delete m_view.data();
}

void CInstrumentGLFace::Repaint() {
    if (m_view)
        m_view->update();
}

QImage CInstrumentGLFace::Grab() {
    return m_view ? m_view->grabFramebuffer() : QImage();
}

int CInstrumentGLFace::Pick(QPoint point) {
    if (!m_view)
        return PICK_NONE;
    // The pick must test the shapes of the present state, not those of the last frame.
    m_view->TakeState();
    return m_view->GetPickName(0, point.x(), point.y());
}

void CInstrumentGLFace::ShowInformation() {
    if (m_view)
        m_view->ShowGLInformation();
}

void CInstrumentGLFace::SetPartColour(int part, unsigned colour) {
    if (!m_view)
        return;
    // The needle has its own colour in the record besides the slot table. TakeState refills it
    // from the window's state before the next frame.
    if (part == SLOT_NEEDLE) {
        const std::lock_guard lock(m_view->m_critSectionAM);
        m_view->m_State.crNeedle = colour;
    }
    m_view->ApplyColor(part, colour);
    m_view->update();
}

// ---- set-up and maker ----

int InstrumentGLSetUpOfGroup() {
    QOpenGLContext* share = SharedGLContext();
    if (!share)
        return -1;
    const QSurfaceFormat format = GLViewFormat();
    // Declared before the context, so the surface is destroyed after it.
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setShareContext(share);
    context.setFormat(format);
    // The order matters: a context can be made current only after it was created, and only on a
    // valid surface.
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
        return -1;
    // Runs while the trial context is current; its answer becomes the state that SetUpInstrumentGL
    // records.
    const int state = SetupPixelFormat();
    context.doneCurrent();
    return state;
}

IInstrumentGLFace* MakeInstrumentGLFace(QWidget* parent, CInstrumentState& state) {
    if (!SharedGLContext())
        return nullptr;
    return new CInstrumentGLFace(parent, state);
}

void InstallInstrumentGLFace() {
    SetInstrumentGLSetUp(InstrumentGLSetUpOfGroup);
    SetInstrumentGLFaceMaker(MakeInstrumentGLFace);
}
