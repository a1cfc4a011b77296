/*
 * Walks the bus of one adapter, stores the ROM of each device found as a node, and prepares the
 * devices that need settings before their values can be read. Both entry points run InitNodes,
 * which keeps the adapter marked busy, searches the bus and hands each ROM to SEnumeration, where
 * the family code chooses the set-up. Steps that concern the bus as a whole, such as the common
 * temperature conversion, wait until the walk is over. On a USB adapter the latency is then
 * lowered step by step, with a recount after each step, until a device goes missing.
 */
#include "onewire/OwEnumeration.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/system/ResourceMeters.h"
#include "onewire/OwAdapterShared.h"
#include "onewire/OwFile.h"
#include "onewire/OwLinkDS2480.h"
#include "onewire/OwLinkDS2490.h"
#include "onewire/OwNet.h"
#include "onewire/OwPort.h"
#include "onewire/OwSwitches.h"
#include "onewire/OwTAI8570.h"
#include "onewire/OwThermometers.h"

namespace {

// Eleven tries leave ten pauses of kFileTryPauseMs, so a barometer file that cannot be opened
// holds the enumeration for up to about 11 s. Opening and reading each have their own eleven
// tries.
constexpr int kFileTries = 11;
constexpr int kFileTryPauseMs = 1100;
constexpr int kCalibrationTries = 4;
constexpr int kMaxPairings = 4;

// Every channel 16 bits, 5.12 V range, no alarms, power-on flag cleared; thresholds cleared.
constexpr std::array<std::uint8_t, 16> kDS2450Setup = {0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01,
                                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

int MsSince(std::uint64_t t0) {
    return static_cast<int>(OwTickMs() - t0);
}

void StoreRom(SNodeInfo& node, const unsigned char* rom) {
    bool same = true;
    for (int b = 0; b < 8; ++b) {
        // The old byte must be compared before the next line overwrites it. After the first
        // difference same stays false, while the copy still runs to the last byte.
        same = same && OwGet(node.abId[b]) == rom[b];
        OwPut(node.abId[b], rom[b]);
    }
    // Another device in this place of the search order: the values are not its own until read.
    if (!same)
        node.SetHasReading(false);
}

// The id text of an id chip: ROM bytes 6..1 and the family code.
void StoreIdText(SAdapterInfo& a, const unsigned char* rom) {
    char text[16];
    // ROM byte 7, the CRC, is left out. The ROM 81 11 22 33 44 55 66 gives the text
    // 66554433221181.
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X%02X", rom[6], rom[5], rom[4], rom[3], rom[2], rom[1],
                  rom[0]);
    // Seven bytes make 14 hex digits; the 15th byte copied is the terminator.
    std::memcpy(a.szId, text, 15);
}

// Both an empty text and the placeholder NoAdapter count as having no id.
bool HasIdText(const SAdapterInfo& a) {
    return a.szId[0] != 0 && std::strncmp(a.szId, "NoAdapter", sizeof a.szId) != 0;
}

// One enumeration of an adapter.
struct SEnumeration {
    SAdapterInfo& a;
    bool usb;
    int port;
    int index;
    // Start of the enumeration in ticks, the base of the elapsed times in the log.
    std::uint64_t t0;
    int lastPotentiometer = -1; // wiper position of the previous potentiometer, -1 none yet
    bool thermometer = false;

    const char* Kind() const { return usb ? "USB" : "TLN"; }

