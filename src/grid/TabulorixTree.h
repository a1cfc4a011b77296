#pragma once
// CTabulorixTree: the model of the tree grid, without any widget. The grid's owner creates the
// tree; the Qt widget CTabulorixCtrl shows it and the grid logic works on it. A subclass
// overrides its virtual operations (copying records, the before and after operations of
// expanding and collapsing). Creating a tree changes no option bit of the program.
//
// What it holds:
//  - the tree: a list of root nodes, each with its children (CTreeItem, CItemInfo);
//  - the shown-row list ("list mirror"): one row per node whose ancestors are all expanded, in
//    pre-order, with the cell texts the list shows (column 0 = item text, column n =
//    sub-item n-1). The rows change only through the tree operations; every node's m_nRow
//    is its row in this list or -1;
//  - the columns (heading, alignment, width), the selected row and the focus column;
//  - the shown period (live day, stored day, year) and the time windows of the range
//    statistics.
//
// Threads: the UI thread changes the tree and takes Lock() exclusively around each change (every
// changing operation here does so itself; the lock nests). Other threads (web, commands,
// exports) read only while they hold CTreeReadLock(tree.Lock()); the UI thread may read
// without it. The words nRefreshBusy, nReInitRunning and option OPT_TREE_REBUILDING of the global state keep
// their meaning for the refresh pass and the rebuild, but the lock is what protects the tree.
//
// Change notification: the widget installs an ITreeGridListener. It is called on the UI
// thread, after the model changed, while the lock is held; it may read the model but must not
// change it.
//
// The operations of the row identity, channel records, day selection, sorting, value
// conversions and row texts are members too; each group is defined in its own .cpp file
// (RowIdentity.cpp, ChannelRecord.cpp, DaySelection.cpp, Sorting.cpp, ValueConversion.cpp,
// RowTexts.cpp).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/calendar/Calendar.h"
#include "core/codes/Adapters.h"
#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "grid/TreeItem.h"
#include "grid/TreeLock.h"

struct SNodeInfo;

// What the widget hears of model changes. Rows are rows of the shown-row list. Changes of the
// row set come in begin/end pairs: at "begin" the list is still as before, at "end" it holds
// the change (the pairs map onto the item-model protocol of the widget toolkit). No other
// notification arrives between a begin and its end.
class ITreeGridListener {
public:
    virtual ~ITreeGridListener() = default;
    // count rows will be inserted at row first / have been inserted.
    virtual void OnBeginInsertRows(int /*first*/, int /*count*/) {}
    virtual void OnEndInsertRows() {}
    // count rows starting at first will be removed / have been removed.
    virtual void OnBeginRemoveRows(int /*first*/, int /*count*/) {}
    virtual void OnEndRemoveRows() {}
    // The whole list will be rebuilt / has been rebuilt.
    virtual void OnBeginResetRows() {}
    virtual void OnEndResetRows() {}
    // One cell's text changed (column 0..26); invalidate asks for a repaint of that cell.
    virtual void OnCellChanged(int /*row*/, int /*column*/, bool /*invalidate*/) {}
    // Several cells, the indent, the check box or the expand sign of a row may have changed.
    virtual void OnRowChanged(int /*row*/) {}
    // The selected (and focused) row changed; -1 none.
    virtual void OnSelectionChanged(int /*row*/) {}
    // Redraw of the list and its header is switched off (true) or on again (false).
    virtual void OnRedrawLocked(bool /*locked*/) {}
    // A column was inserted, or its heading, alignment or width changed.
    virtual void OnColumnChanged(int /*column*/) {}
};

// Column alignment (the list control's format values).
enum : int { LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2 };

struct SGridColumn {
    std::string strHeading;
    int nFormat = LVCFMT_LEFT;
    int nWidth = 0;
    std::string strToolTip; // the header's tooltip, "" none
};

// One row of the shown-row list.
struct SListRow {
    CTreeItem* pItem = nullptr;
    int nIndent = 0;       // the node's level
    bool bChecked = false; // check box (bit 28 of the record's flags when the row was written)
    std::array<std::string, kGridColumns> aTexts;
};

