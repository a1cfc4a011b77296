// One refresh of the meter roots: 64 meters with 37 value slots each under the meter root, and
// 32 Modbus meters with 15 channels on one bus. Measures the formatters' pass, no assertion.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/foundation/GlobalState.h"
#include "grid/TabulorixTree.h"
#include "values/MeterRows.h"
#include "values/ModbusRows.h"

namespace {

// Measures how long one pass over all meter and Modbus rows takes. Row() makes an item with 17
// default cells and then puts the given id into cell 0. The benchmark fills the global meter
// records first, hangs matching rows under two roots, and then calls both update functions on that
// tree in each round.
std::unique_ptr<CItemInfo> Row(const std::string& text, const std::string& id) {
    auto info = std::make_unique<CItemInfo>();
    info->m_strText = text;
    const char* cells[] = {"",     "0", "Row", "",  "",         "", "W",       "0", "",
                           "1000", "0", "1",   "1", "-1000000", "", "1000000", ""};
    for (int i = 0; i < 17; ++i)
        info->SetSubItem(i, cells[i]);
    info->SetSubItem(0, id);
    return info;
}

void BM_MeterAndModbusPass(benchmark::State& state) {
    ResetGlobalState();
    gTVS.dwCategories = 0x800000u;
    gTVS.dwCategories2 = 0x2;
    gTVS.nViewType = 2;
    gTVS.nMeters = 64;
    CTabulorixTree tree;
    for (int c = 0; c < kGridColumns; ++c)
        tree.InsertColumn(c, "c", 0, 50);
    CTreeItem* meters = tree.InsertRootItem(Row("EDL-I/O", ""));
    for (int m = 0; m < 64; ++m) {
        // Meter m counts from 0 but the row text from 1: meter 0, slot 2 holds 102 and belongs to
        // row "1.2".
        SEDLMeter& meter = gTVS.g_EDLMeters[m];
        StartSlotMinMax(meter.adSlotMin, meter.adSlotMax);
        meter.dViewFactor = 1;
        for (int slot = 0; slot < 37; ++slot) {
            meter.adSlotValue[slot] = 100 + m + slot;
            char id[16];
            // The slot number goes into the two hex digits before the final F8: slot 2 gives
            // 000000002002F8.
            std::snprintf(id, sizeof id, "00000000%06X", 0x2000F8 + (slot << 8));
            tree.InsertItem(meters, Row(std::to_string(m + 1) + "." + std::to_string(slot), id));
        }
    }
    gTVS.g_ModbusBuses[0].nMeters = 32;
    CTreeItem* bus = tree.InsertRootItem(Row("Modbus-I/O 1", ""));
    for (int m = 0; m < 32; ++m) {
        gTVS.g_ModbusMeters[m].dPower = 1000 + m;
        gTVS.g_ModbusMeters[m].dCostFactor = 1;
        for (int n = 0; n < 15; ++n)
            tree.InsertItem(bus, Row(std::to_string(m + 1) + "." + std::to_string(n), "000000000000EC"));
    }
    int second = 0;
    for (auto _ : state) {
        // One slot of each meter moves on, so a round never finds exactly the values of the round
        // before.
        for (int m = 0; m < 64; ++m)
            gTVS.g_EDLMeters[m].adSlotValue[2] += 1;
        benchmark::DoNotOptimize(UpdateEdlRows(tree, meters, 0, second));
        benchmark::DoNotOptimize(UpdateModbusRows(tree, bus, 0, second));
        // Seconds of a day: 86399 is followed by 0.
        second = (second + 1) % 86400;
    }
    tree.DeleteAll();
    ResetGlobalState();
}
BENCHMARK(BM_MeterAndModbusPass)->Unit(benchmark::kMicrosecond);

} // namespace
