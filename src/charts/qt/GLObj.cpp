/*
 * Provides the OpenGL side of a chart: start-up on a given widget, projection, lighting and the
 * playing of display lists. InitContext stores the widget, makes its context current, checks the
 * renderer, builds the shared bitmap font if needed and sets the base state; the drawing methods
 * rely on that context being current. Render places the scene and plays the numbered lists.
 * CGL3DObj adds fixed lists in m_nLists, drawn before the numbered ones, and a cylinder that
 * accepts negative heights.
 */
#include "charts/qt/GLObj.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLWidget>

#include "charts/qt/GLShared.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/log/DebugOut.h"

namespace {
void FillDiagonalStipple() {
    GLubyte hatch[128];
    // The set bit moves by one per row and returns after 8: rows 3 and 11 both give 0x08, which
    // draws diagonals.
    for (int row = 0; row < 32; ++row)
        for (int b = 0; b < 4; ++b)
            hatch[row * 4 + b] = static_cast<GLubyte>(1u << (row % 8));
    glPolygonStipple(hatch);
}
} // namespace

CGLObj::CGLObj() = default;

CGLObj::~CGLObj() = default;

bool CGLObj::InitContext(QOpenGLWidget* wnd, const char* tag) {
    m_pWnd = wnd;
    if (!wnd || !wnd->context() || !wnd->context()->isValid()) {
        DebugOut("%s: Invalid m_hRC\n", tag);
        MessageBox("ChoosePixelFormat failed", "OpenGL", MB_OK);
        return false;
    }
    if (!MakeCurrent())
        return false;
    const int renderer = SetupPixelFormat();
    if (renderer < 0) {
        // The option remembers the failure, so later charts fail without showing the message
        // again.
        if (!IsOptionSet(OPT_PIXEL_FORMAT_FAILED))
            MessageBox("SetPixelFormat failed (no OpenGL compatible video mode)", "OpenGL", MB_OK);
        SetOption(OPT_PIXEL_FORMAT_FAILED);
        return false;
    }
    glFlush();
    // The base in gTVS is shared, so the font is built once; if no names can be reserved it stays
    // negative and the next start-up tries again.
    if (gTVS.nGLBitmapFontBase < 0) {
        const GLuint base = glGenLists(256);
        glGetError();
        if (base != 0) {
            // The glyphs of the application's font; a failure leaves lists without glyphs.
            gTVS.nGLBitmapFontBase = static_cast<int>(base);
            CompileBitmapFontLists(QApplication::font(), base, 0, 254);
        }
    }
    InitState();
    return true;
}

bool CGLObj::Init(QOpenGLWidget* wnd) {
    return InitContext(wnd, "CGLObj");
}

bool CGLObj::MakeCurrent() {
    if (!m_pWnd || !m_pWnd->context())
        return false;
    if (QOpenGLContext::currentContext() != m_pWnd->context())
        m_pWnd->makeCurrent();
    return QOpenGLContext::currentContext() == m_pWnd->context();
}

void CGLObj::SetProjection() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, m_dAspect, m_dNear, m_dFar);
    glMatrixMode(GL_MODELVIEW);
}

void CGLObj::InitState() {
    glEnable(GL_NORMALIZE);
    glEnable(GL_DEPTH_TEST);
    glClearColor(m_fClearRed, m_fClearGreen, m_fClearBlue, 1);
    glClearDepth(1.0);
    glShadeModel(GL_SMOOTH);
    glLineStipple(1, 0xCCCC);
    FillDiagonalStipple();
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

void CGLObj::Resize(int cx, int cy) {
    MakeCurrent();
    glViewport(0, 0, cx, cy);
    // A height of 0 would divide by zero, so the width stands in; 800 by 400 gives 2.
    m_dAspect = cy == 0 ? static_cast<double>(cx) : static_cast<double>(cx) / cy;
    SetProjection();
}

// COLORREF keeps red in the lowest byte: 0x00FF8000 becomes red 0, green 128 / 255 = 0.502 and
// blue 1. The members keep the values so that InitState can apply them too.
void CGLObj::SetClearColor(int, COLORREF colour) {
    m_fClearRed = (colour & 0xFF) / 255.0f;
    m_fClearGreen = ((colour >> 8) & 0xFF) / 255.0f;
    m_fClearBlue = ((colour >> 16) & 0xFF) / 255.0f;
    glClearColor(m_fClearRed, m_fClearGreen, m_fClearBlue, 1);
}

void CGLObj::InitLighting() {
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    const GLfloat white[4] = {1, 1, 1, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, white);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_SPECULAR, white);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_BLEND);
    glMatrixMode(GL_MODELVIEW);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Does not save the matrix between lists, so a translation left by one places the next. The push
// and pop in Render confine this to one frame.
void CGLObj::ExecuteNumberedLists() {
    if (m_nListBase <= 0)
        return;
    for (int i = 0; i < m_nListCount; ++i)
        glCallList(static_cast<GLuint>(m_nListBase + i));
}

