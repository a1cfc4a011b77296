/*
 * Turns a shortcut description into the text of a desktop entry file and back. On the way out
 * FormatDesktopEntry escapes plain values once, while the argument vector goes through
 * QuoteExecArgument and is then escaped as one line; WriteDesktopEntry saves the result. On the
 * way in ParseDesktopEntry undoes the layers in reverse order: SplitExecValue first unescapes the
 * whole value and then looks for quotes. The functions keep no state between calls, but the
 * writing and reading halves must change together or arguments no longer survive the round trip.
 */
#include "core/platform/DesktopEntry.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "core/platform/AtomicFile.h"
#include "core/foundation/TextScan.h"

namespace {

// '%' is not in the set because it is doubled whether or not the argument gets quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

bool IsFieldCodeLetter(char c) {
    return std::string_view("fFuUdDnNickvm").find(c) != std::string_view::npos;
}

// Replaces field codes by nothing and "%%" by '%' in one argument.
std::string ExpandPercents(const std::string& arg, bool& wasOnlyFieldCode) {
    std::string out;
    // Tells "%f" standing alone, which the caller drops as an argument, from "--file=%f", which
    // stays as "--file=".
    wasOnlyFieldCode = arg.size() == 2 && arg[0] == '%' && IsFieldCodeLetter(arg[1]);
    for (std::size_t i = 0; i < arg.size(); ++i) {
        // Stepping over both characters keeps "%%f" from being read as a field code: it gives
        // "%f". A single '%' at the very end has no partner and is kept.
        if (arg[i] == '%' && i + 1 < arg.size()) {
            if (arg[i + 1] == '%')
                out += '%';
            ++i; // a field code (or an unknown one) expands to nothing here
            continue;
        }
        out += arg[i];
    }
    return out;
}

} // namespace

std::string EscapeDesktopValue(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            // Parsing trims the blanks around a value, so a leading one would be lost. Escaping
            // the first is enough: the blanks after it no longer stand at the edge.
            out += i == 0 ? "\\s" : " ";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string UnescapeDesktopValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            // This also handles the escaped backslash: two in the file become one.
            out += c;
        }
    }
    return out;
}

// The argument a b$ becomes "a b\$" here and "a b\\$" in the file once the value layer is applied.
// 50% needs no quotes and becomes 50%%. An empty argument becomes "", without which it would
// vanish when the line is split.
std::string QuoteExecArgument(std::string_view arg) {
    std::string body;
    body.reserve(arg.size() + 2);
    for (char c : arg) {
        if (c == '%')
            body += "%%";
        else
            body += c;
    }
    if (!arg.empty() && arg.find_first_of(kReserved) == std::string_view::npos)
        return body;
    std::string out = "\"";
    for (char c : body) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string BuildExecValue(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) {
        if (!line.empty())
            line += ' ';
        line += QuoteExecArgument(a);
    }
    // Escaped once over the joined line, not per argument, because the reader unescapes the whole
    // value before it splits. A single backslash in an argument therefore stands as four in the
    // file.
    return EscapeDesktopValue(line);
}

bool SplitExecValue(std::string_view value, std::vector<std::string>& args) {
    args.clear();
    const std::string line = UnescapeDesktopValue(value);
    std::string cur;
    bool inArg = false, quoted = false;
    // Ends the current argument, if there is one. A pair of quotes with nothing between them has
    // set inArg and so still yields an empty argument, while several blanks in a row yield none.
    auto finish = [&] {
        if (!inArg)
            return;
        if (quoted) {
            // Inside quotes a field code is not expanded, but "%%" still means '%'.
            std::string out;
            for (std::size_t i = 0; i < cur.size(); ++i) {
                out += cur[i];
                if (cur[i] == '%' && i + 1 < cur.size() && cur[i + 1] == '%')
                    ++i;
            }
            args.push_back(out);
        } else {
            bool onlyCode = false;
            std::string out = ExpandPercents(cur, onlyCode);
            if (!onlyCode)
                args.push_back(out);
        }
        cur.clear();
        inArg = quoted = false;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '\\' && i + 1 < line.size()) {
                cur += line[++i];
            } else if (c == '"') {
                finish();
            } else {
                cur += c;
            }
        } else if (c == ' ' || c == '\t') {
            finish();
        } else if (c == '"' && !inArg) {
            // A quote opens a quoted argument at its start and nowhere else: in a"b it is an
            // ordinary character. The closing quote ends the argument at once, so "a"b is read as
            // the two arguments a and b.
            inArg = quoted = true;
        } else {
            inArg = true;
            cur += c;
        }
    }
    // The arguments finished before the open quote are still in args, so the caller must not use
    // them after false.
    if (quoted)
        return false;
    finish();
    return true;
}

