/*
 * Sorts the stored samples of grid rows into classes by where each lies between the row's two
 * scale ends, and gathers the result for drawing. One pass reads the grid's selection and focused
 * column to decide which rows belong to the chart, fixes caption and hour slots, then walks the
 * tree and adds a counted record for each row that qualifies. Scope comes first because caption,
 * row choice and colours depend on it. Samples are raw numbers, so the scale ends are converted to
 * raw values before any sample is compared. A separate function turns a set of counts into text
 * lines.
 */
#include "charts/ClassChart.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "charts/GLChartRules.h"
#include "charts/LineChartRules.h"
#include "charts/LineChartSeries.h"
#include "core/codes/Kinds.h"
#include "core/codes/Categories.h"
#include "core/foundation/Clock.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/store/Storage.h"
#include "grid/RowDrawingRules.h"
#include "grid/TabulorixTree.h"
#include "grid/TreeItem.h"

// Shared state outside the pass result: each row counted by ComputeClassChart overwrites it, so it
// ends with the last row's counts. A pass that lists no row leaves the earlier contents.
ClassCounts g_anClassCount{};

namespace {

enum : int {
    IDS_CATEGORY_FIRST = 22002, // "Kategorie Tarvelin" .. (22002 + category)
    IDS_CATEGORY_POWERLINE = 22008,
    IDS_CATEGORY_USBIO = 22025,
    IDS_TITLE_GROUP = 29741,    // "Gruppe "
    IDS_TITLE_LOCATION = 29742, // "Ort "
    IDS_TITLE_MARKED = 29743,   // "Markierte Netzknoten"
};

// These two types are read as wide samples, and their full scale is exempt from the 65535 limit in
// CountClasses.
bool IsPosition(int type) {
    return type == KIND_GPS_LONGITUDE || type == KIND_GPS_LATITUDE;
}

// Categories whose rows have channel records; those kept per adapter, house code, board or
// card need that record to exist (the grid's bounded lookup answers).
bool HasChannelRecords(const CTabulorixTree& tree, CTreeItem* item, int category) {
    switch (category) {
    case CAT_OFFLINE:
    case CAT_TARVELIN:
    case CAT_USBIO:
    case CAT_MFCIO:
        return tree.GetChannelRecord(item) != nullptr;
    case CAT_EDL:
    case CAT_S0PLUS:
    case CAT_PING:
    case CAT_S0:
    case CAT_RS485:
    case CAT_MODBUS:
    case CAT_WEATHER:
    case CAT_AIR:
    case CAT_SERIALS:
        return true;
    default:
        if (category >= CAT_POWERLINE && category <= CAT_POWERLINE + 15)
            return tree.GetChannelRecord(item) != nullptr;
        return category >= CAT_KALENDRO && category <= CAT_POSITION;
    }
}

// K is added to the base id, so category 3 would read text 22005. The sixteen powerline categories
// share one text.
std::string CategoryText(const CTabulorixTree& tree, int K, CTreeItem* selected) {
    if (K >= CAT_TARVELIN && K <= CAT_POSITION)
        return Str(IDS_CATEGORY_FIRST + K);
    if (K >= CAT_POWERLINE && K <= CAT_POWERLINE + 15)
        return Str(IDS_CATEGORY_POWERLINE);
    if (K == CAT_USBIO)
        return Str(IDS_CATEGORY_USBIO);
    // Other categories are named by their root's text.
    CTreeItem* root = tree.GetRootOf(selected);
    const CItemInfo* info = CTabulorixTree::GetItemInfo(root);
    return "Kategorie " + (info ? info->m_strText : std::string());
}

// With more than one period shown, the caption carries just their number, such as "[3]"; otherwise
// the chart's own period text is used.
std::string PeriodText(const CTabulorixTree& tree, int cx, const SGLChartTime& t) {
    if (tree.m_nShownPeriod > 1)
        return FormatText("[%d]", tree.m_nShownPeriod);
    return GLChartPeriodText(tree, cx, t);
}

} // namespace

// The two colours are in and out: they keep the caller's values unless a root, an offline row or a
// single row's cell is selected. Column -1 means marked rows, and columns 3 and 4 mean rows
// sharing the selected cell's text. Any other column of an ordinary row narrows the chart to that
// row. Without item data the scope returns early, before label or colours are set.
SClassScope ClassChartScope(const CTabulorixTree& tree, COLORREF& crBackground, COLORREF& crGrid) {
    SClassScope s;
    s.selected = tree.GetTreeItem(tree.GetSelectedItem());
    s.F = tree.GetFocusSubItem();
    s.R = s.selected && tree.IsRootItem(s.selected);
    s.K = s.selected ? tree.GetCategory(s.selected) : CAT_OFFLINE;
    s.multiRow = s.R;
    const CItemInfo* info = CTabulorixTree::GetItemInfo(s.selected);
    if (!info)
        return s;
    if (s.R || s.K == CAT_OFFLINE) {
        crBackground = CellColour(info->GetSubItem(24));
        crGrid = CellColour(info->GetSubItem(23));
    } else if (s.F == -1) {
        s.multiRow = true;
    } else if (s.F == 3 || s.F == 4) {
        s.multiRow = true;
        s.label = info->GetSubItem(s.F);
    } else {
        s.multiRow = false;
        crBackground = CellColour(info->GetSubItem(24));
    }
    return s;
}

