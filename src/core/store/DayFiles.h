#pragma once
// Day files, year files and the data folders of the measurement stores, the sorted directory
// listing, and the program's built-in binary resources.
//
// Layout under the data root (gTVS.szData_Path_buffer):
//   Data/YYYYMMDD/[<adapter id>/]<id>_<n>.TLN   day file: header + 8640 slots
//   Data/YYYY/[<adapter id>/]<id>_<n>.TLN       year file: header + 8784 hourly slots
//   <beside either>/<id>_<n>.TLM                 its marks file, where one tells more than the
//                                                values (StoreFiles.h)
//   Data/YYYY/[<adapter id>/]<id>_<n>.TLP       the clean stops' hour means of the year file
//                                                and their sample counts (StopMeans.h)
//   <beside either>/<id>_<n>.TLN_Backup_YYYYMMDD a day or year file of another layout set aside
//                                                (its marks file as <id>_<n>.TLM_Backup_YYYYMMDD)
//   Data/YYYY_Backup/                           a year folder set aside (a reference year file of
//                                                another layout)
//   Data_Backup_YYYYMMDD/                       a Data folder without day folders, set aside
// Day folders are recycled once there are as many as the storage period allows. File names
// end in ".TLN" and are matched without regard to case.
//
// The CStorage members that work on files (CreateDayFile, CreateYearFile, ReadDayFile,
// ReadDayFileToQuarters, SaveMemFileToFile) are declared in Storage.h and implemented in
// DayFiles.cpp; those of the year file's hour means (SaveMeanToYearFile, the hand-over of
// earlier hours) in YearHours.cpp.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// One directory entry of a listing.
struct SFindEntry {
    std::string name;
    bool bDirectory = false;
    std::time_t tCreation = 0; // birth time where the file system keeps it, else status change
    std::time_t tLastWrite = 0;
    std::uint64_t nSize = 0;
};

// The result of CFindSortedFiles::Find.
class CFileNames {
public:
    int Count() const { return static_cast<int>(m_entries.size()); }
    const SFindEntry& operator[](int i) const { return m_entries[static_cast<std::size_t>(i)]; }
    void Clear() { m_entries.clear(); }
    std::vector<SFindEntry>& Entries() { return m_entries; }
    const std::vector<SFindEntry>& Entries() const { return m_entries; }

private:
    std::vector<SFindEntry> m_entries;
};

class CFindSortedFiles {
public:
    // Lists the entries of the folder in szPattern whose names match its last part ('*' any
    // text, '?' one character, '?' at the end also none; case ignored) and that the select kind
    // takes: 1, 2, 3 folders with names of 4, 8 or 14 characters (years, days, adapters); 4
    // files with names of 20 or 21 characters (day files); other kinds take nothing. Sort key:
    // 0 none, 1 name descending, 2 name ascending, 3 creation time descending, 4 last write
    // descending, 5 size descending, 6 name from its 13th character descending; names compare
    // without regard to case. Returns 1 when the pattern matched any entry, else 0.
    int Find(int nSortKey, CFileNames& names, const std::string& szPattern, int nSelectKind) const;
};

// Clears a recycled day folder: its marks files go first, then day files (names of 20 or 21
// characters ending in ".TLN", of a day file's size) with a filled header are overwritten with
// zeros, those with an empty header are deleted; adapter folders (14 characters) are cleared in
// turn. Returns 1, or 0 when the folder cannot be listed.
int ZeroFilesInDirectory(const std::string& szFolder);

// Copies the built-in binary resource id into buffer, repeating it until size bytes are filled
// (size 0 only asks for the length). Returns the resource's length, 0 when there is none.
// The built-in day profiles (804..819) set option bit 1.
int LoadBinaryResource(int nId, void* pBuffer, std::size_t nSize);

// Hands "Start NewDate <data root>Data/ YYYYMMDD YYYY" to the command interpreter (no row, no
// node, source 0, value 0) and returns its result; 0 while no interpreter is installed.
int RunNewDayCommand(int nYear, int nMonth, int nDay);

// The phone subsystem installs the command interpreter and the reset of the daily SMS
// allowance (called with 30 whenever a new day folder appears).
void SetCommandTextHook(std::function<int(const std::string& text)> hook);
void SetSmsAllowanceHook(std::function<void(int nAllowance)> hook);

// The data root with a trailing '/', or empty when none is set; the Data folder below it.
std::string StoreDataRoot();
std::string StoreDataFolder();

// The file of that name in the folder (ending in '/'); when it is missing, an entry whose name
// differs only in case (files copied from other systems), else the name as given.
std::string ResolveNoCase(const std::string& folder, const std::string& name);

// The file of a store in the day (YYYYMMDD) or year (YYYY) folder of date below the Data folder:
// "<Data folder><date>/[<adapter id>/]<ID text>.TLN", its name's case as found on the disk. Empty
// when the Data folder is empty or the ID text or adapter id cannot be part of a file name.
std::string DayFilePath(const std::string& dataFolder, const std::string& date, const std::string& adapterId,
                        const std::string& idText);

// Local calendar helpers of the stores.
std::string LocalDateText(std::time_t t); // "YYYYMMDD"
// Noon of the local date n days before the date of t (calendar days, not n x 86400 s).
std::time_t LocalDaysBack(std::time_t t, int nDays);

// Debugger traces of the stores (standard error while gTVS.nDebugLevel > 0).
void StoreDebugTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