// A time window of the range statistics: first second (or hour), a marker, last second of the
// day (or the year's length in hours), a spare word.
struct STimeWindow {
    std::int32_t nFirst;
    std::int32_t nMarker;
    std::int32_t nLast;
    std::int32_t nSpare;
};

class CTabulorixTree {
public:
    using CTreeItem = ::CTreeItem;

    CTabulorixTree();
    virtual ~CTabulorixTree();
    CTabulorixTree(const CTabulorixTree&) = delete;
    CTabulorixTree& operator=(const CTabulorixTree&) = delete;

    CTreeLock& Lock() const { return m_lock; }
    void SetListener(ITreeGridListener* listener) { m_pListener = listener; }

    // ---- virtual operations the grid subclasses override ----
    // A new record copying info for a copied subtree; the base makes no copy.
    virtual std::unique_ptr<CItemInfo> CopyItemInfo(const CItemInfo& info);
    virtual int OnBeforeExpand(CTreeItem*, int) { return 1; }
    virtual int OnAfterExpand(CTreeItem*, int) { return 1; }
    virtual int OnBeforeCollapse(CTreeItem*) { return 1; }
    virtual int OnAfterCollapse(CTreeItem*) { return 1; }
    virtual int OnBeforeDeleteItem(CTreeItem*, int) { return 1; }

    // ---- roots and walking ----
    int GetRootCount() const { return static_cast<int>(m_RootItems.size()); }
    // Root number i in list order, or null.
    CTreeItem* GetRoot(int i) const;
    bool IsRootItem(const CTreeItem* node) const;
    static CTreeItem* GetParentItem(const CTreeItem* node) { return node ? node->m_pParent : nullptr; }
    static int GetChildCount(const CTreeItem* node) { return node ? node->GetChildCount() : 0; }
    static bool IsCollapsed(const CTreeItem* node) { return node && node->m_bCollapsed; }
    static bool ItemHasChildren(const CTreeItem* node) { return node && node->HasChildren(); }
    // The root above node (node itself for a root); null while option OPT_TREE_REBUILDING
    // is set, or when the chain is damaged or ends without a root.
    CTreeItem* GetRootOf(const CTreeItem* node) const;
    // Pre-order successor of node in the subtree of start (children in list order). With
    // onlyShown the children of collapsed nodes are skipped. When node is the last node of
    // the subtree (or not in it) node itself is returned, so a walk ends when the result
    // equals its argument. *found becomes 1 when node lies on the walk. Null for a damaged node.
    CTreeItem* GetNext(CTreeItem* start, CTreeItem* node, bool init = true, bool onlyShown = false,
                       int* found = nullptr) const;
    // Whether b is a or lies in a's subtree.
    static bool IsInSubtree(const CTreeItem* a, const CTreeItem* b);
    // The node of a list row, or null.
    CTreeItem* GetTreeItem(int row) const;
    // The list row the node has or would have, counted from the tree over all roots; with
    // onlyShown the children of collapsed nodes are not counted. -1 when not found.
    int GetListIndexOf(const CTreeItem* node, bool onlyShown = true) const;

    // ---- inserting ----
    // A new child of parent with info (a new empty record when null). With update the row is
    // shown at once when the parent's rows are shown; otherwise the parent is collapsed.
    CTreeItem* InsertItem(CTreeItem* parent, std::unique_ptr<CItemInfo> info = nullptr, bool update = false);
    // A new root at the end, shown at once.
    CTreeItem* InsertRootItem(std::unique_ptr<CItemInfo> info = nullptr);
    // Gives node a new record and returns the previous one; with refresh the row is rewritten.
    std::unique_ptr<CItemInfo> SetItemInfo(CTreeItem* node, std::unique_ptr<CItemInfo> info, bool refresh);
    // Copies the children of source (with their subtrees) below newParent, without showing them.
    void CopySubtree(CTreeItem* newParent, const CTreeItem* source);

