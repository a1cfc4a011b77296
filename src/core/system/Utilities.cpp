/*
 * Gathers in-place text scanning, number and tick arithmetic, a wait that keeps the user interface
 * served, a colour cache, default window places and the request to stop. Colours are held in
 * atomics that are filled on first use, while the remembered chart strip and slice height share
 * one mutex. GetDefaultWindowRect stores those two values and FindGoogleEarthWindow reads them
 * later, so its placement depends on which kinds were asked for before. TerminateAll sets the stop
 * that ends a running SleepWithMessages early.
 */
#include "core/system/Utilities.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "core/foundation/GlobalState.h"
#include "core/foundation/StopFlag.h"
#include "core/foundation/UiBridge.h"

// ---------------------------------------------------------------------------------------------
// Text

char* ReplaceChar(char* text, char from, char to) {
    if (!text)
        return nullptr;
    char* p = text;
    // The loop leaves p on the terminator, so the returned pointer minus text is the length.
    for (; *p; ++p) {
        if (*p == from)
            *p = to;
    }
    return p;
}

// Cuts the text in place and keeps empty fields: "a,,b" gives "a", "" and "b", then null. The
// cursor turns null with the last field, which is how the next call knows that nothing is left.
// Null delimiters return the whole rest as one field.
char* StrSep(char** cursor, const char* delimiters) {
    if (!cursor || !*cursor)
        return nullptr;
    char* start = *cursor;
    char* end = start + std::strcspn(start, delimiters ? delimiters : "");
    if (*end) {
        *end = '\0';
        *cursor = end + 1;
    } else {
        *cursor = nullptr;
    }
    return start;
}

// Unlike StrSep it skips runs of delimiters, so ",a,,b" gives only "a" and "b". Pass the text on
// the first call and null afterwards to go on from the cursor. After the last token the cursor
// rests on the terminator, so the next call finds nothing and returns null.
char* StrTokR(char* text, const char* delimiters, char** cursor) {
    if (!cursor)
        return nullptr;
    if (!delimiters)
        delimiters = "";
    char* p = text ? text : *cursor;
    if (!p)
        return nullptr;
    p += std::strspn(p, delimiters);
    if (!*p) {
        *cursor = p;
        return nullptr;
    }
    char* end = p + std::strcspn(p, delimiters);
    if (*end) {
        *end = '\0';
        *cursor = end + 1;
    } else {
        *cursor = end;
    }
    return p;
}

// "12,500" becomes "12,5" and "3,00" becomes "3", losing the bare separator too. The scan stops
// behind the separator, so the zeros of "100,00" before it survive. Text without a decimal
// separator stays as it is, and so does a time such as "10:20:05,100", where the time separator
// comes first.
void StripTrailingZeros(std::string& text, char decimalSep, char timeSep) {
    const std::size_t dec = text.find(decimalSep);
    if (dec == std::string::npos)
        return;
    const std::size_t time = text.find(timeSep);
    if (time != std::string::npos && time < dec)
        return;
    std::size_t end = text.size();
    while (end > dec + 1 && text[end - 1] == '0')
        --end;
    if (end == dec + 1)
        end = dec;
    text.resize(end);
}

void StripTrailingZeros(std::string& text) {
    // A comma stands in while no decimal separator is set.
    const char sep = gTVS.szDecimalSep[0] ? gTVS.szDecimalSep[0] : ',';
    StripTrailingZeros(text, sep, ':');
}

// ---------------------------------------------------------------------------------------------
// Numbers

dword HashString(std::string_view text) {
    // The cast through signed char makes bytes above 127 count as negative on every platform, even
    // where char is unsigned, so hashes stay comparable. An empty text gives 5381, "a" gives 5381
    // * 33 + 97 = 177670, and the single byte 0xFF gives 177572.
    dword hash = 5381;
    for (char c : text)
        hash = hash * 33 + static_cast<dword>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    return hash;
}

int CountBits(dword word) {
    return __builtin_popcount(word);
}