bool ClassChartShowsRow(const CTabulorixTree& tree, const SClassScope& s, CTreeItem* item) {
    if (!s.multiRow)
        return item == s.selected;
    const CItemInfo* info = CTabulorixTree::GetItemInfo(item);
    if (!info)
        return false;
    // The label is set just for columns 3 and 4 of a non-root row. The empty test keeps a blank
    // group or location from gathering all rows whose cell is blank too.
    if (!s.label.empty() && info->GetSubItem(s.F) == s.label)
        return true;
    const int category = tree.GetCategory(item);
    const bool marked = info->IsChecked();
    if (s.R && s.F != -1 && category == s.K)
        return true;
    // With column -1, a selected root shows the marked rows of its category, or all of them while
    // that root is collapsed. An ordinary selected row shows marked rows from any category.
    if (s.F == -1) {
        if (s.R && category == s.K && marked)
            return true;
        if (!s.R && marked)
            return true;
        if (s.R && category == s.K && CTabulorixTree::IsCollapsed(tree.GetRootOf(item)))
            return true;
    }
    return false;
}

// The slots run from first up to, but not including, stop. If stop lies below first, as for a
// window still ahead of the present hour, CountClasses finds nothing to count.
SClassSlots ClassChartSlots(const CTabulorixTree& tree) {
    SClassSlots s;
    if (tree.m_nShownPeriod > 1) {
        // The year list: the window's hours; in the present year up to the current hour.
        const STimeWindow& w = tree.m_aRanges[static_cast<std::size_t>(std::clamp<int>(tree.m_nRange, 0, 3))];
        s.first = std::max(0, w.nFirst);
        s.last = std::max(s.first, w.nLast);
        const std::time_t now = ProgramClock().Now();
        std::tm tm{};
        localtime_r(&now, &tm);
        int current = tree.m_aRanges[0].nLast;
        // The added 1 takes in the hour now running: on 10 January at 14:30 tm_yday is 9, so 9 *
        // 24 + 14 + 1 = 231 and slot 230 is the last one counted.
        if (tm.tm_year + 1900 == tree.m_YearCalendar.nYear)
            current = tm.tm_yday * 24 + tm.tm_hour + 1;
        s.stop = std::min(s.last, current);
        return s;
    }
    const SGLSlots d = GLChartSlots(tree, GLChartTimeOf(tree));
    s.first = d.first;
    s.last = d.last;
    s.stop = d.stop;
    return s;
}

// The counts are cleared before any test, so a false result leaves zeros. False means no store, a
// zero full scale, or a pair of equal ends, which would leave no scale to divide by.
bool CountClasses(const CTabulorixTree& tree, CTreeItem* item, int first, int stop, ClassCounts& counts) {
    counts.fill(0);
    const CItemInfo* info = CTabulorixTree::GetItemInfo(item);
    const CStorage* store = info ? info->m_pStorage.get() : nullptr;
    if (!store)
        return false;
    const double fsCell = CellNumber(info->GetSubItem(12));
    const double a = CellNumber(info->GetSubItem(7)), b = CellNumber(info->GetSubItem(9));
    const double z = CellNumber(info->GetSubItem(10)), e = CellNumber(info->GetSubItem(11));
    if (fsCell == 0 || a == b || e == z)
        return false;
    const int type = tree.GetItemType(item);
    const bool wide = IsPosition(type);
    const double fs = !wide && fsCell > 65535 ? 65535 : fsCell;
    // Raw position of each scale end. With a = 0, b = 50, z = -50, e = 150 and fs = 1000, r0 is
    // 250 and r1 is 500, a span of 250.
    const long long r0 = RoundHalfAway((a - z) / (e - z) * fs);
    const long long r1 = RoundHalfAway((b - z) / (e - z) * fs);
    const long long span = r1 - r0;
    // Type 44 counts percent of 1000 whatever its scale. Every slot is counted once.
    const bool percent = type == KIND_POTENTIOMETER;
    for (int s = first; s < stop; ++s) {
        const int sample = StoreSample(store, s, wide, 0);
        // With r0 = 250 and span = 250, sample 300 gives 50 * 100 / 250 = class 20. A falling
        // scale works too, since both differences turn negative. The span can be 0 although the
        // ends differ, when both round to the same raw value; such rows count nothing, as -1 fails
        // the test below.
        const int k = percent ? MulDiv(sample, 100, 1000)
                      : (span == 0 || span > 2147483647LL || span < -2147483647LL)
                          ? -1
                          : MulDiv(static_cast<int>(std::clamp<long long>(sample - r0, -2147483647LL, 2147483647LL)),
                                   100, static_cast<int>(span));
        if (k >= 0 && k < kClassCount)
            ++counts[static_cast<std::size_t>(k)];
    }
    return true;
}

