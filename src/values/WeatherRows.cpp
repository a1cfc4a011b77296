/*
 * Shows the weather station's values in their rows. UpdateWeatherRows prepares the extremes and
 * walks the rows; FormatWeatherRow fetches each value in the unit named by the row's unit cell,
 * checks that it is present and fresh, then stores, prints and tests it against the limits.
 * Extremes, flags and age live in the one station record in gTVS, indexed by the row's channel.
 * The installed hooks give other code access to the same extremes and let a reset set a new rain
 * base.
 */
#include "values/WeatherRows.h"

#include <atomic>
#include <cstdio>

#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "grid/TabulorixTree.h"
#include "phone/WeatherThread.h"
#include "values/LiveRowTools.h"
#include "values/ResetItemValues.h"
#include "values/SaveItemCell.h"

namespace {

constexpr EKind kRainCode = KIND_WS_RAIN;
constexpr double kStoreLimit = 9999999.0;

// Value codes grouped by the unit texts they accept.
bool IsTemperature(int type) {
    switch (type) {
    case KIND_WS_INDOOR_TEMPERATURE:
    case KIND_WS_INDOOR_DEW_POINT:
    case KIND_WS_OUTDOOR_TEMPERATURE:
    case KIND_WS_OUTDOOR_DEW_POINT:
    case KIND_WS_WIND_CHILL:
        return true;
    default:
        return false;
    }
}

SWeatherState& Station() {
    return gTVS.g_WeatherStation;
}

// The station record starts its extremes so that any value replaces them.
void StartStatistics(SWeatherState& ws) {
    // Done once per station record, since a second run would discard the extremes kept so far.
    // SlotOf calls this too, because a statistics lookup can come before the first walk.
    if (LoadRelaxed(ws.bStatisticsStarted))
        return;
    for (int i = 0; i < WEATHER_ROWS; ++i) {
        StoreRelaxed(ws.adMin[i], kMinStart);
        StoreRelaxed(ws.adMax[i], kMaxStart);
    }
    StoreRelaxed(ws.bStatisticsStarted, 1);
}

std::optional<SStatisticsSlot> SlotOf(const CTabulorixTree& grid, const CTreeItem* row) {
    const int n = grid.GetChannelIndex(row);
    // The channel indexes the station's arrays, so a row outside them has no slot. The slot holds
    // pointers into the station record, and writing through it changes the record directly.
    if (n < 0 || n >= WEATHER_ROWS)
        return std::nullopt;
    SWeatherState& ws = Station();
    StartStatistics(ws);
    SStatisticsSlot s;
    s.pMin = &ws.adMin[n];
    s.pMax = &ws.adMax[n];
    s.pMinTime = &ws.atMinTime[n];
    s.pMaxTime = &ws.atMaxTime[n];
    s.pFlags = &ws.adwFlags[n];
    s.pRecord = grid.GetChannelRecord(row);
    s.nChannel = n;
    return s;
}

void FormatWeatherRow(CTabulorixTree& grid, CTreeItem* node, int secondOfDay) {
    CItemInfo* info = node->GetInfo();
    const int n = grid.GetChannelIndex(node);
    if (n < 0 || n >= WEATHER_ROWS)
        return;
    SWeatherState& ws = Station();
    const int type = grid.GetItemType(node);
    const SRowNumbers nums = ReadRowNumbers(*info);
    const int unit = WeatherUnitCode(type, info->GetSubItem(SUB_UNIT));
    // The rain amount is counted from a base; the other quantities are fetched with 0.0.
    const double base = type == kRainCode ? LoadRelaxed(gTVS.aWeatherNodes[0].adParam[0]) : 0.0;
    // The station gave the row's quantity with an accepted record (a quantity derived from two
    // fields needs both).
    bool given = false;
    double v = GetWeatherValue(static_cast<std::uint32_t>(type), unit, base, &given);
    const int age = LoadRelaxed(ws.nAge);
    ApplyStaleColor(grid, node, age);
    // Without a value the row ends here: no sample is stored, and neither extremes nor limits see
    // a number the station did not give.
    if (!DeviceValueGate(grid, node, {given, FreshAt(age)}))
        return;

    // Rows without a store skip this. With zero point -20, end value 80 and range 1000, a value of
    // 30 is stored as 50 x 1000 / 100 = 500. A value beyond the limit is replaced by 0, and the
    // cell, bar and limit test below work with that 0 too.
    if (info->m_pStorage) {
        if (v < -kStoreLimit || v > kStoreLimit)
            v = 0;
        // The store keeps the value mapped back through the row's scaling; a row whose end
        // value equals its zero point has no such mapping and stores nothing.
        if (nums.end != nums.zero)
            PutSample(*info, secondOfDay, (v - nums.zero) * nums.range / (nums.end - nums.zero));
    }
    WriteCell(grid, node, SUB_VALUE, FormatNumber(v, ViewFormat(1)));
    UpdateInstrumentWithFlags(*info, ws.adwFlags[n], v);

    const double percent = BarPercent(v, nums.scaleStart, nums.scaleEnd);
    // Alarm marks and their end test use one word, the station record's.
    CheckLimitsWithFlags(grid, node, ws.adwFlags[n], v, percent, nums, age < 2 ? LIMITS_BOTH : LIMITS_NONE, 2.0);

    // In view type 4 the extremes are neither updated nor written by this pass.
    if (LoadRelaxed(gTVS.nViewType) != 4)
        if (auto slot = SlotOf(grid, node))
            KeepAndShowMinMax(grid, node, *slot, v, "%0.4f");
    StoreRelaxed(ws.dPercent, percent);
    WriteCell(grid, node, SUB_BAR, PlainBarText(percent));
}

} // namespace

