// The "Phone" root with its seven modem rows.

#include "devtree/DeviceRows.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "core/codes/Adapters.h"
#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/state/GsmInfo.h"
#include "devtree/RowCells.h"
#include "devtree/TreeText.h"
#include "grid/TreeLock.h"

namespace {

// One row of the table below; the numeric members and the unit are copied into the SStoreHeader
// that InsertPhoneRoot builds for each row.
struct SPhoneRow {
    EKind type;
    int image;
    std::uint32_t range;
    double scaleStart, scaleEnd, zero, end;
    const char* unit;
};
// A row's position here is passed to InsertDeviceItem as its index, so reordering the entries
// changes the number each row is inserted with. In the dBm entry the scale spans 62 over a range
// of 31, which is 2 dBm per step.
constexpr SPhoneRow kPhoneRows[] = {
    {KIND_SMS_IN, 32, 100, 0, 100, 0, 100, ""},         {KIND_SMS_OUT, 118, 100, 0, 100, 0, 100, ""},
    {KIND_CALLS, 99, 100, 0, 100, 0, 100, ""},          {KIND_GSM_CELL, 36, 65535, 0, 65535, 0, 65535, ""},
    {KIND_GSM_AREA, 35, 65535, 0, 65535, 0, 65535, ""}, {KIND_GSM_SIGNAL, 37, 31, -113, -51, -113, -51, "dBm"},
    {KIND_GSM_CHARGE, 38, 100, 0, 100, 0, 100, "%"},
};

} // namespace

CTreeItem* CDeviceTreeRows::InsertPhoneRoot(const char* dayFolder, const char* nameText) {
    // Held until return, so the root, its cells and its rows are added under one lock.
    CTreeWriteLock lock(m_tree.Lock());
    const std::string key = GetRegKeyName(CAT_PHONE);
    auto info = std::make_unique<CItemInfo>();
    const auto cb0 = ReadRowValue(key, "CB0");
    const int flags = cb0 ? RegTextToInt(*cb0) : 0;
    // A value outside 0 to 65535 is dropped to 0, not clamped: 65536 gives 0, as does a missing
    // CB0.
    info->m_nFlags = flags >= 0 && flags < 65536 ? static_cast<std::uint32_t>(flags) : 0;
    info->m_nHelpId = 19191;
    info->m_nImage = 31;
    info->m_strText = Str(20313);
    info->m_nCaps = 0x4000;
    // Ownership of info moves to the tree here, so its fields have to be set before this call.
    CTreeItem* root = m_tree.InsertRootItem(std::move(info));
    if (!root)
        return nullptr;

    SetRootColours(root, key);
    if (nameText)
        SetRootCell(root, COL_NAME - 1, nameText);
    // Read once into a local, so the test and the text below use the same port even if another
    // thread changes it meanwhile.
    const int port = std::atomic_ref<std::int32_t>(gTVS.GSM_Info.nPort).load(std::memory_order_relaxed);
    if (port > 0) {
        // The number is padded to three places: port 4 gives "COM", three spaces and "4".
        SetRootCell(root, COL_LOCATION - 1, Fmt("COM %3d", port));
    } else {
        SetRootCell(root, COL_GROUP - 1, Str(20045));
        SetRootCell(root, COL_LOCATION - 1, Str(20110));
    }
    SetRootCell(root, COL_BAR - 1, GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szOperator));

    // A stored day names the rows by the modem their day files were recorded from: the caller
    // gives its twelve characters (the files' names) as the name text. The modem attached now
    // may be another one, or none.
    const char* storedModem = dayFolder ? nameText : nullptr;
    for (int i = 0; i < static_cast<int>(std::size(kPhoneRows)); ++i) {
        const SPhoneRow& r = kPhoneRows[i];
        SStoreHeader header{};
        header.nCategory = CAT_PHONE;
        header.nImage = r.image;
        header.dwRange = r.range;
        header.dScaleStart = r.scaleStart;
        header.dScaleEnd = r.scaleEnd;
        header.dZeroPoint = r.zero;
        header.dEndValue = r.end;
        // strncpy zero-fills the rest of the field but adds no terminator when the text fills it,
        // so a new unit has to be shorter than szUnit.
        std::strncpy(header.szUnit, r.unit, sizeof header.szUnit);
        InsertDeviceItem(ADAPTER_NONE, dayFolder, root, storedModem, i, r.type, header, 0);
    }
    m_tree.RefreshRow(root);
    return root;
}
