#pragma once
// Name patterns of the remote "Set" command, the web server's get and set requests and the
// cell-text checks: '?' stands for exactly one character, '*' for any run of characters
// (also none); all other characters compare without regard to case (ASCII upper case).
//
// The matcher works iteratively: patterns come from SMS and HTTP, so a pattern full of '*'
// must not cost a recursion per star. When the text is used up, the pattern matches only when
// what is left of it is empty or exactly "*" (so "a**" does not match "a").

#include <cstddef>
#include <string_view>

// Longest pattern the matcher accepts; a longer one matches nothing. Names are at most 259
// characters, so no sensible pattern is longer.
constexpr std::size_t kMaxWildcardPattern = 259;

// 1 when text matches pattern, else 0.
int MatchWildcard(std::string_view pattern, std::string_view text);
