/*
 * Recognises the entries of a day folder by length, suffix and id characters, driven by one table,
 * and turns the number of names into a number of roots. ClassifyDayFolder first finds a kind by
 * its case-blind suffix, then asks IsStoredKindName for the exact form; a name that passes only
 * the first test is refused. The Info and year-folder checks stand apart from the table.
 */
#include "devtree/StoredDayNames.h"

#include <algorithm>
#include <iterator>

#include "core/store/StoreNames.h"

namespace {

// The id part's characters: upper-case hexadecimal, or the meter file-name helper's set.
enum ECharSet { HEX, METER };

struct SKindForm {
    EStoredKind kind;
    bool directory;
    int idLength;          // characters before the suffix
    ECharSet idChars;      // what they may be
    std::string_view tail; // suffix after the id part, extension included
};

// One row per kind, in the order of EStoredKind.
constexpr SKindForm kForms[] = {
    {SK_SERIAL_ADAPTER, true, 12, HEX, "09"},      {SK_USB_ADAPTER, true, 12, HEX, "81"},
    {SK_AIR, false, 12, HEX, "DD_0.TLN"},          {SK_GPS, false, 12, HEX, "F0_0.TLN"},
    {SK_GPS_WIND, false, 8, HEX, "1000F8_0.TLN"},  {SK_EDL, false, 8, METER, "2000F8_00.TLN"},
    {SK_WEATHER15, false, 8, HEX, "800FF8_0.TLN"}, {SK_WEATHER13, false, 8, HEX, "8001F8_0.TLN"},
    {SK_S0, false, 12, HEX, "DE_0.TLN"},           {SK_RS485, false, 12, HEX, "EB_0.TLN"},
    {SK_MODBUS, false, 12, HEX, "EC_0.TLN"},       {SK_MODBUS2, false, 12, HEX, "EC_00.TLN"},
    {SK_WMBUS, false, 12, HEX, "FA_00.TLN"},       {SK_MFC, false, 12, HEX, "E7_0.TLN"},
    {SK_K8055, false, 11, HEX, "0E4_0.TLN"},       {SK_K8061, false, 11, HEX, "1E2_0.TLN"},
    {SK_GSM, false, 12, HEX, "C0_0.TLN"},
};
// IsStoredKindName uses the kind as an index into the table, while this checks only the number of
// rows. A new kind must take the same place in the table as in EStoredKind.
static_assert(std::size(kForms) == SK_COUNT);

bool IsIdChar(char c, ECharSet set) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (set == HEX)
        return hex;
    return IsStoreIdChar(c); // what the meter file-name helper keeps
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The tail as written, only the extension's case ignored (the listing ignores case).
bool TailMatches(std::string_view name, const SKindForm& form) {
    if (name.size() != static_cast<std::size_t>(form.idLength) + form.tail.size())
        return false;
    const std::string_view tail = name.substr(static_cast<std::size_t>(form.idLength));
    // File tails end in the four characters ".TLN", so in "DD_0.TLN" case is ignored from index 4
    // on. Folder tails have no extension and are compared exactly.
    const std::size_t ext = form.directory ? tail.size() : tail.size() - 4;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = i >= ext ? Upper(tail[i]) : tail[i];
        if (c != form.tail[i])
            return false;
    }
    return true;
}

// Case-blind tail: a name that would be listed under the kind's pattern.
bool TailMatchesNoCase(std::string_view name, const SKindForm& form) {
    if (name.size() != static_cast<std::size_t>(form.idLength) + form.tail.size())
        return false;
    const std::string_view tail = name.substr(static_cast<std::size_t>(form.idLength));
    // Only the name's side is folded, so the tails in the table must stay upper-case.
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (Upper(tail[i]) != form.tail[i])
            return false;
    return true;
}

} // namespace

bool IsStoredKindName(EStoredKind kind, std::string_view name) {
    if (kind < 0 || kind >= SK_COUNT)
        return false;
    const SKindForm& form = kForms[kind];
    if (!TailMatches(name, form))
        return false;
    // TailMatches has fixed the name's length, so begin() + idLength stays inside the name.
    return std::all_of(name.begin(), name.begin() + form.idLength, [&](char c) { return IsIdChar(c, form.idChars); });
}

