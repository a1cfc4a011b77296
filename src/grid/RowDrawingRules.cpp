/*
 * Computes what a grid row looks like as plain values: rectangles, line segments, colours,
 * shortened texts and image numbers. Nothing here draws or keeps state between calls; system
 * colours, text widths and kind images come in through callbacks, and the tree is only read. The
 * geometry functions share one grid, in which a node of level L has its sign and tree line centred
 * half an indent step left of L * W. The colour and image functions are cascades of early returns,
 * so the order of their tests sets the priority.
 */
#include "grid/RowDrawingRules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/state/NodeInfo.h"
#include "grid/TreeItem.h"
#include "grid/ValueConversion.h"

namespace {

int R(COLORREF c) {
    return static_cast<int>(c & 0xFF);
}
int G(COLORREF c) {
    return static_cast<int>((c >> 8) & 0xFF);
}
int B(COLORREF c) {
    return static_cast<int>((c >> 16) & 0xFF);
}
COLORREF Rgb(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// Byte offset of the start of the previous UTF-8 character before end.
std::size_t PrevCharStart(std::string_view text, std::size_t end) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a cut never lands inside
    // a character. For an "é" in bytes 1 and 2, end 3 gives 1. An end of 0 gives 0.
    std::size_t i = end;
    while (i > 0) {
        --i;
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            break;
    }
    return i;
}

} // namespace

int MulDiv(int a, int b, int c) {
    if (c == 0)
        return -1;
    const std::int64_t p = static_cast<std::int64_t>(a) * b;
    // Widened to 64 bits before negating, because the smallest int has no positive counterpart in
    // 32 bits.
    const std::int64_t absC = c < 0 ? -static_cast<std::int64_t>(c) : c;
    const std::int64_t absP = p < 0 ? -p : p;
    // Rounding works on absolute values and the sign returns afterwards, which makes it symmetric:
    // -5 * 1 / 2 becomes (5 + 1) / 2 = 3, then -3.
    const std::int64_t q = (absP + absC / 2) / absC; // halves away from zero
    const bool negative = (p < 0) != (c < 0);
    return static_cast<int>(negative ? -q : q);
}

COLORREF ScaleColor(COLORREF colour, double factor) {
    auto scale = [&](int v) {
        // Without this floor a black channel would stay 0 at any factor. With factor 1.2 it goes
        // from 0 to 90 and then to 108. A factor of exactly 1.0 also lifts dark channels.
        if (factor >= 1.0)
            v = std::max(v, 90);
        const long r = std::lround(v * factor);
        return static_cast<int>(std::clamp(r, 0L, 255L));
    };
    return Rgb(scale(R(colour)), scale(G(colour)), scale(B(colour)));
}

COLORREF BarTextColor(COLORREF barColour) {
    // The weights add up to 1, so the result stays within 0..255. Pure green gives 150 and takes
    // the dark text, pure red gives 76 and takes the light one.
    const long lum = std::lround(0.587 * G(barColour) + 0.299 * R(barColour) + 0.114 * B(barColour)) & 0xFF;
    return lum <= 130 ? CLR_BAR_TEXT_LIGHT : CLR_BAR_TEXT_DARK;
}

SBarGeometry BarGeometry(const SRect& cell, int percent) {
    SBarGeometry g;
    g.rcFrame = cell;
    g.rcInner = {cell.left + 2, cell.top + 2, cell.right - 2, cell.bottom - 2};
    const int width = g.rcInner.right - g.rcInner.left;
    // A cell from x = 0 to 104 has an inner width of 100 starting at 2; 25 percent puts the bar at
    // 2..27 and the rest at 27..102. The two share that edge, so they fill the inner rectangle
    // without gap or overlap.
    const int barWidth = MulDiv(std::clamp(percent, 0, 100), width, 100);
    g.rcBar = {g.rcInner.left, g.rcInner.top, g.rcInner.left + barWidth, g.rcInner.bottom};
    g.rcRest = {g.rcBar.right, g.rcInner.top, g.rcInner.right, g.rcInner.bottom};
    return g;
}

int BarPercent(std::string_view text) {
    if (text.size() < 2)
        return -1;
    const double v = CellNumber(text);
    // Must come before the clamp, which would let a NaN through to the integer cast. The result 0
    // still means a bar, an empty one, unlike -1.
    if (std::isnan(v))
        return 0;
    // The cast drops the fraction, so 99.9 gives 99.
    return static_cast<int>(std::clamp(v, 0.0, 100.0));
}

