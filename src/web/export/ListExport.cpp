/*
 * Builds the text list, the web pages and the names list from a copy of the tree. ExportList reads
 * the settings, copies the rows under the tree's read lock, and after releasing it builds the
 * output of the requested kind and writes the file. The list page is appended piece by piece in
 * page order, and its heading row, data rows and spark-line scripts have to agree on the columns
 * and days they produce. The stop flag is tested between the steps, and a stopped page is not
 * written. Hooks, factors and the cache of day texts are shared between threads, each behind its
 * mutex.
 */
#include "web/export/ListExport.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/Cp1252.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Paths.h"
#include "core/store/Storage.h"
#include "core/system/KeyState.h"
#include "core/system/Utilities.h"
#include "grid/KindCatalogue.h"
#include "grid/RowDrawingRules.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"
#include "web/export/ExportNames.h"

namespace {

// String ids of the page texts.
enum : int {
    IDS_DOC_START = 20982,
    IDS_HEAD_START = 20968,
    IDS_RELOAD = 20969,
    IDS_SCRIPT_FILES = 20970,
    IDS_SCRIPT_START = 20974,
    IDS_SPARK_CALL = 20975,
    IDS_FILL = 20983,
    IDS_LINE_WIDTH = 20984,
    IDS_CALL_END = 20976,
    IDS_SCRIPT_END = 20977,
    IDS_HEAD_END = 20972,
    IDS_BODY = 20973,
    IDS_TABLE = 20947,
    IDS_ROW_START = 20953,
    IDS_SORT_HEADING = 20946,
    IDS_DAY_HEADING = 20980,
    IDS_CELL = 20952,
    IDS_EMPTY_CELL = 20950,
    IDS_LINK_CELL = 20948,
    IDS_BAR_CELL = 20949,
    IDS_SPARK_START = 20978,
    IDS_SPARK_END = 20979,
    IDS_VIEW_LINK = 20954,
    IDS_CAM_PAGE_START = 20900,
    IDS_CAM_HEADING = 20901,
    IDS_CAM_RELOAD = 20902,
    IDS_CAM_PICTURE_START = 20903,
    IDS_CAM_PICTURE_END = 20904,
    IDS_CAM_PAGE_END = 20905,
    IDS_LIVE_START = 20917,
    IDS_LISTVIEW = 29100,
    IDS_PRODUCT_PREFIX = 29101,
    IDS_CATEGORY = 29102,
    IDS_INDEX = 29103,
    IDS_YESTERDAY = 29104,
    IDS_TODAY = 29105,
    IDS_24H = 29106,
    IDS_WEEKDAYS = 29107,
    // The first of five consecutive ids: AppendPageEnd adds the view number 0 to 4.
    IDS_VIEW_FIRST = 29110,
    IDS_PROGRAM_TITLE = 57344,
};

constexpr int kSubBar = 8;
// The sub-item whose text holds the row's series colour in hexadecimal.
constexpr int kSubColour = 21;
constexpr std::uint32_t kLiveMarks = 0x7FE; // bits 1..10: sub-items 0..9

struct SCategoryLabel {
    int nCategory;
    int nId;
};
// A category that is not listed here gets an empty label on the page.
constexpr SCategoryLabel kPageLabels[] = {
    {CAT_OFFLINE, 29120}, {CAT_TARVELIN, 29121},  {CAT_KALENDRO, 29122}, {CAT_INFO, 29123},
    {CAT_PHONE, 29124},   {CAT_WEBSERVER, 29125}, {CAT_POSITION, 29126}, {CAT_POWERLINE, 29127},
    {CAT_EDL, 29128},     {CAT_USBIO, 29129},     {CAT_MFCIO, 29130},    {CAT_S0PLUS, 29131},
    {CAT_S0, 29132},      {CAT_RS485, 29133},     {CAT_MODBUS, 29134},   {CAT_WEATHER, 29135},
};

// Guards both the kind hooks and the consumption factors. Users copy the function objects under it
// and call them after releasing it.
std::mutex g_csHooks;
std::map<int, ListExportKindHook> g_kindHooks;
SConsumptionFactors g_factors;

// Sub-item k stands at aTexts[k + 1], because index 0 holds the row's own text. An index outside
// the row gives a static empty string, so the returned reference stays valid.
const std::string& Sub(const SGridSnapshotRow& row, int k) {
    static const std::string empty;
    return k >= 0 && k + 1 < static_cast<int>(row.aTexts.size()) ? row.aTexts[static_cast<std::size_t>(k) + 1] : empty;
}

char DecimalSep() {
    // Only the first character counts; an empty setting means a comma.
    const char c = gTVS.szDecimalSep[0];
    return c ? c : ',';
}

std::string ColourText(COLORREF c) {
    char text[16];
    // A COLORREF has red in its lowest byte while a page wants red first: 0x0080FF becomes
    // "FF8000".
    std::snprintf(text, sizeof text, "%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    return text;
}
std::string Quoted(COLORREF c) {
    return "\"#" + ColourText(c) + "\"";
}
std::string SingleQuoted(COLORREF c) {
    return "'#" + ColourText(c) + "'";
}

// An empty or unreadable text leaves v at 0, which is black. The mask drops everything above the
// three colour bytes.
COLORREF SeriesColour(const SGridSnapshotRow& row) {
    unsigned long v = 0;
    const std::string& t = Sub(row, kSubColour);
    std::from_chars(t.data(), t.data() + t.size(), v, 16);
    return static_cast<COLORREF>(v & 0xFFFFFF);
}

std::string D(long long v) {
    return std::to_string(v);
}

// "%0.4f" with the program's separator, trailing zeros removed.
std::string ValueText(double v) {
    // With a comma as separator 12.5 passes through "12.5000" and "12,5000" to "12,5".
    std::string t = FormatText("%0.4f", v);
    std::replace(t.begin(), t.end(), '.', DecimalSep());
    StripTrailingZeros(t);
    return t;
}

// The switching link of an output row's value cell, which turns it to the other state:
// "./tarvelin.set?N=<name>&K=<key>&V=<OFF|ON>". Empty when the row has none: links are made only
// while no access code is configured and the page is asked for without one (with a code,
// switching takes the code), for the rows showing "On" or "Off" under the 1-Wire, USB I/O and
// counter-card roots. The name pattern has '_' for blanks, as the switching compares names, and
// '?' for every byte that cannot stand in a link as it is.
std::string SetLink(const SGridSnapshotRow& row, const SExportParams& p) {
    if (p.nPinCode != 0 || p.nAccessCode != 0 || p.strSetKey.empty() || row.bRoot)
        return {};
    if (row.nCategory != CAT_TARVELIN && row.nCategory != CAT_USBIO && row.nCategory != CAT_MFCIO)
        return {};
    // The comparison ignores case, so "On", "ON" and "on" all count as switched on.
    std::string state = Sub(row, 5);
    std::transform(state.begin(), state.end(), state.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (state != "ON" && state != "OFF")
        return {};
    // The name is cut to 259 bytes first; one shorter than three bytes gets no link.
    std::string name = Sub(row, 2).substr(0, 259);
    if (name.size() < 3)
        return {};
    for (char& c : name) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        // "Lamp 1/2" becomes "Lamp_1?2".
        c = c == ' ' ? '_' : keep ? c : '?';
    }
    // The result goes into an href attribute as it stands, so its ampersands are already written
    // as entities. A row that shows ON gets a link with V=OFF, and the other way round.
    return "./tarvelin.set?N=" + name + "&amp;K=" + p.strSetKey + "&amp;V=" + (state == "ON" ? "OFF" : "ON");
}

// Without a PIN every row is shown. With one, the request has to carry the same code; otherwise
// only the rows with the check flag appear.
bool Accessible(const SGridSnapshotRow& row, const SExportParams& p) {
    return p.nPinCode == 0 || p.nAccessCode == p.nPinCode || (row.nFlags & CItemInfo::kCheckFlag) != 0;
}

// The exports need a shown grid and a complete tree that is not being rebuilt. ExportList asks
// before and after copying, since this can change in between.
bool Preconditions() {
    return gTVS.bMainGridShown.load() &&
           (std::atomic_ref<dword>(gTVS.dwActionFlags).load() & ACTION_TREE_COMPLETE) != 0 &&
           !IsOptionSet(OPT_TREE_REBUILDING);
}

// Logs a failure with errno and the path and reports it to the caller.
bool WriteWhole(const std::string& path, const std::string& text) {
    if (!ReplaceFileAtomically(path, text.data(), text.size(), 0644, false)) {
        DebugOut("---CHF %ld %s\n", static_cast<long>(errno), path.c_str());
        return false;
    }
    return true;
}

// Walks over as many commas as wday says. The names have to start with Sunday, which is day 0 in a
// tm: from "Su,Mo,Tu" day 2 gives "Tu". A list that is too short gives an empty text.
std::string WeekdayAbbreviation(int wday) {
    const std::string names = Str(IDS_WEEKDAYS);
    std::size_t start = 0;
    for (int i = 0; i < wday; ++i) {
        const std::size_t comma = names.find(',', start);
        if (comma == std::string::npos)
            return {};
        start = comma + 1;
    }
    // The last name has no comma after it, so the limit of six bytes also ends the search result
    // there.
    return names.substr(start, std::min<std::size_t>(6, names.find(',', start) - start));
}

// Cache of the quarter texts of past days: they change only when their day file does, so one
// text per store, day back, present date and scaling serves every page of the day.
std::mutex g_csQuarters;
std::map<std::string, std::string> g_quarterCache;

std::string QuarterTexts(const CStorage& store, int daysBack, double start, double end, double range, int today) {
    // The present day still grows, so its text is read anew each time and does not enter the
    // cache.
    if (daysBack == 0)
        return store.GetQuarterValuesAsCSV(0, start, end, range);
    // The present date is part of the key because "one day back" means another day after midnight.
    // The scaling is part of it because a changed range gives other numbers from the same store.
    const std::string key =
        store.GetMapName() + "|" + D(daysBack) + "|" + D(today) + "|" + FormatText("%g|%g|%g", start, end, range);
    {
        std::lock_guard lock(g_csQuarters);
        if (const auto it = g_quarterCache.find(key); it != g_quarterCache.end())
            return it->second;
    }
    // Read without the lock, so a slow store does not block other threads. Two threads may read
    // the same day at once; the later one replaces the entry.
    std::string text = store.GetQuarterValuesAsCSV(daysBack, start, end, range);
    std::lock_guard lock(g_csQuarters);
    // Past 20000 entries the whole cache is dropped, which bounds its memory; the texts are then
    // read again when needed.
    if (g_quarterCache.size() > 20000)
        g_quarterCache.clear();
    g_quarterCache[key] = text;
    return text;
}

} // namespace

// The last sub-item a row is exported with. A configured PIN, the consumption view of the list
// page and view type 4 end the row at 6; otherwise it runs to 25.
int ExportLastSubItem(const SExportParams& p) {
    if (p.nPinCode != 0)
        return 6;
    if (p.nKind == 5 && p.nWebView == 4)
        return 6;
    if (p.nViewType == 4)
        return 6;
    return 25;
}

// Decides which rows have spark lines. The script calls, the day cells and the copying hook all
// use it, so a call in the head finds its cell in the table.
bool IsDeviceRow(const SGridSnapshotRow& row) {
    return row.nTypeCode > KIND_NONE && row.nTypeCode != KIND_IP_ADDRESS && Sub(row, 0).size() > 12;
}

// Accepts an optional sign, digits with at most one separator, and an exponent, over the whole
// text. With a comma as separator "12,5" gives 12.5, while "12.5" and "5 %" are no numbers. The
// value may be null and is left untouched when the result is false.
bool IsNumericText(const std::string& text, char decimalSep, double* value) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
    if (i < n && text[i] == decimalSep) {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9')
            ++i, ++digits;
    }
    // At least one digit is needed before or after the separator, so "-" and "," alone are
    // refused.
    if (digits == 0)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t exp = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9')
            ++i, ++exp;
        // An exponent letter without digits, as in "3e", makes the text no number.
        if (exp == 0)
            return false;
    }
    if (i != n)
        return false;
    // from_chars knows only the point as separator and takes no leading plus sign, so both are
    // adapted in a copy. It ignores the locale of the process.
    std::string c = text;
    std::replace(c.begin(), c.end(), decimalSep, '.');
    if (c[0] == '+')
        c.erase(0, 1);
    double v = 0;
    const auto r = std::from_chars(c.data(), c.data() + c.size(), v);
    // A number of correct form can still be too large for a double, such as "1e999".
    if (r.ec != std::errc() || !std::isfinite(v))
        return false;
    if (value)
        *value = v;
    return true;
}

