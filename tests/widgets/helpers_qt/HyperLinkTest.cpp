/*
 * Checks what a link does when it is clicked, activated by key, focused or resized, without
 * opening a browser, a help window or a message box. The fixture puts recorders in place of the
 * URL opener, the help hook and the message presenter. A target goes to the help when it is a
 * number; otherwise it is either handed to the opener or refused with a warning. A successful
 * opening marks the link visited, which the colour tests build on. The recorders are global and
 * point into the fixture, so TearDown must remove them before it is destroyed.
 */
#include "widgets/qt/HyperLink.h"

#include <gtest/gtest.h>

#include <QFocusEvent>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include "../../sim/QtTestSupport.h"
#include "core/foundation/MessageBox.h"
#include "widgets/HelpHook.h"

namespace fs = std::filesystem;

namespace {

// Takes the place of the real message boxes, which would wait for a user. Text and style are kept,
// the caption is dropped, and each Show is answered with OK at once.
class CBoxRecorder : public IMessagePresenter {
public:
    std::vector<std::pair<std::string, unsigned>> boxes;
    int Show(const std::string& text, const std::string&, unsigned style, int) override {
        boxes.emplace_back(text, style);
        return IDOK;
    }
    void Notify(const std::string& text, const std::string&, unsigned style, int) override {
        boxes.emplace_back(text, style);
    }
};

class HyperLinkTest : public CQtTest {
protected:
    void SetUp() override {
        TestApp();
        SetMessagePresenter(&boxes);
        // The lambda reads openerResult at each call, so a test can still make the opener fail
        // after SetUp.
        CHyperLink::SetUrlOpener([this](const QUrl& url) {
            opened.push_back(url);
            return openerResult;
        });
        SetGridHelpHook([this](int code, int command, int extra) {
            help.emplace_back(code, command, extra);
            return 1;
        });
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal. Each test gets a directory of its own.
        char tmpl[] = "/tmp/tln-hyper-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::ofstream(dir / "readme.txt") << "x";
    }
    void TearDown() override {
        SetMessagePresenter(nullptr);
        CHyperLink::SetUrlOpener(nullptr);
        SetGridHelpHook(nullptr);
        fs::remove_all(dir);
    }

    CBoxRecorder boxes;
    std::vector<QUrl> opened;
    // What the opener reports back; false plays a system that could not open the URL.
    bool openerResult = true;
    std::vector<std::tuple<int, int, int>> help;
    fs::path dir;
};

// Every refusal starts with this text, and the reason follows after the blank line.
const std::string kHead = "Es konnte keine Verbindung zu der Zieladresse hergestellt werden.\n\n";

TEST_F(HyperLinkTest, NumericTargetOpensHelp) {
    CHyperLink link("Hilfe", "2345");
    EXPECT_EQ(link.toolTip(), "Weitere Informationen...");
    Click(&link, QPoint(2, 2));
    // The number in the target arrives as the topic code, with command 2.
    EXPECT_EQ(help, (std::vector<std::tuple<int, int, int>>{{2345, 2, 0}}));
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(link.IsOpened()) << "a help topic does not mark the link visited";
}

TEST_F(HyperLinkTest, AllowListDecidesWhatOpens) {
    // A local file opens when it exists and is a plain document. /usr/bin/env also exists, but it
    // is a program and is refused, and an unlisted scheme such as javascript gets the message
    // about a missing association.
    const struct {
        std::string target;
        bool opens;
        std::string message; // text after string 13000 when refused
    } cases[] = {
        {"https://example.org/", true, ""},
        {"mailto:someone@example.org", true, ""},
        {"file://" + (dir / "readme.txt").string(), true, ""},
        {"/usr/bin/env", false, "The operating system denied\naccess to the specified file."},
        {"javascript:alert(1)", false, "There is no application associated\nwith the given filename extension."},
        {(dir / "missing.txt").string(), false, "The specified file was not found."},
    };
    for (const auto& c : cases) {
        opened.clear();
        boxes.boxes.clear();
        // With a single argument the text serves as the target too.
        CHyperLink link(QString::fromStdString(c.target));
        EXPECT_EQ(link.URL().toStdString(), c.target);
        EXPECT_EQ(link.toolTip().toStdString(), c.target);
        // The space key takes the same way as a click, so the allow list holds for the keyboard as
        // well.
        Key(&link, Qt::Key_Space);
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.target;
        EXPECT_EQ(link.IsOpened(), c.opens) << c.target;
        if (c.opens) {
            EXPECT_TRUE(boxes.boxes.empty());
            EXPECT_EQ(link.TextColor(), CHyperLink::CR_VISITED);
        } else {
            // ASSERT, not EXPECT, because the next lines read the first box, which must exist.
            ASSERT_EQ(boxes.boxes.size(), 1u) << c.target;
            EXPECT_EQ(boxes.boxes[0].first, kHead + c.message);
            // Masked because the style may carry other bits, such as those for the buttons.
            EXPECT_EQ(boxes.boxes[0].second & MB_ICONWARNING, unsigned(MB_ICONWARNING));
        }
    }
}

TEST_F(HyperLinkTest, OpenerFailureIsReported) {
    openerResult = false;
    CHyperLink link("https://example.org/");
    Click(&link, QPoint(2, 2));
    // The opener was asked once, so the target passed the allow list; its false result alone
    // leaves the link unvisited and brings up the box.
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_FALSE(link.IsOpened());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].first, kHead + "There is no application associated\nwith the given filename extension.");
}