std::string FormatDesktopEntry(const SDesktopEntry& e) {
    std::string t = "[Desktop Entry]\n";
    // Writes the value as given, so callers escape it first. The Exec value arrives with both
    // layers applied and must not be escaped again.
    auto put = [&t](std::string_view key, std::string_view escapedValue) {
        t.append(key).append("=").append(escapedValue).append("\n");
    };
    put("Type", EscapeDesktopValue(e.sType));
    put("Name", EscapeDesktopValue(e.sName));
    if (!e.sComment.empty())
        put("Comment", EscapeDesktopValue(e.sComment));
    if (!e.sIcon.empty())
        put("Icon", EscapeDesktopValue(e.sIcon));
    if (!e.asExec.empty())
        put("Exec", BuildExecValue(e.asExec));
    if (!e.sPath.empty())
        put("Path", EscapeDesktopValue(e.sPath));
    if (!e.sUrl.empty())
        put("URL", EscapeDesktopValue(e.sUrl));
    if (e.sType == "Application")
        put("Terminal", e.bTerminal ? "true" : "false");
    for (const auto& [key, value] : e.aExtra)
        put(key, EscapeDesktopValue(value));
    return t;
}

bool ParseDesktopEntry(std::string_view text, SDesktopEntry& e) {
    e = SDesktopEntry{};
    // The struct starts out as "Application"; cleared, an entry without a Type key can be told
    // from one that names it.
    e.sType.clear();
    bool inGroup = false, found = false;
    while (!text.empty()) {
        const std::string_view line = TrimBlanks(TakeLine(text));
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Another group switches reading off again, so the Name of an action group does not
            // replace the entry's own.
            inGroup = line == "[Desktop Entry]";
            found = found || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        // The first '=' separates, so a value such as prog --mode=fast keeps its own.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = TrimBlanks(line.substr(0, eq));
        const std::string_view raw = TrimBlanks(line.substr(eq + 1));
        if (key == "Exec") {
            if (!SplitExecValue(raw, e.asExec))
                e.asExec.clear();
            continue;
        }
        std::string value = UnescapeDesktopValue(raw);
        if (key == "Type")
            e.sType = value;
        else if (key == "Name")
            e.sName = value;
        else if (key == "Comment")
            e.sComment = value;
        else if (key == "Icon")
            e.sIcon = value;
        else if (key == "Path")
            e.sPath = value;
        else if (key == "URL")
            e.sUrl = value;
        else if (key == "Terminal")
            e.bTerminal = value == "true";
        else
            e.aExtra.emplace_back(std::string(key), value);
    }
    return found;
}

int WriteDesktopEntry(const std::string& file, const SDesktopEntry& entry) {
    const std::string text = FormatDesktopEntry(entry);
    return ReplaceFileAtomically(file, text.data(), text.size(), 0644, true) ? 1 : 0;
}

// "My App" becomes "My_App.desktop". Leading dots go before the suffix is looked for, and an
// existing ".desktop" is cut off so that it is not doubled. "..." leaves nothing and becomes
// "shortcut.desktop". The test works on bytes, so a letter of two bytes in UTF-8 gives two
// underscores.
std::string DesktopFileName(std::string_view shortcutName) {
    std::string name;
    for (char c : shortcutName) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        name += ok ? c : '_';
    }
    while (!name.empty() && name.front() == '.')
        name.erase(0, 1);
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0)
        name.resize(name.size() - 8);
    if (name.empty())
        name = "shortcut";
    return name + ".desktop";
}
