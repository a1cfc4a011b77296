/*
 * Checks how the target of a link is sorted before anything is opened: as a URL to hand on, as a
 * help topic number, or as refused with an error code. Files are judged by what is on disk, so the
 * fixture builds a temporary folder with a plain file, an awkwardly named one, an executable and a
 * launcher entry. The remaining tests cover the encoding of the URL handed on and the texts and
 * string ids for failures.
 */
#include "widgets/LinkTarget.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class LinkTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array is needed because mkdtemp replaces the X characters in place with the
        // name it has chosen.
        char tmpl[] = "/tmp/tln-link-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        Write(m_dir / "notes.txt", false);
        Write(m_dir / "with space %.txt", false);
        Write(m_dir / "tool.sh", true);
        // Written without the execute permission, so its refusal rests on what it is and not on
        // its mode.
        Write(m_dir / "launcher.desktop", false);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    static void Write(const fs::path& p, bool executable) {
        std::ofstream(p) << "x\n";
        // The mode is set explicitly so that it doesn't depend on the umask. The temporary stream
        // of the line before is already closed by then.
        fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }

    fs::path m_dir;
};

TEST_F(LinkTargetTest, AllowListOpensOnlyWebMailAndFiles) {
    const std::string dir = m_dir.string();
    const struct {
        std::string target;
        ELinkKind kind;
        int error;
    } cases[] = {
        {"http://example.org/a?b=c", ELinkKind::OpenUrl, 0},
        {"HTTPS://example.org/", ELinkKind::OpenUrl, 0},
        {"mailto:someone@example.org", ELinkKind::OpenUrl, 0},
        {"file://" + dir + "/notes.txt", ELinkKind::OpenUrl, 0},
        {"file:" + dir + "/notes.txt", ELinkKind::OpenUrl, 0},
        {"file://localhost" + dir + "/notes.txt", ELinkKind::OpenUrl, 0},
        {"file://" + dir + "/with%20space%20%25.txt", ELinkKind::OpenUrl, 0},
        {dir + "/notes.txt", ELinkKind::OpenUrl, 0},
        {dir, ELinkKind::OpenUrl, 0},
        // Programs are never started: executables, launcher entries, anything not a file or folder.
        {dir + "/tool.sh", ELinkKind::Refused, LINK_ACCESS_DENIED},
        {"file://" + dir + "/tool.sh", ELinkKind::Refused, LINK_ACCESS_DENIED},
        {"file://" + dir + "/launcher.desktop", ELinkKind::Refused, LINK_ACCESS_DENIED},
        {"/usr/bin/env", ELinkKind::Refused, LINK_ACCESS_DENIED},
        {"file:///dev/null", ELinkKind::Refused, LINK_ACCESS_DENIED},
        {"xterm", ELinkKind::Refused, LINK_NO_ASSOCIATION},
        {"javascript:alert(1)", ELinkKind::Refused, LINK_NO_ASSOCIATION},
        {"ftp://example.org/", ELinkKind::Refused, LINK_NO_ASSOCIATION},
        {"smb://server/share", ELinkKind::Refused, LINK_NO_ASSOCIATION},
        {"file://otherhost/etc/hosts", ELinkKind::Refused, LINK_PATH_NOT_FOUND},
        {"http://example.org/\nX", ELinkKind::Refused, LINK_FILE_NOT_FOUND},
        {"file://" + dir + "/bad%2", ELinkKind::Refused, LINK_FILE_NOT_FOUND},
        {"file://" + dir + "/nul%00.txt", ELinkKind::Refused, LINK_FILE_NOT_FOUND},
        // Missing files and folders give the texts of those failures.
        {dir + "/missing.txt", ELinkKind::Refused, LINK_FILE_NOT_FOUND},
        {dir + "/nofolder/missing.txt", ELinkKind::Refused, LINK_PATH_NOT_FOUND},
        {"", ELinkKind::Refused, LINK_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        const SLinkTarget t = ClassifyLinkTarget(c.target);
        EXPECT_EQ(t.kind, c.kind) << c.target;
        // The error code counts only for refusals; the 0 in the other rows just fills the column.
        if (c.kind == ELinkKind::Refused) {
            EXPECT_EQ(t.nError, c.error) << c.target;
        }
    }
}

TEST_F(LinkTargetTest, FileUrlsAreHandedOnEncoded) {
    const SLinkTarget t = ClassifyLinkTarget(m_dir.string() + "/with space %.txt");
    ASSERT_EQ(t.kind, ELinkKind::OpenUrl);
    // A plain path becomes a file URL, with the space as %20 and the percent sign as %25. A web
    // address, by contrast, is handed on exactly as given, even with a space in it.
    EXPECT_EQ(t.url, "file://" + m_dir.string() + "/with%20space%20%25.txt");
    EXPECT_EQ(ClassifyLinkTarget("https://example.org/x y").url, "https://example.org/x y");
}

// Leading digits are enough to make a help topic, and the number ends at the first other
// character: "7abc" gives 7.
TEST(LinkTarget, DigitsMakeAHelpTopic) {
    const SLinkTarget t = ClassifyLinkTarget("2345");
    EXPECT_EQ(t.kind, ELinkKind::HelpTopic);
    EXPECT_EQ(t.nHelpTopic, 2345);
    EXPECT_EQ(ClassifyLinkTarget("7abc").nHelpTopic, 7);
}

TEST(LinkTarget, FailureTexts) {
    const std::string head = "Es konnte keine Verbindung zu der Zieladresse hergestellt werden.\n\n";
    // Only some codes have a text of their own; the others, such as 4 and 1155, get the general
    // text with the number in it.
    EXPECT_EQ(LinkErrorMessage(2), head + "The specified file was not found.");
    EXPECT_EQ(LinkErrorMessage(3), head + "Der angegebene Pfad wurde nicht gefunden");
    EXPECT_EQ(LinkErrorMessage(1155), head + "Unbekannter Fehler (1155) aufgetreten.");
    EXPECT_EQ(LinkErrorMessage(4), head + "Unbekannter Fehler (4) aufgetreten.");
    // The ids don't follow the order of the results, so they can't be computed from them: 8 gives
    // 13013, but 11 gives 13004. Results without an id of their own, here 0 and 33, share 13016.
    const struct {
        int result, id;
    } ids[] = {{2, 13002},  {3, 13003},  {5, 13005},  {8, 13013},  {11, 13004}, {26, 13015}, {27, 13006},
               {28, 13009}, {29, 13008}, {30, 13007}, {31, 13012}, {32, 13010}, {0, 13016},  {33, 13016}};
    for (const auto& c : ids)
        EXPECT_EQ(LinkErrorStringId(c.result), c.id) << c.result;
}

} // namespace
