/*
 * Takes a widget through its OpenGL life, from context creation to painting and list clean-up.
 * Qt's initializeGL sets m_bGLReady, then InitGL and ReinitGL prepare state, fonts and quadric;
 * until then MakeViewCurrent refuses and painting does nothing. OnSize keeps the size in m_cx and
 * m_cy, which RenderGL feeds back into ResizeGL at each paint before DrawGL. Display lists are
 * recorded between BeginViewList and EndViewList, replayed by CallViewLists and deleted by
 * ReleaseViewLists.
 */
#include "charts/qt/GLEnabledView.h"

#include <QApplication>
#include <QOpenGLContext>

#include "charts/InstrumentScene.h"
#include "charts/qt/GLShared.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StrFormat.h"
#include "core/log/DebugOut.h"

std::string GLBufferDetails(const SGLInformation& i) {
    return FormatText("Color buffer: %i bit red, %i bit green, %i bit blue, %i bit alpha.\nDepth buffer: %i bit.\n"
                      "Stencil buffer: %i bit.",
                      i.nRedBits, i.nGreenBits, i.nBlueBits, i.nAlphaBits, i.nDepthBits, i.nStencilBits);
}

CGLEnabledView::CGLEnabledView(QWidget* parent) : QOpenGLWidget(parent), m_nRenderMode(GL_RENDER) {
    // Qt uses the format when it creates the widget's context, so it has to be set before the
    // first show.
    setFormat(GLViewFormat());
    setCursor(Qt::SizeAllCursor);
}

CGLEnabledView::~CGLEnabledView() {
    ReleaseViewLists();
}

// Zeroing the slots lets a derived destructor call this first and the base destructor call it
// again: the second pass finds no list to delete.
void CGLEnabledView::ReleaseViewLists() {
    if (!m_bGLReady || !context())
        return;
    makeCurrent();
    for (int& list : m_anViewLists) {
        if (list != 0)
            glDeleteLists(static_cast<GLuint>(list), 1);
        list = 0;
    }
    glFinish();
    doneCurrent();
}

bool CGLEnabledView::MakeViewCurrent() {
    if (!m_bGLReady || !context())
        return false;
    // The switch is skipped when the context is already current; the comparison afterwards catches
    // a makeCurrent that failed.
    if (QOpenGLContext::currentContext() != context())
        makeCurrent();
    return QOpenGLContext::currentContext() == context();
}

void CGLEnabledView::initializeGL() {
    // The program's one rendering context: Qt's global share context, whose group every view's
    // context joins. A platform without it still draws with the view's own context.
    if (!gTVS.hGLRC) {
        QOpenGLContext* share = SharedGLContext();
        gTVS.hGLRC = share ? static_cast<void*>(share) : static_cast<void*>(context());
    }
    if (!gTVS.hGLRC || !context() || !context()->isValid()) {
        DebugOut("CGLEnabledView: Invalid gTVS.hGLRC\n");
        return;
    }
    // Must be set before the next two calls, because ReinitGL goes through MakeViewCurrent, which
    // returns false while the flag is off. ReinitGL runs last, so the clear colour of
    // InitViewState replaces the one from InitGL.
    m_bGLReady = true;
    InitGL();
    ReinitGL();
}

int CGLEnabledView::ReinitGL() {
    if (!MakeViewCurrent()) {
        DebugOut("CGLEnabledView: No wglMakeCurrent\n");
        return 0;
    }
    gTVS.nGLPixelFormat = SetupPixelFormat();
    DebugOut("PixelFormat %d\n", gTVS.nGLPixelFormat);
    InitViewState();
    // The outline fonts are built while the shared base is negative, so a view that finds a base
    // of 0 or more skips the wait.
    if (gTVS.nGLOutlineFontBase < 0) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        BuildOutlineFonts();
        QApplication::restoreOverrideCursor();
    }
    if (!pGLQuadric)
        pGLQuadric = gluNewQuadric();
    return 1;
}

void CGLEnabledView::resizeGL(int w, int h) {
    OnSize(w, h);
}

void CGLEnabledView::OnSize(int cx, int cy) {
    if (cx <= 0 || cy <= 0)
        return;
    // The size is stored even when no context can be made current, so that the next paint still
    // uses it.
    m_cx = cx;
    m_cy = cy;
    m_dAspect = ViewAspect(cx, cy);
    if (!MakeViewCurrent())
        return;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    ResizeGL(cx, cy);
}

void CGLEnabledView::paintGL() {
    if (m_bGLReady)
        PaintScene();
}

