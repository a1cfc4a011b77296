/*
 * Keeps a tree of nodes and, beside it, the flat list of rows a grid shows for the expanded part
 * of that tree. The tree operations change the nodes first or last as needed, but rows enter
 * through InsertListRows and leave through RemoveListRows, or are dropped together by DeleteAll
 * and the destructor. Both helpers shift the selected row and renumber m_nRow, the link from a
 * node back to its row, on which nearly every other method relies. Changing methods hold the write
 * lock, which nests because they call one another, and report to the listener through Notify.
 */
#include "grid/TabulorixTree.h"

#include <algorithm>

#include "core/codes/Categories.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "grid/EditMasks.h"

namespace {

// GetRowText returns a reference, so its answer for a cell outside the list needs a string that
// outlives the call.
const std::string g_strEmpty;

} // namespace

// Gives the four time windows the same start: second 0 to second 86399, which is 24 * 3600 - 1 and
// so covers a whole day.
CTabulorixTree::CTabulorixTree() {
    m_aRanges.fill(STimeWindow{0, 0xFFFF, 86399, 0});
}

// The rows go before the nodes because they hold plain pointers to them. The listener is not told,
// unlike in DeleteAll.
CTabulorixTree::~CTabulorixTree() {
    CTreeWriteLock lock(m_lock);
    m_Rows.clear();
    for (std::size_t i = 0; i < m_RootItems.size(); ++i)
        DestroyTreeItem(std::move(m_RootItems[i]), static_cast<int>(i));
    m_RootItems.clear();
    DebugOut("---RA14\n");
}

// With this base version CopySubtree still copies the shape of a subtree, but the nodes get empty
// records, since InsertItem creates one when it is handed null. A subclass has to override it to
// carry the contents over.
std::unique_ptr<CItemInfo> CTabulorixTree::CopyItemInfo(const CItemInfo&) {
    return nullptr;
}

// ---------------------------------------------------------------- roots and walking

CTreeItem* CTabulorixTree::GetRoot(int i) const {
    if (i < 0 || i >= static_cast<int>(m_RootItems.size()))
        return nullptr;
    return m_RootItems[static_cast<std::size_t>(i)].get();
}

// Compares addresses and does not read node, so the answer says nothing about whether the node is
// valid.
bool CTabulorixTree::IsRootItem(const CTreeItem* node) const {
    if (!node)
        return false;
    for (const auto& root : m_RootItems)
        if (root.get() == node)
            return true;
    return false;
}

// Climbs the parent links and accepts node when the topmost ancestor is one of the roots held
// here. A detached branch fails because its top is not in m_RootItems. The depth limit ends the
// climb if damaged links form a loop.
bool CTabulorixTree::BelongsToTree(const CTreeItem* node) const {
    const CTreeItem* top = node;
    for (int depth = 0; top && top->m_pParent; ++depth) {
        if (!top->IsValid() || depth > 10000)
            return false;
        top = top->m_pParent;
    }
    return top && top->IsValid() && IsRootItem(top);
}

// Climbs like BelongsToTree but hands back the root it reaches. While the rebuild option is set
// the answer is null even for an intact node, so a caller must not read null as proof that the
// node is damaged.
CTreeItem* CTabulorixTree::GetRootOf(const CTreeItem* node) const {
    if (IsOptionSet(OPT_TREE_REBUILDING) || !node)
        return nullptr;
    const CTreeItem* top = node;
    for (int depth = 0; top->m_pParent; ++depth) {
        if (!top->IsValid() || depth > 10000)
            return nullptr;
        top = top->m_pParent;
    }
    if (!top->IsValid() || !IsRootItem(top))
        return nullptr;
    return const_cast<CTreeItem*>(top);
}

