/*
 * Works out which stored day or year to show next, from folder names and selector texts.
 * ListDayFolders and DayComboEntries produce the newest-first lists, ParseDayEntry turns a chosen
 * text back into a folder, and the two step functions move through the siblings by index, where a
 * smaller index is a newer day. ClassifyDrop resolves links first and then applies the same name
 * rules to a dropped path. The functions share no state: results and availability flags go back to
 * the caller, and disk access is limited to listing folders and examining dropped paths.
 */
#include "ui/DayNavigation.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/foundation/StrFormat.h"
#include "grid/DaySelection.h"

namespace fs = std::filesystem;

namespace {

// An empty string is not a number here, which together with the callers' length checks keeps
// std::stoi and std::stoll from throwing.
bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Compares whole path components, so a name such as "a..b" passes while "x/../y" does not.
bool HasDotDot(const std::string& path) {
    for (const auto& part : fs::path(path))
        if (part == "..")
            return true;
    return false;
}

std::vector<std::string> ListDigitFolders(const std::string& parent, std::size_t length) {
    std::vector<std::string> out;
    std::error_code ec;
    if (parent.empty() || HasDotDot(parent))
        return out;
    // The error_code overloads keep an unreadable or missing folder from throwing; an error ends
    // the loop and the names found so far are kept.
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code dirEc;
        if (name.size() == length && AllDigits(name) && it->is_directory(dirEc))
            out.push_back(name);
    }
    // Sorting through reverse iterators gives descending order. The names have equal length and
    // digits only, so text order is number order and the newest comes first, as the step functions
    // need.
    std::sort(out.rbegin(), out.rend());
    return out;
}

std::string StripSlash(std::string path) {
    // The size test keeps the root "/" from becoming an empty path.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Expects a path ending in an 8-character day name: "/d/Data/20240102" with "20240103" gives
// "/d/Data/20240103".
std::string WithLastEight(const std::string& path, const std::string& name) {
    return path.substr(0, path.size() - 8) + name;
}

std::string LowerExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The years the selector lists and a chosen year entry opens.
constexpr int kFirstShownYear = 2006;
constexpr int kLastShownYear = 2099;

// Accepts the numbers 20050101 to 20361231 (20050101 + 311130). This is a plain range test, not a
// calendar test: 20240230 passes here but not in IsShowableDayName.
bool IsDayNumber(long long n) {
    return n - 20050101 >= 0 && n - 20050101 <= 311130;
}

} // namespace

bool IsShowableDayName(const std::string& name) {
    int year = 0, month = 0, day = 0;
    return name.size() == 8 && AllDigits(name) && ParseDayFileDate(name, year, month, day);
}

std::vector<std::string> ListDayFolders(const std::string& parent) {
    std::vector<std::string> days = ListDigitFolders(parent, 8);
    std::erase_if(days, [](const std::string& n) { return !IsShowableDayName(n); });
    return days;
}

std::vector<std::string> ListYearFolders(const std::string& parent) {
    return ListDigitFolders(parent, 4);
}

std::string DayFolderName(int year, int month, int day) {
    return FormatText("%04d%02d%02d", year, month, day);
}

// "20240102" becomes "02.01.2024"; a name under 8 characters comes back unchanged, which also
// keeps the indexing in bounds.
std::string DayEntryText(const std::string& n) {
    if (n.size() < 8)
        return n;
    return FormatText("%c%c.%c%c.%c%c%c%c", n[6], n[7], n[4], n[5], n[0], n[1], n[2], n[3]);
}

std::string DaySiblingsFolder(const std::string& shownDayPath, bool storedListShown, const std::string& dataRoot) {
    if (storedListShown && shownDayPath.size() > 9)
        return StripSlash(shownDayPath.substr(0, shownDayPath.size() - 8));
    return dataRoot + "Data";
}

std::vector<std::string> DayComboEntries(const std::vector<std::string>& days, const std::vector<std::string>& years,
                                         const std::string& todayName, const WeekdayFn& weekday,
                                         const SDayComboTexts& texts) {
    std::vector<std::string> out{texts.today};
    for (const std::string& n : days) {
        // Today is skipped because the first entry already stands for it. The name check is
        // repeated since the list comes from the caller, and it also makes the std::stoi calls
        // below valid.
        if (!IsShowableDayName(n) || n == todayName)
            continue;
        const int year = std::stoi(n.substr(0, 4)), month = std::stoi(n.substr(4, 2)), day = std::stoi(n.substr(6, 2));
        const std::string wd = weekday ? weekday(year, month, day) : std::string();
        out.push_back(FormatText("%s, %s", wd.c_str(), DayEntryText(n).c_str()));
    }
    for (const std::string& y : years) {
        if (y.size() != 4 || !AllDigits(y))
            continue;
        const int year = std::stoi(y);
        if (year >= kFirstShownYear && year <= kLastShownYear)
            out.push_back(y);
    }
    out.push_back(texts.openDay);
    out.push_back(texts.period);
    return out;
}

