// The Position root of an NMEA receiver with its position rows or its NMEA weather rows.

#include <cstdio>
#include <cstring>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "devtree/DeviceTree.h"
#include "devtree/RowCells.h"
#include "devtree/TreeText.h"
#include "grid/GridLiveServices.h"
#include "grid/TreeLock.h"

namespace {

// One row's fixed values, copied by PositionHeader into a store header. Scale start and end are
// what the row displays at first; zero and end bound the span that range divides.
struct SPositionRow {
    EKind type;
    const char* unit;
    std::uint32_t range;
    double scaleStart, scaleEnd, zero, end;
};
// Table order is display order. Longitude resolves 360 / 36000000 = 0.00001 degrees, altitude
// (6000 + 553.5) / 65535 = 0.1 m. The precision scale runs from 50 down to 0 on purpose of its
// values: start is larger than end, so code using it cannot assume rising limits.
constexpr SPositionRow kPositionRows[] = {
    {KIND_GPS_LONGITUDE, "°", 36000000, 5.8, 15.0, 0.0, 360.0},
    {KIND_GPS_LATITUDE, "°", 18000000, 47.0, 55.0, 0.0, 180.0},
    {KIND_GPS_ALTITUDE, "m", 65535, 0.0, 1000.0, -553.5, 6000.0},
    {KIND_GPS_GEOID_HEIGHT, "m", 65535, -100.0, 100.0, -553.5, 6000.0},
    {KIND_GPS_SPEED, "km/h", 40000, 0.0, 100.0, 0.0, 400.0},
    {KIND_GPS_COURSE, "°", 36000, 0.0, 360.0, 0.0, 360.0},
    {KIND_GPS_PRECISION, "", 5000, 50.0, 0.0, 0.0, 50.0},
    {KIND_GPS_SATELLITES, "", 12, 0.0, 12.0, 0.0, 12.0},
};
constexpr SPositionRow kNmeaWeatherRows[] = {
    {KIND_NMEA_WIND_SPEED, "km/h", 40000, 0, 100, 0, 400},
    {KIND_NMEA_WIND_DIRECTION, "°", 36000, 0, 360, 0, 360},
    {KIND_NMEA_TEMPERATURE, "", 20000, 5, 30, -100, 100},
};

// Starts from a zeroed header, so the variant and the reduced mark are 0 and the unit keeps its
// terminating zero after the bounded copy.
SStoreHeader PositionHeader(const SPositionRow& r) {
    SStoreHeader h{};
    h.nCategory = CAT_POSITION;
    std::strncpy(h.szUnit, r.unit, sizeof h.szUnit - 1);
    h.dwRange = r.range;
    h.dScaleStart = r.scaleStart;
    h.dScaleEnd = r.scaleEnd;
    h.dZeroPoint = r.zero;
    h.dEndValue = r.end;
    return h;
}

} // namespace

// The index is the caller's running counter and moves on for inserted rows alone. When the geoid
// row is left out, speed takes index 3 instead of 4 and the rows after it move up too.
void CDeviceTree::InsertPositionItems(const char* dayFolder, int& index, int receiver, CTreeItem* parent) {
    for (const SPositionRow& r : kPositionRows) {
        if (r.type == KIND_GPS_GEOID_HEIGHT && IsOptionSet(OPT_BUILTIN_DAY_PROFILE))
            continue;
        SStoreHeader h = PositionHeader(r);
        // With no receiver counted, the altitude scale begins at 350 m. The change is made to the
        // local header, not to the shared table.
        if (r.type == KIND_GPS_ALTITUDE && gTVS.nGpsDevices == 0)
            h.dScaleStart = 350.0;
        // The receiver travels as the board number, which InsertDeviceItem uses to find the
        // aGpsInfo record that gets a live row's scale limits.
        InsertDeviceItem(ADAPTER_NONE, dayFolder, parent, nullptr, index++, r.type, h, receiver);
    }
}

