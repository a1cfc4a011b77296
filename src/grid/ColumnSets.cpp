/*
 * Turns the visible-column mask of a view into column widths, chooser items and focus moves, and
 * keeps the masks in the registry settings. The masks live in gTVS.g_ViewState, where the load,
 * store and default functions work on them; the planning functions take the mask as an argument
 * and leave the global state alone. Columns are counted from 0 but mask bits belong to sub-items,
 * so most tests shift by one.
 */
#include "grid/ColumnSets.h"

#include <algorithm>
#include <cstdio>

#include "core/codes/Columns.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "grid/TreeItem.h"

namespace {
constexpr int kApplicationSection = -10;

std::string MaskName(int view) {
    // The longest int has 11 characters, so with "VCN" and the terminator the name needs at most
    // 15 bytes.
    char name[16];
    std::snprintf(name, sizeof name, "VCN%d", view);
    return name;
}
} // namespace

void SetDefaultViewMasks() {
    for (int v = 0; v <= 4; ++v)
        gTVS.g_ViewState[v].dwVisibleColumns = kDefaultViewMasks[v];
}

bool IsColumnVisible(std::uint32_t mask, int column) {
    if (column <= 0)
        return column == 0;
    // Column 32 uses bit 31, the last one; a larger column would shift past the width of the mask,
    // which is undefined.
    if (column > 32)
        return false;
    return (mask & (1u << (column - 1))) != 0;
}

std::uint32_t LoadViewMask(int view) {
    if (view < 0 || view >= kViewTypes)
        return 0;
    if (gTVS.nViewType >= 0 && gTVS.nViewType <= 4) {
        const int value = GetRegIntValue(kApplicationSection, MaskName(view).c_str(), nullptr);
        // A negative result leaves the mask that is already in memory, such as the default set
        // earlier.
        if (value >= 0)
            gTVS.g_ViewState[view].dwVisibleColumns = static_cast<std::uint32_t>(value);
        for (auto& state : gTVS.g_ViewState)
            state.dwVisibleColumns &= ~0x2u;
    }
    return gTVS.g_ViewState[view].dwVisibleColumns;
}

int StoreViewMask(int view) {
    if (view < 0 || view >= kViewTypes)
        return 0;
    return SetRegIntValue(kApplicationSection, MaskName(view).c_str(), nullptr,
                          static_cast<int>(gTVS.g_ViewState[view].dwVisibleColumns));
}

std::vector<int> PlanViewColumnWidths(int view, std::uint32_t mask, int columnCount) {
    std::vector<int> widths(static_cast<std::size_t>(std::max(0, columnCount)), COLW_KEEP);
    if (view == 6) {
        // The last column is left out of the loop and so stays at COLW_KEEP.
        for (int i = 0; i + 1 < columnCount; ++i)
            widths[static_cast<std::size_t>(i)] = COLW_AUTO;
        return widths;
    }
    if (view == 7 || view == 8) {
        for (int i = 0; i < columnCount; ++i)
            widths[static_cast<std::size_t>(i)] = i == COL_KEY ? 150 : COLW_AUTO;
        return widths;
    }
    const auto bit = [&](int n) { return (mask & (1u << n)) != 0; };
    for (int i = 0; i < columnCount; ++i) {
        // The first matching test decides, so the bar, key and action columns keep their own rules
        // even in view 3, where the remaining columns are sized automatically whatever the mask
        // says. An ordinary column 5 tests bit 4; columns above 32 have no bit and get width 0.
        int& w = widths[static_cast<std::size_t>(i)];
        if (i == kBarColumn)
            w = view == 4 ? 0 : COLW_LAYOUT;
        else if (i == COL_KEY)
            w = bit(SubItemOf(COL_KEY)) ? COLW_AUTO : 0;
        else if (i == COL_CATEGORY && view != 0 && !bit(31))
            w = kHiddenNameColumnWidth;
        else if (i == COL_LOWER_ACTION || i == COL_UPPER_ACTION)
            w = bit(i - 1) ? kActionColumnWidth : 0;
        else if (view == 3)
            w = COLW_AUTO;
        else if (i == COL_CATEGORY)
            w = bit(31) || view == 0 ? COLW_AUTO : 0;
        else
            w = (i <= 32 && bit(i - 1)) ? COLW_AUTO : 0;
    }
    return widths;
}

