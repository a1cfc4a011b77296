/*
 * Holds the installed instrument services and derives a row's instrument and settings key from its
 * record.
 */
#include "grid/InstrumentWindow.h"

#include "core/codes/Adapters.h"
#include "core/codes/Categories.h"
#include "core/settings/Registry.h"
#include "grid/TabulorixTree.h"

namespace {

SInstrumentServices g_instrumentServices;

} // namespace

void SetInstrumentServices(SInstrumentServices services) {
    g_instrumentServices = std::move(services);
}

const SInstrumentServices& InstrumentServices() {
    return g_instrumentServices;
}

IInstrumentWindow* InstrumentOf(const CItemInfo* info) {
    // The cast also gives null when the row's window is not an instrument.
    return info ? dynamic_cast<IInstrumentWindow*>(info->m_pChildWnd) : nullptr;
}

std::string RowSettingsKey(const CTabulorixTree& grid, const CTreeItem* node) {
    const CItemInfo* info = node ? node->GetInfo() : nullptr;
    if (!info)
        return std::string();
    const CTreeItem* root = grid.GetRootOf(node);
    int kind = grid.GetCategory(node);
    // The category alone does not show that the root is a USB adapter, so -100 takes its place in
    // the key.
    if (kind == CAT_TARVELIN && grid.GetAdapterKind(root) == ADAPTER_USB)
        kind = -100;
    return GetRegKeyName(kind, info->GetSubItem(0).c_str(), grid.GetGroupIndex(root));
}
