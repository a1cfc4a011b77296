#include "core/foundation/StrFormat.h"

#include <gtest/gtest.h>

#include "core/foundation/StringTable.h"

namespace {

TEST(StrFormat, SignaturesOfFormats) {
    const std::pair<const char*, const char*> cases[] = {
        {"no conversions", ""},
        {"%d items in %s", "ds"},
        {"100%% done", ""},
        {"%-10d|%05d|%+.3d", "ddd"},
        {"%u %x %X %c %i", "ddddd"},
        {"%ld %lu %lx", "lll"},
        {"%lld", "?"}, // long long is never passed
        {"%f", "?"},
        {"%n", "?"},
        {"%*d", "?"},
        {"%ls", "?"},
        {"ends in %", "?"},
    };
    for (const auto& [fmt, sig] : cases)
        EXPECT_EQ(FormatSignature(fmt), sig) << fmt;
}

TEST(StrFormat, TableTextsAreFormatsOnlyWhenTheyFit) {
    EXPECT_EQ(FormatStrId(20246, "dd", 5, 7), "5 Std 7 Min");
    // A language table whose text would read the arguments wrongly is not used as a format.
    CStringTable other;
    other.Parse("20246\t%s hours %d\n20244\t%d day %d h %d min\n");
    SetLanguageStrings(other);
    EXPECT_EQ(FormatStrId(20246, "dd", 5, 7), "5 Std 7 Min");
    EXPECT_EQ(FormatStrId(20244, "ddd", 1, 2, 3), "1 day 2 h 3 min");
    SetLanguageStrings(CStringTable{});
    // No table text fits: the text comes back unformatted.
    EXPECT_EQ(FormatStrId(20246, "s", "x"), "%d Std %d Min");
    EXPECT_EQ(FormatText("%s-%04d", "a", 7), "a-0007");
    EXPECT_EQ(FormatText("%s", std::string(5000, 'y').c_str()).size(), 5000u);
}

} // namespace
