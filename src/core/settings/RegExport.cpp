/*
 * Turns part of the settings store into ".reg" text and reads such text back into a store. For an
 * export, ExportRegText checks the start key, lets ExportKey walk the tree into one string and
 * then puts the header in front; ExportRegFile saves the result. For an import, ImportRegFile
 * hands the file's bytes to ImportRegText, which decodes UTF-16, has Parse collect keys and values
 * in an SParsed, and passes them to the store inside one WriteAll call. Parsing has to finish
 * before the first store call, because that keeps a malformed text from changing anything.
 */
#include "core/settings/RegExport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/foundation/TextScan.h"
#include "core/platform/AtomicFile.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

// A line break inside quotes would end the line for Parse, so ExportKey asks here whether a text
// must go out as hex. The cast keeps bytes from 0x80 up, as in UTF-8 letters, from comparing as
// negative numbers and passing for control characters.
bool HasControl(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

// Counterpart of ReadQuoted: a"b\c becomes "a\"b\\c". Control characters pass through unchanged,
// so ExportKey rules out line breaks before it calls this.
std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// A comma follows each byte, so the closing 00 needs no special case: "A" and a line feed give
// hex(1):41,0a,00, and an empty text would give hex(1):00.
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

// Declared ahead because IsSecretValue uses it before its definition.
bool SameName(std::string_view a, std::string_view b);

// The last part of a key path, and the one before it ("" when there is none).
std::string_view KeyPart(std::string_view path, int fromEnd) {
    // Each round cuts one part off the end: "A\B\C" with fromEnd 1 shrinks to "A\B" and yields
    // "B". "A" with fromEnd 1 has no backslash to cut at and yields an empty view, which matches
    // no key name. The result points into path's characters, so these must outlive it.
    for (; fromEnd > 0; --fromEnd) {
        const std::size_t slash = path.rfind('\\');
        if (slash == std::string_view::npos)
            return {};
        path = path.substr(0, slash);
    }
    const std::size_t slash = path.rfind('\\');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The values that hold secrets: the mail login and password and the access codes of the
// "Application" key, and the SIM PIN of the "Phone" key and of the keys of each modem below it.
bool IsSecretValue(std::string_view path, std::string_view name) {
    if (SameName(KeyPart(path, 0), "Application"))
        for (const char* secret : {"MailPwd", "MailLogin", "SP", "SP_DEFAULT"})
            if (SameName(name, secret))
                return true;
    // Looking at the parent part as well catches a "GP" value in "Phone\X", one level below
    // "Phone".
    return SameName(name, "GP") && (SameName(KeyPart(path, 0), "Phone") || SameName(KeyPart(path, 1), "Phone"));
}

// Writes the key and everything below it. With leftOut, secret values are not written but
// named there ("<key>\<value>", the key without the start key's parents).
bool ExportKey(const CSettingsStore& store, const std::string& path, std::string_view rootName, std::string& out,
               std::vector<std::string>* leftOut, std::size_t shownFrom) {
    // path is the whole key path, so the test covers the parents' names too. A false result passes
    // up through the recursion, and ExportRegText then drops the partial text in out.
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
        // Data has a hex form to fall back on, but a name is written in quotes only, so a line
        // break in it ends the export.
        if (name.find_first_of("\r\n") != std::string::npos)
            return false;
        // A null leftOut means that secrets are exported like other values.
        if (leftOut && IsSecretValue(path, name)) {
            // shownFrom is the offset of the start key's own name. For the start key "A\B" it is
            // 2, so value "V" of "A\B\C" is listed as "B\C\V". The min keeps substr from throwing
            // should the path be shorter than the offset.
            leftOut->push_back(path.substr(std::min(shownFrom, path.size())) + "\\" + name);
            continue;
        }
        out += name.empty() ? std::string("@") : Quote(name);
        out += '=';
        out += HasControl(text) ? HexText(text) : Quote(text);
        out += kCrLf;
    }
    // Below an empty path the sub-key's name stands alone, so that no path starts with a
    // backslash.
    for (const std::string& sub : store.EnumSubKeys(path))
        if (!ExportKey(store, path.empty() ? sub : path + '\\' + sub, rootName, out, leftOut, shownFrom))
            return false;
    return true;
}

// Folds A to Z only, whatever the locale; other bytes, such as those of UTF-8 umlauts, must match
// exactly.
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
    // Goes down from the top and looks each part up among the sub-keys of the spelling found so
    // far. With the stored key "A\B", the path "a\b" first becomes "A" and then "A\B". A part
    // without a match keeps the caller's spelling.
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

// What Parse hands to ImportRegText, in the order of the text and with repeats kept. Keys have
// their own list so that a key without values is created too.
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
        // The character after a backslash is taken literally, whatever it is, so \n gives the
        // letter n. A backslash at the very end has nothing to escape and fails like a missing
        // closing quote; s is left as it was in both cases.
        if (c == '\\') {
            if (++i >= s.size())
                return std::nullopt;
            c = s[i];
        }
        out += c;
    }
    return std::nullopt;
}

