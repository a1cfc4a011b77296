/*
 * Turns a slider position of the selected row into a raw output request for the device thread and
 * into the text of the value cell, and hands status SMS requests to the installed service. The
 * request is stored first, and the cell changes only when that succeeded.
 */
#include "grid/GridActions.h"

#include <cstdio>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/state/NodeInfo.h"
#include "grid/GridLiveServices.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"

namespace {

// The word of a channel record that carries an output request to the device thread.
constexpr int kOutputRequestWord = 1;

} // namespace

bool CGridActions::StoreOutputRequest(const CTreeItem* node, int raw) {
    switch (m_tree.GetCategory(node)) {
    case CAT_TARVELIN:
    case CAT_POWERLINE:
    case CAT_USBIO:
    case CAT_MFCIO:
        break;
    default:
        return true;
    }
    // The device thread reads the request word while the slider writes it.
    SNodeInfo* record = m_tree.GetChannelRecord(node);
    if (!record)
        return false;
    record->SetValue(kOutputRequestWord, raw);
    return true;
}

bool CGridActions::MoveSelectedSlider(int position, int viewType) {
    const int row = m_tree.GetSelectedItem();
    CTreeItem* node = m_tree.GetTreeItem(row);
    CTreeItem* root = m_tree.GetRootOf(node);
    CItemInfo* info = m_tree.GetItemInfo(node);
    if (!node || !root || !info)
        return false;
    const double scaleStart = CellNumber(info->GetSubItem(SubItemOf(COL_SCALE_START)));
    const double scaleEnd = CellNumber(info->GetSubItem(SubItemOf(COL_SCALE_END)));
    const double zero = CellNumber(info->GetSubItem(SubItemOf(COL_ZERO)));
    const double end = CellNumber(info->GetSubItem(SubItemOf(COL_END_VALUE)));
    const double range = CellNumber(info->GetSubItem(SubItemOf(COL_RANGE)));
    // On a downward scale the count runs from the other end: with a range of 100, position 30
    // gives raw 70.
    const int raw = scaleStart > scaleEnd ? static_cast<int>(range) - position : position;
    if (!StoreOutputRequest(node, raw))
        return false;
    // Maps raw steps linearly onto zero to end: range 1000, zero 4, end 20 and raw 500 give 500 /
    // 62.5 + 4 = 12.
    const double shown = raw / (range / (end - zero)) + zero;
    std::string text;
    // The test is negated so that NaN, for which both comparisons are false, also ends up as
    // "#inf".
    if (!(shown > -1000000.0 && shown < 1000000.0)) {
        text = "#inf";
    } else {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, viewType >= 2 ? "%0.4f" : "%0.2f", shown);
        text = buffer;
    }
    if (text != info->GetSubItem(SubItemOf(COL_VALUE))) {
        info->SetSubItem(SubItemOf(COL_VALUE), text);
        m_tree.UpdateCellText(node, SubItemOf(COL_VALUE), true);
    }
    return true;
}

bool CGridActions::SendStatusSms(IGridView& view, const std::string& pattern) {
    const auto& send = GridLiveServices().SendStatusSms;
    return send && send(m_tree, view, pattern);
}