std::optional<SDayChoice> ParseDayEntry(const std::string& t, const std::string& dataRoot,
                                        const std::string& shownDayPath, bool siblingOfShown) {
    SDayChoice c;
    if (t.size() == 4 && AllDigits(t)) {
        c.nYear = std::stoi(t);
        if (c.nYear < kFirstShownYear || c.nYear > kLastShownYear)
            return std::nullopt;
        c.bYear = true;
        c.strFolder = dataRoot + "Data/" + t;
        return c;
    }
    // 14 is the length of "Mo, 02.01.2024", a two-letter weekday, comma, blank and date.
    if (t.size() < 14)
        return std::nullopt;
    const std::size_t n = t.size();
    // Reading from the end makes the weekday's length irrelevant: with n = 14 the year starts at
    // 10, the month at 7 and the day at 4. The separators themselves are not compared.
    const std::string year = t.substr(n - 4), month = t.substr(n - 7, 2), day = t.substr(n - 10, 2);
    if (year.compare(0, 2, "20") != 0 || !AllDigits(year) || !AllDigits(month) || !AllDigits(day))
        return std::nullopt;
    c.nYear = std::stoi(year);
    c.nMonth = std::stoi(month);
    c.nDay = std::stoi(day);
    // The day is checked against 31 whatever the month, so 31.02.2024 still yields a choice.
    if (c.nYear < 2006 || c.nYear > 2036 || c.nMonth < 1 || c.nMonth > 12 || c.nDay < 1 || c.nDay > 31)
        return std::nullopt;
    const std::string name = DayFolderName(c.nYear, c.nMonth, c.nDay);
    c.strFolder =
        siblingOfShown && shownDayPath.size() > 7 ? WithLastEight(shownDayPath, name) : dataRoot + "Data/" + name;
    return c;
}

std::optional<int> PickedFolderNumber(const std::string& folder, int kind) {
    if (HasDotDot(folder))
        return std::nullopt;
    const std::string name = fs::path(StripSlash(folder)).filename().string();
    // The length test also bounds the number, so the std::stoll below cannot overflow.
    if (!AllDigits(name) || name.size() != (kind == 1 ? 4u : 8u))
        return std::nullopt;
    const long long n = std::stoll(name);
    if (kind == 1 ? (n < 2006 || n > 2036) : !IsDayNumber(n))
        return std::nullopt;
    return static_cast<int>(n);
}

SDayStep StepToNextDay(const std::string& shown, const std::vector<std::string>& siblings,
                       const std::string& todayName) {
    // Starts as kNone with both flags at -1, so a flag not set below leaves the caller's value
    // unchanged.
    SDayStep s;
    const std::string name = shown.size() >= 8 ? shown.substr(shown.size() - 8) : shown;
    const auto it = std::find(siblings.begin(), siblings.end(), name);
    if (it == siblings.end()) {
        s.nNextAvailable = 0;
        return s;
    }
    // The list runs from newest to oldest, so the next day is one index lower. With 20240105,
    // 20240103, 20240102 and the last one shown, j is 1: the step goes to 20240103 and a further
    // next day remains. From there j is 0, and the flag becomes 0.
    const int j = static_cast<int>(it - siblings.begin()) - 1;
    if (j < 0) {
        s.nNextAvailable = 0;
        return s;
    }
    const std::string& next = siblings[static_cast<std::size_t>(j)];
    // Today is reported by kind alone, with no folder and both flags unchanged, so the caller must
    // handle it separately.
    if (next == todayName) {
        s.eKind = SDayStep::kToday;
        return s;
    }
    const std::string folder = WithLastEight(shown, next);
    if (folder == shown) {
        s.nNextAvailable = j > 0;
        return s;
    }
    s.eKind = SDayStep::kFolder;
    s.strFolder = folder;
    s.nPrevAvailable = 1;
    s.nNextAvailable = j > 0;
    return s;
}

