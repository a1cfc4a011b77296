// The wireless M-Bus root of a stored day.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/state/PortInfo.h"
#include "core/state/WMBusRecords.h"
#include "devtree/DeviceRoots.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/StoredDayFiles.h"
#include "devtree/StoredDayNames.h"
#include "devtree/TreeText.h"
#include "grid/TreeLock.h"
#include "meters/WMBusDefaults.h"

namespace {

constexpr int kValueRows = 32;  // value indexes 0..31 of a device
constexpr int kRowImages = 200; // images of the grid's image list; a header word beyond counts as 0

// The channel files of the folder ("<ID>_NN.TLN", upper case).
std::set<std::string> ChannelFiles(const char* dayFolder) {
    std::set<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dayFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == 21 && name.compare(12, 3, "FA_") == 0)
            out.insert(name.substr(0, 17));
    }
    return out;
}

// The descriptor input of value index k of the device at position index of the device table:
// its value codes, and the device's own manufacturer code (images) or the one it names for the
// descriptors (names and colours). The day files keep neither; while no receiver side fills the
// table, all are 0 and the descriptors give the device type's defaults.
SWMBusValue DeviceValue(int index, int variant, int k, bool descriptorMaker) {
    SWMBusValue v;
    v.nType = variant;
    v.nIndex = k;
    v.nVif = WMBusValueCode(index, 0, k);
    v.nVife = WMBusValueCode(index, 1, k);
    v.nMaker = descriptorMaker ? WMBusDescriptorManufacturer(index)
                               : static_cast<int>(WMBusDeviceManufacturer(index) & 0xFFFFu);
    return v;
}

// The port kind of the receiver's port; 0 without a receiver.
int ReceiverPortKind() {
    const int port = std::atomic_ref<std::int32_t>(g_WMBusReceiver.nPort).load(std::memory_order_relaxed);
    if (port < 1 || port >= static_cast<int>(std::size(gTVS.aPortInfo)))
        return 0;
    return std::atomic_ref<std::int32_t>(gTVS.aPortInfo[port].PortType).load(std::memory_order_relaxed);
}

// Bit 30 of the device record follows bit 28 of a row's "CB0"; a row without "CB0" leaves the
// record alone.
void MarkDeviceByRowKey(int index, const std::string& keyPath) {
    const auto cb0 = ReadRowValue(keyPath, "CB0");
    if (!cb0)
        return;
    const bool marked = (static_cast<std::uint32_t>(RegTextToHex(*cb0)) & 0x10000000u) != 0;
    SetWMBusDeviceFlags(index, WMBUS_DEVICE_MARKED, marked);
}

} // namespace

int GetWMBusReceiverNameId(int portKind) {
    switch (portKind) {
    case PORT_WMBUS_RAD:
        return 22523;
    case PORT_WMBUS_AMB:
        return 22486;
    case PORT_WMBUS_IMS:
        return 22522;
    case PORT_WMBUS_WEP:
        return 22524;
    case PORT_QUERY_RAW:
        return 22550;
    default:
        return 22999;
    }
}

int GetWMBusModeTextId(int portKind, int mode) {
    if (portKind < PORT_WMBUS_RAD || portKind > PORT_QUERY_RAW)
        return 22999;
    if (mode == 0)
        return 22527;
    if (mode == 2)
        return 22529;
    const bool twoModes = portKind == PORT_WMBUS_AMB || portKind == PORT_QUERY_RAW;
    if (mode == 17 && (twoModes || portKind == PORT_WMBUS_IMS))
        return 22533;
    if (mode == 34 && twoModes)
        return 22535;
    return 22536;
}