std::string CategoryLabel(int category) {
    for (const auto& l : kPageLabels)
        if (l.nCategory == category)
            return Str(l.nId);
    return {};
}

std::string ScriptEscape(const std::string& text) {
    // Markup characters, quotes, backslashes and control characters as \xNN; everything beyond
    // ASCII as \uNNNN, so the page's code page cannot change a script string.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (text[i] == '\\' || text[i] == '\'' || text[i] == '"' || text[i] == '<' || text[i] == '>' ||
                text[i] == '&' || b < 0x20 || b == 0x7F)
                out += FormatText("\\x%02X", b);
            else
                out += text[i];
            ++i;
            continue;
        }
        // A byte that starts no complete sequence becomes the replacement character and only that
        // byte is consumed, so the loop moves on in every case.
        char32_t c = 0xFFFD;
        std::size_t n = 1;
        if ((b & 0xE0) == 0xC0 && i + 1 < text.size()) {
            c = ((b & 0x1F) << 6) | (text[i + 1] & 0x3F);
            n = 2;
        } else if ((b & 0xF0) == 0xE0 && i + 2 < text.size()) {
            c = ((b & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            n = 3;
        } else if ((b & 0xF8) == 0xF0 && i + 3 < text.size()) {
            c = ((b & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) | (text[i + 3] & 0x3F);
            n = 4;
        }
        i += n;
        if (c > 0xFFFF) {
            c -= 0x10000;
            out += FormatText("\\u%04X\\u%04X", static_cast<unsigned>(0xD800 + (c >> 10)),
                              static_cast<unsigned>(0xDC00 + (c & 0x3FF)));
        } else {
            out += FormatText("\\u%04X", static_cast<unsigned>(c));
        }
    }
    return out;
}

// Puts the fields in order in place of %s and %d, which are treated alike because every field is
// already text. A placeholder without a field vanishes, surplus fields are ignored, and a percent
// sign before any other character stays. Inserted fields are not scanned again, so a percent sign
// in a row text survives.
std::string FillTemplate(const std::string& tmpl, const std::vector<std::string>& fields) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '%' && i + 1 < tmpl.size()) {
            const char f = tmpl[i + 1];
            if (f == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (f == 's' || f == 'd') {
                if (next < fields.size())
                    out += fields[next];
                ++next;
                ++i;
                continue;
            }
        }
        out += tmpl[i];
    }
    return out;
}

