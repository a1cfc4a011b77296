// Opening a stored day of 500 channels: the folder's names sorted into kinds, the damage scan of
// every day file, and one read-only store per row (S0 inputs, Modbus meters, wireless M-Bus
// devices with their value files).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/foundation/GlobalState.h"
#include "core/settings/SettingsStore.h"
#include "core/store/Storage.h"
#include "devtree/NodeKinds.h"
#include "devtree/StoredDayTree.h"

namespace {

void WriteDayFile(const std::filesystem::path& path) {
    SStorageHeader h{};
    std::snprintf(h.szName, sizeof h.szName, "Stored");
    h.dwRange = 1000;
    h.dScaleEnd = h.dEndValue = 100;
    std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
    bytes.resize(STORE_DAY_FILE_SIZE_2, '\1');
    std::ofstream(path, std::ios::binary) << bytes;
}

void OpenStoredDayOf500Channels(benchmark::State& state) {
    ResetGlobalState();
    SetSettingsStore(CreateMemorySettingsStore());
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tln-bench-storedday-" + std::to_string(getpid()));
    const std::filesystem::path day = root / "Data" / "20260614";
    std::filesystem::create_directories(day);
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", root.c_str());
    InstallNodeKindCatalogue();
    char name[40];
    for (int i = 0; i < 32; ++i) { // 32 S0 inputs: 32 rows
        std::snprintf(name, sizeof name, "%012XDE_0.TLN", i + 1);
        WriteDayFile(day / name);
    }
    for (int i = 0; i < 18; ++i) { // 18 Modbus meters of 15 rows: 270 rows
        std::snprintf(name, sizeof name, "%012XEC_0.TLN", i + 1);
        WriteDayFile(day / name);
        for (int k = 1; k <= 14; ++k) {
            std::snprintf(name, sizeof name, "%012XEC_%d.TLN", i + 1, k);
            WriteDayFile(day / name);
        }
    }
    for (int i = 0; i < 66; ++i) // 66 wireless M-Bus devices of 3 rows: 198 rows
        for (int k : {0, 1, 2}) {
            std::snprintf(name, sizeof name, "%012XFA_%02d.TLN", i + 1, k);
            WriteDayFile(day / name);
        }
    const std::string folder = day.string() + "/";
    for (auto _ : state) {
        CDeviceGridTree tree;
        tree.m_nShownPeriod = 1;
        benchmark::DoNotOptimize(CStoredDayTree(tree).InsertHistoryRoots(folder.c_str()));
    }
    std::filesystem::remove_all(root);
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(OpenStoredDayOf500Channels)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
