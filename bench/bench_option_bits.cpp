// Option bits are tested in every refresh pass and by device threads: measure the atomic words.
#include <benchmark/benchmark.h>

#include "core/foundation/GlobalState.h"

static void BM_IsOptionSet(benchmark::State& state) {
    ResetGlobalState();
    SetOption(40);
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(IsOptionSet(n++ & 63));
}
BENCHMARK(BM_IsOptionSet);

static void BM_ToggleOption(benchmark::State& state) {
    ResetGlobalState();
    for (auto _ : state)
        benchmark::DoNotOptimize(ToggleOption(40));
}
BENCHMARK(BM_ToggleOption)->Threads(1)->Threads(4);
