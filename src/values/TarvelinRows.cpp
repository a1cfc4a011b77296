/*
 * Turns the node records of one adapter into grid cells, bars, stored samples and limit checks,
 * and carries switch states the other way, from the value cell into the record. Both public entry
 * points lead to UpdateRows, which finds the adapter by the root's group index, writes the root
 * cells and walks the rows. For a row, a raw value is obtained first, then come the stale colour,
 * the gate, the store and the flag test, and only after these the scaling and the cells. The flags
 * in the record are the shared signal: they decide whether a row is rewritten, and the formatter
 * takes three of them back at its end.
 */
#include "values/TarvelinRows.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>

#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "core/state/AdapterInfo.h"
#include "core/state/NodeInfo.h"
#include "core/store/Storage.h"
#include "grid/GridLog.h"
#include "grid/KindCatalogue.h"
#include "grid/TabulorixTree.h"
#include "values/RowFrame.h"
#include "values/Thermocouple.h"

namespace {

constexpr int kIconOn = 14;
constexpr int kIconOff = 9;

int ReadCycles() {
    return LoadRelaxed(gTVS.nReadCycles);
}

// The root's group index selects the entry in the USB or the serial table; an index outside the
// table gives null, and UpdateRows then leaves the tree untouched.
SAdapterInfo* AdapterOf(const CTabulorixTree& grid, CTreeItem* root, bool usb) {
    const int g = grid.GetGroupIndex(root);
    auto& table = usb ? gTVS.g_USBAdapters : gTVS.g_TLNAdapters;
    return (g >= 0 && g < static_cast<int>(std::size(table))) ? &table[g] : nullptr;
}

std::string IntText(int v) {
    return FormatNumber(std::max(v, 0), "%d");
}

void WriteTarvelinRootCells(CTabulorixTree& grid, CTreeItem* root, const SAdapterInfo& adapter, bool usb) {
    WriteCell(grid, root, SUB_VALUE, IntText(LoadRelaxed(adapter.nNodesSeen)));
    WriteCell(grid, root, SUB_KEY, IntText(LoadRelaxed(adapter.nCycleMs)));
    if (usb)
        return;
    // Serial roots also show the time of the last initialisation, in local time with a four-digit
    // year, as in 05.03.2024 07:08:09. If the conversion fails, the cell reads 00.00.00 -1:-1:-1.
    const std::time_t t = static_cast<std::time_t>(LoadRelaxed(adapter.tLastInit));
    std::tm tm{};
    char buf[64];
    if (localtime_r(&t, &tm))
        std::snprintf(buf, sizeof buf, "%02d.%02d.%02d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
    else
        std::snprintf(buf, sizeof buf, "%02d.%02d.%02d %02d:%02d:%02d", 0, 0, 0, -1, -1, -1);
    WriteCell(grid, root, SUB_NAME, buf);
}

bool IsSwitchRow(int type, int variant, int channel) {
    switch (type) {
    case KIND_RELAY:
    case KIND_RADIO_SWITCH:
    case KIND_RELAY_3A:
        return true;
    // Variant 1 of this kind is read from the record like a sensor, so its rows must not reach
    // HandleSwitch, which would take their cell text as a wanted state.
    case KIND_SWITCH_2:
        return variant != 1;
    case KIND_THERMOCOUPLE:
        return channel == 4;
    default:
        return false;
    }
}

void SetIcon(CTabulorixTree& grid, CTreeItem* node, int icon) {
    CItemInfo* info = node->GetInfo();
    if (info->m_nImage == icon)
        return;
    // The icon is kept even when the row number is negative; just the repaint is left out then.
    info->m_nImage = icon;
    if (node->m_nRow >= 0)
        grid.RefreshRow(node);
}

// An output whose wanted state lives in one word of the record: stores the state when the word
// differs. Whether it stored.
bool StoreWanted(SNodeInfo& record, int word, bool state) {
    // The word is compared as on or off, so a word holding 5 already counts as on and is not
    // rewritten to 1.
    if ((record.Value(word) != 0) == state)
        return false;
    record.SetValue(word, state ? 1 : 0);
    return true;
}

// The 8-channel switch: channel n owns bit n-1 of the output request (the word the grid's edit
// commit writes and the adapter thread reads).
bool StoreWantedBit(SNodeInfo& record, int channel, bool state) {
    if (channel < 1 || channel > 8)
        return false;
    // Channel 3, for example, gives 1 << 2 = 4. Just that bit is passed on, so the requests of the
    // other seven channels stay as they are.
    const std::int32_t bit = 1 << (channel - 1);
    if (((record.OutputRequest() & bit) != 0) == state)
        return false;
    record.SetOutputRequestBits(bit, state);
    return true;
}

// The switch steps of a row; returns the state (the row's raw value).
int HandleSwitch(CTabulorixTree& grid, CTreeItem* node, SNodeInfo& record, int type, int channel, bool usb) {
    CItemInfo* info = node->GetInfo();
    // The cell text is the source of the state: exactly "On" means on, and other text, including
    // an empty cell, means off.
    bool state = info->GetSubItem(SUB_VALUE) == "On";
    const bool serialFamily =
        !usb && (type == KIND_RELAY || type == KIND_SWITCH_2 || type == KIND_RADIO_SWITCH || type == KIND_RELAY_3A);
    // These rows get a new-value flag in each pass, changed or not, so the flag test in
    // FormatTarvelinRow does not stop them.
    if (serialFamily)
        record.AddFlags(channel, CF_NEW_VALUE | (state ? CF_NEW_MAX : CF_NEW_MIN));
    if (type == KIND_THERMOCOUPLE && channel == 4) {
        const std::string& text = info->GetSubItem(SUB_VALUE);
        // A cell holding neither word is given a definite "Off", and the flag lets the rest of the
        // formatter run for it.
        if (text != "On" && text != "Off") {
            WriteCell(grid, node, SUB_VALUE, "Off");
            state = false;
            record.AddFlags(channel, CF_NEW_VALUE);
        }
    }
    const bool deviceRow =
        channel == 0 && (type == KIND_SWITCH_2 || type == KIND_RADIO_SWITCH || type == KIND_RELAY_3A);
    if (deviceRow)
        WriteCell(grid, node, SUB_VALUE, "");

    bool changed = false;
    if (type == KIND_THERMOCOUPLE) {
        changed = StoreWanted(record, 4, state);
    } else if (deviceRow) {
        // the device row of a multi-channel switch drives nothing
    } else if (type == KIND_RADIO_SWITCH) {
        changed = StoreWantedBit(record, channel, state);
    } else if (!usb && (type == KIND_SWITCH_2 || type == KIND_RELAY_3A) && (channel == 1 || channel == 2)) {
        // Role 2 makes the channel an input: the cell follows word 0 or 2, whatever text it held.
        // Role 0 makes it an output: the cell drives word 1 or 3. For channel 2 that means sensing
        // word 2 or driving word 3. Other roles do neither.
        const int role = LoadRelaxed(record.bPaired);
        if (role == 2) {
            const bool sensed = record.Value(channel == 1 ? 0 : 2) != 0;
            if (sensed != state) {
                state = sensed;
                WriteCell(grid, node, SUB_VALUE, state ? "On" : "Off");
                changed = true;
            }
        } else if (role == 0) {
            changed = StoreWanted(record, channel == 1 ? 1 : 3, state);
        }
    } else if (type == KIND_RELAY || channel == 1 || channel == 3) {
        // A relay uses word 1 on both adapter families. The other kinds arriving here store for
        // USB alone, where channels 1 and 3 share word 1 and channels 2 and 4 share word 3.
        if (type == KIND_RELAY || usb)
            changed = StoreWanted(record, 1, state);
    } else if (usb && (channel == 2 || channel == 4)) {
        changed = StoreWanted(record, 3, state);
    }
    // Icon, log entry and repaint follow a real change, so a steady state does not fill the log
    // pass after pass.
    if (changed) {
        SetIcon(grid, node, state ? kIconOn : kIconOff);
        GridLogMessage("MOI", info->GetSubItem(SUB_NAME).c_str(), state ? "On" : "Off", 0);
        if (node->m_nRow >= 0)
            grid.RefreshRow(node);
    }
    return state ? 1 : 0;
}

bool IsThermocoupleRow(const SNodeInfo& record, int type, int channel, bool usb) {
    return type == KIND_THERMOCOUPLE && (channel == 0 || channel == 1) && (usb || LoadRelaxed(record.bPaired) != 2);
}

// The raw value of a row that is no switch.
int RawValue(SNodeInfo& record, const SAdapterInfo& adapter, int type, int channel, bool usb) {
    // This comparison must come before SetShown below, which makes both sides equal and would hide
    // the change.
    if (record.Value(channel) != record.Shown(channel))
        record.AddFlags(channel, CF_REDRAW);
    // One node is taken off the count, so 6 nodes seen give 5; with none seen the result stays 0
    // instead of -1.
    if (type == KIND_ADAPTER && !usb)
        return std::max(LoadRelaxed(adapter.nNodesSeen) - 1, 0);
    if (type == KIND_BATTERY && !usb && LoadRelaxed(record.bPaired) == 23)
        return (channel == 0 || channel == 4) ? record.Value(4) : record.Value(channel);
    // Channels other than 0 take the shown copy of word 0, not a word of their own.
    if (type == KIND_COUNTER)
        return channel == 0 ? record.Value(0) : record.Shown(0);
    if (type == KIND_THERMOCOUPLE) {
        if (IsThermocoupleRow(record, type, channel, usb)) {
            // The temperature is computed from words 1 and 2 and the offset, so comparing the
            // row's own word is not enough to notice a change. The flag is therefore set in each
            // pass.
            record.AddFlags(channel, CF_REDRAW);
            return ThermocoupleQuarterKelvin(record);
        }
        return record.Value(channel);
    }
    record.SetShown(channel, record.Value(channel));
    return record.Shown(channel);
}

bool IsIdChipRow(int type, bool usb) {
    return usb ? type == KIND_ADAPTER_81 : type == KIND_ADAPTER;
}

void SetChannelIcon(CTabulorixTree& grid, CTreeItem* node, SNodeInfo& record, int type, int variant) {
    // The value -2 means no icon applies and the present one stays. A converter reading of 0 to 15
    // gives icons 70 to 85. A counter of variant 1 and subtype 1 gives 82 + 4 + 1 = 87, and
    // variant 3 with subtype 4 gives 98.
    int icon = -2;
    if (type == KIND_AD_CONVERTER && variant == 1)
        icon = 70 + std::clamp(record.Value(0), 0, 15);
    else if (type == KIND_COUNTER && variant >= 1 && variant <= 3)
        icon = 82 + 4 * variant + std::clamp(LoadRelaxed(record.nSubType), 1, 4);
    if (icon != -2)
        SetIcon(grid, node, icon);
}

void FormatTarvelinRow(CTabulorixTree& grid, CTreeItem* node, const SAdapterInfo& adapter, bool usb, int secondOfDay) {
    CItemInfo* info = node->GetInfo();
    SNodeInfo* pRecord = grid.GetChannelRecord(node);
    if (!pRecord)
        return;
    SNodeInfo& record = *pRecord;
    const int type = grid.GetItemType(node);
    const int variant = grid.GetItemVariant(node);
    const int n = grid.GetChannelIndex(node);
    if (!SNodeInfo::IsChannel(n))
        return;
    const int viewType = LoadRelaxed(gTVS.nViewType);
    const int readCycles = ReadCycles();

    bool isSwitch = false;
    int state = 0;
    int raw;
    if (type == KIND_SWITCH_2 && variant == 1) {
        raw = n == 0 ? record.Value(0) : record.Value(1);
    } else if (IsSwitchRow(type, variant, n)) {
        isSwitch = true;
        // This runs ahead of the colour and the gate, so a wanted state reaches the record even
        // while the node is failing.
        state = HandleSwitch(grid, node, record, type, n, usb);
        raw = state;
    } else {
        raw = RawValue(record, adapter, type, n, usb);
    }

    // The colour first: a failing node gets no new flags, and it must still turn grey.
    const int age = LoadRelaxed(record.nErrors);
    ApplyStaleColor(grid, node, age);
    // A switch shows and stores the state the program set; any other row a value of its device,
    // nothing before the device's first reading (the record's zeros would show -55 °C and pull the
    // slot's mean down). The flags the device thread set meanwhile wait for the first reading.
    if (!DeviceValueGate(grid, node, {isSwitch || record.HasReading(), isSwitch || FreshAt(age)}))
        return;
    // Storing comes before the flag test, so an unchanged value still yields a sample; the first
    // read cycle is left out.
    if (info->m_pStorage && readCycles > 1)
        info->m_pStorage->PutValue(secondOfDay, raw);
    if (record.Flags(n) == 0)
        return;

    const SRowNumbers nums = ReadRowNumbers(*info);
    const time64 now = ProgramClock().Now();
    // Serial switch channels are classified by their pairing word, while USB rows and the device
    // row use the variant. The branches below compare both against the same numbers.
    const int selector = (type == KIND_SWITCH_2 && !usb && n >= 1) ? LoadRelaxed(record.bPaired) : variant;
    const bool switch12 = type == KIND_SWITCH_2 && (isSwitch || variant == 1);
    double value;
    bool stateRow = false;
    // State rows take 0 or 1 without scaling and skip the cell block further down, but still get a
    // bar, a limit check and an instrument update.
    if (type == KIND_RELAY || type == KIND_RADIO_SWITCH || (type == KIND_THERMOCOUPLE && n == 4) ||
        (switch12 && selector != 1 && selector != 2) || (usb && switch12 && selector == 2) ||
        (usb && type == KIND_RELAY_3A)) {
        value = isSwitch ? state : raw;
        stateRow = true;
    } else if (!usb && ((switch12 && selector == 2) || type == KIND_RELAY_3A)) {
        // Minimum and maximum follow the state: the last switch-off and the last switch-on.
        value = isSwitch ? state : raw;
        auto slot = SStatisticsSlot::Of(&record, n);
        // Both extremes are set to the current state, so the next change is again below the
        // minimum or above the maximum. Going from 1 to 0 makes both 0 and stamps the minimum's
        // time alone; the following 1 exceeds 0, makes both 1 and stamps the maximum's time.
        if (value < slot->Min()) {
            slot->SetMin(value, now);
            slot->SetMax(value, slot->MaxTime());
            slot->AddFlags(CF_NEW_MIN);
            WriteCell(grid, node, SUB_MIN, FormatNumber(value, "%d"));
            WriteCell(grid, node, SUB_MIN_TIME, TimeText(now));
        } else if (value > slot->Max()) {
            slot->SetMax(value, now);
            slot->SetMin(value, slot->MinTime());
            slot->AddFlags(CF_NEW_MAX);
            WriteCell(grid, node, SUB_MAX, FormatNumber(value, "%d"));
            WriteCell(grid, node, SUB_MAX_TIME, TimeText(now));
        }
        stateRow = true;
    } else {
        value = ScaleLinear(raw, nums);
        // The factor holds the reading less its bias of 1024, in eighths of a degree: raw 1224
        // gives 200, which ThermocoupleQuarterKelvin, working from the same word, turns into 25
        // °C.
        if (type == KIND_THERMOCOUPLE && n == 2)
            record.dFactor() = raw - 1024;
    }

    if (!stateRow) {
        double minShown;
        double maxShown;
        const char* minMaxFormat = nullptr;
        // Thermocouple extremes are kept here from the already scaled value, so they are shown as
        // they are. Other rows hold raw extremes, which need the row's scaling first; scaling the
        // thermocouple's again would distort them.
        if (IsThermocoupleRow(record, type, n, usb)) {
            auto slot = SStatisticsSlot::Of(&record, n);
            if (value < slot->Min()) {
                slot->SetMin(value, now);
                slot->AddFlags(CF_NEW_MIN);
            }
            if (record.Value(3) > 0 && value > slot->Max()) {
                slot->SetMax(value, now);
                slot->AddFlags(CF_NEW_MAX);
            }
            minShown = record.Min(n);
            maxShown = record.Max(n);
        } else {
            minShown = ScaleLinear(record.Min(n), nums);
            maxShown = ScaleLinear(record.Max(n), nums);
        }
        std::string valueText;
        const bool idChip = IsIdChipRow(type, usb);
        char buf[64];
        // The format pointer stays null for this row, which leaves its minimum, maximum and time
        // cells untouched.
        if (type == KIND_COUNTER && n == 1) {
            valueText = FormatNumber(value, ViewFormat(1));
        } else if (type == KIND_AD_CONVERTER && variant == 1) {
            valueText = info->GetSubItem(SUB_UNIT).empty() ? CompassPointText(std::clamp(record.Value(0), 0, 15))
                                                           : FormatNumber(value, ViewFormat(1));
            minMaxFormat = "%0.4f";
        } else if (idChip && readCycles > 3) {
            // The value is replaced by the node count, so bar, limits and instrument work with the
            // number shown. With 6 nodes and an 850 ms cycle the cell reads "5 (850 ms)".
            const int others = std::max(LoadRelaxed(adapter.nNodesSeen) - 1, 0);
            std::snprintf(buf, sizeof buf, "%d (%d ms)", others, std::max(LoadRelaxed(adapter.nCycleMs), 0));
            valueText = buf;
            value = others;
            minMaxFormat = "%d";
        } else if (idChip && !usb && viewType != 0) {
            std::snprintf(buf, sizeof buf, "%d (%d ms)", std::max(LoadRelaxed(adapter.nNodesSeen) - 1, 0),
                          std::max(LoadRelaxed(adapter.nCycleMs), 0));
            valueText = buf;
            minMaxFormat = "%0.4f";
        } else {
            minMaxFormat = usb ? ViewFormat(1) : ViewFormat(0);
            valueText = FormatNumber(value, minMaxFormat);
        }
        WriteCell(grid, node, SUB_VALUE, valueText);
        if (minMaxFormat) {
            WriteCell(grid, node, SUB_MIN, FormatNumber(minShown, minMaxFormat));
            WriteCell(grid, node, SUB_MAX, FormatNumber(maxShown, minMaxFormat));
        }
        if (n == 0)
            SetChannelIcon(grid, node, record, type, variant);
        if (minMaxFormat && !KindIsCounter(type, variant, n)) {
            WriteCell(grid, node, SUB_MIN_TIME, TimeText(record.MinTime(n)));
            WriteCell(grid, node, SUB_MAX_TIME, TimeText(record.MaxTime(n)));
        }
    }

    const double percent = BarPercent(value, nums.scaleStart, nums.scaleEnd);
    record.SetBar(n, percent);
    WriteCell(grid, node, SUB_BAR, BarText(percent));

    // An adapter with errors switches the limit checks off, and so do two or more node errors on
    // an ordinary row. A single error leaves the lower check, and an adapter's own chip row keeps
    // it at higher counts too. The option then removes the lower check from serial chip rows, even
    // at zero errors.
    int checks = LIMITS_NONE;
    if (LoadRelaxed(adapter.nErrors) == 0) {
        if (age <= 0)
            checks = LIMITS_BOTH;
        else if (age == 1 || IsIdChipRow(type, usb))
            checks = LIMITS_LOWER;
        if (!usb && type == KIND_ADAPTER && IsOptionSet(OPT_LATE_SENSOR_CHECK))
            checks &= ~LIMITS_LOWER;
    }
    CheckLimits(grid, node, &record, n, value, percent, nums, checks);

    UpdateInstrument(*info, &record, n, value);
    // The flags are taken back last, after the value has been used; without other flags, the next
    // pass stops at the flag test until something new is signalled.
    record.RemoveFlags(n, CF_NEW_VALUE | CF_NEW_MIN | CF_NEW_MAX);
}

int UpdateRows(CTabulorixTree& grid, CTreeItem* root, int secondOfDay, bool usb) {
    if (!root || !root->GetInfo())
        return 0;
    if ((LoadRelaxed(gTVS.dwCategories) & CATS_TARVELIN) == 0)
        return 0;
    // The placeholder root of a tree without adapters ("Tarvelin 0") has no record of its own:
    // the first serial record would give it a node count and an enumeration time of 1970.
    if (root->GetInfo()->m_strText == "Tarvelin 0")
        return 0;
    SAdapterInfo* adapter = AdapterOf(grid, root, usb);
    if (!adapter)
        return 0;
    CRedrawLock redraw(grid);
    WriteTarvelinRootCells(grid, root, *adapter, usb);
    const int sliderRow = LoadRelaxed(gTVS.nSliderRow);
    ForEachItemIn(grid, root, [&](CTreeItem* node) {
        // A negative slider row means that no row is held back. The row it names is skipped
        // entirely, so its switch state is not carried over and no sample is stored in that pass.
        if (node == root || (sliderRow >= 0 && node->m_nRow == sliderRow))
            return;
        FormatTarvelinRow(grid, node, *adapter, usb, secondOfDay);
    });
    return LoadRelaxed(adapter->nCycleMs);
}

} // namespace

std::string CompassPointText(int point) {
    // Clamping keeps the string id in range: point 17 is treated as 15 and gives 20811.
    return Str(20796 + std::clamp(point, 0, 15));
}

int UpdateTarvelinRows(CTabulorixTree& grid, CTreeItem* root, int, int secondOfDay) {
    return UpdateRows(grid, root, secondOfDay, false);
}

int UpdateTarvelinUsbRows(CTabulorixTree& grid, CTreeItem* root, int, int secondOfDay) {
    return UpdateRows(grid, root, secondOfDay, true);
}
