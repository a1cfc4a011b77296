/*
 * Builds the tooltip of one grid cell and packs row and sub-item into the tool id that names the
 * cell. CellTooltipText takes the tree lock and lets a short-lived CBuilder read the row's node,
 * type, variant, category and channel, then pick one of four routes: action columns, root rows,
 * special kinds or the general text. The routes share m_text, which starts as the cell's own text
 * and is replaced or extended on the way. Building is not read-only: it refreshes cell texts and
 * may expand categories.
 */
#include "grid/CellTooltips.h"

#include <cstdio>
#include <cstring>

#include "core/astro/Astro.h"
#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "grid/GridLiveServices.h"
#include "grid/KindCatalogue.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"

namespace {

// Text made only of blanks gives an empty string; without that test substr would get npos as its
// start and throw. For "  a b " first is 2 and last is 4, so three characters are kept.
std::string TrimSpace(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    const auto last = s.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

// Replaces text by string id when the string table holds it.
void SetIfHeld(std::string& text, int id) {
    if (HasStr(id))
        text = Str(id);
}

std::string Fmt(const char* fmt, double a) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a);
    return buf;
}

// The values in the order of the placeholders %s, %0.5f, %0.5f of a translatable text. The
// text comes from a string table, so it is never used as a format string itself.
std::string FillPlaceholders(std::string text, const std::string& s, double a, double b) {
    // Replaces only the first occurrence, and does nothing when a translation leaves the
    // placeholder out.
    auto replace = [&](const std::string& token, const std::string& value) {
        const auto at = text.find(token);
        if (at != std::string::npos)
            text.replace(at, token.size(), value);
    };
    replace("%s", s);
    // The two number tokens are identical, so the order counts: this call uses up the first one,
    // and the next call then finds the second. In "%s: %0.5f / %0.5f" a lands before the slash and
    // b after it.
    replace("%0.5f", Fmt("%0.5f", a));
    replace("%0.5f", Fmt("%0.5f", b));
    // Caps the result at 511 bytes.
    return text.substr(0, 511);
}

int CategoryTextId(int category) {
    switch (category) {
    case CAT_OFFLINE:
        return 22001;
    case CAT_TARVELIN:
        return 22002;
    case CAT_KALENDRO:
        return 22003;
    case CAT_INFO:
        return 22004;
    case CAT_PHONE:
        return 22005;
    case CAT_WEBSERVER:
        return 22006;
    case CAT_POSITION:
        return 22007;
    case CAT_POWERLINE:
        return 22008;
    case CAT_EDL:
        return 22140;
    case CAT_USBIO:
        return 22025;
    case CAT_MFCIO:
        return 22063;
    case CAT_S0PLUS:
        return 22150;
    case CAT_S0:
        return 22127;
    case CAT_MODBUS:
        return 22139;
    case CAT_WEATHER:
        return 22154;
    case CAT_AIR:
        return 22162;
    default:
        return 0;
    }
}

// Holds the state of one tooltip while it is built. m_s is a sub-item, and the list column of the
// same cell is m_s + 1; the methods switch between the two countings, so check which one a number
// belongs to. The editable callback is kept by reference, so a builder must not outlive the call
// that made it.
class CBuilder {
public:
    CBuilder(CTabulorixTree& grid, int row, int s, const std::function<bool(int, int)>& editable)
        : m_grid(grid), m_row(row), m_s(s), m_editable(editable) {}

    std::string Build();

private:
    const std::string& List(int column) const { return m_grid.GetRowText(m_row, column); }
    std::string Title(int column) const {
        const SGridColumn* c = m_grid.GetColumn(column);
        return c ? c->strHeading : std::string();
    }
    // A missing callback counts as not editable, which leaves out the change lines.
    bool Editable() const { return m_editable && m_editable(m_row, m_s); }
    std::string ChangeLine(int column) const { return Str(13100) + Title(column) + "..."; }

    void ActionTooltip();
    void GroupTooltip();
    bool SpecialKind();
    void GeneralTooltip();

    CTabulorixTree& m_grid;
    int m_row;
    int m_s;
    const std::function<bool(int, int)>& m_editable;
    CTreeItem* m_node = nullptr;
    CItemInfo* m_info = nullptr;
    int m_type = 0, m_variant = 0, m_category = CAT_OFFLINE, m_channel = 0;
    std::string m_text;
};

// Replaces the cell text by column 3, an optional change line, Str(13104) and, if there is one,
// the cell's untrimmed text. Semicolons become line breaks at the very end, so those in the string
// table texts and the column title are converted as well.
void CBuilder::ActionTooltip() {
    m_text = List(3);
    if (Editable())
        m_text += "\n" + ChangeLine(m_s + 1);
    m_text += Str(13104);
    if (!List(m_s + 1).empty())
        m_text += "\n" + List(m_s + 1);
    for (char& ch : m_text)
        if (ch == ';')
            ch = '\n';
}

