/*
 * Tears down grid rows and answers per-cell lookups on a row record. A dying node passes each
 * child to DestroyTreeItem, which checks the guard words and then runs that child's destructor, so
 * removal recurses through the subtree. Lookups for a cell without an entry yield a default and
 * leave the record unchanged. No lock is taken here.
 */
#include "grid/TreeItem.h"

#include "core/log/DebugOut.h"
#include "core/store/Storage.h"

namespace {

// GetSubItem returns a reference, so its fallback has to outlive the call.
const std::string g_emptyItemText;

} // namespace

void CStorageDeleter::operator()(CStorage* pStorage) const noexcept {
    delete pStorage; // a store writes its day file when it goes
}

CItemInfo::~CItemInfo() {
    DebugOut("~CII ");
    if (m_pChildWnd) {
        // The pointer is cleared before the call, so code that runs during the close finds no
        // window. The store goes only afterwards.
        IRowWindow* wnd = m_pChildWnd;
        m_pChildWnd = nullptr;
        wnd->CloseWindow();
    }
    m_pStorage.reset();
    DebugOut("-CII ");
}

const std::string& CItemInfo::GetSubItem(int n) const {
    if (n < 0 || n >= static_cast<int>(m_SubTexts.size()))
        return g_emptyItemText;
    return m_SubTexts[static_cast<std::size_t>(n)];
}

bool CItemInfo::SetSubItem(int n, std::string text) {
    if (n < 0 || n >= kGridSubItems)
        return false;
    // Growing fills the gap with empty texts: n = 5 on an empty array leaves six entries. It may
    // also invalidate references obtained from GetSubItem.
    if (n >= static_cast<int>(m_SubTexts.size()))
        m_SubTexts.resize(static_cast<std::size_t>(n) + 1);
    m_SubTexts[static_cast<std::size_t>(n)] = std::move(text);
    return true;
}

bool CItemInfo::GetControlType(int n, CONTROLTYPE& type) const {
    auto it = m_controlType.find(n);
    type = it == m_controlType.end() ? EDIT : it->second;
    return it != m_controlType.end();
}

bool CItemInfo::GetColumnList(int n, std::vector<std::string>& list) const {
    auto it = m_listData.find(n);
    if (it == m_listData.end())
        return false;
    list = it->second;
    return true;
}

int CItemInfo::GetCellImage(int n) const {
    auto it = m_cellImage.find(n);
    return it == m_cellImage.end() ? -1 : it->second;
}

bool CItemInfo::IsColumnFlagSet(int n) const {
    // Keeps the shift within bits 0 to 21, clear of kCheckFlag in bit 28.
    if (n < -1 || n > 20)
        return false;
    return (m_nFlags & (1u << (n + 1))) != 0;
}

void CItemInfo::CopyObjects(const CItemInfo& other) {
    if (&other == this)
        return;
    m_strText = other.m_strText;
    m_SubTexts = other.m_SubTexts;
    // Merges rather than replaces: entries only this record has survive, and a combo list travels
    // only with an editor kind.
    for (const auto& [n, type] : other.m_controlType) {
        m_controlType[n] = type;
        auto list = other.m_listData.find(n);
        if (list != other.m_listData.end())
            m_listData[n] = list->second;
    }
    for (const auto& [n, value] : other.m_cellValues)
        m_cellValues[n] = value;
    m_nFlags = (m_nFlags & ~kCheckFlag) | (other.m_nFlags & kCheckFlag);
    m_nImage = other.m_nImage;
    m_nUser = other.m_nUser;
    m_crAlarm = other.m_crAlarm;
    for (const auto& [n, image] : other.m_cellImage)
        if (image != -1)
            m_cellImage[n] = image;
}

void DestroyTreeItem(std::unique_ptr<CTreeItem> node, int position) {
    if (!node)
        return;
    if (!node->IsValid()) {
        // A damaged node is not followed any further: its links cannot be trusted.
        DebugOut("---NDTI %d\n", position);
        (void)node.release();
        return;
    }
    if (node->m_pInfo && !node->m_pInfo->IsValid()) {
        if (node->m_pInfo->m_nGuard1 == CItemInfo::kGuard1)
            DebugOut("---NDII %d\n", position);
        else
            DebugOut("---NDIII %d\n", position);
        (void)node->m_pInfo.release();
    } else if (!node->m_pInfo) {
        DebugOut("---NDIII %d\n", position);
    }
    node.reset();
}

CTreeItem::~CTreeItem() {
    if (m_Children.empty())
        DebugOut("---RA19\n");
    // Children go before this node's own record, which is a member and dies after the body.
    for (std::size_t i = 0; i < m_Children.size(); ++i)
        DestroyTreeItem(std::move(m_Children[i]), static_cast<int>(i));
    m_Children.clear();
}
