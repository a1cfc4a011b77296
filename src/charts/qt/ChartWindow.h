#pragma once
// The chart windows the view owns: at most one line chart, one class chart and one 3-D chart.
// Each chart kind's library makes its windows; the view only creates, binds, forwards actions,
// prints and destroys them through this interface, so the view builds without the charts.

#include <functional>

class QWidget;
class IGridSelection;

class IChartWindow {
public:
    virtual ~IChartWindow() = default;
    // The chart's own (top-level) window.
    virtual QWidget* Widget() = 0;
    // Draws the rows of this list from now on (the view's shown list).
    virtual void BindList(IGridSelection* list) = 0;
    // The line chart's action handling (wParam and lParam of the view's message); other charts
    // ignore it.
    virtual void OnChartAction(long long wParam, long long lParam) = 0;
    // Prints the chart.
    virtual void PrintChart() = 0;
    // Stores the window position in the chart's settings section (which: -1 the current one).
    virtual void SavePosition(int which) = 0;
    // Replaces the thick frame by a thin border (true) or the border by a thick frame (false),
    // then redraws.
    virtual void Restyle(bool thinBorder) = 0;
    // Redraws the chart (after a bind, a restyle or new data).
    virtual void Redraw() = 0;
};

// Makers of the three chart kinds. frameStyle is the chart section's "GT" value (-1 when
// missing). An empty maker, or one that returns nullptr, means the kind is not available.
// A chart window deletes itself when it is closed and tells the view first with
// UM_CHILD_DESTROY, so the view drops its pointer.
struct SChartHooks {
    std::function<IChartWindow*(QWidget* view, IGridSelection* list, int frameStyle)> createLineChart;
    std::function<IChartWindow*(QWidget* view, IGridSelection* list, int frameStyle)> createClassChart;
    std::function<IChartWindow*(QWidget* view, IGridSelection* list, int frameStyle)> create3DChart;
};
