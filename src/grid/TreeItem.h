#pragma once
// The row record CItemInfo and the tree node CTreeItem of the tree grid.
//
// Every row of the grid is a CTreeItem that owns one CItemInfo. The node carries the tree
// (parent, children, level, collapsed state, list row); the record carries what the row shows
// and edits: the texts of the 27 columns, editor kind and combo choices per cell, cell images,
// the flag word, icon, help id, alarm highlight, instrument window and measurement store.
//
// Both begin and end with guard words. Walkers check them before they use a node or record and
// skip a damaged one with a trace instead of touching it further.
//
// Naming: the node class lives at namespace level as CTreeItem; the grid classes make it
// available as CTabulorixTree::CTreeItem.
//
// Ownership: a node owns its children and its record (unique_ptr); the record owns its store
// and its combo lists. The instrument window is not owned: the record only closes it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CStorage; // the row's measurement store (core/store/Storage.h)

// Deletes a store; defined where CStorage is complete.
struct CStorageDeleter {
    void operator()(CStorage* pStorage) const noexcept;
};
using CStoragePtr = std::unique_ptr<CStorage, CStorageDeleter>;

// The row's child window (an instrument). The record closes it when the record goes away; the
// window deletes itself and tells the grid (which then clears m_pChildWnd).
class IRowWindow {
public:
    virtual ~IRowWindow() = default;
    virtual void CloseWindow() = 0;
};

// Number of columns of the grid: column 0 is the item text, column n (1..26) sub-item n-1.
constexpr int kGridColumns = 27;
constexpr int kGridSubItems = 26;
// Longest text a list cell takes.
constexpr std::size_t kMaxCellText = 259;
// The sub-item a grid column shows (column 0 shows the item text, sub-item -1).
constexpr int SubItemOf(int column) {
    return column - 1;
}

class CItemInfo {
public:
    static constexpr std::uint32_t kGuard1 = 0x08E4EC3D;
    static constexpr std::uint32_t kGuard2 = 0x0BF713C1;
    static constexpr std::uint32_t kCheckFlag = 0x10000000; // check box of the row (logging)

    // Editor kind of a cell; a cell without an entry has the plain text editor.
    enum CONTROLTYPE : int { EDIT = 0, COMBOBOX = 1, SLIDER = 4 };

    CItemInfo() = default;
    ~CItemInfo();
    CItemInfo(const CItemInfo&) = delete;
    CItemInfo& operator=(const CItemInfo&) = delete;

    bool IsValid() const { return m_nGuard1 == kGuard1 && m_nGuard2 == kGuard2; }

    // Text of sub-item n; "" for n outside 0..count-1 (the array never grows on reading).
    const std::string& GetSubItem(int n) const;
    int GetSubItemCount() const { return static_cast<int>(m_SubTexts.size()); }
    // Sets sub-item n (0..25), growing the array as needed; false for n outside.
    bool SetSubItem(int n, std::string text);

    // Editor kind of sub-item n (EDIT when none); returns whether one was set.
    bool GetControlType(int n, CONTROLTYPE& type) const;
    void SetControlType(int n, CONTROLTYPE type) { m_controlType[n] = type; }
    // Combo choices of sub-item n; returns whether a list was set.
    bool GetColumnList(int n, std::vector<std::string>& list) const;
    void SetColumnList(int n, const std::vector<std::string>& list) { m_listData[n] = list; }

    // Image index drawn in the cell of sub-item n, -1 when none.
    int GetCellImage(int n) const;
    void SetCellImage(int n, int image) { m_cellImage[n] = image; }

    // Per-column mark: bit n+1 of the flag word for n from -1 to 20; false for any other n.
    bool IsColumnFlagSet(int n) const;
    bool IsChecked() const { return (m_nFlags & kCheckFlag) != 0; }

    // Makes this record a copy of other for a copied subtree: item text, sub-items, editor kinds
    // with their combo lists, cell values, the check bit (other flag bits stay), image, user
    // word, alarm colour and the cell images that are set. Not copied: capability word, help
    // id, child window and store.
    void CopyObjects(const CItemInfo& other);

    std::uint32_t m_nGuard1 = kGuard1;
    std::uint32_t m_nCaps = 0; // bit n: sub-item n may be edited (bar cell: raised frame)
    std::int32_t m_nUser = 0;
    IRowWindow* m_pChildWnd = nullptr; // instrument window, not owned
    CStoragePtr m_pStorage;            // measurement store, owned
    std::map<int, CONTROLTYPE> m_controlType;
    std::map<int, std::uint32_t> m_cellValues;
    std::map<int, std::vector<std::string>> m_listData; // combo choices per sub-item
    std::map<int, int> m_cellImage;
    std::string m_strText;               // column 0
    std::vector<std::string> m_SubTexts; // sub-item n shown in column n+1
    std::uint32_t m_nFlags = 0;          // kCheckFlag; bit n+1 = mark of sub-item n
    std::int32_t m_nImage = -1;          // row icon, -1 = from the children state
    std::int32_t m_nHelpId = 0;
    std::int32_t m_crAlarm = -1; // label highlight (COLORREF), -1 none
    std::uint32_t m_nGuard2 = kGuard2;
};

class CTreeItem {
public:
    static constexpr std::uint32_t kGuard1 = 0x04EC38ED;
    static constexpr std::uint32_t kGuard2 = 0x0B13CF71;

    CTreeItem() = default;
    // Deletes the children with their records; a damaged child or record is left alone.
    virtual ~CTreeItem();
    CTreeItem(const CTreeItem&) = delete;
    CTreeItem& operator=(const CTreeItem&) = delete;

    bool IsValid() const { return m_nGuard1 == kGuard1 && m_nGuard2 == kGuard2; }
    // The record when node and record are valid, else null.
    CItemInfo* GetInfo() const { return (IsValid() && m_pInfo && m_pInfo->IsValid()) ? m_pInfo.get() : nullptr; }
    // Counts as having children (shows the expand sign).
    bool HasChildren() const { return m_nChildFlag != -1 || !m_Children.empty(); }
    int GetChildCount() const { return static_cast<int>(m_Children.size()); }

    std::uint32_t m_nGuard1 = kGuard1;
    std::vector<std::unique_ptr<CTreeItem>> m_Children; // in display order
    CTreeItem* m_pParent = nullptr;                     // null for a root
    std::unique_ptr<CItemInfo> m_pInfo;
    std::int32_t m_bCollapsed = 0; // 1 while the children have no list rows
    std::int32_t m_nRow = -1;      // list row while shown, else -1
    std::int32_t m_nLevel = -1;    // roots 1, children parent + 1
    std::int32_t m_nChildFlag = -1;
    std::uint32_t m_nGuard2 = kGuard2;
};

// Deletes a node that was unlinked from the tree, with its subtree and record. A damaged record
// or node is not freed (it may not be ours any more); the trace names the position given.
void DestroyTreeItem(std::unique_ptr<CTreeItem> node, int position);
