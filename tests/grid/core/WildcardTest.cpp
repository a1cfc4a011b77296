#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "grid/Wildcard.h"

namespace {

// The matcher as the rules state it, recursively: the reference the iterative one must agree
// with on every input.
int ReferenceMatch(const char* p, const char* t) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; };
    if (!*t)
        return (!*p || (p[0] == '*' && !p[1])) ? 1 : 0;
    if (*p == '?')
        return ReferenceMatch(p + 1, t + 1);
    if (*p == '*') {
        if (!p[1])
            return 1;
        if (ReferenceMatch(p + 1, t))
            return 1;
        return ReferenceMatch(p, t + 1);
    }
    if (*p && up(*p) == up(*t))
        return ReferenceMatch(p + 1, t + 1);
    return 0;
}

} // namespace

TEST(MatchWildcard, Cases) {
    struct {
        const char* pattern;
        const char* text;
        int result;
    } cases[] = {
        {"Temp_*", "Temp_Keller", 1},
        {"temp_*", "TEMP_keller", 1},
        {"Temp_*", "Tem", 0},
        {"*", "", 1},
        {"*", "anything", 1},
        {"", "", 1},
        {"", "x", 0},
        {"a**", "a", 0},
        {"a*", "a", 1},
        {"?", "ab", 0},
        {"??", "ab", 1},
        {"Tem?", "Temp", 1},
        {"Temp", "Tem", 0},
        {"*.0*", "3.000", 1},
        {"*,0*", "12.50", 0},
        {"*ab", "abab", 1},
        {"*a**", "xa", 0},
        {"*x*y", "axbycy", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchWildcard(c.pattern, c.text), c.result) << c.pattern << " / " << c.text;
}

TEST(MatchWildcard, AgreesWithTheRecursiveRules) {
    std::mt19937 rng(12345);
    const char alphabet[] = {'a', 'b', 'A', '*', '?'};
    for (int n = 0; n < 20000; ++n) {
        std::string p, t;
        for (int i = int(rng() % 7); i > 0; --i)
            p += alphabet[rng() % 5];
        for (int i = int(rng() % 7); i > 0; --i)
            t += alphabet[rng() % 3];
        ASSERT_EQ(MatchWildcard(p, t), ReferenceMatch(p.c_str(), t.c_str())) << p << " / " << t;
    }
}

TEST(MatchWildcard, PathologicalPatternFinishesAtOnce) {
    // A pattern of many stars that cannot match costs exponential time with one recursion per
    // star; the iterative matcher needs at most pattern x text steps.
    std::string pattern;
    for (int i = 0; i < 120; ++i)
        pattern += "*a";
    pattern += "b";
    const std::string text(250, 'a');
    EXPECT_EQ(MatchWildcard(pattern, text), 0);
    EXPECT_EQ(MatchWildcard(std::string(kMaxWildcardPattern + 1, '*'), "x"), 0) << "over-long pattern";
}
