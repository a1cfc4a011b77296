// The Kalendro root: the rows that need no hardware (sun, moon, tide) and the timers counting
// through day, week, month and year.

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "core/calendar/Calendar.h"
#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "devtree/DeviceTree.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/TreeText.h"
#include "grid/DaySelection.h"
#include "grid/GridLiveServices.h"
#include "grid/TabulorixTree.h"
#include "grid/TreeLock.h"

namespace {

constexpr int kWeekdayStringId = 29791; // "Mo" .. "So" of the program's language
// Indexes 0 to 3 are the sky rows, 4 to 7 the fixed timers, and 8 to 15 are left for entries the
// user adds.
constexpr int kFirstAddedEntry = 8;
constexpr int kKalendroRecords = 16;

// Month 0, which callers pass when the date could not be found, falls to the default and counts 30
// days.
int DaysOfMonth(int month, int year) {
    switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
        return 31;
    case 2:
        return IsLeapYear(year) ? 29 : 28;
    default:
        return 30;
    }
}

// The local date of the program clock; false when it cannot be converted.
bool LocalNow(std::tm& tm) {
    const std::time_t t = static_cast<std::time_t>(ProgramClock().Now());
    return localtime_r(&t, &tm) != nullptr;
}

// The date whose calendar the rows show. A stored day is the date of its folder's name (a year
// folder: the first day the tree shows); without a folder, today on the program clock. Only the
// date fields and the weekday are set.
bool ShownDate(const CTabulorixTree& tree, const char* dayFolder, std::tm& tm) {
    if (!dayFolder)
        return LocalNow(tm);
    // Trailing separators are cut first, otherwise the last path component would be empty and no
    // date could be read from it.
    std::string_view path(dayFolder);
    while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.remove_suffix(1);
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    int year = 0, month = 0, day = 0;
    if (ParseDayFileDate(name, year, month, day)) {
        tm = std::tm{};
        // std::tm counts years from 1900 and months from 0: 5 March 2024 is stored as 124, 2, 5.
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_wday = WeekdayOf(year, month, day);
        return true;
    }
    // Reached when the folder's name is not a date. The first shown day stands in if the tree
    // shows a period, and today is the last resort.
    if (tree.m_nShownPeriod != 0 && tree.m_tShownDay > 0) {
        const std::time_t t = static_cast<std::time_t>(tree.m_tShownDay);
        return localtime_r(&t, &tm) != nullptr;
    }
    return LocalNow(tm);
}

// The sun, moon and tide rows: unit, range, scale start, scale end, zero point, end value.
struct SSkyRow {
    EKind type;
    const char* unit;
    std::uint32_t range;
    double scaleStart, scaleEnd, zero, end;
};
// The position in this table is also the row index, and entry 3 must stay the tide, since added
// tide entries take their header from it. Range divides the span from zero point to end value: 360
// / 36000 gives steps of 0.01 degrees, the tide's 200 / 200 steps of 1.
constexpr SSkyRow kSkyRows[] = {
    {KIND_SUN_AZIMUTH, "°", 36000, 0, 360, 0, 360},
    {KIND_SUN_ELEVATION, "°", 36000, -18, 90, -180, 180},
    {KIND_MOON_PHASE, "%", 10000, 0, 100, 0, 100},
    {KIND_TIDE, "%", 200, -100, 100, -100, 100},
};

// Fields not set here stay zero, including variant and reduced mark, so InsertDeviceItem gives
// these rows a storage. Copying one byte less than the array keeps the unit terminated.
SStoreHeader SkyHeader(const SSkyRow& r) {
    SStoreHeader h{};
    h.nCategory = CAT_KALENDRO;
    h.nImage = 46;
    std::strncpy(h.szUnit, r.unit, sizeof h.szUnit - 1);
    h.dwRange = r.range;
    h.dScaleStart = r.scaleStart;
    h.dScaleEnd = r.scaleEnd;
    h.dZeroPoint = r.zero;
    h.dEndValue = r.end;
    return h;
}

// Two hex digits of index, ten zeros and two hex digits of type make the 14 characters
// InsertDeviceItem expects. Index 10 starts the ID with "0A", which AddKalendroEntry reads back.
// The ID is also part of the settings key, so changing its form would orphan saved rows.
std::string KalendroId(int index, int type) {
    return Fmt("%02X%010X%02X", index, 0, type);
}

// Sun and moon rows cannot be added. The range test needs the four timer kinds to have consecutive
// codes.
bool IsAddableKalendroType(EKind type) {
    return (type >= KIND_TIMER_DAILY && type <= KIND_TIMER_YEARLY) || type == KIND_TIDE;
}

} // namespace

