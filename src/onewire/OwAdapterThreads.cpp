#include "onewire/OwAdapterThreads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/codes/Options.h"
#include "core/foundation/DeviceThreads.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "core/state/OwLock.h"
#include "core/system/ResourceMeters.h"
#include "onewire/OwAdapterShared.h"
#include "onewire/OwEnumeration.h"
#include "onewire/OwError.h"
#include "onewire/OwLinkDS2480.h"
#include "onewire/OwLinkDS2490.h"
#include "onewire/OwNet.h"
#include "onewire/OwPort.h"
#include "onewire/OwReadCycle.h"
#include "onewire/OwTAI8570.h"
#include "ports/IrdaPort.h"
#include "ports/PortKeep.h"

namespace {

constexpr int kTables = 2; // 0 serial, 1 USB
constexpr int kSlots = 8;
constexpr int kSerialReleasePauseMs = 3000;
constexpr int kUsbReleasePauseMs = 1000;
constexpr int kLostRetryPauseMs = 1000;
constexpr int kSerialBusyBudget = 20;
constexpr int kUsbBusyBudget = 30;

// Each slot's worker thread is kept by the device-thread owner under the slot's name.
std::mutex g_workersLock;

std::string WorkerGroup(int table, int index) {
    return std::string(table == 0 ? "serial" : "USB") + " adapter " + std::to_string(index);
}

// Starts proc(index) as the worker of a slot, which keeps the COM port com while it runs (0 for
// none: a USB adapter); false when the slot's earlier worker still runs or the thread could not
// be created.
bool StartWorker(int table, int index, int (*proc)(int), int com) {
    std::lock_guard lock(g_workersLock);
    const std::string group = WorkerGroup(table, index);
    if (DeviceThreads().Running(group) > 0)
        return false;
    DeviceThreads().Reap(group);
    return StartPortThread(group, com, [proc, index] { proc(index); });
}

// Joins every worker; one that does not end within the owner's limit is logged and still
// joined, so its node buffers are freed only after it ended.
void JoinWorkers() {
    std::lock_guard lock(g_workersLock);
    for (int table = 0; table < kTables; ++table)
        for (int index = 0; index < kSlots; ++index)
            DeviceThreads().Join(WorkerGroup(table, index));
}

// XOR of the ROMs and extra bytes of the nodes found by the last enumeration.
int RomChecksum(const SAdapterInfo& a) {
    int sum = 0;
    const int nodes = std::clamp(OwGet(a.nNodes), 0, SAdapterInfo::kNodes);
    for (int n = 0; n < nodes; ++n) {
        for (int b = 0; b < 8; ++b)
            sum ^= OwGet(a.pNodes[n].abId[b]);
        sum ^= OwGet(a.pNodes[n].bExtra);
    }
    return sum;
}

// After an enumeration: announce a lost adapter once, and its return.
void ReportEnumeration(SAdapterInfo& a, int found, int countBefore, bool usb) {
    const int port = OwGet(a.nPort);
    if (found < 1) {
        // The nodes of a lost adapter show that their values are stale; the loss is announced
        // once, its return once.
        for (int n = 0; n < countBefore && n < SAdapterInfo::kNodes; ++n)
            SetNodeStatus(a.pNodes[n], NODE_REACQUIRED);
        ReportAdapterLost(port, usb);
        OwPause(&a, kLostRetryPauseMs);
    } else {
        ReportAdapterBack(port, usb);
    }
}

// A cycle that walked the adapter's nodes shows the adapter answers again. Its loss may have been
// announced without a new enumeration following (a cycle whose re-acquire failed, then a walk
// that finds the bus again, or one that re-enumerates within the cycles): its return is announced
// here, so no loss stays announced while the adapter is read.
void ReportAnswering(SAdapterInfo& a, int walked, bool usb) {
    if (walked > 0 && walked <= OwGet(a.nNodes))
        ReportAdapterBack(OwGet(a.nPort), usb);
}

// The checks before each cycle: a changed set of devices asks the tree for a rebuild.
bool DevicesChanged(SAdapterInfo& a, int found) {
    const int sum = RomChecksum(a);
    return found > OwGet(a.nNodes) || (sum != (OwGet(a.nRomChecksum) & 0xFF) && IsOptionSet(OPT_LATE_SENSOR_CHECK));
}

// The barometer module is read before each cycle.
void ReadBarometer(SAdapterInfo& a, bool usb) {
    if (a.nBarometers.load() <= 0)
        return;
    const int r = TAI8570ReadValues(a, 0);
    if (r < 1) {
        const SOwClockText c = OwLocalTime();
        DebugOut("---%02d:%02d:%02d %s 8570_read_vals %d nRetval %d\n", c.h, c.m, c.s, usb ? "USB" : "TLN", 0, r);
    }
    const int port = OwGet(a.nPort);
    while (owGetErrorNum(port) > 0) {
    }
}

void CountReadCycle() {
    OwAdd(gTVS.nReadCycles, 1);
}

void WaitForBusy(const char* mark, int budget, SAdapterInfo* table) {
    for (int i = 0; i < kSlots; ++i) {
        SAdapterInfo& a = table[i];
        if (budget <= 0) {
            if (a.nBusy.load() > 0) {
                OwWaitIdle(a, 1000);
                DebugOut("%s", mark);
            }
            continue;
        }
        while (a.nBusy.load() > 0 && budget > 0) {
            OwWaitIdle(a, 1000);
            DebugOut("%s", mark);
            --budget;
        }
    }
    DebugOut(".");
}

} // namespace

