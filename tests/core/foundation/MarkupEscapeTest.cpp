#include "core/foundation/MarkupEscape.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Each text escaped for both dialects: the five special characters, the apostrophe's two
// entities, control characters kept in HTML and dropped in XML (TAB kept in both), bytes beyond
// ASCII left as they are, and an entity already in the text escaped again.
TEST(EscapeMarkup, HtmlAndXmlOfEachKindOfCharacter) {
    using namespace std::string_literals;
    struct {
        std::string text;
        std::string html;
        std::string xml;
    } cases[] = {
        {"", "", ""},
        {"plain text 12,5 °C", "plain text 12,5 °C", "plain text 12,5 °C"},
        {"a<b>&'\"", "a&lt;b&gt;&amp;&#39;&quot;", "a&lt;b&gt;&amp;&apos;&quot;"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {"<<>>", "&lt;&lt;&gt;&gt;", "&lt;&lt;&gt;&gt;"},
        {"tab\there", "tab\there", "tab\there"},
        {"line\r\nnext", "line\r\nnext", "linenext"},
        {"nul\0bell\a del\x7f end"s, "nul\0bell\a del\x7f end"s, "nulbell del end"},
        {"\x1f\x20", "\x1f\x20", " "},
        {"ü€ \xff\x80", "ü€ \xff\x80", "ü€ \xff\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeMarkup(c.text, EMarkup::Html), c.html) << c.text;
        EXPECT_EQ(HtmlEscape(c.text), c.html) << c.text;
        EXPECT_EQ(EscapeMarkup(c.text, EMarkup::Xml), c.xml) << c.text;
        EXPECT_EQ(XmlEscape(c.text), c.xml) << c.text;
    }
}

} // namespace
