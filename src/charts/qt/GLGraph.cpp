/*
 * Turns the rows selected in the list into rows of bars and handles the chart's menu commands.
 * DrawGraph computes m_pass from the tree, compiles one display list per row and, when an export
 * is pending, writes the same rows to a workbook. A bit in gTVS.dwChartExportBusy keeps DrawGraph
 * out while an export runs. Menu commands change colours, marks or the list's focus column and
 * then redraw, so that the next pass picks the change up. CreateGLGraph refuses while
 * OPT_CLASS_CHART_OPEN is set.
 */
#include "charts/qt/GLGraph.h"

#include <GL/gl.h>

#include <QOpenGLWidget>
#include <atomic>

#include "charts/GLChartExport.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StringTable.h"
#include "grid/TabulorixTree.h"

namespace {

constexpr std::int32_t kBusyBit = 0x4; // bit 2 of the export-busy word: the class chart
enum : int { IDS_GL_FAILED = 29748, IDS_GL_CAPTION = 29749 };

} // namespace

// CGLObj is a virtual base and so is constructed before CGLChartWindow, which is handed *this. The
// bars grow along z: a turn of -90 degrees about x would stand them upright, and -70 leans their
// tops 20 degrees towards the viewer.
CGL_Graph::CGL_Graph(QWidget* view, IGridSelection* list) : CGLChartWindow(EGLChart::Classes, view, list, *this) {
    m_fRotX = -70.0f;
    TakeViewFromObject();
}

CGL_Graph::~CGL_Graph() {
    ReleaseGLObject(nullptr, 0);
}

void CGL_Graph::DrawGraph() {
    std::atomic_ref<std::int32_t> busy(gTVS.dwChartExportBusy);
    // While the bit is set an export is using m_pass.rows; a paint that arrives meanwhile must not
    // replace them.
    if (busy.load() & kBusyBit)
        return;
    CTabulorixTree* tree = Tree();
    if (!tree || !m_pSurface || m_pSurface->width() <= 0 || m_pSurface->height() <= 0)
        return;
    m_pass = ComputeClassChart(*tree, m_pSurface->width(), m_pSurface->height(), m_crBackground, m_crGrid);
    m_bMultiRow = m_pass.scope.multiRow;
    m_crBackground = m_pass.crBackground;
    m_crGrid = m_pass.crGrid;
    SetClearColor(0, m_crBackground);
    if (m_pass.bCaption)
        SetCaptionText(m_pass.caption);
    if (m_pass.bEmptyRange) {
        // nothing compiled: the previous scene stays; an export of nothing writes no file
        m_bExportPending = false;
        busy.fetch_and(~kBusyBit);
        return;
    }
    // light: one directional light over a grey ambient
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    const GLfloat ambient[] = {0, 0, 0, 1}, diffuse[] = {1, 1, 1, 1}, position[] = {0, 3, 2, 0};
    const GLfloat model[] = {0.4f, 0.4f, 0.4f, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, model);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_FALSE);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const int rows = static_cast<int>(m_pass.rows.size());
    // The count is raised only after the rows are compiled, so when ReserveLists fails
    // ExecuteNumberedLists plays nothing.
    m_nListCount = 0;
    if (ReserveLists(rows)) {
        for (int k = 0; k < rows; ++k)
            BuildRowList(k, m_pass.rows[static_cast<std::size_t>(k)]);
        m_nListCount = rows;
    }
    if (m_bExportPending) {
        // asked once the rows are known; see the 3-D chart for the busy bit and the context
        busy.fetch_or(kBusyBit);
        m_bExportPending = false;
        const std::optional<std::string> path =
            AskGLChartExportPath(tree->m_nShownPeriod == 0 ? ProgramClock().Now() : tree->m_tShownDay);
        if (path) {
            std::vector<SClassColumn> columns;
            for (const SClassRow& row : m_pass.rows)
                columns.push_back({row.name, std::vector<int>(row.counts.begin(), row.counts.end())});
            WriteClassChartWorkbook(*path, columns);
        }
        // Another context may have become current while the path was asked for; the rest of the
        // paint needs this one.
        MakeCurrent();
    }
    m_bExportPending = false;
    // Clears bit 2 and leaves the other bits of the shared word alone: 0x7 becomes 0x3.
    busy.fetch_and(~kBusyBit);
}

