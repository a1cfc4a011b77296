/*
 * Turns stored position texts, screen sizes and device counters into window rectangles, view masks
 * and title texts. The rectangle functions read the text PositionText writes, fall back to a
 * default when it is unusable, and then correct the result against the screen and the monitor
 * under it. WriteViewStateDefaults and ApplyDeviceCategories are the ones that write to the global
 * state. The first assigns the collapsed masks outright while the second only sets or clears bits
 * in them, so the defaults have to be written first.
 */
#include "ui/FrameGeometry.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/calendar/Calendar.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StrFormat.h"
#include "grid/ColumnSets.h"

namespace {

// On failure rc may already hold the first few numbers, so callers must replace or ignore it. Text
// after the fourth number is not noticed.
bool ParseFour(const std::string& text, SWindowRect& rc) {
    return std::sscanf(text.c_str(), "%d %d %d %d", &rc.x, &rc.y, &rc.width, &rc.height) == 4;
}

// Right and bottom are one past the last pixel: 100, 50 with size 300 x 200 gives 100, 50, 400,
// 250.
SRect ToRect(const SWindowRect& rc) {
    return {rc.x, rc.y, rc.x + rc.width, rc.y + rc.height};
}

// Without a callback the rectangle counts as visible, so ClampOffMonitor is skipped.
bool OnMonitor(const SScreenFacts& screen, const SWindowRect& rc) {
    return screen.onMonitor ? screen.onMonitor(ToRect(rc)) : true;
}

// Keeps at least 64 pixels of the window on the screen.
void KeepOnScreen(SWindowRect& rc, int sw, int sh) {
    rc.x = std::min(rc.x, sw - 64);
    rc.y = std::min(rc.y, sh - 64);
    // The size is raised before the left and top limits are applied, because those depend on it.
    // With width 240 on a 1920 screen x may run from -176 to 1856, so x = -500 becomes -176 and
    // the right edge lands at 64.
    rc.width = std::max(rc.width, 64);
    rc.height = std::max(rc.height, 64);
    rc.x = std::max(rc.x, 64 - rc.width);
    // Takes effect only when the left limit has just pushed x past the right one, which needs a
    // screen narrower than 64 pixels. The right limit wins then.
    if (rc.x >= sw - 64)
        rc.x = sw - 64;
    rc.y = std::max(rc.y, 64 - rc.height);
    if (rc.y >= sh - 64)
        rc.y = sh - 64;
}

// Clamps into lo..hi; the low edge wins when the range is empty.
int ClampLow(int v, int lo, int hi) {
    // std::clamp is undefined when lo is above hi. Here 50 in the range 0..-40 first becomes -40
    // and then 0.
    return std::max(std::min(v, hi), lo);
}

void ClampOffMonitor(SWindowRect& rc, int sw, int sh) {
    // Moves the window into the left half of the primary screen with at least 200 pixels below its
    // top edge: on 1920 x 1080, x ends in 0..960 and y in 0..880.
    rc.x = ClampLow(rc.x, 0, sw / 2);
    rc.y = ClampLow(rc.y, 0, sh - 200);
    rc.width = ClampLow(rc.width, 0, sw);
    rc.height = ClampLow(rc.height, 0, sh);
}

SWindowRect DefaultRect(const SScreenFacts& screen) {
    const SRect& d = screen.defaultRect;
    return {d.left, d.top, d.Width(), d.Height()};
}

// The default rectangle of a view type, raised to 64 pixels and kept on the screen.
SWindowRect DefaultViewRect(const SScreenFacts& screen) {
    SWindowRect rc = DefaultRect(screen);
    const int sw = screen.screenWidth, sh = screen.screenHeight;
    rc.x = std::min(rc.x, sw - 64);
    rc.y = std::min(rc.y, sh - 64);
    if (rc.width < 65)
        rc.width = 64;
    if (rc.height < 65)
        rc.height = 64;
    // Uses the raised size: an empty default rectangle is 64 pixels wide by now, so its lowest x
    // is 0.
    rc.x = std::min(std::max(rc.x, 64 - rc.width), sw - 64);
    rc.y = std::min(std::max(rc.y, 64 - rc.height), sh - 64);
    return rc;
}

} // namespace

int ViewTypeFromText(const std::string& text) {
    int v = 0;
    // Only the leading number counts, so "3abc" gives 3; text without a number gives 0.
    if (std::sscanf(text.c_str(), "%d", &v) != 1)
        return 0;
    if (v >= 4)
        return 4;
    return v >= 1 ? v : 0;
}

