/*
 * Sorts the tree and rebuilds the list rows from it. MakeSortKey turns each record into a key
 * whose kind depends on column, view and direction, CompareSortKeys orders two such keys, and
 * SortNodes applies both to one list of siblings. SortChildren does this below a node and
 * refreshes its visible rows; SortEx does it for the roots, optionally after their subtrees, and
 * then fills the list anew. Sort column, direction and view type come from shared state, not from
 * parameters.
 */
#include "grid/Sorting.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "core/codes/Columns.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"

namespace {

// The category (plus 1) followed by the texts of the columns given.
std::string KeyText(const CItemInfo* info, int category, std::initializer_list<int> columns) {
    std::string key = std::to_string(category + 1);
    if (info)
        for (int column : columns)
            key += info->GetSubItem(SubItemOf(column));
    return key;
}

// The special keys of the port view (6, columns 1..5) and the register view (7, columns 1..4)
// in ascending order; empty when the view and column have none.
std::string ViewKeyText(const CItemInfo* info, int category, int viewType, int column) {
    // Empty is a reliable sign for "no special key", because a key from KeyText holds at least the
    // category digits.
    if (!((viewType == 6 && column >= 1 && column <= 5) || (viewType == 7 && column >= 1 && column <= 4)))
        return {};
    switch (column) {
    case COL_ID:
        return KeyText(info, category, {COL_ID, COL_KEY, COL_NAME});
    case COL_KEY:
        return KeyText(info, category, {COL_KEY, COL_ID, COL_NAME});
    case COL_NAME:
        return KeyText(info, category, {COL_NAME, COL_KEY, COL_ID});
    case COL_GROUP:
        return KeyText(info, category, {COL_GROUP, COL_KEY});
    // Reached only for column 5 of view 6, since the test above lets nothing else through.
    default:
        return KeyText(info, category, {COL_LOCATION, COL_KEY});
    }
}

// NaN needs its own branch: with plain comparisons it would seem equal to every number, and the
// sort would lack the consistent order it requires.
int CompareNumbers(double a, double b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb)
        return na == nb ? 0 : (na ? -1 : 1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// string::compare promises only the sign of its result, not its size, so it is reduced to -1, 0 or
// 1.
int Sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

} // namespace

SSortKey MakeSortKey(const CItemInfo* info, int category, int column, int viewType, bool ascending) {
    SSortKey key;
    if (column == COL_CATEGORY) {
        key.eKind = SSortKey::TEXT;
        key.strText = info ? info->m_strText : std::string();
        return key;
    }
    // Must come before the switch, which gives columns 1 to 5 their general keys. A descending
    // sort skips this and uses those general keys in views 6 and 7 as well.
    if (ascending) {
        key.strText = ViewKeyText(info, category, viewType, column);
        if (!key.strText.empty())
            return key;
    }
    const auto cell = [&](int s) -> const std::string& {
        // Static because the lambda returns a reference, which must stay valid after it returns.
        static const std::string empty;
        return info ? info->GetSubItem(s) : empty;
    };
    switch (column) {
    case COL_NAME:
        key.strText = KeyText(info, category, {COL_NAME, COL_GROUP, COL_LOCATION});
        return key;
    case COL_GROUP:
        key.strText = KeyText(info, category, {COL_GROUP, COL_NAME, COL_LOCATION});
        return key;
    case COL_LOCATION:
        key.strText = KeyText(info, category, {COL_LOCATION, COL_GROUP, COL_NAME});
        return key;
    case COL_UNIT:
        key.strText = KeyText(info, category, {COL_UNIT, COL_NAME});
        return key;
    case COL_MIN_TIME:
        key.strText = KeyText(info, category, {COL_MIN_TIME, COL_MINIMUM});
        return key;
    case COL_MAX_TIME:
        key.strText = KeyText(info, category, {COL_MAX_TIME, COL_MAXIMUM});
        return key;
    case COL_ID:
    case COL_KEY:
        key.eKind = SSortKey::PREFIX_HEX;
        key.strText = std::to_string(category + 1);
        // Text that does not start with a hexadecimal number gives 0, and one too large for 64
        // bits gives the highest value; such cells tie and keep their earlier order.
        key.nHex = std::strtoull(cell(SubItemOf(column)).c_str(), nullptr, 16);
        return key;
    case COL_BAR:
    case COL_LOWER_ACTION:
    case COL_UPPER_ACTION:
    case COL_SERIES_COLOR:
    case COL_LIMITS_COLOR:
    case COL_GRID_COLOR:
    case COL_BACK_COLOR:
        // The category groups the roots. Below one node it has no effect, since all siblings have
        // the same root and therefore the same prefix.
        key.eKind = SSortKey::PREFIX_NUMBER;
        key.strText = std::to_string(category + 1);
        key.dNumber = CellNumber(cell(SubItemOf(column)));
        return key;
    default:
        key.eKind = SSortKey::NUMBER;
        key.dNumber = CellNumber(cell(SubItemOf(column)));
        return key;
    }
}

int ColumnAlignment(int column, int kind) {
    // Tested first, so in kind 5 even the bar column is right aligned instead of centred.
    if (kind == 5)
        return LVCFMT_RIGHT;
    switch (column) {
    case COL_VALUE:
    case COL_SCALE_START:
    case COL_SCALE_END:
    case COL_ZERO:
    case COL_END_VALUE:
    case COL_RANGE:
    case COL_LOWER_LIMIT:
    case COL_UPPER_LIMIT:
    case COL_MINIMUM:
    case COL_MAXIMUM:
    case COL_STD_DEVIATION:
        return LVCFMT_RIGHT;
    case COL_BAR:
        return LVCFMT_CENTER;
    default:
        return LVCFMT_LEFT;
    }
}

int CompareSortKeys(const SSortKey& a, const SSortKey& b) {
    int c = 0;
    // Only the kind of a is looked at; b must be of the same kind, or fields that were never
    // filled would be compared. This holds within one sort because column, view and direction are
    // the same for all its keys.
    switch (a.eKind) {
    case SSortKey::TEXT:
        return Sign(a.strText.compare(b.strText));
    case SSortKey::NUMBER:
        return CompareNumbers(a.dNumber, b.dNumber);
    case SSortKey::PREFIX_NUMBER:
        c = Sign(a.strText.compare(b.strText));
        return c ? c : CompareNumbers(a.dNumber, b.dNumber);
    case SSortKey::PREFIX_HEX:
        c = Sign(a.strText.compare(b.strText));
        // Compared rather than subtracted: the difference of two 64-bit values need not fit the
        // int result.
        return c ? c : (a.nHex < b.nHex ? -1 : (a.nHex > b.nHex ? 1 : 0));
    }
    return 0;
}

namespace {

// Sorts a list of owned nodes by their keys in the current direction.
void SortNodes(const CTabulorixTree& tree, std::vector<std::unique_ptr<CTreeItem>>& nodes, int column) {
    const bool ascending = IsOptionSet(OPT_SORT_ASCENDING);
    const int view = gTVS.nViewType;
    // All keys first, while every node still sits in its list (the category of a root is
    // found through the root list).
    std::vector<SSortKey> keys;
    keys.reserve(nodes.size());
    for (const auto& node : nodes) {
        const CItemInfo* info = node ? node->GetInfo() : nullptr;
        keys.push_back(MakeSortKey(info, tree.GetCategory(node.get()), column, view, ascending));
    }
    std::vector<std::pair<SSortKey, std::unique_ptr<CTreeItem>>> keyed;
    keyed.reserve(nodes.size());
    // Key and node travel as a pair, so sorting moves both. Only ownership moves, not the nodes,
    // so plain pointers to them stay valid.
    for (std::size_t i = 0; i < nodes.size(); ++i)
        keyed.emplace_back(std::move(keys[i]), std::move(nodes[i]));
    std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
        const int c = CompareSortKeys(a.first, b.first);
        // Descending swaps the test instead of reversing the result, so nodes with equal keys keep
        // their earlier order in both directions.
        return ascending ? c < 0 : c > 0;
    });
    for (std::size_t i = 0; i < nodes.size(); ++i)
        nodes[i] = std::move(keyed[i].second);
}

} // namespace