SRect GetSignRect(int level, const SRect& bounds, int W, int H) {
    const int half = W >> 1;
    const int boxW = half + 3;
    const int boxH = (H >> 1) + 3;
    const int cx = level * W + bounds.left - half;
    // The icon's band is centred in the row and half an indent step is added, so the vertical
    // centre depends on W as well as H. With level 1, W = H = 16 and a row 20 high at the origin,
    // the centre is (8, 10) and the box runs from (3, 5) to (14, 16).
    const int cy = ((bounds.bottom - H - bounds.top) >> 1) + bounds.top + half;
    const int top = cy - (boxH >> 1);
    const int left = cx - ((half + 3) >> 1);
    return {left, top, left + boxW, top + boxH};
}

STreeLines ComputeTreeLines(const CTreeItem* node, int row, const SRect& bounds, int W, int H, int col0Width,
                            bool isRoot) {
    STreeLines out;
    if (!node || !node->IsValid())
        return out;
    const int mid = W >> 1;
    const int y = mid + ((bounds.bottom - bounds.top - H) >> 1) + bounds.top;
    const int level = node->m_nLevel;
    // Each ancestor contributes at most one column of lines. Its children are searched from the
    // last to the first, and the first one that matches a case below decides; children without a
    // row (negative m_nRow) match none unless they are the node itself.
    for (const CTreeItem* a = node->m_pParent; a && a->IsValid(); a = a->m_pParent) {
        for (auto it = a->m_Children.rbegin(); it != a->m_Children.rend(); ++it) {
            const CTreeItem* child = it->get();
            if (!child || !child->IsValid())
                continue;
            const int f = child->m_nLevel;
            // The last shown child at this outer level lies above the row, so its branch has
            // already ended and no line passes through here.
            if (child->m_nRow >= 0 && child->m_nRow < row && f < level)
                break;
            const int x = f * W + bounds.left - mid;
            // No later sibling is shown: the vertical line stops at the middle of the row and
            // turns right, forming a corner.
            if (child == node) {
                out.lines.push_back({x, bounds.top, x, y});
                out.lines.push_back({x, y, std::min(col0Width, x + mid), y});
                break;
            }
            // A later sibling follows, so the vertical line runs through the whole row with a
            // branch to the right. The two short lines thicken the junction to three pixels above
            // and below the branch.
            if (child->m_nRow > row && f == level) {
                out.lines.push_back({x - 1, y, std::min(col0Width, f * W + bounds.left), y});
                out.lines.push_back({x, bounds.top, x, bounds.bottom});
                out.lines.push_back({x - 1, y - 1, x + 2, y - 1});
                out.lines.push_back({x - 1, y + 1, x + 2, y + 1});
                break;
            }
            // A later sibling of an ancestor lies further down; its line only passes through this
            // row.
            if (child->m_nRow > row && f < level) {
                out.lines.push_back({x, bounds.top, x, bounds.bottom});
                break;
            }
        }
    }
    // Taken before the sign's lines are added, so that the painter can put the box between the two
    // groups.
    out.nTreeLines = out.lines.size();
    if (!node->HasChildren())
        return out;
    out.bSign = true;
    out.rcSign = GetSignRect(level, bounds, W, H);
    const int half = W >> 1;
    // Same centre as in GetSignRect; the two must change together or the minus and plus leave the
    // middle of the box.
    const int cx = level * W + bounds.left - half;
    const int cy = ((bounds.bottom - H - bounds.top) >> 1) + bounds.top + half;
    if (!node->m_bCollapsed) {
        out.bExpanded = true;
        // End points are not drawn, so -2 to +3 covers five pixels centred on cx.
        out.lines.push_back({cx - 2, cy, cx + 3, cy});
        // Starts the children's line one indent step to the right, from below the icon to the
        // row's bottom edge, where the first child's row continues it.
        out.lines.push_back({cx + W, H + ((bounds.bottom - H - bounds.top) >> 1) + bounds.top, cx + W, bounds.bottom});
    } else {
        const CItemInfo* info = node->GetInfo();
        // A collapsed non-root node with capability bit 0x2 gets an empty box: bSign is set, but
        // neither bPlus nor bExpanded.
        if (isRoot || !info || (info->m_nCaps & 0x2) == 0) {
            out.bPlus = true;
            out.lines.push_back({cx, cy - 2, cx, cy + 3});
            out.lines.push_back({cx - 2, cy, cx + 3, cy});
        }
    }
    return out;
}

