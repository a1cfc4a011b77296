#pragma once
// Helpers of the grid core tests: rows built from texts (TestRows.h) and a check that the shown-row
// list is exactly the expanded part of the tree.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../TestRows.h"
#include "core/foundation/GlobalState.h"
#include "grid/TabulorixTree.h"

// The nodes the list must show, in order: pre-order, children of collapsed nodes skipped.
inline std::vector<CTreeItem*> ExpectedRows(const CTabulorixTree& tree) {
    std::vector<CTreeItem*> rows;
    struct Walk {
        static void Node(CTreeItem* n, std::vector<CTreeItem*>& out) {
            out.push_back(n);
            if (!n->m_bCollapsed)
                for (auto& c : n->m_Children)
                    Node(c.get(), out);
        }
    };
    for (int i = 0; i < tree.GetRootCount(); ++i)
        Walk::Node(tree.GetRoot(i), rows);
    return rows;
}

// The list shows exactly the expanded part of the tree, every shown node knows its row, and
// GetListIndexOf agrees with the list.
inline ::testing::AssertionResult ListMirrorsTree(const CTabulorixTree& tree) {
    const auto expected = ExpectedRows(tree);
    if (static_cast<int>(expected.size()) != tree.GetRowCount())
        return ::testing::AssertionFailure() << "rows " << tree.GetRowCount() << ", expected " << expected.size();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const int row = static_cast<int>(i);
        if (tree.GetTreeItem(row) != expected[i])
            return ::testing::AssertionFailure() << "row " << row << " shows another node";
        if (expected[i]->m_nRow != row)
            return ::testing::AssertionFailure() << "row " << row << " has m_nRow " << expected[i]->m_nRow;
        if (tree.GetListIndexOf(expected[i], true) != row)
            return ::testing::AssertionFailure() << "GetListIndexOf of row " << row;
        if (tree.GetListRow(row)->nIndent != expected[i]->m_nLevel)
            return ::testing::AssertionFailure() << "indent of row " << row;
    }
    return ::testing::AssertionSuccess();
}

// Gives every test a zeroed global state.
class CGridCoreTest : public ::testing::Test {
protected:
    void SetUp() override { ResetGlobalState(); }
    void TearDown() override { ResetGlobalState(); }
};
