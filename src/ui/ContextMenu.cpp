/*
 * Builds the right-click menu by appending entries in display order, so moving a statement moves
 * its entry on screen. BuildContextMenu adds the general entries first, then those of the
 * category, then, when a row was hit, those of its kind, column and root state, and closes with
 * two fixed entries. CItems collects them and hands the vector over at the end. ResetCategoryLabel
 * supplies part of a root row's reset text, and ContextHelpId is a separate rule over the same
 * facts. No state is kept between calls.
 */
#include "ui/ContextMenu.h"

#include <cctype>

#include "charts/LineChartMenus.h"
#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/foundation/StringTable.h"

namespace {

// A thermocouple counts as a switch on channel 4 only. BuildContextMenu asks this twice for a row:
// once to offer 20165 in place of 20127, and again to leave out 20128.
bool IsSwitchType(int type, int channel) {
    return type == KIND_RELAY || type == KIND_SWITCH_2 || type == KIND_RADIO_SWITCH || type == KIND_RELAY_3A ||
           (type == KIND_THERMOCOUPLE && channel == 4);
}

bool IsDimmerModule(int module) {
    return module == 1 || module == 5 || module == 7 || module == 8;
}

class CItems {
public:
    void Add(int id, std::string text, bool enabled = true, bool checked = false) {
        m_items.push_back({id, std::move(text), enabled, checked});
    }
    // The id serves as both command and text id, so an entry with a different text needs the other
    // overload. Pass that text as std::string: a bare string literal would convert to bool and
    // land here.
    void Add(int id, bool enabled = true, bool checked = false) { Add(id, Str(id), enabled, checked); }
    // The empty braces give a default item, whose nId of 0 marks the separator.
    void Separator() { m_items.push_back({}); }
    std::vector<SContextItem> Take() { return std::move(m_items); }

private:
    std::vector<SContextItem> m_items;
};

} // namespace

std::string ResetCategoryLabel(CATEGORYTYPE category) {
    switch (category) {
    case CAT_OFFLINE:
        return Str(22001);
    case CAT_TARVELIN:
    case CAT_KALENDRO:
    case CAT_INFO:
    case CAT_PHONE:
    case CAT_WEBSERVER:
    case CAT_POSITION:
    case CAT_POWERLINE:
        // The text id is computed from the enum's value, so renumbering these categories or their
        // strings changes the labels.
        return Str(22002 + category);
    case CAT_USBIO:
        return Str(22025);
    case CAT_MFCIO:
        return Str(22063);
    case CAT_S0:
        return Str(22127);
    case CAT_AIR:
        return Str(22162);
    default:
        return {};
    }
}