// A later hook for the same kind replaces the earlier one. ExportList asks for hooks only for the
// kinds 2 and 4.
void SetListExportKindHook(int kind, ListExportKindHook hook) {
    std::lock_guard lock(g_csHooks);
    g_kindHooks[kind] = std::move(hook);
}

void SetConsumptionFactors(SConsumptionFactors factors) {
    std::lock_guard lock(g_csHooks);
    g_factors = std::move(factors);
}

// Turns a meter's rate into its consumption figure. Only values that count as an hourly rate are
// converted: 500 with a factor of 0.3 gives 0.15. Everything else comes back unchanged, and a
// missing factor function or an index out of range leaves the factor at 1.
double ConsumptionValue(const SGridSnapshotRow& row, double value) {
    SConsumptionFactors f;
    {
        // Copied so that the factor functions run without the lock.
        std::lock_guard lock(g_csHooks);
        f = g_factors;
    }
    double factor = 1.0;
    if (row.nTypeCode == KIND_S0_INPUT) {
        if (f.S0 && row.nNodeIndex >= 0 && row.nNodeIndex < 32)
            factor = f.S0(row.nNodeIndex);
    } else if (row.nTypeCode == KIND_RS485_METER) {
        if (f.RS485 && row.nNodeIndex >= 0 && row.nNodeIndex < 8)
            factor = f.RS485(row.nNodeIndex);
    } else if (row.nTypeCode == KIND_MODBUS_METER) {
        // The row text starts with the meter's number counted from 1. With "3" in the text n is 2,
        // and if the group's first meter is 10 the factor of meter 12 is used; the sum stops at
        // 31.
        const long long n = std::clamp(LeadingNumber(row.aTexts[0]) - 1, 0LL, 31LL);
        if (f.ModbusFirstMeter && f.ModbusMeter && row.nGroupIndex >= 0 && row.nGroupIndex < 8) {
            const int first = std::clamp(f.ModbusFirstMeter(row.nGroupIndex), 0, 31);
            factor = f.ModbusMeter(static_cast<int>(std::min<long long>(first + n, 31)));
        }
    }
    if (KindIsHourlyRate(row.nTypeCode, row.nVariant, row.nChannel))
        return factor * value / 1000.0;
    return value;
}

// One line per row with tabs between the cells, after the heading line. The row's own text is
// always written, sub-item 1 is left out, and bit k of the view's mask decides about sub-item k.
// Access is not tested here.
std::string BuildTextList(const SExportSnapshot& snap, const SExportParams& p) {
    const int w = ExportLastSubItem(p);
    const std::uint32_t mask = p.aMasks[static_cast<std::size_t>(std::clamp(p.nWebView, 0, 4))];
    std::string text = snap.strHeadingLine + "\r\n";
    for (const auto& row : snap.rows) {
        text += row.aTexts[0];
        for (int k = 0; k <= w; ++k)
            if (k != 1 && (mask >> k & 1u))
                text += "\t" + Sub(row, k);
        text += "\r\n";
    }
    return text;
}