int BarColumnWidth(int view, int avail, int weekTextWidth, int headingWidth, bool sortedByBar) {
    if (view == 4)
        return 0;
    // With 100 pixels left, a week text of 90 and a heading of 80 in the sorted column, the
    // candidates are 100, 98 and 114, so the bar gets 114.
    int width = std::max({avail, weekTextWidth + 8, headingWidth + (sortedByBar ? 34 : 16)});
    return std::max(width, kMinBarWidth);
}

std::vector<SChooserItem> ColumnChooserItems(int view, std::uint32_t mask, const std::vector<std::string>& headings,
                                             bool shiftCtrl, bool storedDay, const std::string& helpText) {
    std::vector<SChooserItem> items;
    items.push_back({20125, helpText, false, false});
    items.push_back({0, {}, false, false});
    const int count = static_cast<int>(headings.size());
    const bool barVisible = IsColumnVisible(mask, kBarColumn);
    for (int k = 1; k < count; ++k) {
        bool offered;
        if (view == 4)
            offered = k == COL_ID || (k >= COL_NAME && k <= COL_UNIT);
        else
            offered = k == COL_ID || (k >= COL_NAME && k <= COL_MAX_TIME) || (k == COL_KEY && shiftCtrl) ||
                      (k == COL_STD_DEVIATION && storedDay);
        if (!offered)
            continue;
        SChooserItem item{k, headings[static_cast<std::size_t>(k)], IsColumnVisible(mask, k), false};
        if (view == 4 && (k == COL_VALUE || k == COL_UNIT))
            item.bGrayed = true;
        if (view == 3)
            item.bGrayed = true;
        // A visible bar column is grayed, so this menu can offer to show it but not to hide it.
        if (k == kBarColumn && barVisible)
            item.bGrayed = true;
        items.push_back(std::move(item));
    }
    return items;
}

int SumColumnWidths(int view, const std::vector<int>& widths, bool withBar) {
    // Column 9 lies outside the first 8, so in view 4 withBar makes no difference. Negative
    // widths, such as the special plan values, count as 0.
    const int n = view == 4 ? std::min<int>(8, static_cast<int>(widths.size())) : static_cast<int>(widths.size());
    int sum = 0;
    for (int i = 0; i < n; ++i)
        if (i != kBarColumn || withBar)
            sum += std::max(0, widths[static_cast<std::size_t>(i)]);
    return sum;
}

int ListExtentOrientation(int width, int height) {
    return (width < height && width < 1200) ? 1 : 2;
}

int FocusLeftTarget(std::uint32_t mask, int p) {
    int q = p - 1;
    while (q > 0 && !IsColumnVisible(mask, q))
        --q;
    if (q < 0)
        q = 0;
    // Position 1 is passed over in favour of 0, which matches the right move starting at 2 from
    // position 0. With mask 0x164 (columns 3, 6, 7 and 9) the move from 6 ends at 3, and the one
    // from 3 at 0.
    return q == 1 ? 0 : q;
}

int FocusRightTarget(std::uint32_t mask, int p, int columnCount) {
    int q = p == 0 ? 2 : p + 1;
    // When no column up to 20 is visible, q leaves the loop as 21 without a visibility test, and
    // the limit by column count follows.
    while (q <= 20 && !IsColumnVisible(mask, q))
        ++q;
    if (q > 21)
        q = 21;
    if (columnCount > 0 && q > columnCount - 1)
        q = columnCount - 1;
    return q;
}

bool CollapsedCategoryBit(int code, int& word, std::uint32_t& bit) {
    if (code < 0)
        return false;
    // Bit code+1 of the two words taken as one 64-bit set: code 31 is bit 0 of the second word
    // (the first word has no bit 32), the same place the tree builder looks for it.
    word = (code + 1) / 32 + 1;
    // Code 30 gives word 1, bit 31; code 62 gives word 2, bit 31; code 63 gives word 3 and false.
    // In that last case word and bit have already been written, so callers must test the result
    // before using them.
    bit = 1u << ((code + 1) % 32);
    return word <= 2;
}