// Returns with bRan unset when there is no area to draw in. An empty slot range still returns the
// scope and any multi-row caption, but no rows.
SClassPass ComputeClassChart(CTabulorixTree& tree, int cx, int cy, COLORREF crBackground, COLORREF crGrid) {
    SClassPass pass;
    pass.crBackground = crBackground;
    pass.crGrid = crGrid;
    if (cx <= 0 || cy <= 0)
        return pass;
    pass.bRan = true;
    pass.scope = ClassChartScope(tree, pass.crBackground, pass.crGrid);
    const SClassScope& s = pass.scope;

    const SGLChartTime t = GLChartTimeOf(tree);
    pass.tRef = t.tRef;
    if (tree.m_nShownPeriod <= 1)
        GLChartFollowRange(tree, cx, t);
    const std::string P = PeriodText(tree, cx, t);
    if (s.multiRow && s.K != CAT_OFFLINE) {
        std::string a, b;
        if (!s.R && s.F == 3) {
            a = Str(IDS_TITLE_GROUP);
            b = s.label;
        } else if (!s.R && s.F == 4) {
            a = Str(IDS_TITLE_LOCATION);
            b = s.label;
        } else if (!s.R && s.F == -1) {
            // These branches must agree with ClassChartShowsRow: a collapsed root shows its whole
            // category, so it is captioned by category and not as marked rows.
            b = Str(IDS_TITLE_MARKED);
        } else if (s.R && s.F == -1 && !tree.IsCategoryCollapsed(s.K)) {
            a = Str(IDS_TITLE_MARKED);
            b = CategoryText(tree, s.K, s.selected);
        } else {
            b = CategoryText(tree, s.K, s.selected);
        }
        pass.caption = GLChartCaption(cx, a, b, P);
        pass.bCaption = true;
    }

    const SClassSlots slots = ClassChartSlots(tree);
    if (slots.Empty()) {
        pass.bEmptyRange = true;
        return pass;
    }
    for (int r = 0; r < tree.GetRootCount(); ++r) {
        // Pre-order below each root, collapsed subtrees included; the roots are not drawn.
        std::vector<CTreeItem*> stack;
        CTreeItem* root = tree.GetRoot(r);
        if (!root)
            continue;
        // Children are pushed in reverse so that the first child is popped first and rows come out
        // in tree order.
        for (auto it = root->m_Children.rbegin(); it != root->m_Children.rend(); ++it)
            stack.push_back(it->get());
        while (!stack.empty()) {
            CTreeItem* item = stack.back();
            stack.pop_back();
            for (auto it = item->m_Children.rbegin(); it != item->m_Children.rend(); ++it)
                stack.push_back(it->get());
            const CItemInfo* info = CTabulorixTree::GetItemInfo(item);
            if (!info || !info->m_pStorage)
                continue;
            // The same conditions that make CountClasses return false, tested here so that such a
            // row is not listed; this is why its result can be ignored below.
            if (CellNumber(info->GetSubItem(12)) == 0 ||
                CellNumber(info->GetSubItem(9)) == CellNumber(info->GetSubItem(7)) ||
                CellNumber(info->GetSubItem(11)) == CellNumber(info->GetSubItem(10)))
                continue;
            if (!ClassChartShowsRow(tree, s, item))
                continue;
            // The single-row caption is set here, once the row has proved to have a usable scale
            // and channel record; otherwise the pass stays without a caption.
            if (!s.multiRow) {
                if (!HasChannelRecords(tree, item, tree.GetCategory(item)))
                    continue;
                pass.caption = GLChartCaption(cx, info->GetSubItem(4), info->GetSubItem(2), P);
                pass.bCaption = true;
            }
            SClassRow row;
            row.item = item;
            CountClasses(tree, item, slots.first, slots.stop, row.counts);
            g_anClassCount = row.counts;
            row.nLargest = *std::max_element(row.counts.begin(), row.counts.end());
            row.name = info->GetSubItem(2);
            row.unit = info->GetSubItem(6);
            row.scaleStart = info->GetSubItem(7);
            row.scaleEnd = info->GetSubItem(9);
            row.crSeries = CellColour(info->GetSubItem(21));
            row.crGrid = CellColour(info->GetSubItem(23));
            // Each row replaces the pass's grid colour, so the last row listed decides it.
            pass.crGrid = row.crGrid;
            pass.rows.push_back(std::move(row));
        }
    }
    return pass;
}

// Labels count from 1 while the array counts from 0: "[21]" shows class 20. A blank line closes
// the block.
std::string CopyClassValuesText(const ClassCounts& counts) {
    std::string text;
    char line[32];
    for (int n = 1; n <= 100; ++n) {
        std::snprintf(line, sizeof line, "[%02d]\t%d\n", n, counts[static_cast<std::size_t>(n - 1)]);
        text += line;
    }
    return text + "\n";
}
