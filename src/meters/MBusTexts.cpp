/*
 * Answers lookups on M-Bus codes from constant tables and one embedded text. The unit and quantity
 * functions scan range tables with the low seven bits of the VIF. Maker names come from a table
 * that is parsed and sorted on first use and then searched by packed code, the form
 * PackManufacturerCode produces from three letters.
 */
#include "meters/MBusTexts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "core/system/KeyState.h"

extern const char g_szMBusManufacturers[];
// The array is declared without a bound, so sizeof cannot give its length and it has to come along
// separately.
extern const std::size_t g_szMBusManufacturers_size;

namespace {

// One range of VIF values (bits 0..6) and what it stands for.
struct SVifUnit {
    int nFirst;
    int nLast;
    const char* szText;
    bool bDuration; // followed by the duration word of bits 0..1
};

// The first matching range wins. 0x79 and 0x7C..0x7F are left out, so they fall through to the
// "VIF 0x.." text.
constexpr SVifUnit kVifUnits[] = {
    {0x00, 0x07, "kWh", false},
    {0x08, 0x0F, "J", false},
    {0x10, 0x17, "m³", false},
    {0x18, 0x1F, "kg", false},
    {0x20, 0x23, "On time ", true},
    {0x24, 0x27, "Operating time ", true},
    {0x28, 0x2F, "W", false},
    {0x30, 0x37, "J/h", false},
    {0x38, 0x3F, "m³/h", false},
    {0x40, 0x47, "m³/min", false},
    {0x48, 0x4F, "m³/s", false},
    {0x50, 0x57, "kg/h", false},
    {0x58, 0x67, "°C", false},
    {0x68, 0x6B, "bar", false},
    {0x6C, 0x6C, "Time", false},
    {0x6D, 0x6D, "Date", false},
    {0x6E, 0x6E, "HCA-Units", false},
    {0x6F, 0x6F, "Reserved", false},
    {0x70, 0x73, "Average Duration ", true},
    {0x74, 0x77, "Actual Duration ", true},
    {0x78, 0x78, "Fabrication number", false},
    {0x7A, 0x7A, "Bus Address", false},
    {0x7B, 0x7B, "%", false},
};

// Indexed by the low two bits of the VIF. This works because each duration range starts at a
// multiple of four: 0x21 gives "On time (minutes)".
constexpr const char* kDurationWords[4] = {"(seconds)", "(minutes)", "(hours)", "(days)"};

struct SVifQuantity {
    int nFirst;
    int nLast;
    int nId;
};

// Ranges follow each other without a gap from 0x00 to 0x7F; keep it so when editing. The cuts
// differ from the unit table: 0x58..0x67 is one unit there but four temperature quantities here.
constexpr SVifQuantity kVifQuantities[] = {
    {0x00, 0x0F, MBUS_Q_ENERGY},
    {0x10, 0x17, MBUS_Q_VOLUME},
    {0x18, 0x1F, MBUS_Q_MASS},
    {0x20, 0x23, MBUS_Q_ON_TIME},
    {0x24, 0x27, MBUS_Q_OPERATING_TIME},
    {0x28, 0x37, MBUS_Q_POWER},
    {0x38, 0x4F, MBUS_Q_VOLUME_FLOW},
    {0x50, 0x57, MBUS_Q_MASS_FLOW},
    {0x58, 0x5B, MBUS_Q_TEMPERATURE},
    {0x5C, 0x5F, MBUS_Q_RETURN_TEMPERATURE},
    {0x60, 0x63, MBUS_Q_TEMPERATURE_DIFFERENCE},
    {0x64, 0x67, MBUS_Q_AMBIENT_TEMPERATURE},
    {0x68, 0x6B, MBUS_Q_PRESSURE},
    {0x6C, 0x6C, MBUS_Q_TIME},
    {0x6D, 0x6D, MBUS_Q_DATE_TIME},
    {0x6E, 0x6E, MBUS_Q_HEAT_COST_ALLOCATOR},
    {0x6F, 0x6F, MBUS_Q_RESERVED},
    {0x70, 0x73, MBUS_Q_AVERAGING_DURATION},
    {0x74, 0x77, MBUS_Q_ACTUALITY_DURATION},
    {0x78, 0x79, MBUS_Q_SERIAL_NUMBER},
    {0x7A, 0x7A, MBUS_Q_BUS_ADDRESS},
    {0x7B, 0x7B, MBUS_Q_HUMIDITY},
    {0x7C, 0x7C, MBUS_Q_CUSTOM_VIF},
    {0x7D, 0x7E, MBUS_Q_UNKNOWN},
    {0x7F, 0x7F, MBUS_Q_MANUFACTURER_SPECIFIC},
};

// Five bits per letter with A = 1: AAA is 1024 + 32 + 1 = 1057, ZZZ is 26624 + 832 + 26 = 27482.
constexpr int kFirstCode = 1057; // AAA
constexpr int kLastCode = 27482; // ZZZ
constexpr int kUnknownMaker = 20046;
constexpr int kUnknownMakerShift = 51244;

// Code and name number of every maker of the embedded table, sorted by code. Rows of the table:
// letters, code, string number, name, separated by TABs; '#' starts a comment line.
const std::vector<std::pair<int, int>>& MakerTable() {
    // Built by the first caller; initialisation of a local static is thread-safe, and the table is
    // constant afterwards.
    static const std::vector<std::pair<int, int>> table = [] {
        std::vector<std::pair<int, int>> rows;
        std::string_view text(g_szMBusManufacturers, g_szMBusManufacturers_size);
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            const std::string_view line = text.substr(0, end);
            // A last line without a newline consumes the whole rest, which ends the loop.
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            int code = 0, id = 0;
            char letters[4] = {};
            // sscanf needs a terminated string, hence the copy of the line. The width 3 leaves
            // room for the terminator in letters, and a row counts only when all three fields were
            // read.
            if (!line.empty() && line.front() != '#' &&
                std::sscanf(std::string(line).c_str(), "%3[A-Z]\t%d\t%d", letters, &code, &id) == 3)
                rows.emplace_back(code, id);
        }
        // GetManufacturerNameId does a binary search, which depends on this order.
        std::sort(rows.begin(), rows.end());
        return rows;
    }();
    return table;
}

} // namespace

