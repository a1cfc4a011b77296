#pragma once
// The row record the grid tests build their trees from.

#include <memory>
#include <string>
#include <vector>

#include "grid/TreeItem.h"

// A record with the item text and the sub-items given from sub-item 0 on.
inline std::unique_ptr<CItemInfo> Row(const std::string& text, const std::vector<std::string>& subItems = {}) {
    auto info = std::make_unique<CItemInfo>();
    info->m_strText = text;
    for (std::size_t i = 0; i < subItems.size(); ++i)
        info->SetSubItem(static_cast<int>(i), subItems[i]);
    return info;
}