// Keeps no state between calls: it first proves that node lies on the walk, then tries the first
// child, then the nearest following sibling of node or of an ancestor below start. The end of the
// walk is reported in two ways. With init the argument itself comes back, so the loop must
// compare; without init the result is null. A damaged node gives null in both cases.
CTreeItem* CTabulorixTree::GetNext(CTreeItem* start, CTreeItem* node, bool init, bool onlyShown, int* found) const {
    if (found && init)
        *found = 0;
    if (!start || !node || !start->IsValid() || !node->IsValid()) {
        DebugOut("--Next %d\n", 0);
        return nullptr;
    }
    // Is node reached by the walk of start's subtree? With onlyShown every ancestor of node up
    // to start must be expanded.
    bool onWalk = node == start;
    for (const CTreeItem* a = node->m_pParent; a && !onWalk; a = a->m_pParent) {
        if (!a->IsValid()) {
            DebugOut("--Next 1 %d\n", 0);
            return nullptr;
        }
        if (onlyShown && a->m_bCollapsed)
            break;
        if (a == start)
            onWalk = true;
    }
    if (!onWalk)
        return init ? node : nullptr;
    if (found)
        *found = 1;
    if (!node->m_Children.empty() && (!onlyShown || !node->m_bCollapsed)) {
        CTreeItem* first = node->m_Children.front().get();
        if (!first || !first->IsValid()) {
            DebugOut("--Next 2 %d\n", 0);
            return nullptr;
        }
        return first;
    }
    // Climbs until some ancestor has a following sibling, and stops at start so that the walk does
    // not run on into start's own siblings. Example: start has children A and B, and A has one
    // child A1. From A1 there is no sibling, so the climb reaches A and returns B; from B it
    // reaches start and the walk is over.
    for (const CTreeItem* cur = node; cur != start; cur = cur->m_pParent) {
        const CTreeItem* parent = cur->m_pParent;
        if (!parent)
            break;
        const auto& sibs = parent->m_Children;
        for (std::size_t i = 0; i < sibs.size(); ++i) {
            if (sibs[i].get() != cur)
                continue;
            if (i + 1 < sibs.size()) {
                CTreeItem* next = sibs[i + 1].get();
                if (!next || !next->IsValid()) {
                    DebugOut("--Next 2 %d\n", 0);
                    return nullptr;
                }
                return next;
            }
            break;
        }
    }
    return init ? node : nullptr;
}

// Climbs from b instead of searching below a, so the cost depends on the depth of b and not on the
// size of the subtree. A node counts as part of its own subtree, and an invalid node on the way up
// gives false.
bool CTabulorixTree::IsInSubtree(const CTreeItem* a, const CTreeItem* b) {
    if (!a || !b)
        return false;
    for (const CTreeItem* p = b; p; p = p->m_pParent) {
        if (!p->IsValid())
            return false;
        if (p == a)
            return true;
    }
    return false;
}

CTreeItem* CTabulorixTree::GetTreeItem(int row) const {
    if (row < 0 || row >= static_cast<int>(m_Rows.size()))
        return nullptr;
    return m_Rows[static_cast<std::size_t>(row)].pItem;
}

// Counts nodes in pre-order until it meets node, without looking at m_nRow, so it also works for a
// node that has no row yet. Example: the first root is expanded with children B (collapsed, two
// children) and C; with onlyShown C gets 2, otherwise 4. A node hidden under a collapsed one is
// not reached with onlyShown and gives -1.
int CTabulorixTree::GetListIndexOf(const CTreeItem* node, bool onlyShown) const {
    if (!node)
        return -1;
    int count = 0;
    int result = -1;
    for (const auto& root : m_RootItems) {
        std::vector<const CTreeItem*> stack{root.get()};
        while (!stack.empty()) {
            const CTreeItem* n = stack.back();
            stack.pop_back();
            if (!n || !n->IsValid())
                continue;
            if (n == node) {
                result = count;
                return result;
            }
            ++count;
            // Children are pushed in reverse so that the first one is popped first, which gives
            // the order of the row list.
            if (!onlyShown || !n->m_bCollapsed)
                for (auto it = n->m_Children.rbegin(); it != n->m_Children.rend(); ++it)
                    stack.push_back(it->get());
        }
    }
    return result;
}

// ---------------------------------------------------------------- inserting

CTreeItem* CTabulorixTree::InsertItem(CTreeItem* parent, std::unique_ptr<CItemInfo> info, bool update) {
    if (!parent || !parent->IsValid())
        return nullptr;
    CTreeWriteLock lock(m_lock);
    auto node = std::make_unique<CTreeItem>();
    node->m_pInfo = info ? std::move(info) : std::make_unique<CItemInfo>();
    node->m_pParent = parent;
    node->m_nLevel = parent->m_nLevel + 1;
    CTreeItem* p = node.get();
    parent->m_Children.push_back(std::move(node));
    if (update) {
        // Shown at once when the parent's children are shown.
        if (parent->m_nRow >= 0 && !parent->m_bCollapsed) {
            // The node is already linked, so counting over the tree gives its place behind the
            // rows of all earlier siblings and their expanded descendants. The parent's row plus
            // the number of children would be too small as soon as one sibling is expanded.
            int row = GetListIndexOf(p, true);
            if (row >= 0)
                InsertListRows(row, {p});
        }
    } else {
        // The row appears when the parent is expanded. Rows of the parent's shown children go
        // so that the list keeps showing exactly the expanded part of the tree.
        RemoveDescendantRows(parent);
        parent->m_bCollapsed = 1;
        if (parent->m_nRow >= 0)
            Notify([&](ITreeGridListener& l) { l.OnRowChanged(parent->m_nRow); });
    }
    return p;
}