CTreeItem* CDeviceRoots::InsertWMBusRoot(const char* dayFolder, int receiver) {
    if (!dayFolder)
        return nullptr; // the live tree has no wireless M-Bus root
    CTreeWriteLock lock(m_tree.Lock());
    const std::string folder = RowKeyFolder(CAT_WMBUS, receiver, "");
    const std::string key = RowFolderPath(RowKeyFolder(CAT_WMBUS, 0, ""));
    CTreeItem* root = InsertRoot(key, Fmt("wM-Bus-I/O %d", receiver + 1), 22484, 145);
    if (!root)
        return nullptr;
    SetRootColours(root, RowFolderPath(folder));
    const int portKind = ReceiverPortKind();
    const int mode = std::atomic_ref<std::int32_t>(g_WMBusReceiver.nMode).load(std::memory_order_relaxed);
    SetRootCell(root, COL_GROUP - 1, Fmt("Mode %d", mode));
    SetRootCell(root, COL_GROUP - 1, Str(GetWMBusModeTextId(portKind, mode)));
    SetRootCell(root, COL_NAME - 1, Str(GetWMBusReceiverNameId(portKind)));

    const std::vector<std::string> files = ListStoredFiles(dayFolder, SK_WMBUS);
    const std::set<std::string> channels = ChannelFiles(dayFolder);
    const int devices = StoredRootCount(SK_WMBUS, static_cast<int>(files.size()));
    for (int n = 0; n < devices; ++n) {
        const std::string id = files[static_cast<std::size_t>(n)].substr(0, 14);
        CTreeItem* device = nullptr;
        int variant = 0;
        for (int k = 0; k < kValueRows; ++k) {
            SKindRow row;
            row.type = KIND_WMBUS_DEVICE;
            row.variant = variant;
            row.channel = k;
            row.id = id;
            row.channelId = id + Fmt("_%02d", k);
            if (k > 0 && !channels.count(row.channelId))
                continue;
            row.keyPath = RowKeyPath(folder, id, k);
            row.text = k == 0 ? Fmt("%03d", n + 1) : Fmt("%03d.%02d", n + 1, k);
            row.name = GetKindDefaultName(KIND_WMBUS_DEVICE, variant, k);
            row.unitCombo = k == 0;
            row.cellDefault = [n, variant, k](int i) -> std::optional<std::string> {
                switch (i) {
                case 6:
                case 26:
                    return k == 0 ? std::string() : std::string("0.0000");
                case 25:
                    return Hex6(GetContrastTextColor(GetWMBusValueColor(DeviceValue(n, variant, k, true))));
                default:
                    return std::nullopt;
                }
            };
            CTreeItem* item = InsertKindRow(dayFolder, k == 0 ? root : device, row);
            if (!item) {
                if (k == 0)
                    break;
                continue;
            }
            MarkDeviceByRowKey(n, row.keyPath);
            CItemInfo* info = CTabulorixTree::GetItemInfo(item);
            // The image word of a usable header; a word outside the image list counts as 0.
            const CStorage* store = info->m_pStorage.get();
            int image = 0;
            if (store && store->GetHeader() && IsStoredHeaderUsable(*store)) {
                image = store->GetHeader()->nImage;
                if (k == 0)
                    variant = store->GetHeader()->nVariant;
            }
            if (image < 0 || image >= kRowImages)
                image = 0;
            if (!image) {
                // The descriptor's image, the catalogue's when the descriptors have none.
                image = GetWMBusValueImage(DeviceValue(n, variant, k, false));
                if (image <= 0 || image >= kRowImages)
                    image = GetKindImage(KIND_WMBUS_DEVICE, variant, k);
            }
            info->m_nImage = image;
            if (k == 0)
                device = item;
        }
        if (!device)
            continue;
        CItemInfo* info = CTabulorixTree::GetItemInfo(device);
        info->m_nCaps = GetKindFlags(KIND_WMBUS_DEVICE, variant, 0, 1);
        if (variant >= 0) {
            info->m_nCaps &= ~0x2u;
            if (info->GetSubItem(COL_NAME - 1) == info->GetSubItem(COL_ID - 1)) {
                std::string name = GetWMBusValueName(DeviceValue(n, variant, 0, true));
                info->SetSubItem(COL_NAME - 1,
                                 name.empty() ? GetKindDefaultName(KIND_WMBUS_DEVICE, variant, 0) : std::move(name));
                const int image = GetWMBusValueImage(DeviceValue(n, variant, 0, false));
                info->m_nImage = image > 0 && image < kRowImages ? image : GetKindImage(KIND_WMBUS_DEVICE, variant, 0);
                info->m_crAlarm = -1;
            }
        }
    }
    m_tree.RefreshRow(root);
    return root;
}
