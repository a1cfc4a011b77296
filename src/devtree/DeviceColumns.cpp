// The header columns of the device tree and their tooltips.

#include "devtree/DeviceRows.h"

#include <string>

#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "devtree/TreeText.h"
#include "grid/TreeLock.h"

namespace {

// Builds the header from column numbers: ColumnDef gives each index its width, alignment and
// tooltip format, and InitColumns removes the old columns and inserts the new ones under the
// tree's write lock. Titles come from the string table, and a user's own name from the settings
// replaces one only after the tooltip is made.
struct SColumnDef {
    int width;
    int format;
    int tooltipId;
};

SColumnDef ColumnDef(int i) {
    SColumnDef d{175, LVCFMT_LEFT, 13300};
    if (i <= 2)
        d.tooltipId = 13311;
    if (i == 9)
        d.tooltipId = 20146;
    if (i == 2)
        d.width = 0;
    if (i == 26)
        d.width = 60;
    switch (i) {
    case 6:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 16:
    case 18:
    case 20:
    case 26:
        d.format = LVCFMT_RIGHT;
        break;
    case 9:
        d.format = LVCFMT_CENTER;
        break;
    default:
        break;
    }
    return d;
}

} // namespace

void CDeviceTreeRows::InitColumns() {
    CTreeWriteLock lock(m_tree.Lock());
    // Deleting index 0 each time works because the remaining columns move down by one.
    for (int n = m_tree.GetColumnCount(); n > 0; --n)
        m_tree.DeleteColumn(0);
    // A nonzero period adds column 26 and gives columns 6 and 9 other titles.
    const bool stored = m_tree.m_nShownPeriod != 0;
    const int last = stored ? 26 : 25;
    for (int i = 0; i <= last; ++i) {
        const SColumnDef d = ColumnDef(i);
        int titleId = 20000 + i;
        if (stored && i == 6)
            titleId = 13332;
        if (stored && i == 9)
            titleId = 13333;
        std::string title = Str(titleId);
        // The tooltip names the string-table title, also under a title of the user's.
        const std::string toolTip = Fmt(Str(d.tooltipId).c_str(), title.c_str());
        const std::string key = GetRegKeyName(REG_COLUMNS, nullptr, i);
        // Without a key or a "CN" value the string-table title stays; a longer name is cut at 260
        // bytes.
        if (!key.empty() && Settings().KeyExists(key))
            if (auto cn = Settings().GetValue(key, "CN"))
                title = cn->substr(0, 260);
        m_tree.InsertColumn(i, title, d.format, d.width);
        m_tree.SetColumnToolTip(i, toolTip);
    }
}

const std::string& CDeviceTreeRows::GetColumnToolTip(int column) const {
    // Static, so the returned reference stays valid for an unknown column.
    static const std::string empty;
    const SGridColumn* c = m_tree.GetColumn(column);
    return c ? c->strToolTip : empty;
}
