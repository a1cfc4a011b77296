#include "grid/CellTooltips.h"

#include <cstdio>
#include <cstring>

#include "core/astro/Astro.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "grid/GridLiveServices.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"

namespace {

std::string Trim(const std::string& s) {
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
    auto replace = [&](const std::string& token, const std::string& value) {
        const auto at = text.find(token);
        if (at != std::string::npos)
            text.replace(at, token.size(), value);
    };
    replace("%s", s);
    replace("%0.5f", Fmt("%0.5f", a));
    replace("%0.5f", Fmt("%0.5f", b));
    return text.substr(0, 511);
}

bool Predicate(const std::function<bool(int, int, int)>& f, int type, int variant, int channel) {
    return f && f(type, variant, channel);
}

int CategoryTextId(int category) {
    switch (category) {
    case -1:
        return 22001;
    case 0:
        return 22002;
    case 1:
        return 22003;
    case 2:
        return 22004;
    case 3:
        return 22005;
    case 4:
        return 22006;
    case 5:
        return 22007;
    case 6:
        return 22008;
    case 22:
        return 22140;
    case 23:
        return 22025;
    case 26:
        return 22063;
    case 28:
        return 22150;
    case 30:
        return 22127;
    case 32:
        return 22139;
    case 34:
        return 22154;
    case 38:
        return 22162;
    default:
        return 0;
    }
}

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
    int m_type = 0, m_variant = 0, m_category = -1, m_channel = 0;
    std::string m_text;
};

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

void CBuilder::GroupTooltip() {
    if (m_s == 0) {
        if (const int id = CategoryTextId(m_category))
            SetIfHeld(m_text, id);
        return;
    }
    const int column = m_s + 1;
    const int c = m_category;
    if (column == 3) {
        const int id = c == 0 ? 20113 : c == 1 ? 20115 : c == 2 ? 20112 : c == 3 ? 20122 : c == 4 ? 20116 : 0;
        if (id)
            SetIfHeld(m_text, id);
    } else if (column == 4 && c == 3) {
        SetIfHeld(m_text, 20114);
    } else if (column == 5 && (c == 0 || c == 3 || c == 5 || c == 6 || c == 26)) {
        SetIfHeld(m_text, 20123);
    } else if (column == 6) {
        const int id = c == -1   ? 20148
                       : c == 0  ? 20149
                       : c == 1  ? 20295
                       : c == 2  ? 20147
                       : c == 3  ? 20104
                       : c == 4  ? 20099
                       : c == 5  ? 20276
                       : c == 6  ? 20333
                       : c == 26 ? 20920
                                 : 0;
        if (id && HasStr(id)) {
            m_text = Str(id);
            if (c == 6)
                m_text += std::string(" ") + static_cast<char>('A' + m_grid.GetGroupIndex(m_node));
        }
    } else if (column == 9 && c == 1) {
        if (m_grid.m_nHoliday == 0)
            SetIfHeld(m_text, 22055);
        else if (m_grid.m_nHoliday < 0)
            SetIfHeld(m_text, 25129);
    } else if (column == 9 && c == 3) {
        if (m_text.empty())
            SetIfHeld(m_text, 20103);
    } else if (column == 9 && c == 5) {
        if (gTVS.nGpsDevices <= 0) {
            SetIfHeld(m_text, 20281);
            return;
        }
        m_text = Str(20270) + "\n";
        const auto& clock = GridLiveServices().GpsClockDifference;
        const long long d = clock ? clock(m_grid.GetGroupIndex(m_node)).value_or(0) : 0;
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
    case 0xC2:
        return byColumn(20157, 20142);
    case 0xC0:
        return byColumn(20135, 20136);
    case 0xC1:
        return byColumn(20308, 20307);
    case 0xC3:
    case 0xC4:
        if (column == 5 && services.CellPositionText && !services.CellPositionText().empty()) {
            m_text = Str(22053);
            return true;
        }
        return false;
    case 0xC5: {
        const std::string pos = column == 5 && services.CellPositionText ? services.CellPositionText() : "";
        if (pos.size() < 12)
            return false;
        double lon = 0, lat = 0;
        GaussKruegerToGeo(CellNumber(pos.substr(0, 6)) * 10, CellNumber(pos.substr(6, 6)) * 10, lon, lat);
        m_text = FillPlaceholders(Str(22042), pos, lon, lat);
        return true;
    }
    case 0xAA:
    case 0xAB:
        if (column == 5) {
            const SNodeInfo* record = m_grid.GetChannelRecord(m_node);
            const double lon = record ? record->adParam[0] : 0, lat = record ? record->adParam[1] : 0;
            m_text = Fmt("%0.4f °", lon) + " / " + Fmt("%0.4f °", lat);
            return true;
        }
        return false;
    default:
        break;
    }
    const bool pressure = (m_type == 0x12 && m_variant == 1 && m_channel == 0) || m_type == 0x8007F8;
    if (pressure && column == 5 && IsOptionSet(19)) {
        const double h = services.GpsAltitude ? services.GpsAltitude(0).value_or(0) : 0;
        m_text = Fmt("h = %0.1f m", h);
        return true;
    }
    return false;
}

