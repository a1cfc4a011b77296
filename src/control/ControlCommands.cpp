/*
 * Applies one text value to the grid rows whose names match a pattern, all within one hold of the
 * tree's write lock. The walk chooses a handler by the category of the row's root, and the handler
 * decides from row type and value whether anything is done. Outputs are requested through the
 * value cell, the row's record and bSwitchRequest; counters are reset through the installed
 * IControllableDevices. The handlers receive the row in an SCommand, whose count refers to the
 * caller's counter and runs on over the whole tree. Other threads enter through the worker
 * function, which hands the same walk to the UI thread.
 */
#include "control/ControlCommands.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/UiBridge.h"
#include "core/log/DebugOut.h"
#include "grid/GridLog.h"
#include "grid/GridServices.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"
#include "grid/TreeLock.h"
#include "grid/Wildcard.h"

std::atomic<std::int32_t> bSwitchRequest{0};

namespace {

// Borrowed, not owned. The walk loads it once at its start, so a single walk uses the same object
// for its rows even if another is installed meanwhile.
std::atomic<IControllableDevices*> g_devices{nullptr};

// One matched row on its way through a handler. It holds references into the running walk and must
// not be kept after the handler returns.
struct SCommand {
    CTabulorixTree& grid;
    CTreeItem* node;
    std::string name;  // the row's name, blanks as '_'
    std::string value; // upper-cased
    int& count;
};

// The value as a whole number; none when the text is not entirely a number. A value that is no
// number must never act as 0 (it would reset counters) or pass a range check.
std::optional<long> WholeNumber(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    // The end pointer must have moved and must stand on the terminator, so "12x" fails. d != d
    // catches NaN, which strtod accepts as text, and the bounds keep the cast below defined where
    // long has 32 bits.
    if (end == text.c_str() || *end != '\0' || d != d || d < -2147483648.0 || d > 2147483647.0)
        return std::nullopt;
    // The cast drops the fraction, so "99.9" yields 99.
    return static_cast<long>(d);
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    // Sizes are compared first because std::equal reads as many characters from b as a has. The
    // unsigned char casts are needed since toupper is undefined for negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// "ON"/"OFF": shows the new state, raises the switch request and logs it. Returns +1 for on,
// -1 for off, 0 when nothing changed.
int Switch(SCommand& c) {
    if (c.value != "ON" && c.value != "OFF")
        return 0;
    CItemInfo* info = c.node->GetInfo();
    // The cell shows "On" or "Off" while c.value is upper-cased, so case is ignored here. A row
    // already in the wanted state ends with 0 and causes no request, count or log entry.
    if (!info || EqualsNoCase(info->GetSubItem(COL_VALUE - 1), c.value))
        return 0;
    const bool on = c.value == "ON";
    info->SetSubItem(COL_VALUE - 1, on ? "On" : "Off");
    c.grid.UpdateCellText(c.node, COL_VALUE - 1, true);
    bSwitchRequest = 1;
    ++c.count;
    GridLogMessage("EOI", c.name.c_str(), c.value.c_str(), 0);
    return on ? 1 : -1;
}

void SetTarvelinItem(SCommand& c) {
    if (c.value.size() < 2 || c.node->HasChildren())
        return;
    const int type = c.grid.GetItemType(c.node);
    // Of a thermocouple's rows only channel 4 can be switched; its other channels match neither
    // branch and stay untouched.
    if (type == KIND_RELAY || type == KIND_SWITCH_2 || type == KIND_RELAY_3A ||
        (type == KIND_THERMOCOUPLE && c.grid.GetChannelIndex(c.node) == 4)) {
        // The result is not needed: this branch puts no output request into the record, unlike
        // SetBoardItem.
        Switch(c);
    } else if (type == KIND_POTENTIOMETER) {
        const auto v = WholeNumber(c.value);
        SNodeInfo* record = c.grid.GetChannelRecord(c.node);
        if (v && *v >= 0 && *v <= 255 && record)
            record->SetOutputRequest(static_cast<int>(*v));
    }
}

// USB-I/O boards and the counter card: outputs, or the analog output of subType.
void SetBoardItem(SCommand& c, int analogSubType) {
    if (c.value.size() < 2)
        return;
    SNodeInfo* record = c.grid.GetChannelRecord(c.node);
    if (!record)
        return;
    // The subtype decides how the value is read: a number for the analog output, "ON" or "OFF" for
    // anything else.
    if (std::atomic_ref<std::int32_t>(record->nSubType).load(std::memory_order_relaxed) != analogSubType) {
        // Only +1 or -1 reaches the record. On 0 a request made earlier is left as it is.
        if (const int state = Switch(c))
            record->SetOutputRequest(state);
        return;
    }
    const auto v = WholeNumber(c.value);
    // This path bypasses Switch, so it raises the request and the count itself. "75" requests 75;
    // "101" and "ON" change nothing.
    if (v && *v >= 0 && *v <= 100) {
        record->SetOutputRequest(static_cast<int>(*v));
        bSwitchRequest = 1;
        ++c.count;
    }
}

bool IsZero(const SCommand& c) {
    // Text that is no number gives an empty result rather than 0, so "OFF" cannot reset a counter,
    // while "0" and "0.0" can.
    const auto v = WholeNumber(c.value);
    return v && *v == 0;
}

void LogReset(const SCommand& c, const char* label, double number) {
    const CItemInfo* info = c.node->GetInfo();
    // The log takes whole numbers: a reading of 12.7 is logged as 12.
    GridLogMessage("RES", label, info ? info->GetSubItem(COL_NAME - 1).c_str() : "", static_cast<int>(number));
}

void SaveInitialValue(SCommand& c, const std::string& text) {
    // The service is optional; when it is empty the reset still takes effect and only this saving
    // is skipped.
    if (const auto& save = GridServices().SaveItemCell)
        save(c.grid, c.node, -3, text);
}

void ResetEdlCounter(SCommand& c, IControllableDevices* devices) {
    const int type = c.grid.GetItemType(c.node);
    if ((type != KIND_METER_REGISTER && type != KIND_METER_REGISTER_2) || !IsZero(c) || !devices)
        return;
    const int group = c.grid.GetGroupIndex(c.grid.GetRootOf(c.node));
    // The row type selects the counter, 0 or 1, within the meter group of the root. Without a
    // returned reading nothing is logged or counted.
    if (auto reading = devices->ResetEdlCounter(group, type == KIND_METER_REGISTER ? 0 : 1)) {
        LogReset(c, "EDL-Counter-Reset...", *reading);
        ++c.count;
    }
}

void ResetS0Counter(SCommand& c, IControllableDevices* devices) {
    if (!IsZero(c) || !devices)
        return;
    if (auto old = devices->ResetS0Counter(c.grid.GetNodeIndex(c.node))) {
        LogReset(c, "S0-Counter-Reset....", *old);
        // The old pulse count goes to the log only; the initial value saved for the row is 0.
        SaveInitialValue(c, "0");
        ++c.count;
    }
}

void ResetModbusCounter(SCommand& c, IControllableDevices* devices) {
    const int channel = c.grid.GetChannelIndex(c.node);
    // Just channels 4 and 5 are resettable here, logged as KWH and KVAR.
    if ((channel != 4 && channel != 5) || !IsZero(c) || !devices)
        return;
    int item = c.grid.GetNodeIndex(c.node);
    if (item < 0 || item > 31)
        item = 31;
    const int bus = c.grid.GetGroupIndex(c.grid.GetRootOf(c.node));
    // Node indices start anew on each bus, device indices do not. Node 3 on a bus whose first
    // device is 8 gives 11; node 30 there gives 38, which is capped to 31.
    const int device = std::min(item + devices->FirstModbusDevice(bus), 31);
    if (auto value = devices->ResetModbusCounter(device, channel)) {
        LogReset(c, channel == 4 ? "Modbus-KWH-Reset...." : "Modbus-KVAR-Reset...", *value);
        ++c.count;
    }
}

void ResetRainCounter(SCommand& c, IControllableDevices* devices) {
    if (!IsZero(c) || !devices)
        return;
    if (auto total = devices->ResetRainCounter(c.grid.GetGroupIndex(c.grid.GetRootOf(c.node)))) {
        LogReset(c, "Rain-Counter-Reset..", *total);
        char text[64];
        std::snprintf(text, sizeof text, "%0.4f", *total);
        // Unlike the S0 reset, the saved initial value is the total itself, as the new base: 12.5
        // is stored as "12.5000".
        SaveInitialValue(c, text);
        ++c.count;
    }
}

} // namespace

void SetControllableDevices(IControllableDevices* devices) {
    g_devices = devices;
}

void ExecOnAllControllableItems(CTabulorixTree& grid, const std::string& pattern, int subItem, const std::string& value,
                                int& count) {
    // Before the second read cycle the command is dropped, not postponed, and count stays as it
    // was.
    if (std::atomic_ref<std::int32_t>(gTVS.nReadCycles).load(std::memory_order_relaxed) < 2)
        return;
    if (pattern.size() < 2 || value.empty())
        return;
    // Upper-casing once here lets the handlers compare with "ON" and "OFF" directly.
    std::string upper = value.substr(0, 255);
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    IControllableDevices* devices = g_devices.load();

    CTreeWriteLock lock(grid.Lock());
    for (int r = 0; r < grid.GetRootCount(); ++r) {
        CTreeItem* root = grid.GetRoot(r);
        const int category = grid.GetCategory(root);
        const bool walked = ForEachItemIn(grid, root, [&](CTreeItem* node) {
            // Checked at every row: a rebuild ends the whole command, and rows already changed
            // stay changed and counted.
            if (IsOptionSet(OPT_TREE_REBUILDING))
                return false;
            if (node == root)
                return true;
            const CItemInfo* info = node->GetInfo();
            std::string name = info->GetSubItem(subItem).substr(0, 259);
            // Lets a pattern without blanks address any name: "Living Room" is matched as
            // "Living_Room".
            std::replace(name.begin(), name.end(), ' ', '_');
            if (MatchWildcard(pattern, name)) {
                SCommand c{grid, node, name, upper, count};
                switch (category) {
                case CAT_TARVELIN:
                    SetTarvelinItem(c);
                    break;
                case CAT_EDL:
                    ResetEdlCounter(c, devices);
                    break;
                case CAT_USBIO:
                    SetBoardItem(c, KIND_K8055_ANALOG_OUT);
                    break;
                case CAT_MFCIO:
                    SetBoardItem(c, KIND_MFC_ANALOG_OUT);
                    break;
                case CAT_S0:
                    ResetS0Counter(c, devices);
                    break;
                case CAT_MODBUS:
                    ResetModbusCounter(c, devices);
                    break;
                case CAT_WEATHER:
                    ResetRainCounter(c, devices);
                    break;
                default:
                    break;
                }
            }
            return true;
        });
        // False means the callback stopped the walk, so the remaining roots are left out too.
        if (!walked)
            return;
    }
}

int ExecOnAllControllableItemsFromWorker(CTabulorixTree& grid, const std::string& pattern, int subItem,
                                         const std::string& value, int maxWaitMs,
                                         const std::function<bool()>& cancelled) {
    // The counter is shared and the texts are copied into the queued call, so neither depends on
    // this stack frame if the wait is given up first. grid is captured by reference and must
    // outlive the call.
    auto count = std::make_shared<int>(0);
    if (!RunOnGridUiThread([&grid, pattern, subItem, value,
                            count] { ExecOnAllControllableItems(grid, pattern, subItem, value, *count); },
                           maxWaitMs, cancelled))
        return -1;
    return *count;
}
