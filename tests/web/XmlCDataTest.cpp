// CDATA sections of the KML writer and the reason a failed archive gives.

#include <gtest/gtest.h>

#include <cerrno>

#include "sim/TestSupport.h"
#include "web/kml/XmlWriter.h"

namespace {

// The text a reader gets back from a run of CDATA sections.
std::string ReadCData(const std::string& xml) {
    std::string text;
    std::size_t at = 0;
    while ((at = xml.find("<![CDATA[", at)) != std::string::npos) {
        at += 9;
        const std::size_t end = xml.find("]]>", at);
        if (end == std::string::npos)
            return "unterminated";
        text += xml.substr(at, end - at);
        at = end + 3;
    }
    return text;
}

TEST(XmlCData, TextThatHoldsTheEndMarkerStaysText) {
    const struct {
        std::string text;
        std::string xml;
    } cases[] = {
        {"", "<![CDATA[]]>"},
        {"<b>a & b</b>", "<![CDATA[<b>a & b</b>]]>"},
        {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
        {"]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
        {"]]", "<![CDATA[]]]]>"},
    };
    for (const auto& c : cases) {
        const std::string xml = XmlCData(c.text);
        EXPECT_EQ(xml, c.xml) << c.text;
        EXPECT_EQ(ReadCData(xml), c.text) << c.text;
        // Nothing follows the last section's end: the sections hold the text and nothing else.
        EXPECT_EQ(xml.rfind("]]>"), xml.size() - 3);
    }
}

TEST(XmlCData, FailedArchiveKeepsTheSystemsReason) {
    tlntest::CTempDir dir("tln-kmz");
    tlntest::WriteFile(dir.File("file"), "x");
    errno = 0;
    EXPECT_FALSE(WriteZipArchive(dir.File("file") + "/track.kmz", {{"a.kml", "<kml/>"}}));
    EXPECT_EQ(errno, ENOTDIR);
}

} // namespace