SIconPlace IconPlace(int level, const SRect& bounds, int W, int H, int col0Width) {
    SIconPlace p;
    p.y = bounds.bottom - H - (bounds.bottom - H - bounds.top) / 2;
    p.x = bounds.left + level * W;
    int cut = 0;
    // With level 1, W = 16 and bounds.left 0 the icon spans 16..32. A column width of 24 cuts 8
    // and leaves 8; a width of 10 cuts 22 and leaves -6, which means nothing is drawn.
    if (col0Width < bounds.left + (level + 1) * W + 2)
        cut = std::max(0, bounds.left + (level + 1) * W - col0Width);
    p.width = W - cut;
    return p;
}

int LabelLeft(int level, const SRect& bounds, int W, int col0Width) {
    return std::min(bounds.left + 2 + (level + 1) * W, col0Width);
}

bool IsNodeInDrawRange(int category, int nodeIndex) {
    switch (category) {
    case CAT_OFFLINE:
    case CAT_TARVELIN:
    case CAT_INFO:
        return nodeIndex <= 31;
    case CAT_KALENDRO:
    case CAT_POWERLINE:
        return nodeIndex <= 15;
    case CAT_PHONE:
    case CAT_WEBSERVER:
    case CAT_POSITION:
        return nodeIndex <= 7;
    default:
        return true;
    }
}

COLORREF CellTextColor(const SCellColorQuery& q, const std::function<COLORREF(int)>& sys) {
    const int s = q.nSubItem;
    const int k = s + 1;
    // The range check keeps the shift defined for sub-item -1 and for columns past 31.
    const auto bit = [&](int n) { return n >= 0 && n < 32 && (q.nCaps & (1u << n)) != 0; };
    if (q.nViewType == 5)
        return CLR_BLACK;
    // These categories index the capability bits by column (k); the channel rows further down
    // index them by sub-item (s).
    if (q.nCategory < CAT_OFFLINE)
        return bit(k) ? sys(SYSCLR_BTNTEXT) : sys(SYSCLR_GRAYTEXT);
    if (q.nCategory == CAT_OFFLINE) {
        if (k == COL_VALUE || k == COL_UNIT)
            return q.bSelected ? CLR_YELLOW : CLR_LIGHT_BLUE;
        return q.bSelected ? sys(SYSCLR_OFFLINE_SELECTED) : sys(SYSCLR_GRAYTEXT);
    }
    if (!q.bHasRecord)
        return (q.nCategory >= CAT_POWERLINE && q.nCategory <= CAT_EDL) ? sys(SYSCLR_GRAYTEXT) : CLR_RED;
    if (s >= kGridSubItems)
        return CLR_RED;
    // The alarm tests precede the selection test, so a violated limit stays red in a selected row
    // too.
    if (s == SubItemOf(COL_LOWER_LIMIT) && (q.dwChannelFlags & CF_LOWER_ALARM))
        return CLR_RED;
    if (s == SubItemOf(COL_UPPER_LIMIT) && (q.dwChannelFlags & CF_UPPER_ALARM))
        return CLR_RED;
    // Name, group and location, the value and the unit have colours of their own.
    const bool nameGroupLocation = s >= SubItemOf(COL_NAME) && s <= SubItemOf(COL_LOCATION);
    if (q.bSelected)
        return nameGroupLocation || bit(s) ? sys(SYSCLR_HIGHLIGHTTEXT) : CLR_YELLOW;
    if (nameGroupLocation)
        return bit(s) ? sys(SYSCLR_BTNTEXT) : CLR_GREY;
    if (s == SubItemOf(COL_VALUE) || s == SubItemOf(COL_UNIT))
        return bit(s) ? CLR_DARK_BLUE : CLR_LIGHT_BLUE;
    return bit(s) ? sys(SYSCLR_BTNTEXT) : sys(SYSCLR_GRAYTEXT);
}