    // ---- deleting ----
    // Deletes node with its subtree and rows. Afterwards, when row >= 1, row row (or row - 1
    // when it no longer exists) is selected.
    void DeleteItem(CTreeItem* node, int row);
    // Unlinks node (with its rows) when it lies below subtree: handed to *detached when given,
    // else deleted. 1 when found.
    int RemoveChildItem(CTreeItem* subtree, CTreeItem* node, std::unique_ptr<CTreeItem>* detached = nullptr);
    // Deletes every root. Neither this nor DeleteItem waits on nRefreshBusy or for connected
    // web clients: the exclusive lock already waits until no reader walks the tree, and
    // waiting on the counter while holding the lock could block an export that counts itself
    // before it takes the shared lock.
    void DeleteAll();

    // ---- expanding and collapsing ----
    // Shows the direct children of a collapsed node below its row; returns the row of the last
    // child shown (row itself when nothing was shown).
    int Expand(CTreeItem* node, int row);
    void Collapse(CTreeItem* node);
    // Expands node and, recursively, every node below it; row follows the last row shown.
    void ExpandAll(CTreeItem* node, int& row);
    // Expand (one level / all levels) or collapse the roots of a category; a Powerline root
    // matches its category 6 and its group code 6 + house code.
    void ExpandCategory(int category);
    void ExpandCategoryAll(int category);
    void CollapseCategory(int category);
    // Expands the path from below target's root down to target's parent.
    void ExpandToItem(CTreeItem* node, CTreeItem* target);

    // ---- rows, cells, repainting ----
    int GetRowCount() const { return static_cast<int>(m_Rows.size()); }
    const SListRow* GetListRow(int row) const;
    // Text of a list cell ("" outside the list).
    const std::string& GetRowText(int row, int column) const;
    void UpdateRowIndexes();
    // Rewrites all cells of the node's row; -1 when the node has no row.
    int RefreshRow(CTreeItem* node);
    int RefreshRootRows();
    // Writes the visible cells of every node (all nodes or only shown ones); returns the count.
    int RefreshAllCells(bool onlyShown, bool invalidate);
    // Copies one sub-item text of the node (-1 = item text) into its row: at most 259
    // characters; a value text (sub-item 5) longer than 16 characters is not written. Returns
    // whether the cell was written.
    bool UpdateCellText(CTreeItem* node, int subItem, bool invalidate);
    // Nesting lock of the list's redraw; unlock false locks, true unlocks.
    void LockRedraw(bool unlock);
    int GetRedrawLock() const { return m_nRedrawLock; }
    // Sets or clears the mark bit of a sub-item (-1..25) in the row's record.
    void SetColumnFlag(int row, int subItem, bool set);
    // The check box of a row: sets bit 28 of the record and the row's box.
    void SetRowChecked(int row, bool checked);

    // ---- selection ----
    int GetSelectedItem() const { return m_nSelectedRow; }
    void SetSelectedRow(int row);
    int GetFocusSubItem() const { return m_nFocusColumn - 1; }

    // ---- columns ----
    int InsertColumn(int column, std::string heading, int format, int width);
    // Removes a column (the tree build removes all before it inserts its own); false outside.
    bool DeleteColumn(int column);
    // The tooltip the header shows over a column.
    void SetColumnToolTip(int column, std::string text);
    int GetColumnCount() const { return static_cast<int>(m_Columns.size()); }
    const SGridColumn* GetColumn(int column) const;
    void SetColumnHeading(int column, std::string heading);
    void SetColumnWidth(int column, int width);
    // The alignment of a column's heading and cells (LVCFMT_...).
    void SetColumnFormat(int column, int format);

