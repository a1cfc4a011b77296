// Cost of the measurement stores: one sample (PutValue, once per row and refresh pass), the hour
// change of 1,000 stores (each hands its day file and one year slot to the writer thread) and the
// 5-minute boundary between them (each hands its day file alone).
#include <benchmark/benchmark.h>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/store/DayFiles.h"
#include "core/store/SharedMemory.h"
#include "core/store/Storage.h"
#include "core/store/StoreWriter.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

std::time_t LocalTime(int h, int mi, int s) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 15;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return mktime(&t);
}

// A data root, shared-memory names and a clock of the benchmark's own; removed at the end.
class CBenchStores {
public:
    explicit CBenchStores(int nStores) {
        ResetGlobalState();
        m_root = std::filesystem::temp_directory_path() / ("tln-bench-store-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_root);
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_root.c_str());
        gTVS.nStorageDays = 7;
        SetSharedSegmentPrefix("bench" + std::to_string(getpid()) + "-");
        m_clock.Set(LocalTime(10, 0, 0));
        SetProgramClock(&m_clock);
        for (int i = 0; i < nStores; ++i) {
            char id[32];
            std::snprintf(id, sizeof id, "0000000%05X26_0", i);
            m_ids.push_back(id);
            m_stores.push_back(std::make_unique<CStorage>(nullptr, nullptr, id, STORE_DAY_SLOTS, 0x26, 0, 0, 1));
            m_stores.back()->SetHeaderField(0x26, 0, 13, "1000");
        }
        FlushStoreWrites(); // the new day files, written before anything is timed
    }
    ~CBenchStores() {
        m_stores.clear();
        for (const auto& id : m_ids) {
            RemoveSharedSegment(id);
            RemoveSharedSegment("Y" + id);
        }
        SetProgramClock(nullptr);
        std::vector<std::string> names;
        ListSharedSegments(names);
        for (const std::string& name : names) // the segments this run made
            RemoveSharedSegment(name);
        SetSharedSegmentPrefix("");
        std::filesystem::remove_all(m_root);
    }
    CManualClock m_clock;
    std::vector<std::unique_ptr<CStorage>> m_stores;

private:
    std::filesystem::path m_root;
    std::vector<std::string> m_ids;
};

void BM_PutValue(benchmark::State& state) {
    CBenchStores stores(1);
    CStorage& store = *stores.m_stores[0];
    int i = 0;
    for (auto _ : state) {
        store.PutValue(36000 + (i % 300), i & 0xFFF); // within 10:00..10:04: no file is written
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PutValue);

// One refresh pass over 1,000 rows, each with a store, within one 5-minute block (no file is
// written; the boundaries are measured below).
void BM_RefreshPass1000(benchmark::State& state) {
    CBenchStores stores(1000);
    int second = 36000;
    for (auto _ : state) {
        for (auto& s : stores.m_stores)
            s->PutValue(second, second & 0xFFF);
        second = second + 1 < 36300 ? second + 1 : 36000;
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RefreshPass1000)->Unit(benchmark::kMicrosecond);

// Runs one boundary per iteration over 1,000 stores, alternating between the last second before
// it and the first second after it. With bTimeShare only the samples that hand the files over are
// timed (the recording thread's share); the writer thread then writes them outside the measured
// time, as real boundaries are an hour apart. Without it the iteration lasts until every file is
// written.
void RunBoundary(benchmark::State& state, std::time_t lastSecond, int secondBefore, int secondAfter, bool bTimeShare) {
    CBenchStores stores(1000);
    bool bAfter = false;
    for (auto _ : state) {
        bAfter = !bAfter;
        stores.m_clock.Set(bAfter ? lastSecond + 1 : lastSecond);
        const int second = bAfter ? secondAfter : secondBefore;
        const auto start = std::chrono::steady_clock::now();
        for (auto& s : stores.m_stores)
            s->PutValue(second, 100);
        if (bTimeShare)
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        FlushStoreWrites();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// The hour change between 10 and 11 o'clock, the recording thread's share. A fixed number of
// iterations: each one waits for the writer thread, which takes far longer than the share.
void BM_HourBoundary1000(benchmark::State& state) {
    RunBoundary(state, LocalTime(10, 59, 59), 39599, 39600, true);
}
BENCHMARK(BM_HourBoundary1000)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// The same hour change until the writer thread has written every file: the whole work, which the
// recording thread no longer waits for.
void BM_HourBoundaryWrites1000(benchmark::State& state) {
    RunBoundary(state, LocalTime(10, 59, 59), 39599, 39600, false);
}
BENCHMARK(BM_HourBoundaryWrites1000)->Iterations(10)->Unit(benchmark::kMillisecond);

// A 5-minute boundary inside the hour (10:05), the recording thread's share: the day files go to
// the writer thread, which writes them outside the measured time.
void BM_FiveMinuteBoundary1000(benchmark::State& state) {
    RunBoundary(state, LocalTime(10, 4, 59), 36299, 36300, true);
}
BENCHMARK(BM_FiveMinuteBoundary1000)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// The same boundary until the writer thread has written every day file.
void BM_FiveMinuteBoundaryWrites1000(benchmark::State& state) {
    RunBoundary(state, LocalTime(10, 4, 59), 36299, 36300, false);
}
BENCHMARK(BM_FiveMinuteBoundaryWrites1000)->Iterations(10)->Unit(benchmark::kMillisecond);

// The hour change at midnight, the recording thread's share: besides the hand-over each store
// starts its new day there (day folder; a missing day file is queued for the writer thread).
void BM_DayBoundary1000(benchmark::State& state) {
    RunBoundary(state, LocalTime(23, 59, 59), 86399, 0, true);
}
BENCHMARK(BM_DayBoundary1000)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
