// "/Tarvelin.kml" from the web server: the list export of kind 4 on the grid writes the live
// KML, and the server answers with the archive, typed as one.

#include <gtest/gtest.h>

#include <filesystem>

#include "../grid/TestRows.h"
#include "PeerRun.h"
#include "WebTestSupport.h"
#include "core/foundation/GlobalState.h"
#include "grid/TabulorixTree.h"
#include "web/export/ListExport.h"
#include "web/kml/LiveKml.h"
#include "web/kml/XmlWriter.h"

namespace {

// The grid content of the program: the list export runs on the tree.
class CTreeContent final : public webtest::CFakeContent {
public:
    explicit CTreeContent(CTabulorixTree& tree) : m_tree(tree) {}
    int ExportList(int kind, int accessCode, std::string& output) override {
        webtest::CFakeContent::ExportList(kind, accessCode, output);
        return ::ExportList(m_tree, kind, accessCode, &output);
    }

private:
    CTabulorixTree& m_tree;
};

class LiveKmlServerTest : public webtest::CWebFixture {};

TEST_F(LiveKmlServerTest, TheServerAnswersWithTheArchive) {
    if (!peer::HavePython("lxml"))
        GTEST_SKIP() << "python3-lxml is not installed";
    ResetXmlDocument();
    CTabulorixTree tree;
    tree.InsertColumn(0, "Kategorie", 0, 80);
    tree.InsertRootItem(Row("Position"));
    tree.SetSelectedRow(0);
    gTVS.bMainGridShown = true;
    gTVS.dwActionFlags = 2;
    gTVS.nFocusKind = 247;
    gTVS.aGpsInfo[0].nSatsInView = 9;
    InstallLiveKmlExport();
    CTreeContent grid(tree);
    server = std::make_unique<CHTTPServer>();
    server->SetListCtrl(&grid);
    ASSERT_EQ(server->Start(0, 3000), 1);
    port = server->ListeningPort();
    std::atomic_ref<std::int32_t>(gTVS.nWebPort).store(port);

    // The live file keeps its name and goes out as what it is: a ZIP archive, i.e. KMZ.
    const std::string answer = webtest::Get(port, "/Tarvelin.kml");
    const std::string body = webtest::BodyOf(answer);
    EXPECT_EQ(body.substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_NE(webtest::HeadOf(answer).find("\r\nContent-Type: application/vnd.google-earth.kmz\r\n"), std::string::npos)
        << webtest::HeadOf(answer);
    server.reset();
    SetListExportKindHook(4, nullptr);
    gTVS.bMainGridShown = false;
    const std::string saved = dir.File("answer.kmz");
    tlntest::WriteFile(saved, body);
    const std::string dump = peer::Run("/usr/bin/python3", {peer::Script("read_kmz.py"), saved});
    EXPECT_EQ(dump.substr(0, dump.find("kml: ")), "testzip: None\nentry: Tarvelin.kml deflated 2000-01-01\n");
    EXPECT_NE(dump.find("      name = 9\n"), std::string::npos) << "satellites of receiver 0\n" << dump;
}

} // namespace
