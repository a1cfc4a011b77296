/*
 * Reads rows out as text and numbers and rescales single cells. The read methods go from row to
 * tree item to record and return an empty string, 0 or -1 when one is missing. Heading line and
 * row line are built separately but must list the same fields in the same order. RescaleCellText
 * is the one method here that writes: it computes the new text first and takes the tree's write
 * lock only if the cell changes.
 */
#include "grid/RowTexts.h"

#include <atomic>

#include "core/foundation/GlobalState.h"
#include "grid/ChannelRecord.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"
#include "grid/Wildcard.h"

namespace {

void DropTrailing(std::string& text, char c) {
    if (!text.empty() && text.back() == c)
        text.pop_back();
}

std::string HeadingLine(const CTabulorixTree& tree) {
    auto heading = [&](int column) {
        const SGridColumn* col = tree.GetColumn(column);
        return col ? col->strHeading.substr(0, 128) : std::string();
    };
    std::string line = heading(0);
    // Column n belongs to sub-item n - 1, so columns 1 to 21 without 2 match sub-items 0 to 20
    // without 1 in the row line. A column that does not exist still gets its tab, which keeps the
    // later fields aligned.
    for (int column = 1; column <= 21; ++column) {
        if (column == 2) // the variant column is never part of a row's text
            continue;
        line += '\t';
        line += heading(column);
    }
    return line + "\r\n";
}

} // namespace

std::string CompactNumberText(std::string text, int decimals) {
    if (MatchWildcard("*.0*", text) || MatchWildcard("*,0*", text)) {
        // The separator ends the loop, so zeros before it survive: "10.00" with 2 decimals loses
        // two zeros, then the point, and stays "10".
        for (int i = 0; i < decimals + 1 && !text.empty() && text.back() == '0'; ++i)
            text.pop_back();
        DropTrailing(text, ',');
        DropTrailing(text, '.');
    }
    DropTrailing(text, ',');
    DropTrailing(text, '.');
    return text;
}

// The row must exist in every mode, even for the headings alone; otherwise the result is empty.
std::string CTabulorixTree::GetRowAsText(int row, int mode) const {
    const CItemInfo* info = row < 0 ? nullptr : GetItemInfo(GetTreeItem(row));
    if (!info)
        return {};
    auto rowLine = [&] {
        std::string line = info->m_strText;
        for (int s = 0; s <= 20; ++s) {
            if (s == 1)
                continue;
            line += '\t';
            line += info->GetSubItem(s);
        }
        return line;
    };
    switch (mode) {
    case ROWTEXT_HEADINGS:
        return HeadingLine(*this);
    case ROWTEXT_HEADINGS_AND_ROW:
        return HeadingLine(*this) + rowLine();
    case ROWTEXT_ROW:
        return rowLine();
    // Other modes are sub-item numbers. This is also the way to get sub-item 1, which the row line
    // leaves out.
    default:
        return info->GetSubItem(mode);
    }
}

std::string CTabulorixTree::GetCellText(int row, int subItem) const {
    const CItemInfo* info = row < 0 ? nullptr : GetItemInfo(GetTreeItem(row));
    return info ? info->GetSubItem(subItem) : std::string();
}

int CTabulorixTree::GetRowHelpId(int row, bool shiftHeld) const {
    const CTreeItem* item = row < 0 ? nullptr : GetTreeItem(row);
    const CItemInfo* info = GetItemInfo(item);
    if (!info)
        return 0;
    // The -1 replaces the help id only for channel 0 of a COM port with capability bit 4 set;
    // holding Shift brings the ordinary id back.
    if (!shiftHeld && GetCategory(item) == CAT_COMPORTS && (info->m_nCaps & 4) && GetChannelIndex(item) == 0)
        return -1;
    return info->m_nHelpId;
}

int CTabulorixTree::GetChannelSetValue(int row) const {
    const CTreeItem* item = row < 0 ? nullptr : GetTreeItem(row);
    if (!GetItemInfo(item))
        return -1;
    // Only the categories listed go on to the channel record; a new category gives -1 until it is
    // added here.
    switch (GetCategory(item)) {
    case CAT_TARVELIN:
    case CAT_KALENDRO:
    case CAT_INFO:
    case CAT_PHONE:
    case CAT_WEBSERVER:
    case CAT_POSITION:
    case CAT_POWERLINE:
    case CAT_S0:
    case CAT_MODBUS:
        break;
    default:
        return -1;
    }
    // A record holds the set-value sources of its first five channels only.
    const int channel = GetChannelIndex(item);
    if (channel < 0 || channel >= kSetValueSources)
        return -1;
    SNodeInfo* record = GetChannelRecord(item);
    if (!record)
        return -1;
    return record->SetValueSource(channel);
}

// Works from the text now in the cell, so a second call scales the already scaled and rounded
// value again. With factor 1.8, offset 32, one decimal and view type 2, "20" becomes 68.0 and is
// stored as "68".
void CTabulorixTree::RescaleCellText(CTreeItem* item, int subItem, double factor, double offset, int decimals) {
    CItemInfo* info = item ? item->GetInfo() : nullptr;
    if (!info || subItem < 0 || subItem >= kGridSubItems)
        return;
    const double value = CellNumber(info->GetSubItem(subItem)) * factor + offset;
    const std::string text = CompactNumberText(FormatFixed(value, gTVS.nViewType >= 2 ? decimals : 2), decimals);
    // An unchanged text ends here, without taking the lock or updating the cell.
    if (text == info->GetSubItem(subItem))
        return;
    CTreeWriteLock lock(m_lock);
    info->SetSubItem(subItem, text);
    UpdateCellText(item, subItem, true);
}
