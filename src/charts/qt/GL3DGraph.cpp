/*
 * Draws a route as upright cylinders between three axes with OpenGL display lists, and handles the
 * window's own menu commands. DrawGraph has the scene computed from the list's tree, compiles its
 * parts into lists and keeps it in m_scene, which the workbook export and CopyValues read too. A
 * busy bit in the program's state keeps further paints out while the export dialog is open.
 * CreateGL3DGraph makes the window and marks the chart as open only after its OpenGL set-up has
 * succeeded.
 */
#include "charts/qt/GL3DGraph.h"

#include <GL/gl.h>

#include <QGuiApplication>
#include <QOpenGLWidget>
#include <atomic>

#include "charts/GLChartExport.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "grid/TabulorixTree.h"

namespace {

constexpr std::int32_t kBusyBit = 0x8; // bit 3 of the export-busy word: the 3-D chart
enum : int { IDS_GL_FAILED = 29748, IDS_GL_CAPTION = 29749 };

char DecimalSep() {
    return gTVS.szDecimalSep[0] ? gTVS.szDecimalSep[0] : ',';
}

// A COLORREF holds red in its lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
void CurrentColour(COLORREF c) {
    glColor3ub(static_cast<GLubyte>(c & 0xFF), static_cast<GLubyte>((c >> 8) & 0xFF),
               static_cast<GLubyte>((c >> 16) & 0xFF));
}

// A text at a point of the scene, at the raster position there.
void TextAt(double x, double y, double z, const std::string& text) {
    glRasterPos3d(x, y, z);
    DrawChartText(text);
}

} // namespace

CGL_3DGraph::CGL_3DGraph(QWidget* view, IGridSelection* list) : CGLChartWindow(EGLChart::Route3D, view, list, *this) {
    m_bFastDraw = 0;
    m_fRotX = -70.0f;
    m_fRotZ = 180.0f;
    TakeViewFromObject();
    // The flag is global and is read anew for each window; any stored value but 0 switches it on.
    g_bAutoScale3D = GetRegIntValue(REG_3D_GRAPH, "SC", nullptr) != 0;
}

CGL_3DGraph::~CGL_3DGraph() {
    ReleaseGLObject(m_nLists, 6);
}

void CGL_3DGraph::InitChartLists() {
    // the route: the one numbered list after the six part lists
    ReserveLists(1);
}

// Computes the scene anew on each call, rebuilds the display lists from it and then carries out a
// pending export. It needs a tree and a surface with an area; otherwise it returns with the
// pending export still waiting.
void CGL_3DGraph::DrawGraph() {
    // The word holds other bits besides this chart's, so the bit is set and cleared atomically
    // without touching them: clearing 0x8 in 0x9 leaves 0x1.
    std::atomic_ref<std::int32_t> busy(gTVS.dwChartExportBusy);
    if (busy.load() & kBusyBit)
        return;
    CTabulorixTree* tree = Tree();
    if (!tree || !m_pSurface || m_pSurface->width() <= 0 || m_pSurface->height() <= 0)
        return;
    m_bFastDraw = m_view.bFastDraw ? 1 : 0;
    S3DPassEnv env;
    env.cx = m_pSurface->width();
    env.cy = m_pSurface->height();
    env.fastDraw = m_view.bFastDraw;
    // Asks for the keys held right now, not those of the last event handled, since a paint can
    // come without any key event.
    env.shift = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
    env.exportPending = m_bExportPending;
    env.decimalSep = DecimalSep();
    m_scene = Compute3DScene(*tree, env);
    // Without a row or positions there is nothing to show or export: the request is dropped, and
    // the colours and lists stay as they were. Any other stop still takes over the colours below
    // but rebuilds no list.
    if (m_scene.stop == E3DStop::NoRow || m_scene.stop == E3DStop::NoPositions) {
        busy.fetch_and(~kBusyBit);
        m_bExportPending = false;
        return;
    }
    m_crBackground = m_scene.crBackground;
    m_crGrid = m_scene.crGrid;
    SetClearColor(0, m_crBackground);
    if (m_scene.stop == E3DStop::None) {
        // light: one directional light over a grey ambient
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        // The fourth component 0 of position makes it a direction instead of a place. OpenGL turns
        // it by the modelview matrix in force when glLightfv is called.
        const GLfloat ambient[] = {0, 0, 0, 1}, diffuse[] = {1, 1, 1, 1}, position[] = {0, 3, 2, 0};
        const GLfloat model[] = {0.4f, 0.4f, 0.4f, 1};
        glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
        glLightfv(GL_LIGHT0, GL_POSITION, position);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, model);
        glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_FALSE);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        // Goes back to 1 only after the route list has been built, so a scene without a route does
        // not count the old one.
        m_nListCount = 0;
        // The part numbers are fixed places in m_nLists: the axes use 2, 3 and 4, their limit
        // marks 0, 1 and 5.
        BuildAxisList(2, m_scene.axes[0]);
        BuildLimitList(0, m_scene.marks[0]);
        BuildAxisList(3, m_scene.axes[1]);
        BuildLimitList(1, m_scene.marks[1]);
        BuildAxisList(4, m_scene.axes[2]);
        BuildLimitList(5, m_scene.marks[2]);
        if (m_scene.bCaption)
            SetCaptionText(m_scene.caption);
        m_nPoints = m_scene.nPoints;
        m_input.m_nPoints = m_scene.nPoints;
        if (m_scene.bRoute && m_nListBase > 0) {
            BuildRouteList();
            m_nListCount = 1;
        }
        if (m_bExportPending) {
            // The file is asked for once the scene is known; the busy bit keeps the paints of
            // the dialog's own event loop out, and the dialog may leave another context current.
            busy.fetch_or(kBusyBit);
            m_bExportPending = false;
            // With period 0 the dialog is given the present time, otherwise the day shown. Without
            // a path nothing is written.
            const std::optional<std::string> path =
                AskGLChartExportPath(tree->m_nShownPeriod == 0 ? ProgramClock().Now() : tree->m_tShownDay);
            if (path)
                Write3DGraphWorkbook(*path, m_scene);
            MakeCurrent();
        }
    }
    // Also reached when the scene stopped early, so a request that could not be met does not open
    // the dialog at a later paint.
    m_bExportPending = false;
    busy.fetch_and(~kBusyBit);
}