// The bytes of hex data ("41,42,00"); nothing when it is malformed.
std::optional<std::string> ReadHexBytes(std::string_view s) {
    std::string out;
    // Empty data gives an empty string, not a failure. One comma may follow the last pair, since
    // the loop ends once s is used up: "41," gives one byte. Two commas in a row fail at the digit
    // test.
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
    return out;
}

// UTF-16LE bytes as UTF-8; nothing for an odd length or a lone surrogate.
std::optional<std::string> Utf16LeToUtf8(std::string_view bytes) {
    if (bytes.size() % 2)
        return std::nullopt;
    std::string out;
    out.reserve(bytes.size() / 2);
    // The low byte comes first: 41 00 gives 0x0041. Without the unsigned casts a byte from 0x80 up
    // could spread its sign bit over the other half.
    auto unit = [&](std::size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 >= bytes.size())
                return std::nullopt;
            const char16_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
            // Skips the low half of the pair; the loop's own step passes the high half.
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

// A text value's data without its closing zero (one zero byte for 8-bit texts, two for UTF-16LE).
std::optional<std::string> TextOfHexData(const std::string& bytes, bool bUtf16) {
    if (!bUtf16) {
        std::string out = bytes;
        // Takes off a single zero, so a text that itself ends in a zero byte survives HexText and
        // the way back. Data without a closing zero is kept whole.
        if (!out.empty() && out.back() == '\0')
            out.pop_back();
        return out;
    }
    std::string_view units(bytes);
    // The explicit length 2 is needed because a view made from the literal alone would stop at its
    // first zero and be empty.
    if (units.size() >= 2 && units.substr(units.size() - 2) == std::string_view("\0\0", 2))
        units.remove_suffix(2);
    return Utf16LeToUtf8(units);
}

// A little-endian number of that many bytes as decimal text, the form the settings keep numbers in.
std::optional<std::string> NumberOfHexData(const std::string& bytes, std::size_t size) {
    if (bytes.size() != size)
        return std::nullopt;
    unsigned long long v = 0;
    // Starts with the last byte, the most significant one: 10,27,00,00 gives 0x2710 and is stored
    // as "10000".
    for (std::size_t i = size; i-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return std::to_string(v);
}

// Checks just the form, case-sensitively: whatever follows "HKEY_" passes, as the name is dropped
// afterwards.
bool IsRootName(std::string_view root) {
    if (root.size() > 5 && root.substr(0, 5) == "HKEY_")
        return true;
    return root == "HKCU" || root == "HKLM" || root == "HKU" || root == "HKCR" || root == "HKCC";
}

// bUtf16: the text came as UTF-16LE, as the registry editor writes it; its hex texts are UTF-16LE
// too. In 8-bit files they are 8-bit bytes (UTF-8 in the files the settings export writes).
bool Parse(std::string_view text, bool bUtf16, SParsed& parsed, std::string& error) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    // Splitting the text first lets the hex branch below step on to continuation lines by index.
    std::vector<std::string_view> lines;
    while (!text.empty())
        lines.push_back(TakeLine(text));
    bool header = false;
    std::optional<std::string> key;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Fixed before the hex branch moves i on, so an error in continued data names the line
        // where the value starts.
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
            // A line with just a root name passes an empty path, which is how ExportKey writes the
            // top of the store.
            key = NormaliseKeyPath(slash == std::string_view::npos ? std::string_view() : full.substr(slash + 1));
            parsed.keys.push_back(*key);
            continue;
        }
        if (!key)
            return fail("value before the first key");
        std::string name;
        std::string_view rest = line;
        // "@" leaves name empty, the form in which ExportKey sees the unnamed value.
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
            // ReadQuoted has moved rest past the closing quote; anything but blanks there is
            // refused, a trailing comment included.
            if (!t || !TrimBlanks(rest).empty())
                return fail("malformed text");
            data = *t;
        } else if (rest.substr(0, 6) == "dword:") {
            const std::string_view digits = TrimBlanks(rest.substr(6));
            // RegTextToHex skips a "0x" and stops quietly at the first wrong character, so the
            // digits are checked strictly beforehand. "dword:0000000a" is stored as "10".
            if (digits.size() != 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
                return fail("malformed dword");
            data = std::to_string(RegTextToHex(digits));
        } else if (rest.substr(0, 3) == "hex") {
            // hex:, hex(n): with the data, which may go on over lines ending in '\'.
            const std::size_t colon = rest.find(':');
            if (colon == std::string_view::npos)
                return fail("malformed hex data");
            const std::string_view kind = rest.substr(0, colon);
            std::string hex(rest.substr(colon + 1));
            // Joins the lines before decoding: "41,\" followed by "  42" becomes "41,42". Moving i
            // on here also keeps the outer loop from reading the continuation as a line of its
            // own.
            while (!hex.empty() && hex.back() == '\\') {
                hex.pop_back();
                if (++i >= lines.size())
                    return fail("hex data continues past the end");
                hex += TrimBlanks(lines[i]);
            }
            const auto bytes = ReadHexBytes(hex);
            if (!bytes)
                return fail("malformed hex data");
            std::optional<std::string> value;
            // The bytes are decoded before the kind is looked at, so malformed digits are reported
            // ahead of an unsupported kind. Plain "hex" matches none of these and is refused.
            if (kind == "hex(1)" || kind == "hex(2)") // text, text with %variables% (kept as written)
                value = TextOfHexData(*bytes, bUtf16);
            else if (kind == "hex(4)") // 32-bit number
                value = NumberOfHexData(*bytes, 4);
            else if (kind == "hex(b)") // 64-bit number
                value = NumberOfHexData(*bytes, 8);
            else
                return fail("only text and number values are supported");
            if (!value)
                return fail("malformed hex data");
            data = std::move(*value);
        } else if (rest == "-") {
            return fail("value deletion is not supported");
        } else {
            return fail("only text and number values are supported");
        }
        parsed.values.push_back({*key, std::move(name), std::move(data)});
    }
    // Reached with an empty text or one of blank and comment lines only.
    if (!header) {
        error = "line 1: not a REGEDIT4 file";
        return false;
    }
    return true;
}

} // namespace

