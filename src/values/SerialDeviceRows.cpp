/*
 * Refreshes the rows below one root from the readings in g_SerialDevices, with a row's node index
 * as the index into that table. UpdateSerialRows tests the category switch and the root, then
 * holds a redraw lock while the walk hands the rows other than the root to FormatSerialDeviceRow.
 * There the channel record supplies the age and holds the extremes, while the reading goes to the
 * store, the bar, the instrument and the cells.
 */
#include "values/SerialDeviceRows.h"

#include <iterator>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "grid/TabulorixTree.h"
#include "values/LiveRowTools.h"

namespace {

void FormatSerialDeviceRow(CTabulorixTree& grid, CTreeItem* node, int secondOfDay) {
    CItemInfo* info = node->GetInfo();
    const int i = grid.GetNodeIndex(node);
    SNodeInfo* record = grid.GetChannelRecord(node);
    if (!record || i < 0 || i >= static_cast<int>(std::size(gTVS.g_SerialDevices)))
        return;
    const int age = LoadRelaxed(record->nAge());
    // Colouring comes ahead of the gate, so a row turned away there still shows its age.
    ApplyStaleColor(grid, node, age);
    if (!DeviceValueGate(grid, node, {record->HasReading(), FreshAt(age)}))
        return;
    const double v = LoadRelaxed(gTVS.g_SerialDevices[i].dValue);

    // A value beyond the 32-bit range is stored saturated rather than dropped.
    PutSample(*info, secondOfDay, v);

    const SRowNumbers n = ReadRowNumbers(*info);
    const double percent = BarPercent(v, n.scaleStart, n.scaleEnd);
    // The extremes are updated before the cells below read them back, so a new peak shows in the
    // same pass.
    if (auto slot = SStatisticsSlot::Of(record, 0))
        KeepMinMax(*slot, v, ProgramClock().Now());
    record->SetBar(0, percent);
    WriteCell(grid, node, SUB_BAR, PlainBarText(percent));
    UpdateInstrument(*info, record, 0, v);

    WriteCell(grid, node, SUB_VALUE, FormatNumber(v, "%0.0f"));
    WriteCell(grid, node, SUB_MIN, FormatNumber(record->Min(0), "%0.0f"));
    WriteCell(grid, node, SUB_MAX, FormatNumber(record->Max(0), "%0.0f"));
    WriteCell(grid, node, SUB_MIN_TIME, TimeText(record->MinTime(0)));
    WriteCell(grid, node, SUB_MAX_TIME, TimeText(record->MaxTime(0)));
}

} // namespace

int UpdateSerialRows(CTabulorixTree& grid, CTreeItem* root, int, int secondOfDay) {
    if ((LoadRelaxed(gTVS.dwCategories) & CATS_SERIALS) == 0)
        return 0;
    if (!root || !root->GetInfo())
        return 0;
    CRedrawLock redraw(grid);
    ForEachItemIn(grid, root, [&](CTreeItem* node) {
        if (node != root)
            FormatSerialDeviceRow(grid, node, secondOfDay);
    });
    return 1;
}