std::vector<SContextItem> BuildContextMenu(const SContextFacts& f) {
    CItems m;
    // Calling an empty std::function would throw, so a missing heading callback yields an empty
    // text instead.
    const auto heading = [&](int column) { return f.heading ? f.heading(column) : std::string(); };
    const bool hasRow = f.nRow >= 0;
    const bool config = f.nViewType == 3;
    const int col = f.nColumn;
    const bool minMaxColumn = col >= 17 && col <= 20;

    m.Add(20290);
    // The command stays 20216 in both cases; only the text switches to 22043 once cell data is
    // present.
    if (f.bGsmFound && f.nCategory == CAT_PHONE)
        m.Add(20216, Str(f.strGsmCellData.empty() ? 20216 : 22043));
    if (!f.strWebSite.empty()) // no support address set (the default): no blank entry
        m.Add(20211, f.strWebSite);
    if (f.nCategory == CAT_POWERLINE) {
        const bool x10 = f.nX10Devices >= 1;
        m.Separator();
        m.Add(20354, x10, f.bOption38);
        m.Add(20356, x10);
        m.Add(20358, x10);
    } else if (f.nCategory == CAT_EDL && f.bMeterIec && f.nBillingRegisters > 0) {
        m.Separator();
        m.Add(20487);
    }
    if (hasRow) {
        m.Separator();
        m.Add(col < 0 ? 20126 : 22128);
        // By the row's kind.
        const std::string& name = f.strName;
        // The length test must come before name[1] is read. The cast is needed because toupper is
        // undefined for negative char values.
        if (f.nType == KIND_FREE_SPACE && name.size() >= 2 &&
            std::toupper(static_cast<unsigned char>(name[0])) == 'C' && name[1] == ':')
            m.Add(20253);
        if (f.nType == KIND_GPS_ALTITUDE || f.nType == KIND_GPS_GEOID_HEIGHT)
            m.Add(22032, f.nNmeaReceivers > 0, f.bSubtractGeoid);
        if (f.nType == KIND_S0_INPUT && !f.bRoot)
            m.Add(22129, f.nS0Adapters > 0, f.bS0Beep);

        bool calendarOrPosition = false;
        if (f.bRoot) {
            if (minMaxColumn && f.nCategory != CAT_WEBSERVER && f.nCategory != CAT_S0)
                m.Add(20162, heading(col <= 18 ? 18 : 20) + " " + ResetCategoryLabel(f.nCategory) + " " + Str(20330));
            if (f.nCategory == CAT_TARVELIN && config)
                m.Add(22034);
            m.Add(20127, f.bEditable);
            if (f.nCategory == CAT_KALENDRO && col == 8) {
                m.Add(25130);
                calendarOrPosition = true;
            }
            if (f.nCategory == CAT_POSITION && f.nNmeaReceivers >= 1 && col == 8) {
                m.Add(25199, f.bGpsClockSettable);
                calendarOrPosition = true;
            }
        }
        // Outside the extra columns 17 to 20, root rows offer this in columns 1 to 9 and other
        // rows in 1 to 6, in view type 3 only.
        if (config && (calendarOrPosition || (f.bRoot && col >= 1 && col <= 9) || (!f.bRoot && col >= 1 && col <= 6) ||
                       minMaxColumn))
            m.Add(20332, f.bLiveList, f.bCellMarked);

        if (f.bRoot) {
            if (!f.bLineChartOpen) {
                m.Separator();
                m.Add(20220, Str(20243));
            }
        } else {
            const bool modbusBus = f.nType == KIND_MODBUS_METER && f.nChannel == 6 && col == 5;
            // The first matching branch wins: a counter cell with text in column 5 gets the reset
            // entries even if its row is also a switch type.
            if (((f.bCounter && col == 5) || modbusBus || minMaxColumn) && f.bCellHasText) {
                // The heading comes from a fixed column: 5 uses 6, 17 and 18 use 18, 19 and 20 use
                // 20. A Modbus channel 6 cell skips this entry but still gets 25233 below.
                if (f.bEditable && !modbusBus)
                    m.Add(20162, heading(col == 5 ? 6 : col <= 18 ? 18 : 20) + " " + Str(20330), config);
                if (col == 5)
                    m.Add(25233, f.bEditable && config);
            } else if (f.nCategory == CAT_POWERLINE && (col == 5 || col == 8)) {
                m.Add(IsDimmerModule(f.nX10Module) ? 20355 : 20165);
            } else if (IsSwitchType(f.nType, f.nChannel)) {
                // Variant 1 adds nothing here, and since the branch is taken, 20127 is not offered
                // either.
                if (f.nVariant != 1)
                    m.Add(20165, f.bEditable);
            } else {
                m.Add(20127, f.bEditable);
                if (f.nSetValueSource >= 0)
                    m.Add(20242);
            }
            m.Add(20161);
            m.Separator();
            // While the line chart is open, the entries tied to the clicked column are dropped:
            // column 5 loses 20233, -1 loses 20160, and 3 or 4 lose 20220 and 20230.
            if (!(f.bLineChartOpen && col == 5))
                m.Add(20233, RowCommandText(20233, f.strColumn3));
            if (!(f.bLineChartOpen && col == -1))
                m.Add(20160);
            if (!(f.bLineChartOpen && (col == 3 || col == 4))) {
                m.Add(20220, RowCommandText(20220, f.strGroup));
                m.Add(20230, RowCommandText(20230, f.strLocation));
            }
            if (f.nCategory == CAT_POWERLINE) {
                m.Separator();
                if (IsDimmerModule(f.nX10Module))
                    m.Add(20128, RowCommandText(20128, f.strColumn3));
            } else if (!IsSwitchType(f.nType, f.nChannel) && f.nType != KIND_WEB_PORT) {
                m.Separator();
                m.Add(20128, RowCommandText(20128, f.strColumn3));
                m.Separator();
            }
            if (f.nCategory == CAT_WMBUS && f.nListPosition >= 2 && !f.bOption17) {
                m.Separator();
                m.Add(20317);
            }
        }
        // Cannot double the 20317 above, which requires another category.
        if (f.nCategory == CAT_OFFLINE && !f.bRoot) {
            m.Separator();
            m.Add(20317);
        }
        if (f.bHasChildren) {
            m.Separator();
            if (f.bCollapsed) {
                m.Add(20158);
                if (f.nCategory != CAT_OFFLINE)
                    m.Add(20402);
            } else {
                m.Add(20402);
                m.Add(20159);
            }
        }
        if (f.bRoot)
            m.Add(20329);
    } else if (f.nCategory == CAT_OFFLINE) {
        m.Separator();
        m.Add(20329);
    }
    m.Add(22022);
    m.Add(22044);
    return m.Take();
}

int ContextHelpId(const SContextFacts& f, int rowHelpId) {
    // Without a row or below column 7, column help needs an editable root; from column 7 on, a row
    // that is not a root qualifies as well. An editable root in column 3 gives 0x26004, and the
    // tree column (-1) gives 0x26000.
    const bool columnHelp = (f.nRow < 0 || f.nColumn < 7) ? (f.bRoot && f.bEditable) : (!f.bRoot || f.bEditable);
    if (columnHelp)
        return 0x26001 + f.nColumn;
    return f.nRow < 0 ? 0x24000 : rowHelpId;
}