// Each form fixes the whole length: "EC_0.TLN" needs 20 characters and "EC_00.TLN" 21. No name
// fits two rows, so the first match is the only one.
EStoredKind StoredKindBySuffix(std::string_view name, bool directory) {
    // Longer tails first: "EC_00.TLN" is not "EC_0.TLN" of a longer id.
    for (const SKindForm& form : kForms)
        if (form.directory == directory && TailMatchesNoCase(name, form))
            return form.kind;
    return SK_COUNT;
}

SDayFolderKinds ClassifyDayFolder(const std::vector<SDayFolderEntry>& entries) {
    SDayFolderKinds out;
    for (const SDayFolderEntry& e : entries) {
        const std::size_t n = e.name.size();
        if (e.bDirectory ? n != 14 : (n != 20 && n != 21))
            continue;
        const EStoredKind kind = StoredKindBySuffix(e.name, e.bDirectory);
        if (kind == SK_COUNT)
            continue;
        // "0123456789abDD_0.TLN" carries the SK_AIR suffix but has lower-case id characters, so it
        // lands in refused.
        if (IsStoredKindName(kind, e.name))
            out.names[kind].push_back(e.name);
        else
            out.refused.push_back(e.name);
    }
    // A directory listing comes in no fixed order; sorting gives the roots the same order at each
    // build. Refused names keep the listing's order.
    for (auto& names : out.names)
        std::sort(names.begin(), names.end());
    return out;
}

int StoredRootCount(EStoredKind kind, int n) {
    if (n <= 0)
        return 0;
    switch (kind) {
    case SK_SERIAL_ADAPTER:
    case SK_USB_ADAPTER:
        return std::min(n, 8);
    case SK_AIR: // one sensor per channel-0 file
        return std::min(n, 8);
    case SK_GPS:
    case SK_GPS_WIND:
        return std::min(n, 4);
    case SK_S0:
        return std::min(n, 32);
    case SK_RS485:
        return std::min(n, 31);
    case SK_MODBUS:
    case SK_MODBUS2:
        return std::min(n, 32);
    case SK_WMBUS:
        return std::min(n, 512);
    case SK_EDL:
        return std::min(n, 63);
    case SK_MFC:
        // Four files make the one root; with fewer there is none.
        return n >= 4 ? 1 : 0;
    case SK_K8055:
        // Two files make a board, so 5 files give 2 boards and a single file none; from 8 files on
        // the result stays 4.
        return n > 7 ? 4 : n / 2;
    case SK_K8061:
        // Eight files make a board: 20 files give 2, and 64 or more give 8.
        return n > 63 ? 8 : n / 8;
    case SK_GSM:
        return std::min(n, 2);
    case SK_WEATHER15:
    case SK_WEATHER13:
        return 1;
    default:
        return 0;
    }
}

bool IsInfoDayFileName(std::string_view name) {
    // The fixed indexes below rely on this length. "0123456789ABB3_0.TLN" passes: twelve id
    // digits, then "B3", "_0" and the extension.
    if (name.size() != 20)
        return false;
    for (std::size_t i = 0; i < 12; ++i)
        if (!IsIdChar(name[i], HEX))
            return false;
    if (name[12] != 'B' || !IsIdChar(name[13], HEX) || name[14] != '_' || name[15] < '0' || name[15] > '9')
        return false;
    return Upper(name[16]) == '.' && Upper(name[17]) == 'T' && Upper(name[18]) == 'L' && Upper(name[19]) == 'N';
}

bool IsYearFolderPath(std::string_view path) {
    // The size test keeps size() - 5 from wrapping below zero. In "Data/2024" the index is 4, the
    // slash; the four characters after it are not checked for digits, and a trailing separator
    // must be removed beforehand.
    return path.size() > 4 && (path[path.size() - 5] == '/' || path[path.size() - 5] == '\\');
}