SFirstPlacement FirstWindowPlacement(bool keyOpened, const std::optional<std::string>& vt, int currentViewType,
                                     const std::function<std::optional<std::string>(int)>& position,
                                     SWindowRect proposed, const SScreenFacts& screen) {
    SFirstPlacement out;
    out.nViewType = currentViewType;
    const int sw = screen.screenWidth, sh = screen.screenHeight;
    // Only the proposed size is taken over; the origin starts at 0, 0.
    SWindowRect rc{0, 0, proposed.width, proposed.height};
    if (keyOpened) {
        if (vt)
            out.nViewType = ViewTypeFromText(*vt);
        // The view type must be settled first, since it selects which stored position is read.
        const std::optional<std::string> text = position ? position(out.nViewType) : std::nullopt;
        // Text of ten characters or fewer is rejected before parsing: "0 0 640 480" is read, "0 0
        // 64 480" is not.
        SWindowRect stored;
        if (!text) {
            out.bNoStoredPosition = true;
            rc = DefaultRect(screen);
        } else if (text->size() > 10 && ParseFour(*text, stored)) {
            // On a 1920 x 1080 screen "-50 1000 2500 700" becomes x 0, y 1000, width 1920, height
            // 700. std::clamp needs screen sizes that are not negative.
            rc.x = std::clamp(stored.x, 0, sw);
            rc.width = std::clamp(stored.width, 0, sw);
            rc.y = std::clamp(stored.y, 0, sh);
            rc.height = std::clamp(stored.height, 0, sh);
        } else {
            // Unusable text is reported like a missing one, but gets a fixed size per view type at
            // the top left instead of the desktop's default rectangle.
            out.bNoStoredPosition = true;
            rc.x = rc.y = 0;
            rc.width = out.nViewType == 0 ? 240 : out.nViewType == 1 ? 752 : out.nViewType == 2 ? 1072 : 1280;
            rc.height = 640;
        }
    }
    KeepOnScreen(rc, sw, sh);
    // Tested after KeepOnScreen, because its corrections may have moved the window back onto a
    // monitor.
    if (!OnMonitor(screen, rc))
        ClampOffMonitor(rc, sw, sh);
    out.rc = rc;
    return out;
}

std::optional<SWindowRect> ViewModeRect(int viewType, const std::optional<std::string>& stored, bool maximised,
                                        int consumptionWidth, const SScreenFacts& screen) {
    const int sw = screen.screenWidth, sh = screen.screenHeight;
    // This return comes before the monitor limits and the type 4 width are applied.
    if (!stored)
        return DefaultViewRect(screen);
    SWindowRect rc;
    // A maximised frame gets the default even when the text is good. The length limit is one lower
    // than in FirstWindowPlacement, so ten characters are accepted here.
    if (!(stored->size() > 9 && ParseFour(*stored, rc) && !maximised))
        rc = DefaultViewRect(screen);
    int leftLimit = 0, rightLimit = 0;
    if (OnMonitor(screen, rc)) {
        const SRect monitor = screen.monitorOf ? screen.monitorOf(ToRect(rc)) : SRect{0, 0, sw, sh};
        leftLimit = monitor.left;
        rightLimit = monitor.right;
    } else {
        ClampOffMonitor(rc, sw, sh);
        // Off every monitor the rectangle's own edges become the limits. With x 500 and width 800
        // they are 500 and 1300, so a type 4 width of 1100 is cut to 800.
        leftLimit = rc.x;
        rightLimit = rc.x + rc.width;
    }
    // Checked before the type 4 width is set, so an empty stored rectangle leaves the window alone
    // for that type too.
    if (rc.width < 1 || rc.height < 1)
        return std::nullopt;
    if (viewType == 4)
        rc.width = consumptionWidth;
    // The limit is the whole width of the monitor, not the space right of x, and x is not moved. A
    // negative consumptionWidth ends as 0.
    rc.width = std::max(std::min(rc.width, rightLimit - leftLimit), 0);
    return rc;
}

SWindowRect ClampToMonitor(SWindowRect rc, const SRect& monitor) {
    rc.width = std::max(rc.width, 64);
    rc.height = std::max(rc.height, 64);
    // The size is never reduced. On a monitor 0..1920 an 800 wide window at 1500 moves to 1120,
    // while a 2500 wide one has an empty range and is aligned to the left edge.
    rc.x = ClampLow(rc.x, monitor.left, monitor.right - rc.width);
    rc.y = ClampLow(rc.y, monitor.top, monitor.bottom - rc.height);
    return rc;
}

