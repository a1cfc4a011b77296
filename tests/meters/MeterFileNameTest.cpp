/*
 * Checks by examples that each wire byte outside letters, digits, '-' and '_' becomes '_', and
 * that a name has 1 to 31 characters.
 */
#include "meters/MeterFileName.h"

#include <gtest/gtest.h>

#include <string>

TEST(MeterFileName, WireIdsBecomeSafeNames) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The explicit length 5 keeps the NUL and the bytes behind it in the input.
    const Case cases[] = {
        {"1ESY1160123456", "1ESY1160123456"},
        {"EBZ5DD3-_x", "EBZ5DD3-_x"},
        {"../x", "___x"},
        {"a/b", "a_b"},
        {"..", "__"},
        {".hidden", "_hidden"},
        {"a\\b", "a_b"},
        {std::string("a\0b\n\x1b", 5), "a_b__"},
        {"Z\xc3\xa4hler", "Z__hler"},
        {"", "_"},
        {std::string(40, 'A'), std::string(31, 'A')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeterFileName(c.in), c.out) << c.in;
}
