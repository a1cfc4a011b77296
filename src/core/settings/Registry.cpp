/*
 * Maps a key kind, an optional sub-key and an index to a path in the settings store, and reads or
 * writes the value there as text. GetRegKeyName finds the kind's row in kSections, fills its
 * placeholders and puts the base key in front. The readers go through GetRegValueText, which
 * settles the value name before ReadValue fetches the text; the setters format their value and
 * meet in WriteText, which reports failures to the user. The base key, the root and the adapter
 * tables are read from gTVS at the time of the call, so a change there affects later calls.
 */
#include "core/settings/Registry.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/codes/Categories.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StringTable.h"
#include "core/foundation/TextScan.h"
#include "core/log/DebugOut.h"
#include "core/settings/SettingsStore.h"

namespace {

// One row per key kind: the section below the base key without and with a sub-key, and what
// the index adds to {n} in each form. Placeholders: {n} the index as a number, {nn} the index
// as two digits, {letter} the letter 'A' + index, {serial} and {usb} the id text of the serial
// or USB 1-Wire adapter record of that index. A null form does not exist.
struct SRegSection {
    int kind;
    const char* withoutSubKey;
    const char* withSubKey;
    // Added to the index before the placeholders are filled. For CAT_POSITION, index 0 gives
    // "Position 1" without a sub-key but "Position 0" with one, so the two forms number their
    // sections differently.
    int addWithout;
    int addWith;
};

// FindSection takes the first row that matches, so a kind belongs here once. Each '{' in a form
// needs its '}', because FillSection does not check for a missing one, and a placeholder name it
// does not know is treated like {serial}.
constexpr SRegSection kSections[] = {
    {CAT_TARVELIN, "Tarvelin\\{serial}", "Tarvelin\\{serial}", 0, 0},
    {REG_USB_ADAPTER, "Tarvelin\\{usb}", "Tarvelin\\{usb}", 0, 0},
    {CAT_KALENDRO, "Kalendro", "Kalendro", 0, 0},
    {CAT_INFO, "Info", "Info", 0, 0},
    {CAT_PHONE, "Phone", "Phone", 0, 0},
    {CAT_WEBSERVER, "Webserver", "Webserver", 0, 0},
    {CAT_POSITION, "Position {n}", "Position {n}", 1, 0},
    {CAT_POWERLINE, "Powerline {letter}", "Powerline {letter}", 0, 0},
    {CAT_EDL, "EDL-I/O", "EDL-I/O", 0, 0},
    {CAT_USBIO, "USB-I/O {n}", "USB-I/O {n}", 0, 0},
    {CAT_ECU, "ECU {n}", "ECU {n}", 0, 0},
    {CAT_WEBPORTS, "Application\\Web-Ports", "Web-Ports", 0, 0},
    {CAT_MFCIO, "MFC-I/O {n}", "MFC-I/O {n}", 0, 0},
    {CAT_MLDIO, "MLD-I/O {n}", "MLD-I/O {n}", 0, 0},
    {CAT_S0PLUS, "S0_Plus-I/O", "S0_Plus-I/O", 0, 0},
    {CAT_PING, "Ping", "Ping", 0, 0},
    {CAT_S0, "S0-Inputs", "S0-Inputs", 0, 0},
    {CAT_RS485, "RS485-I/O", "RS485-I/O", 0, 0},
    {CAT_MODBUS, "MODBUS-I/O", "MODBUS-I/O", 0, 0},
    {CAT_MODBUSDEV, "ModbusDev", "ModbusDev", 0, 0},
    {CAT_WEATHER, "WEATHER-I/O", "WEATHER-I/O", 0, 0},
    {CAT_INIFILE, "Ini-File-I/O", "Ini-File-I/O", 0, 0},
    {CAT_WMBUS, "wM-Bus-I/O {n}", "wM-Bus-I/O {n}", 1, 1},
    {CAT_AIR, "SDS011-Inputs", "SDS011-Inputs", 0, 0},
    {CAT_SERIALS, "Serial", "Serial", 0, 0},
    {CAT_CO2, "MHZ19-Inputs", "MHZ19-Inputs", 0, 0},
    {REG_COLUMNS, "Columns\\{nn}", nullptr, 0, 0},
    {REG_GRAPH, "Graph", nullptr, 0, 0},
    {REG_CUSTOM_COLORS, "Application\\CustomColors", nullptr, 0, 0},
    {REG_APPLICATION, "Application", nullptr, 0, 0},
    {REG_GL_GRAPH, "GL_Graph", nullptr, 0, 0},
    {REG_3D_GRAPH, "3D_Graph", nullptr, 0, 0},
    {REG_3D_METER, "3D_Meter", nullptr, 0, 0},
    {CAT_COMPORTS, "Application\\TLN-COM-Ports", nullptr, 0, 0},
    {REG_PORTS, "Application\\Ports", nullptr, 0, 0},
};

// Must not exceed the length of either adapter table in gTVS, as AdapterId checks the index
// against this number alone.
constexpr int kAdapterRecords = 8;
constexpr std::size_t kTextLimit = 259; // characters a caller's text receives at most

const SRegSection* FindSection(int kind) {
    for (const SRegSection& s : kSections)
        if (s.kind == kind)
            return &s;
    return nullptr;
}

std::string BaseKey() {
    // strnlen stops at the end of the array, so a base key that fills it without a closing zero is
    // still read within bounds.
    const std::size_t len = strnlen(gTVS.szRegBase, sizeof gTVS.szRegBase);
    if (len > 0)
        return std::string(gTVS.szRegBase, len);
    return Str(20178);
}

// The id text of an adapter record, escaped; nothing for an index outside the table or an
// empty id.
std::optional<std::string> AdapterId(const SAdapterInfo* table, int n) {
    if (n < 0 || n >= kAdapterRecords)
        return std::nullopt;
    const SAdapterInfo& a = table[n];
    // The id is bounded in the same way. An empty one is refused because the path would otherwise
    // end in a bare backslash.
    const std::size_t len = strnlen(a.szId, sizeof a.szId);
    if (len == 0)
        return std::nullopt;
    return EscapeRegName(std::string_view(a.szId, len));
}

// Fills the placeholders of a section form; nothing when a placeholder cannot be filled.
std::optional<std::string> FillSection(std::string_view form, int n) {
    // Copies the text up to each '{', then the filled placeholder, and goes on behind the '}'.
    // "Columns\{nn}" with 3 has the braces at 8 and 11, so the name is the two characters between
    // them and the result is "Columns\03".
    std::string out;
    while (!form.empty()) {
        const std::size_t open = form.find('{');
        out.append(form.substr(0, open));
        if (open == std::string_view::npos)
            break;
        const std::size_t close = form.find('}', open);
        const std::string_view name = form.substr(open + 1, close - open - 1);
        char buf[16];
        if (name == "n") {
            std::snprintf(buf, sizeof buf, "%d", n);
            out += buf;
        } else if (name == "nn") {
            std::snprintf(buf, sizeof buf, "%02d", n);
            out += buf;
        } else if (name == "letter") {
            // Only 0 to 25 have a letter: 0 gives A, 25 gives Z, and 26 yields no path.
            if (n < 0 || n > 25)
                return std::nullopt;
            out += static_cast<char>('A' + n);
        } else {
            const auto id = AdapterId(name == "usb" ? gTVS.g_USBAdapters : gTVS.g_TLNAdapters, n);
            if (!id)
                return std::nullopt;
            out += *id;
        }
        form.remove_prefix(close + 1);
    }
    return out;
}

// The first rule that fits wins, so a given name overrides the index. initRule is true for
// GetRegIntValue alone; the hex reader and the setters skip both special names.
std::string ValueName(const char* name, int index, bool initRule, int kind, const std::string* text) {
    if (name && *name)
        return EscapeRegName(name);
    if (initRule && index == -3)
        return "Init";
    // Takes the caller's text as input, so this has to run before GetRegValueText clears that
    // string.
    if (initRule && kind == CAT_WMBUS && index == 1)
        return EscapeRegName((text ? *text : std::string()) + "02");
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", index + 1);
    return buf;
}

// Opens the key the way the helpers do (creating it when the store can be written) and reads
// the value; nothing when the key or the value is missing.
std::optional<std::string> ReadValue(int kind, const std::string& valueName, const char* subKey, int adapterIndex) {
    const std::string path = GetRegKeyName(kind, subKey, adapterIndex);
    if (path.empty())
        return std::nullopt;
    CSettingsStore& store = Settings();
    // A read from a writable store creates the missing key and can so leave an empty key behind; a
    // read-only store is just asked whether the key exists.
    if (store.IsReadOnly() ? !store.KeyExists(path) : !store.CreateKey(path))
        return std::nullopt;
    return store.GetValue(path, valueName);
}

// Returns either a literal or buf, so buf has to live as long as the result is used.
const char* RootLabel(char* buf, std::size_t size) {
    if (gTVS.hRegRoot == HKEY_LOCAL_MACHINE_ROOT)
        return "HKLM";
    if (gTVS.hRegRoot == HKEY_CURRENT_USER_ROOT)
        return "HKCU";
    std::snprintf(buf, size, "%ld", static_cast<long>(reinterpret_cast<std::uintptr_t>(gTVS.hRegRoot)));
    return buf;
}

// Tells the user that a write failed: a trace line, then a self-closing note handed to the
// user interface. NotifyUser never waits, so workers may write settings too.
int ReportWriteFailure(const std::string& path, int error) {
    // Code 0 would tell the user that nothing went wrong, so it is reported as a general I/O
    // error.
    if (error == 0)
        error = EIO;
    // Large enough for a 64-bit number: up to 20 characters with the sign, plus the closing zero.
    char root[24];
    DebugOut("---NO_ACCESS %s %s %ld\n", RootLabel(root, sizeof root), path.c_str(), static_cast<long>(error));
    char code[32];
    std::snprintf(code, sizeof code, ":Error %ld", static_cast<long>(error));
    NotifyUser(Str(25228) + code, "WriteAccess...", MB_OK | MB_ICONWARNING, 3000);
    // The constant 0 lets WriteText report and return its failure result in one statement.
    return 0;
}

// Common end of the three setters. A kind without a path is reported as ENOENT and does not reach
// the store. Index 0 without the special names makes an empty name "01".
int WriteText(int kind, const char* name, const char* subKey, std::string_view text, int adapterIndex) {
    const std::string path = GetRegKeyName(kind, subKey, adapterIndex);
    if (path.empty())
        return ReportWriteFailure(path, ENOENT);
    if (!Settings().SetValue(path, ValueName(name, 0, false, kind, nullptr), text))
        return ReportWriteFailure(path, SettingsErrorCode());
    return 1;
}

} // namespace