std::string PositionText(const SWindowRect& rc) {
    // The order must match ParseFour: position, then size, not the far edges.
    return FormatText("%d %d %d %d", rc.x, rc.y, rc.width, rc.height);
}

bool IsSavedAtDestroy(const SWindowRect& rc) {
    // Both limits are strict: 150 is not saved, 151 is.
    return rc.width > 150 && rc.height > 150;
}

void WriteViewStateDefaults(SGlobalState& state) {
    // Indexed by view type like kDefaultViewMasks; a further type needs an entry in both and a
    // higher loop bound.
    static constexpr std::uint32_t kCollapsed[5] = {0xFFFF5D, 0xFFFF71, 0xFFFF71, 0xFFFF5D, 0xFFFF71};
    for (int t = 0; t < 5; ++t) {
        state.g_ViewState[t].dwVisibleColumns = kDefaultViewMasks[t];
        state.g_ViewState[t].dwCollapsed1 = kCollapsed[t];
    }
}

void ApplyDeviceCategories(SGlobalState& state) {
    struct SKind {
        std::int32_t SGlobalState::*counter;
        // The same bit is used in dwCategories and in the collapsed masks, so a category must sit
        // at the same position in both.
        std::uint32_t categoryBit;
        std::uint32_t factBit;
    };
    static const SKind kinds[] = {
        {&SGlobalState::nGsmDevices, CATS_PHONE, FACT_GSM_MODEM},
        {&SGlobalState::nGpsDevices, CATS_POSITION, FACT_GPS_FOUND},
        {&SGlobalState::nMeters, CATS_EDL, FACT_METER_FOUND},
        {&SGlobalState::nS0Adapters, CATS_S0, FACT_S0_FOUND},
    };
    auto forAllViews = [&state](auto fn) {
        for (SViewState& v : state.g_ViewState)
            fn(v.dwCollapsed1);
    };
    for (const SKind& k : kinds) {
        if (state.*k.counter >= 1) {
            state.dwCategories |= k.categoryBit;
            forAllViews([&](std::uint32_t& c) { c &= ~k.categoryBit; });
            // The atomic update keeps changes other threads make to the other bits. Relaxed order
            // promises nothing about when the masks written beside it become visible.
            state.dwFacts.fetch_or(k.factBit, std::memory_order_relaxed);
        } else {
            forAllViews([&](std::uint32_t& c) { c |= k.categoryBit; });
            state.dwFacts.fetch_and(~k.factBit, std::memory_order_relaxed);
        }
    }
    // Bit 6 of dwCategories is the Position category, so the house codes are never read from
    // the category word: they have a word of their own.
    if (state.nX10Devices >= 1) {
        state.dwFacts.fetch_or(FACT_X10_FOUND, std::memory_order_relaxed);
        // When a house code is already chosen, neither the codes nor the collapsed masks are
        // touched.
        if ((state.dwX10HouseCodes & X10_HOUSE_CODES) == 0) {
            state.dwX10HouseCodes |= X10_HOUSE_CODE_A;
            forAllViews([](std::uint32_t& c) { c &= ~(1u << 7); });
        }
    } else {
        state.dwFacts.fetch_and(~FACT_X10_FOUND, std::memory_order_relaxed);
        // Collapses sixteen bits, 7 to 22; bit 7 is the one cleared above for house code A.
        forAllViews([](std::uint32_t& c) { c |= 0xFFFFu << 7; });
    }
}

std::vector<std::string> DaySelectorEntries(const std::vector<std::string>& names, const std::string& today,
                                            const std::function<std::optional<std::string>(int, int, int)>& weekday) {
    std::vector<std::string> out{today};
    // Starts at 1 to leave out the newest folder; an empty list gives just the four today entries.
    for (std::size_t i = 1; i < names.size(); ++i) {
        const std::string& n = names[i];
        // The digit check also protects std::stoi, which throws on text without a number.
        if (n.size() != 8 || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const int year = std::stoi(n.substr(0, 4)), month = std::stoi(n.substr(4, 2)), day = std::stoi(n.substr(6, 2));
        // Only a coarse check: 20230230 passes here and is dropped only if weekday returns nothing
        // for it.
        if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31)
            continue;
        const std::optional<std::string> wd = weekday ? weekday(year, month, day) : std::nullopt;
        if (!wd)
            continue;
        // "20240305" with the weekday "Di" becomes "Di, 05.03.2024".
        out.push_back(
            FormatText("%s, %c%c.%c%c.%c%c%c%c", wd->c_str(), n[6], n[7], n[4], n[5], n[0], n[1], n[2], n[3]));
    }
    for (int i = 0; i < 3; ++i)
        out.push_back(today);
    return out;
}