    void SetUp(SNodeInfo& node, const unsigned char* rom);
    void PairBarometer(SNodeInfo& node, const unsigned char* rom);
    void SetUpBatteryMonitors(int count);
};

// Runs while the search still stands on this device. The device calls below take only the port, so
// they reach whatever ROM is current there; called after the next search step they would set up
// the wrong device.
void SEnumeration::SetUp(SNodeInfo& node, const unsigned char* rom) {
    switch (rom[0]) {
    // The family that supplies the id text depends on the adapter kind. An id chip of the other
    // kind's family on the same bus leaves the text alone.
    case KIND_ADAPTER:
        if (!usb)
            StoreIdText(a, rom);
        break;
    case KIND_ADAPTER_81:
        if (usb)
            StoreIdText(a, rom);
        break;
    case KIND_THERMOMETER_S:
    case KIND_THERMOMETER:
        // Only noted here, because one conversion command after the walk serves all thermometers
        // together.
        thermometer = true;
        break;
    case KIND_SWITCH_2:
        PairBarometer(node, rom);
        break;
    case KIND_AD_CONVERTER:
        // Addresses 8 to 23 are 16 bytes, the size of the table: the channel control bytes first,
        // then the alarm thresholds.
        DS2450WriteMemory(port, kDS2450Setup, 8, 23);
        DS2450ConvertAll(port);
        break;
    case KIND_BATTERY: {
        DS2438SelectInput(port, 1);
        DS2438SelectInput(port, 0);
        int z = 0;
        const bool read = DS2438ReadTemperature(port, z) != 0;
        OwPut(node.adFilter[0], 1.0);
        OwPut(node.adFilter[1], 10.0);
        // The temperature just read seeds this filter value; 1800 takes its place when the read
        // fails.
        OwPut(node.adFilter[2], read ? static_cast<double>(z) : 1800.0);
        OwPut(node.adFilter[3], 1.0);
        break;
    }
    case KIND_POTENTIOMETER: {
        DS2890WriteControl(port, 12);
        // F0 asks for the wiper position and the three FF bytes are read slots that the answer
        // replaces. Byte 2 is accepted as the position only if byte 3 came back 0, so a bus where
        // nothing answers, which reads FF, is rejected.
        unsigned char block[4] = {0xF0, 0xFF, 0xFF, 0xFF};
        if (owAccess(port) && owBlock(port, 0, block, sizeof block) && block[3] == 0) {
            node.SetValue(0, block[2]);
            lastPotentiometer = block[2];
        } else if (lastPotentiometer >= 0) {
            // An unreadable potentiometer takes over the position last read from another one in
            // this walk: after one read at 40, the next that fails is also stored as 40.
            node.SetValue(0, lastPotentiometer);
        }
        // The first potentiometer that cannot be read keeps the value it had.
        break;
    }
    default:
        // Battery monitors (0x30) are set up after the walk, once it is known whether the bus
        // has an id chip; other families need nothing.
        break;
    }
}

// Pairs the two switches of a barometer module. The switch that carries a file named 8570 holds
// its partner's ROM in that file, so finding one switch is enough to address both. Each early
// return comes before the count is raised, which leaves slot k free for the next module.
void SEnumeration::PairBarometer(SNodeInfo& node, const unsigned char* rom) {
    if (a.nBarometers.load() > 0)
        SetNodeMode(node, 1);
    // FileFindFirst reports success as 204, not 1. The name is four bytes without a terminator,
    // hence the memcmp.
    SFileEntry entry{};
    if (FileFindFirst(port, rom, entry) != 204 || std::memcmp(entry.name, "8570", 4) != 0)
        return;
    const int k = a.nBarometers.load();
    if (k >= kMaxPairings) {
        DebugOut("Adapter %d Port %d: barometer %d not paired, the adapter holds %d\n", index, port, k + 1,
                 kMaxPairings);
        return;
    }
    int handle = -1;
    for (int attempt = 0; attempt < kFileTries && handle < 0; ++attempt) {
        if (attempt > 0)
            OwPause(&a, kFileTryPauseMs);
        // FileOpen writes into the entry it is given, so each try starts from a fresh copy.
        SFileEntry file = entry;
        int h = -1;
        if (FileOpen(port, rom, file, h))
            handle = h;
    }
    if (handle < 0)
        return;
    std::array<std::uint8_t, 32> partner{};
    int length = 0;
    for (int attempt = 0; attempt < kFileTries; ++attempt) {
        if (attempt > 0)
            OwPause(&a, kFileTryPauseMs);
        // Reset for each try, so that a length below 9 after the loop means the last read failed
        // or was too short. Nine bytes are needed: eight of ROM and one extra.
        length = 0;
        if (FileRead(port, rom, handle, partner, length) && length >= 9)
            break;
    }
    // Closed before the length is judged, so the handle, one of only four, is given back on the
    // failure path too.
    FileClose(port, rom, handle);
    if (length < 9) {
        DebugOut("--TLNRFL\n");
        return;
    }
    SetNodeMode(node, 1);
    SBarometerPair& pair = a.aBarometers[k];
    pair.nPort = static_cast<std::int16_t>(port);
    if (usb)
        OwPut(pair.nUsbIndex, index);
    else
        OwPut(pair.nSerialIndex, index);
    // The supply bit decides which half of the record belongs to which switch. With 0 this switch
    // becomes ROM A and the partner ROM B, otherwise the other way round; the ninth file byte goes
    // with the partner.
    const int s = TAISupplyBit(a, k);
    std::uint8_t* read = s == 0 ? pair.abRomA : pair.abRomB;
    std::uint8_t* written = s == 0 ? pair.abRomB : pair.abRomA;
    std::memcpy(read, rom, 8);
    std::memcpy(written, partner.data(), 8);
    (s == 0 ? pair.bExtraB : pair.bExtraA) = partner[8];
    DebugOut("BarometerR %02X%02X%02X%02X%02X%02X%02X\n", partner[6], partner[5], partner[4], partner[3], partner[2],
             partner[1], partner[0]);
    DebugOut("BarometerW %02X%02X%02X%02X%02X%02X%02X\n", rom[6], rom[5], rom[4], rom[3], rom[2], rom[1], rom[0]);
    for (int attempt = 0; attempt < kCalibrationTries; ++attempt) {
        OwPause(&a, 100);
        const int r = TAI8570ReadCalibration(a, k);
        const SOwClockText c = OwLocalTime();
        if (r < 1) {
            DebugOut("---%02d:%02d:%02d %s 8570_read_cal %d nRetval %d\n", c.h, c.m, c.s, Kind(), k, r);
            continue;
        }
        // With the supply bit at 0 a calibration result of 1 is confirmed by a trial read of the
        // values; if that fails, the next try reads the calibration again. Other results of 1 or
        // more end the loop at once.
        if (r == 1 && s == 0) {
            const int v = TAI8570ReadValues(a, k);
            if (v < 1)
                DebugOut("---%02d:%02d:%02d %s 8570_read_vals %d nRetval %d\n", c.h, c.m, c.s, Kind(), k, v);
            SetNodeMode(node, 1);
            if (v >= 1)
                break;
            continue;
        }
        break;
    }
    // Raised last, so k names this pair's slot throughout the set-up. The pair is counted whether
    // or not a calibration try succeeded.
    a.nBarometers.fetch_add(1);
}

// Battery monitors of family 0x30. A serial bus without an id chip carries the weather mast:
// its DS2760 gets mode 2 and the port the shortest latency.
void SEnumeration::SetUpBatteryMonitors(int count) {
    const bool mast = !usb && !HasIdText(a);
    for (int i = 0; i < count; ++i) {
        SNodeInfo& node = a.pNodes[i];
        if (NodeFamily(node) != KIND_THERMOCOUPLE)
            continue;
        unsigned char rom[8];
        for (int b = 0; b < 8; ++b)
            rom[b] = OwGet(node.abId[b]);
        // With 0 as its last argument the call makes this ROM the port's current device. It is
        // needed because the walk is over and the calls below take only the port.
        owSerialNum(port, rom, 0);
        if (usb) {
            DS2760WriteAddress33(port, 0);
        } else if (mast) {
            SetNodeMode(node, 2);
            OwPut(gTVS.g_DS2480State[OwPortIndex(port)].nLatency, 0);
            WS603Initialise(port);
        } else {
            WS603Initialise(port);
            DS2760WriteAddress33(port, 0);
        }
    }
}

// A registry value from 0 to 100 is taken as it is; anything outside that range gives 80.
int UsbLatencySetting() {
    const int lat = GetRegIntValue(REG_APPLICATION, "9490LAT", nullptr);
    return lat >= 0 && lat <= 100 ? lat : 80;
}

// Walks the bus once more and stores the ROMs found in order: the nodes found.
int CountNodesOnUSBAdapter(SAdapterInfo& a, int port, int index) {
    DebugOut("+CountNodesOnUSBAdapter %d\n", index);
    int count = 0;
    for (int found = owFirst(port, 1, 0); found && count < SAdapterInfo::kNodes; found = owNext(port, 1, 0)) {
        unsigned char rom[8];
        owSerialNum(port, rom, 1);
        StoreRom(a.pNodes[count], rom);
        ++count;
    }
    DebugOut("-CountNodesOnUSBAdapter %d: %d Nodes %d ms Latency\n", index, count,
             OwGet(gTVS.g_DS2490State[OwPortIndex(port)].nLatency));
    return count;
}

int InitNodes(SAdapterInfo& a, bool usb) {
    const int port = OwGet(a.nPort);
    const int number = OwPortIndex(port);
    const int index = OwGet(a.nIndex);
    if (OwAdapterStopping(a) || (!usb && !IsPortUsed(number)))
        return 0;
    DebugOut(usb ? "+InitNodesOnUSBAdapter %d\n" : "+InitNodesOnTLNAdapter %d\n", index);
    OwSetFlags(a, ADAPTER_ENUM_RUNNING);
    // From here to the matching fetch_sub there is no return, so the busy count stays balanced on
    // each path, including a stop request in the middle of the walk.
    a.nBusy.fetch_add(1);
    a.nBarometers.store(0);
    if (gTVS.bRaisePriority)
        RaisePriority();
    SEnumeration e{a, usb, port, index, OwTickMs()};
    OwPut(a.tLastInit, OwNow());
    std::int32_t& latency = gTVS.g_DS2490State[number].nLatency;
    if (usb)
        OwPut(latency, UsbLatencySetting());

    int found = owFirst(port, 1, 0);
    // A USB bus gets up to three searches before the adapter is reopened, a serial bus just one.
    for (int attempt = 1; usb && !found && attempt < 3; ++attempt)
        found = owFirst(port, 1, 0);
    if (!found) {
        const SOwClockText c = OwLocalTime();
        DebugOut("OW_FIRST_LE %s %ld\n", e.Kind(), static_cast<long>(OwTickMs()));
        DebugOut(usb ? "%02d:%02d:%02d Adapter %d tested, USB %d\n" : "%02d:%02d:%02d Adapter %d tested, Port %d\n",
                 c.h, c.m, c.s, index, port);
        // Nothing answered, so the adapter is released, acquired again and searched once more. If
        // that fails too, found stays 0, the walk is skipped and the enumeration ends normally
        // with 0 nodes.
        owRelease(port);
        if (usb) {
            OwPause(&a, 1000);
            const int acquired = owAcquire_DS9490(port, 0);
            OwPause(&a, 100);
            if (acquired)
                found = owFirst(port, 1, 0);
        } else {
            OwPause(&a, 100);
            if (owAcquire(number, 2))
                found = owFirst(port, 1, 0);
        }
    }

    int count = 0;
    while (found && !OwAdapterStopping(a)) {
        SNodeInfo& node = a.pNodes[count];
        unsigned char rom[8];
        owSerialNum(port, rom, 1);
        StoreRom(node, rom);
        DebugOut(usb ? "Init Adapter %d USB-Node %d Typ Time %d %02X\n"
                     : "Init Adapter %d TLN-Node %d Time %d Typ %02X\n",
                 index, count, MsSince(e.t0), rom[0]);
        e.SetUp(node, rom);
        OwPut(node.nIndex, count);
        ++count;
        OwPause(&a, 5);
        // The buffer holds 32 nodes: the 32nd ends the walk and counts.
        if (count == SAdapterInfo::kNodes) {
            DebugOut(usb ? "USB-Adapter %d MAXONLINENODES %d, Port %d\n" : "Adapter %d MAXONLINENODES %d, Port %d\n",
                     index, count, port);
            break;
        }
        if (usb)
            OwPause(&a, 100);
        found = owNext(port, 1, 0);
    }
    e.SetUpBatteryMonitors(count);
    if (e.thermometer)
        ConvertAllTemperatures(port);
    // Stamped a second time, so the age of the enumeration counts from its end and not from its
    // start.
    OwPut(a.tLastInit, OwNow());
    OwPut(a.nNodes, count);
    OwPut(a.nNodesSeen, count);

    if (usb) {
        if (count == 0) {
            OwPut(latency, UsbLatencySetting());
        } else {
            // Each round takes a quarter off the latency, at least 1 and at most 20, and recounts
            // the bus: 80, 60, 45, 34 and so on. The minimum step of 1 guarantees that 0 is
            // reached and the loop ends.
            for (;;) {
                int lat = OwGet(latency);
                if (lat < 1)
                    break;
                lat -= std::clamp(lat / 4, 1, 20);
                OwPut(latency, lat);
                if (OwAdapterStopping(a))
                    break;
                if (CountNodesOnUSBAdapter(a, port, index) < count)
                    break;
            }
            const int lat = OwGet(latency);
            // The last step went too far, so about a third is added back, at least 2. If the
            // recount fell short at 45, the latency returns to 60; a value of 1 becomes 3.
            if (lat >= 1 && lat <= 79)
                OwPut(latency, lat + std::clamp(lat / 3, 2, 20));
        }
    }
    a.nBusy.fetch_sub(1);
    OwSetFlags(a, ADAPTER_ENUM_DONE);
    if (usb)
        DebugOut("-InitNodesOnUSBAdapter %d: %d Nodes Latency %d ms\n", index, count, OwGet(latency));
    else
        DebugOut("-InitNodesOnTLNAdapter %d: %d Nodes\n", index, count);
    return count;
}

} // namespace

int InitNodesOnTLNAdapter(SAdapterInfo& adapter) {
    return InitNodes(adapter, false);
}

int InitNodesOnUSBAdapter(SAdapterInfo& adapter) {
    return InitNodes(adapter, true);
}

int ConvertAllTemperatures(int port) {
    owTouchReset(port);
    // CC, skip ROM, addresses all devices at once, so a single 44 starts every thermometer on the
    // bus.
    owWriteByte(port, 0xCC);
    owWriteBytePower(port, 0x44);
    // The line stays powered during the wait, which thermometers without their own supply need. A
    // DS18B20 takes up to 750 ms at full resolution.
    OwPause(nullptr, 1000);
    // Back to the normal level, without which no further bus traffic is possible.
    owLevel(port, 0);
    return 1;
}
