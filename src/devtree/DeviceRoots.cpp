/*
 * Builds the root and kind rows of the device groups from settings keys and kind defaults, and
 * decides from the counters and board masks in gTVS which live roots appear. A root comes first,
 * and InsertKindRow then hangs rows beneath it, each with its own storage. A null day folder means
 * live data; a stored day passes its folder, whose files ListStoredFiles sorts by kind. The live
 * functions also keep category bits in gTVS.dwCategories, and the EDL root depends on such a bit
 * being set before it is called.
 */
#include "devtree/DeviceRoots.h"

#include <algorithm>
#include <cstdio>

#include "core/codes/Columns.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/store/DayFiles.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/StoredDayNames.h"
#include "devtree/TreeText.h"
#include "grid/TreeLock.h"

namespace {} // namespace

// An empty key skips the settings and leaves the flags at 0. This method takes no tree lock
// itself, and its result is whatever the tree returns, so callers should be ready for null.
CTreeItem* CDeviceRoots::InsertRoot(const std::string& key, const std::string& text, int helpId, int image) {
    auto info = std::make_unique<CItemInfo>();
    const auto cb0 = key.empty() ? std::nullopt : ReadRowValue(key, "CB0");
    const int flags = cb0 ? RegTextToInt(*cb0) : 0;
    // The flag word is 16 bits wide: 65535 is kept, 65536 and negative numbers become 0.
    info->m_nFlags = flags >= 0 && flags < 65536 ? static_cast<std::uint32_t>(flags) : 0;
    info->m_strText = text;
    info->m_nHelpId = helpId;
    info->m_nImage = image;
    info->m_nCaps = 0x4000;
    return m_tree.InsertRootItem(std::move(info));
}

// The root's own value wins, even when it is an empty text. Otherwise a letter from 0 to 25 names
// a second key to try, 2 giving "Powerline C"; outside that range the answer is empty.
std::string CDeviceRoots::RootLowerActionText(const std::string& rootKey, int letter) {
    if (auto text = ReadRowValue(rootKey, "15"))
        return *text;
    if (letter >= 0 && letter < 26)
        if (auto text = ReadRowValue(RowFolderPath(std::string("Powerline ") + static_cast<char>('A' + letter)), "15"))
            return *text;
    return std::string();
}

// Makes one row under the write lock. The storage is created before the cells because FillRowCells
// gets a pointer to it, and help ID, image and capabilities come last because they need the
// variant the cells settle.
CTreeItem* CDeviceRoots::InsertKindRow(const char* dayFolder, CTreeItem* parent, const SKindRow& row) {
    if (!parent)
        return nullptr;
    CTreeWriteLock lock(m_tree.Lock());
    auto info = std::make_unique<CItemInfo>();
    info->m_strText = row.text;
    info->m_pStorage.reset(new CStorage(dayFolder, nullptr, row.channelId.c_str(), STORE_DAY_SLOTS, row.type,
                                        row.variant, row.channel, 1));
    const COLORREF colour = GetKindDefaultColor(row.type, row.variant, row.channel);
    SRowCellRequest request;
    request.type = row.type;
    request.variant = row.variant;
    request.keyPath = row.keyPath;
    request.storedDay = dayFolder != nullptr;
    request.lastValue = m_tree.GetColumnCount() > 1 ? m_tree.GetColumnCount() - 1 : 25;
    request.store = info->m_pStorage.get();
    // Defaults are asked in order: the row's own cellDefault, then numberDefault for columns 7 to
    // 16, then the general texts. An empty optional from cellDefault passes the question on, while
    // an empty string is an answer.
    request.defaultText = [&](int i) -> std::string {
        if (row.cellDefault)
            if (auto text = row.cellDefault(i))
                return *text;
        if (i >= 7 && i <= 16 && row.numberDefault)
            return row.numberDefault(i);
        switch (i) {
        case 1:
            return row.id;
        case 2:
            return std::to_string(row.variant);
        case 3:
            return row.name;
        case 4:
            return GetKindGroupText(row.type, row.variant, row.channel);
        case 5:
            return GetKindLocationText(ADAPTER_NONE, row.type, row.variant, row.channel, 0);
        case 22:
            return Hex6(colour);
        case 23:
            return "A0A0FF";
        case 24:
            return "6F6F6F";
        case 25:
            return Hex6(GetContrastTextColor(colour));
        case 26:
            return row.channel > 0 ? "0.0000" : std::string();
        default:
            return std::string();
        }
    };
    const SRowCellResult cells = FillRowCells(request, *info);
    // A variant given by the cells overrides the caller's from here on; the storage and the
    // default texts above were made with the caller's.
    const int variant = cells.variantGiven ? cells.variant : row.variant;
    info->m_nHelpId = static_cast<int>(GetKindNameId(row.type, variant, row.channel));
    info->m_nImage = GetKindImage(row.type, variant, row.channel);
    unsigned caps = GetKindFlags(row.type, variant, row.channel, dayFolder ? 1 : 0);
    // Rows of a channel above 0 lose capability bit 0x2 and keep the rest: 0x4003 becomes 0x4001.
    if (row.channel > 0)
        caps &= ~0x2u;
    info->m_nCaps = caps;
    if (row.unitCombo) {
        info->SetControlType(COL_UNIT - 1, CItemInfo::COMBOBOX);
        info->SetColumnList(COL_UNIT - 1,
                            row.unitChoices.empty() ? std::vector<std::string>{"W", "KW"} : row.unitChoices);
    }
    return m_tree.InsertItem(parent, std::move(info), true);
}