int StartTLNThread(int index) {
    if (OwGet(gTVS.nTLNAdapters) < 1)
        return 0;
    index = std::clamp(index, 0, kSlots - 1);
    const int com = OwPortIndex(OwGet(gTVS.g_TLNAdapters[index].nPort));
    return StartWorker(0, index, TLN_ThreadProc, com) ? 1 : 0;
}

int TLN_ThreadProc(int index) {
    PinThreadToCpu0();
    SAdapterInfo* record = nullptr;
    {
        std::lock_guard lock(OwLock());
        index = std::clamp(index, 0, kSlots - 1);
        record = &gTVS.g_TLNAdapters[index];
    }
    SAdapterInfo& a = *record;
    const int port = OwGet(a.nPort);
    const int com = OwPortIndex(port);
    {
        CIrdaPort ports;
        // A port that does not open fails the adapter's first enumeration, which reports it.
        if (!ports.IsPortOpen(com) && !ports.OpenCOM(com, OwGet(gTVS.aPortInfo[com].nBaud), 2))
            DebugOut("-OpenCOM 1-Wire %d\n", com);
    }
    OwClearFlags(a, ADAPTER_STOP_REQUEST);
    for (;;) {
        OwPut(gTVS.nReadCycles, 0);
        const int countBefore = OwGet(a.nNodes);
        int found = InitNodesOnTLNAdapter(a);
        ReportEnumeration(a, found, countBefore, false);
        if (OwAdapterStopping(a) || !IsPortUsed(com))
            break;
        int r = 0;
        do {
            if (DevicesChanged(a, found)) {
                found = InitNodesOnTLNAdapter(a);
                gTVS.dwReInitRequest.fetch_or(REINIT_TREE);
                DebugOut("ReInit 21\n");
                OwPut(a.nRomChecksum, RomChecksum(a));
                DebugOut("Checksum nAdapter %d\n", index);
            }
            ReadBarometer(a, false);
            r = ReadTLNAdapterNodes(a);
            CountReadCycle();
            ReportAnswering(a, r, false);
            OwPause(&a, 20);
        } while (IsPortUsed(com) && !OwAdapterStopping(a) && r > 0 && r <= OwGet(a.nNodes));
        if (OwAdapterStopping(a) || !IsPortUsed(com))
            break;
        // The bus stopped answering, or showed more nodes than it has: take the adapter anew.
        owRelease(port);
        const SOwClockText c = OwLocalTime();
        DebugOut("---%02d:%02d:%02d Release/Acquire Port %d %ld 9097LAT:%d\n", c.h, c.m, c.s, port,
                 static_cast<long>(OwGet(gTVS.nReadCycles)), OwGet(gTVS.g_DS2480State[com].nLatency));
        OwPause(&a, kSerialReleasePauseMs);
        if (!owAcquire(com, 2)) {
            const SOwClockText u = OwLocalTime();
            DebugOut("---%02d:%02d:%02d Unable to Acquire Port %d %ld\n", u.h, u.m, u.s, port,
                     static_cast<long>(OwGet(gTVS.nReadCycles)));
        }
        OwPut(a.tLastInit, OwNow());
        OwPut(a.nErrors, 0);
    }
    DebugOut("Release Port %d\n", port);
    owRelease(port);
    DebugOut("-TLN_ThreadProc nAdapter %d\n", index);
    return 0;
}