// A root other than the local machine one, null included, is named as the current user's.
const char* RegRootName(const void* hRegRoot) {
    return hRegRoot == HKEY_LOCAL_MACHINE_ROOT ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::optional<std::string> ExportRegText(const CSettingsStore& store, std::string_view keyPath,
                                         std::string_view rootName, bool leaveOutSecrets) {
    std::string path = NormaliseKeyPath(keyPath);
    if (!store.KeyExists(path))
        return std::nullopt;
    // The key lines are built from this path, so they show the stored spelling and not the
    // caller's.
    path = StoredSpelling(store, path);
    std::string body;
    std::vector<std::string> leftOut;
    const std::size_t parent = path.rfind('\\');
    if (!ExportKey(store, path, rootName, body, leaveOutSecrets ? &leftOut : nullptr,
                   parent == std::string::npos ? 0 : parent + 1))
        return std::nullopt;
    // The header is put together after the walk because the list of left-out values is complete
    // only then.
    std::string out = "REGEDIT4";
    out += kCrLf;
    if (!leftOut.empty()) {
        out += "; Secret values left out (an import keeps those the settings have):";
        // ExportKey refuses line breaks in key and value names before it lists them, so this
        // comment stays on one line.
        for (const std::string& name : leftOut)
            out += ' ' + name;
        out += kCrLf;
    }
    out += body;
    out += kCrLf;
    return out;
}

int ExportRegFile(const CSettingsStore& store, const std::string& file, std::string_view keyPath,
                  std::string_view rootName, bool leaveOutSecrets) {
    const auto text = ExportRegText(store, keyPath, rootName, leaveOutSecrets);
    if (!text)
        return 0;
    // The text can hold the secrets in plain form, hence a mode that lets just the owner read it.
    return ReplaceFileAtomically(file, text->data(), text->size(), 0600, true) ? 1 : 0;
}

int ImportRegText(CSettingsStore& store, std::string_view text, std::string* error) {
    // Files of the registry editor are UTF-16LE with a byte order mark.
    std::string decoded;
    const bool bUtf16 = text.substr(0, 2) == "\xFF\xFE";
    if (bUtf16) {
        const auto utf8 = Utf16LeToUtf8(text.substr(2));
        if (!utf8) {
            if (error)
                *error = "line 1: malformed UTF-16 text";
            return -1;
        }
        decoded = std::move(*utf8);
        // text now points into decoded, which therefore has to live until Parse is done; SParsed
        // holds its own strings.
        text = decoded;
    }
    SParsed parsed;
    std::string why;
    if (!Parse(text, bUtf16, parsed, why)) {
        if (error)
            *error = why;
        return -1;
    }
    // All or nothing: a write the store refuses undoes the ones before it.
    std::string failure;
    // Keys are created before values are written, both in the order of the text. A false result
    // from the callback tells WriteAll to give up, and failure carries the reason out.
    const bool ok = store.WriteAll([&] {
        for (const std::string& key : parsed.keys) {
            if (!store.CreateKey(key)) {
                failure = "cannot create key " + key + ": error " + std::to_string(SettingsErrorCode());
                return false;
            }
        }
        for (const SParsedValue& v : parsed.values) {
            if (!store.SetValue(v.key, v.name, v.text)) {
                failure = "cannot write " + v.key + " " + v.name + ": error " + std::to_string(SettingsErrorCode());
                return false;
            }
        }
        return true;
    });
    // failure is still empty when each call in the callback succeeded but WriteAll itself reported
    // an error, so the message is then built from the error code.
    if (!ok) {
        if (error)
            *error =
                failure.empty() ? "cannot write the settings: error " + std::to_string(SettingsErrorCode()) : failure;
        return -1;
    }
    // Counts value lines: a name that appears twice counts twice, and its later text is written
    // last.
    return static_cast<int>(parsed.values.size());
}

int ImportRegFile(CSettingsStore& store, const std::string& file, std::string* error) {
    // Binary mode keeps the bytes as they are, which the UTF-16 decoding relies on.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot read " + file;
        return -1;
    }
    std::ostringstream text;
    // An empty file leaves the string empty, and Parse then refuses it for its missing header.
    text << in.rdbuf();
    return ImportRegText(store, text.str(), error);
}