dword TickDiff(dword now, dword start) {
    if (now >= start)
        return now - start;
    // Start 0xFFFFFFF0 and now 0x10 differ by 32, a wrap. Start 105 and now 100 give -5, which
    // ends as 6 below.
    const auto signedDiff = static_cast<std::int32_t>(now - start);
    if (signedDiff >= 0)
        return now - start; // the counter wrapped between the readings: the true elapsed time
    // The start reading lies after now (taken later by another thread): its distance plus one.
    const std::int64_t d = static_cast<std::int64_t>(signedDiff) - 1;
    // The 64-bit type leaves room for the extra one below the smallest 32-bit value.
    return static_cast<dword>(d < 0 ? -d : d);
}

// ---------------------------------------------------------------------------------------------
// Waiting

int SleepWithMessages(int ms) {
    static std::atomic<bool> s_running{false};
    // The flag is shared by all threads: a call made while another is waiting, including one from
    // an event served here, returns at once without any delay.
    if (s_running.exchange(true))
        return 0;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        // Waiting in slices of at most 50 ms lets the loop look for a stop and fetch the bridge
        // anew each time; 120 ms takes at least three rounds if none ends early. When there is no
        // bridge or it serves nothing, WaitForStop does the waiting.
        const auto slice = std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(50));
        IUiBridge* bridge = GetUiBridge();
        if (bridge && bridge->ServeEvents(static_cast<int>(slice.count()))) {
            if (IsStopping())
                break;
        } else if (WaitForStop(slice)) {
            break;
        }
    }
    s_running.store(false);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Colours and windows

namespace {
struct SCachedColour {
    int index;
    dword initial;
};
// The cached indexes with the classic desktop colours (COLORREF) as values until the UI sets
// them from its palette.
constexpr SCachedColour kCachedColours[] = {
    {2, 0xD1B499},  {3, 0xDBCDBF},  {4, 0xF0F0F0},  {5, 0xFFFFFF},  {8, 0x000000},
    {13, 0xD77800}, {14, 0xFFFFFF}, {15, 0xF0F0F0}, {16, 0xA0A0A0}, {17, 0x6D6D6D},
    {18, 0x000000}, {19, 0x000000}, {20, 0xFFFFFF}, {21, 0x696969}, {22, 0xE3E3E3},
};
constexpr std::size_t kColourCount = std::size(kCachedColours);

// Both reading and setting a colour go through here, so the initial values are in place before the
// first store and cannot overwrite it later.
std::array<std::atomic<dword>, kColourCount>& ColourCache() {
    static std::array<std::atomic<dword>, kColourCount> cache;
    static std::once_flag filled;
    std::call_once(filled, [] {
        for (std::size_t i = 0; i < kColourCount; ++i)
            cache[i].store(kCachedColours[i].initial);
    });
    return cache;
}

int ColourSlot(int index) {
    for (std::size_t i = 0; i < kColourCount; ++i) {
        if (kCachedColours[i].index == index)
            return static_cast<int>(i);
    }
    return -1;
}

// Guards the two values below. It is not recursive, so code that holds it must not call
// GetDefaultChartRect or GetDefaultSliceHeight.
std::mutex g_windowMutex;
SRect g_chartRect{};   // remembered chart strip, null until kind -8 was asked for
int g_sliceHeight = 0; // remembered slice height s
} // namespace

// An unknown index gives 255, which is also a valid colour value, so the result alone does not
// reveal the miss. Relaxed order is enough because no other data depends on a colour.
dword GetSysColorCached(int index) {
    const int slot = ColourSlot(index);
    return slot < 0 ? 255 : ColourCache()[static_cast<std::size_t>(slot)].load(std::memory_order_relaxed);
}

bool SetSysColorCached(int index, dword colour) {
    const int slot = ColourSlot(index);
    if (slot < 0)
        return false;
    ColourCache()[static_cast<std::size_t>(slot)].store(colour, std::memory_order_relaxed);
    return true;
}

