/*
 * Draws an analog instrument, or a test cube turned by the trackball, with fixed-function OpenGL
 * from the record m_State. InitGL makes the icon texture, the font and the display lists; a paint
 * then goes through PaintScene to RenderScene, which chooses the scene by gTVS.nGLTest.
 * GetPickName runs the same RenderInstrument in selection mode, so the PickName calls between the
 * shapes serve as the hit-test map. Mouse input changes the ball, the zoom and the last point and
 * asks for a repaint. m_critSectionAM is held while the record is drawn or picked.
 */
#include "charts/qt/TestGLView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

#include "charts/ScaleSteps.h"
#include "charts/qt/GLInfoDlg.h"
#include "charts/qt/GLShared.h"
#include "charts/qt/GLTrackball.h"
#include "core/update/UpdateCheck.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/foundation/Cp1252.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "devtree/NodeKinds.h"
#include "grid/RowDrawingRules.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The angles are -30 degrees about x and 45 degrees about y, in radians. Normalizing takes the
// rounding error out of the product, which has to be a unit quaternion.
unitquaternion InitialRotation() {
    const unitquaternion qX(static_cast<float>(-kPi / 6), vector3(1, 0, 0));
    const unitquaternion qY(static_cast<float>(kPi / 4), vector3(0, 1, 0));
    unitquaternion q(qY * qX);
    q.Normalize();
    return q;
}

// The character of a Windows-1252 code as UTF-8.
std::string Cp1252ToUtf8Char(int code) {
    const char byte = static_cast<char>(code);
    return Cp1252ToUtf8(&byte, 1);
}

bool Night() {
    return IsOptionSet(OPT_NIGHT_DESIGN) != 0;
}

// A COLORREF keeps red in the lowest byte: 0x808040 is red 64, green 128, blue 128. With lighting
// on, the material counts instead, unless GL_COLOR_MATERIAL links the two, so drawing code often
// sets both.
void Colour(COLORREF c, float alpha = 1.0f) {
    glColor4f((c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f, alpha);
}

// Ambient-and-diffuse material of both faces (or the front faces only).
void Material(COLORREF c, float alpha, GLenum faces = GL_FRONT_AND_BACK) {
    const GLfloat m[4] = {(c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f, alpha};
    glMaterialfv(faces, GL_AMBIENT_AND_DIFFUSE, m);
}

// Grey 64 of 255 in all three channels, set to end the colour of the shapes drawn before.
void MaterialGrey(float alpha) {
    const GLfloat m[4] = {64 / 255.0f, 64 / 255.0f, 64 / 255.0f, alpha};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, m);
}

// In selection mode the name stays in force for the shapes that follow, until the next call. It
// replaces the single entry GetPickName has pushed, and it must come outside glBegin and glEnd.
void PickName(const CTestGLView& view, int name) {
    if (view.m_nRenderMode == GL_SELECT)
        glLoadName(static_cast<GLuint>(name));
}

} // namespace

// On a release Qt's button set no longer holds the released button, so the flags then tell what is
// still pressed. Shift with the left button gives MK_LBUTTON | MK_SHIFT.
unsigned MouseKeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    unsigned flags = 0;
    if (buttons & Qt::LeftButton)
        flags |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        flags |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        flags |= MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier)
        flags |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        flags |= MK_CONTROL;
    return flags;
}

// The casts cut towards zero: 12.9 becomes 12 and -0.5 becomes 0.
SPoint MousePoint(const QPointF& p) {
    return {static_cast<int>(p.x()), static_cast<int>(p.y())};
}

CTestGLView::CTestGLView(QWidget* parent) : CGLEnabledView(parent), m_BallController(0.8f, InitialRotation()) {
    m_BallController.m_bDrawConstraints = true;
    m_fViewRotX = m_fViewRotY = m_fViewRotZ = 0;
    // -1 marks a list that is not built; CreateDisplayList builds it and DeleteDisplayLists skips
    // it on that sign.
    m_nMyXYZList = -1;
}

CTestGLView::~CTestGLView() {
    DeleteDisplayLists();
    DebugOut("Del m_critSectAM %08lX\n",
             static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&m_critSectionAM)));
    // DrawBallLimit makes this list on its first call and DeleteDisplayLists does not know it, so
    // it is freed here. 0 means it was never made.
    if (m_BallController.m_nBallList != 0 && MakeViewCurrent())
        glDeleteLists(static_cast<GLuint>(m_BallController.m_nBallList), 1);
    ReleaseViewLists();
}

// A slot outside 0 to 31 gives black instead of reading past the colour table.
COLORREF CTestGLView::SlotColor(int slot) const {
    return (slot >= 0 && slot < 32) ? m_State.adwColors[slot] : 0;
}

void CTestGLView::GetVideoMode(int* colour, int* depth, int* doubleBuffer) {
    *colour = 1;
    *depth = 0;
    *doubleBuffer = 1;
}

void CTestGLView::InitGL() {
    glEnable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
    // The last component 0 makes the light directional: it shines from the direction (1, 1, 1)
    // without a place of its own. RenderInstrument replaces position and colours in every frame it
    // draws, so these values serve as a start.
    const GLfloat diffuse[4] = {1, 1, 1, 1}, ambient[4] = {0.3f, 0.3f, 0.3f, 1}, position[4] = {1, 1, 1, 0};
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glEnable(GL_LIGHT0);
    {
        const std::lock_guard lock(m_critSectionAM);
        m_nIconTexture = LoadIconTexture(m_ItemIcon);
        // The axis gizmo of the test scene, with its letters and arrow heads.
        BeginViewList();
        // Every two vertices make one separate line. After the three unit axes come, in the axis
        // colour, the strokes of the letter beyond the tip and two strokes back from the tip for
        // the arrow head. X and Y lie in the plane z = 0, Z in the plane x = 0.
        glBegin(GL_LINES);
        glColor3f(1, 0.5f, 0.5f);
        glVertex3f(0, 0, 0), glVertex3f(1, 0, 0);
        glColor3f(0.5f, 1, 0.5f);
        glVertex3f(0, 0, 0), glVertex3f(0, 1, 0);
        glColor3f(0.5f, 0.5f, 1);
        glVertex3f(0, 0, 0), glVertex3f(0, 0, 1);
        glColor3f(1, 0.5f, 0.5f);
        glVertex3f(1.1f, 0.1f, 0), glVertex3f(1.3f, -0.1f, 0);
        glVertex3f(1.3f, 0.1f, 0), glVertex3f(1.1f, -0.1f, 0);
        glVertex3f(1, 0, 0), glVertex3f(0.9f, 0.1f, 0);
        glVertex3f(1, 0, 0), glVertex3f(0.9f, -0.1f, 0);
        glColor3f(0.5f, 1, 0.5f);
        glVertex3f(-0.1f, 1.3f, 0), glVertex3f(0, 1.2f, 0);
        glVertex3f(0.1f, 1.3f, 0), glVertex3f(0, 1.2f, 0);
        glVertex3f(0, 1.2f, 0), glVertex3f(0, 1.1f, 0);
        glVertex3f(0, 1, 0), glVertex3f(0.1f, 0.9f, 0);
        glVertex3f(0, 1, 0), glVertex3f(-0.1f, 0.9f, 0);
        glColor3f(0.5f, 0.5f, 1);
        glVertex3f(0, -0.1f, 1.3f), glVertex3f(0, 0.1f, 1.3f);
        glVertex3f(0, 0.1f, 1.3f), glVertex3f(0, -0.1f, 1.1f);
        glVertex3f(0, -0.1f, 1.1f), glVertex3f(0, 0.1f, 1.1f);
        glVertex3f(0, 0, 1), glVertex3f(0, 0.1f, 0.9f);
        glVertex3f(0, 0, 1), glVertex3f(0, -0.1f, 0.9f);
        glEnd();
        EndViewList();
    }
    BuildBitmapFont("Arial", 20, false, false);
    CreateDisplayList();
}