// A root has level 1 and no parent. As the last root it comes last in pre-order, so its row
// belongs at the end of the list.
CTreeItem* CTabulorixTree::InsertRootItem(std::unique_ptr<CItemInfo> info) {
    CTreeWriteLock lock(m_lock);
    auto node = std::make_unique<CTreeItem>();
    node->m_pInfo = info ? std::move(info) : std::make_unique<CItemInfo>();
    node->m_nLevel = 1;
    CTreeItem* p = node.get();
    m_RootItems.push_back(std::move(node));
    InsertListRows(static_cast<int>(m_Rows.size()), {p});
    return p;
}

// Ownership goes both ways: the node takes info and the caller receives the former record. For a
// null or invalid node the caller gets its own info back unchanged. Without refresh the row keeps
// showing the old texts until something rewrites it.
std::unique_ptr<CItemInfo> CTabulorixTree::SetItemInfo(CTreeItem* node, std::unique_ptr<CItemInfo> info, bool refresh) {
    if (!node || !node->IsValid())
        return info;
    CTreeWriteLock lock(m_lock);
    std::swap(node->m_pInfo, info);
    if (refresh)
        RefreshRow(node);
    return info;
}

// Goes down recursively, one InsertItem per child. As update is false, newParent and each copied
// node that receives children end up collapsed, and the copies have no rows until they are
// expanded. Invalid children are left out with everything below them.
void CTabulorixTree::CopySubtree(CTreeItem* newParent, const CTreeItem* source) {
    if (!newParent || !source || !source->IsValid() || !source->HasChildren())
        return;
    CTreeWriteLock lock(m_lock);
    for (const auto& child : source->m_Children) {
        if (!child || !child->IsValid())
            continue;
        const CItemInfo* info = child->GetInfo();
        CTreeItem* copy = InsertItem(newParent, info ? CopyItemInfo(*info) : nullptr, false);
        if (copy)
            CopySubtree(copy, child.get());
    }
}

// ---------------------------------------------------------------- deleting

void CTabulorixTree::DeleteItem(CTreeItem* node, int row) {
    if (!node || !node->IsValid() || !BelongsToTree(node))
        return;
    CTreeWriteLock lock(m_lock);
    LockRedraw(false);
    RemoveDescendantRows(node);
    if (node->m_nRow >= 0)
        RemoveListRows(node->m_nRow, 1);
    CTreeItem* parent = node->m_pParent;
    auto& owners = parent ? parent->m_Children : m_RootItems;
    auto it = std::find_if(owners.begin(), owners.end(), [&](const auto& p) { return p.get() == node; });
    if (it != owners.end()) {
        const int position = static_cast<int>(it - owners.begin());
        // Taken out of the owner list before it is destroyed, so the tree no longer contains the
        // node while DestroyTreeItem runs.
        std::unique_ptr<CTreeItem> owned = std::move(*it);
        owners.erase(it);
        DestroyTreeItem(std::move(owned), position);
    } else {
        DebugOut("---D1 %d\n", 0);
    }
    if (parent && parent->m_nRow >= 0)
        Notify([&](ITreeGridListener& l) { l.OnRowChanged(parent->m_nRow); });
    UpdateRowIndexes();
    // Keeps the selection near the deleted place. With 5 rows, deleting row 2 leaves 4 and selects
    // row 2, the former row 3; deleting row 4 leaves 4 and selects min(3, 3) = 3. If a subtree
    // went too and only 2 rows remain, row 4 gives min(3, 1) = 1. For row 0 or below, the
    // selection stays as RemoveListRows left it.
    if (row >= 1 && !m_Rows.empty()) {
        const int count = static_cast<int>(m_Rows.size());
        SetSelectedRow(row < count ? row : std::min(row - 1, count - 1));
    }
    LockRedraw(true);
}