    // ---- row categories and identity (RowIdentity.cpp) ----
    CATEGORYTYPE GetCategory(const CTreeItem* item) const;
    CATEGORYTYPE GetCategoryOfRow(int row) const;
    int GetGroupIndex(const CTreeItem* root) const;
    EAdapterKind GetAdapterKind(const CTreeItem* root) const;
    EKind GetItemType(const CTreeItem* item) const;
    int GetItemVariant(const CTreeItem* item) const;
    int GetNodeIndex(const CTreeItem* item) const;
    int GetChannelIndex(const CTreeItem* item) const;
    std::uint32_t GetItemKeyHash(const CTreeItem* item) const;
    CTreeItem* FindItemByGroupAndType(int group, int type) const;
    int FindRowById(std::string_view id) const;
    // 1 and "value unit" of the first row whose name matches; -1 when none or while the tree
    // is being rebuilt.
    int GetValueByName(std::string_view pattern, std::string& out) const;
    int IsCategoryCollapsed(int code) const;
    // The codes -1..39 whose first root is collapsed, bit code+1 (RowIdentity.h), and the
    // collapsing of such a set again (around a sort).
    std::uint64_t GetCollapsedCategories() const;
    void CollapseCategories(std::uint64_t set);
    int IsInOfflineGroup(const CTreeItem* item) const;
    int IsRootRow(int row) const;
    int IsRowChecked(int row) const;
    int RowHasChildWindow(int row) const;
    std::uint32_t GetRowFlags(int row) const;
    int IsColumnFlagSet(int row, int subItem) const;
    int GetRowIdText(int row, std::string& out) const;
    int GetRowItemNumber(int row) const;
    static int GetItemIndex(const CTreeItem* item) { return item ? item->m_nRow : -1; }
    static CItemInfo* GetItemInfo(const CTreeItem* item) { return item ? item->GetInfo() : nullptr; }

    // ---- channel record of a row (ChannelRecord.cpp) ----
    // The channel record a row shows, or null (also for any index outside its table).
    SNodeInfo* GetChannelRecord(const CTreeItem* item) const;

    // ---- day selection (DaySelection.cpp) ----
    // year > 0 with a year file: a year view; year <= 0 with a day file: a stored day; no file
    // name (or one of at most 8 characters): the live day. 1 when set, 0 for a stored-day name
    // without a valid date.
    int SelectDay(int year, const char* fileName);

    // ---- sorting (Sorting.cpp) ----
    // Sorts the children of node (with recursive also their children).
    CTreeItem* SortChildren(CTreeItem* node, bool recursive);
    // Sorts the roots (with recursive all levels) and rebuilds the list; the roots are then
    // expanded one level, or all levels with expandAll; row 0 becomes the selected row.
    void SortEx(bool recursive, bool expandAll = false);

    // ---- value-column conversions (ValueConversion.cpp) ----
    void ScaleValueColumns(CTreeItem* node, double factor, double offset, int decimals);
    void ConvertValueColumns(CTreeItem* node, double offset, double divisor, double addend, int decimals);
    void AlignCheckedDS18B20();

    // ---- row texts, help ids, set-value sources (RowTexts.cpp) ----
    std::string GetRowAsText(int row, int mode) const;
    std::string GetCellText(int row, int subItem) const;
    // shiftHeld: the user holds SHIFT (the port list then gives its help id too).
    int GetRowHelpId(int row, bool shiftHeld = false) const;
    int GetChannelSetValue(int row) const;
    void RescaleCellText(CTreeItem* item, int subItem, double factor, double offset, int decimals);

    // ---- members shown and used by the widget and the other grid parts ----
    SYearCalendar m_YearCalendar{};
    std::int32_t m_nShownPeriod = 0; // 0 live day, 1 stored day, else the year shown
    std::int64_t m_tShownDay = 0;    // midnight of the shown day (local time)
    std::array<STimeWindow, 4> m_aRanges;
    std::int32_t m_nRange = 0;
    std::int32_t m_nShownWeek = 0;
    std::int32_t m_nHoliday = 0; // 0 ordinary day, -1 rest day, else the holiday's string id