namespace {

// What every part of the list page reads: the clamped view and spark-day settings, the columns
// shown and the system colours of the page.
struct SListPageEnv {
    // 0 leaves the day columns out; otherwise the days from 0 (the present one) to nSparkDays - 1
    // are shown.
    int nSparkDays = 0;
    // Above 0 a category column is added in front; 4 is the consumption view.
    int nView = 0;
    // Bit k shows sub-item k.
    std::uint32_t dwMask = 0;
    int nLastSub = 0;
    COLORREF face = 0;
    COLORREF shadow = 0;
    COLORREF highlight = 0;
    std::string strHeight;
    char cSep = ',';
};

SListPageEnv MakeListPageEnv(const SExportParams& p) {
    SListPageEnv e;
    e.nSparkDays = std::clamp(p.nSparkDays, 0, 7);
    // Clamped before it serves as an index into the masks.
    e.nView = std::clamp(p.nWebView, 0, 4);
    e.dwMask = p.aMasks[static_cast<std::size_t>(e.nView)];
    e.nLastSub = ExportLastSubItem(p);
    e.face = GetSysColorCached(15);
    e.shadow = GetSysColorCached(16);
    e.highlight = GetSysColorCached(13);
    e.strHeight = D(p.nLineHeight);
    e.cSep = DecimalSep();
    return e;
}

// The class name that ties a row's spark-line call in the head to its cell of day n.
std::string SparkClassName(int n, const SGridSnapshotRow& row) {
    // Day 2 of a row with the id "28.0A" and channel 1 gives "2_28_0A_1". The head and the table
    // both build the name here; a difference would leave the cell without its line.
    std::string id = Sub(row, 0);
    std::replace(id.begin(), id.end(), '.', '_');
    return SafeClassName(D(n) + "_" + id + "_" + D(row.nChannel));
}

// One spark-line call per shown day for every device row. False when the program stops.
bool AppendSparkScripts(std::string& page, const SExportSnapshot& snap, const SExportParams& p, const SListPageEnv& e) {
    const int S = e.nSparkDays;
    page += Str(IDS_SCRIPT_START);
    for (const auto& row : snap.rows) {
        // Writing the calls can take long with many rows, so the stop flag is tested for each row.
        if (gTVS.bStop.load())
            return false;
        if (!Accessible(row, p) || !IsDeviceRow(row))
            continue;
        const COLORREF fill = SeriesColour(row);
        const COLORREF line = ScaleColor(fill, 0.8);
        std::string prefix = Sub(row, 2);
        // A drive's name loses its trailing backslash in the label: "C:\" becomes "C:".
        if (row.nTypeCode == KIND_FREE_SPACE && prefix.size() > 2 && prefix.back() == '\\')
            prefix.pop_back();
        const bool timer = row.nTypeCode == KIND_TIMER_DAILY || row.nTypeCode == KIND_TIMER_WEEKLY ||
                           row.nTypeCode == KIND_TIMER_YEARLY;
        // The scripts need a point as separator, so "20,5" becomes "20.5". A text that is no
        // number becomes null, so no limit is given to the call.
        auto range = [&](int k) {
            std::string t = Sub(row, k);
            std::replace(t.begin(), t.end(), ',', '.');
            return IsNumericText(t, '.') ? t : std::string("null");
        };
        // Timer rows have their limits in the sub-items 7 and 9, the others in 13 and 15.
        const std::string lo = range(timer ? 7 : 13);
        const std::string hi = range(timer ? 9 : 15);
        // One option fills the lines of all rows, the other only those of counters.
        const bool filled =
            (p.dwLineFormat & LINEFMT_FILLED) ||
            ((p.dwLineFormat & LINEFMT_FILLED_COUNTERS) && KindIsCounter(row.nTypeCode, row.nVariant, row.nChannel));
        // Goes from the oldest day to the present one, with day 0 drawn whenever days are shown: S
        // = 3 gives 2, 1, 0. AppendDayCells uses the same condition.
        for (int n = 6; n >= 0; --n) {
            if (n > 0 ? n >= S : S == 0)
                continue;
            // The fields fill the template by position, so their order has to follow the string
            // resource.
            page += FillTemplate(Str(IDS_SPARK_CALL),
                                 {SparkClassName(n, row), ColourText(line), lo, hi, ScriptEscape(prefix),
                                  ScriptEscape(Sub(row, 6)), e.strHeight, "192", "2", "6"});
            page += filled ? FillTemplate(Str(IDS_FILL), {ColourText(fill)}) : std::string(", fillColor: false");
            if (p.nLineWidth != 1)
                page += FillTemplate(Str(IDS_LINE_WIDTH), {D(p.nLineWidth)});
            page += Str(IDS_CALL_END);
        }
    }
    page += Str(IDS_SCRIPT_END);
    return true;
}

// The document start, title, reload and scripts, up to the opening of the table. False when the
// program stops.
bool AppendPageHead(std::string& page, const SExportSnapshot& snap, const SExportParams& p, const SListPageEnv& e) {
    page += Str(IDS_DOC_START);
    page += FillTemplate(Str(IDS_HEAD_START), {HtmlEscape(Str(IDS_PROGRAM_TITLE) + " " + Str(IDS_LISTVIEW))});
    page += FillTemplate(Str(IDS_RELOAD), {D(p.nReloadSeconds)});
    page += Str(IDS_SCRIPT_FILES);
    // Without day columns the page carries no script block at all.
    if (e.nSparkDays > 0 && !AppendSparkScripts(page, snap, p, e))
        return false;
    page += Str(IDS_HEAD_END);
    page += FillTemplate(Str(IDS_BODY), {ColourText(e.face)});
    page += FillTemplate(Str(IDS_TABLE), {"'0'", "'0'", "'2'", "'none'", SingleQuoted(e.shadow)});
    return true;
}

// The headings of the day columns: the older days by weekday and date, then yesterday, then
// today or the last 24 hours.
void AppendDayHeadings(std::string& page, const SExportParams& p, int S) {
    // Day 0 is handled after the loop because its heading depends on an option. The order has to
    // be that of AppendDayCells, or the columns stand under wrong headings.
    for (int n = 6; n >= 1; --n) {
        if (n >= S)
            continue;
        std::string label;
        if (n == 1) {
            label = Str(IDS_YESTERDAY);
        } else {
            const std::time_t t = p.tNow - static_cast<std::time_t>(n) * 86400;
            std::tm tm{};
            localtime_r(&t, &tm);
            label = FormatText("%s, %02d.%02d.%04d", WeekdayAbbreviation(tm.tm_wday).c_str(), tm.tm_mday, tm.tm_mon + 1,
                               tm.tm_year + 1900);
        }
        page += FillTemplate(Str(IDS_DAY_HEADING), {"192", HtmlEscape(label)});
    }
    if (S > 0)
        page += FillTemplate(Str(IDS_DAY_HEADING),
                             {"192", HtmlEscape(Str((p.dwLineFormat & LINEFMT_TODAY) ? IDS_TODAY : IDS_24H))});
}

// The heading row with its sort links. False when the program stops.
bool AppendHeadingRow(std::string& page, const SExportSnapshot& snap, const SExportParams& p, const SListPageEnv& e,
                      int w) {
    page += FillTemplate(Str(IDS_ROW_START), {Quoted(e.face), Quoted(e.highlight), Quoted(e.face)});
    // AppendDataRow adds its category cell under the same condition, which keeps both rows equally
    // wide.
    if (e.nView > 0)
        page += FillTemplate(Str(IDS_SORT_HEADING), {"-2", HtmlEscape(Str(IDS_CATEGORY))});
    page += FillTemplate(Str(IDS_SORT_HEADING), {"-1", HtmlEscape(Str(IDS_INDEX))});
    for (int k = 0; k <= w; ++k) {
        if (gTVS.bStop.load())
            return false;
        // The day columns come before sub-item 7 even when the mask hides that sub-item. With w
        // below 7 neither the headings nor the data rows have them.
        if (k == 7)
            AppendDayHeadings(page, p, e.nSparkDays);
        if (e.dwMask >> k & 1u)
            page += FillTemplate(Str(IDS_SORT_HEADING),
                                 {D(k), HtmlEscape(snap.aHeadings[static_cast<std::size_t>(k) + 1])});
    }
    page += "</tr>\r\n";
    return true;
}

// Every row fills the day columns of the heading, so the cells after them stay under their own
// headings; rows that are not devices leave them empty.
void AppendDayCells(std::string& page, const SGridSnapshotRow& row, int S, bool device) {
    for (int n = 6; n >= 0; --n) {
        if (n > 0 ? n >= S : S == 0)
            continue;
        if (!device) {
            page += Str(IDS_EMPTY_CELL);
            continue;
        }
        page += FillTemplate(Str(IDS_SPARK_START), {SparkClassName(n, row)});
        // The hook in ExportList fills aExtra. A row without these texts still gets its cell, only
        // with no values in it.
        if (static_cast<std::size_t>(n) < row.aExtra.size())
            page += HtmlEscape(row.aExtra[static_cast<std::size_t>(n)]);
        page += Str(IDS_SPARK_END);
    }
}

// The bar cell of a row; bars counts the bars drawn so far on the page.
void AppendBarCell(std::string& page, const SGridSnapshotRow& row, const std::string& t, int& bars) {
    // The bar's text is the formatters' "%2d %" share: its leading number, read as the
    // grid's bar reads it.
    const double share = CellNumber(t);
    // An infinite or invalid number counts as 0. The clamp comes before lround, whose result is
    // unspecified when it does not fit a long.
    const long p100 = std::isfinite(share) ? std::lround(std::clamp(share, -1e9, 1e9)) : 0;
    const COLORREF series = SeriesColour(row);
    // The brightness of the bar colour, weighted for red, green and blue. Pure red gives 0.299 *
    // 255, about 76, and so light text on a bar of 50 percent. Above 130, or with a share under 10
    // percent, the text is dark.
    const long lum =
        std::lround(0.299 * (series & 0xFF) + 0.587 * ((series >> 8) & 0xFF) + 0.114 * ((series >> 16) & 0xFF));
    const unsigned g = (lum > 130 || p100 < 10) ? 0x40 : 0xC4;
    std::string label;
    // Pads the label to an even width with blanks that HTML does not collapse: three before "5",
    // two before "42", one before "100". A minus sign takes up one place.
    if (p100 <= -100)
        label = FormatText("%ld %%", p100);
    else if (p100 <= -10)
        label = FormatText("&nbsp;%ld %%", p100);
    else if (p100 <= -1)
        label = FormatText("&nbsp;&nbsp;%ld %%", p100);
    else if (p100 <= 9)
        label = FormatText("&nbsp;&nbsp;&nbsp;%ld %%", p100);
    else if (p100 <= 99)
        label = FormatText("&nbsp;&nbsp;%ld %%", p100);
    else
        label = FormatText("&nbsp;%ld %%", p100);
    // The counter gives every bar on the page its own number. The drawn share is limited to 0 to
    // 100 while the label keeps the real figure, so 130 is drawn as 100 and labelled "130 %". The
    // label holds entities and must not be escaped again.
    page += FillTemplate(Str(IDS_BAR_CELL), {D(bars++), FormatText("%02X%02X%02X", g, g, g), ColourText(series),
                                             D(std::clamp(p100, 0L, 100L)), label});
}

// A text cell: the identity columns and every text that is no number. The set column carries
// the link that sets a switch where the row has one.
void AppendTextCell(std::string& page, const SGridSnapshotRow& row, const SExportParams& p, const SListPageEnv& e,
                    int k, const std::string& t) {
    // The consumption view has no switching links.
    const std::string setLink = k == 5 && e.nView != 4 ? SetLink(row, p) : std::string();
    // In the consumption view texts from sub-item 6 on are left out, except for rows of the S0
    // input kind.
    if (e.nView == 4 && k >= 6 && row.nTypeCode != KIND_S0_INPUT)
        page += Str(IDS_EMPTY_CELL);
    else if (!setLink.empty())
        page += "<td nowrap><a href='" + setLink + "' target='_self'>" + HtmlEscape(t) + "</a></td>\r\n";
    else
        page += FillTemplate(Str(IDS_CELL), {e.strHeight, HtmlEscape(t)});
}

// A number cell; the consumption view shows meters' consumption and leaves other rows empty.
void AppendNumberCell(std::string& page, const SGridSnapshotRow& row, const SExportParams& p, const SListPageEnv& e,
                      int k, double v) {
    const bool checked = (row.nFlags & CItemInfo::kCheckFlag) != 0;
    bool link = false;
    std::string value;
    if (e.nView == 4) {
        // Only these three meter kinds have a consumption; an empty cell keeps the columns of the
        // other rows in line.
        if (row.nTypeCode != KIND_S0_INPUT && row.nTypeCode != KIND_RS485_METER && row.nTypeCode != KIND_MODBUS_METER) {
            page += Str(IDS_EMPTY_CELL);
            return;
        }
        value = ValueText(ConsumptionValue(row, v));
        link = k == 5 && !row.bRoot;
    } else {
        value = ValueText(v);
        // Outside the consumption view sub-item 5 becomes a link only without an access code, and
        // not for root rows or rows with the check flag.
        link = p.nAccessCode == 0 && !checked && !row.bRoot && k == 5;
    }
    if (link)
        page += FillTemplate(Str(IDS_LINK_CELL), {HtmlEscape(Sub(row, 0) + "_" + row.aTexts[0]), value});
    else
        page += FillTemplate(Str(IDS_CELL), {e.strHeight, value});
}

// One table row of a grid row: category, index, then every shown column with the day cells
// before column 7.
void AppendDataRow(std::string& page, const SGridSnapshotRow& row, const SExportParams& p, const SListPageEnv& e, int w,
                   COLORREF rc, int& bars) {
    page += FillTemplate(Str(IDS_ROW_START), {Quoted(rc), Quoted(e.highlight), Quoted(rc)});
    // Needs the same condition as the category heading in AppendHeadingRow.
    if (e.nView > 0)
        page += FillTemplate(Str(IDS_CELL), {e.strHeight, HtmlEscape(CategoryLabel(row.nCategory))});
    page += FillTemplate(Str(IDS_CELL), {e.strHeight, HtmlEscape(row.aTexts[0])});
    const bool device = IsDeviceRow(row);
    for (int k = 0; k <= w; ++k) {
        if (k == 7)
            AppendDayCells(page, row, e.nSparkDays, device);
        if (!(e.dwMask >> k & 1u))
            continue;
        const std::string& t = Sub(row, k);
        double v = 0;
        // The text is read with the separator the program shows. Sub-items below 5 stay text even
        // when they look like numbers, so a name such as "007" is not reformatted.
        const bool numeric = IsNumericText(t, e.cSep, &v);
        // Tested before the empty text, so the bar column of a row goes through AppendBarCell even
        // when it has no text. Root rows fall through to the ordinary cells.
        if (k == kSubBar && !row.bRoot)
            AppendBarCell(page, row, t, bars);
        else if (t.empty())
            page += Str(IDS_EMPTY_CELL);
        else if (!numeric || k < 5)
            AppendTextCell(page, row, p, e, k, t);
        else
            AppendNumberCell(page, row, p, e, k, v);
    }
    page += "</tr>\r\n";
}

// The colour of the next table row: every other row a little lighter.
COLORREF ListRowColour(const SListPageEnv& e, int& parity, bool advance) {
    // An odd parity gives the lighter colour. BuildListPage starts at 1, so the first row is
    // light; the table of view links only reads the colour and does not advance.
    const COLORREF c = (parity % 2) ? ScaleColor(e.face, 1.1) : e.face;
    if (advance)
        ++parity;
    return c;
}

// The end of the table, the links to the other views and the statistics line.
void AppendPageEnd(std::string& page, const SExportParams& p, const SListPageEnv& e, int& parity,
                   std::uint64_t elapsedMs) {
    page += "</table><br>\r\n";
    // The links to the five views appear only when the page was asked for with an access code.
    if (p.nAccessCode != 0) {
        const COLORREF rc = ListRowColour(e, parity, false);
        page += FillTemplate(Str(IDS_TABLE), {"\"0\"", "\"0\"", "\"2\"", "\"none\"", Quoted(e.shadow)});
        page += FillTemplate(Str(IDS_ROW_START), {Quoted(rc), Quoted(e.highlight), Quoted(rc)});
        for (int n = 0; n <= 4; ++n)
            page += FillTemplate(Str(IDS_VIEW_LINK), {D(n), HtmlEscape(Str(IDS_VIEW_FIRST + n))});
        page += "</tr>\r\n</table>\r\n";
    }
    std::tm tm{};
    localtime_r(&p.tNow, &tm);
    // Whole hours since the start: 90000 seconds give 25.
    const long long hours = (static_cast<long long>(p.tNow) - p.tStartTime) / 3600;
    // The size is taken before this line is appended, so it covers the page up to here, counted in
    // UTF-8 bytes.
    page += FormatText("%02d.%02d. %02d:%02d:%02d %s %d kB in %d ms, TotalHours %lld, Inits %d\r\n", tm.tm_mday,
                       tm.tm_mon + 1, tm.tm_hour, tm.tm_min, tm.tm_sec, HtmlEscape(p.strVersionText).c_str(),
                       static_cast<int>(page.size() / 1024), static_cast<int>(elapsedMs), hours, p.nGridInits);
    page += "</body></html>\r\n";
}

} // namespace

