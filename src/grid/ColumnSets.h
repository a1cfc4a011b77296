#pragma once
// Column sets per view, free of any window code: the default visible-column masks, how a
// view's mask becomes column widths, the bar column's share of the window, the column
// chooser's items, and the small column sums of the header.
//
// Mask bit n (0..25) shows sub-item n (column n + 1); bit 31 shows column 0 in views other
// than 0. Views: 0 minimal, 1 basic, 2 detail, 3 configuration, 4 consumption, 5..8 the
// manager grids.

#include <cstdint>
#include <string>
#include <vector>

// The view types of the main view (nViewType).
enum : int {
    VIEW_MINIMAL = 0,
    VIEW_BASIC = 1,
    VIEW_DETAIL = 2,
    VIEW_CONFIGURATION = 3,
    VIEW_CONSUMPTION = 4,
};
constexpr int kViewTypes = 9;
constexpr std::uint32_t kDefaultViewMasks[kViewTypes] = {0x164, 0x3FC, 0x21E03F4, 0x1FFFE, 0x3FC, 0, 0, 0, 0};
constexpr int kBarColumn = 9;
constexpr int kMinBarWidth = 56;
constexpr int kMinColumnWidth = 30;
constexpr int kActionColumnWidth = 200;
constexpr int kHiddenNameColumnWidth = 145;

// Special widths of a column plan.
enum : int {
    COLW_AUTO = -1,   // fit heading and contents
    COLW_LAYOUT = -2, // left to the bar layout (column 9)
    COLW_KEEP = -3,   // not touched
};

// Sets the masks of views 0..4 to their defaults (the frame does this before reading "VCN%d").
void SetDefaultViewMasks();

// Whether column k (k >= 1) is visible under the mask; column 0 always.
bool IsColumnVisible(std::uint32_t mask, int column);

// Reads "VCN%d" of view into its mask when the view is 0..4 and the value is 0 or more, then
// clears bit 1 in all nine masks. Returns the view's mask.
std::uint32_t LoadViewMask(int view);
// Stores the mask of view as "VCN%d"; 1 on success.
int StoreViewMask(int view);

// The widths a view's column set gives columnCount columns (what ApplyViewColumns sets).
std::vector<int> PlanViewColumnWidths(int view, std::uint32_t mask, int columnCount);

// The bar column's width (what AdjustColumnLayout sets): the largest of the room left, the week
// text + 8 and the heading + 34 (sorted by the bar column) or + 16, at least 56; 0 in view 4.
int BarColumnWidth(int view, int avail, int weekTextWidth, int headingWidth, bool sortedByBar);

// One item of the column chooser menu.
struct SChooserItem {
    int nCommand = 0; // 20125 help, 0 separator, else the column
    std::string strText;
    bool bChecked = false;
    bool bGrayed = false;
};
// headings: the heading texts by column; shiftCtrl: SHIFT and CTRL held; storedDay: a stored
// day is shown.
std::vector<SChooserItem> ColumnChooserItems(int view, std::uint32_t mask, const std::vector<std::string>& headings,
                                             bool shiftCtrl, bool storedDay, const std::string& helpText);

// Sum of the column widths of a view: the first 8 columns in view 4, all otherwise; the bar
// column only with withBar.
int SumColumnWidths(int view, const std::vector<int>& widths, bool withBar);

// Orientation of a list of that extent for printing: 1 portrait when narrower than high and
// than 1200, else 2 landscape.
int ListExtentOrientation(int width, int height);

// Left focus move (p > 0): the nearest visible position below p, 0 when none; 1 becomes 0.
int FocusLeftTarget(std::uint32_t mask, int p);
// Right focus move from p (p = 0 searches from 2): the first visible position from p + 1 on,
// searching up to 20, at most 21, at most the last column.
int FocusRightTarget(std::uint32_t mask, int p, int columnCount);

// The collapsed-category bit of a code in the two words of a view: bit code+1 of the pair, so
// word 1 for codes up to 30 and word 2 for 31..62. False for codes below 0 (they keep no bit)
// and above 62.
bool CollapsedCategoryBit(int code, int& word, std::uint32_t& bit);
