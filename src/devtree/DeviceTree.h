#pragma once
// CDeviceTree: the build of the live device tree over the core tree. InitializeGrid reads the
// build settings, clears the tree, makes the columns, inserts one root per device family the
// hardware search found (each root inserts its rows with the inserters of CDeviceTreeRows),
// sorts, restores the collapsed categories and writes the build's event-log lines. The Qt grid
// shows the result; what needs the widget (the first refresh key, the reselection message) is
// left to the caller with the short id this build remembered.
//
// Runs on the UI thread. The whole tree build holds the tree lock exclusively, so web and export
// threads wait for a complete tree instead of polling busy counters. The web server is restarted
// before that lock is taken: its waiting connections read the tree.

#include <cstdint>
#include <string>

#include "devtree/DeviceRows.h"
#include "devtree/NetAdapterInfo.h"
#include "devtree/SystemFiles.h"

// The tree of the main view's grids: a copied subtree gets copies of its rows' records.
class CDeviceGridTree : public CTabulorixTree {
public:
    std::unique_ptr<CItemInfo> CopyItemInfo(const CItemInfo& info) override {
        auto copy = std::make_unique<CItemInfo>();
        copy->CopyObjects(info);
        return copy;
    }
    // An expanded row takes the icon of its category or kind (devtree/MainGridRules.h).
    int OnAfterExpand(CTreeItem* item, int row) override;
};

class CDeviceTree : public CDeviceTreeRows {
public:
    explicit CDeviceTree(CTabulorixTree& tree) : CDeviceTreeRows(tree) {}

    // Builds the live tree. 1 when built; 0 when refused (too little memory, or another build
    // runs), the tree then stays as it was.
    int InitializeGrid();

    // The value items of every described serial device ("ValForm1", "ValUnit1", "NewLine1",
    // "Kalman1") read again from its description, so an edited file counts from the next build.
    static void ReloadSerialDeviceItems();
    // The settings read at every build, clamped into their ranges.
    static void ReadBuildSettings();
    // The stored collapsed-category masks "CR1_%d" and "CR2_%d" of views 0..8; a missing or
    // negative value keeps the mask in force.
    static void ReadCollapseMasks();

    // A 1-Wire adapter root: adapterKind 5 serial, 6 USB, 0 the placeholder without adapter.
    CTreeItem* InsertOnlineRoot(EAdapterKind adapterKind, const char* dayFolder, int buildCount, int adapterIndex,
                                int serialCount);
    // The root of a 1-Wire adapter on a stored day: one row per channel-0 day file of the
    // adapter's folder of that day (at most 32, only 14-hex-digit IDs), numbered as inserted.
    // The live adapter records are not touched.
    CTreeItem* InsertStoredAdapterRoot(EAdapterKind adapterKind, const char* dayFolder,
                                       const std::string& adapterFolder, int adapterIndex);
    // The adapter's offline nodes: with parent null only counted, else inserted under parent.
    int InsertOfflineNodes(EAdapterKind adapterKind, CTreeItem* parent, int adapterIndex);
    // The adapter's offline group ("Offline %d") with its nodes.
    CTreeItem* InsertOfflineRoot(EAdapterKind adapterKind, int adapterIndex, int serialCount);

    // The weather station root; rowSet 2 gives a stored day 15 rows, else 13.
    CTreeItem* InsertWeatherRoot(const char* dayFolder, int rowSet);
    // The Webserver root with its six counter rows. Live, the name cell tells whether the
    // server came up (StartWebServer, called before the tree lock is taken).
    CTreeItem* InsertWebserverRoot(const char* dayFolder);

    // The Info root of the live view: processor, memory, swap, battery, sound input, drives.
    CTreeItem* InsertInfoRoot();
    // One drive row; index = its row number under the root.
    void InsertDisk(const char* dayFolder, CTreeItem* parent, const SDriveEntry& drive, int index);

    // The Position root of a receiver (0-based): its position rows when it decoded position
    // sentences, else its wind rows when it decoded those; on a stored day typeCode KIND_NMEA_WIND_SPEED
    // chooses the wind rows, any other the position rows.
    CTreeItem* InsertPositionRoot(const char* dayFolder, int receiver, EKind typeCode);
    // The eight (seven with option 1) position rows; index counts the rows under the root.
    void InsertPositionItems(const char* dayFolder, int& index, int receiver, CTreeItem* parent);
    // The three NMEA weather rows of a receiver.
    void InsertNMEAWeatherRows(const char* dayFolder, int& index, int receiver, CTreeItem* parent);

    // The Kalendro root: sun, moon and tide rows, the four timers, and the further entries whose
    // keys exist (indexes 8..15).
    CTreeItem* InsertKalendroRoot(const char* dayFolder);
    // A timer row (types 0xA0..0xA3) with index = its channel record (0..15).
    CTreeItem* InsertKalendroNode(const char* dayFolder, CTreeItem* parent, int index, EKind type);
    // A new Kalendro entry of that type at the lowest free index 8..15; -1 when all are taken.
    int AddKalendroEntry(CTreeItem* root, EKind type);

    // A row of the network part of the Webserver root: the network row (channel 0) or the row of
    // one adapter (channel k >= 1), n = its row number and Webserver channel record.
    CTreeItem* InsertNetAdapterItem(const char* dayFolder, CTreeItem* parent, int n, int channel, int adapter);

    // The Delete key on a row: an offline or wireless M-Bus device is deleted with its key and
    // every sub-key of it (a channel row stands for its device row); a Kalendro row numbered
    // above 05 with its key. 1 when a row went, else 0 (nothing changed).
    int DeleteDeviceRow(CTreeItem* item);
    // The Insert key on a Kalendro row: a new entry of its kind (not for sun and moon rows).
    // The new index, or -1 when nothing was added.
    int InsertKalendroEntry(CTreeItem* item);

    // Restarts the web server on its configured port through the grid's live services; the
    // port it runs on afterwards, 0 when it does not run.
    static int StartWebServer();

    // The event-log lines of the ports found, and the categories they expand in views 0..4.
    static void LogPorts();

private:
    void InsertAdapterNode(EAdapterKind adapterKind, const char* dayFolder, CTreeItem* root, const std::string& id,
                           int index, EKind family, SStoreHeader& header, int board, bool offline, int baroFlag);

    int m_nWebPortStarted = 0;
};

// The default record of a memory row: range = the total in KB; above 99999 KB unit "MB" and the
// total in MB (at least 1) as scale end, else "KB" and that times 1024.
SStoreHeader MemoryRowHeader(std::uint64_t totalBytes);