// Cannot remove subtree itself or a root, since both give 0. Unlike DeleteItem it neither chooses
// a new selection nor reports a change of the parent's row.
int CTabulorixTree::RemoveChildItem(CTreeItem* subtree, CTreeItem* node, std::unique_ptr<CTreeItem>* detached) {
    if (!subtree || !node || node == subtree || !IsInSubtree(subtree, node) || !node->m_pParent)
        return 0;
    CTreeWriteLock lock(m_lock);
    RemoveDescendantRows(node);
    if (node->m_nRow >= 0)
        RemoveListRows(node->m_nRow, 1);
    auto& sibs = node->m_pParent->m_Children;
    auto it = std::find_if(sibs.begin(), sibs.end(), [&](const auto& p) { return p.get() == node; });
    if (it == sibs.end())
        return 0;
    const int position = static_cast<int>(it - sibs.begin());
    std::unique_ptr<CTreeItem> owned = std::move(*it);
    sibs.erase(it);
    if (detached) {
        // The caller now owns the branch. The parent link is cleared so that climbing from a
        // detached node ends there and does not lead back into this tree.
        owned->m_pParent = nullptr;
        *detached = std::move(owned);
    } else {
        DestroyTreeItem(std::move(owned), position);
    }
    return 1;
}

// Clears the rows directly between the begin and end of a reset instead of removing them range by
// range. The rows go before the nodes they point to.
void CTabulorixTree::DeleteAll() {
    CTreeWriteLock lock(m_lock);
    DebugOut("+DA11\n");
    if (m_RootItems.empty())
        DebugOut("---DA113\n");
    LockRedraw(false);
    Notify([](ITreeGridListener& l) { l.OnBeginResetRows(); });
    m_Rows.clear();
    const bool selected = m_nSelectedRow != -1;
    m_nSelectedRow = -1;
    for (std::size_t i = 0; i < m_RootItems.size(); ++i)
        DestroyTreeItem(std::move(m_RootItems[i]), static_cast<int>(i));
    m_RootItems.clear();
    Notify([](ITreeGridListener& l) { l.OnEndResetRows(); });
    // Sent after the reset has ended, because no other notification may fall between a begin and
    // its end.
    if (selected)
        Notify([](ITreeGridListener& l) { l.OnSelectionChanged(-1); });
    LockRedraw(true);
}

// ---------------------------------------------------------------- expanding and collapsing

int CTabulorixTree::Expand(CTreeItem* node, int row) {
    if (!node || !node->IsValid())
        return row;
    CTreeWriteLock lock(m_lock);
    int result = row;
    if (node->HasChildren() && node->m_bCollapsed) {
        node->m_bCollapsed = 0;
        if (node->m_nRow >= 0) {
            // The children, and below them whatever was already expanded, get their rows.
            const std::vector<CTreeItem*> shown = ShownDescendants(node);
            if (!shown.empty()) {
                InsertListRows(node->m_nRow + 1, shown);
                result = node->m_nRow + static_cast<int>(shown.size());
            }
        }
    }
    if (node->m_nRow >= 0)
        Notify([&](ITreeGridListener& l) { l.OnRowChanged(node->m_nRow); });
    return result;
}

// For a node with a row, the expanded nodes below it are collapsed too, so expanding it again
// shows one level. For a node without a row only its own flag changes, and the state below it is
// kept.
void CTabulorixTree::Collapse(CTreeItem* node) {
    if (!node || !node->IsValid() || !node->HasChildren())
        return;
    CTreeWriteLock lock(m_lock);
    LockRedraw(false);
    RemoveDescendantRows(node);
    node->m_bCollapsed = 1;
    UpdateRowIndexes();
    if (node->m_nRow >= 0 && GetCategory(node) != CAT_KALENDRO)
        Notify([&](ITreeGridListener& l) { l.OnRowChanged(node->m_nRow); });
    LockRedraw(true);
}

// Expands a node before its children, so that the children already have rows when their turn
// comes. A leaf leaves row untouched, and a node of category CAT_OFFLINE is skipped with its whole
// subtree.
void CTabulorixTree::ExpandAll(CTreeItem* node, int& row) {
    if (!node || !node->IsValid() || GetCategory(node) == CAT_OFFLINE)
        return;
    CTreeWriteLock lock(m_lock);
    if (!node->m_Children.empty())
        row = Expand(node, GetListIndexOf(node, true));
    for (std::size_t i = 0; i < node->m_Children.size(); ++i)
        ExpandAll(node->m_Children[i].get(), row);
}