// Works by exception: where no case matches or the string table lacks the id, m_text keeps the
// cell text that Build put there.
void CBuilder::GroupTooltip() {
    if (m_s == 0) {
        if (const int id = CategoryTextId(m_category))
            SetIfHeld(m_text, id);
        return;
    }
    const int column = m_s + 1;
    const int c = m_category;
    if (column == 3) {
        const int id = c == CAT_TARVELIN    ? 20113
                       : c == CAT_KALENDRO  ? 20115
                       : c == CAT_INFO      ? 20112
                       : c == CAT_PHONE     ? 20122
                       : c == CAT_WEBSERVER ? 20116
                                            : 0;
        if (id)
            SetIfHeld(m_text, id);
    } else if (column == 4 && c == CAT_PHONE) {
        SetIfHeld(m_text, 20114);
    } else if (column == 5 &&
               (c == CAT_TARVELIN || c == CAT_PHONE || c == CAT_POSITION || c == CAT_POWERLINE || c == CAT_MFCIO)) {
        SetIfHeld(m_text, 20123);
    } else if (column == 6) {
        const int id = c == CAT_OFFLINE     ? 20148
                       : c == CAT_TARVELIN  ? 20149
                       : c == CAT_KALENDRO  ? 20295
                       : c == CAT_INFO      ? 20147
                       : c == CAT_PHONE     ? 20104
                       : c == CAT_WEBSERVER ? 20099
                       : c == CAT_POSITION  ? 20276
                       : c == CAT_POWERLINE ? 20333
                       : c == CAT_MFCIO     ? 20920
                                            : 0;
        if (id && HasStr(id)) {
            m_text = Str(id);
            // Group index 0 gives the letter A, index 2 gives C.
            if (c == CAT_POWERLINE)
                m_text += std::string(" ") + static_cast<char>('A' + m_grid.GetGroupIndex(m_node));
        }
    } else if (column == 9 && c == CAT_KALENDRO) {
        // A positive m_nHoliday matches neither test and leaves the cell text as it is.
        if (m_grid.m_nHoliday == 0)
            SetIfHeld(m_text, 22055);
        else if (m_grid.m_nHoliday < 0)
            SetIfHeld(m_text, 25129);
    } else if (column == 9 && c == CAT_PHONE) {
        if (m_text.empty())
            SetIfHeld(m_text, 20103);
    } else if (column == 9 && c == CAT_POSITION) {
        if (gTVS.nGpsDevices <= 0) {
            SetIfHeld(m_text, 20281);
            return;
        }
        m_text = Str(20270) + "\n";
        const auto& clock = GridLiveServices().GpsClockDifference;
        // A missing service and a missing value both end as difference 0, and so show the same
        // text as a clock within one unit.
        const long long d = clock ? clock(m_grid.GetGroupIndex(m_node)).value_or(0) : 0;
        // Beyond five either way an extra line comes first. For d = 7 that line is followed by "+
        // 7", for d = -3 there is only " -3", whose minus sign comes from to_string, and -1 to 1
        // gives Str(20639).
        if (d > 5 || d < -5)
            m_text += Str(20640) + "\n";
        if (d > 1)
            m_text += "+ " + std::to_string(d) + " " + Str(20638);
        else if (d < -1)
            m_text += " " + std::to_string(d) + " " + Str(20638);
        else
            m_text += Str(20639);
    }
}