// Places are built from slices of a fifth of the work area's height. For an area of 1920 x 1040 at
// the origin s is 208, and DWR_RIGHT_2 with index 1 gives left 1504, top 208, right 1712, bottom
// 416. A result of 0 does not mean that rc is unset: the GPS and above-chart kinds fill it
// regardless, while an unknown kind leaves it alone.
int GetDefaultWindowRect(int kind, int index, SRect& rc) {
    const SRect wa = Desktop().PrimaryWorkArea();
    const int s = wa.Height() / 5;
    const int d = index < 0 ? 0 : index * s;
    std::lock_guard lock(g_windowMutex);
    switch (kind) {
    case DWR_GPS_SQUARE:
    case DWR_GPS_SQUARE_LOW: {
        g_sliceHeight = s;
        const int bottom = wa.top + (kind == DWR_GPS_SQUARE ? 2 : 3) * s;
        rc = {wa.left, bottom - s, wa.left + s, bottom};
        return index >= 0 && index < gTVS.nGpsDevices ? 1 : 0;
    }
    case DWR_RIGHT_2:
    case DWR_RIGHT_1:
    case DWR_RIGHT_3:
    case DWR_RIGHT_5:
    case DWR_RIGHT_4: {
        const int slices = kind == DWR_RIGHT_2   ? 2
                           : kind == DWR_RIGHT_1 ? 1
                           : kind == DWR_RIGHT_3 ? 3
                           : kind == DWR_RIGHT_4 ? 4
                                                 : 5;
        const int bottom = wa.top + slices * s;
        rc = {wa.right - d - s, bottom - s, wa.right - d, bottom};
        return 1;
    }
    case DWR_CHART_STRIP:
        g_sliceHeight = s;
        rc = {wa.left, wa.top + 4 * s, wa.right - d, wa.top + 5 * s};
        g_chartRect = rc;
        return 1;
    case DWR_ABOVE_CHART:
    case DWR_ABOVE_CHART2:
        if (!g_chartRect.IsNull())
            rc = {g_chartRect.left, wa.top, g_chartRect.right, g_chartRect.top};
        else
            rc = {wa.left, wa.top, wa.right - d, wa.top + 4 * s};
        return 0;
    default:
        return 0;
    }
}

SRect GetDefaultChartRect() {
    std::lock_guard lock(g_windowMutex);
    return g_chartRect;
}

int GetDefaultSliceHeight() {
    std::lock_guard lock(g_windowMutex);
    return g_sliceHeight;
}

int WakeUpScreen() {
    return 1;
}

// rc receives the rectangle from before any move, so a caller can put the window back; it is
// untouched when no window is found. Titles are tried in order and the first hit wins.
int FindGoogleEarthWindow(bool place, SRect& rc) {
    static const char* const kTitles[] = {"Google Earth", "Google Earth Plus", "Google Earth Pro"};
    IDesktop& desktop = Desktop();
    WindowId window = 0;
    for (const char* title : kTitles) {
        window = desktop.FindTopLevelWindow("QWidget", title);
        if (window)
            break;
    }
    if (!window)
        return 0;
    SRect former{};
    desktop.GetWindowRect(window, former);
    if (place) {
        const SRect wa = desktop.WorkAreaNearest(former);
        // A window lying outside the work area is left where it is.
        if (former.Intersects(wa)) {
            const SRect chart = GetDefaultChartRect();
            int s = GetDefaultSliceHeight();
            if (s <= 0)
                s = wa.Height() / 5;
            SRect target;
            if (!chart.IsNull()) {
                target = {chart.left, wa.top, chart.right, chart.top};
            } else {
                // At least one column stays free on the right even without receivers. With a 1920
                // x 1040 area, s = 208 and two receivers, the target is 1504 wide and 832 high.
                const int receivers = std::max(gTVS.nGpsDevices, 1);
                target = {wa.left, wa.top, wa.right - s * receivers, wa.top + 4 * s};
            }
            if (target.Width() > 300 && target.Height() > 300)
                desktop.MoveWindowNoActivate(window, target);
        }
    }
    rc = former;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Stopping

void TerminateAll() {
    SetStop();
    // Every 1-Wire adapter thread is asked to stop as well.
    for (SAdapterInfo* table : {gTVS.g_TLNAdapters, gTVS.g_USBAdapters})
        for (int i = 0; i < 8; ++i)
            std::atomic_ref<std::uint32_t>(table[i].dwFlags).fetch_or(ADAPTER_STOP_REQUEST, std::memory_order_relaxed);
}
