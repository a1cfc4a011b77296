/*
 * Looks up texts by id in two tables: a language table behind a shared mutex, then the built-in
 * one, parsed on first use. Parse fills either from rows of text. SetLanguageStrings replaces the
 * whole language table under the exclusive lock, while Str and HasStr share it.
 */
#include "core/foundation/StringTable.h"

#include <charconv>
#include <mutex>
#include <shared_mutex>

extern const char g_szBuiltinStrings[];
extern const std::size_t g_szBuiltinStrings_size;

namespace {
std::string Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The backslash takes the next character with it, so an escaped backslash before an 'n'
        // does not become a line break. A lone one at the end is kept.
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char c = s[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::shared_mutex g_languageMutex;
CStringTable g_language;
} // namespace

int CStringTable::Parse(std::string_view text, int* pBadRows) {
    int taken = 0, bad = 0;
    while (!text.empty()) {
        const auto eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const auto tab = line.find('\t');
        int id = 0;
        const auto idText = line.substr(0, tab);
        const auto [end, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
        // The whole field must be a number: for "12x" from_chars stops at the 'x', so the row is
        // bad.
        if (tab == std::string_view::npos || ec != std::errc{} || end != idText.data() + idText.size()) {
            ++bad;
            continue;
        }
        // A later row with the same id replaces the earlier text, yet both count as taken.
        m_texts[id] = Unescape(line.substr(tab + 1));
        ++taken;
    }
    if (pBadRows)
        *pBadRows = bad;
    return taken;
}

const std::string* CStringTable::Find(int id) const {
    const auto it = m_texts.find(id);
    return it == m_texts.end() ? nullptr : &it->second;
}

const CStringTable& BuiltinStrings() {
    // Built once even when several threads come first, and const afterwards, so it is read without
    // a lock.
    static const CStringTable table = [] {
        CStringTable t;
        t.Parse(std::string_view(g_szBuiltinStrings, g_szBuiltinStrings_size));
        return t;
    }();
    return table;
}

void SetLanguageStrings(CStringTable table) {
    std::unique_lock lock(g_languageMutex);
    g_language = std::move(table);
}

std::string Str(int id) {
    {
        // Held until the text is copied, since a new language table would leave Find's pointer
        // dangling.
        std::shared_lock lock(g_languageMutex);
        if (const auto* text = g_language.Find(id))
            return *text;
    }
    const auto* text = BuiltinStrings().Find(id);
    return text ? *text : std::string{};
}

bool HasStr(int id) {
    std::shared_lock lock(g_languageMutex);
    return g_language.Find(id) || BuiltinStrings().Find(id);
}