void CGLEnabledView::PaintScene() {
    RenderGL();
}

void CGLEnabledView::InitGL() {
    glEnable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
}

// Sets viewport and projection and keeps the modelview matrix, provided GL_MODELVIEW is the mode
// on entry: glPopMatrix works on the current mode's stack, so the mode must be switched back
// before it. The field of view is 45 degrees divided by m_fZoom, so zoom 2 gives 22.5; m_fZoom
// must not be 0. The shift by -4 is part of the projection, so with planes at 0.1 and 10 the
// visible z runs from 3.9 down to -6.
void CGLEnabledView::ResizeGL(int cx, int cy) {
    glViewport(0, 0, cx, cy);
    glPushMatrix();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0 / m_fZoom, m_dAspect, 0.1f, 10.0);
    glTranslatef(0, 0, -4);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    // RenderGL comes here on each paint, so the font is rebuilt only when its height differs from
    // the last one built.
    const int h = ViewFontHeight(cy);
    if (h != m_nFontHeight) {
        BuildBitmapFont("Arial", h, false, false);
        m_nFontHeight = h;
    }
}

// Draws the axes from the origin to 1, red for x, green for y and blue for z, with two short lines
// as arrowhead at each tip.
void CGLEnabledView::DrawGL() {
    glBegin(GL_LINES);
    glColor3f(1, 0, 0);
    glVertex3f(0, 0, 0), glVertex3f(1, 0, 0);
    glVertex3f(1, 0, 0), glVertex3f(0.9f, 0.1f, 0);
    glVertex3f(1, 0, 0), glVertex3f(0.9f, -0.1f, 0);
    glColor3f(0, 1, 0);
    glVertex3f(0, 0, 0), glVertex3f(0, 1, 0);
    glVertex3f(0, 1, 0), glVertex3f(0.1f, 0.9f, 0);
    glVertex3f(0, 1, 0), glVertex3f(-0.1f, 0.9f, 0);
    glColor3f(0, 0, 1);
    glVertex3f(0, 0, 0), glVertex3f(0, 0, 1);
    glVertex3f(0, 0, 1), glVertex3f(0, 0.1f, 0.9f);
    glVertex3f(0, 0, 1), glVertex3f(0, -0.1f, 0.9f);
    glEnd();
}

void CGLEnabledView::GetVideoMode(int* colour, int* depth, int* doubleBuffer) {
    *colour = 2;
    *depth = 0;
    *doubleBuffer = 1;
}

void CGLEnabledView::RenderGL() {
    // Repeating the sizing here makes a changed m_fZoom take effect with the next paint.
    ResizeGL(m_cx, m_cy);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    DrawGL();
}

void CGLEnabledView::ApplyColor(int, COLORREF) {}

COLORREF CGLEnabledView::SlotColor(int) const {
    return 0;
}

int CGLEnabledView::InitViewState() {
    glEnable(GL_NORMALIZE);
    glGetError();
    glEnable(GL_DEPTH_TEST);
    glGetError();
    if (IsOptionSet(OPT_NIGHT_DESIGN))
        glClearColor(64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 0);
    else
        glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
    glShadeModel(GL_SMOOTH);
    glLineStipple(1, 0xCCCC);
    GLubyte hatch[128];
    for (int row = 0; row < 32; ++row)
        for (int b = 0; b < 4; ++b)
            hatch[row * 4 + b] = static_cast<GLubyte>(1u << (row % 8));
    glPolygonStipple(hatch);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    return static_cast<int>(glGetError());
}

// ---- view lists ----

void CGLEnabledView::BeginViewList() {
    if (!m_bGLReady) {
        DebugOut("---SSDLD\n");
        return;
    }
    // OpenGL does not allow nested list definitions, so a second call leaves the open list as it
    // is.
    if (m_bDefiningList)
        return;
    int slot = 0;
    while (slot < 20 && m_anViewLists[slot] != 0)
        ++slot;
    if (slot == 20) {
        DebugOut("--BeginViewList: all 20 view lists in use\n");
        return;
    }
    if (!MakeViewCurrent())
        return;
    const GLuint list = glGenLists(1);
    if (list == 0)
        return;
    m_anViewLists[slot] = static_cast<int>(list);
    // Set only once a list name exists, so after a failed start EndViewList does not issue a
    // glEndList without its glNewList.
    m_bDefiningList = 1;
    glNewList(list, GL_COMPILE);
}

void CGLEnabledView::EndViewList() {
    if (!m_bDefiningList)
        return;
    glEndList();
    m_bDefiningList = 0;
}