std::string EscapeRegName(std::string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as below 0x20 and get escaped.
        const auto c = static_cast<unsigned char>(ch);
        // "A\B" becomes "A%5CB". The '%' itself is not escaped, which is why a second pass changes
        // nothing.
        if (c == '\\' || c < 0x20 || c == 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string GetRegKeyName(int kind, const char* subKey, int n) {
    const SRegSection* section = FindSection(kind);
    if (!section)
        return std::string();
    const bool withSub = subKey && *subKey;
    const char* form = withSub ? section->withSubKey : section->withoutSubKey;
    if (!form)
        return std::string();
    // The form and its offset must be chosen by the same withSub, since a row's two offsets can
    // differ.
    const auto sectionPath = FillSection(form, n + (withSub ? section->addWith : section->addWithout));
    if (!sectionPath)
        return std::string();
    std::string path = BaseKey() + '\\' + *sectionPath;
    // Escaping turns a backslash in the sub-key into %5C, so the sub-key adds exactly one level to
    // the path.
    if (withSub)
        path += '\\' + EscapeRegName(subKey);
    return path;
}

int RegTextToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // Capping in each round keeps v from overflowing on long digit strings. The cap is one
        // above INT_MAX so that "-2147483648" still gives INT_MIN; the positive 2147483648 is
        // brought down to INT_MAX after the sign is applied.
        if (v > static_cast<long long>(INT_MAX) + 1)
            v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        v = -v;
    if (v > INT_MAX)
        v = INT_MAX;
    return static_cast<int>(v);
}

dword RegTextToHex(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    // The prefix is skipped even when no digit follows, so "0x" reads 0. A sign is not accepted:
    // "-1" stops at once and reads 0 too.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    unsigned long long v = 0;
    for (; i < text.size(); ++i) {
        const int d = HexDigitValue(text[i]);
        if (d < 0)
            break;
        v = v * 16 + static_cast<unsigned>(d);
        // Once v is at the limit, a further digit takes it above again, so it stays there:
        // "1FFFFFFFF" gives 0xFFFFFFFF.
        if (v > 0xFFFFFFFFull)
            v = 0xFFFFFFFFull;
    }
    return static_cast<dword>(v);
}

namespace {

// The common part of GetRegIntValue and GetRegHexValue: names the value (text is read for that
// before it is cleared), reads it and, when text is given, copies it there up to the limit.
std::optional<std::string> GetRegValueText(int kind, const char* name, bool initRule, const char* subKey, int index,
                                           int adapterIndex, std::string* text) {
    const std::string valueName = ValueName(name, index, initRule, kind, text);
    if (text)
        text->clear();
    auto value = ReadValue(kind, valueName, subKey, adapterIndex);
    // The cut applies to the caller's copy; the returned value keeps its full length.
    if (value && text)
        *text = value->substr(0, kTextLimit);
    return value;
}

} // namespace

// A stored "-1" looks the same as a missing value here. With text given the two differ: 0 when the
// value was found, -1 when not.
int GetRegIntValue(int kind, const char* name, const char* subKey, int index, int adapterIndex, std::string* text) {
    const auto value = GetRegValueText(kind, name, true, subKey, index, adapterIndex, text);
    if (!value)
        return -1;
    return text ? 0 : RegTextToInt(*value);
}

// Likewise a stored "FFFFFFFF" cannot be told from a missing value unless text is given.
dword GetRegHexValue(int kind, const char* name, const char* subKey, int index, int adapterIndex, std::string* text) {
    const auto value = GetRegValueText(kind, name, false, subKey, index, adapterIndex, text);
    if (!value)
        return 0xFFFFFFFFu;
    return text ? 0 : RegTextToHex(*value);
}

int SetRegIntValue(int kind, const char* name, const char* subKey, int value, int adapterIndex) {
    if (kind == REG_PORTS && value < 0)
        return 0;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", value);
    return WriteText(kind, name, subKey, buf, adapterIndex);
}

int SetRegHexValue(int kind, const char* name, const char* subKey, dword value, int adapterIndex) {
    char buf[16];
    // Pads to at least six digits without cutting longer numbers: 255 is stored as "0000FF" and
    // 0x12345678 as "12345678". RegTextToHex reads both back unchanged.
    std::snprintf(buf, sizeof buf, "%06X", static_cast<unsigned>(value));
    return WriteText(kind, name, subKey, buf, adapterIndex);
}

// Passes the text on at full length, while the readers above copy no more than kTextLimit of it
// into a caller's string.
int SetRegTextValue(int kind, const char* name, const char* subKey, const std::string& value, int adapterIndex) {
    return WriteText(kind, name, subKey, value, adapterIndex);
}
