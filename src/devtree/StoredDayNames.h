#pragma once
// The names of a stored day's folder and what the stored-day build makes of them. A day folder
// holds one sub-folder per 1-Wire adapter and one day file per channel; the device kind stands
// in the last characters of each name. The names come from disk (another machine, a copied or
// damaged folder), so a name is taken only in the exact form the program writes: the id part in
// upper-case hexadecimal (meter ids in the characters of the meter file-name helper), the kind
// suffix as written. Anything else is skipped and reported, so no name can add a settings key
// level or a path part.
//
// Pure: no file access. The build lists the folder and hands the names over.

#include <string>
#include <string_view>
#include <vector>

// The device kinds a day folder can hold, in the order the build inserts their roots.
enum EStoredKind : int {
    SK_SERIAL_ADAPTER, // sub-folders "????????????09"
    SK_USB_ADAPTER,    // sub-folders "????????????81"
    SK_AIR,            // "????????????DD_0.TLN"
    SK_GPS,            // "????????????F0_0.TLN"
    SK_GPS_WIND,       // "????????1000F8_0.TLN"
    SK_EDL,            // "????????2000F8_00.TLN"
    SK_WEATHER15,      // "????????800FF8_0.TLN"
    SK_WEATHER13,      // "????????8001F8_0.TLN"
    SK_S0,             // "????????????DE_0.TLN"
    SK_RS485,          // "????????????EB_0.TLN"
    SK_MODBUS,         // "????????????EC_0.TLN"
    SK_MODBUS2,        // "????????????EC_00.TLN"
    SK_WMBUS,          // "????????????FA_00.TLN"
    SK_MFC,            // "????????????E7_0.TLN"
    SK_K8055,          // "???????????0E4_0.TLN"
    SK_K8061,          // "???????????1E2_0.TLN"
    SK_GSM,            // "????????????C0_0.TLN"
    SK_COUNT
};

// One entry of a day folder's listing.
struct SDayFolderEntry {
    std::string name;
    bool bDirectory = false;
};

// What a day folder holds, by kind: the names taken (ascending, case-sensitive order of the
// upper-case names, at most the kind's limit where the build applies one at listing time), and
// the names that looked like a kind's name but were refused.
struct SDayFolderKinds {
    std::vector<std::string> names[SK_COUNT];
    std::vector<std::string> refused;
};

// Whether name has the form of a kind's entries (folder-ness not checked).
bool IsStoredKindName(EStoredKind kind, std::string_view name);

// The kind whose suffix the name carries, or SK_COUNT for none. The id part is not checked.
EStoredKind StoredKindBySuffix(std::string_view name, bool directory);

// Sorts a listing into kinds. Names of 14 (folders) or 20/21 characters (files) whose suffix is a
// kind's but whose id part is not in that kind's form are refused; other names are ignored.
SDayFolderKinds ClassifyDayFolder(const std::vector<SDayFolderEntry>& entries);

// The number of roots the build makes from the count of a kind's names (limits and the per-board
// file counts of the I/O boards).
int StoredRootCount(EStoredKind kind, int fileCount);

// An Info day file: "<12 hex digits>B<hex digit>_<digit>.TLN".
bool IsInfoDayFileName(std::string_view name);

// Whether a path names a year folder ("...<sep>YYYY": its fifth character from the end is a
// separator).
bool IsYearFolderPath(std::string_view path);
