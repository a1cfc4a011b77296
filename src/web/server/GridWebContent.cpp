#include "web/server/GridWebContent.h"

#include <algorithm>

#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "grid/ControlCommands.h"
#include "grid/TabulorixTree.h"
#include "grid/Wildcard.h"
#include "web/export/ListExport.h"

int CGridWebContent::ExportList(int kind, int accessCode) {
    return ::ExportList(m_tree, kind, accessCode);
}

int CGridWebContent::GetValueByName(const std::string& pattern, bool publishedOnly, std::string& out) {
    CTreeReadLock lock(m_tree.Lock());
    int result = 0;
    bool stopped = false;
    ForEachItem(m_tree, [&](CTreeItem*, CTreeItem* node) {
        if (IsOptionSet(OPT_TREE_REBUILDING)) {
            stopped = true;
            return false;
        }
        const CItemInfo* info = node->GetInfo();
        if (!info || (publishedOnly && !info->IsChecked()))
            return true;
        std::string name = info->GetSubItem(2).substr(0, kMaxCellText);
        std::replace(name.begin(), name.end(), ' ', '_');
        if (!MatchWildcard(pattern, name))
            return true;
        out = info->GetSubItem(5) + " " + info->GetSubItem(6);
        result = 1;
        return false;
    });
    return stopped ? -1 : result;
}

int CGridWebContent::SetControllableItems(const std::string& pattern, int subItem, const std::string& value,
                                          const std::function<bool()>& cancelled) {
    return ExecOnAllControllableItemsFromWorker(m_tree, pattern, subItem, value, kSetWaitMs, cancelled);
}
