#pragma once
// Sorting the grid: the tree is sorted, not the list. The children of every node and the roots
// are reordered in place and the list rows rebuilt from the tree (CTabulorixTree::SortEx and
// SortChildren, Sorting.cpp). The sort column is CTabulorixTree::m_nSortedCol (0 = item text,
// 1..26 = column); option OPT_SORT_ASCENDING set = ascending.
//
// What a column compares:
//  - column 0: the item texts, byte by byte;
//  - key texts: the category + 1 in decimal followed by some sub-items, byte by byte (so a
//    root of category 22, key "23...", comes before one of category 3, key "4..."):
//    column 3 name, group, location; 4 group, name, location; 5 location, group, name;
//    7 unit, name; 19 time of minimum, minimum; 21 time of maximum, maximum; in the port view
//    (6, columns 1..5) and the register view (7, columns 1..4) the ascending order uses keys of
//    their own;
//  - columns 9, 15, 17, 22..25: the category + 1 in decimal first, then the cell's number;
//  - columns 6, 8, 10..14, 16, 18, 20, 26: the cells' numbers alone (9.5 before 10);
//  - columns 1 and 2 (ID, variant): the category first, then the cell as a hexadecimal number.
// Numbers are compared as numbers in a total order: a cell that reads as NaN sorts lowest.
// Keys are computed once per sort, so the order cannot change while the sort runs.

#include <cstdint>
#include <string>
#include <string_view>

class CItemInfo;

struct SSortKey {
    enum EKind { TEXT, PREFIX_NUMBER, NUMBER, PREFIX_HEX } eKind = TEXT;
    std::string strText; // the key text, or the category prefix
    double dNumber = 0;
    std::uint64_t nHex = 0;
};

// The key of a row record (null: an empty record) in the given root category, sort column
// and view type; ascending selects the view-specific keys of views 6 and 7.
SSortKey MakeSortKey(const CItemInfo* info, int category, int column, int viewType, bool ascending);

// -1, 0 or 1 in ascending order; keys of one sort are always of one kind.
int CompareSortKeys(const SSortKey& a, const SSortKey& b);

// Alignment of a column heading and its cells as the sort arrow sets it: in the meter-register
// grid (kind 5) every column right aligned; otherwise columns 6, 8, 10..14, 16, 18, 20 and 26
// right, column 9 centred, the others left (LVCFMT_... values).
int ColumnAlignment(int column, int kind);

// String id of a column's heading.
constexpr int ColumnHeadingId(int column) {
    return 20000 + column;
}