namespace {

// A root of category 6 answers to two codes: with group index 3 it matches 6 as well as 6 + 3 = 9.
// Roots of other categories match their own code alone.
bool RootMatchesCategory(const CTabulorixTree& tree, const CTreeItem* root, int category) {
    const int c = tree.GetCategory(root);
    return c == category || (c == 6 && 6 + tree.GetGroupIndex(root) == category);
}

} // namespace

// Does not stop at the first match, since several roots can share a category; each matching root
// is expanded by one level.
void CTabulorixTree::ExpandCategory(int category) {
    CTreeWriteLock lock(m_lock);
    if (m_RootItems.empty())
        DebugOut("---NER1\n");
    for (std::size_t i = 0; i < m_RootItems.size(); ++i) {
        CTreeItem* root = m_RootItems[i].get();
        if (!root) {
            DebugOut("---NER2\n");
            continue;
        }
        if (RootMatchesCategory(*this, root, category))
            Expand(root, root->m_nRow);
    }
}

void CTabulorixTree::ExpandCategoryAll(int category) {
    CTreeWriteLock lock(m_lock);
    for (std::size_t i = 0; i < m_RootItems.size(); ++i) {
        CTreeItem* root = m_RootItems[i].get();
        if (root && RootMatchesCategory(*this, root, category)) {
            int row = root->m_nRow;
            ExpandAll(root, row);
        }
    }
}

void CTabulorixTree::CollapseCategory(int category) {
    CTreeWriteLock lock(m_lock);
    for (std::size_t i = 0; i < m_RootItems.size(); ++i) {
        CTreeItem* root = m_RootItems[i].get();
        if (root && RootMatchesCategory(*this, root, category))
            Collapse(root);
    }
}

// node serves as a check only: nothing happens unless target lies below it. The root is left out
// of the path, so under a collapsed root the flags change but no rows appear until that root is
// expanded.
void CTabulorixTree::ExpandToItem(CTreeItem* node, CTreeItem* target) {
    if (!node || !target || node == target || !IsInSubtree(node, target))
        return;
    CTreeWriteLock lock(m_lock);
    std::vector<CTreeItem*> path; // target's parent up to the node below the root
    for (CTreeItem* a = target->m_pParent; a && a->m_pParent; a = a->m_pParent)
        path.push_back(a);
    // Runs from the outermost node inwards, so that under an expanded root each node has its row
    // by the time it is expanded.
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        Expand(*it, (*it)->m_nRow);
}

// ---------------------------------------------------------------- rows and cells

const SListRow* CTabulorixTree::GetListRow(int row) const {
    if (row < 0 || row >= static_cast<int>(m_Rows.size()))
        return nullptr;
    return &m_Rows[static_cast<std::size_t>(row)];
}

// The reference points into the row itself, so it must not be kept across a change of the row
// list.
const std::string& CTabulorixTree::GetRowText(int row, int column) const {
    const SListRow* r = GetListRow(row);
    if (!r || column < 0 || column >= kGridColumns)
        return g_strEmpty;
    return r->aTexts[static_cast<std::size_t>(column)];
}

// Writes the position of each listed node back into it. Nodes that are not in the list are not
// touched here; their m_nRow was set to -1 when RemoveListRows took their row out.
void CTabulorixTree::UpdateRowIndexes() {
    if (m_Rows.empty()) {
        DebugOut("---IUT\n");
        return;
    }
    for (std::size_t i = 0; i < m_Rows.size(); ++i)
        if (m_Rows[i].pItem)
            m_Rows[i].pItem->m_nRow = static_cast<int>(i);
}

// Fills the row from its node without telling the listener; that is up to the caller. The texts
// are cleared first, so a node without a record gives blank cells and no stale ones. The item text
// goes to column 0 and sub-item s to column s + 1.
void CTabulorixTree::WriteRowTexts(SListRow& row) const {
    const CTreeItem* node = row.pItem;
    row.nIndent = node ? node->m_nLevel : 0;
    const CItemInfo* info = node ? node->GetInfo() : nullptr;
    for (auto& text : row.aTexts)
        text.clear();
    row.bChecked = false;
    if (!info)
        return;
    row.bChecked = info->IsChecked();
    row.aTexts[0] = Utf8Left(info->m_strText, kMaxCellText);
    for (int s = 0; s < kGridSubItems; ++s)
        row.aTexts[static_cast<std::size_t>(s) + 1] = Utf8Left(info->GetSubItem(s), kMaxCellText);
}