// Builds one timer row. The period's length and limits follow the date being shown, so a stored
// February gets that month's days and not today's. Returns null for a missing parent, a kind that
// is no timer or a negative index.
CTreeItem* CDeviceTree::InsertKalendroNode(const char* dayFolder, CTreeItem* parent, int index, EKind type) {
    if (!parent || type < KIND_TIMER_DAILY || type > KIND_TIMER_YEARLY || index < 0)
        return nullptr;
    const bool stored = dayFolder != nullptr;
    std::tm now{};
    const bool haveNow = ShownDate(m_tree, dayFolder, now);
    const int year = haveNow ? now.tm_year + 1900 : 0;
    const int month = haveNow ? now.tm_mon + 1 : 0;

    CTreeWriteLock lock(m_tree.Lock());
    auto info = std::make_unique<CItemInfo>();
    info->m_nHelpId = static_cast<int>(GetKindNameId(type, 0, 0));
    info->m_strText = Fmt("%02d", index + 1);
    const std::string id = KalendroId(index, type);
    info->m_pStorage.reset(
        new CStorage(dayFolder, nullptr, ChannelIdText(id, 0).c_str(), STORE_DAY_SLOTS, type, 0, 0, 1));

    const COLORREF colour = GetKindDefaultColor(type, 0, 0);
    const int yearDays = IsLeapYear(year) ? 366 : 365;
    SRowCellRequest request;
    request.type = type;
    request.keyPath = RowKeyPath(RowKeyFolder(CAT_KALENDRO, 0, ""), id, 0);
    request.storedDay = stored;
    request.lastValue = m_tree.GetColumnCount() > 1 ? m_tree.GetColumnCount() - 1 : 25;
    request.store = info->m_pStorage.get();
    request.timeLimits = true;
    // Column numbers count from 1 here, while GetSubItem counts from 0: case 1 is the ID that
    // AddKalendroEntry reads as subitem 0.
    request.defaultText = [&](int i) -> std::string {
        // Full scale of the timer: hours for the daily one, days for the others. February 2024
        // gives 29, the year 2024 gives 366.
        const int days = type == KIND_TIMER_DAILY     ? 24
                         : type == KIND_TIMER_WEEKLY  ? 7
                         : type == KIND_TIMER_MONTHLY ? DaysOfMonth(month, year)
                                                      : yearDays;
        switch (i) {
        case 1:
            return id;
        case 3:
            return GetKindDefaultName(type, 0, 0);
        case 4:
            return GetKindGroupText(type, 0, 0);
        case 5:
            return GetKindLocationText(ADAPTER_NONE, type, 0, 0, 0);
        case 6:
            return gTVS.nViewType == 0 ? "0.00" : "0.0000";
        case 7:
            return type == KIND_TIMER_DAILY ? "h" : "d";
        case 8:
        case 11:
            return "0";
        case 9:
            return "0 %";
        case 10:
        case 12:
            return Fmt("%d", days);
        // A thousand steps for each hour or day: a month of 31 days gives 31000.
        case 13:
            return Fmt("%d", days * 1000);
        case 14:
            // Start of the period as text, with its end in case 16. The weekly pair is written
            // with fixed day names, not with the names from the string table.
            return type == KIND_TIMER_DAILY    ? std::string("00:00")
                   : type == KIND_TIMER_WEEKLY ? std::string("Mo, 00:00")
                                               : Fmt("01.01.%04d 00:00", year);
        case 16:
            return type == KIND_TIMER_DAILY    ? std::string("23:59")
                   : type == KIND_TIMER_WEEKLY ? std::string("So, 23:59")
                                               : Fmt("31.12.%04d 23:59", year);
        case 17:
            return type == KIND_TIMER_DAILY ? Str(20981) : std::string();
        case 22:
            return Hex6(colour);
        case 23:
            return "A0A0FF";
        case 24:
            return "6F6F6F";
        case 25:
            return Hex6(GetContrastTextColor(colour));
        default:
            return std::string();
        }
    };
    FillRowCells(request, *info);
    info->m_nFlags = 0; // timers keep no marks
    info->m_nImage = GetKindImage(type, 0, 0);
    info->m_nCaps = GetKindFlags(type, 0, 0, stored);

    // A stored day must not overwrite the live records, and the index bound protects the array of
    // 16.
    if (!stored && index < kKalendroRecords) {
        // The parser is an optional service; without it both limits are 0.
        const auto& parse = GridLiveServices().ParseTimerText;
        double start = parse ? parse(type, info->GetSubItem(COL_LOWER_LIMIT - 1)) : 0.0;
        double end = parse ? parse(type, info->GetSubItem(COL_UPPER_LIMIT - 1)) : 0.0;
        if (type == KIND_TIMER_YEARLY) {
            // A date (days since 30 December 1899) becomes the day of the year counted from 0.
            const double newYear = DayNumber(year, 1, 1) - 2415019;
            // Values up to 366 are taken as days of the year already. For 2024, newYear is 45292:
            // "01.01.2024 00:00" becomes 0 and "31.12.2024 23:59" just under 366.
            if (start > 366)
                start -= newYear;
            if (end > 366)
                end -= newYear;
        }
        SNodeInfo& rec = gTVS.aKalendroNodes[index];
        // Relaxed atomic stores keep a concurrent reader from seeing half a value, but start and
        // end are not published as a pair.
        StoreRelaxed(rec.adTimer[0], start);
        StoreRelaxed(rec.adTimer[1], end);
        // Minimum starts at the top of the 32-bit range and maximum at the bottom, so the first
        // value compared with them can replace both.
        rec.SetMin(0, 2147483647.0);
        rec.SetMax(0, -2147483648.0);
    }
    CTreeItem* item = m_tree.InsertItem(parent, std::move(info), true);
    m_tree.RefreshRow(item);
    return item;
}