// Returns true when m_text is complete, and Build then adds nothing more. False hands the cell to
// GeneralTooltip, which is also how the other columns of these kinds get their text.
bool CBuilder::SpecialKind() {
    const int column = m_s + 1;
    auto byColumn = [&](int id4, int id5) {
        if (column == 4 || column == 5) {
            m_text = Str(column == 4 ? id4 : id5);
            return true;
        }
        return false;
    };
    const auto& services = GridLiveServices();
    switch (m_type) {
    case KIND_CALLS:
        return byColumn(20157, 20142);
    case KIND_SMS_IN:
        return byColumn(20135, 20136);
    case KIND_SMS_OUT:
        return byColumn(20308, 20307);
    case KIND_GSM_CELL:
    case KIND_GSM_AREA:
        if (column == 5 && services.CellPositionText && !services.CellPositionText().empty()) {
            m_text = Str(22053);
            return true;
        }
        return false;
    case KIND_GSM_SIGNAL: {
        const std::string pos = column == 5 && services.CellPositionText ? services.CellPositionText() : "";
        // The text is cut into two blocks of six characters below, so anything shorter goes to the
        // general tooltip. This also covers the empty string used for other columns or a missing
        // service.
        if (pos.size() < 12)
            return false;
        double lon = 0, lat = 0;
        // Each block is multiplied by 10 before the conversion, so a block "345678" enters as
        // 3456780.
        GaussKruegerToGeo(CellNumber(pos.substr(0, 6)) * 10, CellNumber(pos.substr(6, 6)) * 10, lon, lat);
        m_text = FillPlaceholders(Str(22042), pos, lon, lat);
        return true;
    }
    case KIND_SUN_ELEVATION:
    case KIND_SUN_AZIMUTH:
        if (column == 5) {
            const SNodeInfo* record = m_grid.GetChannelRecord(m_node);
            // A row without a channel record shows 0.0000 for both angles.
            const double lon = record ? record->adParam[0] : 0, lat = record ? record->adParam[1] : 0;
            m_text = Fmt("%0.4f °", lon) + " / " + Fmt("%0.4f °", lat);
            return true;
        }
        return false;
    default:
        break;
    }
    const bool pressure = (m_type == KIND_SWITCH_2 && m_variant == 1 && m_channel == 0) || m_type == KIND_WS_PRESSURE;
    if (pressure && column == 5 && IsOptionSet(OPT_PRESSURE_SEA_LEVEL)) {
        // Without an altitude the line still appears, as "h = 0.0 m".
        const double h = services.GpsAltitude ? services.GpsAltitude(0).value_or(0) : 0;
        m_text = Fmt("h = %0.1f m", h);
        return true;
    }
    return false;
}

// Starts with a line of columns 3, 6 and 7, which the branches for columns 6 and 9 throw away for
// a heading of their own. A trailing line break is harmless here because Build removes one.
void CBuilder::GeneralTooltip() {
    const int column = m_s + 1;
    const bool consumption = gTVS.nViewType == 4;
    m_text = List(3) + " " + List(6) + " " + List(7) + "\n";
    if (column == 4 || column == 5) {
        if (!Editable())
            m_text += Title(column) + "\n";
        if (IsOptionSet(OPT_LINE_CHART_OPEN))
            m_text += Str(13228) + "\"" + List(column) + "\"";
        if (Editable())
            m_text += (IsOptionSet(OPT_LINE_CHART_OPEN) ? "\n" : "") + ChangeLine(column);
    } else if (column == 6) {
        CItemInfo::CONTROLTYPE kind = CItemInfo::EDIT;
        // A value chosen from a combo box needs only the change line, so the minimum and maximum
        // are not even refreshed.
        if (m_info->GetControlType(5, kind) && kind == CItemInfo::COMBOBOX) {
            m_text = ChangeLine(6);
            return;
        }
        // Sub-items 17 to 20 are the list columns 18 to 21. They are refreshed first because the
        // minimum and maximum lines below read their stored texts.
        for (int s = 17; s <= 20; ++s)
            m_grid.UpdateCellText(m_node, s, false);
        const bool hourly = KindIsHourlyRate(m_type, m_variant, m_channel) != 0;
        const bool counter = KindIsCounter(m_type, m_variant, m_channel) != 0;
        // The length is bounded by the array size, so a currency that fills the array without a
        // terminator is not read past its end.
        const std::string currency(gTVS.szCurrency, strnlen(gTVS.szCurrency, sizeof gTVS.szCurrency));
        m_text = Title(6) + " " + List(3) + ": " + List(6) + " " +
                 ((consumption && hourly) ? currency + " / h" : List(7)) + "\n";
        // Rows listed here get no minimum and maximum lines; in the consumption view that is every
        // row.
        const bool noMinMax = consumption || (m_type == KIND_S0_INPUT && counter) || m_category == CAT_OFFLINE ||
                              (m_category == CAT_KALENDRO && m_type < KIND_SUN_ELEVATION) || m_type == KIND_WEB_PORT;
        if (!noMinMax) {
            // In this category channel 0 takes the unit "s" in place of the row's own, while the
            // other channels keep their unit but swap the column titles for two fixed texts.
            const bool wmbus = m_category == CAT_WMBUS;
            const std::string unit = (wmbus && m_channel == 0) ? "s" : m_info->GetSubItem(6);
            const std::string at = m_grid.m_nShownPeriod == 1 ? Str(20289) : Str(20260);
            m_text += ((wmbus && m_channel != 0) ? Str(20989) : Title(18)) + " " + m_info->GetSubItem(17) + " " + unit +
                      at + m_info->GetSubItem(18) + "\n";
            m_text += ((wmbus && m_channel != 0) ? Str(20990) : Title(20)) + " " + m_info->GetSubItem(19) + " " + unit +
                      at + m_info->GetSubItem(20) + "\n";
        }
        // With this option set a double click opens no instrument, so the closing hint is left
        // out. The web port assigns rather than appends: its change line replaces all the text
        // gathered so far.
        if (!IsOptionSet(OPT_FRAME_STYLE)) {
            if (consumption && m_type == KIND_S0_INPUT && counter)
                m_text += "\n" + Str(13347);
            else if (m_category != CAT_OFFLINE && m_type != KIND_WEB_PORT)
                m_text += "\n" + Str(13103);
            else if (m_type == KIND_WEB_PORT)
                m_text = ChangeLine(6);
        }
    } else if (column == 9) {
        m_text = Title(9) + " " + List(3) + " " + List(9) + "\n";
        if (m_category == CAT_OFFLINE)
            return;
        if (Editable()) {
            // Yields the row whose value feeds this channel, or -1 for none; the text then names
            // that row by its columns 3 and 2.
            const int source = m_grid.GetChannelSetValue(m_row);
            if (source == -1) {
                m_text += Str(13303);
            } else {
                m_grid.ExpandCategory(CAT_TARVELIN);
                m_grid.ExpandCategory(CAT_KALENDRO);
                m_text += Str(13304) + m_grid.GetCellText(source, 3) + " " + m_grid.GetCellText(source, 2);
            }
        } else {
            m_text += Str(13125);
        }
    } else if (column >= 18 && column <= 21) {
        if (Editable())
            m_text += Str(13101);
        m_text += Title(column);
    } else if (consumption && column == 7) {
        m_text += Title(column);
    } else {
        m_text += Editable() ? ChangeLine(column) : Title(column);
    }
}

