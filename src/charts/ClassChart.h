#pragma once
// What one drawing pass of the class chart decides without OpenGL: which rows of the list it
// shows (ClassChartScope and the rules of each row), the window title with the shown period,
// and for every shown row the 101 class counts of its samples in the list's time window (class
// k: k % of the way from the row's scale start to its scale end). The window compiles one
// display list per row from the result.
//
// UI thread only; samples are read through the store's checked accessors.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/foundation/Types.h"

class CTabulorixTree;
class CTreeItem;

constexpr int kClassCount = 101;
using ClassCounts = std::array<int, kClassCount>;

// The class counts of the row drawn last ("Werte kopieren" reads them).
extern ClassCounts g_anClassCount;

// The scope of a pass, from the selected row and the focus sub-item.
struct SClassScope {
    CTreeItem* selected = nullptr;
    int F = -1;     // focus sub-item
    bool R = false; // the selected row is a root row
    int K = -1;     // category of the selected row
    bool multiRow = false;
    std::string label; // sub-item F of the selected row (group or location mode)
};
// Decides the scope and, where the selection says so, the chart's background and grid colours.
SClassScope ClassChartScope(const CTabulorixTree& tree, COLORREF& crBackground, COLORREF& crGrid);
// Whether row item (below a root) is shown in this scope.
bool ClassChartShowsRow(const CTabulorixTree& tree, const SClassScope& scope, CTreeItem* item);

// The slots a pass counts: first .. stop-1. Days: ten-second slots of the window, stop at the
// current slot of the live day. Years: the window's hours, stop at the current hour + 1 of the
// present year.
struct SClassSlots {
    int first = 0, last = 0, stop = 0;
    bool Empty() const { return first == last; }
};
SClassSlots ClassChartSlots(const CTabulorixTree& tree);

// Counts the samples of item's store in slots first..stop-1 into classes; false when the row
// has no store or no usable scale (then counts are all 0).
bool CountClasses(const CTabulorixTree& tree, CTreeItem* item, int first, int stop, ClassCounts& counts);

struct SClassRow {
    CTreeItem* item = nullptr;
    std::string name, unit, scaleStart, scaleEnd;
    COLORREF crSeries = 0, crGrid = 0;
    ClassCounts counts{};
    int nLargest = 0; // the largest count (bar heights are 2 x count / largest)
};

struct SClassPass {
    bool bRan = false;        // the preconditions held
    bool bEmptyRange = false; // nothing compiled, no export
    SClassScope scope;
    std::string caption;
    bool bCaption = false;
    COLORREF crBackground = 0, crGrid = 0;
    std::vector<SClassRow> rows;
    std::int64_t tRef = 0;
};

// One pass over the list (the first-minute range follow-up may change the tree's window). The
// chart's colours come in and go out (the scope may take them from the selected row).
SClassPass ComputeClassChart(CTabulorixTree& tree, int cx, int cy, COLORREF crBackground, COLORREF crGrid);

// "Werte kopieren": 100 lines "[%02d]\t%d\n" for classes 0..99, then "\n".
std::string CopyClassValuesText(const ClassCounts& counts);