// The page grows in a local string, so out keeps its old content when a stop ends the work early.
bool BuildListPage(const SExportSnapshot& snap, const SExportParams& p, std::uint64_t elapsedMs, std::string& out) {
    const SListPageEnv e = MakeListPageEnv(p);
    std::string page;
    if (!AppendPageHead(page, snap, p, e))
        return false;
    // Without an access code the heading and the rows run to column 9.
    const int w = p.nAccessCode == 0 ? 9 : e.nLastSub;
    if (!AppendHeadingRow(page, snap, p, e, w))
        return false;
    int parity = 1;
    int bars = 0;
    for (const auto& row : snap.rows) {
        if (gTVS.bStop.load())
            return false;
        // A hidden row does not advance the parity, so the colours still alternate between the
        // visible rows.
        if (!Accessible(row, p))
            continue;
        AppendDataRow(page, row, p, e, w, ListRowColour(e, parity, true), bars);
    }
    AppendPageEnd(page, p, e, parity, elapsedMs);
    // Converted once for the whole page; until then all texts are handled as UTF-8.
    out = Utf8ToCp1252Html(page);
    return true;
}

// Root rows are named by their text, the others by their id and channel, so two channels of one
// device get separate files. A root "My Station" gives "My_Station.txt".
std::string OverlayFileName(const SGridSnapshotRow& row) {
    if (row.bRoot) {
        std::string name = row.aTexts[0];
        std::replace(name.begin(), name.end(), ' ', '_');
        return SafeFileName(name) + ".txt";
    }
    return SafeFileName(Sub(row, 0) + "_" + D(row.nChannel)) + ".txt";
}

