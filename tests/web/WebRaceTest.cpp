#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../grid/TestRows.h"
#include "WebTestSupport.h"
#include "core/codes/Options.h"
#include "grid/TabulorixTree.h"
#include "web/server/GridWebContent.h"

namespace {

// Page requests on several connections while the tree is rebuilt over and over: every answer is
// whole and the sanitizers see no race or stale access.
class WebRaceTest : public webtest::CWebFixture {
protected:
    void Fill(int generation) {
        for (int r = 0; r < 4; ++r) {
            CTreeItem* root = tree.InsertRootItem(Row("S0-" + std::to_string(r + 1)));
            for (int i = 0; i < 20; ++i)
                tree.InsertItem(root, Row(std::to_string(i + 1),
                                          {"1D00000000A1DE" + std::to_string(10 + i), "", "Name" + std::to_string(i),
                                           "", "", std::to_string(generation), "kWh"}));
        }
    }
    CTabulorixTree tree;
};

TEST_F(WebRaceTest, PageRequestsRacingTreeRebuildsStayWhole) {
    tlntest::WriteFile(dir.File("Web/Listview.htm"), "old");
    for (int c = 0; c < 8; ++c)
        tree.InsertColumn(c, "C" + std::to_string(c), 0, 50);
    Fill(0);
    gTVS.bMainGridShown = true;
    gTVS.dwActionFlags = 2;
    gTVS.szDecimalSep[0] = ',';
    CGridWebContent grid(tree);
    server = std::make_unique<CHTTPServer>();
    server->SetListCtrl(&grid);
    ASSERT_EQ(server->Start(0, 3000), 1);
    port = server->ListeningPort();

    std::atomic<bool> done{false};
    std::jthread rebuild([&] {
        for (int g = 1; g <= 40; ++g) {
            SetOption(OPT_TREE_REBUILDING);
            std::atomic_ref<dword>(gTVS.dwActionFlags).fetch_and(~dword{2});
            tree.DeleteAll();
            Fill(g);
            std::atomic_ref<dword>(gTVS.dwActionFlags).fetch_or(2);
            ClearOption(OPT_TREE_REBUILDING);
        }
        done = true;
    });
    std::vector<std::jthread> clients;
    std::atomic<int> bad{0};
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            const char* paths[] = {"/", "/tarvelin.txt", "/tarvelin.get?N=Name1*", "/tarvelin.csv"};
            while (!done) {
                const std::string answer = webtest::Get(port, paths[c]);
                const std::string status = webtest::StatusOf(answer);
                if (status != "HTTP/1.0 200 OK" && status != "HTTP/1.0 404 Resource not found")
                    ++bad;
            }
        });
    rebuild.join();
    clients.clear();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(gTVS.nWebExportsBusy.load(), 0);
    server.reset();
}

} // namespace

namespace {

// Each request is answered from the page built for its own access code, never from the file a
// request with another code wrote.
TEST_F(WebRaceTest, EachRequestGetsItsOwnPage) {
    for (int c = 0; c < 8; ++c)
        tree.InsertColumn(c, "C" + std::to_string(c), 0, 50);
    CTreeItem* root = tree.InsertRootItem(Row("S0-1"));
    auto open = Row("1", {"1D00000000A1DE10", "", "Offen", "", "", "1", "kWh"});
    open->m_nFlags = CItemInfo::kCheckFlag;
    tree.InsertItem(root, std::move(open));
    tree.InsertItem(root, Row("2", {"1D00000000A1DE11", "", "Geheim", "", "", "2", "kWh"}));
    gTVS.bMainGridShown = true;
    gTVS.dwActionFlags = 2;
    gTVS.m_nPinCode = 1234;
    gTVS.g_ViewState[0].dwVisibleColumns = 0x164;
    CGridWebContent grid(tree);
    server = std::make_unique<CHTTPServer>();
    server->SetListCtrl(&grid);
    ASSERT_EQ(server->Start(0, 3000), 1);
    port = server->ListeningPort();

    const std::string code = "/Listview.htm?C=" + std::to_string(1234 * 7);
    EXPECT_NE(webtest::Get(port, code).find("Geheim"), std::string::npos);
    const std::string uncoded = webtest::Get(port, "/");
    EXPECT_NE(uncoded.find("Offen"), std::string::npos);
    EXPECT_EQ(uncoded.find("Geheim"), std::string::npos);

    // While the tree is rebuilt the last page of the same code stands in; the file on disk, last
    // written for the coded request, is never served to an uncoded one.
    EXPECT_NE(webtest::Get(port, code).find("Geheim"), std::string::npos);
    SetOption(OPT_TREE_REBUILDING);
    const std::string during = webtest::Get(port, "/");
    EXPECT_EQ(during.find("Geheim"), std::string::npos);
    EXPECT_NE(during.find("Offen"), std::string::npos);
    CGridWebContent fresh(tree); // nothing built yet: no page to stand in
    server->SetListCtrl(&fresh);
    EXPECT_EQ(webtest::StatusOf(webtest::Get(port, "/")), "HTTP/1.0 503 Service Unavailable");
    ClearOption(OPT_TREE_REBUILDING);
    server.reset();
}

} // namespace