void CDeviceTree::InsertNMEAWeatherRows(const char* dayFolder, int& index, int receiver, CTreeItem* parent) {
    for (const SPositionRow& r : kNmeaWeatherRows)
        InsertDeviceItem(ADAPTER_NONE, dayFolder, parent, nullptr, index++, r.type, PositionHeader(r), receiver);
    m_tree.RefreshRow(parent);
}

// Builds the root, labels it with the port, then picks one of the two row sets. typeCode matters
// for a stored day alone. Returns null for a receiver outside the aGpsInfo array or when the tree
// gives no root.
CTreeItem* CDeviceTree::InsertPositionRoot(const char* dayFolder, int receiver, EKind typeCode) {
    if (receiver < 0 || receiver >= static_cast<int>(std::size(gTVS.aGpsInfo)))
        return nullptr;
    CTreeWriteLock lock(m_tree.Lock());
    // Every receiver's flag word comes from the key of the first ("Position 1").
    const auto cb0 = ReadRowValue(RowFolderPath(RowKeyFolder(CAT_POSITION, 0, "")), "CB0");
    const int flags = cb0 ? RegTextToInt(*cb0) : 0;
    auto info = std::make_unique<CItemInfo>();
    info->m_nFlags = flags >= 0 && flags <= 65535 ? static_cast<std::uint32_t>(flags) : 0;
    info->m_nHelpId = 19194;
    info->m_strText = Fmt("Position %d", receiver + 1);
    info->m_nCaps = 0x4002;
    info->m_nImage = 110;
    CTreeItem* root = m_tree.InsertRootItem(std::move(info));
    if (!root)
        return nullptr;
    // Unlike the flags, the colours come from this receiver's own key.
    SetRootColours(root, RowFolderPath(RowKeyFolder(CAT_POSITION, receiver, "")));
    SetRootCell(root, COL_GROUP - 1, Str(20269));
    const SGPSReceiver& gps = gTVS.aGpsInfo[receiver];
    // The first receiver's port decides between the two labellings for every receiver, while the
    // number shown is this receiver's own. The relaxed atomic reads allow for another thread
    // changing the ports.
    const int port = std::atomic_ref<const std::int32_t>(gTVS.aGpsInfo[0].nPort).load(std::memory_order_relaxed);
    if (port >= 1) {
        SetRootCell(root, COL_NAME - 1, Str(20364));
        // The port is padded to three places: 7 appears as "COM   7".
        SetRootCell(root, COL_LOCATION - 1,
                    Fmt("COM %3d", std::atomic_ref<const std::int32_t>(gps.nPort).load(std::memory_order_relaxed)));
    } else {
        SetRootCell(root, COL_NAME - 1, Str(20133));
        SetRootCell(root, COL_LOCATION - 1, Str(20364));
    }

    // A stored day names its rows by the kind of its day files; the live view by the sentences
    // the receiver decoded.
    int index = 0;
    if (dayFolder) {
        if (typeCode == KIND_NMEA_WIND_SPEED)
            InsertNMEAWeatherRows(dayFolder, index, receiver, root);
        else
            InsertPositionItems(dayFolder, index, receiver, root);
    } else {
        // The word is read once, so the choice rests on a single value even if the receiver
        // decodes another sentence meanwhile. With neither set recognised the root stays without
        // rows.
        const std::uint32_t kinds =
            std::atomic_ref<const std::uint32_t>(gps.dwSentenceKinds).load(std::memory_order_relaxed);
        switch (ReceiverRowsOf(kinds)) {
        case EReceiverRows::Position:
            InsertPositionItems(nullptr, index, receiver, root);
            break;
        case EReceiverRows::Weather:
            InsertNMEAWeatherRows(nullptr, index, receiver, root);
            break;
        case EReceiverRows::None:
            break;
        }
    }
    // Runs after the rows exist, since it works on the rows in the tree. The service is optional,
    // and without it this step is skipped.
    if (const auto& reset = GridLiveServices().ResetItemValues)
        reset(m_tree, CAT_POSITION, -9, -1, 0); // every row, minimum and maximum
    m_tree.RefreshRow(root);
    return root;
}