// Makes one text file per row with at least one live mark, and an index page that lists the paths
// with the marked values. Nothing is written to disk here; files is appended to and not cleared.
void BuildOverlayFiles(const GridSnapshot& rows, const std::string& dataRoot, std::vector<SOverlayFile>& files,
                       std::string& indexPage) {
    std::string page =
        Str(IDS_CAM_PAGE_START) + "<div align='center'>\r\n" + Str(IDS_CAM_HEADING) + "<table border='1'>\r\n";
    for (const auto& row : rows) {
        if (!(row.nFlags & kLiveMarks))
            continue;
        SOverlayFile file;
        file.strPath = dataRoot + "Protocol/" + OverlayFileName(row);
        page += "<tr><td><a href='file:///" + HtmlEscape(file.strPath) + "'>" + HtmlEscape(file.strPath) + "</a></td>";
        for (int k = 0; k <= 9; ++k) {
            // Bit k + 1 of the flags marks sub-item k, so the value 0x40 marks sub-item 5.
            if (!(row.nFlags >> (k + 1) & 1u))
                continue;
            page += "<td>" + HtmlEscape(Sub(row, k)) + "</td>";
            file.strContent += Sub(row, k) + " ";
        }
        page += "</tr>\r\n";
        files.push_back(std::move(file));
    }
    const std::string picture = dataRoot + "Web/WebCam.jpg";
    page += "</table>\r\n" + Str(IDS_CAM_RELOAD) + Str(IDS_CAM_PICTURE_START) + HtmlEscape(picture) +
            Str(IDS_CAM_PICTURE_END) + "<a href='file:///" + HtmlEscape(picture) + "'>" + HtmlEscape(picture) + "</a>" +
            "</div>\r\n" + Str(IDS_CAM_PAGE_END);
    indexPage = Utf8ToCp1252Html(page);
}