// Fills the members in a fixed order: the cell text first, as the answer for a row without item
// info, then the node's codes, which the routes depend on.
std::string CBuilder::Build() {
    m_text = TrimSpace(List(m_s + 1));
    m_node = m_grid.GetTreeItem(m_row);
    m_info = m_node ? m_node->GetInfo() : nullptr;
    if (!m_info)
        return m_text;
    // Sub-item 5 is list column 6, which the general text quotes for whatever cell is asked for,
    // so it is brought up to date first.
    m_grid.UpdateCellText(m_node, 5, false);
    m_type = m_grid.GetItemType(m_node);
    m_variant = m_grid.GetItemVariant(m_node);
    m_category = m_grid.GetCategory(m_node);
    m_channel = m_grid.GetChannelIndex(m_node);
    const bool root = m_grid.IsRootItem(m_node);
    // Tested before the root check, so these two columns get the action text on root rows too.
    if (m_s == 14 || m_s == 16) {
        ActionTooltip();
    } else if (root) {
        GroupTooltip();
    } else if (!SpecialKind()) {
        GeneralTooltip();
        if (!m_text.empty() && m_text.back() == '\n')
            m_text.pop_back();
        m_text += Str(13104);
        if (m_grid.IsColumnFlagSet(m_row, m_s))
            m_text += "\n" + Str(13337);
    }
    // Added after the route has run, so column 2 followed by "ms" closes the group text of a
    // root's first cell.
    if (root && m_s == 0 && m_category != CAT_S0)
        m_text += " " + List(2) + " ms";
    return m_text;
}

} // namespace

// The low ten bits carry the sub-item and the rest the row; the added 1 keeps id 0 free for "no
// tool". Row 3, sub-item 5 gives 3072 + 6 = 3078.
int TooltipToolId(int row, int subItem) {
    return (row << 10) + ((subItem & 0x3FF) + 1);
}

// Takes the 1 off before splitting: 3078 becomes 3077, which is row 3 and sub-item 5. For id 0 it
// returns false and leaves row and subItem untouched.
bool DecodeTooltipToolId(int id, int shownPeriod, int& row, int& subItem) {
    if (id == 0)
        return false;
    const int n = id - 1;
    row = n >> 10;
    subItem = n & 0x3FF;
    // One more sub-item is valid while a period is shown. A larger one falls back to sub-item 0 of
    // the same row, and the call still succeeds.
    const int last = shownPeriod != 0 ? 25 : 24;
    if (subItem > last)
        subItem = 0;
    return true;
}

std::string CellTooltipText(CTabulorixTree& grid, int row, int subItem,
                            const std::function<bool(int row, int subItem)>& isEditable) {
    // Held for the whole build, because Build changes cell texts as well as reading them. The
    // editable callback and the live services therefore run under this lock too.
    CTreeWriteLock lock(grid.Lock());
    return CBuilder(grid, row, subItem, isEditable).Build();
}
