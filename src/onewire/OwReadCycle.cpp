/*
 * Runs one pass over an adapter's bus and leaves the outcome in its SAdapterInfo and node records.
 * Both public entry points share one routine and differ only by a usb flag. When the search finds
 * a device and the error count is low, the nodes are walked; otherwise recovery starts with a bus
 * reset and goes on to release and acquire if the next start fails too. Bit 0 of dwState and the
 * nWalks counter carry that history between cycles. Pacing comes last, followed by a temperature
 * conversion whose results a later cycle reads.
 */
#include "onewire/OwReadCycle.h"

#include <mutex>

#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "core/state/OwLock.h"
#include "core/system/ResourceMeters.h"
#include "onewire/OwAdapterShared.h"
#include "onewire/OwError.h"
#include "onewire/OwLinkDS2480.h"
#include "onewire/OwLinkDS2490.h"
#include "onewire/OwNet.h"
#include "onewire/OwPort.h"
#include "onewire/OwReadRules.h"

namespace {

constexpr int kCyclePaceMs = 800;
constexpr int kConversionMs = 1000;
constexpr int kMaxNodeErrors = 20;
constexpr int kSlowNodeMs = 4000;

int MsSince(std::uint64_t t0) {
    return static_cast<int>(OwTickMs() - t0);
}

// A setting of 0 or below falls back to 100 ms.
int IdPauseMs(const SAdapterInfo& a) {
    const int ms = OwGet(a.nIdPauseMs);
    return ms > 0 ? ms : 100;
}

// Start a temperature conversion on every thermometer of the bus and wait for it.
void ConvertTemperatures(const SAdapterInfo& a, int port) {
    owTouchReset(port);
    // 0xCC (Skip ROM) addresses all devices at once, so a single 0x44 starts every thermometer.
    // The strong pull-up must stay on during the wait to feed parasite-powered devices, and level
    // 0 ends it.
    owWriteByte(port, 0xCC);
    owWriteBytePower(port, 0x44);
    OwPause(&a, kConversionMs);
    owLevel(port, 0);
}

// The usb flag must agree with what OwKind gives for a.nPort, because the ow calls choose their
// link layer by that rule.
int ReadAdapterNodes(SAdapterInfo& a, bool usb) {
    if (OwAdapterStopping(a))
        return usb ? -1 : 0;
    // From here on each exit must go through leave, which takes this count back; the stop check
    // above returns before it is raised.
    a.nBusy.fetch_add(1);
    const std::uint64_t t0 = OwTickMs();
    int index = 0;
    if (usb) {
        std::lock_guard lock(OwLock());
        index = OwGet(a.nIndex);
    } else {
        index = OwGet(a.nIndex);
        if (index < 0 || index > OwGet(gTVS.nTLNAdapters))
            index = 0;
    }
    const int port = OwGet(a.nPort);
    const int number = OwPortIndex(port);
    const char* kindText = usb ? "USB" : "TLN";
    // Asked again before each node, so a serial walk ends early once its port is no longer in use.
    auto portInUse = [&] { return usb || IsPortUsed(number) != 0; };
    auto leave = [&](int result) {
        a.nBusy.fetch_sub(1);
        return result;
    };
    if (!portInUse())
        return leave(0);
    // Empties the error stack, as errors left from earlier would otherwise be charged to the first
    // node.
    if (!usb)
        while (owGetErrorNum(port) > 0) {
        }

    int found = owFirst(port, 1, 0);
    if (!found) {
        if (usb)
            OwPause(&a, 10);
        found = owFirst(port, 1, 0);
    }
    const int nodes = OwGet(a.nNodes);
    int walked = 0;
    bool thermometer = false;
    const SOwClockText c = OwLocalTime();

    if (found && OwGet(a.nErrors) <= kMaxNodeErrors) {
        std::atomic_ref<std::uint32_t>(a.dwState).fetch_and(~1u, std::memory_order_relaxed);
        OwPut(a.nErrors, 0);
        const std::uint8_t idFamily = usb ? 0x81 : 0x09;
        while (portInUse() && found && walked < SAdapterInfo::kNodes && !OwAdapterStopping(a)) {
            // Records are matched by walk position, not by ROM, so the table is expected to be in
            // search order.
            SNodeInfo& node = a.pNodes[walked];
            // Counts the visit as not yet good; a rule that succeeds sets the status back to 0.
            if (usb)
                SetNodeStatus(node, NodeStatus(node) + 1);
            int e = owGetErrorNum(port);
            // These two resource errors do not count against a USB node, which is still read.
            if (usb && (e == OWERROR_SYSTEM_RESOURCE_NOT_AVAILABLE || e == OWERROR_SYSTEM_RESOURCE_INIT_FAILED))
                e = 0;
            if (e != 0) {
                DebugOut("%02d:%02d:%02d %s-Node %02d Port %d Typ %02X Error %d\n", c.h, c.m, c.s, kindText, walked,
                         port, NodeFamily(node), e);
                OwAdd(a.nErrors, 1);
                // Restarting the count holds off reading on the whole adapter until the bus has
                // again been walked without errors.
                OwPut(a.nWalks, 0);
            } else if (nodes >= 1 && OwGet(a.nWalks) > nodes) {
                unsigned char rom[8];
                for (int b = 0; b < 8; ++b)
                    rom[b] = OwGet(node.abId[b]);
                // Makes the record's own id the current ROM, so the rule addresses the device the
                // record stands for.
                owSerialNum(port, rom, 0);
                thermometer |= ReadNodeByFamily(a, node, usb ? OW_ADAPTER_USB : OW_ADAPTER_SERIAL).thermometer;
                if (NodeFamily(node) == idFamily)
                    OwPause(&a, IdPauseMs(a));
                KeepNodeMinMax(node, usb);
            }
            ++walked;
            OwAdd(a.nWalks, 1);
            found = owNext(port, 1, 0);
        }
        // The first node the walk did not reach is marked; a failed start walks nothing and its
        // nodes keep the marks the recovery gave them.
        const int tableCount = usb ? OwGet(gTVS.nUSBAdapters) : OwGet(gTVS.nTLNAdapters);
        if (walked < nodes && index < tableCount)
            SetNodeStatus(a.pNodes[walked], NODE_NOT_FOUND);
    } else {
        // Failed start: no device answered, or too many node errors since the last good start.
        DebugOut("OW_FIRST_LE %s %ld\n", kindText, static_cast<long>(OwTickMs()));
        OwPut(a.nWalks, 0);
        const std::time_t noted = OwNow();
        // Bit 0 is set at the end of a failed start and cleared by a good one.
        if (OwGet(a.dwState) & 1u) {
            // The previous cycle failed too: release the adapter and take it again.
            owRelease(port);
            int acquired = 0;
            if (usb) {
                DebugOut("%02d:%02d:%02d USB-Adapter %d released, Port %d\n", c.h, c.m, c.s, index, port);
                OwPause(&a, 100);
                acquired = owAcquire_DS9490(port, 0);
            } else {
                DebugOut("%02d:%02d:%02d Adapter %d released, Port %d\n", c.h, c.m, c.s, index, port);
                OwPause(&a, 1000);
                acquired = owAcquire(number, 2);
            }
            // Stored here as well because the early returns below skip the final store.
            OwPut(a.nCycleMs, MsSince(t0));
            OwPut(a.tLastInit, noted);
            OwPut(a.nErrors, 0);
            if (usb) {
                // The failure bit is still set, so the next failed start tries release and acquire
                // again.
                if (!acquired)
                    return leave(0);
                OwPause(&a, 100);
                // Acquiring alone is not enough on USB: a search must also find a device, or the
                // adapter is reported lost.
                if (!owFirst(port, 1, 0))
                    ReportAdapterLost(port, true);
            } else if (!acquired) {
                ReportAdapterLost(port, false);
            }
            DebugOut("%02d:%02d:%02d %s %d acquired, Port %d %d\n", c.h, c.m, c.s, usb ? "USB-Adapter" : "Adapter",
                     index, port, acquired);
            if (OwAdapterStopping(a) || !portInUse())
                return leave(0);
            for (int n = 0; n < nodes && n < SAdapterInfo::kNodes; ++n)
                SetNodeStatus(a.pNodes[n], NODE_REACQUIRED);
        } else {
            if (usb && OwAdapterStopping(a))
                return leave(0);
            // A first failure gets only a bus reset, which is much cheaper than taking the adapter
            // again.
            owTouchReset(port);
            OwPut(a.nCycleMs, MsSince(t0));
            DebugOut("%02d:%02d:%02d %s-Adapter %d Reset, Port %d %d\n", c.h, c.m, c.s, kindText, index, port,
                     OwGet(a.nResets));
            OwAdd(a.nResets, 1);
            OwPut(a.tLastInit, noted);
        }
        std::atomic_ref<std::uint32_t>(a.dwState).fetch_or(1u, std::memory_order_relaxed);
    }

    OwPut(a.nNodesSeen, walked);
    const int cycleMs = MsSince(t0);
    OwPut(a.nCycleMs, cycleMs);
    // A 300 ms cycle is padded with 500 ms. The padding and the conversion wait are not part of
    // nCycleMs.
    if (cycleMs < kCyclePaceMs)
        OwPause(&a, kCyclePaceMs - cycleMs);
    if (thermometer)
        ConvertTemperatures(a, port);
    if (OwGet(a.nWalks) > 20 && cycleMs > kCyclePaceMs && walked > 1)
        OwPut(a.nErrors, 0);
    if (usb)
        return leave(walked);
    // The division drops the remainder: 3 nodes in 12000 ms give 4000 and return 0, while 11999 ms
    // give 3999 and return 3.
    return leave(walked <= 0 || cycleMs / walked >= kSlowNodeMs ? 0 : walked);
}

} // namespace

void KeepNodeMinMax(SNodeInfo& node, bool usb) {
    if (!node.HasReading())
        return; // the zeros before the device's first reading are no extremes
    const std::uint8_t family = NodeFamily(node);
    // The limit is inclusive, so 0 still covers channel 0. A KIND_BATTERY node in mode 1 stops at
    // channel 2 on USB.
    const int last = LastMinMaxChannel(family, usb ? OW_ADAPTER_USB : OW_ADAPTER_SERIAL, NodeMode(node));
    const bool thermometer = family == KIND_THERMOMETER_S || family == KIND_THERMOMETER;
    const time64 now = OwNow();
    for (int k = 0; k <= last; ++k) {
        if (family == KIND_THERMOCOUPLE && k < 2)
            continue;
        // After a failed read this is the value kept from before, which cannot widen the extremes
        // wrongly.
        const int v = node.Value(k);
        if (thermometer && v == OW_TEMP_POWER_ON)
            continue;
        UpdateMinMax(node, k, v, now);
    }
}

int ReadTLNAdapterNodes(SAdapterInfo& adapter) {
    return ReadAdapterNodes(adapter, false);
}

int ReadUSBAdapterNodes(SAdapterInfo& adapter) {
    return ReadAdapterNodes(adapter, true);
}
