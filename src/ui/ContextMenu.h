#pragma once
// The view's context menu as data: the facts of a right click (row, column, the row's kind and
// the program's state) go in, the menu's items (command, text, enabled, checked) come out in
// the order the menu shows them. The view gathers the facts, shows the items and runs the
// chosen command.

#include <functional>
#include <string>
#include <vector>

#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"

struct SContextFacts {
    // The click.
    int nRow = -1;    // list row, -1 none
    int nColumn = -1; // sub-item, -1 the tree column
    bool bEditable = false;
    bool bCellHasText = false;
    bool bCellMarked = false; // the row's live-export mark of the column
    // The row.
    EKind nType = KIND_NONE;
    int nVariant = 0;
    CATEGORYTYPE nCategory = CAT_OFFLINE;
    int nGroup = 0, nChannel = 0;
    int nSetValueSource = -1;
    bool bRoot = false;
    bool bHasChildren = false, bCollapsed = false;
    bool bCounter = false;  // the channel holds a running count
    int nX10Module = 0;     // the Powerline row's module (its sub-item 6)
    int nListPosition = 0;  // the row's position in its list
    std::string strName;    // sub-item 2 text
    std::string strColumn3; // the row's column-3 text (its name cell)
    std::string strGroup, strLocation;
    // The program.
    bool bGsmFound = false;
    std::string strGsmCellData;
    int nX10Devices = 0;
    bool bMeterIec = false; // the group's meter reads by IEC 62056-21 mode C
    int nBillingRegisters = 0;
    bool bSubtractGeoid = false; // "SG" of the row's group
    bool bS0Beep = false;        // the node's S0 beep flag
    int nNmeaReceivers = 0;
    int nS0Adapters = 0;
    bool bGpsClockSettable = false; // fix and clock difference 5..8000 s
    int nViewType = 1;
    bool bLiveList = true;
    bool bLineChartOpen = false;
    bool bOption17 = false, bOption38 = false;
    std::string strWebSite; // the maker's web address (the text of 20211)
    // The heading of a list column.
    std::function<std::string(int listColumn)> heading;
};

struct SContextItem {
    int nId = 0; // 0: a separator
    std::string strText;
    bool bEnabled = true;
    bool bChecked = false;
    bool operator==(const SContextItem&) const = default;
};

// The label of a category in the reset entries ("Kategorie Tarvelin", ...); "" for others.
std::string ResetCategoryLabel(CATEGORYTYPE category);

std::vector<SContextItem> BuildContextMenu(const SContextFacts& f);

// The help id of "Hilfe": 0x26001 plus the column or the row's help id (see the view).
int ContextHelpId(const SContextFacts& f, int rowHelpId);
