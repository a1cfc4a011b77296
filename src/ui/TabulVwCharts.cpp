// The view's chart windows: creating, toggling and closing them, and moving the focus between
// the list and the charts.

#include <QApplication>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "control/InstrumentLayout.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/settings/Registry.h"
#include "grid/GridMessages.h"
#include "grid/TabulorixTree.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "ui/MainFrame.h"
#include "ui/TabulVw.h"
#include "values/ResetItemValues.h"
#include "values/SaveItemCell.h"
#include "web/export/ListExport.h"

// ---- charts ----

void CTabulVw::CreateChart(int kind) {
    int row = -1;
    CTreeItem* item = SelectedTreeItem(row);
    if (!item)
        return;
    CTabulorixTree& tree = m_pVisibleList->Tree();
    if (tree.GetCategory(item) < CAT_OFFLINE)
        tree.SetSelectedRow(0);
    const auto& maker = kind == 0   ? m_hooks.charts.createLineChart
                        : kind == 1 ? m_hooks.charts.createClassChart
                                    : m_hooks.charts.create3DChart;
    if (!maker)
        return;
    const int section = kind == 0 ? REG_GRAPH : kind == 1 ? REG_GL_GRAPH : REG_3D_GRAPH;
    const int style = GetRegIntValue(section, "GT", nullptr);
    IChartWindow* chart = maker(this, m_pVisibleList, style < 0 ? 0 : style);
    if (!chart)
        return;
    (kind == 0 ? m_pLineChart : kind == 1 ? m_pClassChart : m_p3DChart) = chart;
    (kind == 0 ? m_lineWidget : kind == 1 ? m_classWidget : m_3dWidget) = chart->Widget();
}

// A restyle (lParam -2) is posted by the grid while a chart is open and may arrive after the user
// closed that chart: it then restyles nothing and opens no chart the user has just closed.
constexpr std::int64_t kRestyleChart = -2;

void CTabulVw::OnToggleLineChart(std::int64_t lParam) {
    IChartWindow* chart = LineChart();
    if (!chart) {
        m_pLineChart = nullptr;
        if (lParam != kRestyleChart)
            CreateChart(0);
        return;
    }
    if (lParam == 0) {
        delete chart->Widget();
        m_pLineChart = nullptr;
    } else if (lParam == kRestyleChart) {
        chart->Restyle(IsOptionSet(OPT_FRAME_STYLE) != 0);
        chart->Redraw();
        chart->Widget()->update();
    } else if (lParam == -1) {
        if (m_lineWidget)
            delete chart->Widget();
        m_pLineChart = nullptr;
        CreateChart(0);
    }
}

// A chart window tells its end from its destructor: whoever deleted it (this view, the chart's
// own close, the grid it belongs to) owns that end, so the view only forgets the window here.
// Its guarded pointer still points at it until QObject's own destructor has run.
void CTabulVw::ForgetChart(std::uint64_t window) {
    const auto address = [](const QPointer<QWidget>& w) {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(w.data()));
    };
    if (m_lineWidget && address(m_lineWidget) == window) {
        m_lineWidget = nullptr;
        m_pLineChart = nullptr;
    }
    if (m_classWidget && address(m_classWidget) == window) {
        m_classWidget = nullptr;
        m_pClassChart = nullptr;
    }
    if (m_3dWidget && address(m_3dWidget) == window) {
        m_3dWidget = nullptr;
        m_p3DChart = nullptr;
    }
}

void CTabulVw::OnToggleClassChart(bool threeD, std::int64_t lParam) {
    if (IsOptionSet(OPT_OPENGL) && m_hooks.glFontsMissing && m_hooks.glFontsMissing())
        return; // OpenGL drawing without its font lists
    IChartWindow* chart = threeD ? Chart3D() : ClassChart();
    const bool open = IsOptionSet(threeD ? OPT_3D_CHART_OPEN : OPT_CLASS_CHART_OPEN) || chart;
    if (open && lParam == 0) {
        if (chart)
            delete chart->Widget();
        (threeD ? m_p3DChart : m_pClassChart) = nullptr;
    } else if (!open && lParam != kRestyleChart) {
        CreateChart(threeD ? 2 : 1);
    }
}

void CTabulVw::OnCycleFocus(std::int64_t lParam) {
    if (!m_pVisibleList)
        return;
    if (lParam == 3) {
        setFocus();
        return;
    }
    if (lParam != 0)
        return;
    const auto has = [](IChartWindow* c) { return c && c->Widget()->isActiveWindow(); };
    QWidget* focus = QApplication::focusWidget();
    int position =
        (focus == this || focus == m_pVisibleList || (focus && m_pVisibleList->isAncestorOf(focus))) ? 0 : -1;
    if (has(LineChart()))
        position = 1;
    else if (has(ClassChart()))
        position = 2;
    else if (has(Chart3D())) {
        activateWindow();
        setFocus();
        return;
    }
    const auto focusChart = [this](IChartWindow* c) {
        c->Widget()->activateWindow();
        c->Widget()->setFocus();
    };
    const std::vector<IChartWindow*> order = position == 0   ? std::vector{LineChart(), ClassChart(), Chart3D()}
                                             : position == 1 ? std::vector{ClassChart(), Chart3D()}
                                             : position == 2 ? std::vector{Chart3D()}
                                                             : std::vector<IChartWindow*>{};
    if (position < 0)
        return;
    for (IChartWindow* c : order)
        if (c) {
            focusChart(c);
            return;
        }
    activateWindow();
    setFocus();
}