void CGLEnabledView::CallViewLists() {
    if (!m_bGLReady) {
        DebugOut("---DSDL\n");
        return;
    }
    // The lists run in slot order without glPushMatrix between them, so a transformation left by
    // one carries into the next. The view's context must already be current, as it is during a
    // paint.
    for (int list : m_anViewLists)
        if (list != 0)
            glCallList(static_cast<GLuint>(list));
}

int CGLEnabledView::ViewListCount() const {
    int n = 0;
    for (int list : m_anViewLists)
        n += list != 0;
    return n;
}

// ---- information ----

namespace {
std::string GLText(GLenum name) {
    // Clears a pending error, so that the check after the query does not blame an older one on it.
    glGetError();
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    if (glGetError() != GL_NO_ERROR || !text)
        return "Not Available";
    return text;
}
std::string GLUText(GLenum name) {
    glGetError();
    const auto* text = reinterpret_cast<const char*>(gluGetString(name));
    if (glGetError() != GL_NO_ERROR || !text)
        return "Not Available";
    return text;
}
int GLInt(GLenum name) {
    GLint v[2] = {0, 0};
    glGetIntegerv(name, v);
    return v[0];
}
} // namespace

// Makes the context current for the queries and releases it at the end, so a caller that goes on
// drawing has to make it current again. Without a context the record comes back with its default
// values.
SGLInformation CGLEnabledView::GetGLInformation() {
    SGLInformation info;
    if (!MakeViewCurrent()) {
        DebugOut("---GI\n");
        return info;
    }
    info.strVendor = GLText(GL_VENDOR);
    info.strRenderer = GLText(GL_RENDERER);
    info.strAcceleration = AccelerationText(ClassifyRenderer(info.strRenderer));
    info.strExtensions = GLText(GL_EXTENSIONS);
    info.strVersion = GLText(GL_VERSION);
    info.strGluExtensions = GLUText(GLU_EXTENSIONS);
    info.strGluVersion = GLUText(GLU_VERSION);
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    info.nMaxViewportWidth = dims[0];
    info.nMaxViewportHeight = dims[1];
    info.nMaxLights = GLInt(GL_MAX_LIGHTS);
    info.nMaxClipPlanes = GLInt(GL_MAX_CLIP_PLANES);
    info.nMaxModelviewStackDepth = GLInt(GL_MAX_MODELVIEW_STACK_DEPTH);
    info.nMaxProjectionStackDepth = GLInt(GL_MAX_PROJECTION_STACK_DEPTH);
    info.nMaxTextureStackDepth = GLInt(GL_MAX_TEXTURE_STACK_DEPTH);
    info.nMaxNameStackDepth = GLInt(GL_MAX_NAME_STACK_DEPTH);
    info.nMaxAttribStackDepth = GLInt(GL_MAX_ATTRIB_STACK_DEPTH);
    info.nMaxTextureSize = GLInt(GL_MAX_TEXTURE_SIZE);
    info.nMaxListNesting = GLInt(GL_MAX_LIST_NESTING);
    info.nMaxEvalOrder = GLInt(GL_MAX_EVAL_ORDER);
    info.nAuxBuffers = GLInt(GL_AUX_BUFFERS);
    GLfloat range[2] = {0, 0};
    glGetFloatv(GL_POINT_SIZE_RANGE, range);
    // Element 0 is the smallest size and element 1 the largest; the casts cut fractions, so 0.5
    // becomes 0.
    info.nPointSizeMax = static_cast<int>(range[1]);
    info.nPointSizeMin = static_cast<int>(range[0]);
    glGetFloatv(GL_LINE_WIDTH_RANGE, range);
    info.nLineWidthMax = static_cast<int>(range[1]);
    info.nLineWidthMin = static_cast<int>(range[0]);
    // The bits of the buffers the view draws into (Qt's frame buffer object is bound).
    info.nRedBits = GLInt(GL_RED_BITS);
    info.nBlueBits = GLInt(GL_BLUE_BITS);
    info.nGreenBits = GLInt(GL_GREEN_BITS);
    info.nAlphaBits = GLInt(GL_ALPHA_BITS);
    info.nDepthBits = GLInt(GL_DEPTH_BITS);
    info.nStencilBits = GLInt(GL_STENCIL_BITS);
    glGetFloatv(GL_POINT_SIZE_GRANULARITY, &info.fPointSizeGranularity);
    glGetFloatv(GL_LINE_WIDTH_GRANULARITY, &info.fLineWidthGranularity);
    DrainGLErrors();
    doneCurrent();
    return info;
}
