#include "grid/Wildcard.h"

namespace {

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

int MatchWildcard(std::string_view pattern, std::string_view text) {
    if (pattern.size() > kMaxWildcardPattern)
        return 0;
    std::size_t p = 0, t = 0;
    // Where the last '*' stood and how much text it has swallowed so far. Backtracking to the
    // last star only is enough: an earlier star can never match more than the later one allows.
    std::size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            if (p + 1 == pattern.size())
                return 1; // a trailing star takes the rest of the text at once
            starP = p++;
            starT = t;
            continue;
        }
        if (p < pattern.size() && (pattern[p] == '?' || Upper(pattern[p]) == Upper(text[t]))) {
            ++p;
            ++t;
            continue;
        }
        if (starP == std::string_view::npos)
            return 0;
        p = starP + 1;
        t = ++starT;
    }
    const std::string_view rest = pattern.substr(p);
    return (rest.empty() || rest == "*") ? 1 : 0;
}
