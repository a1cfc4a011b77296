// The generic item inserter: one row of any kind that has no inserter of its own, made from the
// kind table, the ID-text rules, the cell defaults and its category's completion.

#include "devtree/DeviceRowParts.h"
#include "devtree/DeviceRows.h"

#include <cstring>
#include <memory>
#include <string>

#include "core/codes/Adapters.h"
#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/codes/StateFlags.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/StoredDayFiles.h"
#include "devtree/TreeText.h"
#include "grid/TreeLock.h"
#include "grid/ValueConversion.h"

namespace {

// The category arrives as a bare number from a store header and is cast to the enum unchecked, so
// this list decides which values may build a row. The first test is a range: it depends on the
// enum order from CAT_OFFLINE to CAT_POWERLINE, and a new category placed between them is accepted
// without a change here.
bool KnownItemCategory(int category) {
    return (category >= CAT_OFFLINE && category <= CAT_POWERLINE) || category == CAT_EDL || category == CAT_USBIO ||
           category == CAT_MFCIO || category == CAT_S0 || category == CAT_MODBUS || category == CAT_WEATHER ||
           category == CAT_SERIALS;
}

} // namespace

// Works in a fixed order: check the input, settle ID and storage, fill the cells, then derive
// image, editors and capabilities from the variant those cells may have changed. Returns null for
// a missing parent, an unlisted category or a rejected ID text, all before the tree is locked.
CTreeItem* CDeviceTreeRows::InsertDeviceItem(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent,
                                             const char* idText, int index, EKind type, SStoreHeader header,
                                             int board) {
    // The header carries the category as the number a day file stores.
    const auto category = static_cast<CATEGORYTYPE>(header.nCategory);
    // The board goes in twice because c.board may be lowered below, while c.keyBoard keeps the
    // caller's number for the settings path.
    devrows::SItemContext c{adapterKind, category, type, 0, index, board, board, false, dayFolder != nullptr, idText};
    if (type == KIND_SERIAL_DEVICE) {
        gTVS.dwCategories |= CATS_SERIALS;
        if (c.stored)
            c.variant = header.nVariant;
    }
    if (!parent || !KnownItemCategory(c.category))
        return nullptr;
    // A second-board kind counts its boards from 4, so board 5 becomes c.board 1; c.second
    // remembers the shift.
    c.second = devrows::IsSecondBoardKind(type, board);
    if (c.second)
        c.board -= 4;

    // A caller's ID text names keys and stores: only a safe text of the expected length.
    c.given = idText ? idText : "";
    // A stored phone row has a 12-character ID, the others 14. A null idText skips the check and
    // leaves c.given empty.
    const std::size_t expected = (c.category == CAT_PHONE && c.stored) ? 12 : 14;
    if (idText && !IsSafeIdText(c.given, expected)) {
        LogError("ERR", "ID-Text............", EscapeRegName(c.given).c_str(), index);
        return nullptr;
    }

    CTreeWriteLock lock(m_tree.Lock());
    // Redrawing stays off until the matching call after the insert. An early return added in
    // between would have to switch it on again.
    m_tree.LockRedraw(false);
    auto info = std::make_unique<CItemInfo>();
    c.info = info.get();
    info->m_nHelpId = static_cast<int>(GetKindNameId(type, c.variant, 0));
    info->m_strText = Fmt("%02d", index + 1);

    if (c.category == CAT_TARVELIN && !c.stored)
        c.rom = devrows::AdapterNodeRom(adapterKind, c.board, index);
    c.id = devrows::ItemIdText(c);
    c.adapterId = AdapterId(adapterKind, c.board, c.stored);
    const std::string channelId = ChannelIdText(c.id, 0);
    const devrows::SItemKind& kind = devrows::ItemKind(type);
    // A live tide gauge whose channel name is already in use still gets its row, but with no
    // capabilities. The question is asked before the CStorage for that same name is built.
    const bool tideTaken = (kind.traits & devrows::K_TIDE_GAUGE) && !c.stored && IsMappingNameFree(channelId) == 0;

    const bool reduced = header.nReducedRow != 0;
    // Reduced and offline rows get no storage, so c.store is null for them and has to be tested
    // before use.
    if (!reduced && c.category != CAT_OFFLINE) {
        info->m_pStorage.reset(new CStorage(dayFolder, c.category == CAT_TARVELIN ? c.adapterId.c_str() : nullptr,
                                            channelId.c_str(), STORE_DAY_SLOTS, type, header.nVariant, 0, 1));
    }
    c.store = info->m_pStorage.get();
    c.header = header;
    // A usable header from the day file replaces the caller's. The category is then put back,
    // because the checks and the ID above were made with the caller's.
    if (c.stored && c.store && c.store->GetHeader() && IsStoredHeaderUsable(*c.store)) {
        c.header = *c.store->GetHeader();
        c.header.nCategory = c.category;
    }

    // The unit may fill its whole array without a terminating zero, so its length is bounded by
    // the array size.
    c.unit.assign(c.header.szUnit, strnlen(c.header.szUnit, sizeof c.header.szUnit));
    c.typeColour = GetKindDefaultColor(type, c.variant, 0);
    SRowCellRequest request;
    request.type = type;
    request.variant = c.variant;
    request.keyPath = RowKeyPath(RowKeyFolder(c.category, c.keyBoard, c.adapterId), c.id, 0);
    request.storedDay = c.stored;
    request.reduced = reduced;
    request.keyOnStoredDay = false;
    request.lastValue = m_tree.GetColumnCount() > 1 ? m_tree.GetColumnCount() - 1 : 25;
    request.store = c.store;
    // CellDefault reads the context by reference: header, unit, colour and store must be set
    // before FillRowCells runs.
    request.defaultText = [&c](int column) { return devrows::CellDefault(c, column); };
    const SRowCellResult cells = FillRowCells(request, *info);
    if (cells.variantGiven)
        c.variant = cells.variant;
    c.keyPath = request.keyPath;
    c.keyOpened = cells.keyOpened;

    // The kind's logged mark is a fallback, added when the row's key opened but the read yielded
    // no flags.
    if ((kind.traits & devrows::K_LOGGED) && cells.keyOpened && !cells.flags)
        info->m_nFlags |= devrows::kRowLogged;
    info->m_nImage = GetKindImage(type, c.variant, 0);
    c.rec = devrows::ChannelRecord(c.category, index);

    // Position rows hand their scale to the receiver record.
    if (!c.stored && kind.gpsPair >= 0 && c.board >= 0 && c.board <= 4 &&
        c.board < static_cast<int>(std::size(gTVS.aGpsInfo)))
        gTVS.aGpsInfo[c.board].SetScaleLimits(kind.gpsPair, CellNumber(info->GetSubItem(COL_SCALE_START - 1)),
                                              CellNumber(info->GetSubItem(COL_SCALE_END - 1)));

    devrows::ApplyKindEditors(c);
    info->m_nCaps = (c.category == CAT_OFFLINE || tideTaken) ? 0 : GetKindFlags(type, c.variant, 0, c.stored);
    devrows::CompleteItemOfCategory(c);

    // A name still equal to the ID text becomes the catalogue's name.
    if (c.category != CAT_TARVELIN && info->GetSubItem(COL_NAME - 1) == c.id) {
        info->SetSubItem(COL_NAME - 1, GetKindDefaultName(type, c.variant, 0));
        info->m_crAlarm = -1;
    }

    // Ownership moves to the tree here; info is empty afterwards, so later steps go through item.
    CTreeItem* item = m_tree.InsertItem(parent, std::move(info), true);
    m_tree.RefreshRow(item);
    m_tree.LockRedraw(true);
    return item;
}