std::string GetVifUnitText(int vif) {
    const int whole = vif & 0xFF;
    const int low = whole & 0x7F;
    for (const SVifUnit& u : kVifUnits)
        if (low >= u.nFirst && low <= u.nLast)
            return u.bDuration ? std::string(u.szText) + kDurationWords[low & 3] : std::string(u.szText);
    char text[16];
    std::snprintf(text, sizeof text, "VIF 0x%.2X", whole);
    return text;
}

int GetVifQuantityId(int vif, int manufacturer) {
    const int whole = vif & 0xFF;
    // Compares the whole byte, so 0xE5 from LAS does not match and is looked up as 0x65, an
    // ambient temperature.
    if (manufacturer == MBUS_MAKER_LAS && whole == 0x65)
        return MBUS_Q_TEMPERATURE;
    const int low = whole & 0x7F;
    for (const SVifQuantity& q : kVifQuantities)
        if (low >= q.nFirst && low <= q.nLast)
            return q.nId;
    return MBUS_Q_UNKNOWN; // not reached: the table covers 0x00..0x7F
}

int IsValidManufacturerCode(int code) {
    return code >= kFirstCode && code <= kLastCode ? 1 : 0;
}

int PackManufacturerCode(std::string_view text) {
    if (text.size() < 3)
        return 0;
    // The cast to unsigned char is required, since toupper is undefined for negative char values
    // such as bytes above 0x7F.
    const auto letter = [&](std::size_t i) { return std::toupper(static_cast<unsigned char>(text[i])); };
    const int first = letter(0);
    if (first < 'A' || first > 'Z')
        return 0;
    // "LAS" packs as 12 * 1024 + 1 * 32 + 19 = 12339, which is MBUS_MAKER_LAS. The masks keep an
    // odd second or third character from spilling into its neighbour's bits.
    return ((first - 64) << 10) | (((letter(1) - 64) & 0x1F) << 5) | ((letter(2) - 64) & 0x1F);
}

int GetManufacturerNameId(int code) {
    const auto& table = MakerTable();
    // Pairs compare by code first, so searching for (code, 0) lands on the first row of that code
    // when name numbers are not negative.
    const auto it = std::lower_bound(table.begin(), table.end(), std::make_pair(code, 0));
    if (it != table.end() && it->first == code)
        return it->second;
    return IsModifierKeyDown(MODKEY_SHIFT) ? kUnknownMakerShift : kUnknownMaker;
}
