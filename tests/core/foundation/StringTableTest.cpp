/*
 * Checks how a table is parsed from tab-separated text and how the program-wide lookup prefers a
 * language overlay over the built-in German texts. The overlay is shared by the whole process, so
 * the test that installs one puts an empty table in its place before it ends.
 */
#include "core/foundation/StringTable.h"

#include <gtest/gtest.h>

namespace {

TEST(StringTable, ParsesRowsAndSkipsBadOnes) {
    CStringTable t;
    int bad = -1;
    // The comment and the blank line count neither as taken nor as bad. The rows 1, 2, 5 and the
    // second 1 make 4 taken, "x3" and the row without a tab make 2 bad.
    const int taken = t.Parse("# comment\n"
                              "1\tone\r\n"
                              "\n"
                              "2\tline\\nbreak\\tTab\\\\slash\n"
                              "x3\tbad id\n"
                              "4 no tab\n"
                              "5\t\n"
                              "1\tone again",
                              &bad);
    EXPECT_EQ(taken, 4);
    EXPECT_EQ(bad, 2);
    ASSERT_NE(t.Find(1), nullptr);
    EXPECT_EQ(*t.Find(1), "one again") << "a later row replaces an earlier one";
    EXPECT_EQ(*t.Find(2), "line\nbreak\tTab\\slash");
    // An id with nothing after its tab is a valid row with an empty text, unlike id 3, which gives
    // null.
    EXPECT_EQ(*t.Find(5), "");
    EXPECT_EQ(t.Find(3), nullptr);
}

TEST(StringTable, BuiltinGermanTextsAndLanguageOverlay) {
    EXPECT_EQ(Str(57344), "TarvelinNet - Explorer");
    EXPECT_EQ(Str(20178), "Software\\Brivantel\\TarvelinNet\\1.00");
    EXPECT_EQ(Str(25228), "Fehlende Schreibrechte für die Registry,\nbitte einmal als Administrator starten");
    EXPECT_EQ(Str(-1), "");
    EXPECT_FALSE(HasStr(-1));

    CStringTable english;
    english.Parse("22047\tThe settings take effect after a restart\n");
    SetLanguageStrings(std::move(english));
    EXPECT_EQ(Str(22047), "The settings take effect after a restart");
    EXPECT_EQ(Str(57344), "TarvelinNet - Explorer") << "ids the language lacks fall back to German";
    SetLanguageStrings({});
    EXPECT_EQ(Str(22047), "Die Einstellungen werden nach Neustart des Programms wirksam");
}

} // namespace
