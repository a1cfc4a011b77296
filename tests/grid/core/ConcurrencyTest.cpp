#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TreeTestUtil.h"
#include "core/codes/Categories.h"
#include "core/codes/Options.h"
#include "grid/TabulorixTree.h"

// Web, command and export threads walk the tree under the shared lock while the UI thread
// rebuilds it, rewrites texts, expands, collapses and sorts under the exclusive lock. The
// readers must never meet a freed node (the sanitizers would report it) nor a half-written
// state: every walk sees the texts of one generation only.
TEST(TreeConcurrency, ReadersWalkWhileTheUiRebuilds) {
    ResetGlobalState();
    SetOption(OPT_SORT_ASCENDING);
    CTabulorixTree tree;
    std::atomic<bool> stop{false};
    std::atomic<int> walks{0};
    std::atomic<int> torn{0};

    auto reader = [&] {
        while (!stop.load()) {
            CTreeReadLock lock(tree.Lock());
            std::string generation;
            for (int r = 0; r < tree.GetRootCount(); ++r) {
                CTreeItem* root = tree.GetRoot(r);
                for (CTreeItem* node = root;;) {
                    const CItemInfo* info = node->GetInfo();
                    if (!info) {
                        ++torn;
                        break;
                    }
                    const std::string& name = info->GetSubItem(2);
                    if (node != root) {
                        if (generation.empty())
                            generation = name.substr(0, name.find(' '));
                        if (name.rfind(generation + " ", 0) != 0 || info->GetSubItem(5) != generation)
                            ++torn;
                        (void)tree.GetCategory(node);
                        (void)tree.GetItemKeyHash(node);
                    }
                    CTreeItem* next = tree.GetNext(root, node, true, false);
                    if (!next || next == node)
                        break;
                    node = next;
                }
            }
            std::string out;
            (void)tree.GetValueByName("g*_Sensor_3", out);
            (void)tree.FindRowById("4433221100FF28");
            for (int row = 0; row < tree.GetRowCount(); ++row)
                (void)tree.GetRowText(row, 3).size();
            ++walks;
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back(reader);

    for (int gen = 1; gen <= 150; ++gen) {
        CTreeWriteLock lock(tree.Lock());
        const std::string g = "g" + std::to_string(gen);
        if (gen % 3 == 0) {
            // A rebuild.
            tree.DeleteAll();
            for (int r = 0; r < 4; ++r) {
                CTreeItem* root = tree.InsertRootItem(Row(r % 2 ? "Kalendro" : "Tarvelin " + std::to_string(r)));
                for (int n = 1; n <= 12; ++n) {
                    CTreeItem* device = tree.InsertItem(root, Row(std::to_string(n)), true);
                    for (int c = 1; c <= 3; ++c)
                        tree.InsertItem(device, Row(std::to_string(n) + "." + std::to_string(c)), false);
                }
            }
        }
        // The refresh: every record gets the texts of this generation.
        for (int r = 0; r < tree.GetRootCount(); ++r) {
            CTreeItem* root = tree.GetRoot(r);
            for (CTreeItem* node = root;;) {
                CTreeItem* next = tree.GetNext(root, node, true, false);
                if (!next || next == node)
                    break;
                node = next;
                CItemInfo* info = node->GetInfo();
                info->SetSubItem(0, "4433221100FF28");
                info->SetSubItem(2, g + " Sensor " + info->m_strText + std::string(40, 'x'));
                info->SetSubItem(5, g);
                tree.UpdateCellText(node, 2, true);
                tree.UpdateCellText(node, 5, true);
            }
        }
        if (gen % 5 == 0)
            tree.ExpandCategoryAll(CAT_TARVELIN);
        if (gen % 7 == 0)
            tree.CollapseCategory(CAT_TARVELIN);
        if (gen % 11 == 0) {
            tree.m_nSortedCol = 3;
            tree.SortEx(true);
        }
        if (gen % 13 == 0 && tree.GetRowCount() > 3)
            tree.DeleteItem(tree.GetTreeItem(3), 3);
    }
    // Let the readers see the last state at least once before they stop.
    // (Bounded, so a broken lock fails the test instead of hanging it.)
    const int seen = walks.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (walks.load() < seen + 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    stop = true;
    for (auto& t : readers)
        t.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(walks.load(), 0);
    EXPECT_TRUE(ListMirrorsTree(tree));
}
