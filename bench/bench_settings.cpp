// Reading and writing settings through the helpers on the SQLite store: start-up reads about a
// hundred values and the device tree reads the cells of thousands of rows at every build, so a
// read should take a few microseconds at most (it is answered from the store's mirror).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"

namespace {

struct CBenchStore {
    CBenchStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tln-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            dir = pattern;
        ResetGlobalState();
        SetSettingsStore(OpenSqliteSettingsStore(dir + "/settings.db"));
        SetRegIntValue(-10, "DAYS", nullptr, 3);
    }
    ~CBenchStore() {
        SetSettingsStore(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
};

void BM_GetRegIntValue(benchmark::State& state) {
    CBenchStore store;
    for (auto _ : state)
        benchmark::DoNotOptimize(GetRegIntValue(-10, "DAYS", nullptr));
}
BENCHMARK(BM_GetRegIntValue);

void BM_GetRegIntValueRowCell(benchmark::State& state) {
    CBenchStore store;
    SetRegTextValue(22, nullptr, "1ESY1160123456", "Keller");
    int cell = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(GetRegIntValue(22, nullptr, "1ESY1160123456", cell++ % 26));
}
BENCHMARK(BM_GetRegIntValueRowCell);

void BM_SetRegIntValue(benchmark::State& state) {
    CBenchStore store;
    int v = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(SetRegIntValue(-10, "DAYS", nullptr, v++ % 7));
}
BENCHMARK(BM_SetRegIntValue);

} // namespace