// RenderScene calls this before each frame as well, so the scene size and the ball's window size
// follow m_cx and m_cy even without a resize event. The scene size decides the label count and
// which parts of the face are shown.
void CTestGLView::ResizeGL(int cx, int cy) {
    m_nSceneWidth = cx;
    m_nSceneHeight = cy;
    m_BallController.m_fWinWidth = static_cast<float>(cx);
    m_BallController.m_fWinHeight = static_cast<float>(cy);
    CGLEnabledView::ResizeGL(cx, cy);
}

// Needs a current context. A list is built only while its name is negative, so a second call
// leaves the existing ones alone and a call after DeleteDisplayLists builds them anew.
void CTestGLView::CreateDisplayList() {
    DrainGLErrors();
    // The texture name is kept in gTVS and not in the view, so a view that finds it set skips the
    // loading.
    if (gTVS.nGLEnvTexture < 0)
        InitTextureMapping();
    glGetError();
    if (m_nMyCaseList < 0) {
        m_nMyCaseList = static_cast<int>(glGenLists(1));
        glNewList(static_cast<GLuint>(m_nMyCaseList), GL_COMPILE);
        // The bind is compiled into the list: calling the list later selects the texture that was
        // current in gTVS at this moment.
        if (gTVS.nGLEnvTexture >= 0)
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(gTVS.nGLEnvTexture));
        glColor3f(0.9f, 0.9f, 0.9f);
        glPushMatrix(); // the cone leaves the matrix moved up by its height
        DrawCone(6.8, 6.6, 0.2, 64);
        glPopMatrix();
        glEndList();
    }
    // The quadric outlives the list, because DrawLimitZones uses it in each frame for its partial
    // disks.
    if (!pGLQuadric)
        pGLQuadric = gluNewQuadric();
    if (m_nMyFaceList < 0 && pGLQuadric) {
        m_nMyFaceList = static_cast<int>(glGenLists(1));
        glNewList(static_cast<GLuint>(m_nMyFaceList), GL_COMPILE);
        glPushMatrix();
        glTranslatef(0, 0, 0.195f);
        glRotatef(180, 1, 0, 0);
        glColor3f(1, 1, 1);
        glEnable(GL_TEXTURE_2D);
        // The half turn about x has flipped z, so this step leads from 0.195 back to -0.005. Both
        // disks lie in that plane: the textured one faces -z, and the plain one faces +z after the
        // second half turn.
        glTranslatef(0, 0, 0.2f);
        gluDisk(pGLQuadric, 0, 6.5, 64, 1);
        glRotatef(180, 1, 0, 0);
        glDisable(GL_TEXTURE_2D);
        gluDisk(pGLQuadric, 0, 6.5, 64, 1);
        glPopMatrix();
        glEndList();
    }
    if (m_nMyTorusList < 0) {
        m_nMyTorusList = static_cast<int>(glGenLists(1));
        glNewList(static_cast<GLuint>(m_nMyTorusList), GL_COMPILE);
        const double pi = m_State.dPi;
        // 64 steps of 5.625 degrees go round the rim, and 4 steps of 90 degrees go round the tube.
        // With radius 7.1 and tube 0.4 the rim reaches from 6.7 to 7.5.
        const double dTheta = (2 * pi * 100 / 100) / 64;
        const double dPhi = 2 * pi * 0.25;
        for (int k = 1; k <= 64; ++k) {
            const double theta = k * dTheta, thetaP = theta - dTheta;
            glBegin(GL_QUAD_STRIP);
            // Five points for four sides: the fifth, at 450 degrees, repeats the first at 90 and
            // closes the tube.
            for (int j = 1; j <= 5; ++j) {
                const double phi = j * dPhi;
                const double r = 7.1 + 0.4 * std::cos(phi);
                // The normals point out from the middle of the tube at each vertex, so smooth
                // shading makes the four-sided tube look round.
                glNormal3d(std::cos(phi) * std::cos(theta), -std::sin(theta) * std::cos(phi), std::sin(phi));
                glVertex3d(r * std::cos(theta), -r * std::sin(theta), 0.4 * std::sin(phi));
                glNormal3d(std::cos(phi) * std::cos(thetaP), -std::sin(thetaP) * std::cos(phi), std::sin(phi));
                glVertex3d(r * std::cos(thetaP), -r * std::sin(thetaP), 0.4 * std::sin(phi));
            }
            glEnd();
        }
        glEndList();
    }
    if (m_nMyXYZList < 0) {
        m_nMyXYZList = static_cast<int>(glGenLists(1));
        glNewList(static_cast<GLuint>(m_nMyXYZList), GL_COMPILE);
        glBegin(GL_LINES);
        glColor3f(1, 0, 0);
        glVertex3f(-0.5f, 0, 0), glVertex3f(3, 0, 0);
        glColor3f(0, 1, 0);
        glVertex3f(0, -0.5f, 0), glVertex3f(0, 3, 0);
        glColor3f(0, 0, 1);
        glVertex3f(0, 0, -0.5f), glVertex3f(0, 0, 3);
        glEnd();
        glEndList();
    }
}

