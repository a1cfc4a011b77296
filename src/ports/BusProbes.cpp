#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/system/ResourceMeters.h"
#include "ports/DeviceProbes.h"
#include "ports/PortKeep.h"
#include "ports/ProbeSupport.h"

using namespace probe;

namespace {

constexpr int kFtdiVendor = 0x0403;
constexpr int kTLNAdapterLimit = 8;
constexpr int kRS485Limit = 8;
constexpr int kS0Limit = 32;

// The searches that hold the S0 adapters' thread starts back (DeviceProbes.h): the start-up
// search from the program's start. The lock orders a registration against a release: an adapter
// registered while the starts are held waits for its thread before the release is counted, so
// the starts that follow the release see it.
struct SS0StartHolds {
    std::mutex lock;
    int nHolds = 1;
};
SS0StartHolds& S0StartHolds() {
    static SS0StartHolds holds;
    return holds;
}

// DS2480B timing codes set before the adapter is acquired.
constexpr int kSlewCode = 10;
constexpr int kWrite1LowCode = 8;
constexpr int kSampleOffsetCode = 14;

} // namespace

bool PassesConverterFilter(int port, std::initializer_list<int> productIds) {
    if (GetPortField(port, &SPortInfo::nVendorId) != kFtdiVendor || GetPortSerial(port).size() < 5)
        return false;
    const int product = GetPortField(port, &SPortInfo::nProductId);
    return productIds.size() == 0 || std::find(productIds.begin(), productIds.end(), product) != productIds.end();
}

int FindAndStartTLNAdapter(int port, int start, int step) {
    CIrdaPort ports;
    if (!PassesConverterFilter(port, {0x6001, 0x6015}) || Count(gTVS.nTLNAdapters) >= kTLNAdapterLimit || Stopping() ||
        !IsPortUsed(port) || !ports.IsPortOpen(port) || GetPortType(port) > 0)
        return 0;
    if (!AcceptsRememberedKind(port, EProbe::OneWireAdapter))
        return 0;
    SetStep(port, step);
    ports.SetDTR(port, false);
    ports.SetRTS(port, false);
    PortPause(1000, true);
    SDS2480State& link = gTVS.g_DS2480State[port];
    SetWord(link.nSlew, kSlewCode);
    SetWord(link.nWrite1Low, kWrite1LowCode);
    SetWord(link.nSampleOffset, kSampleOffsetCode);

    const auto& hooks = DetectionHooks();
    int acquired = CallHook(hooks.owAcquire, port, 2);
    if (acquired <= 0)
        acquired = CallHook(hooks.owAcquire, port, 2);
    CallHook(hooks.owGetErrorNum, port);
    if (acquired <= 0)
        return 0;
    if (!start)
        return 1;

    SetFact(0x20);
    int slot = -1;
    {
        std::lock_guard lock(_critSectionCPT);
        if (Count(gTVS.nTLNAdapters) < kTLNAdapterLimit) {
            slot = Count(gTVS.nTLNAdapters);
            SAdapterInfo& adapter = gTVS.g_TLNAdapters[slot];
            SetWord(adapter.nIndex, slot);
            std::atomic_ref<std::int16_t>(adapter.nPort)
                .store(static_cast<std::int16_t>(port), std::memory_order_relaxed);
            SetPortType(port, Written(EProbe::OneWireAdapter, PORT_DS9097U_9));
            if (!AllocAdapterNodes(adapter))
                slot = -1;
            else
                AddCount(gTVS.nTLNAdapters, 1);
        }
    }
    SetPortType(port, Written(EProbe::OneWireAdapter, PORT_DS9097U_9));
    DebugOut("-PORT_DS9097U_9 at Port %d %d, %d Tests %d\n", port, slot, step, gTVS.nNextPortTest.load());
    if (slot >= 0) {
        SAdapterInfo& adapter = gTVS.g_TLNAdapters[slot];
        SetWord(adapter.nResets, 0);
        SetWord(adapter.nWalks, 0);
        SetWord(adapter.nNodesSeen, 0);
        SetWord(adapter.nCycleMs, 0);
        SetWord(adapter.nErrors, 0);
        RememberPortType(port, Written(EProbe::OneWireAdapter, PORT_DS9097U_9));
        PortPause(100, true);
        CallHook(hooks.StartTLNThread, slot);
        PortPause(100, true);
        gTVS.nTLNAdaptersStarted.fetch_add(1, std::memory_order_relaxed);
    } else {
        DebugOut("--NM %d %d\n", port, slot);
    }
    DebugOut("***Adapter %d initialized %d\n", slot, port);
    return 1;
}

