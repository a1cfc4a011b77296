// The XML writer's exact output, its one-document rule across threads, and the KMZ archives
// as python3's zipfile and lxml and pngcheck read them.

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <thread>

#include "../sim/TestSupport.h"
#include "PeerRun.h"
#include "web/kml/XmlWriter.h"

namespace {

namespace fs = std::filesystem;

// Kept without a line feed because the writer puts the line feed before each piece, not after it.
// A document that has only been opened equals this text exactly, and the expected texts below add
// the "\n" themselves.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

// The extra "png" argument makes the script report on the images too. Callers pass it only where
// pngcheck is installed, and their expected text has to leave out the "png:" lines in the same
// case.
std::string ReadKmz(const std::string& path, bool pngs = false) {
    std::vector<std::string> args = {peer::Script("read_kmz.py"), path};
    if (pngs)
        args.push_back("png");
    return peer::Run("/usr/bin/python3", args);
}

// The document in progress is shared by all writers of the process, so it is reset on both sides
// of each test. Without that, a test stopped by a failed ASSERT could leave the document taken,
// and the next test's Open would return 0.
class XmlKmzTest : public ::testing::Test {
protected:
    void SetUp() override { ResetXmlDocument(); }
    void TearDown() override { ResetXmlDocument(); }
    tlntest::CTempDir dir;
};

TEST_F(XmlKmzTest, ExactOutputOfTheOperations) {
    struct SCase {
        const char* name;
        std::function<void(CXmlWriter&)> write;
        std::string want;
    };
    // Each case runs between Open and CloseToKmz, so it may leave elements open: the second one
    // opens E and relies on the close for "</E>".
    const SCase cases[] = {
        {"nothing", [](CXmlWriter&) {}, kDecl + "\n"},
        {"attributes in reverse order",
         [](CXmlWriter& x) {
             // Attributes wait for the next element that is opened or written and come out last
             // one first: p, then q gives q="2" p="1". E uses them up, so F carries none.
             x.AddAttribute("p", "1");
             x.AddAttribute("q", "2");
             x.OpenElement("E");
             x.WriteElement("F", "T");
         },
         kDecl + "\n<E q=\"2\" p=\"1\">\n\t<F>T</F>\n</E>\n"},
        {"three attributes",
         [](CXmlWriter& x) {
             x.AddAttribute("a", "1");
             x.AddAttribute("b", "2");
             x.AddAttribute("c", "3");
             x.WriteElement("G", "");
         },
         kDecl + "\n<G c=\"3\" b=\"2\" a=\"1\"></G>\n"},
        {"nesting and raw lines",
         [](CXmlWriter& x) {
             x.OpenElement("A");
             x.OpenElement("B");
             // A raw line gets the indentation of the current depth, here two tabs inside A and B,
             // but its quotes and brackets are not escaped.
             x.WriteLine("<raw x='1'/>");
             x.CloseElement();
             // Unlike WriteElement, this keeps markup in the content as markup; the element still
             // stands on one line.
             x.WriteElementRaw("Icon", "<href>TLN.png</href>");
         },
         kDecl + "\n<A>\n\t<B>\n\t\t<raw x='1'/>\n\t</B>\n\t<Icon><href>TLN.png</href></Icon>\n</A>\n"},
        {"texts and values escaped, control characters dropped",
         [](CXmlWriter& x) {
             x.AddAttribute("n", "a\"b<c&");
             // The \x01 vanishes without a substitute while the space after it stays, so exactly
             // one space is left between "&gt;" and "&apos;".
             x.WriteElement("name", "Strom & Gas <Haus>\x01 'x'");
         },
         kDecl + "\n<name n=\"a&quot;b&lt;c&amp;\">Strom &amp; Gas &lt;Haus&gt; &apos;x&apos;</name>\n"},
        {"a piece longer than 1,020 characters stays whole",
         [](CXmlWriter& x) { x.WriteElement("long", std::string(3000, 'x')); },
         kDecl + "\n<long>" + std::string(3000, 'x') + "</long>\n"},
    };
    for (const SCase& c : cases) {
        CXmlWriter x;
        ASSERT_EQ(x.Open(dir.File("doc.kmz")), 1) << c.name;
        c.write(x);
        // What CloseToKmz adds: the closing tags and one line feed.
        CXmlWriter probe;
        EXPECT_EQ(probe.Open(dir.File("other.kmz")), 0) << "a document is in progress";
        probe.WriteElement("stray", "text"); // writes nothing into the other document
        ASSERT_EQ(x.CloseToKmz(0), 1) << c.name;
        EXPECT_TRUE(XmlDocumentIdle());
        // With -p, unzip prints only the bytes of the entry, so the comparison is exact. The entry
        // takes its name from the archive: doc.kmz holds doc.kml.
        const std::string unzipped = peer::Run("/usr/bin/unzip", {"-p", dir.File("doc.kmz"), "doc.kml"});
        EXPECT_EQ(unzipped, c.want) << c.name;
    }
}

TEST_F(XmlKmzTest, TwoThreadsRacingForTheDocument) {
    for (int round = 0; round < 20; ++round) {
        // The first latch lets both threads call Open at nearly the same moment. The second keeps
        // the winner from closing before the loser has tried; otherwise the loser could open a
        // second document and both results would be 1.
        std::latch start(2), tried(2);
        int results[2] = {0, 0};
        std::thread threads[2];
        for (int t = 0; t < 2; ++t)
            threads[t] = std::thread([&, t] {
                CXmlWriter x;
                start.arrive_and_wait();
                // Each thread writes only its own slot, and the slots are read after the joins, so
                // no lock is needed.
                results[t] = x.Open(dir.File("race" + std::to_string(t) + ".kmz"));
                // The loser makes this call too. That it writes nothing shows in the expected
                // text, which holds the winner's element alone.
                x.WriteElement("writer", std::to_string(t));
                tried.arrive_and_wait(); // the winner holds the document until both have tried
                if (results[t])
                    x.CloseToKmz(0);
            });
        for (auto& t : threads)
            t.join();
        ASSERT_EQ(results[0] + results[1], 1) << "round " << round;
        const int winner = results[0] ? 0 : 1;
        const std::string doc = dir.File("race" + std::to_string(winner) + ".kmz");
        EXPECT_EQ(peer::Run("/usr/bin/unzip", {"-p", doc, "race" + std::to_string(winner) + ".kml"}),
                  kDecl + "\n<writer>" + std::to_string(winner) + "</writer>\n");
        EXPECT_FALSE(fs::exists(dir.File("race" + std::to_string(1 - winner) + ".kmz")));
        // Removed so that a later round won by the other thread doesn't find this archive where it
        // expects no file from the loser.
        fs::remove(doc);
    }
}

TEST_F(XmlKmzTest, BufferGrowsInSteps) {
    CXmlWriter x;
    ASSERT_EQ(x.Open(dir.File("big.kmz")), 1);
    // Open alone provides the first step of 524,288 characters. The declaration (39), a line feed
    // and 600,000 characters make 600,040, which no longer fit, so the capacity goes to 1,048,576.
    EXPECT_EQ(XmlDocumentCapacity(), 524288u);
    x.WriteLine(std::string(600000, 'y'));
    EXPECT_EQ(XmlDocumentCapacity(), 1048576u);
    EXPECT_EQ(XmlDocumentForTest().size(), kDecl.size() + 1 + 600000);
    ASSERT_EQ(x.CloseToKmz(0), 1);
}

TEST_F(XmlKmzTest, ArchivesAsRealReadersSeeThem) {
    // The reading script depends on these modules, so without them the archives can't be checked
    // and the test is skipped.
    if (!peer::HavePython("lxml, zipfile"))
        GTEST_SKIP() << "python3-lxml is not installed";
    {
        CXmlWriter x;
        ASSERT_EQ(x.Open(dir.File("Bilder.kmz")), 1);
        x.OpenElement("kml");
        x.WriteElement("name", "mit Bildern");
        // The argument 1 adds the four images, which are expected ahead of the document's own
        // entry. With 0, as for Live.kml below, the document is the only entry.
        ASSERT_EQ(x.CloseToKmz(1), 1);
    }
    EXPECT_EQ(ReadKmz(dir.File("Bilder.kmz"), fs::exists("/usr/bin/pngcheck")),
              std::string("testzip: None\n"
                          "entry: TLN.png deflated 2000-01-01\n"
                          "entry: Copyright.png deflated 2000-01-01\n"
                          "entry: GPS-Trakka.png deflated 2000-01-01\n"
                          "entry: GPS-TrakkaIcon.png deflated 2000-01-01\n"
                          "entry: Bilder.kml deflated 2000-01-01\n") +
                  (fs::exists("/usr/bin/pngcheck") ? "png: TLN.png ok=1 interlaced=1 tRNS=1\n"
                                                     "png: Copyright.png ok=1 interlaced=0 tRNS=0\n"
                                                     "png: GPS-Trakka.png ok=1 interlaced=0 tRNS=0\n"
                                                     "png: GPS-TrakkaIcon.png ok=1 interlaced=0 tRNS=0\n"
                                                   : "") +
                  "kml: Bilder.kml\nkml\n  name = mit Bildern\n");
    // A ".kml" target still receives an archive; its entry has the same name.
    {
        CXmlWriter x;
        ASSERT_EQ(x.Open(dir.File("Live.kml")), 1);
        x.WriteElement("kml", "");
        ASSERT_EQ(x.CloseToKmz(0), 1);
    }
    EXPECT_EQ(ReadKmz(dir.File("Live.kml")),
              "testzip: None\nentry: Live.kml deflated 2000-01-01\nkml: Live.kml\nkml\n");
}

TEST_F(XmlKmzTest, AnArchiveThatCannotBeWrittenEndsTheDocument) {
    CXmlWriter x;
    // Open succeeds although the folder is missing, because the target isn't written until the
    // close. A caller therefore learns of a bad path only from CloseToKmz, which returns 0 but
    // still frees the document.
    ASSERT_EQ(x.Open(dir.File("fehlt/doc.kmz")), 1);
    x.WriteElement("a", "b");
    EXPECT_EQ(x.CloseToKmz(0), 0);
    EXPECT_TRUE(XmlDocumentIdle());
    CXmlWriter next;
    EXPECT_EQ(next.Open(dir.File("doc.kmz")), 1) << "the next document is accepted";
    EXPECT_EQ(next.CloseToKmz(0), 1);
}

TEST_F(XmlKmzTest, ResetEndsAnAbandonedDocument) {
    // Held by pointer so that the former owner can be destroyed while the other writer's document
    // is in progress.
    auto abandoned = std::make_unique<CXmlWriter>();
    ASSERT_EQ(abandoned->Open(dir.File("x.kmz")), 1);
    CXmlWriter other;
    EXPECT_EQ(other.Open(dir.File("y.kmz")), 0);
    ResetXmlDocument();
    EXPECT_EQ(other.Open(dir.File("y.kmz")), 1);
    abandoned->WriteElement("late", "x"); // no longer the owner: writes nothing
    EXPECT_EQ(XmlDocumentForTest(), kDecl);
    // Destroying a writer that has lost the document must not end the new owner's document; the
    // close below would fail if it did.
    abandoned.reset();
    EXPECT_EQ(other.CloseToKmz(0), 1);
}

} // namespace