void CGL_3DGraph::BuildAxisList(int part, const SAxis3D& axis) {
    if (!axis.bCompiled || m_nLists[part] == 0)
        return; // the list keeps what it held
    const bool value = axis.nType != AXIS3D_LONGITUDE && axis.nType != AXIS3D_LATITUDE;
    glNewList(static_cast<GLuint>(m_nLists[part]), GL_COMPILE);
    SetChartMaterial(axis.colour, 0.5f);
    glEnable(GL_LINE_STIPPLE);
    if (value) {
        // the value axis stands upright: its y becomes the height
        glRotated(90, 1, 0, 0);
        // The turn about x takes (0, 2.5, 0) to (0, 0, 2.5). It is not undone inside the list, so
        // the modelview matrix stays turned after the list has run.
        glBegin(GL_LINES);
        glVertex3d(0, 0, 0);
        glVertex3d(0, 2.5, 0);
        glEnd();
    }
    // With lighting off the current colour counts instead of the material. The colour must be set
    // before the labels, because glRasterPos fixes the text colour when it is called.
    CurrentColour(axis.colour);
    glDisable(GL_LIGHTING);
    for (const SAxisTick& t : axis.ticks) {
        if (axis.nType == AXIS3D_LONGITUDE) {
            // Each tick moves the origin and moves it back after its labels. Without the way back
            // the shifts would add up: ticks at -2 and 3 would land at -2 and 1.
            glTranslated(t.pos, 0, 0);
            glBegin(GL_LINES);
            glVertex3d(0, -5, 0);
            glVertex3d(0, 5, 0);
            glEnd();
            TextAt(0, -5, 0, t.label);
            TextAt(0, 5, 0, t.label);
            glTranslated(-t.pos, 0, 0);
        } else if (axis.nType == AXIS3D_LATITUDE) {
            glTranslated(0, t.pos, 0);
            glBegin(GL_LINES);
            glVertex3d(-5, 0, 0);
            glVertex3d(5, 0, 0);
            glEnd();
            TextAt(-5, 0, 0, t.label);
            TextAt(5, 0, 0, t.label);
            glTranslated(0, -t.pos, 0);
        } else {
            // Value ticks get a label but no line; after the turn above, t.pos is their height.
            glTranslated(0, t.pos, 0);
            TextAt(0, 0, 0, t.label);
            glTranslated(0, -t.pos, 0);
        }
    }
    glEnable(GL_LIGHTING);
    glDisable(GL_LINE_STIPPLE);
    glEndList();
}

// Marks that are not compiled leave the old list in place, whereas empty marks compile an empty
// list and so remove what was drawn before.
void CGL_3DGraph::BuildLimitList(int part, const SLimitMarks3D& m) {
    if (!m.bCompiled || m_nLists[part] == 0)
        return;
    glNewList(static_cast<GLuint>(m_nLists[part]), GL_COMPILE);
    if (!m.bEmpty) {
        SetChartMaterial(m.colour, 0.5f);
        glEnable(GL_POLYGON_STIPPLE);
        if (m.nType == AXIS3D_LONGITUDE || m.nType == AXIS3D_LATITUDE) {
            // latitude turned onto the longitude's place; the stippled bands cover the
            // positions below the low mark and above the high mark
            if (m.nType == AXIS3D_LATITUDE)
                glRotated(90, 0, 0, 1);
            // The low mark lies on the side of +5 and the high mark on the side of -5. With low =
            // 3 and high = -2 the bands cover 5 to 3 and -2 to -5, and the allowed range between
            // them stays free.
            glBegin(GL_POLYGON);
            glVertex3d(5, 5, 0);
            glVertex3d(m.low, 5, 0);
            glVertex3d(m.low, -5, 0);
            glVertex3d(5, -5, 0);
            glEnd();
            glBegin(GL_LINES);
            glVertex3d(m.low, -5, 0);
            glVertex3d(m.low, 5, 0);
            glEnd();
            glBegin(GL_POLYGON);
            glVertex3d(m.high, 5, 0);
            glVertex3d(-5, 5, 0);
            glVertex3d(-5, -5, 0);
            glVertex3d(m.high, -5, 0);
            glEnd();
            glBegin(GL_LINES);
            glVertex3d(m.high, -5, 0);
            glVertex3d(m.high, 5, 0);
            glEnd();
        } else {
            // the parts of the value axis outside the limits
            glRotated(90, 1, 0, 0);
            glDisable(GL_POLYGON_STIPPLE);
            glBegin(GL_LINES);
            // Two separate lines: with low = 0.5 and high = 2 they run from 0 to 0.5 and from 2 to
            // 2.5.
            glVertex3d(0, 0, 0);
            glVertex3d(0, m.low, 0);
            glVertex3d(0, m.high, 0);
            glVertex3d(0, 2.5, 0);
            glEnd();
        }
        glDisable(GL_POLYGON_STIPPLE);
    }
    glEndList();
}