int AcquireDS9490() {
    // A second instance (a viewer) claims no adapter: it records nothing from one, and a claim
    // in the first program's gaps (a new search, a restart) would take the adapter from it.
    if (gTVS.bOtherInstance)
        return 0;
    PinThreadToCpu0();
    int started = 0;
    gTVS.SearchThreads.fetch_add(1);
    {
        std::lock_guard lock(OwLock());
        const int n = std::clamp(OwAdd(gTVS.nNextUSBNumber, 1) + 1, 0, 256);
        SDS2490State& state = gTVS.g_DS2490State[n];
        state.nSlew = 10;
        state.nWrite1Low = 8;
        state.nSampleOffset = 14;
        DebugOut("\\\\.\\DS2490-%d\n", n);
        const int port = OW_USB_PORT_BASE + n;
        const int acquired = owAcquire_DS9490(port, 0);
        if (const int e = owGetErrorNum(port))
            DebugOut("-AcquireDS9490 %d %d %d\n", n, acquired, e);
        const int k = OwGet(gTVS.nUSBAdapters);
        if (acquired && k >= kSlots) {
            // The table holds 8 USB adapters: a further one is given back.
            DebugOut("-AcquireDS9490 %d: no slot for a ninth USB adapter, released\n", n);
            owRelease(port);
        } else if (acquired) {
            SAdapterInfo& a = gTVS.g_USBAdapters[k];
            OwPut(a.nPort, static_cast<std::int16_t>(port));
            OwPut(a.nIndex, k);
            DebugOut("++Adapter %d nUSBPort %d++\n", k, port);
            AllocAdapterNodes(a);
            if (a.szId[0] == 0)
                std::strncpy(a.szId, "NoAdapter", sizeof a.szId - 1);
            OwAdd(gTVS.nUSBAdapters, 1);
            DebugOut("USB-Device \\\\.\\DS2490-%d %d gefunden\n", n, k);
            OwPut(a.nErrors, 0);
            a.nBusy.store(0);
            OwPut(a.dwState, 0u);
            OwPut(a.nNodesSeen, 0);
            OwPut(a.nNodes, 0);
            if (a.pNodes && OwGet(gTVS.nUSBAdapters) > 0 && StartWorker(1, k, USB_ThreadProc, 0)) {
                gTVS.nUSBAdaptersStarted.fetch_add(1);
                started = 1;
                OwPause(nullptr, 300);
            }
        }
    }
    gTVS.SearchThreads.fetch_sub(1);
    return started;
}

int USB_ThreadProc(int index) {
    index = std::clamp(index, 0, kSlots - 1);
    SAdapterInfo& a = gTVS.g_USBAdapters[index];
    const int port = OwGet(a.nPort);
    DebugOut("USB_ThreadProc %d %ld\n", index, static_cast<long>(OwTickMs()));
    PinThreadToCpu0();
    OwClearFlags(a, ADAPTER_STOP_REQUEST);
    while (!OwAdapterStopping(a)) {
        OwPut(gTVS.nReadCycles, 0);
        const int countBefore = OwGet(a.nNodes);
        const int found = InitNodesOnUSBAdapter(a);
        ReportEnumeration(a, found, countBefore, true);
        int r = 0;
        do {
            if (DevicesChanged(a, found)) {
                gTVS.dwReInitRequest.fetch_or(REINIT_TREE);
                DebugOut("ReInit 20\n");
                DebugOut("Checksum nUSBAdapter %d\n", index);
                OwPut(a.nRomChecksum, RomChecksum(a));
            }
            if (!OwAdapterStopping(a)) {
                ReadBarometer(a, true);
                r = ReadUSBAdapterNodes(a);
                if (r == 0 || r > OwGet(a.nNodes))
                    r = ReadUSBAdapterNodes(a);
                CountReadCycle();
                ReportAnswering(a, r, true);
            }
            OwPause(&a, 20);
        } while (!OwAdapterStopping(a) && r > 0 && r <= OwGet(a.nNodes));
        if (OwAdapterStopping(a))
            break;
        owRelease(port);
        const SOwClockText c = OwLocalTime();
        DebugOut("---%02d:%02d:%02d Release/Acquire Port %d %ld\n", c.h, c.m, c.s, port,
                 static_cast<long>(OwGet(gTVS.nReadCycles)));
        OwPause(&a, kUsbReleasePauseMs);
        owAcquire_DS9490(port, 0);
    }
    DebugOut("Release Port %d\n", port);
    owRelease(port);
    DebugOut("-USB_ThreadProc nAdapter %d\n", index);
    return 0;
}

int StopAllAdapters() {
    for (int i = 0; i < kSlots; ++i) {
        OwSetFlags(gTVS.g_TLNAdapters[i], ADAPTER_STOP_REQUEST);
        OwSetFlags(gTVS.g_USBAdapters[i], ADAPTER_STOP_REQUEST);
    }
    WaitForBusy("o", kSerialBusyBudget, gTVS.g_TLNAdapters);
    WaitForBusy("u", kUsbBusyBudget, gTVS.g_USBAdapters);
    OwPut(gTVS.nTLNAdapters, 0);
    OwPut(gTVS.nUSBAdapters, 0);
    OwPause(nullptr, 2000);
    JoinWorkers();
    return 1;
}
