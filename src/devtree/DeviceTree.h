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
#include "devtree/SystemFiles.h"

class CDeviceTree : public CDeviceTreeRows {
public:
    explicit CDeviceTree(CTabulorixTree& tree) : CDeviceTreeRows(tree) {}

    // Builds the live tree. 1 when built; 0 when refused (too little memory, or another build
    // runs), the tree then stays as it was.
    int InitializeGrid();

    // The settings read at every build, clamped into their ranges.
    static void ReadBuildSettings();

    // A 1-Wire adapter root: adapterKind 5 serial, 6 USB, 0 the placeholder without adapter.
    CTreeItem* InsertOnlineRoot(int adapterKind, const char* dayFolder, int buildCount, int adapterIndex,
                                int serialCount);
    // The adapter's offline nodes: with parent null only counted, else inserted under parent.
    int InsertOfflineNodes(int adapterKind, CTreeItem* parent, int adapterIndex);
    // The adapter's offline group ("Offline %d") with its nodes.
    CTreeItem* InsertOfflineRoot(int adapterKind, int adapterIndex, int serialCount);

    // The weather station root; rowSet 2 gives a stored day 15 rows, else 13.
    CTreeItem* InsertWeatherRoot(const char* dayFolder, int rowSet);
    // The Webserver root with its six counter rows. Live, the name cell tells whether the
    // server came up (StartWebServer, called before the tree lock is taken).
    CTreeItem* InsertWebserverRoot(const char* dayFolder);

    // The Info root of the live view: processor, memory, swap, battery, sound input, drives.
    CTreeItem* InsertInfoRoot();
    // One drive row; index = its row number under the root.
    void InsertDisk(const char* dayFolder, CTreeItem* parent, const SDriveEntry& drive, int index);

    // The Kalendro root: sun, moon and tide rows, the four timers, and the further entries whose
    // keys exist (indexes 8..15).
    CTreeItem* InsertKalendroRoot(const char* dayFolder);
    // A timer row (types 0xA0..0xA3) with index = its channel record (0..15).
    CTreeItem* InsertKalendroNode(const char* dayFolder, CTreeItem* parent, int index, int type);
    // A new Kalendro entry of that type at the lowest free index 8..15; -1 when all are taken.
    int AddKalendroEntry(CTreeItem* root, int type);

    // Restarts the web server on its configured port through the grid's live services; the
    // port it runs on afterwards, 0 when it does not run.
    static int StartWebServer();

    // The event-log lines of the ports found, and the categories they expand in views 0..4.
    static void LogPorts();

private:
    void InsertAdapterNode(int adapterKind, const char* dayFolder, CTreeItem* root, const std::string& id, int index,
                           int family, SStoreHeader& header, int board, bool offline, int baroFlag);

    int m_nWebPortStarted = 0;
};

// The default record of a memory row: range = the total in KB; above 99999 KB unit "MB" and the
// total in MB (at least 1) as scale end, else "KB" and that times 1024.
SStoreHeader MemoryRowHeader(std::uint64_t totalBytes);
