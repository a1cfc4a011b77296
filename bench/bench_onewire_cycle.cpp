// One read cycle of a serial 1-Wire adapter with 32 DS18B20 thermometers, on the simulated
// DS2480B behind a pseudo-terminal. The simulator holds every byte the host sends for its wire
// time at 9600 baud (10 bits), so the counter "floor_ms" (the bytes of one cycle times their
// wire time) is what the same cycle costs on a real line; the measured time should stay close
// above it. The cycle's own pacing and conversion waits are not slept here.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/SettingsStore.h"
#include "onewire/OwAdapterShared.h"
#include "onewire/OwEnumeration.h"
#include "onewire/OwLinkDS2480.h"
#include "onewire/OwReadCycle.h"
#include "ports/ComMap.h"
#include "ports/IrdaPort.h"
#include "ports/PortRecords.h"
#include "sim/PtyDevice.h"
#include "sim/SimDS2480B.h"

namespace {

constexpr int kCom = 9;
constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;

void BM_ReadCycle32DS18B20(benchmark::State& state) {
    ResetGlobalState();
    SetSettingsStore(CreateMemorySettingsStore());
    CWaitsClock clock; // the pauses of the port layer and the adapter pass at once
    CProgramClockScope clockScope(clock);
    clock.Take(EWaiter::Port, [](int) {});
    clock.Take(EWaiter::OneWire, [](int) {});
    CSimOwBus bus;
    for (int i = 0; i < 32; ++i)
        bus.Add<CSimDS18B20>(0x5000 + static_cast<std::uint64_t>(i))->SetTemperature(21.5);
    CSimDS2480B chip(bus);
    CPtyDevice device;
    std::atomic<long long> bytes{0};
    device.Script().SetResponder([&](std::string_view pending, std::size_t& consumed) {
        consumed = pending.size();
        bytes += static_cast<long long>(pending.size());
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(pending.size() * kByteMs * 1000)));
        return chip.Feed(pending);
    });
    MapComPortPath(kCom, device.SlavePath());
    SetPortUsed(kCom, true);
    SDS2480State& s = gTVS.g_DS2480State[kCom];
    s.nSlew = 6;
    s.nWrite1Low = 4;
    s.nSampleOffset = 10;
    if (owAcquire(kCom, 2) != 1) {
        state.SkipWithError("the simulated adapter did not answer");
        return;
    }
    SAdapterInfo& a = gTVS.g_TLNAdapters[0];
    a.nPort = kCom;
    std::strcpy(a.szId, "NoAdapter");
    AllocAdapterNodes(a);
    gTVS.nTLNAdapters = 1;
    InitNodesOnTLNAdapter(a);
    a.nWalks = 1000; // past the walk after an error: every node is read
    long long cycleBytes = 0;
    for (auto _ : state) {
        const long long before = bytes.load();
        benchmark::DoNotOptimize(ReadTLNAdapterNodes(a));
        cycleBytes = bytes.load() - before;
    }
    state.counters["floor_ms"] = static_cast<double>(cycleBytes) * kByteMs;
    state.counters["nodes"] = a.nNodesSeen;
    owRelease_DS9097U(kCom);
    FreeAdapterNodes();
    ClearComPortPaths();
    SetSettingsStore(nullptr);
}
BENCHMARK(BM_ReadCycle32DS18B20)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