// Inserts the root first, then the fixed rows, then the user's entries, and fills the date cell
// last. The write lock is held throughout, and the row inserters take it again, so it has to allow
// nesting on one thread.
CTreeItem* CDeviceTree::InsertKalendroRoot(const char* dayFolder) {
    CTreeWriteLock lock(m_tree.Lock());
    const std::string key = GetRegKeyName(CAT_KALENDRO);
    auto info = std::make_unique<CItemInfo>();
    const auto cb0 = key.empty() ? std::nullopt : ReadRowValue(key, "CB0");
    const int flags = cb0 ? RegTextToInt(*cb0) : 0;
    // A number outside 0 to 65535 counts as no flags: 70000 gives 0.
    info->m_nFlags = flags >= 0 && flags <= 65535 ? static_cast<std::uint32_t>(flags) : 0;
    info->m_strText = Str(20315);
    info->m_nHelpId = 19192;
    info->m_nImage = 44;
    CTreeItem* root = m_tree.InsertRootItem(std::move(info));
    if (!root)
        return nullptr;
    SetRootCell(root, COL_GROUP - 1, Str(20140));
    SetRootCell(root, COL_LOCATION - 1, GetKindLocationText(ADAPTER_NONE, KIND_SYSTEM, 0, 0, 0));
    SetRootColours(root, key);

    for (int i = 0; i < 4; ++i)
        InsertDeviceItem(ADAPTER_NONE, dayFolder, root, nullptr, i, kSkyRows[i].type, SkyHeader(kSkyRows[i]), 0);
    // Adding i to the daily kind walks daily, weekly, monthly, yearly, which again needs
    // consecutive codes.
    for (int i = 0; i < 4; ++i)
        InsertKalendroNode(dayFolder, root, 4 + i, static_cast<EKind>(KIND_TIMER_DAILY + i));
    // Entries the user added keep their index and come back while their keys exist.
    const std::string folder = RowKeyFolder(CAT_KALENDRO, 0, "");
    // Each free index is tried with the five addable kinds, and the first key found wins, so an
    // index brings back at most one row. Gaps left by removed entries stay gaps.
    for (int index = kFirstAddedEntry; index < kKalendroRecords; ++index)
        for (EKind type : {KIND_TIMER_DAILY, KIND_TIMER_WEEKLY, KIND_TIMER_MONTHLY, KIND_TIMER_YEARLY, KIND_TIDE})
            if (Settings().KeyExists(RowKeyPath(folder, KalendroId(index, type), 0))) {
                if (type == KIND_TIDE)
                    InsertDeviceItem(ADAPTER_NONE, dayFolder, root, nullptr, index, type, SkyHeader(kSkyRows[3]), 0);
                else
                    InsertKalendroNode(dayFolder, root, index, type);
                break;
            }

    std::tm now{};
    const bool converted = ShownDate(m_tree, dayFolder, now);
    if (!dayFolder)
        SetRootCell(root, COL_UNIT - 1, "°");
    // tm_wday starts at Sunday = 0, the strings at Monday: Monday 1 becomes 0, Sunday 0 becomes 6.
    // Without a date the cell shows entry 5 and week 0.
    const int weekday = converted ? (now.tm_wday + 6) % 7 : 5;
    const int week = converted ? GetIsoWeek(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday) : 0;
    SetRootCell(root, COL_BAR - 1, Fmt("%s, KW%02d", Str(kWeekdayStringId + weekday).substr(0, 15).c_str(), week));
    m_tree.RefreshRow(root);
    return root;
}

// Adds a live entry at the lowest free index from 8 to 15 and returns that index, or -1 for a
// missing root, a kind that cannot be added or when all eight places are taken.
int CDeviceTree::AddKalendroEntry(CTreeItem* root, EKind type) {
    if (!root || !IsAddableKalendroType(type))
        return -1;
    CTreeWriteLock lock(m_tree.Lock());
    // The indexes in use are the first two digits of the children's IDs.
    bool used[kKalendroRecords] = {};
    for (const auto& child : root->m_Children) {
        const CItemInfo* info = child->GetInfo();
        if (!info)
            continue;
        // Cutting to two digits keeps the rest of the ID out of the number: "0A00..." gives 10.
        // Text that is not hex reads as 0, an index the search below never hands out.
        const int index = static_cast<int>(std::strtol(info->GetSubItem(0).substr(0, 2).c_str(), nullptr, 16));
        if (index >= 0 && index < kKalendroRecords)
            used[index] = true;
    }
    for (int index = kFirstAddedEntry; index < kKalendroRecords; ++index) {
        if (used[index])
            continue;
        if (type == KIND_TIDE)
            InsertDeviceItem(ADAPTER_NONE, nullptr, root, nullptr, index, type, SkyHeader(kSkyRows[3]), 0);
        else
            InsertKalendroNode(nullptr, root, index, type);
        return index;
    }
    return -1;
}
