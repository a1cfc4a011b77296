/*
 * Connects the counter and meter rows to the grid through registries keyed by formatter id and by
 * category. Installing fills the formatter, statistics and counter-reset entries and hands the
 * grid the price edit; releasing overwrites the registry entries with empty ones. The price edit
 * finds the device record from the row's root category and node index.
 */
#include "values/MeterRowServices.h"

#include <iterator>

#include "core/codes/Categories.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "grid/GridLiveServices.h"
#include "grid/RefreshScheduler.h"
#include "grid/TabulorixTree.h"
#include "values/CounterCardRows.h"
#include "values/MeterRows.h"
#include "values/ModbusRows.h"
#include "values/RS485Rows.h"
#include "values/ResetItemValues.h"
#include "values/S0PlusRows.h"
#include "values/S0Rows.h"
#include "values/UsbIoRows.h"

void SetConsumptionFactor(CTabulorixTree& grid, CTreeItem* item, double factor) {
    const CTreeItem* root = grid.GetRootOf(item);
    if (!root)
        return;
    const int n = grid.GetNodeIndex(item);
    // The bound comes from each table's own size, so tables of different lengths can share the
    // test. An index outside the table drops the edit silently.
    const auto in = [n](const auto& table) { return n >= 0 && n < static_cast<int>(std::size(table)); };
    switch (grid.GetCategory(root)) {
    case CAT_S0:
        if (in(gTVS.g_S0Adapters))
            StoreRelaxed(gTVS.g_S0Adapters[n].dViewFactor, factor);
        break;
    case CAT_RS485:
        if (in(gTVS.g_RS485Counters))
            StoreRelaxed(gTVS.g_RS485Counters[n].dFactor, factor);
        break;
    case CAT_S0PLUS:
        if (in(gTVS.g_S0PlusCounters))
            StoreRelaxed(gTVS.g_S0PlusCounters[n].dViewFactor, factor);
        break;
    // Modbus and EDL rows end here too: their price is not set through this edit.
    default:
        break;
    }
}

void InstallMeterRowServices(SGridLiveServices& services) {
    RegisterRowFormatter(FMT_S0, UpdateS0Rows);
    RegisterRowFormatter(FMT_S0PLUS, UpdateS0PlusRows);
    RegisterRowFormatter(FMT_RS485, UpdateRs485Rows);
    RegisterRowFormatter(FMT_MFCIO, UpdateMfcIoRows);
    RegisterRowFormatter(FMT_USBIO, UpdateUsbIoRows);
    RegisterRowFormatter(FMT_USBIO_WIDE, UpdateUsbIoRowsWide);
    RegisterRowFormatter(FMT_MODBUS, UpdateModbusRows);
    RegisterRowFormatter(FMT_EDL, UpdateEdlRows);
    RegisterStatisticsLookup(CAT_S0PLUS, S0PlusStatisticsSlot);
    RegisterStatisticsLookup(CAT_EDL, EdlStatisticsSlot);
    RegisterStatisticsLookup(CAT_MODBUS, ModbusStatisticsSlot);
    RegisterS0CounterReset();
    RegisterModbusCounterReset();
    RegisterEdlCounterReset();
    services.SetConsumptionFactor = SetConsumptionFactor;
}

void ReleaseMeterRowServices() {
    // These lists mirror the ones in InstallMeterRowServices. An entry added there needs its
    // counterpart here, or it stays registered after release.
    for (int id : {FMT_S0, FMT_S0PLUS, FMT_RS485, FMT_MFCIO, FMT_USBIO, FMT_USBIO_WIDE, FMT_MODBUS, FMT_EDL})
        RegisterRowFormatter(id, {});
    for (int category : {CAT_S0PLUS, CAT_EDL, CAT_MODBUS})
        RegisterStatisticsLookup(category, {});
    for (int category : {CAT_S0, CAT_MODBUS, CAT_EDL})
        RegisterCounterReset(category, {});
}
