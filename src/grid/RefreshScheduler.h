#pragma once
// The refresh pass of the live grid. Once a second (a single-shot timer of the widget, re-armed
// after each pass, so passes never overlap) the pass walks the root rows and hands each root to
// the row formatter of its category. Around that walk it clears the per-channel set-value
// sources, decides whether the pass is a full one (every 20 s), keeps the live day current
// after midnight, lets a viewer's stores follow the first instance's memory (full passes), shows
// the update and port-lost balloons, writes the webcam overlay export on full passes (on a
// worker, from a snapshot of the rows) and hands pending rebuild requests to the view
// (IGridView::RequestRebuild, the F9 command).
//
// Row formatters live in a higher layer; they register in a table by formatter id at
// start-up. The pass runs on the UI thread and holds the tree lock exclusively while the
// formatters run. Time comes from the program clock (ProgramClock(): wall seconds and the
// monotonic millisecond count).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "grid/TabulorixTree.h"

class IGridView;

// Row formatters, one per category (the USB-I/O and Tarvelin categories have two each).
enum ERowFormatter : int {
    FMT_TARVELIN,
    FMT_TARVELIN_USB,
    FMT_KALENDRO,
    FMT_INFO,
    FMT_PHONE,
    FMT_WEBSERVER,
    FMT_POSITION,
    FMT_POWERLINE,
    FMT_EDL,
    FMT_USBIO,
    FMT_USBIO_WIDE,
    FMT_MFCIO,
    FMT_S0PLUS,
    FMT_S0,
    FMT_RS485,
    FMT_MODBUS,
    FMT_WEATHER,
    FMT_AIR,
    FMT_SERIALS,
    FMT_COUNT,
    // Results of SelectRowFormatter for categories without a formatter.
    FMT_NONE_ZERO = -1, // the root's result counts as 0 (offline roots)
    FMT_NONE_KEEP = -2, // the result of the previous root stays
};

// A formatter writes the cell texts of one root's rows: (grid, root, full pass 0/1, second of
// the day 0..86399) -> its result.
using RowFormatterFn = std::function<int(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay)>;

// Installs (or with an empty function removes) the formatter of an id; meant for start-up and
// tests, before the first pass.
void RegisterRowFormatter(int id, RowFormatterFn fn);
// The formatter of a root: by category, with the adapter kind of a Tarvelin root (ADAPTER_USB) and
// the child count of a USB-I/O root (32 or more = the wide formatter).
int SelectRowFormatter(CATEGORYTYPE category, EAdapterKind adapterKind, int childCount);

// One row of the export snapshot (every node in pre-order over all roots, collapsed or not).
struct SGridSnapshotRow {
    int nLevel = 0;
    int nCategory = -1; // category of the row's root
    std::uint32_t nFlags = 0;
    std::array<std::string, kGridColumns> aTexts; // column 0 item text, column n sub-item n-1
    bool bRoot = false;       // the row is a root
    int nChildCount = 0;      // its children
    bool bExpandSign = false; // it shows an expand sign without children
    int nTypeCode = -1;       // GetItemType
    int nVariant = 0;         // GetItemVariant
    int nChannel = 0;         // GetChannelIndex
    int nNodeIndex = 0;       // GetNodeIndex
    int nGroupIndex = 0;      // GetGroupIndex of its root
    // Filled by the caller's row hook (for example the sparkline texts of a store), under the
    // same lock as the rest of the row.
    std::vector<std::string> aExtra;
};
using GridSnapshot = std::vector<SGridSnapshotRow>;
// Called for each row while the snapshot holds the tree lock.
using SnapshotRowHook = std::function<void(const CTreeItem& node, SGridSnapshotRow& row)>;
// Copies the rows of the tree (on the UI thread or under a read lock).
GridSnapshot MakeGridSnapshot(const CTabulorixTree& tree, const SnapshotRowHook& hook = {});

// The list export of the web subsystem: (kind, snapshot). Kind 1 writes the webcam overlay
// files. Called on the pass's export worker, never on the UI thread.
using ListExportFn = std::function<void(int kind, const GridSnapshot& rows)>;
void SetListExportHook(ListExportFn fn);

// The millisecond tick of the rebuild rules (dwLastInitTick is set from it by the rebuild): the
// program clock's monotonic count, which stands still while the computer sleeps, in 32 bits.
std::uint32_t GridTickCount();

// Run time (low 32 bits) at the end of the last full pass; 0 before the first, and 0 again makes
// the next pass a full one.
extern std::atomic<std::int32_t> g_tLastFullPass;
// Result of the formatter of the selected row's root, for the status bar.
extern std::atomic<std::int32_t> nSelectedRootResult;
// 0 none; 1 when the update check found a newer version; counted up by each balloon shown.
extern std::atomic<std::int32_t> nNewVersionNotices;

// Device event codes the pass raises.
enum : int { EVT_NEW_VERSION = 0xF111, EVT_ADAPTER_LOST = 0xF196 };

class CRefreshPass {
public:
    CRefreshPass(CTabulorixTree& tree, IGridView& view);
    ~CRefreshPass(); // waits for a running export
    CRefreshPass(const CRefreshPass&) = delete;
    CRefreshPass& operator=(const CRefreshPass&) = delete;

    // The pass of the F5 command; returns the notification result (1 while a stored day or year
    // is shown).
    int Run();

    // Waits used by the pass (the 100 ms wait for closing ports); tests replace it.
    void SetSleeper(std::function<void(int ms)> sleep) { m_sleep = std::move(sleep); }
    // Called when the wall clock moved more than 60 s further than the tick between two passes
    // (the computer slept): the grid treats it as a resume.
    void SetClockJumpHandler(std::function<void()> fn) { m_onClockJump = std::move(fn); }
    // Range statistics of a stored day or year (a service of the live values).
    void SetRangeStatistics(std::function<void(CTabulorixTree&)> fn) { m_rangeStatistics = std::move(fn); }

    // Blocks until no export runs (tests and shut-down).
    void WaitForExport();
    // Number of passes that ran the formatters, and of exports started (statistics).
    int GetPassCount() const { return m_nPasses; }
    int GetExportCount() const { return m_nExports.load(); }

private:
    // Hands every root to its formatter under the tree lock; false when a rebuild began.
    bool RunFormatters(int full, int secondOfDay);
    // The update balloon and the balloon of a lost adapter.
    void ShowBalloons(std::int64_t runTime);
    // Asks the view for a rebuild when one is pending and due; whether it asked. Due 20 s after
    // the last build (5 s in the wireless M-Bus include mode), in the first three minutes of the
    // run or with the late sensor check, and at any time for the rows of a meter.
    bool RequestPendingRebuild(std::int64_t runTime);
    void ResetSetValueSources();
    void StartExport();
    void CheckClockJump(std::int64_t now);

    CTabulorixTree& m_tree;
    IGridView& m_view;
    std::function<void(int)> m_sleep;
    std::function<void()> m_onClockJump;
    std::function<void(CTabulorixTree&)> m_rangeStatistics;
    std::int64_t m_tLastPassWall = 0;
    std::uint32_t m_dwLastPassTick = 0;
    bool m_bHavePassTime = false;
    int m_nPasses = 0;
    std::atomic<int> m_nExports{0};
    std::mutex m_exportMutex;
    std::jthread m_exportThread;
    std::atomic<bool> m_bExportRunning{false};
};
