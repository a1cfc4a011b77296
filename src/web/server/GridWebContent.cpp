/*
 * Serves the web side's access to the item tree: rendering pages, looking up one value by name and
 * passing writes on to the control code. Pages of kinds 0 and 5 are built one at a time under
 * m_csBuild, which also guards the cache m_built; other kinds bypass both. Lookups walk the tree
 * under its read lock.
 */
#include "web/server/GridWebContent.h"

#include <algorithm>

#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "control/ControlCommands.h"
#include "grid/TabulorixTree.h"
#include "grid/Wildcard.h"
#include "web/export/ListExport.h"

int CGridWebContent::ExportList(int kind, int accessCode, std::string& output) {
    if (kind != 0 && kind != 5)
        return ::ExportList(m_tree, kind, accessCode);
    // What makes two pages equal: the kind, the code and the settings the page reads.
    const SExportParams p = CurrentExportParams(kind, accessCode);
    std::string key = std::to_string(kind) + "|" + std::to_string(accessCode) + "|" + std::to_string(p.nPinCode) + "|" +
                      std::to_string(p.nWebView) + "|" + std::to_string(p.nViewType) + "|" +
                      std::to_string(p.nSparkDays) + "|" + std::to_string(p.nReloadSeconds) + "|" +
                      std::to_string(p.nLineHeight) + "|" + std::to_string(p.nLineWidth) + "|" +
                      std::to_string(p.dwLineFormat);
    for (const auto m : p.aMasks)
        key += "|" + std::to_string(m);
    // The number is drawn before waiting for m_csBuild, and a stored page is used only if its
    // build started later, so no caller gets data older than its request. Example: A arrives as 1
    // and builds as 2; B and C arrive as 3 and 4 meanwhile. B finds 2 too old and builds as 5,
    // which C then reuses.
    std::uint64_t arrived;
    {
        std::lock_guard lock(m_csSeq);
        arrived = ++m_nSeq;
    }
    std::lock_guard build(m_csBuild);
    if (const auto it = m_built.find(key); it != m_built.end() && it->second.nStarted > arrived) {
        output = it->second.strText;
        return it->second.nResult;
    }
    SBuilt built;
    {
        // Numbered before the export reads anything; numbering afterwards would let requests that
        // arrived mid-build accept older data.
        std::lock_guard lock(m_csSeq);
        built.nStarted = ++m_nSeq;
    }
    built.nResult = ::ExportList(m_tree, kind, accessCode, &built.strText);
    if (built.nResult != 1) {
        // A rebuild runs: the last page of the same kind and code stands in.
        if (const auto it = m_built.find(key); it != m_built.end())
            output = it->second.strText;
        return built.nResult;
    }
    output = built.strText;
    if (m_built.size() > 64)
        m_built.clear();
    m_built[key] = std::move(built);
    return 1;
}

// Returns 1 for the first match, 0 for none and -1 during a rebuild; out changes only on 1.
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
        // Patterns must therefore use underscores: "Fan 1" is matched as "Fan_1".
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