void CTestGLView::DeleteDisplayLists() {
    if (!MakeViewCurrent()) {
        // Without a context nothing was built; the traces still name every list left.
        for (const char* name : {"m_nMyCaseList", "m_nMyCoverList", "m_nMyFaceList", "m_nMyLogoList", "m_nMyScaleList",
                                 "m_nMyTorusList", "m_nMyWWWList", "m_nMyWWWList2", "m_nMyXYZList"})
            DebugOut("--glDL %s\n", name);
        return;
    }
    DrainGLErrors();
    // Frees one list and sets its name back to -1, so that a second call cannot free it again. A
    // name that is already -1 is only traced. Reading the error keeps a failure here from being
    // taken for one of a later call.
    const auto drop = [](int& list, const char* name) {
        if (list == -1) {
            DebugOut("--glDL %s\n", name);
            return;
        }
        glDeleteLists(static_cast<GLuint>(list), 1);
        list = -1;
        glGetError();
    };
    drop(m_nMyCaseList, "m_nMyCaseList");
    if (m_nIconTexture != -1) {
        const GLuint name = static_cast<GLuint>(m_nIconTexture);
        glDeleteTextures(1, &name);
    }
    // The glyph lists are numbered in a row from m_nFontBase, so one call frees them all. Base 0
    // stands for no font.
    if (m_nFontBase != 0) {
        glDeleteLists(static_cast<GLuint>(m_nFontBase), m_nFontGlyphs);
        m_nFontBase = 0;
    }
    drop(m_nMyCoverList, "m_nMyCoverList");
    drop(m_nMyFaceList, "m_nMyFaceList");
    drop(m_nMyLogoList, "m_nMyLogoList");
    drop(m_nMyScaleList, "m_nMyScaleList");
    drop(m_nMyTorusList, "m_nMyTorusList");
    drop(m_nMyWWWList, "m_nMyWWWList");
    drop(m_nMyWWWList2, "m_nMyWWWList2");
    drop(m_nMyXYZList, "m_nMyXYZList");
}

// ---- drawing helpers ----

void CTestGLView::DrawCone(double rb, double rt, double h, int slices) {
    GLUquadric* q = gluNewQuadric();
    if (!q)
        return;
    gluCylinder(q, rb, rt, h, slices, 1);
    // The base looks down, so its normal is turned to -z; the top keeps the normal +z. Without the
    // change of orientation the base would be lit from the wrong side.
    gluQuadricOrientation(q, GLU_INSIDE);
    gluDisk(q, 0, rb, slices, 1);
    // This move stays in the matrix after the return, so callers save the matrix when they need
    // the old place. The status lamp makes use of it: its second cone stands on top of the first.
    glTranslated(0, 0, h);
    gluQuadricOrientation(q, GLU_OUTSIDE);
    gluDisk(q, 0, rt, slices, 1);
    gluDeleteQuadric(q);
}

void CTestGLView::DrawBox(float x0, float x1, float y0, float y1, float z0, float z1) {
    // Each side is a strip of two triangles with one normal. The points are ordered to run
    // counterclockwise seen from outside, which holds as long as each first bound is the smaller
    // one. With z0 equal to z1 the box becomes a flat plate, as DrawFrame and DrawItemIcon use it.
    const auto strip = [](float nx, float ny, float nz, const float(&v)[4][3]) {
        glBegin(GL_TRIANGLE_STRIP);
        glNormal3f(nx, ny, nz);
        for (const auto& p : v)
            glVertex3f(p[0], p[1], p[2]);
        glEnd();
    };
    strip(0, 0, -1, {{x0, y0, z0}, {x0, y1, z0}, {x1, y0, z0}, {x1, y1, z0}});
    strip(1, 0, 0, {{x1, y0, z0}, {x1, y1, z0}, {x1, y0, z1}, {x1, y1, z1}});
    strip(0, 0, 1, {{x1, y0, z1}, {x1, y1, z1}, {x0, y0, z1}, {x0, y1, z1}});
    strip(-1, 0, 0, {{x0, y0, z1}, {x0, y1, z1}, {x0, y0, z0}, {x0, y1, z0}});
    strip(0, 1, 0, {{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z0}, {x1, y1, z1}});
    strip(0, -1, 0, {{x0, y0, z0}, {x1, y0, z0}, {x0, y0, z1}, {x1, y0, z1}});
}

void CTestGLView::DrawFrame(float x0, float x1, float y0, float y1, COLORREF fill, COLORREF c2, COLORREF c3) {
    // The fill colour counts in the night design alone; by day just the four edges are drawn.
    if (Night()) {
        Material(fill, 0.9f);
        Colour(fill, 0.9f);
        DrawBox(x0, x1, y0, y1, 0, 0);
    }
    // A zero normal has no diffuse share, so under lighting the edges show their ambient colour
    // evenly.
    glNormal3f(0, 0, 0);
    const auto edge = [](COLORREF c, float ax, float ay, float bx, float by) {
        Material(c, 0.9f);
        Colour(c, 0.9f);
        glBegin(GL_LINE_LOOP);
        glVertex3f(ax, ay, 0);
        glVertex3f(bx, by, 0);
        glEnd();
    };
    // c3 colours the left and top edges, c2 the right and bottom ones. Light c3 with dark c2 looks
    // raised, the reverse looks pressed in.
    edge(c3, x0, y0, x0, y1);
    edge(c3, x0, y1, x1, y1);
    edge(c2, x1, y1, x1, y0);
    edge(c2, x1, y0, x0, y0);
}

void CTestGLView::DrawItemIcon(bool bActive) {
    if (m_nIconTexture < 0)
        return;
    glPushMatrix();
    glTranslatef(-6.5f, 6.5f, 0);
    // The frame is drawn without blending, the icon after it with blending, so transparent icon
    // pixels show what lies behind. Blending stays on after the return.
    glDisable(GL_BLEND);
    if (Night()) {
        DrawFrame(-0.9f, 0.9f, -0.9f, 0.9f, 0x404040, 0x808080, 0x000000);
    } else {
        // The two edge colours change places with the state: the active window shows the icon
        // pressed in, the inactive one raised.
        if (bActive)
            DrawFrame(-0.9f, 0.9f, -0.9f, 0.9f, SlotColor(SLOT_BACKGROUND), 0xFFFFFF, 0x808080);
        else
            DrawFrame(-0.9f, 0.9f, -0.9f, 0.9f, SlotColor(SLOT_BACKGROUND), 0x808080, 0xFFFFFF);
        Material(0xFFFFFF, 0.9f);
    }
    glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_nIconTexture));
    if (Night()) {
        Material(0x808080, 0.9f);
        DrawBox(-0.75f, 0.75f, -0.75f, 0.75f, 0, 0);
    }
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0), glVertex3f(-0.75f, -0.75f, 0);
    glTexCoord2f(1, 0), glVertex3f(0.75f, -0.75f, 0);
    glTexCoord2f(1, 1), glVertex3f(0.75f, 0.75f, 0);
    glTexCoord2f(0, 1), glVertex3f(-0.75f, 0.75f, 0);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glPopMatrix();
}

// ---- the instrument ----