    std::int32_t m_nCpuPercent = 0;        // processor load of the system (Info rows), percent
    std::int32_t m_nProcessCpuPercent = 0; // processor load of the program, percent
    std::uint64_t m_qwCpuTimes = 0;        // the system's cumulated kernel + user time (100 ns)

    std::int32_t m_nSignWidth = 0;
    std::int32_t m_nSignHeight = 0;
    std::int32_t m_nSortColumn = 0;
    std::int32_t m_nEditHeaderColumn = -1;
    std::int32_t m_bSortAscending = 1;
    std::int32_t m_nSortedCol = 0; // the column the comparators use (0 = item text)
    std::int32_t m_nFocusColumn = 0;
    std::string m_szDataFile;

protected:
    // Removes the rows of the shown descendants of node, collapsing each expanded one.
    void RemoveDescendantRows(CTreeItem* node);
    // The descendants of node that have a row while node is expanded (every node between them
    // and node is expanded), in pre-order.
    static std::vector<CTreeItem*> ShownDescendants(CTreeItem* node);
    // Inserts rows for the nodes given, starting at row first.
    void InsertListRows(int first, const std::vector<CTreeItem*>& nodes);
    void RemoveListRows(int first, int count);
    void WriteRowTexts(SListRow& row) const;
    // Calls fn(node) for every valid node in pre-order over all roots (collapsed ones included)
    // until fn returns false; damaged nodes are skipped with their subtrees.
    template <class Fn> void ForEachNode(Fn fn) const;
    // Pre-order over the subtree of start (start included).
    template <class Fn> static bool ForEachInSubtree(CTreeItem* start, Fn fn);
    // Whether node hangs below a root of this tree.
    bool BelongsToTree(const CTreeItem* node) const;
    void Notify(auto fn) const {
        if (m_pListener)
            fn(*m_pListener);
    }

    mutable CTreeLock m_lock;
    ITreeGridListener* m_pListener = nullptr;
    std::vector<std::unique_ptr<CTreeItem>> m_RootItems;
    std::vector<SListRow> m_Rows;
    std::vector<SGridColumn> m_Columns;
    int m_nSelectedRow = -1;
    int m_nRedrawLock = 0;
};

template <class Fn> bool CTabulorixTree::ForEachInSubtree(CTreeItem* start, Fn fn) {
    if (!start || !start->IsValid())
        return true;
    std::vector<CTreeItem*> stack{start};
    while (!stack.empty()) {
        CTreeItem* node = stack.back();
        stack.pop_back();
        if (!fn(node))
            return false;
        for (auto it = node->m_Children.rbegin(); it != node->m_Children.rend(); ++it)
            if (*it && (*it)->IsValid())
                stack.push_back(it->get());
    }
    return true;
}

template <class Fn> void CTabulorixTree::ForEachNode(Fn fn) const {
    for (const auto& root : m_RootItems)
        if (!ForEachInSubtree(root.get(), fn))
            return;
}

// Calls fn(node) for every node with a record in the subtree of root, in the order GetNext
// walks it (collapsed nodes included), until fn returns false; a fn returning nothing sees
// every node. False when fn ended the walk. The caller holds the tree's lock.
template <class Fn> bool ForEachItemIn(const CTabulorixTree& grid, CTreeItem* root, Fn fn) {
    for (CTreeItem* node = root; node;) {
        if (node->GetInfo()) {
            if constexpr (std::is_void_v<std::invoke_result_t<Fn&, CTreeItem*>>)
                fn(node);
            else if (!fn(node))
                return false;
        }
        CTreeItem* next = grid.GetNext(root, node, true, false);
        if (!next || next == node)
            break;
        node = next;
    }
    return true;
}

// The same over all roots, calling fn(root, node).
template <class Fn> void ForEachItem(const CTabulorixTree& grid, Fn fn) {
    for (int r = 0; r < grid.GetRootCount(); ++r) {
        CTreeItem* root = grid.GetRoot(r);
        if (!ForEachItemIn(grid, root, [&](CTreeItem* node) { return fn(root, node); }))
            return;
    }
}
