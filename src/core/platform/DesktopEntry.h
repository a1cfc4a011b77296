#pragma once
// Desktop Entry files (".desktop"): the Linux form of program shortcuts, used for the autostart
// entry and for shortcuts the user makes. Pure text building and parsing, plus one writer that
// saves a file safely (temporary name, then rename).
//
// Quoting follows the Desktop Entry rules in two layers. First the Exec arguments: an argument
// with a reserved character (blank, tab, newline, " ' \ > < ~ | & ; $ * ? # ( ) `) or an empty
// one is put in double quotes; inside the quotes the characters " ` $ and \ are escaped with a
// backslash. A literal '%' is written as "%%" so it is not taken for a field code. Then the
// whole value gets the escapes of every string value: "\\" for a backslash, "\n", "\t", "\r"
// for line break, tab and carriage return, "\s" for a leading blank.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct SDesktopEntry {
    std::string sType = "Application";
    std::string sName;                                       // "Name"
    std::string sComment;                                    // "Comment", left out when empty
    std::vector<std::string> asExec;                         // "Exec": program and arguments, unquoted
    std::string sPath;                                       // "Path": working folder, left out when empty
    std::string sIcon;                                       // "Icon", left out when empty
    std::string sUrl;                                        // "URL" of a Link entry, left out when empty
    bool bTerminal = false;                                  // "Terminal" (Application entries only)
    std::vector<std::pair<std::string, std::string>> aExtra; // further keys ("X-GNOME-Autostart-enabled")
};

// Escapes a string value (layer 2 above).
std::string EscapeDesktopValue(std::string_view text);
// Reverses EscapeDesktopValue; unknown escapes keep their character.
std::string UnescapeDesktopValue(std::string_view text);

// Quotes one Exec argument (layer 1 above, without layer 2).
std::string QuoteExecArgument(std::string_view arg);
// The Exec value of an argument vector, both layers applied: ready to follow "Exec=".
std::string BuildExecValue(const std::vector<std::string>& args);
// Splits an Exec value (as it stands in the file) back into its arguments. Field codes ("%f",
// "%U", ...) are dropped, "%%" becomes '%'. Returns false for an unterminated quote.
bool SplitExecValue(std::string_view value, std::vector<std::string>& args);

// The text of the file: "[Desktop Entry]" and one "Key=value" line per set field, LF line ends.
std::string FormatDesktopEntry(const SDesktopEntry& entry);
// Reads the keys of the "[Desktop Entry]" group (values unescaped, Exec split). Returns false
// when the text has no such group.
[[nodiscard]] bool ParseDesktopEntry(std::string_view text, SDesktopEntry& entry);

// Writes the entry to the file (temporary name in the same folder, then rename; mode 0644).
// The folder must exist. Returns 1 on success, 0 on failure (errno tells why).
[[nodiscard]] int WriteDesktopEntry(const std::string& file, const SDesktopEntry& entry);

// A file name made from a shortcut name: characters other than letters, digits, '.', '-' and
// '_' become '_', leading dots are dropped, ".desktop" is appended. Never empty, never a path.
std::string DesktopFileName(std::string_view shortcutName);