void CGLObj::Render() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    // OpenGL applies these to the model from last to first: the turns about z, x and y, then the
    // shift. A distance of -4 and an eye distance of 1 put the scene at z = -5.
    glTranslatef(m_fPosX, m_fPosY, m_fDistance - m_fEyeDistance);
    glRotatef(m_fRotY, 0, 1, 0);
    glRotatef(m_fRotX, 1, 0, 0);
    glRotatef(m_fRotZ, 0, 0, 1);
    ExecuteNumberedLists();
    glPopMatrix();
    glFinish();
}

// Here h must not be negative, as GLU rejects such a cylinder. The bottom disk's normal is turned
// to -z for the lighting, the top one faces +z, and the last translation restores the matrix for
// the caller's next bar.
void CGLObj::DrawCylinder(double r, double h, int slices) {
    GLUquadric* q = gluNewQuadric();
    if (!q)
        return;
    gluQuadricOrientation(q, GLU_INSIDE);
    gluDisk(q, 0, r, slices, 1);
    gluQuadricOrientation(q, GLU_OUTSIDE);
    if (h == 0) {
        gluDisk(q, 0, r, slices, 1);
    } else {
        gluCylinder(q, r, r, h, slices, 1);
        glTranslated(0, 0, h);
        gluDisk(q, 0, r, slices, 1);
        glTranslated(0, 0, -h);
    }
    gluDeleteQuadric(q);
}

void CGLObj::GetVideoMode(int* colour, int* depth, int* doubleBuffer) {
    *colour = 2;
    *depth = 0;
    *doubleBuffer = 1;
}

// ---- CGL3DObj ----

CGL3DObj::CGL3DObj() {
    m_fDistance = -4.0f;
}

CGL3DObj::~CGL3DObj() {
    bool any = false;
    for (int list : m_nLists)
        any = any || list != 0;
    if (any && MakeCurrent()) {
        for (int& list : m_nLists) {
            if (list != 0 && glIsList(static_cast<GLuint>(list)))
                glDeleteLists(static_cast<GLuint>(list), 1);
            list = 0;
        }
    }
}

bool CGL3DObj::Init(QOpenGLWidget* wnd) {
    return InitContext(wnd, "CGL3DObj");
}

bool CGL3DObj::MakeCurrent() {
    if (!m_pWnd || !m_pWnd->context()) {
        DebugOut("CGL3DObj: Invalid m_pCDC\n");
        return false;
    }
    return CGLObj::MakeCurrent();
}

void CGL3DObj::InitLighting() {
    // A failed glGenLists stores 0, which Render and the destructor skip. New names overwrite the
    // old ones, so this must run once per object.
    for (int& list : m_nLists) {
        list = static_cast<int>(glGenLists(1));
        glGetError();
    }
    CGLObj::InitLighting();
}

void CGL3DObj::Render() {
    if (m_bFastDraw) {
        glPolygonMode(GL_FRONT, GL_FILL);
        glShadeModel(GL_FLAT);
    } else {
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glShadeModel(GL_SMOOTH);
    }
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    glTranslatef(m_fPosX, m_fPosY, m_fDistance - m_fEyeDistance);
    glRotatef(m_fRotY, 0, 1, 0);
    glRotatef(m_fRotX, 1, 0, 0);
    glRotatef(m_fRotZ, 0, 0, 1);
    for (int list : m_nLists) {
        if (list == 0)
            continue;
        // Each fixed list gets its own copy of the matrix and cannot shift the next, unlike the
        // numbered lists below.
        glPushMatrix();
        glCallList(static_cast<GLuint>(list));
        glPopMatrix();
    }
    ExecuteNumberedLists();
    glPopMatrix();
    glFinish();
}

void CGL3DObj::DrawCylinder(double r, double h, int slices) {
    GLUquadric* q = gluNewQuadric();
    if (!q)
        return;
    const auto inwardDisk = [&] {
        gluQuadricOrientation(q, GLU_INSIDE);
        gluDisk(q, 0, r, slices, 1);
        gluQuadricOrientation(q, GLU_OUTSIDE);
    };
    if (h > 0) {
        inwardDisk();
        gluCylinder(q, r, r, h, slices, 1);
        glTranslated(0, 0, h);
        gluDisk(q, 0, r, slices, 1);
        glTranslated(0, 0, -h);
    } else if (h < 0) {
        // A negative height is drawn from its lower end: h = -2 moves to z = -2, draws a cylinder
        // of length 2 and closes it with the top disk at z = 0.
        glTranslated(0, 0, h);
        inwardDisk();
        gluCylinder(q, r, r, -h, slices, 1);
        gluDisk(q, 0, r, slices, 1);
        glTranslated(0, 0, -h);
    } else {
        inwardDisk();
        gluDisk(q, 0, r, slices, 1);
    }
    gluDeleteQuadric(q);
}