std::string PeriodText(const SPeriodInput& in, const std::function<std::string(int, int, int)>& weekday,
                       const std::string& shortFormat, const std::string& longFormat) {
    auto wd = [&](int y, int m, int d) { return weekday ? weekday(y, m, d) : std::string(); };
    if (in.nShownPeriod >= 2) {
        // A year's window counts hours of the year and ends before its last one: 0 .. 8760 is
        // the whole of a common year, from 1 January 00:00 to 31 December 23:00.
        SYearCalendar cal{};
        // Built for the shown year, so that hours after February fall on the right date in leap
        // years.
        BuildYearCalendar(in.nYear, cal);
        auto end = [&](std::int64_t hourOfYear) {
            int hour = 0, day = 0, month = 0;
            HourOfYearToDate(cal, static_cast<int>(hourOfYear), hour, day, month);
            return FormatText("%s, %02d.%02d.%04d %02d:00, KW %d", wd(in.nYear, month, day).c_str(), day, month,
                              in.nYear, hour, GetIsoWeek(in.nYear, month, day));
        };
        // The maximum keeps an empty window, where tFirst equals tLast, from ending before it
        // starts.
        return "[" + end(in.tFirst) + " - " + end(std::max(in.tFirst, in.tLast - 1)) + "]";
    }
    // Seconds of the day are cut to whole minutes: 34200 gives 09:30 and 86399 gives 23:59.
    const int h1 = static_cast<int>(in.tFirst / 3600), m1 = static_cast<int>(in.tFirst / 60 % 60);
    const int h2 = static_cast<int>(in.tLast / 3600), m2 = static_cast<int>(in.tLast / 60 % 60);
    // The formats are table texts: they are used only when their conversions are the ones given.
    if (in.nClientWidth < 401) {
        // A format with other conversions would read arguments that do not match the four integers
        // passed.
        if (FormatSignature(shortFormat.c_str()) != "dddd")
            return FormatText("[%02d:%02d - %02d:%02d]", h1, m1, h2, m2);
        return FormatText(shortFormat.c_str(), h1, m1, h2, m2);
    }
    std::tm tm{};
    const std::time_t t = static_cast<std::time_t>(in.tShownDay);
    localtime_r(&t, &tm);
    const int y = tm.tm_year + 1900, mo = tm.tm_mon + 1, d = tm.tm_mday;
    const std::string w = wd(y, mo, d);
    // One string and eight integers: weekday, then week, day, month, year and two times. The
    // built-in format gives, for example, "[Di, KW10  05.03.2024 09:30 - 23:59]".
    const char* fmt = FormatSignature(longFormat.c_str()) == "sdddddddd"
                          ? longFormat.c_str()
                          : "[%s, KW%02d  %02d.%02d.%04d %02d:%02d - %02d:%02d]";
    return FormatText(fmt, w.c_str(), GetIsoWeek(y, mo, d), d, mo, y, h1, m1, h2, m2);
}

std::string TitleWithPeriod(const std::string& currentTitle, const std::string& period) {
    // An earlier period is replaced, so repeated calls do not pile up. Without a "[" find returns
    // npos and substr keeps the whole title.
    return currentTitle.substr(0, currentTitle.find('[')) + period;
}

int ToolTipStringId(int command, bool lineChartOpen, bool classChartOpen, bool chart3DOpen) {
    struct SRow {
        int nCommand, nString;
    };
    static constexpr SRow table[] = {
        {32800, 13313}, {32801, 13314}, {32802, 13315}, {32803, 13316}, {32830, 13324}, {32833, 13335},
        {32834, 13336}, {32854, 13346}, {32855, 13327}, {32858, 13340}, {32865, 13415}, {32866, 13416},
        {32871, 13322}, {57607, 13321}, {57609, 13320}, {57669, 13323}, {32848, 22014}, {32874, 13424},
    };
    switch (command) {
    case 32804:
        return lineChartOpen ? 13328 : 13317;
    case 32825:
        return classChartOpen ? 13329 : 13318;
    case 32826:
        return chart3DOpen ? 13330 : 13319;
    default:
        break;
    }
    // Each command occurs once in the table, so the order of its rows does not matter.
    for (const SRow& r : table)
        if (r.nCommand == command)
            return r.nString;
    return 0;
}