// Places one frame per marked row, 30 pixels below the one before: the first at 30, the third at
// 90. Returns the number of frames, from which ExportList forms its result.
int BuildLivePage(const GridSnapshot& rows, std::string& out) {
    std::string page = Str(IDS_LIVE_START);
    int n = 0;
    for (const auto& row : rows) {
        if (!(row.nFlags & kLiveMarks))
            continue;
        ++n;
        const std::string f = HtmlEscape(OverlayFileName(row));
        page += "<div id='Layer" + D(n) + "' style='position: absolute; left: 21px; top: " + D(30 * n) +
                "px; width: 200px; height: 50px; z-index: 3'>\r\n";
        page += "<iframe src='" + f + "' width='235' height='30' name='" + f +
                "' scrolling='no' marginheight='0' marginwidth='0' frameborder='0'>\r\n";
        page += "</iframe>\r\n</div>\r\n\r\n";
    }
    page += "</body>\r\n</html>\r\n";
    out = Utf8ToCp1252Html(page);
    return n;
}

// Writes the sub-items 2 to 4 of the category's rows, separated by semicolons. Root rows are left
// out; a row without children or expand sign is included only with shift.
std::string BuildWmBusNames(const GridSnapshot& rows, bool shift) {
    std::string text;
    for (const auto& row : rows)
        if (row.nCategory == CAT_WMBUS && !row.bRoot && (row.nChildCount > 0 || row.bExpandSign || shift))
            text += Sub(row, 2) + ";" + Sub(row, 3) + ";" + Sub(row, 4) + "\r\n";
    return text;
}

SExportParams CurrentExportParams(int kind, int accessCode) {
    SExportParams p;
    // Other threads may change these words, so each is read atomically. The words are read one
    // after another and need not stem from the same moment.
    auto load = [](std::int32_t& word) { return std::atomic_ref<std::int32_t>(word).load(std::memory_order_relaxed); };
    p.nKind = kind;
    p.nAccessCode = accessCode;
    // A negative PIN counts as none.
    p.nPinCode = std::max(0, load(gTVS.m_nPinCode));
    p.nWebView = std::clamp(load(gTVS.nWebView), 0, 4);
    p.nViewType = load(gTVS.nViewType);
    p.nSparkDays = std::clamp(load(gTVS.nWebSparkDays), 0, 7);
    p.nReloadSeconds = load(gTVS.nReloadSeconds);
    p.nLineHeight = load(gTVS.nWebLineHeight);
    p.nLineWidth = load(gTVS.nWebLineWidth);
    p.dwLineFormat = std::atomic_ref<dword>(gTVS.dwLineFormat).load(std::memory_order_relaxed);
    for (std::size_t v = 0; v < p.aMasks.size(); ++v)
        p.aMasks[v] =
            std::atomic_ref<std::uint32_t>(gTVS.g_ViewState[v].dwVisibleColumns).load(std::memory_order_relaxed);
    p.strDataRoot = GetDataRootPath();
    // Read once, so headings, statistics line and file names of one export use the same time.
    p.tNow = ProgramClock().Now();
    p.tStartTime = std::atomic_ref<std::int64_t>(gTVS.tStartTime).load(std::memory_order_relaxed);
    p.nGridInits = load(gTVS.nGridInits);
    // The length is limited to the buffer, so a text that fills it without a terminating zero is
    // still read correctly.
    p.strVersionText = std::string(gTVS.szVersionText, strnlen(gTVS.szVersionText, sizeof gTVS.szVersionText));
    // Read once here, so the contents and the folder of the names export follow the same key
    // state.
    p.bShift = IsModifierKeyDown(0x10);
    p.strSetKey = WebSetToken();
    return p;
}

// Gives 0 when the tree is not ready or the program stops; the files written up to then stay. The
// index page comes last, after the files it lists.
int ExportOverlayFiles(const GridSnapshot& rows) {
    if (!Preconditions())
        return 0;
    std::vector<SOverlayFile> files;
    std::string page;
    const std::string root = GetDataRootPath();
    BuildOverlayFiles(rows, root, files, page);
    for (const auto& f : files) {
        if (gTVS.bStop.load())
            return 0;
        WriteWhole(f.strPath, f.strContent);
    }
    WriteWhole(root + "Web/WebCamInput.html", page);
    return 1;
}

