#pragma once
// The view's navigation through stored days and years as pure rules over folder names: the day
// selector's list, the meaning of a chosen entry, the steps to the previous and the next day,
// the availability of those steps, and what a dropped file or folder opens. The view lists the
// folders and applies the results; nothing here touches a widget.
//
// Paths use '/'. A day folder path never ends in '/' ("<root>Data/20240102"); the data root
// always does ("<root>"). Only folders whose names are 8 digits (days) or 4 digits (years)
// count; a path with ".." is never followed.

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Abbreviated weekday of a date (the program's own names, "Mo" .. "So").
using WeekdayFn = std::function<std::string(int year, int month, int day)>;

// A day-folder name the grid can show: 8 digits of a real date in 2006..2036 (no 30 February).
bool IsShowableDayName(const std::string& name);
// Day-folder and year-folder names of a folder, newest first: the showable day names, and 4
// digits for years. Folders named like impossible days are neither listed nor stepped onto.
std::vector<std::string> ListDayFolders(const std::string& parent);
std::vector<std::string> ListYearFolders(const std::string& parent);

// "YYYYMMDD" of a local date.
std::string DayFolderName(int year, int month, int day);
// "DD.MM.YYYY" of a day folder name (the entry the pickers, steps and drops add).
std::string DayEntryText(const std::string& name);

// The folder whose day folders the selector lists: the parent of the shown stored day when a
// stored day or year is shown and the path is longer than 9 characters, else "<root>Data".
std::string DaySiblingsFolder(const std::string& shownDayPath, bool storedListShown, const std::string& dataRoot);

// The selector's entries in order: "Heute", the stored days except today that the grid can show
// (weekday, comma, blank, DD.MM.YYYY), the years 2006..2099 (those a chosen entry opens),
// "Tag öffnen..." and "Speicher-Zeitraum...".
struct SDayComboTexts {
    std::string today = "Heute";
    std::string openDay = "Tag öffnen...";
    std::string period = "Speicher-Zeitraum...";
};
std::vector<std::string> DayComboEntries(const std::vector<std::string>& dayNamesNewestFirst,
                                         const std::vector<std::string>& yearNamesNewestFirst,
                                         const std::string& todayName, const WeekdayFn& weekday,
                                         const SDayComboTexts& texts = {});

// What a selector entry other than the first and the two commands stands for.
struct SDayChoice {
    bool bYear = false;
    int nYear = 0, nMonth = 0, nDay = 0;
    std::string strFolder; // the folder to show
};
// The entry text T: 4 characters 2006..2099 a year folder of "<root>Data"; at least 14
// characters with a year beginning "20" a day (DD.MM.YYYY read from the end, year 2006..2036,
// month 1..12, day 1..31). The day's folder is the sibling of the shown stored day when
// siblingOfShown, else "<root>Data/YYYYMMDD". Anything else: nothing.
[[nodiscard]] std::optional<SDayChoice> ParseDayEntry(const std::string& text, const std::string& dataRoot,
                                                      const std::string& shownDayPath, bool siblingOfShown);

// The picked folder of "Tag öffnen..." (kind 2) or "Jahr öffnen..." (kind 1): its number N, or
// nothing when the name is not 8/4 digits or out of range (years 2006..2036, days with N minus
// 20050101 within 0..311130).
std::optional<int> PickedFolderNumber(const std::string& folder, int kind);

// One step from the shown stored day. kNone: nothing to show (only the flags change).
struct SDayStep {
    enum EKind { kNone, kToday, kFolder } eKind = kNone;
    std::string strFolder;   // kFolder: the day folder to show
    int nPrevAvailable = -1; // -1 unchanged, else the new m_bPrevDayAvailable
    int nNextAvailable = -1;
};
// siblings: the day folder names next to the shown day, newest first.
SDayStep StepToNextDay(const std::string& shownDayPath, const std::vector<std::string>& siblings,
                       const std::string& todayName);
SDayStep StepToPreviousDay(const std::string& shownDayPath, const std::vector<std::string>& siblings);

// Stepping through the selector while no stored day was shown: the entry index to select, or -1.
// Next: the entry above (index above 0). Previous: the entry below when it is a day entry and the
// list has room (index below count - 5, count - 4 above 1, its year starting "20").
int SelectorIndexForNextDay(int index);
int SelectorIndexForPreviousDay(int index, const std::vector<std::string>& entries);

// The availability of the two commands (options 20 and 21) as the menu updates compute them.
bool PreviousDayAvailable(bool storedDayShown, int prevFlag, int index, int count);
bool NextDayAvailable(bool storedDayShown, int nextFlag, int index);

// A dropped item: what it opens.
struct SDropTarget {
    bool bYear = false;
    int nNumber = 0;       // YYYY or YYYYMMDD
    std::string strFolder; // the folder opened (no trailing '/'), or the protocol file
    std::string strName;   // its name (4 or 8 digits)
    bool bProtocolFile = false; // a ".dat" protocol file opened as its day
};
// The target of a link: a symbolic link's target, or the local path of a ".desktop" file's "URL"
// (a "file://" URL or an absolute path); the path itself otherwise or when the link is broken.
std::string ResolveShortcut(const std::string& path);
// Links are resolved first. A file stands for its folder (a 14-character adapter folder is
// stepped over): ".dat" and ".TLN" files open their folder as a day, or a year when the folder
// is a year; other files count only when the folder exists and is a day or year folder. A
// protocol file named by its day ("YYYYMMDD.dat") is itself the target: its day is built from
// it. A folder without extension is itself the target. Nothing for anything else.
std::optional<SDropTarget> ClassifyDrop(const std::string& path);