int CTabulorixTree::RefreshRow(CTreeItem* node) {
    if (!node || !node->IsValid() || node->m_nRow < 0 || node->m_nRow >= static_cast<int>(m_Rows.size()))
        return -1;
    CTreeWriteLock lock(m_lock);
    LockRedraw(false);
    const int row = node->m_nRow;
    WriteRowTexts(m_Rows[static_cast<std::size_t>(row)]);
    Notify([&](ITreeGridListener& l) { l.OnRowChanged(row); });
    LockRedraw(true);
    return row;
}

int CTabulorixTree::RefreshRootRows() {
    CTreeWriteLock lock(m_lock);
    for (const auto& root : m_RootItems) {
        if (!root)
            return -1;
        RefreshRow(root.get());
    }
    return 0;
}

// Returns the number of nodes visited, not of cells written. With onlyShown false, nodes without a
// row are counted too, but UpdateCellText rejects them.
int CTabulorixTree::RefreshAllCells(bool onlyShown, bool invalidate) {
    CTreeWriteLock lock(m_lock);
    UpdateRowIndexes();
    const int view = gTVS.nViewType;
    // Bit s stands for sub-item s. For a view type outside 0 to 8 the mask is 0: the nodes are
    // counted and no cell is written.
    const std::uint32_t mask = (view >= 0 && view < 9) ? gTVS.g_ViewState[view].dwVisibleColumns : 0;
    int count = 0;
    for (std::size_t i = 0; i < m_RootItems.size(); ++i) {
        CTreeItem* root = m_RootItems[i].get();
        if (!root || !root->IsValid())
            continue;
        ++count;
        // The root is counted above, and the cells are written for its successors. The walk ends
        // when GetNext returns its own argument, or null for a damaged node.
        for (CTreeItem* node = root;;) {
            CTreeItem* next = GetNext(root, node, true, onlyShown);
            if (!next || next == node)
                break;
            node = next;
            ++count;
            for (int s = 0; s < kGridSubItems; ++s)
                if (mask & (1u << s))
                    UpdateCellText(node, s, invalidate);
        }
    }
    return count;
}

// The node must still be the one its row points to; otherwise an outdated m_nRow would put the
// text into another node's row.
bool CTabulorixTree::UpdateCellText(CTreeItem* node, int subItem, bool invalidate) {
    if (subItem < -1 || subItem > 25) {
        DebugOut("Invalid Column\n");
        return false;
    }
    CTreeWriteLock lock(m_lock);
    const CItemInfo* info = node ? node->GetInfo() : nullptr;
    if (!info || node->m_nRow < 0 || node->m_nRow >= static_cast<int>(m_Rows.size()) ||
        m_Rows[static_cast<std::size_t>(node->m_nRow)].pItem != node)
        return false;
    const std::string& text = subItem == -1 ? info->m_strText : info->GetSubItem(subItem);
    // A value text longer than 16 characters is not shown: the cell keeps its last value.
    if (subItem == 5 && Utf8Chars(text) > 16)
        return false;
    const int row = node->m_nRow;
    // For sub-item -1 the conversion to an unsigned type wraps round and adding 1 gives 0, the
    // column of the item text.
    m_Rows[static_cast<std::size_t>(row)].aTexts[static_cast<std::size_t>(subItem) + 1] = Utf8Left(text, kMaxCellText);
    Notify([&](ITreeGridListener& l) { l.OnCellChanged(row, subItem + 1, invalidate); });
    return true;
}

// The listener hears only the outermost pair. Two nested locks and two unlocks take the counter
// through 1, 2, 1, 0, with a message at the first 1 and at 0. The counter is held at 0, so a
// surplus unlock cannot cancel a later lock.
void CTabulorixTree::LockRedraw(bool unlock) {
    CTreeWriteLock lock(m_lock);
    if (!unlock) {
        if (m_nRedrawLock++ <= 0)
            Notify([](ITreeGridListener& l) { l.OnRedrawLocked(true); });
    } else if (--m_nRedrawLock <= 0) {
        m_nRedrawLock = 0;
        Notify([](ITreeGridListener& l) { l.OnRedrawLocked(false); });
    }
}