// Returns 1 when the export ran and 0 when the tree was not ready or the program stopped; kinds 2
// and 4 return what their hook gives. Only kinds 0 and 5 fill output, which may be null.
int ExportList(CTabulorixTree& tree, int kind, int accessCode, std::string* output) {
    const std::uint64_t started = ProgramClock().MonotonicMs();
    const SExportParams p = CurrentExportParams(kind, accessCode);
    if (!Preconditions())
        return 0;
    if (std::atomic_ref<std::int32_t>(gTVS.nDebugLevel).load(std::memory_order_relaxed) > 0)
        DebugOut("+SLT\n");

    // The copy, under one read lock.
    SExportSnapshot snap;
    {
        // One lock covers rows, headings and selection, so they belong to the same state of the
        // tree. The building and writing below work on the copy and do not hold up the tree's
        // writers.
        CTreeReadLock lock(tree.Lock());
        SnapshotRowHook hook;
        int w = ExportLastSubItem(p);
        // The same limit as in BuildListPage. Below 7 no day column appears, and the stores are
        // then not read at all.
        if (kind == 5 && p.nAccessCode == 0)
            w = 9;
        if (kind == 5 && p.nSparkDays > 0 && w >= 7) {
            std::tm tm{};
            localtime_r(&p.tNow, &tm);
            const int today = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
            // The hook runs after this block has ended: the date goes in by value.
            hook = [&p, today](const CTreeItem& node, SGridSnapshotRow& row) {
                if (!Accessible(row, p) || !IsDeviceRow(row))
                    return;
                const CItemInfo* info = node.GetInfo();
                // Sized before the store is looked at, so a device row without a store gets empty
                // texts.
                row.aExtra.assign(static_cast<std::size_t>(p.nSparkDays), std::string());
                if (!info || !info->m_pStorage)
                    return;
                double start = 0, end = 0, range = 0;
                // A text that is no number leaves its variable at 0.
                IsNumericText(Sub(row, 10), DecimalSep(), &start);
                IsNumericText(Sub(row, 11), DecimalSep(), &end);
                IsNumericText(Sub(row, 12), DecimalSep(), &range);
                for (int n = 0; n < p.nSparkDays; ++n) {
                    // An error in one day leaves only that day's text empty; the other days
                    // follow, and the walk over the tree is not broken off.
                    try {
                        row.aExtra[static_cast<std::size_t>(n)] =
                            QuarterTexts(*info->m_pStorage, n, start, end, range, today);
                    } catch (...) {
                        DebugOut("Error %ld in GetQuarterValuesAsCSV\n", static_cast<long>(errno));
                    }
                }
            };
        }
        snap.rows = MakeGridSnapshot(tree, hook);
        // Column 0 belongs to the row's own text and column k + 1 to sub-item k, so 27 columns
        // reach the last sub-item, 25.
        for (int c = 0; c < 27; ++c)
            if (const SGridColumn* col = tree.GetColumn(c)) {
                snap.aHeadings[static_cast<std::size_t>(c)] = col->strHeading;
                snap.aWidths[static_cast<std::size_t>(c)] = col->nWidth;
            }
        snap.nSelectedRow = tree.GetSelectedItem();
        // Without a selected row, or for a row without an item, the group keeps its initial value.
        if (const SListRow* selected = snap.nSelectedRow >= 0 ? tree.GetListRow(snap.nSelectedRow) : nullptr)
            if (const CTreeItem* root = selected->pItem ? tree.GetRootOf(selected->pItem) : nullptr)
                snap.nSelectedGroup = tree.GetGroupIndex(root);
        snap.strHeadingLine = tree.GetRowAsText(0, -98);
    }
    // The tree may have been hidden or begun a rebuild while the copy was made; its rows are then
    // not exported.
    if (!Preconditions())
        return 0;

    const std::string root = p.strDataRoot;
    switch (kind) {
    case 0: {
        const std::string text = BuildTextList(snap, p);
        if (gTVS.bStop.load())
            return 0;
        WriteWhole(root + "Protocol/" + Str(IDS_PRODUCT_PREFIX) + "txt", text);
        if (output)
            *output = text;
        break;
    }
    case 1: {
        return ExportOverlayFiles(snap.rows);
    }
    case 2:
    case 4: {
        ListExportKindHook hook;
        {
            // The hook is copied out and runs after the lock is released, so it may itself install
            // hooks.
            std::lock_guard lock(g_csHooks);
            if (const auto it = g_kindHooks.find(kind); it != g_kindHooks.end())
                hook = it->second;
        }
        return hook ? hook(snap, p) : 0;
    }
    case 3: {
        std::string page;
        const int n = BuildLivePage(snap.rows, page);
        if (gTVS.bStop.load())
            return 0;
        WriteWhole(root + "Web/TLN_Live.html", page);
        // The page is written even without marked rows, but the result then says 0.
        return n > 0 ? 1 : 0;
    }
    case 5: {
        std::string page;
        // The elapsed time is an argument and so is measured before the page is built: it covers
        // the settings and the copy of the tree.
        if (!BuildListPage(snap, p, ProgramClock().MonotonicMs() - started, page))
            return 0;
        WriteWhole(root + "Web/Listview.htm", page);
        if (output)
            *output = std::move(page);
        break;
    }
    case 7: {
        const std::string text = BuildWmBusNames(snap.rows, p.bShift);
        std::tm tm{};
        localtime_r(&p.tNow, &tm);
        // With shift the list goes to the desktop, otherwise to the export folder. The time in the
        // name keeps exports of different seconds apart.
        const std::string folder = p.bShift ? GetDesktopPath() : GetExportPath();
        const std::string path = folder +
                                 FormatText("%04d%02d%02d_%02d%02d%02d_", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                            tm.tm_hour, tm.tm_min, tm.tm_sec) +
                                 "WM_BUS_NAMES.txt";
        if (gTVS.bStop.load())
            return 0;
        // The file is opened only after it was written successfully.
        if (WriteWhole(path, text))
            ShellExecOpen(path, "", {}, 1, 0, false);
        break;
    }
    default:
        if (gTVS.bStop.load())
            return 0;
        break;
    }
    if (std::atomic_ref<std::int32_t>(gTVS.nDebugLevel).load(std::memory_order_relaxed) > 0)
        DebugOut("-SLT\n");
    return 1;
}