void CBuilder::GeneralTooltip() {
    const int column = m_s + 1;
    const auto& services = GridLiveServices();
    const bool consumption = gTVS.nViewType == 4;
    m_text = List(3) + " " + List(6) + " " + List(7) + "\n";
    if (column == 4 || column == 5) {
        if (!Editable())
            m_text += Title(column) + "\n";
        if (IsOptionSet(24))
            m_text += Str(13228) + "\"" + List(column) + "\"";
        if (Editable())
            m_text += (IsOptionSet(24) ? "\n" : "") + ChangeLine(column);
    } else if (column == 6) {
        CItemInfo::CONTROLTYPE kind = CItemInfo::EDIT;
        if (m_info->GetControlType(5, kind) && kind == CItemInfo::COMBOBOX) {
            m_text = ChangeLine(6);
            return;
        }
        for (int s = 17; s <= 20; ++s)
            m_grid.UpdateCellText(m_node, s, false);
        const bool hourly = Predicate(services.IsHourlyRateKind, m_type, m_variant, m_channel);
        const bool counter = Predicate(services.IsCounterKind, m_type, m_variant, m_channel);
        const std::string currency(gTVS.szCurrency, strnlen(gTVS.szCurrency, sizeof gTVS.szCurrency));
        m_text = Title(6) + " " + List(3) + ": " + List(6) + " " +
                 ((consumption && hourly) ? currency + " / h" : List(7)) + "\n";
        const bool noMinMax = consumption || (m_type == 0xDE && counter) || m_category == -1 ||
                              (m_category == 1 && m_type < 0xAA) || m_type == 0xD0;
        if (!noMinMax) {
            const bool wmbus = m_category == CAT_WMBUS;
            const std::string unit = (wmbus && m_channel == 0) ? "s" : m_info->GetSubItem(6);
            const std::string at = m_grid.m_nShownPeriod == 1 ? Str(20289) : Str(20260);
            m_text += ((wmbus && m_channel != 0) ? Str(20989) : Title(18)) + " " + m_info->GetSubItem(17) + " " + unit +
                      at + m_info->GetSubItem(18) + "\n";
            m_text += ((wmbus && m_channel != 0) ? Str(20990) : Title(20)) + " " + m_info->GetSubItem(19) + " " + unit +
                      at + m_info->GetSubItem(20) + "\n";
        }
        if (!IsOptionSet(2)) {
            if (consumption && m_type == 0xDE && counter)
                m_text += "\n" + Str(13347);
            else if (m_category != -1 && m_type != 0xD0)
                m_text += "\n" + Str(13103);
            else if (m_type == 0xD0)
                m_text = ChangeLine(6);
        }
    } else if (column == 9) {
        m_text = Title(9) + " " + List(3) + " " + List(9) + "\n";
        if (m_category == -1)
            return;
        if (Editable()) {
            const int source = m_grid.GetChannelSetValue(m_row);
            if (source == -1) {
                m_text += Str(13303);
            } else {
                m_grid.ExpandCategory(0);
                m_grid.ExpandCategory(1);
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

std::string CBuilder::Build() {
    m_text = Trim(List(m_s + 1));
    m_node = m_grid.GetTreeItem(m_row);
    m_info = m_node ? m_node->GetInfo() : nullptr;
    if (!m_info)
        return m_text;
    m_grid.UpdateCellText(m_node, 5, false);
    m_type = m_grid.GetItemType(m_node);
    m_variant = m_grid.GetItemVariant(m_node);
    m_category = m_grid.GetCategory(m_node);
    m_channel = m_grid.GetChannelIndex(m_node);
    const bool root = m_grid.IsRootItem(m_node);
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
    if (root && m_s == 0 && m_category != CAT_S0)
        m_text += " " + List(2) + " ms";
    return m_text;
}

} // namespace

int TooltipToolId(int row, int subItem) {
    return (row << 10) + ((subItem & 0x3FF) + 1);
}

bool DecodeTooltipToolId(int id, int shownPeriod, int& row, int& subItem) {
    if (id == 0)
        return false;
    const int n = id - 1;
    row = n >> 10;
    subItem = n & 0x3FF;
    const int last = shownPeriod != 0 ? 25 : 24;
    if (subItem > last)
        subItem = 0;
    return true;
}

std::string CellTooltipText(CTabulorixTree& grid, int row, int subItem,
                            const std::function<bool(int row, int subItem)>& isEditable) {
    CTreeWriteLock lock(grid.Lock());
    return CBuilder(grid, row, subItem, isEditable).Build();
}