int WeatherUnitCode(int type, std::string_view unitText) {
    // The result is the unit argument of GetWeatherValue. It is -1 when the text is not listed for
    // the quantity: a pressure row gives 55 for "mmHg" and -1 for "hPa". A unit that belongs to
    // another quantity gives -1 as well.
    const std::string_view u = Prefix(unitText, 15);
    if (IsTemperature(type)) {
        if (u == "°F")
            return 0;
        if (u == "K")
            return 1;
        if (u == "°R")
            return 3;
        return -1;
    }
    switch (type) {
    case KIND_WS_PRESSURE:
        return u == "mmHg" ? 55 : u == "inHg" ? 56 : -1;
    case KIND_WS_WIND_SPEED:
    case KIND_WS_WIND_GUST:
        return u == "kts" ? 28 : u == "km/h" ? 29 : -1;
    case kRainCode:
        return u == "inch" ? 59 : -1;
    case KIND_WS_CLOUD_BASE:
        return u == "ft" ? 53 : -1;
    case KIND_WS_SOLAR_RADIATION:
        return u == "W/m²" ? 60 : u == "lx" ? 61 : -1;
    default:
        return -1;
    }
}

int UpdateWeatherRows(CTabulorixTree& grid, CTreeItem* root, int, int secondOfDay) {
    if (!root || !root->GetInfo())
        return 0;
    SWeatherState& ws = Station();
    StartStatistics(ws);
    char key[32];
    // A negative state is shown as 0.
    std::snprintf(key, sizeof key, "%d", std::max(LoadRelaxed(ws.nState), 0));
    WriteCell(grid, root, SUB_KEY, key);
    // Held until the function returns, so it covers the whole walk.
    CRedrawLock redraw(grid);
    ForEachItemIn(grid, root, [&](CTreeItem* node) {
        if (node != root)
            FormatWeatherRow(grid, node, secondOfDay);
    });
    return 1;
}

void InstallWeatherRowServices() {
    RegisterStatisticsLookup(CAT_WEATHER, [](const CTabulorixTree& grid, const CTreeItem*, const CTreeItem* row) {
        return SlotOf(grid, row);
    });
    // The rain row's reset makes the station's current rain total the new base and keeps it
    // in the row's settings.
    RegisterCounterReset(CAT_WEATHER, [](ECounterStep step, SCounterReset& r) {
        // False tells the caller that nothing was done here; that holds for the other steps and
        // for rows other than rain.
        if (step != ECounterStep::Reset || r.type != kRainCode)
            return false;
        // Fetched with base 0.0, so that the earlier base does not enter the new one.
        const double rain = GetWeatherValue(kRainCode, -1, 0.0);
        // The record takes the full number at once, while the settings get it with four decimals:
        // 25.4 is saved as "25.4000".
        StoreRelaxed(r.record->adParam[0], rain);
        char text[64];
        std::snprintf(text, sizeof text, "%0.4f", rain);
        SaveItemCell(r.grid, r.row, SAVE_INIT, text);
        return true;
    });
}

void ReleaseWeatherRowServices() {
    // Empty functions under the same category take the place of both hooks.
    RegisterStatisticsLookup(CAT_WEATHER, {});
    RegisterCounterReset(CAT_WEATHER, {});
}