// Returns the names of one kind in a stored day's folder. A null folder or a kind outside the
// table gives an empty list; the check also guards the index into kinds.names.
std::vector<std::string> CDeviceRoots::ListStoredFiles(const char* dayFolder, int kind) {
    if (!dayFolder || kind < 0 || kind >= SK_COUNT)
        return {};
    std::string folder = dayFolder;
    // Trailing separators go first, so that the pattern added below has exactly one.
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    CFileNames names;
    // The two adapter kinds are searched as directories, the others with the second mode.
    // ClassifyDayFolder then sorts whatever was found.
    const bool directories = kind == SK_SERIAL_ADAPTER || kind == SK_USB_ADAPTER;
    CFindSortedFiles().Find(2, names, folder + "/*", directories ? 3 : 4);
    std::vector<SDayFolderEntry> entries;
    for (const SFindEntry& e : names.Entries())
        entries.push_back({e.name, e.bDirectory});
    SDayFolderKinds kinds = ClassifyDayFolder(entries);
    return std::move(kinds.names[kind]);
}

// Inserts a root for each kind of device that the counters or masks report. Each mask is loaded
// once, so a loop works on one state: 0x5 inserts boards 0 and 2.
void InsertLiveDeviceRoots(CTabulorixTree& tree) {
    CDeviceRoots roots(tree);
    const dword k8055 = gTVS.dwK8055BoardMask.load(std::memory_order_relaxed);
    for (int b = 0; b < 4; ++b)
        if (k8055 & (1u << b))
            roots.InsertK8055Root(nullptr, b);
    const dword k8061 = gTVS.dwK8061BoardMask.load(std::memory_order_relaxed);
    for (int b = 0; b < 8; ++b)
        if (k8061 & (1u << b))
            roots.InsertK8061Root(nullptr, b);
    if (gTVS.nMfcCards > 0)
        roots.InsertMfcIoRoot(nullptr, 0);
    if (gTVS.nRS485Adapters > 0)
        roots.InsertRS485Root(nullptr);
    // Clamping bounds the loop to 32 buses, and a negative count inserts none. Buses alone are not
    // enough: at least one meter must be counted.
    if (gTVS.nModbusMeters > 0)
        for (int b = 0; b < std::clamp(gTVS.nModbusBuses, 0, 32); ++b)
            roots.InsertModbusRoot(nullptr, b, std::string());
    // The order of the && matters: the root is attempted only when devices are counted, and the
    // bit is set only when the root was really made.
    if (gTVS.nSerialDevices > 0 && roots.InsertSerialsRoot(nullptr))
        gTVS.dwCategories |= CATS_SERIALS;
    if (gTVS.nS0Adapters > 0) {
        roots.InsertS0Root(nullptr);
        gTVS.dwCategories |= CATS_S0;
    } else {
        // S0 also withdraws its bit when no adapter is left; the serial and air bits are not
        // cleared here.
        gTVS.dwCategories &= ~CATS_S0;
    }
    if (gTVS.nAirSensors > 0 && roots.InsertAirRoot(nullptr))
        gTVS.dwCategories |= CATS_AIR;
}

// Unlike the roots above, this one reads its category bit instead of setting it, so whatever sets
// CATS_EDL must have run before.
void InsertLiveEDLRoot(CTabulorixTree& tree) {
    if ((gTVS.dwCategories & CATS_EDL) && gTVS.nMeters > 0)
        CDeviceRoots(tree).InsertEDLRoot(nullptr);
}
