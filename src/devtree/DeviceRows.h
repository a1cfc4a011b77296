#pragma once
// CDeviceTreeRows: the row inserters of the device tree over the core tree (CTabulorixTree), and
// its columns. The Qt grid shows the tree they build. Each inserter makes the rows of one kind
// with the shared cell fill of devtree/RowCells.h and a table of defaults; what the user set for
// a row lives in its settings key and comes back when the row is inserted again.
//
// Runs on the UI thread inside the tree's lock (each inserter takes it). Device records are
// written through their atomic accessors, texts under their record's mutex.

#include <string>

#include "core/codes/Adapters.h"
#include "core/codes/Kinds.h"
#include "core/store/Storage.h"
#include "grid/TabulorixTree.h"

// The twelve characters the Phone rows' IDs begin with while no modem identity names them: the
// first row's ID (and day file) then begins with them, the others with their own place.
inline constexpr char kUnnamedModem[] = "000000000000";

class CDeviceTreeRows {
public:
    explicit CDeviceTreeRows(CTabulorixTree& tree) : m_tree(tree) {}

    // The header columns (devtree/DeviceColumns.cpp): 26 live, 27 on a stored day (the tree's
    // shown period), with titles (the user's "CN" when set), widths, alignment and the tooltips
    // the widget shows.
    void InitColumns();
    // The tooltip text of a column (the string-table title in its format), "" outside.
    const std::string& GetColumnToolTip(int column) const;

    // A counter-type device (devtree/CounterNodeRows.cpp): a node row and its child. dayFolder
    // null: the live view.
    void InsertNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent, const char* idText, int index,
                    EKind typeCode, SStoreHeader header, int board);
    // One row of any other kind (devtree/DeviceItemRows.cpp, with the parts of DeviceRowParts.h).
    CTreeItem* InsertDeviceItem(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent, const char* idText,
                                int index, EKind typeCode, SStoreHeader header, int board);
    // The rows of a 1-Wire node by its family (devtree/OneWireFamilyRows.cpp): a node row and the
    // channel rows its family and variant have. reducedRow -1: a node of an offline group (only
    // columns 1..5, no store, nothing editable, the node record untouched). baroFlag: a DS2406
    // that is the written switch of a barometer pairing.
    void InsertTemperatureNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent, const char* idText,
                               int index, int reducedRow, int board, EKind family);
    void InsertSwitchNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent, const char* idText,
                          int index, int reducedRow, int board);
    void InsertPioNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent, const char* idText,
                       int index, int reducedRow, int board, EKind family, int baroFlag);
    void InsertBatteryMonitorNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent,
                                  const char* idText, int index, int reducedRow, int board);
    void InsertAdcNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent, const char* idText,
                       int index, int reducedRow, int board);
    void InsertThermocoupleNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent, const char* idText,
                                int index, int reducedRow, int board);

    // The "Phone" root with its seven modem rows (devtree/PhoneRootRows.cpp). nameText, when
    // given, is the root's name; on a stored day it is the modem's twelve characters from its
    // day files' names, and the rows read those files. A stored day without it reads the files
    // of rows named by their place.
    CTreeItem* InsertPhoneRoot(const char* dayFolder, const char* nameText);

    // Stored day shown (27 columns, header texts).
    bool IsStoredDay(const char* dayFolder) const { return dayFolder != nullptr; }

    // The adapter folder of the stored day being built ("" : none); while set, the stored-day
    // rows of 1-Wire adapters take it as their adapter id instead of a live adapter's.
    void SetStoredAdapterId(std::string id) { m_strStoredAdapterId = std::move(id); }

protected:
    std::string AdapterId(EAdapterKind adapterKind, int board, bool storedDay) const;
    // Writes a root cell only when its text changes.
    void SetRootCell(CTreeItem* root, int subItem, const std::string& text);
    // The colour cells 22..25 of a root from the hexadecimal values "22".."25" of its key, with
    // the root defaults A0A0A0, A0A0FF, FFFFFF and C0C0C0 ("" key: the defaults).
    void SetRootColours(CTreeItem* root, const std::string& key);
    // Writes one log line of the inserters.
    static void LogError(const char* category, const char* label, const char* text, int number);

    // The shared shape of the family inserters above.
    void InsertFamilyNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* parent, const char* idText,
                          int index, int reducedRow, int board, EKind family, int baroFlag);

    CTabulorixTree& m_tree;
    std::string m_strStoredAdapterId;
};

// The record of offline node `index` in the adapter's second node buffer gets the node's ROM (from
// its 14-character ID text) and "not set" minimum and maximum.
void PrepareOfflineRecord(EAdapterKind adapterKind, int board, int index, const std::string& id);

// The counter value of a raw count: raw / (range / (end - zero)) + zero, 0 without span or range.
double CounterValue(double raw, double range, double end, double zero);

// The built-in position when neither a receiver nor stored position values exist (Berlin).
constexpr double kDefaultLongitude = 13.37;
constexpr double kDefaultLatitude = 52.55;
constexpr double kDefaultAltitude = 34.0;

// A place of the sun's location list ("Name  LLL,LL  BBB,BB", '-' for negative values).
struct SPlace {
    std::string name;
    double longitude = 0;
    double latitude = 0;
};
[[nodiscard]] bool ParsePlace(const std::string& entry, SPlace& out);
// A tide gauge ("Name, Part,+SSSSS"): the name before the last comma and the offset in seconds.
[[nodiscard]] bool ParseTideGauge(const std::string& entry, std::string& name, int& offsetSeconds);