void CTestGLView::RenderInstrument(bool bActive) {
    if (!gTVS.hGLRC)
        return;
    m_fViewRotY = 0;
    if (m_nSceneWidth <= 0 && m_nSceneHeight <= 0)
        return;
    // The layout follows the outer window with its frame, not the scene size. A window of 300 by
    // 200 gives 400 > 300 and the full dial; 300 by 100 gives 200 <= 300 and the compact text.
    const QSize outer = window()->frameGeometry().size();
    const int W = outer.width();
    const int H2 = 2 * outer.height();
    glGetError();
    const bool night = Night();
    // A selection pass produces no pixels, so the clear belongs to real frames only.
    if (m_nRenderMode == GL_RENDER) {
        if (night)
            glClearColor(64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 0);
        else {
            const COLORREF bg = SlotColor(SLOT_BACKGROUND);
            glClearColor((bg & 0xFF) / 255.0f, ((bg >> 8) & 0xFF) / 255.0f, ((bg >> 16) & 0xFF) / 255.0f, 0);
        }
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    if (m_State.bFlatShading) {
        glPolygonMode(GL_FRONT, GL_FILL);
        glShadeModel(GL_FLAT);
    } else {
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glShadeModel(GL_SMOOTH);
    }
    // This call comes last and decides the polygon mode; from the branch above the shade model
    // remains.
    glPolygonMode(GL_FRONT_AND_BACK, m_bCallXYZList ? GL_LINE : GL_FILL);
    glEnable(GL_LIGHTING);
    const GLfloat light[4] = {0.8f, 0.8f, 0.8f, 1};
    // OpenGL transforms a light position by the modelview matrix of the moment, so it is set
    // before the scaling below.
    glLightfv(GL_LIGHT0, GL_POSITION, m_afLightPosition);
    glLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPushMatrix();
    if (H2 > W)
        glScalef(0.21f, 0.21f, 0.21f);
    else
        glScalef(0.22f, 0.22f, 0.24f);
    if (m_bCallXYZList && m_nMyXYZList > 0) {
        PickName(*this, 0);
        glCallList(static_cast<GLuint>(m_nMyXYZList));
    }
    if (H2 <= W) {
        // Compact layout: the title is added when the height is over a third of the width and over
        // 64 pixels. A scene of 300 by 110 qualifies (330 > 300), one of 300 by 90 shows the value
        // alone.
        DrawCompactText(3 * m_nSceneHeight > m_nSceneWidth && m_nSceneHeight > 64);
    } else {
        DrawItemIcon(bActive);
        // The status lamp: the needle colour once the item is published.
        glPushMatrix();
        glTranslatef(-6.5f, -6.5f, 0);
        const COLORREF lamp = m_State.bPublished ? m_State.crNeedle : 0x808080;
        PickName(*this, SLOT_LAMP);
        Material(lamp, 0.5f);
        Colour(ScaleColor(lamp, 0.7));
        DrawCone(0.8, 0.6, 0.1, 16);
        glTranslatef(0.05f, 0.05f, 0);
        Colour(lamp);
        DrawCone(0.6, 0.4, 0.2, 16);
        glPopMatrix();
        // The rim.
        Material(SlotColor(SLOT_RIM), 0.8f);
        glPushMatrix();
        Colour(SlotColor(SLOT_RIM));
        PickName(*this, PICK_RIM);
        if (m_nMyTorusList > 0)
            glCallList(static_cast<GLuint>(m_nMyTorusList));
        glPopMatrix();
        if (night && m_nMyFaceList > 0) {
            glPushMatrix();
            glRotatef(180, 0, 0, 1);
            PickName(*this, PICK_FACE);
            glCallList(static_cast<GLuint>(m_nMyFaceList));
            glRotatef(-180, 0, 0, 1);
            glPopMatrix();
        }
        // The case.
        glPushMatrix();
        PickName(*this, PICK_CASE);
        if (night) {
            Material(SlotColor(SLOT_RIM), 0.8f);
            glEnable(GL_TEXTURE_GEN_S);
            glEnable(GL_TEXTURE_GEN_T);
            glEnable(GL_TEXTURE_2D);
            glEnable(GL_BLEND);
            glDepthFunc(GL_LESS);
            // The source is multiplied by itself and added to what is there: bright texels lay a
            // shine over the face, black ones leave it unchanged. The generated coordinates let
            // the list, which sets none, use the texture.
            glBlendFunc(GL_SRC_COLOR, GL_ONE);
            glEnable(GL_DEPTH_TEST);
            if (m_nMyCaseList > 0)
                glCallList(static_cast<GLuint>(m_nMyCaseList));
            // From here on the night design draws unblended, until DrawNeedleAndLimits switches
            // blending on and sets the alpha function again.
            glDisable(GL_BLEND);
            glDepthFunc(GL_LEQUAL);
            glDisable(GL_TEXTURE_GEN_S);
            glDisable(GL_TEXTURE_GEN_T);
            glDisable(GL_TEXTURE_2D);
        } else {
            Material(SlotColor(SLOT_CASE), 0.5f);
            DrawCone(6.8, 6.6, 0.2, 64);
        }
        PickName(*this, PICK_AFTER_CASE);
        Colour(SlotColor(SLOT_AFTER_CASE));
        glPopMatrix();
        DrawLimitZones(m_State.dLowLimit, m_State.dHighLimit);
        MaterialGrey(0.5f);
        glPushMatrix();
        glTranslatef(0, 0, 0.25f);
        DrawScale(m_State.dScaleStart, m_State.dScaleEnd, SLOT_SCALE_LABELS);
        glPopMatrix();
        DrawNeedleAndLimits();
        DrawValueBox();
        if (!m_State.strTitle.empty()) {
            const std::size_t len = m_State.strTitle.size();
            // Up to 12 bytes the title keeps size 1.2; beyond that the size falls with the length:
            // 17 bytes give 1.0 and 34 give 0.5.
            const float size = len <= 12 ? 1.2f : 17.0f / static_cast<float>(len);
            glPushMatrix();
            glTranslatef(0, 1.1f, 0.25f);
            DrawLabel(m_State.strTitle, SLOT_TITLE, size);
            glPopMatrix();
        }
        if (!m_State.strMultiplier.empty()) {
            glPushMatrix();
            glTranslatef(0, 2.8f, 0.25f);
            DrawLabel(m_State.strMultiplier, SLOT_MULTIPLIER, 1.0f);
            glPopMatrix();
        }
        glPushMatrix();
        glTranslatef(0, 0, 0.24f);
        PickName(*this, SLOT_HUB);
        // GetPickName passes true for bActive, so the hub can be hit even while the window is
        // inactive and shows none.
        if (bActive) {
            Material(ScaleColor(m_State.crNeedle, 0.7), 0.5f);
            DrawCone(0.8, 0.6, 0.2, 16);
        }
        glPopMatrix();
        // The address stands at 2.7, almost where the multiplier stands at 2.8, so it appears only
        // when there is no multiplier. It also needs the night design, an open scale and a height
        // of at least 250.
        if (m_nSceneHeight >= 250 && !m_State.bFullCircle && night && m_State.strMultiplier.empty())
            DrawWebAddress(2.7);
    }
    glPopMatrix();
    PickName(*this, SLOT_LAST);
    glGetError();
}

void CTestGLView::DrawScale(double S, double E, int slot) {
    const int n = ScaleLabelCount(m_nSceneHeight);
    float labelSize = 1.2f;
    // A multiplier of 0 counts as 1, which keeps the divisions below defined. With 1000, a scale
    // from 0 to 5000 is labelled from 0 to 5.
    const double mult = m_State.dMultiplier != 0 ? m_State.dMultiplier : 1;
    S /= mult;
    E /= mult;
    // An empty scale is left here, before anything divides by E - S.
    if (E - S == 0)
        return;
    // The span divided by the wanted number of labels is the raw step: 100 over 5 labels asks for
    // 20. ScaleStep returns the step to use and its minor divisions.
    const SScaleStep step = ScaleStep(std::fabs(E - S) / n);
    if (step.dStep <= 0)
        return;
    const SScaleLabels labels = ScaleLabelRange(S, E, step.dStep);
    const bool full = m_State.bFullCircle;
    const double upper = std::max(S, E);
    // One percent of the scale is 2.7 degrees on the open dial and 3.6 on the full circle. A step
    // of 20 with 5 divisions on a span of 100 gives 20 / 5 * 100 / 100 * 2.7 = 10.8 degrees. On a
    // falling scale the angle is negative, and the ticks run the other way.
    double minorAngle = (step.dStep / step.nMinorDivisions) * 100 / (E - S) * (full ? 3.6 : 2.7);
    int minorDivisions = step.nMinorDivisions;
    // The comparison is strict, so the upper end itself gets no label. Both passes below use this
    // test; otherwise the measured texts would not be the drawn ones.
    const auto drawn = [&](double v) { return v < upper && (!full || v < m_State.dScaleEnd); };
    // Measuring pass: long labels shrink them all.
    std::size_t longest = 0;
    double v = labels.dFirst;
    for (int i = 0; i < n; ++i, v += step.dStep)
        if (drawn(v))
            longest = std::max(longest, FormatScaleLabel(v, labels.pszFormat).size());
    // Up to four characters keep size 1.2, longer labels shrink in proportion: six characters give
    // 4 / 6 * 1.2 = 0.8. One size holds for all labels of the scale.
    if (longest > 3)
        labelSize = static_cast<float>(4.0 / static_cast<double>(longest) * 1.2);
    const bool night = Night();
    // Seen from the front by day a flat box is enough for a major tick; tilted by more than 5
    // degrees or at night it becomes a three-sided prism.
    const bool flat = std::fabs(m_fViewRotX) <= 5 && std::fabs(m_fViewRotY) <= 5 && !night;
    v = labels.dFirst;
    for (int i = 0; i < n; ++i, v += step.dStep) {
        if (!drawn(v))
            continue;
        const std::string text = FormatScaleLabel(v, labels.pszFormat);
        const double A = LabelAngle(ScalePercent(v, S, E), full);
        glPushMatrix();
        // Turns the x axis to the label's place, so the ticks and the label are placed along x by
        // their distance from the centre.
        glRotated(-A, 0, 0, 1);
        // Minor ticks need a value with decimals or a multiplier, and a font higher than 11. The
        // last condition leaves them out after a label that lies at the end of the scale.
        if ((m_State.nValueDecimals > 0 || !m_State.strMultiplier.empty()) && m_nFontHeight > 11 &&
            E > v + labels.dSpan * 0.01) {
            glPushMatrix();
            const int minorSlot = night ? SLOT_MINOR_TICKS_NIGHT : SLOT_MINOR_TICKS;
            PickName(*this, minorSlot);
            Colour(SlotColor(minorSlot));
            // Small fonts get half the ticks at twice the angle: 10 divisions of 2.7 degrees
            // become 5 of 5.4, the same 27 degrees. Both variables live outside the loop, so the
            // change holds for the remaining labels too; at 5 it stops.
            if (m_nFontHeight < 20 && minorDivisions > 5) {
                minorDivisions /= 2;
                minorAngle *= 2;
            }
            // One tick fewer than divisions, because the last division ends on the next major
            // tick.
            for (int k = 0; k < minorDivisions - 1; ++k) {
                glRotated(-minorAngle, 0, 0, 1);
                DrawBox(6.2f, 6.4f, -0.05f, 0.05f, 0, 0.1f);
            }
            glPopMatrix();
        }
        const int majorSlot = night ? SLOT_MAJOR_TICKS_NIGHT : SLOT_MAJOR_TICKS;
        PickName(*this, majorSlot);
        Colour(SlotColor(majorSlot));
        glTranslatef(4.9f, 0, 0);
        if (flat) {
            DrawBox(1.0f, 1.5f, -0.1f, 0.1f, 0, 0.15f);
        } else if (GLUquadric* q = gluNewQuadric()) {
            glPushMatrix();
            glTranslatef(1.5f, 0, 0.1f);
            // The two turns point the quadric's z axis at the dial's centre. The prism runs from
            // 6.4 inwards to 5.9, the same stretch as the flat box, and the two disks close its
            // ends.
            glRotatef(90, 1, 0, 0);
            glRotatef(-90, 0, 1, 0);
            gluQuadricOrientation(q, GLU_INSIDE);
            gluDisk(q, 0, 0.12, 3, 1);
            gluQuadricOrientation(q, GLU_OUTSIDE);
            gluCylinder(q, 0.12, 0.12, 0.5, 3, 1);
            glTranslatef(0, 0, 0.5f);
            gluDisk(q, 0, 0.12, 3, 1);
            glTranslatef(0, 0, -0.5f);
            gluDeleteQuadric(q);
            glPopMatrix();
        }
        const bool axes = m_bCallXYZList && m_nMyXYZList > 0;
        if (axes)
            glCallList(static_cast<GLuint>(m_nMyXYZList));
        // Turns back by the same angle at the label's place, so that the text stands upright all
        // round the dial.
        glRotated(A, 0, 0, 1);
        if (axes)
            glCallList(static_cast<GLuint>(m_nMyXYZList));
        PickName(*this, slot);
        DrawLabel(text, slot, labelSize);
        if (full) {
            const int whole = static_cast<int>(v);
            // On a full circle 0, 90 and 270 get a text from the string table besides the number;
            // other values have id 0 and get none. The fraction of v is cut off before the
            // comparison.
            const int id = whole == 0 ? 20282 : whole == 90 ? 20283 : whole == 270 ? 20285 : 0;
            if (id != 0) {
                // Turn, step inwards and turn back: the extra text lands at radius 4.9 - 1.8 =
                // 3.1, again upright.
                glRotated(-A, 0, 0, 1);
                glTranslatef(-1.8f, 0, 0);
                glRotated(A, 0, 0, 1);
                if (axes)
                    glCallList(static_cast<GLuint>(m_nMyXYZList));
                DrawLabel(Str(id), slot, 1.2f);
            }
        }
        glPopMatrix();
    }
}

void CTestGLView::DrawLimitZones(double low, double high) {
    PickName(*this, SLOT_LOW_ZONE);
    Colour(SlotColor(SLOT_LOW_ZONE));
    const double S = m_State.dScaleStart, E = m_State.dScaleEnd;
    if (!pGLQuadric || S == E)
        return;
    const bool full = m_State.bFullCircle;
    // For the timer kinds a limit is a mark one degree wide, not a zone that reaches to the end of
    // the scale.
    const bool timer = m_State.nNodeKind >= KIND_TIMER_DAILY && m_State.nNodeKind <= KIND_TIMER_YEARLY;
    const double smaller = std::min(S, E), larger = std::max(S, E);
    const auto zone = [&](double a, double b) {
        // The smaller angle and the absolute sweep make the order of the ends unimportant: 100 and
        // 40 start at 40 and sweep 60 degrees.
        gluPartialDisk(pGLQuadric, 3.4, 4.4, 32, 1, std::min(a, b), std::fabs(b - a));
    };
    if (low > smaller) {
        const double zLow = ZoneAngle(ScalePercent(low, S, E), full);
        const double zFar = timer ? zLow - 1 : ZoneAngle(ScalePercent(smaller, S, E), full);
        // With the depth test off the zone is painted over the face at any height. It also writes
        // no depth, so it cannot hide the scale and the needle drawn later.
        glDisable(GL_DEPTH_TEST);
        const COLORREF c = ScaleColor(SlotColor(SLOT_LOW_ZONE), 0.7);
        Colour(c, 0.9f);
        Material(c, 0.9f);
        zone(zLow, zFar);
        glEnable(GL_DEPTH_TEST);
    }
    // The mirror case of the low zone: drawn when the limit lies below the larger end, and
    // measured to that end, also on a falling scale.
    if (larger > high) {
        PickName(*this, SLOT_HIGH_ZONE);
        Colour(SlotColor(SLOT_HIGH_ZONE));
        const double zHigh = ZoneAngle(ScalePercent(high, S, E), full);
        const double zFar = timer ? zHigh + 1 : ZoneAngle(ScalePercent(larger, S, E), full);
        glDisable(GL_DEPTH_TEST);
        Colour(ScaleColor(SlotColor(SLOT_HIGH_ZONE), 0.9), 0.9f);
        Material(ScaleColor(SlotColor(SLOT_HIGH_ZONE), 0.7), 0.9f);
        zone(zHigh, zFar);
        glEnable(GL_DEPTH_TEST);
    }
}

void CTestGLView::DrawNeedle(double v, int pickName) {
    PickName(*this, pickName);
    // Half the needle's width and its height at the hub: line width 2 gives 0.3, 3 gives 0.4, any
    // other 0.2.
    const float t = gTVS.nLineWidth == 2 ? 0.3f : gTVS.nLineWidth == 3 ? 0.4f : 0.2f;
    const double S = m_State.dScaleStart, E = m_State.dScaleEnd;
    if (S == E)
        return;
    // A value outside the scale leaves the needle at the nearer end. The bounds are sorted first,
    // because std::clamp needs the lower one first and a falling scale has S above E.
    v = std::clamp(v, std::min(S, E), std::max(S, E));
    glPushMatrix();
    glNormal3f(0, 0, 1);
    glTranslatef(0, 0, -0.2f);
    // The needle is modelled along the x axis, so a quarter turn sets it upright before the angle
    // of the value is added.
    glRotatef(90, 0, 0, 1);
    glRotated(NeedleAngle(ScalePercent(v, S, E), m_State.bFullCircle), 0, 0, 1);
    const COLORREF upper = ScaleColor(m_State.crNeedle, 1.2);
    const COLORREF lower = ScaleColor(m_State.crNeedle, 0.9);
    Material(upper, 0.9f);
    Colour(upper, 1.0f);
    glBegin(GL_QUADS);
    // The bright upper side: from the tail at -1 the ridge rises to height t over the hub and
    // falls to the tip at 5.8.
    glVertex3f(-1, -0.1f, 0.1f), glVertex3f(-1, 0.1f, 0.1f), glVertex3f(0, 0.1f, t), glVertex3f(0, -0.1f, t);
    glVertex3f(0, -0.1f, t), glVertex3f(0, 0.1f, t), glVertex3f(5.8f, 0.05f, 0.1f), glVertex3f(5.8f, -0.05f, 0.1f);
    glEnd();
    Material(lower, 0.9f, GL_FRONT);
    Colour(lower, 0.7f);
    glBegin(GL_QUADS);
    // The darker flanks go from the ridge down to the sides, which are t away from the axis at the
    // hub.
    glVertex3f(-1, -0.1f, 0.1f), glVertex3f(0, -t, 0.1f), glVertex3f(5.8f, -0.05f, 0.1f), glVertex3f(0, -0.1f, t);
    glVertex3f(-1, 0.1f, 0.1f), glVertex3f(0, 0.1f, t), glVertex3f(5.8f, 0.05f, 0.1f), glVertex3f(0, t, 0.1f);
    glEnd();
    glPopMatrix();
}

void CTestGLView::DrawMark(double v, int slot) {
    const double S = m_State.dScaleStart, E = m_State.dScaleEnd;
    // A mark outside the scale is left out, while DrawNeedle keeps its value at the end.
    if (S == E || v < std::min(S, E) || v > std::max(S, E))
        return;
    PickName(*this, slot);
    const COLORREF slotColour = SlotColor(slot);
    // Slots 13, 15 and 17 get a darker material; the plain colour keeps the slot's own value.
    const COLORREF mark = (slot == 13 || slot == 15 || slot == 17) ? ScaleColor(slotColour, 0.8) : slotColour;
    Material(mark, 0.5f);
    Colour(slotColour, 1.0f);
    glPushMatrix();
    glNormal3f(0, 0, 1);
    glTranslatef(0, 0, -0.35f);
    glRotatef(90, 0, 0, 1);
    glRotated(NeedleAngle(ScalePercent(v, S, E), m_State.bFullCircle), 0, 0, 1);
    if (slot == SLOT_LOW_MARK || slot == SLOT_HIGH_MARK) {
        glTranslatef(6.45f, 0, 0);
        DrawCone(0.15, 0.05, 0.2, 8);
    } else if (slot == SLOT_MIN_MARK || slot == SLOT_MAX_MARK) {
        glTranslatef(6.1f, 0, 0.1f);
        // The quarter turn lays the cone on its side: the minimum points clockwise, the maximum
        // counterclockwise. Both take the needle's colour in place of the slot colour set above.
        glRotatef(slot == SLOT_MIN_MARK ? 90.0f : -90.0f, 1, 0, 0);
        Colour(m_State.crNeedle, 0.5f);
        Material(m_State.crNeedle, 0.5f);
        DrawCone(0.3, 0.05, 0.25, 5);
    } else {
        glTranslatef(4.4f, 0, 0);
        DrawCone(0.15, 0.05, 0.13, 8);
    }
    glPopMatrix();
}

void CTestGLView::DrawNeedleAndLimits() {
    const bool night = Night();
    glPushMatrix();
    glTranslatef(0, 0, 0.65f);
    if (night) {
        glEnable(GL_BLEND);
        // Sets alpha blending anew, since the case has left its adding blend function in force.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDepthFunc(GL_LESS);
        glEnable(GL_DEPTH_TEST);
    }
    DrawNeedle(m_State.dValue, SLOT_NEEDLE);
    if (night) {
        glDisable(GL_BLEND);
        glDepthFunc(GL_LEQUAL);
    }
    DrawMark(m_State.dLowLimit, SLOT_LOW_MARK);
    DrawMark(m_State.dHighLimit, SLOT_HIGH_MARK);
    DrawMark(m_State.dRecordedMin, SLOT_MIN_MARK);
    DrawMark(m_State.dRecordedMax, SLOT_MAX_MARK);
    // On a full circle the two ends meet at the same place, so they get no marks.
    if (!m_State.bFullCircle) {
        DrawMark(m_State.dScaleStart, SLOT_START_MARK);
        DrawMark(m_State.dScaleEnd, SLOT_END_MARK);
    }
    MaterialGrey(0.5f);
    glPopMatrix();
}

void CTestGLView::DrawValueBox() {
    const bool night = Night();
    const std::string text = ValueBoxText(m_State.dValue, ShownValue(), m_State.bDamped, m_State.nValueDecimals,
                                          IsIntegerKind(m_State.nNodeKind) != 0);
    glPushMatrix();
    glTranslatef(0, -1.9f, 0.25f);
    DrawFrame(-2.2f, 2.2f, -0.6f, 0.8f, night ? 0x404040 : SlotColor(SLOT_BACKGROUND), 0xE0E0E0, 0x808080);
    if (night) {
        glEnable(GL_BLEND);
        // Text passes wherever its depth differs from the stored one, in front or behind. Parts of
        // one plane that overlap have equal depth and are blended once, so they do not turn
        // brighter. The normal comparison is set again below.
        glDepthFunc(GL_NOTEQUAL);
        glEnable(GL_DEPTH_TEST);
    }
    glTranslatef(0, 0, 0.05f);
    DrawLabel(text, SLOT_VALUE_TEXT, 1.2f);
    // The unit stands 2 below the value, outside the frame, which ends 0.6 below its origin.
    glTranslatef(0, -2, 0);
    DrawLabel(m_State.strUnit, SLOT_VALUE_TEXT, 1.2f);
    if (night) {
        glDisable(GL_BLEND);
        glDepthFunc(GL_LEQUAL);
    }
    glPopMatrix();
}

void CTestGLView::DrawCompactText(bool bLarge) {
    // In view type 4 the currency symbol takes the place of the item's unit.
    const std::string unit = gTVS.nViewType == 4 ? Cp1252ToUtf8Char(gTVS.nGLCurrencySymbol) : m_State.strUnit;
    const std::string text = CompactValueText(ShownValue(), IsIntegerKind(m_State.nNodeKind) != 0, unit);
    glPushMatrix();
    if (!bLarge) {
        glTranslatef(0, -1.5f, 0);
        DrawLabel(text, SLOT_VALUE_TEXT, 9);
    } else {
        glTranslatef(0, 3.5f, 0.25f);
        if (!m_State.strTitle.empty())
            DrawLabel(m_State.strTitle, SLOT_TITLE, 6);
        // The moves add up: the title stands at 3.5 and the value at 3.5 - 6.9 = -3.4. It shrinks
        // from 9 to 8 to leave room for the title.
        glTranslatef(0, -6.9f, 0);
        DrawLabel(text, SLOT_VALUE_TEXT, 8);
    }
    glPopMatrix();
}

std::string CTestGLView::WebAddress() const {
    if (!m_State.strWebAddress.empty())
        return m_State.strWebAddress;
    // Without an address in the record the host name of the support address is shown, without
    // scheme and path.
    return QUrl(QString::fromStdString(GetOnlineAddresses().strSupport)).host().toStdString();
}

void CTestGLView::DrawWebAddress(double y) {
    const std::string address = WebAddress();
    glPushMatrix();
    glTranslated(0, y, 0.24);
    PickName(*this, SLOT_WEB_ADDRESS);
    glColor3f(88 / 255.0f, 88 / 255.0f, 88 / 255.0f);
    DrawLabel(address, SLOT_WEB_ADDRESS, 0.95f);
    glPopMatrix();
}

// ---- render routine, test scene ----

void CTestGLView::PaintScene() {
    RenderScene();
}

void CTestGLView::RenderScene() {
    // "GLTest" 2 sounds each frame, to hear how often the scene is drawn.
    if (gTVS.nGLTest > 1)
        QApplication::beep();
    // GetPickName leaves the member at GL_SELECT, so each frame sets it back; otherwise
    // RenderInstrument would skip its clear.
    m_nRenderMode = GL_RENDER;
    ResizeGL(m_cx, m_cy);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Held until the frame is finished, in both scenes, so that the record cannot change between
    // two shapes.
    const std::lock_guard lock(m_critSectionAM);
    if (gTVS.nGLTest > 0) {
        DrawGL();
        return;
    }
    // A failing frame is traced and the next paint tries again.
    try {
        RenderInstrument(isActiveWindow());
    } catch (const std::exception&) {
        DebugOut("Error %ld in RenderScene\n", 0L);
    }
}

void CTestGLView::DrawGL() {
    glPushMatrix();
    IssueGLRotation(m_BallController);
    glDisable(GL_LIGHTING);
    glPushMatrix();
    constexpr float h = 0.3f;
    const auto vertex = [](float r, float g, float b, float x, float y, float z) {
        glColor3f(r, g, b);
        glVertex3f(x, y, z);
    };
    // Ten vertices make the four side faces; the last two repeat the first two and close the ring.
    // The colour tells the corner: red for positive z, green for positive x, blue for positive y.
    glBegin(GL_QUAD_STRIP);
    vertex(1, 0, 1, -h, h, h);
    vertex(1, 0, 0, -h, -h, h);
    vertex(1, 1, 1, h, h, h);
    vertex(1, 1, 0, h, -h, h);
    vertex(0, 1, 1, h, h, -h);
    vertex(0, 1, 0, h, -h, -h);
    vertex(0, 0, 1, -h, h, -h);
    vertex(0, 0, 0, -h, -h, -h);
    vertex(1, 0, 1, -h, h, h);
    vertex(1, 0, 0, -h, -h, h);
    glEnd();
    // The two faces the strip leaves open, at y = h and y = -h.
    glBegin(GL_QUADS);
    vertex(1, 0, 1, -h, h, h);
    vertex(1, 1, 1, h, h, h);
    vertex(0, 1, 1, h, h, -h);
    vertex(0, 0, 1, -h, h, -h);
    vertex(1, 0, 0, -h, -h, h);
    vertex(0, 0, 0, -h, -h, -h);
    vertex(0, 1, 0, h, -h, -h);
    vertex(1, 1, 0, h, -h, h);
    glEnd();
    glColor3f(1, 1, 1);
    constexpr float p = 0.34f;
    const auto corner = [this](float x, float y, float z, const std::string& text) {
        // OpenGL takes over the current colour together with the raster position, so the white set
        // above holds for all corner texts. They stand at 0.34, a little outside the cube's
        // corners at 0.3.
        glRasterPos3f(x, y, z);
        DrawBitmapText(text);
    };
    corner(-p, p, p, "1");
    corner(-p, -p, p, "2");
    corner(p, p, p, "3");
    corner(p, -p, p, FormatText("4 %s", "ASDFGHJKL äöü ÄÖÜ ²³ @€ß"));
    corner(p, p, -p, "5");
    corner(p, -p, -p, "6");
    corner(-p, p, -p, "7");
    corner(-p, -p, -p, "8");
    glTranslatef(-1, 0, 0.305f);
    glScalef(0.3f, 0.3f, 0.3f);
    // The sample character follows the zoom, so zooming leads through the characters of the code
    // page.
    const int code = TestSceneCode(m_fZoom);
    DrawOutlineText(Cp1252ToUtf8Char(code) + FormatText(" ä Ü ²³ @€ß %d", code));
    DrawBallLimit(m_BallController);
    // The axes get a small picture of their own in the lower left corner, 100 pixels wide in a
    // view of 600. The ball's rotation is still in the matrix, so they turn with the cube.
    glViewport(0, 0, m_cx / 6, m_cy / 6);
    glPopMatrix();
    glPushAttrib(GL_ENABLE_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    // Scaled against the zoom, by 0.5 at zoom 2 for instance.
    glScalef(1 / m_fZoom, 1 / m_fZoom, 1 / m_fZoom);
    CallViewLists();
    glPopAttrib();
    // Back to the whole view, as the viewport is not part of the saved enable state.
    glViewport(0, 0, m_cx, m_cy);
    glPopMatrix();
}

// ---- interaction ----

int CTestGLView::GetPickName(int, int x, int y) {
    if (!gTVS.hGLRC || !MakeViewCurrent())
        return 0;
    GLuint buffer[512] = {};
    // OpenGL needs the buffer before it enters selection mode.
    glSelectBuffer(512, buffer);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLdouble projection[16];
    // Read before the stack is changed: the pick matrix has to stand to the left of the scene's
    // own projection, so that projection is multiplied in again after it.
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    GLint hits = 0;
    {
        const std::lock_guard lock(m_critSectionAM);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glRenderMode(GL_SELECT);
        glInitNames();
        glPushName(0);
        glLoadIdentity();
        // Qt counts y from the top, OpenGL from the bottom: y = 30 in a viewport 200 high becomes
        // 170. The region is one pixel wide and high, so only shapes that touch it give a hit.
        gluPickMatrix(x, viewport[3] - y, 1, 1, viewport);
        glMultMatrixd(projection);
        if (glGetError() == GL_NO_ERROR) {
            glMatrixMode(GL_MODELVIEW);
            if (glGetError() == GL_NO_ERROR) {
                // Makes PickName load its names and RenderInstrument leave out the clear.
                m_nRenderMode = GL_SELECT;
                RenderInstrument(true);
                // Leaving selection mode returns the number of hit records, negative when the 512
                // entries did not suffice. On the error paths hits stays 0.
                hits = glRenderMode(GL_RENDER);
            } else {
                glRenderMode(GL_RENDER);
            }
            // RenderInstrument ran with the modelview stack; the pop below has to take the matrix
            // off the projection stack it was pushed on.
            glMatrixMode(GL_PROJECTION);
        } else {
            glRenderMode(GL_RENDER);
        }
        glPopName();
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
    }
    doneCurrent();
    static_assert(sizeof(GLuint) == sizeof(std::uint32_t));
    return PickNameFromHits(reinterpret_cast<const std::uint32_t*>(buffer), 512, hits);
}

void CTestGLView::SetConstraintFromFlags(unsigned flags) {
    // Control wins over Shift when both are held; without either the ball turns freely.
    m_BallController.m_nConstraint = (flags & MK_CONTROL) ? BALL_CAMERA_AXES
                                     : (flags & MK_SHIFT) ? BALL_BODY_AXES
                                                          : BALL_FREE;
}

void CTestGLView::OnLButtonDown(unsigned flags, const SPoint& point) {
    // The constraint is set before MouseDown, so the ball has it when the drag begins.
    SetConstraintFromFlags(flags);
    m_ptLastMouse = point;
    m_BallController.MouseDown(point);
    update();
}

void CTestGLView::OnLButtonUp(unsigned, const SPoint&) {
    m_ptLastMouse = SPoint{};
    m_BallController.MouseUp();
    update();
}

void CTestGLView::OnOtherButtonDown(unsigned flags, const SPoint& point) {
    SetConstraintFromFlags(flags);
    m_ptLastMouse = point;
    update();
}

void CTestGLView::OnOtherButtonUp(unsigned, const SPoint&) {
    m_ptLastMouse = SPoint{};
    update();
}

void CTestGLView::OnMouseMove(unsigned flags, const SPoint& point) {
    // The left button wins, so a drag with both buttons turns the ball and does not zoom. The zoom
    // compares with the point of the press, which no move changes, and starts from the zoom
    // reached so far.
    if (flags & MK_LBUTTON)
        m_BallController.MouseMove(point);
    else if ((flags & MK_RBUTTON) && !(flags & MK_MBUTTON))
        m_fZoom = DragZoom(m_fZoom, m_ptLastMouse.y, point.y);
    if (mouseGrabber() == this || (flags & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)))
        update();
}

bool CTestGLView::OnMouseWheel(unsigned, short delta, const SPoint&) {
    const float z = WheelZoom(m_fZoom, delta);
    // Repaints only when the zoom has really changed; the answer is true either way.
    if (z != m_fZoom) {
        m_fZoom = z;
        update();
    }
    return true;
}

void CTestGLView::ShowGLInformation() {
    COGLInfoDlg dlg(nullptr);
    dlg.Fill(GetGLInformation());
    // Modal: the call returns when the user closes the dialog.
    dlg.exec();
}

void CTestGLView::mousePressEvent(QMouseEvent* event) {
    const unsigned flags = MouseKeyFlags(event->buttons(), event->modifiers());
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(flags, MousePoint(event->position()));
    else
        OnOtherButtonDown(flags, MousePoint(event->position()));
}

void CTestGLView::mouseReleaseEvent(QMouseEvent* event) {
    const unsigned flags = MouseKeyFlags(event->buttons(), event->modifiers());
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(flags, MousePoint(event->position()));
    else
        OnOtherButtonUp(flags, MousePoint(event->position()));
}

void CTestGLView::mouseMoveEvent(QMouseEvent* event) {
    OnMouseMove(MouseKeyFlags(event->buttons(), event->modifiers()), MousePoint(event->position()));
}

void CTestGLView::wheelEvent(QWheelEvent* event) {
    // The delta is held within the range of a short below, so a large one keeps its sign in the
    // cast.
    const int delta = event->angleDelta().y();
    OnMouseWheel(MouseKeyFlags(event->buttons(), event->modifiers()),
                 static_cast<short>(std::clamp(delta, -32768, 32767)), MousePoint(event->position()));
    event->accept();
}
