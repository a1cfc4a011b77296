/*
 * Takes desktop entries through every stage: quoting a single Exec argument, building and
 * splitting a whole Exec value, formatting and parsing an entry, and writing it to disk. Encoding
 * is mostly checked by decoding again, so the writing and the reading side have to change
 * together. Exact expected strings sit beside the round trips, because two matching mistakes would
 * cancel out there.
 */
#include "core/platform/DesktopEntry.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sim/TestSupport.h"

namespace {

// An empty argument becomes a pair of quotes, or it would vanish when the line is split. A percent
// sign is doubled but does not force quotes: 100% gives 100%%, while the blank in "50% off" does
// bring them.
TEST(DesktopEntry, ExecQuotingPerArgument) {
    struct Case {
        const char* arg;
        const char* quoted; // before the string-value escapes
    } cases[] = {
        {"/usr/bin/tarvelinnet", "/usr/bin/tarvelinnet"},
        {"", "\"\""},
        {"/opt/Tarvelin Net/bin/prog", "\"/opt/Tarvelin Net/bin/prog\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"$HOME", "\"\\$HOME\""},
        {"a`b", "\"a\\`b\""},
        {"C:\\x", "\"C:\\\\x\""},
        {"100%", "100%%"},
        {"50% off", "\"50%% off\""},
        {"it's", "\"it's\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuoteExecArgument(c.arg), c.quoted) << c.arg;
}

TEST(DesktopEntry, ExecValueGetsStringEscapesOnTopAndSplitsBack) {
    // A backslash inside a quoted argument is doubled twice: once by the quoting, once by the
    // string value escapes.
    EXPECT_EQ(BuildExecValue({"prog", "a\\b"}), "prog \"a\\\\\\\\b\"");
    // Only the leading blank turns into \s, since a reader drops blanks after the equals sign; the
    // two inner ones stay.
    EXPECT_EQ(EscapeDesktopValue(" lead  x"), "\\slead  x");

    // %f as a plain argument has to come back as text, not be dropped as a field code.
    const std::vector<std::string> table[] = {
        {"/usr/bin/prog"},
        {"/opt/My Prog/prog", "--data", "/home/u/Tarvelin net/", ""},
        {"prog", "quote\"d", "back\\slash", "dollar$", "tick`", "pct%s", "tab\there", "new\nline"},
        {"prog", "%f", "100%", "a;b|c&d"},
    };
    for (const auto& args : table) {
        std::vector<std::string> back;
        ASSERT_TRUE(SplitExecValue(BuildExecValue(args), back));
        EXPECT_EQ(back, args);
    }
}

TEST(DesktopEntry, SplitDropsFieldCodesAndRejectsOpenQuote) {
    std::vector<std::string> args;
    ASSERT_TRUE(SplitExecValue("prog --open %U %%done", args));
    // %U disappears together with its place in the list, so four words leave three arguments.
    EXPECT_EQ(args, (std::vector<std::string>{"prog", "--open", "%done"}));
    EXPECT_FALSE(SplitExecValue("prog \"unterminated", args));
}

TEST(DesktopEntry, FormatParseRoundTripAndSafeFileNames) {
    SDesktopEntry e;
    e.sName = "TarvelinNet - Explorer";
    e.sComment = "Zeile 1\nZeile 2";
    e.asExec = {"/opt/Tarvelin Net/tarvelinnet", "--service"};
    e.sPath = "/opt/Tarvelin Net";
    e.aExtra = {{"X-GNOME-Autostart-enabled", "true"}};
    const std::string text = FormatDesktopEntry(e);
    // rfind with position 0 matches only at the start, which fixes the order of the first four
    // lines.
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=TarvelinNet - Explorer\n", 0), 0u) << text;
    EXPECT_NE(text.find("Comment=Zeile 1\\nZeile 2\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"/opt/Tarvelin Net/tarvelinnet\" --service\n"), std::string::npos);
    EXPECT_NE(text.find("Terminal=false\n"), std::string::npos);

    SDesktopEntry back;
    // The groups before and after carry a Name of their own, which must not leak into the result.
    ASSERT_TRUE(ParseDesktopEntry("# c\n[Other]\nName=x\n" + text + "[Desktop Action a]\nName=y\n", back));
    EXPECT_EQ(back.sName, e.sName);
    EXPECT_EQ(back.sComment, e.sComment);
    EXPECT_EQ(back.asExec, e.asExec);
    EXPECT_EQ(back.sPath, e.sPath);
    EXPECT_EQ(back.aExtra, e.aExtra);
    EXPECT_FALSE(ParseDesktopEntry("[Other]\nName=x\n", back));

    EXPECT_EQ(DesktopFileName("TarvelinNet Explorer"), "TarvelinNet_Explorer.desktop");
    // Leading dots go and slashes become underscores; a name of dots alone leaves nothing, hence
    // the fallback below.
    EXPECT_EQ(DesktopFileName("../../etc/passwd"), "_.._etc_passwd.desktop");
    EXPECT_EQ(DesktopFileName("..."), "shortcut.desktop");
    EXPECT_EQ(DesktopFileName("prog.desktop"), "prog.desktop");
}

TEST(DesktopEntry, WriteReplacesFileWhole) {
    const tlntest::CTempDir folder("tln-desktop-entry"); // removed when the test ends
    const auto dir = std::filesystem::path(folder.Path());
    const std::string file = (dir / "a.desktop").string();
    SDesktopEntry e;
    e.sName = "first name that is rather long";
    e.asExec = {"/bin/true"};
    ASSERT_EQ(WriteDesktopEntry(file, e), 1);
    // The second entry is shorter, so any rest of the first one would show in the comparison.
    e.sName = "B";
    ASSERT_EQ(WriteDesktopEntry(file, e), 1);
    EXPECT_EQ(tlntest::ReadFile(file), FormatDesktopEntry(e));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    EXPECT_EQ(WriteDesktopEntry((dir / "missing" / "b.desktop").string(), e), 0);
}

} // namespace