TEST_F(HyperLinkTest, ColoursFollowTheState) {
    CHyperLink link("https://example.org/");
    EXPECT_TRUE(link.font().underline());
    EXPECT_EQ(link.TextColor(), CHyperLink::CR_LINK);
    EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(0, 0, 0xFF));

    // Sent directly to the link, so the test does not depend on the platform giving a window the
    // focus.
    QFocusEvent in(QEvent::FocusIn);
    QCoreApplication::sendEvent(&link, &in);
    EXPECT_EQ(link.TextColor(), CHyperLink::CR_ACTIVE);
    // The link is now visited, but the focus colour has priority; the visited colour shows only
    // after the focus has left.
    link.OpenTarget();
    EXPECT_EQ(link.TextColor(), CHyperLink::CR_ACTIVE) << "while it has the focus: the active colour";
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(&link, &out);
    EXPECT_EQ(link.TextColor(), CHyperLink::CR_VISITED);
    EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(0x80, 0, 0x80));

    // Hover colour only with its style bit.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&link, &enter);
    EXPECT_EQ(link.TextColor(), CHyperLink::CR_VISITED);
    // The mouse is still over the link from the enter event, so setting the style bit changes the
    // colour at once.
    link.SetLinkStyle(CHyperLink::LINK_DEFAULT_STYLE | CHyperLink::LINK_HOVER_COLOR);
    EXPECT_EQ(link.TextColor(), CHyperLink::CR_HOVER);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&link, &leave);
    EXPECT_EQ(link.TextColor(), CHyperLink::CR_VISITED);

    // This style leaves out the underline bit, so the underline goes away again.
    link.SetLinkStyle(CHyperLink::LINK_SIZE_TO_TEXT);
    EXPECT_FALSE(link.font().underline());
}

TEST_F(HyperLinkTest, SizeToTextKeepsTheAlignedEdge) {
    const struct {
        Qt::Alignment align;
        bool keepsLeft, keepsRight;
    } cases[] = {
        {Qt::AlignLeft, true, false},
        {Qt::AlignRight, false, true},
        {Qt::AlignHCenter, false, false},
    };
    for (const auto& c : cases) {
        QWidget parent;
        CHyperLink link("a fairly long link text here", "https://example.org/", &parent);
        link.setAlignment(c.align | Qt::AlignTop);
        // Wide enough that the short text must shrink it. The left edge is 100, and QRect::right()
        // is 100 + 400 - 1 = 499.
        link.setGeometry(100, 10, 400, 40);
        link.SetLinkText("ab");
        const QRect g = link.geometry();
        EXPECT_LT(g.width(), 400);
        EXPECT_EQ(g.left() == 100, c.keepsLeft) << int(c.align);
        EXPECT_EQ(g.right() == 499, c.keepsRight) << int(c.align);
        EXPECT_EQ(g.top(), 10);
        if (c.align == Qt::AlignHCenter) {
            // The middle of the old rectangle is 100 + 400 / 2 = 300; one pixel of tolerance
            // covers the rounding of odd widths.
            EXPECT_NEAR(g.center().x(), 300, 1);
        }
    }
}

TEST_F(HyperLinkTest, OpenOnButtonDownWithItsStyle) {
    CHyperLink link("https://example.org/");
    SendMouse(&link, QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton);
    EXPECT_TRUE(opened.empty()) << "by default the release opens";
    SendMouse(&link, QEvent::MouseButtonRelease, QPoint(2, 2), Qt::LeftButton);
    EXPECT_EQ(opened.size(), 1u);

    link.SetLinkStyle(CHyperLink::LINK_DEFAULT_STYLE | CHyperLink::LINK_OPEN_ON_DOWN);
    SendMouse(&link, QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton);
    EXPECT_EQ(opened.size(), 2u);
    // The press has already opened the link, so the release must not open it a second time.
    SendMouse(&link, QEvent::MouseButtonRelease, QPoint(2, 2), Qt::LeftButton);
    EXPECT_EQ(opened.size(), 2u);
}

} // namespace