void CTabulorixTree::SetColumnFlag(int row, int subItem, bool set) {
    if (subItem < -1 || subItem > 25)
        return;
    CItemInfo* info = GetItemInfo(GetTreeItem(row));
    if (!info)
        return;
    CTreeWriteLock lock(m_lock);
    // Sub-items -1 to 25 map to bits 0 to 26, which leaves the check box flag at bit 28 untouched.
    const std::uint32_t bit = 1u << (subItem + 1);
    info->m_nFlags = set ? (info->m_nFlags | bit) : (info->m_nFlags & ~bit);
    Notify([&](ITreeGridListener& l) { l.OnRowChanged(row); });
}

// Changes the record and the row's copy together, so the box is right without rewriting the row.
// The row index needs no further test, because a record was found through that same row.
void CTabulorixTree::SetRowChecked(int row, bool checked) {
    CItemInfo* info = GetItemInfo(GetTreeItem(row));
    if (!info)
        return;
    CTreeWriteLock lock(m_lock);
    info->m_nFlags = checked ? (info->m_nFlags | CItemInfo::kCheckFlag) : (info->m_nFlags & ~CItemInfo::kCheckFlag);
    m_Rows[static_cast<std::size_t>(row)].bChecked = checked;
    Notify([&](ITreeGridListener& l) { l.OnRowChanged(row); });
}

// A row outside the list means no selection. Setting the current row again sends no message.
void CTabulorixTree::SetSelectedRow(int row) {
    if (row < 0 || row >= static_cast<int>(m_Rows.size()))
        row = -1;
    CTreeWriteLock lock(m_lock);
    if (row == m_nSelectedRow)
        return;
    m_nSelectedRow = row;
    Notify([&](ITreeGridListener& l) { l.OnSelectionChanged(row); });
}

// ---------------------------------------------------------------- columns

int CTabulorixTree::InsertColumn(int column, std::string heading, int format, int width) {
    CTreeWriteLock lock(m_lock);
    column = std::clamp(column, 0, static_cast<int>(m_Columns.size()));
    m_Columns.insert(m_Columns.begin() + column, SGridColumn{std::move(heading), format, width});
    Notify([&](ITreeGridListener& l) { l.OnColumnChanged(column); });
    return column;
}

bool CTabulorixTree::DeleteColumn(int column) {
    if (column < 0 || column >= static_cast<int>(m_Columns.size()))
        return false;
    CTreeWriteLock lock(m_lock);
    m_Columns.erase(m_Columns.begin() + column);
    // The index now names the column that moved up, or equals the column count if the last one was
    // removed, so a listener cannot count on GetColumn finding it.
    Notify([&](ITreeGridListener& l) { l.OnColumnChanged(column); });
    return true;
}

void CTabulorixTree::SetColumnToolTip(int column, std::string text) {
    if (column < 0 || column >= static_cast<int>(m_Columns.size()))
        return;
    CTreeWriteLock lock(m_lock);
    m_Columns[static_cast<std::size_t>(column)].strToolTip = std::move(text);
    Notify([&](ITreeGridListener& l) { l.OnColumnChanged(column); });
}

const SGridColumn* CTabulorixTree::GetColumn(int column) const {
    if (column < 0 || column >= static_cast<int>(m_Columns.size()))
        return nullptr;
    return &m_Columns[static_cast<std::size_t>(column)];
}

void CTabulorixTree::SetColumnHeading(int column, std::string heading) {
    if (column < 0 || column >= static_cast<int>(m_Columns.size()))
        return;
    CTreeWriteLock lock(m_lock);
    m_Columns[static_cast<std::size_t>(column)].strHeading = std::move(heading);
    Notify([&](ITreeGridListener& l) { l.OnColumnChanged(column); });
}

void CTabulorixTree::SetColumnWidth(int column, int width) {
    if (column < 0 || column >= static_cast<int>(m_Columns.size()))
        return;
    CTreeWriteLock lock(m_lock);
    m_Columns[static_cast<std::size_t>(column)].nWidth = std::max(0, width);
    Notify([&](ITreeGridListener& l) { l.OnColumnChanged(column); });
}