void CGL_3DGraph::BuildRouteList() {
    glNewList(static_cast<GLuint>(m_nListBase), GL_COMPILE);
    SetChartMaterial(m_scene.crSeries, 1.0f);
    for (const SBar3D& b : m_scene.bars) {
        // The cylinder is drawn at the origin, so the origin is moved to the bar's position and
        // back again before the next bar.
        glTranslated(b.x, b.y, 0);
        DrawCylinder(0.05, b.height, m_scene.nSlices);
        glTranslated(-b.x, -b.y, 0);
    }
    glEndList();
}

// Gathers the window's colours, the options and the selected row into plain facts, from which
// Build3DGraphMenu makes the entries. With no item selected, selectedIsRoot is false.
std::vector<SMenuItem> CGL_3DGraph::BuildMenu(CTabulorixTree& tree) {
    const int row = tree.GetSelectedItem();
    CTreeItem* item = tree.GetTreeItem(row);
    SGLMenuFacts f;
    f.captionShown = CaptionShown();
    f.crGrid = m_crGrid;
    f.crLimit = m_crLimit;
    f.crBackground = m_crBackground;
    f.selectedIsRoot = item && tree.IsRootItem(item);
    f.rowName = tree.GetRowText(row, 3);
    f.fixedLayout = IsOptionSet(OPT_FRAME_STYLE);
    f.autoLayout = IsOptionSet(OPT_DASHBOARD);
    f.autoScale = g_bAutoScale3D;
    f.positionCategory = (gTVS.dwCategories & CATS_POSITION) != 0;
    return Build3DGraphMenu(f);
}

bool CGL_3DGraph::RunOwnCommand(int id) {
    switch (id) {
    case GLM_RESET_COLOURS:
        // The defaults go to the list and not just into the members, because DrawGraph overwrites
        // m_crGrid and m_crBackground from the scene it computes.
        SendToList(UM_COLOR_CHOSEN, 23, kGLDefaultGrid);
        SendToList(UM_COLOR_CHOSEN, 22, kGLDefaultLimit);
        SendToList(UM_COLOR_CHOSEN, 24, kGLDefaultBackground);
        Redraw();
        return true;
    case GLM_AUTO_SCALE:
        // Stores the opposite of the present flag, so it has to come before the flag is flipped.
        SetRegIntValue(REG_3D_GRAPH, "SC", nullptr, g_bAutoScale3D ? 0 : 1);
        g_bAutoScale3D = !g_bAutoScale3D;
        Redraw();
        return true;
    case GLM_PRINT_3D:
        PrintChart();
        return true;
    default:
        return false;
    }
}

// Uses the scene of the last DrawGraph and computes nothing anew.
std::string CGL_3DGraph::CopyValues() {
    return Copy3DValuesText(m_scene, DecimalSep());
}

IChartWindow* CreateGL3DGraph(QWidget* view, IGridSelection* list, int frameStyle) {
    // The option also serves as the guard that allows one such chart at a time.
    if (!list || IsOptionSet(OPT_3D_CHART_OPEN))
        return nullptr;
    auto* chart = new CGL_3DGraph(view, list);
    chart->show();
    chart->raise();
    (void)chart->Picture(); // makes the context now
    if (!chart->SetUpOk()) {
        // The window could not get an OpenGL context: no chart, no option, and the user knows.
        delete chart;
        NotifyUser(Str(IDS_GL_FAILED), Str(IDS_GL_CAPTION), MB_OK | MB_ICONWARNING);
        return nullptr;
    }
    // Set only now, so that a failed attempt does not block the next one.
    SetOption(OPT_3D_CHART_OPEN);
    // A missing style arrives as -1 and is passed on as 0; unclamped, the cast would make it
    // 4294967295.
    chart->ApplyFrameStyle(static_cast<std::uint32_t>(frameStyle < 0 ? 0 : frameStyle));
    chart->StartTimer();
    return chart;
}
