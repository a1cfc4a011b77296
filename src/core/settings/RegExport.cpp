#include "core/settings/RegExport.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/platform/AtomicFile.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/foundation/TextScan.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

bool HasControl(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + '"';
}

std::string HexText(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "hex(1):";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        out += hex[c >> 4];
        out += hex[c & 0xF];
        out += ',';
    }
    return out + "00";
}

bool ExportKey(const CSettingsStore& store, const std::string& path, std::string_view rootName, std::string& out) {
    if (path.find_first_of("\r\n") != std::string::npos)
        return false;
    out += kCrLf;
    out += '[';
    out += rootName;
    if (!path.empty()) {
        out += '\\';
        out += path;
    }
    out += ']';
    out += kCrLf;
    for (const auto& [name, text] : store.EnumValues(path)) {
        if (name.find_first_of("\r\n") != std::string::npos)
            return false;
        out += name.empty() ? std::string("@") : Quote(name);
        out += '=';
        out += HasControl(text) ? HexText(text) : Quote(text);
        out += kCrLf;
    }
    for (const std::string& sub : store.EnumSubKeys(path))
        if (!ExportKey(store, path.empty() ? sub : path + '\\' + sub, rootName, out))
            return false;
    return true;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The path with the spelling its keys were created with.
std::string StoredSpelling(const CSettingsStore& store, const std::string& path) {
    std::string out;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view part = std::string_view(path).substr(start, end - start);
        std::string name(part);
        for (const std::string& sub : store.EnumSubKeys(out))
            if (SameName(sub, part))
                name = sub;
        out += out.empty() ? name : '\\' + name;
        start = end + 1;
    }
    return out;
}

// --- reading ---

struct SParsedValue {
    std::string key;
    std::string name;
    std::string text;
};

struct SParsed {
    std::vector<std::string> keys;
    std::vector<SParsedValue> values;
};

// Reads a quoted text at the start of s (which begins with '"'); advances s past it.
std::optional<std::string> ReadQuoted(std::string_view& s) {
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\') {
            if (++i >= s.size())
                return std::nullopt;
            c = s[i];
        }
        out += c;
    }
    return std::nullopt;
}

std::optional<std::string> ReadHexBytes(std::string_view s) {
    std::string out;
    while (!s.empty()) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        if (s.size() < 2)
            return std::nullopt;
        const int hi = HexDigitValue(s[0]);
        const int lo = HexDigitValue(s[1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        s.remove_prefix(2);
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        if (!s.empty()) {
            if (s.front() != ',')
                return std::nullopt;
            s.remove_prefix(1);
        }
    }
    if (!out.empty() && out.back() == '\0')
        out.pop_back(); // the closing zero of the text
    return out;
}

bool IsRootName(std::string_view root) {
    if (root.size() > 5 && root.substr(0, 5) == "HKEY_")
        return true;
    return root == "HKCU" || root == "HKLM" || root == "HKU" || root == "HKCR" || root == "HKCC";
}

bool Parse(std::string_view text, SParsed& parsed, std::string& error) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<std::string_view> lines;
    while (!text.empty())
        lines.push_back(TakeLine(text));
    bool header = false;
    std::optional<std::string> key;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t lineNo = i + 1;
        auto fail = [&](const char* why) {
            error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        };
        std::string_view line = TrimBlanks(lines[i]);
        if (line.empty() || line.front() == ';')
            continue;
        if (!header) {
            if (line != "REGEDIT4" && line != "Windows Registry Editor Version 5.00")
                return fail("not a REGEDIT4 file");
            header = true;
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']')
                return fail("key line without ']'");
            if (line.size() > 1 && line[1] == '-')
                return fail("key deletion is not supported");
            const std::string_view full = line.substr(1, line.size() - 2);
            const std::size_t slash = full.find('\\');
            if (!IsRootName(full.substr(0, slash)))
                return fail("key without a root name");
            key = NormaliseKeyPath(slash == std::string_view::npos ? std::string_view() : full.substr(slash + 1));
            parsed.keys.push_back(*key);
            continue;
        }
        if (!key)
            return fail("value before the first key");
        std::string name;
        std::string_view rest = line;
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else if (rest.front() == '"') {
            const auto n = ReadQuoted(rest);
            if (!n)
                return fail("unterminated value name");
            name = *n;
        } else {
            return fail("malformed value line");
        }
        rest = TrimBlanks(rest);
        if (rest.empty() || rest.front() != '=')
            return fail("'=' missing");
        rest = TrimBlanks(rest.substr(1));
        std::string data;
        if (!rest.empty() && rest.front() == '"') {
            const auto t = ReadQuoted(rest);
            if (!t || !TrimBlanks(rest).empty())
                return fail("malformed text");
            data = *t;
        } else if (rest.substr(0, 7) == "hex(1):") {
            std::string bytes(rest.substr(7));
            while (!bytes.empty() && bytes.back() == '\\') {
                bytes.pop_back();
                if (++i >= lines.size())
                    return fail("hex data continues past the end");
                bytes += TrimBlanks(lines[i]);
            }
            const auto t = ReadHexBytes(bytes);
            if (!t)
                return fail("malformed hex data");
            data = *t;
        } else if (rest == "-") {
            return fail("value deletion is not supported");
        } else {
            return fail("only text values are supported");
        }
        parsed.values.push_back({*key, std::move(name), std::move(data)});
    }
    if (!header) {
        error = "line 1: not a REGEDIT4 file";
        return false;
    }
    return true;
}

} // namespace

const char* RegRootName(const void* hRegRoot) {
    return hRegRoot == HKEY_LOCAL_MACHINE_ROOT ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::optional<std::string> ExportRegText(const CSettingsStore& store, std::string_view keyPath,
                                         std::string_view rootName) {
    std::string path = NormaliseKeyPath(keyPath);
    if (!store.KeyExists(path))
        return std::nullopt;
    path = StoredSpelling(store, path);
    std::string out = "REGEDIT4";
    out += kCrLf;
    if (!ExportKey(store, path, rootName, out))
        return std::nullopt;
    out += kCrLf;
    return out;
}

int ExportRegFile(const CSettingsStore& store, const std::string& file, std::string_view keyPath,
                  std::string_view rootName) {
    const auto text = ExportRegText(store, keyPath, rootName);
    if (!text)
        return 0;
    return ReplaceFileAtomically(file, text->data(), text->size(), 0600, true) ? 1 : 0;
}

int ImportRegText(CSettingsStore& store, std::string_view text, std::string* error) {
    SParsed parsed;
    std::string why;
    if (!Parse(text, parsed, why)) {
        if (error)
            *error = why;
        return -1;
    }
    for (const std::string& key : parsed.keys) {
        if (!store.CreateKey(key)) {
            if (error)
                *error = "cannot create key " + key + ": error " + std::to_string(SettingsErrorCode());
            return -1;
        }
    }
    int written = 0;
    for (const SParsedValue& v : parsed.values) {
        if (!store.SetValue(v.key, v.name, v.text)) {
            if (error)
                *error = "cannot write " + v.key + " " + v.name + ": error " + std::to_string(SettingsErrorCode());
            return -1;
        }
        ++written;
    }
    return written;
}

int ImportRegFile(CSettingsStore& store, const std::string& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot read " + file;
        return -1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ImportRegText(store, text.str(), error);
}