// An unchanged format sends no message, whereas the heading and width setters report each call
// with a valid column.
void CTabulorixTree::SetColumnFormat(int column, int format) {
    if (column < 0 || column >= static_cast<int>(m_Columns.size()))
        return;
    CTreeWriteLock lock(m_lock);
    if (m_Columns[static_cast<std::size_t>(column)].nFormat == format)
        return;
    m_Columns[static_cast<std::size_t>(column)].nFormat = format;
    Notify([&](ITreeGridListener& l) { l.OnColumnChanged(column); });
}

// ---------------------------------------------------------------- the shown-row list

std::vector<CTreeItem*> CTabulorixTree::ShownDescendants(CTreeItem* node) {
    std::vector<CTreeItem*> shown;
    for (const auto& child : node->m_Children)
        ForEachInSubtree(child.get(), [&](CTreeItem* n) {
            // A node is shown when every ancestor between it and this child is expanded.
            for (const CTreeItem* a = n->m_pParent; a != node; a = a->m_pParent)
                if (a->m_bCollapsed)
                    return true;
            shown.push_back(n);
            return true;
        });
    return shown;
}

// Relies on the pre-order of the list: the rows below a node form one unbroken block, so the
// lowest and highest row found describe it fully. With descendants at rows 4 to 9, 9 - 4 + 1 = 6
// rows go. The walk needs current m_nRow values, which is why the removal waits until it is
// finished. A node without a row has no descendant rows to remove.
void CTabulorixTree::RemoveDescendantRows(CTreeItem* node) {
    if (!node || node->m_nRow < 0)
        return;
    int first = -1, last = -1;
    for (const auto& child : node->m_Children) {
        ForEachInSubtree(child.get(), [&](CTreeItem* n) {
            if (n->m_nRow >= 0) {
                first = first < 0 ? n->m_nRow : std::min(first, n->m_nRow);
                last = std::max(last, n->m_nRow);
                if (!n->m_Children.empty() && !n->m_bCollapsed)
                    n->m_bCollapsed = 1;
            }
            return true;
        });
    }
    if (first >= 0)
        RemoveListRows(first, last - first + 1);
}

// The selection follows its node: with row 5 selected, inserting 3 rows at 4 makes it 8. No
// selection message is sent for this shift, as the same node stays selected.
void CTabulorixTree::InsertListRows(int first, const std::vector<CTreeItem*>& nodes) {
    if (nodes.empty())
        return;
    first = std::clamp(first, 0, static_cast<int>(m_Rows.size()));
    const int count = static_cast<int>(nodes.size());
    Notify([&](ITreeGridListener& l) { l.OnBeginInsertRows(first, count); });
    std::vector<SListRow> rows(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        rows[i].pItem = nodes[i];
        WriteRowTexts(rows[i]);
    }
    m_Rows.insert(m_Rows.begin() + first, std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    if (m_nSelectedRow >= first)
        m_nSelectedRow += count;
    UpdateRowIndexes();
    Notify([](ITreeGridListener& l) { l.OnEndInsertRows(); });
}

// A count that reaches past the end is cut to the rows present. When rows 4 to 6 go, a selected
// row 7 becomes 4, while a selected row 5 is lost and becomes -1.
void CTabulorixTree::RemoveListRows(int first, int count) {
    const int size = static_cast<int>(m_Rows.size());
    if (first < 0 || count <= 0 || first >= size)
        return;
    count = std::min(count, size - first);
    Notify([&](ITreeGridListener& l) { l.OnBeginRemoveRows(first, count); });
    // Must run before the erase, while the rows still lead to their nodes; afterwards the
    // renumbering would not reach the removed ones and they would keep an old row number.
    for (int i = first; i < first + count; ++i)
        if (m_Rows[static_cast<std::size_t>(i)].pItem)
            m_Rows[static_cast<std::size_t>(i)].pItem->m_nRow = -1;
    m_Rows.erase(m_Rows.begin() + first, m_Rows.begin() + first + count);
    bool selectionLost = false;
    if (m_nSelectedRow >= first + count)
        m_nSelectedRow -= count;
    else if (m_nSelectedRow >= first) {
        m_nSelectedRow = -1;
        selectionLost = true;
    }
    if (!m_Rows.empty())
        UpdateRowIndexes();
    Notify([](ITreeGridListener& l) { l.OnEndRemoveRows(); });
    // The loss is reported after the end message, so that the begin and end pair is not
    // interrupted.
    if (selectionLost)
        Notify([](ITreeGridListener& l) { l.OnSelectionChanged(-1); });
}