void CGL_Graph::BuildRowList(int k, const SClassRow& row) {
    glNewList(static_cast<GLuint>(m_nListBase + k), GL_COMPILE);
    glTranslated(-2.5, 0, 0);
    // the scale's start, turned to face along the row
    SetChartMaterial(row.crGrid, 0.5f);
    // After the turn about y, x points along -z, so (0.2, 0, 0) puts the text 0.2 below the base
    // of the bars, level with the end text at (0, 0, -0.2).
    glRotated(90, 0, 1, 0);
    glRasterPos3d(0.2, 0, 0);
    DrawChartText(row.scaleStart);
    glRotated(-90, 0, 1, 0);
    // the 101 classes
    SetChartMaterial(row.crSeries, 1.0f);
    for (int j = 0; j < kClassCount; ++j) {
        glTranslated(0.05, 0, 0);
        // The largest count gets height 2: with nLargest 120, a count of 30 gives 0.5. The leading
        // 2.0 keeps the division in floating point. The test avoids a division by zero; height 0
        // is drawn as flat disks.
        const double h = row.nLargest > 0 ? 2.0 * row.counts[static_cast<std::size_t>(j)] / row.nLargest : 0.0;
        // Radius 0.025 makes a bar as wide as the step of 0.05, so neighbours touch.
        DrawCylinder(0.025, h, 8);
    }
    // the scale's end and unit
    SetChartMaterial(row.crGrid, 0.5f);
    glRasterPos3d(0, 0, -0.2);
    DrawChartText(row.scaleEnd + " " + row.unit);
    // the next row: 0.5 lower, 0.05 further right (the translations are not undone)
    glTranslated(-2.5, -0.5, 0);
    glEndList();
}

std::vector<SMenuItem> CGL_Graph::BuildMenu(CTabulorixTree& tree) {
    const int row = tree.GetSelectedItem();
    CTreeItem* item = tree.GetTreeItem(row);
    const CItemInfo* info = CTabulorixTree::GetItemInfo(item);
    SGLMenuFacts f;
    f.captionShown = CaptionShown();
    f.crGrid = m_crGrid;
    f.crLimit = m_crLimit;
    f.crBackground = m_crBackground;
    f.selectedIsRoot = item && tree.IsRootItem(item);
    f.rowName = tree.GetRowText(row, 3);
    f.fixedLayout = IsOptionSet(OPT_FRAME_STYLE);
    f.autoLayout = IsOptionSet(OPT_DASHBOARD);
    f.multiRow = m_bMultiRow;
    f.hasRowRecord = info != nullptr;
    f.focusSubItem = tree.GetFocusSubItem();
    if (info) {
        f.rowGroup = info->GetSubItem(3);
        f.rowLocation = info->GetSubItem(4);
    }
    return BuildClassChartMenu(f);
}

void CGL_Graph::ReShow() {
    if (m_pList)
        m_pList->RedrawRows();
    setFocus(Qt::OtherFocusReason);
    Redraw();
}

bool CGL_Graph::RunOwnCommand(int id) {
    CTabulorixTree* tree = Tree();
    switch (id) {
    case GLM_RESET_COLOURS:
        // With several rows the window's own colours are reset; with one row the defaults go to
        // the list as messages and the members are not written here.
        if (m_bMultiRow) {
            m_crGrid = kGLDefaultGrid;
            m_crBackground = kGLDefaultBackground;
            m_crLimit = kGLDefaultLimit;
        } else {
            SendToList(UM_COLOR_CHOSEN, 23, kGLDefaultGrid);
            SendToList(UM_COLOR_CHOSEN, 22, kGLDefaultLimit);
            SendToList(UM_COLOR_CHOSEN, 24, kGLDefaultBackground);
        }
        Redraw();
        return true;
    case GLM_CLASS_ROW:
    case GLM_CLASS_GROUP:
    case GLM_CLASS_LOCATION:
        // The list takes the focus before its focus column is changed; ReShow then redraws both
        // and returns the focus to the chart.
        if (m_pList)
            m_pList->TakeFocus();
        if (tree)
            tree->m_nFocusColumn = id == GLM_CLASS_ROW ? 6 : id == GLM_CLASS_GROUP ? 4 : 5;
        ReShow();
        return true;
    case GLM_CLASS_MARKED:
        if (m_pList)
            m_pList->TakeFocus();
        if (tree) {
            tree->m_nFocusColumn = 0;
            const int row = tree->GetSelectedItem();
            tree->SetRowChecked(row, !tree->IsRowChecked(row));
        }
        ReShow();
        return true;
    case GLM_PRINT_CLASSES:
        PrintChart();
        return true;
    default:
        return false;
    }
}

std::string CGL_Graph::CopyValues() {
    return CopyClassValuesText(g_anClassCount);
}

IChartWindow* CreateGLGraph(QWidget* view, IGridSelection* list, int frameStyle) {
    if (!list || IsOptionSet(OPT_CLASS_CHART_OPEN))
        return nullptr;
    auto* chart = new CGL_Graph(view, list);
    chart->show();
    chart->raise();
    (void)chart->Picture(); // makes the context now
    // SetUpOk is asked after Picture has brought the context into being. The option is set only
    // below, so a failed set-up does not block a later attempt.
    if (!chart->SetUpOk()) {
        delete chart;
        NotifyUser(Str(IDS_GL_FAILED), Str(IDS_GL_CAPTION), MB_OK | MB_ICONWARNING);
        return nullptr;
    }
    SetOption(OPT_CLASS_CHART_OPEN);
    chart->ApplyFrameStyle(static_cast<std::uint32_t>(frameStyle < 0 ? 0 : frameStyle));
    chart->StartTimer();
    return chart;
}
