/*
 * Reads single values from ini files and finds a serial device's description file by its serial
 * text. CIniFile opens and scans the file anew for each value, so nothing is cached and an edit
 * counts from the next read. GetDeviceIniValue joins the parts: the item number picks a row of
 * kDeviceItems, the port's serial text gives the file name, and GetInt or GetString returns the
 * value or the row's default.
 */
#include "ports/IniFile.h"
#include "core/foundation/TextScan.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/platform/Paths.h"
#include "ports/PortRecords.h"

namespace {

// Leading digits (after blanks and a sign) as an integer; 0 when there are none.
int LeadingInt(std::string_view s, int base) {
    s = TrimSpace(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (base == 16 && s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.remove_prefix(2);
    // Unsigned arithmetic lets too many digits wrap modulo 2^32 instead of overflowing a signed
    // int: hexadecimal ffffffff becomes -1. Reading stops at the first character that is no digit,
    // so "2400 ; x" gives 2400.
    std::uint32_t value = 0;
    for (const char c : s) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                              ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                              : -1;
        if (digit < 0)
            break;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    }
    return static_cast<int>(negative ? 0u - value : value);
}

} // namespace

void CIniFile::SetFileName(std::string_view name) {
    std::memset(m_szFileName, 0, sizeof m_szFileName);
    const std::size_t n = std::min(name.size(), sizeof m_szFileName - 1);
    std::memcpy(m_szFileName, name.data(), n);
}

// The first matching key wins, and a section that occurs twice is searched in both places. When
// nothing matches, value stays unchanged.
bool CIniFile::ReadValue(std::string_view section, std::string_view key, std::string& value) const {
    std::ifstream file(m_szFileName);
    if (!file)
        return false;
    std::string line;
    bool inSection = false;
    while (std::getline(file, line)) {
        const std::string_view text = TrimSpace(line);
        if (text.empty() || text.front() == ';')
            continue;
        if (text.front() == '[') {
            const auto end = text.find(']');
            // A header without a closing bracket ends the current section and opens none.
            inSection = end != std::string_view::npos && SameTextNoCase(TrimSpace(text.substr(1, end - 1)), section);
            continue;
        }
        if (!inSection)
            continue;
        const auto eq = text.find('=');
        if (eq == std::string_view::npos || !SameTextNoCase(TrimSpace(text.substr(0, eq)), key))
            continue;
        std::string_view v = TrimSpace(text.substr(eq + 1));
        // Quotes are removed after trimming, so blanks inside them are kept. A single quote
        // character on its own stays as the value.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        value.assign(v);
        return true;
    }
    return false;
}

// The default applies when the key or the file is missing; a key whose text has no leading digits
// gives 0.
int CIniFile::GetInt(std::string_view section, std::string_view key, int defaultValue) const {
    std::string value;
    return ReadValue(section, key, value) ? LeadingInt(value, 10) : defaultValue;
}

int CIniFile::GetHex(std::string_view section, std::string_view key, int defaultValue) const {
    std::string value;
    if (!ReadValue(section, key, value)) {
        // The default takes the same path as a value from the file: -1 is printed as ffffffff and
        // read back as -1.
        char text[16];
        std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(defaultValue));
        value = text;
    }
    return LeadingInt(value, 16);
}

int CIniFile::GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                        std::span<char> buffer) const {
    if (buffer.empty())
        return 0;
    std::string value;
    if (!ReadValue(section, key, value))
        value.assign(defaultValue);
    // One byte is reserved for the terminator; the result is the length after any cut.
    const std::size_t n = std::min(value.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), value.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// "1Z" gives 1 * 36 + 35 = 71. The result stops at 0xFFFFFFFF, which callers take as overflow. Six
// characters reach at most 2176782335 and fit; seven may not. value is below 2^32 before each
// step, so the 64-bit product cannot overflow.
std::uint32_t ReadBase36(std::string_view text) {
    std::uint64_t value = 0;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const int digit = std::isdigit(u) ? u - '0' : std::isalpha(u) ? std::tolower(u) - 'a' + 10 : -1;
        if (digit < 0)
            break;
        value = value * 36 + static_cast<std::uint64_t>(digit);
        if (value >= 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(value);
}

std::string DeviceIniName(int slot, std::string_view serial, int family, bool withOverflowRetry) {
    // Slot 0, serial "AB10" and family 0xF8 give "10" = 36 = 0x24 and the name
    // "000000000024F8.ini". A serial text of two characters or fewer gives id 0.
    std::uint32_t id = serial.size() > 2 ? ReadBase36(serial.substr(2)) : 0;
    if (id == 0xFFFFFFFFu && withOverflowRetry)
        id = serial.size() > 3 ? ReadBase36(serial.substr(3)) : 0;
    char name[40];
    std::snprintf(name, sizeof name, "%02X%010X%02X.ini", static_cast<unsigned>(slot & 0xFF), id,
                  static_cast<unsigned>(family & 0xFF));
    return name;
}

std::string DeviceIniPath(int slot, std::string_view serial, int family, bool withOverflowRetry) {
    // The parts are joined without a separator, so the configuration path must already end with
    // one.
    return GetConfigPath() + DeviceIniName(slot, serial, family, withOverflowRetry);
}

namespace {

struct SIniItem {
    int item;
    const char* key;
    bool isText;
    int intDefault;
    const char* textDefault;
};

// The items of a serial device description, one row per item number.
constexpr SIniItem kDeviceItems[] = {
    {INI_ADAPTOR_TYPE, "AdaptorType", false, -1, ""},
    {INI_DEVICE_NAME, "DeviceName", true, 0, ""},
    {INI_BAUD, "Baud", false, 1200, ""},
    {INI_PARITY, "Parity", false, 0, ""},
    {INI_DATA, "Data", false, 7, ""},
    {INI_STOP, "Stop", false, 2, ""},
    {INI_KEY, "Key", true, 0, ""},
    {INI_VAL_FORM1, "ValForm1", true, 0, "%*4c%f"},
    {INI_NEW_LINE1, "NewLine1", false, 6, ""},
    {INI_VAL_UNIT1, "ValUnit1", true, 0, "bIps"},
    {INI_KALMAN1, "Kalman1", false, 1, ""},
};

// Counts the terminator, so a text item has at most 31 characters even in a larger buffer.
constexpr std::size_t kIniTextLimit = 32;

} // namespace

// A number item returns its value and leaves text untouched; a text item returns the copied
// length. An unknown item returns -1, the same as a missing AdaptorType.
int GetDeviceIniValue(int port, std::span<char> text, int slot, int family, int item) {
    const auto row = std::find_if(std::begin(kDeviceItems), std::end(kDeviceItems),
                                  [item](const SIniItem& r) { return r.item == item; });
    if (row == std::end(kDeviceItems))
        return -1;
    CIniFile ini;
    ini.SetFileName(DeviceIniPath(slot, GetPortSerial(port), family, false));
    if (!row->isText)
        return ini.GetInt("Device", row->key, row->intDefault);
    return ini.GetString("Device", row->key, row->textDefault, text.first(std::min(text.size(), kIniTextLimit)));
}