int FindAndStartRS485(int port, int start, int step) {
    (void)step; // the step recorded is always 4
    CIrdaPort ports;
    if (!PassesConverterFilter(port, {}) || Count(gTVS.nRS485Adapters) >= kRS485Limit || Stopping() ||
        !IsPortUsed(port) || !ports.IsPortOpen(port))
        return 0;
    if (!AcceptsRememberedKind(port, EProbe::RS485Counter))
        return 0;
    SetStep(port, 4);
    if (!ports.ConfigureCOM(port, 1200, 7) || CallHook(DetectionHooks().ProbeRS485Counter, port) == 0)
        return 0;
    if (!start) {
        SetPortType(port, Written(EProbe::RS485Counter, PORT_RS485));
        ports.CloseCOM(port);
        return 1;
    }
    std::lock_guard lock(_critSectionCPT);
    const int slot = Count(gTVS.nRS485Adapters);
    if (slot >= kRS485Limit)
        return 0;
    OrBits(gTVS.dwCategories, CATS_OFFLINE);
    AddCount(gTVS.nRS485Adapters, 1);
    gTVS.nLastRS485Port.store(port, std::memory_order_relaxed);
    SetPortType(port, Written(EProbe::RS485Counter, PORT_RS485));
    SRS485Counter& counter = gTVS.g_RS485Counters[slot];
    SetWord(counter.nPort, port);
    SetWord(counter.bInUse, 1);
    SetWord(counter.nBaud, 1200);
    CopyText(counter.szId, GetPortSerial(port));
    RememberPortType(port, Written(EProbe::RS485Counter, PORT_RS485));
    SetFact(0x20000);
    CallHook(DetectionHooks().StartRS485Thread, slot);
    return 1;
}

int FindAndStartS0(int port, int start, int step) {
    CIrdaPort ports;
    if (!PassesConverterFilter(port, {0x6001, 0x6011, 0x6015}) || Stopping() || !IsPortUsed(port) ||
        !ports.IsPortOpen(port))
        return 0;
    if (!AcceptsRememberedKind(port, EProbe::S0Adapter))
        return 0;
    SetStep(port, step);
    ports.ConfigureCOM(port, 9600, 2);
    const auto& hooks = DetectionHooks();
    bool bothLoops = GetPortType(port) == PORT_S0;
    if (!bothLoops) {
        const int rts = CallHook(hooks.TestRtsCtsLoop, port);
        PortPause(100, true);
        const int dtr = CallHook(hooks.TestDtrDsrLoop, port);
        DebugOut("Loopback %03d %d %d %d\n", port, rts, dtr, step);
        if (rts <= 0 && dtr <= 0)
            return 0;
        SetPortType(port, Written(EProbe::S0Adapter, PORT_S0));
        if (rts > 0 && dtr > 0) {
            bothLoops = true;
            DebugOut("Loopback PORT_S0 %d\n", port);
        } else {
            DebugOut("Error Loopback PORT_S0 %d CtsRts %d DtrDsr %d\n", port, rts, dtr);
            bothLoops = CallHook(hooks.TestLoopbackRead, port) > 0;
        }
    }
    if (!start && bothLoops) {
        SetPortType(port, Written(EProbe::S0Adapter, PORT_S0));
        return ports.CloseCOM(port);
    }
    if (Count(gTVS.nS0Adapters) >= kS0Limit || GetPortType(port) != PORT_S0)
        return 0;
    const std::string serial = GetPortSerial(port);
    std::lock_guard lock(_critSectionCPT);
    const int slot = Count(gTVS.nS0Adapters);
    if (slot >= kS0Limit || serial.empty())
        return 0;
    OrBits(gTVS.dwCategories, CATS_S0);
    AddCount(gTVS.nS0Adapters, 1);
    gTVS.nLastS0Port.store(port, std::memory_order_relaxed);
    SetPortType(port, Written(EProbe::S0Adapter, PORT_S0));
    SS0Adapter& adapter = gTVS.g_S0Adapters[slot];
    SetWord(adapter.nPort, port);
    SetWord(adapter.bInUse, 1);
    SetWord(adapter.anProbe[S0_PROBE_VENDOR], GetPortField(port, &SPortInfo::nVendorId));
    SetWord(adapter.anProbe[S0_PROBE_PRODUCT], GetPortField(port, &SPortInfo::nProductId));
    SetWord(adapter.anProbe[S0_PROBE_CHANNEL], GetPortField(port, &SPortInfo::nFtdiChannel));
    CopyText(adapter.szId, serial);
    RememberPortType(port, Written(EProbe::S0Adapter, PORT_S0));
    SetPortFlags(port, PORTFLAG_KIND_STORED);
    SetFact(0x80000);
    {
        // While a search holds the starts back, the adapter's thread starts when it ends (or the
        // manager closes): the port stays this program's until then, handed from this search's
        // keep to the thread's.
        SS0StartHolds& holds = S0StartHolds();
        std::lock_guard hold(holds.lock);
        if (holds.nHolds > 0) {
            AwaitPortThread(port);
            // Found by a search from the COM-port manager: its rows come now, its thread when
            // the manager closes.
            RequestRowsOfLateDevice();
            return 1;
        }
    }
    // No search that ends later would start it: it starts now, while this search still keeps
    // the port, and the tree is asked for its rows. A thread that cannot be started leaves the
    // port to this search's keep, whose end gives it up. The loop tests take a while: a stop that
    // came meanwhile may have joined the adapter threads already, so none is started then.
    if (Stopping())
        return 1;
    CallHook(DetectionHooks().StartS0Thread, slot);
    RequestRowsOfLateDevice();
    return 1;
}

void HoldS0Starts() {
    SS0StartHolds& holds = S0StartHolds();
    std::lock_guard lock(holds.lock);
    ++holds.nHolds;
}

void ReleaseS0Starts() {
    SS0StartHolds& holds = S0StartHolds();
    std::lock_guard lock(holds.lock);
    if (holds.nHolds > 0)
        --holds.nHolds;
}
