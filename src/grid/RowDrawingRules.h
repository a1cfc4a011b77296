#pragma once
// Geometry and colour rules of a grid row, free of any window code: where the expand sign, the
// tree lines, the icon and the bar lie, which colour a cell's text takes, and how a text is cut
// to a cell. The widget's painter only carries these out, so they can be checked pixel by pixel
// without a display.
//
// Coordinates are those of the row's bounding rectangle in the list's client area. Lines follow
// the drawing convention of the list control: a line from (x1, y1) to (x2, y2) covers its start
// point but not its end point. Colours are COLORREF (0x00BBGGRR).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/system/Desktop.h"

class CTreeItem;
class CItemInfo;

#include "core/foundation/Types.h"

// Fixed colours of the row drawing.
enum : COLORREF {
    CLR_GREY = 0x808080,
    CLR_PURPLE = 0x800080,
    CLR_PALE_CYAN = 0xFFFFC0,
    CLR_RED = 0x0000FF,
    CLR_ORANGE = 0x00C0FF,
    CLR_ORANGE_RED = 0x007FFF,
    CLR_YELLOW = 0x00FFFF,
    CLR_DARK_BLUE = 0xC00000,
    CLR_LIGHT_BLUE = 0xFF6060,
    CLR_BAR_TEXT_LIGHT = 0xE0E0E0,
    CLR_BAR_TEXT_DARK = 0x202020,
    CLR_BAR_SHADOW = 0x7F7F7F,
    CLR_WHITE = 0xFFFFFF,
    CLR_BLACK = 0x000000,
};

// System colour indexes the drawing reads through GetSysColorCached.
enum : int {
    SYSCLR_WINDOW = 5,
    SYSCLR_HIGHLIGHT = 13,
    SYSCLR_HIGHLIGHTTEXT = 14,
    SYSCLR_BTNFACE = 15,
    SYSCLR_GRAYTEXT = 17,
    SYSCLR_BTNTEXT = 18,
    SYSCLR_OFFLINE_SELECTED = 19,
};

struct SLine {
    int x1, y1, x2, y2;
    bool operator==(const SLine&) const = default;
};

// a * b / c rounded to the nearest integer, halves away from zero, with a 64-bit product;
// -1 when c is 0.
int MulDiv(int a, int b, int c);

// Each channel times factor, rounded and limited to 255; when lightening (factor 1 or more) a
// channel is raised to at least 90 first.
COLORREF ScaleColor(COLORREF colour, double factor);

// Text colour on a bar of that colour: the light text up to a luminance of 130, else the dark.
COLORREF BarTextColor(COLORREF barColour);

// The bar cell: the frame, the inner rectangle (frame shrunk by 2), the bar and the rest.
struct SBarGeometry {
    SRect rcFrame;
    SRect rcInner;
    SRect rcBar;
    SRect rcRest;
};
SBarGeometry BarGeometry(const SRect& cell, int percent);

// The percentage a bar text stands for (its leading number clamped to 0..100); nullopt-like -1
// when the text is too short (under two characters) to be drawn as a bar.
int BarPercent(std::string_view text);

// The expand sign of a row at level L in the row rectangle (W = indent step, H = icon size).
SRect GetSignRect(int level, const SRect& bounds, int W, int H);

// What DrawTreeLines draws for a node shown at row: the line segments (tree lines, the sign's
// minus or plus and the start of the children's line) and the sign box when there is one.
struct STreeLines {
    std::vector<SLine> lines;   // tree lines first, then those of the sign (drawn over its box)
    std::size_t nTreeLines = 0; // how many of lines are tree lines
    bool bSign = false;         // a sign box is drawn (white fill, black frame)
    SRect rcSign{};             // the box
    bool bExpanded = false;     // the sign shows a minus (and counts in nSignsDrawn when row > 0)
    bool bPlus = false;         // a plus is drawn in the box
};
// col0Width limits the horizontal lines; isRoot tells whether node is a root of the grid.
STreeLines ComputeTreeLines(const CTreeItem* node, int row, const SRect& bounds, int W, int H, int col0Width,
                            bool isRoot);

// Where a row draws its icon: the icon's top, its left, and how much of its width the first
// column cuts away (negative width left: neither icon nor lines are drawn).
struct SIconPlace {
    int x = 0;
    int y = 0;
    int width = 0; // W - cut; below 0 nothing is drawn
};
SIconPlace IconPlace(int level, const SRect& bounds, int W, int H, int col0Width);

// Left edge of the label text area: bounds.left + 2 + (L+1)W, at most column 0's width.
int LabelLeft(int level, const SRect& bounds, int W, int col0Width);

// Whether a row of a category with this node index has cells to draw: the tables of the
// categories -1, 0 and 2 hold 32 nodes, those of 1 and 6 hold 16, those of 3, 4 and 5 hold 8.
// A row beyond its table shows only its item text. Other categories have no such limit.
bool IsNodeInDrawRange(int category, int nodeIndex);

// Text colour of a cell of a channel row (not a group row).
struct SCellColorQuery {
    int nViewType = 0;
    int nCategory = 0;       // category of the row's root
    bool bHasRecord = false; // the row has a channel record
    std::uint32_t nCaps = 0; // capability word of the row
    int nSubItem = 0;        // s = column - 1
    bool bSelected = false;
    std::uint32_t dwChannelFlags = 0; // CF_ bits of the channel (0 without record)
};
// sysColour answers the system colour indexes.
COLORREF CellTextColor(const SCellColorQuery& q, const std::function<COLORREF(int)>& sysColour);

// Text colour and layout of a cell of a group row (a root).
struct SGroupCellQuery {
    int nCategory = 0;
    bool bCentred = false; // the column is centred
    bool bSelected = false;
    bool bFocusCell = false; // selected row and this is the focus column
    int nHoliday = 0;        // m_nHoliday of the grid
    int nGpsDevices = 0;
    std::int64_t nGpsClockDiff = 0; // PC minus receiver, seconds
    int nCellWidth = 0;
};
struct SGroupCellStyle {
    COLORREF colour = CLR_PURPLE;
    bool bLeftAligned = false; // the text is left aligned instead of centred
    bool bReachBeyond = false; // its rectangle reaches 200 pixels beyond the row's right edge
};
SGroupCellStyle GroupCellStyle(const SGroupCellQuery& q, const std::function<COLORREF(int)>& sysColour);

// The text cut to width: unchanged when leave is set, when it is empty, or when its width plus
// offset is below width - 1; otherwise shortened from the end (whole characters) until its
// width with "..." plus offset is below width - 1 (or nothing is left), with "..." appended.
std::string FitTextToWidth(std::string_view text, int width, int offset, bool leave,
                           const std::function<int(std::string_view)>& measure);

// The row icon of a node (GetItemImage): group rows by category, channel rows through the
// kind catalogue. kindImage(type, variant) is GetKindImage; adapterCount the node count of a
// Tarvelin root's adapter; gsm whether a GSM modem was found. -1 keeps the current icon.
struct SItemImageQuery {
    bool bGroup = false;
    int nCategory = 0;
    bool bCollapsed = false;
    bool bHasChildren = false;
    bool bLiveView = true;
    int nAdapterNodes = 0;
    bool bGsmModem = false;
    int nType = 0;
    int nVariant = 0;
};
int ItemImageIndex(const SItemImageQuery& q, const std::function<int(int, int)>& kindImage);