CTreeItem* CTabulorixTree::SortChildren(CTreeItem* node, bool recursive) {
    if (!node || !node->IsValid())
        return node;
    // The recursion and SortEx reach this line with the lock already held, so the lock has to let
    // the same thread in again.
    CTreeWriteLock lock(m_lock);
    if (node->m_Children.size() > 1) {
        SortNodes(*this, node->m_Children, m_nSortedCol);
        // Rows of the shown descendants follow the new order.
        if (node->m_nRow >= 0 && !node->m_bCollapsed) {
            // Taken after the sort. Sorting changes the order but not the number of shown
            // descendants, so this count also fits the old rows: a node at row 4 with three of
            // them has rows 5 to 7 removed and inserted again.
            const std::vector<CTreeItem*> shown = ShownDescendants(node);
            if (!shown.empty()) {
                RemoveListRows(node->m_nRow + 1, static_cast<int>(shown.size()));
                InsertListRows(node->m_nRow + 1, shown);
            }
        }
    }
    // Outside the size test, because a single child needs no sorting itself but may have children
    // that do.
    if (recursive)
        for (std::size_t i = 0; i < node->m_Children.size(); ++i)
            SortChildren(node->m_Children[i].get(), true);
    return node;
}

// The former expansion of the roots is not kept: each is collapsed, and then expanded again, by
// one level or completely. The selection goes to row 0.
void CTabulorixTree::SortEx(bool recursive, bool expandAll) {
    CTreeWriteLock lock(m_lock);
    LockRedraw(false);
    if (!m_RootItems.empty()) {
        if (recursive)
            for (std::size_t i = 0; i < m_RootItems.size(); ++i)
                SortChildren(m_RootItems[i].get(), true);
        // Done before the reset, because the rebuilt list begins with one row per root and nothing
        // below it.
        for (std::size_t i = 0; i < m_RootItems.size(); ++i)
            Collapse(m_RootItems[i].get());

        Notify([](ITreeGridListener& l) { l.OnBeginResetRows(); });
        // The nodes outlive their rows, so their row numbers are cleared while the rows still lead
        // to them.
        for (auto& row : m_Rows)
            if (row.pItem)
                row.pItem->m_nRow = -1;
        m_Rows.clear();
        m_nSelectedRow = -1;
        SortNodes(*this, m_RootItems, m_nSortedCol);
        m_Rows.resize(m_RootItems.size());
        for (std::size_t i = 0; i < m_RootItems.size(); ++i) {
            m_Rows[i].pItem = m_RootItems[i].get();
            WriteRowTexts(m_Rows[i]);
        }
        // Must run before the expansion loop, which reads each root's m_nRow.
        UpdateRowIndexes();
        Notify([](ITreeGridListener& l) { l.OnEndResetRows(); });

        for (std::size_t i = 0; i < m_RootItems.size(); ++i) {
            CTreeItem* root = m_RootItems[i].get();
            // Read anew for each root, because expanding the roots above it has already pushed it
            // down.
            int row = root->m_nRow;
            if (expandAll)
                ExpandAll(root, row);
            else
                Expand(root, row);
        }
    }
    // Stands outside the test for roots so that the call at the top is also undone for an empty
    // tree.
    LockRedraw(true);
    SetSelectedRow(0);
}
