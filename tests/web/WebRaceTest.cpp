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
    gTVS.pGridCtrl = &tree;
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