SDayStep StepToPreviousDay(const std::string& shown, const std::vector<std::string>& siblings) {
    SDayStep s;
    const std::string name = shown.size() >= 8 ? shown.substr(shown.size() - 8) : shown;
    const auto it = std::find(siblings.begin(), siblings.end(), name);
    const int n = static_cast<int>(siblings.size());
    // A shown day missing from the siblings counts as index 0 here, whereas StepToNextDay stops in
    // that case.
    const int k = it == siblings.end() ? 0 : static_cast<int>(it - siblings.begin());
    if (k + 1 < n) {
        const std::string folder = WithLastEight(shown, siblings[static_cast<std::size_t>(k + 1)]);
        if (folder != shown) {
            s.eKind = SDayStep::kFolder;
            s.strFolder = folder;
            s.nNextAvailable = 1;
        }
    }
    // Tells whether an older day remains after the step to k + 1. With three siblings, k = 0 gives
    // 1 and k = 1 gives 0. It is set even when no step was possible.
    s.nPrevAvailable = k + 2 < n;
    return s;
}

int SelectorIndexForNextDay(int index) {
    return index > 0 ? index - 1 : -1;
}

int SelectorIndexForPreviousDay(int index, const std::vector<std::string>& entries) {
    const int count = static_cast<int>(entries.size());
    // The count is a signed int so that count - 5 goes negative for a short list instead of
    // wrapping. With 8 entries the index may be 0 to 2.
    if (index < 0 || index >= count - 5 || count - 4 <= 1)
        return -1;
    const std::string& e = entries[static_cast<std::size_t>(index + 1)];
    if (e.size() < 4 || e.compare(e.size() - 4, 2, "20") != 0)
        return -1;
    return index + 1;
}

// A stored day relies on the flag kept from the last step, otherwise the selector position
// decides. An SDayStep value of -1 means unchanged and would read as available, so resolve it
// before passing it in.
bool PreviousDayAvailable(bool storedDayShown, int prevFlag, int index, int count) {
    return storedDayShown ? prevFlag != 0 : index + 1 <= count - 4;
}

bool NextDayAvailable(bool storedDayShown, int nextFlag, int index) {
    return storedDayShown ? nextFlag != 0 : index > 0;
}

std::string ResolveShortcut(const std::string& path) {
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
        const fs::path target = fs::read_symlink(path, ec);
        if (ec || target.empty())
            return path;
        // A relative target is relative to the link's folder, not the working directory.
        // Normalizing folds "..", so under an absolute folder a link to "../Data/20240102" gets
        // past the ".." check in ClassifyDrop.
        return (target.is_absolute() ? target : fs::path(path).parent_path() / target).lexically_normal().string();
    }
    if (LowerExtension(path) != ".desktop")
        return path;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("URL=", 0) != 0)
            continue;
        std::string url = line.substr(4);
        if (url.rfind("file://", 0) == 0)
            url = url.substr(7);
        return !url.empty() && url[0] == '/' ? url : path;
    }
    return path;
}

std::optional<SDropTarget> ClassifyDrop(const std::string& dropped) {
    const std::string path = StripSlash(ResolveShortcut(dropped));
    if (path.empty() || HasDotDot(path))
        return std::nullopt;
    const fs::path p(path);
    std::error_code ec;
    // A protocol file named by its day ("YYYYMMDD.dat") is opened as that stored day itself.
    if (LowerExtension(path) == ".dat" && fs::is_regular_file(p, ec)) {
        const std::string stem = p.stem().string();
        // A ".dat" file whose stem is not a day number is not turned down here; it falls through
        // and is judged by its folder.
        if (stem.size() == 8 && AllDigits(stem) && IsDayNumber(std::stoll(stem))) {
            SDropTarget t;
            t.strName = stem;
            t.strFolder = path;
            t.nNumber = std::stoi(stem);
            t.bProtocolFile = true;
            return t;
        }
    }
    fs::path folder = p;
    // Anything that is not a directory needs an extension and then stands for its parent:
    // "/d/Data/20240102/x.TLN" opens 20240102.
    if (!fs::is_directory(p, ec)) {
        if (!p.has_extension())
            return std::nullopt;
        folder = p.parent_path();
        // Day files of 1-Wire channels lie in a folder of their adapter below the day folder.
        if (folder.filename().string().size() == 14)
            folder = folder.parent_path();
    }
    if (!fs::is_directory(folder, ec))
        return std::nullopt;
    SDropTarget t;
    t.strName = folder.filename().string();
    t.strFolder = folder.string();
    if (!AllDigits(t.strName))
        return std::nullopt;
    if (t.strName.size() == 4) {
        t.nNumber = std::stoi(t.strName);
        t.bYear = true;
        if (t.nNumber < 2006 || t.nNumber > 2036)
            return std::nullopt;
        return t;
    }
    // The length is checked before the conversion because 8 digits fit an int and longer names may
    // not.
    if (t.strName.size() != 8)
        return std::nullopt;
    t.nNumber = std::stoi(t.strName);
    if (!IsDayNumber(t.nNumber))
        return std::nullopt;
    return t;
}
