// Building a device tree of 2,000 rows: the row inserters with their cell fill, settings keys
// (in memory) and one live store per row.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/codes/Categories.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/SettingsStore.h"
#include "core/store/SharedMemory.h"
#include "devtree/DeviceTree.h"
#include "devtree/NodeKinds.h"

namespace {

// Each round records into stores of its own: a round never goes on from the one before.
std::string RoundPrefix(int round) {
    return "bdt" + std::to_string(getpid()) + "-" + std::to_string(round) + "-";
}

void BuildTwoThousandRows(benchmark::State& state) {
    ResetGlobalState();
    SetSettingsStore(CreateMemorySettingsStore());
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tln-bench-devtree-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", root.c_str());
    gTVS.nStorageDays = 7;
    InstallNodeKindCatalogue();
    int run = 0;
    for (auto _ : state) {
        SetSharedSegmentPrefix(RoundPrefix(++run));
        CDeviceGridTree tree;
        CDeviceTree build(tree);
        build.InitColumns();
        SStoreHeader header{};
        header.nCategory = CAT_KALENDRO;
        header.dScaleEnd = header.dEndValue = 100;
        header.dwRange = 100;
        for (int r = 0; r < 125; ++r) {
            auto info = std::make_unique<CItemInfo>();
            info->m_strText = "Kalendro";
            CTreeItem* parent = tree.InsertRootItem(std::move(info));
            for (int i = 0; i < 16; ++i)
                build.InsertDeviceItem(ADAPTER_NONE, nullptr, parent, nullptr, i,
                                       static_cast<EKind>(KIND_CPU_LOAD + r % 4), header, 0);
        }
        benchmark::DoNotOptimize(tree.GetRootCount());
    }
    // The segments of every round (each made its own under a prefix of its own).
    for (int round = 1; round <= run; ++round) {
        SetSharedSegmentPrefix(RoundPrefix(round));
        std::vector<std::string> names;
        ListSharedSegments(names);
        for (const std::string& name : names)
            RemoveSharedSegment(name);
    }
    SetSharedSegmentPrefix("");
    std::filesystem::remove_all(root);
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BuildTwoThousandRows)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