SGroupCellStyle GroupCellStyle(const SGroupCellQuery& q, const std::function<COLORREF(int)>& sys) {
    SGroupCellStyle st;
    if (q.bCentred && q.nCategory == CAT_KALENDRO) {
        if (q.nHoliday != 0)
            st.colour = q.bSelected ? CLR_ORANGE_RED : CLR_RED;
        else
            st.colour = q.bSelected ? CLR_PALE_CYAN : CLR_PURPLE;
        return st;
    }
    if (q.bCentred && q.nCategory == CAT_POSITION) {
        // A narrow column cannot hold the text centred, so it starts at the left and may run on
        // past the row.
        if (q.nCellWidth < 52) {
            st.bLeftAligned = true;
            st.bReachBeyond = true;
        }
        // Without a receiver the clock difference is not looked at. With one, up to 4 seconds
        // either way counts as normal and 5 turns the text red, except in the focus cell.
        if (q.nGpsDevices < 1)
            st.colour = sys(SYSCLR_GRAYTEXT);
        else if (q.bFocusCell)
            st.colour = CLR_ORANGE;
        else
            st.colour = (q.nGpsClockDiff >= -4 && q.nGpsClockDiff <= 4) ? sys(SYSCLR_BTNTEXT) : CLR_RED;
        return st;
    }
    if (q.bCentred && q.nCategory == CAT_PHONE) {
        st.bLeftAligned = true;
        st.bReachBeyond = true;
        st.colour = q.bSelected ? CLR_ORANGE : CLR_RED;
        return st;
    }
    // Also reached by cells of the three categories above when their column is not centred.
    st.colour = q.bSelected ? CLR_PALE_CYAN : CLR_PURPLE;
    return st;
}

std::string FitTextToWidth(std::string_view text, int width, int offset, bool leave,
                           const std::function<int(std::string_view)>& measure) {
    // The comparison is strict: with width 50 and offset 4, a text of 44 pixels stays whole and
    // one of 45 is cut.
    if (leave || text.empty() || measure(text) + offset < width - 1)
        return std::string(text);
    const int dots = measure("...");
    std::size_t end = text.size();
    while (end > 0) {
        end = PrevCharStart(text, end);
        // Stopping at 0 ends the loop even when the dots alone are too wide; the result is then
        // just "...".
        if (end == 0 || measure(text.substr(0, end)) + dots + offset < width - 1)
            break;
    }
    return std::string(text.substr(0, end)) + "...";
}

int ItemImageIndex(const SItemImageQuery& q, const std::function<int(int, int)>& kindImage) {
    if (q.bGroup) {
        switch (q.nCategory) {
        case CAT_TARVELIN:
            // An expanded root whose adapter has no nodes shows the collapsed image in the live
            // view, but not in a stored one.
            return (q.bCollapsed || (q.bLiveView && q.nAdapterNodes < 1)) ? 6 : 5;
        case CAT_COMPORTS:
        case CAT_SERIALS:
            return q.bCollapsed ? 6 : 5;
        case CAT_OFFLINE:
            return q.bHasChildren ? 21 : 22;
        case CAT_USBPORTS:
        case CAT_USBIO:
            return 1;
        case CAT_KALENDRO:
            return 44;
        case CAT_INFO:
            return 20;
        case CAT_PHONE:
            return q.bGsmModem ? 51 : 31;
        case CAT_WEBSERVER:
        case CAT_WEBPORTS:
            return 36;
        case CAT_POSITION:
            return 110;
        case CAT_POWERLINE:
            return 122;
        case CAT_MFCIO:
            return 142;
        case CAT_S0:
            return 149;
        case CAT_MODBUS:
            return 150;
        case CAT_MON:
            return 11;
        case CAT_AIR:
            return 186;
        default:
            return -1;
        }
    }
    const int t = q.nType;
    if (t == KIND_SWITCH_2)
        return (q.nVariant == 1 || (q.bCollapsed && q.bHasChildren)) ? kindImage(KIND_SWITCH_2, q.nVariant) : 45;
    if (t == KIND_WMBUS_DEVICE)
        return -1;
    // Both range tests are open upwards, so their order decides which base a type in both ranges
    // gets. The type itself is passed in place of the variant.
    if (t >= KIND_METER_REGISTER_B)
        return kindImage(KIND_METER_REGISTER_B, t);
    if (t >= KIND_METER_REGISTER)
        return kindImage(KIND_METER_REGISTER, t);
    return kindImage(t, q.nVariant);
}
