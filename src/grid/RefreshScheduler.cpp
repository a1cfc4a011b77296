#include "grid/RefreshScheduler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <span>
#include <thread>

#include "core/codes/Options.h"
#include "core/codes/StateFlags.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RefreshGate.h"
#include "core/foundation/RelaxedWord.h"
#include "core/log/DebugOut.h"
#include "core/store/Storage.h"
#include "core/system/Utilities.h"
#include "grid/ChannelRecord.h"
#include "grid/GridView.h"
#include "grid/RowIdentity.h"
#include "grid/RowTexts.h"
#include "widgets/HelpHook.h"

std::atomic<std::int32_t> g_tLastFullPass{0};
std::atomic<std::int32_t> nSelectedRootResult{0};
std::atomic<std::int32_t> nNewVersionNotices{0};

namespace {

std::mutex g_tableMutex;
std::array<RowFormatterFn, FMT_COUNT> g_formatters;
ListExportFn g_listExport;

// Category to formatter, one row per category that has one.
struct SFormatterRow {
    CATEGORYTYPE nCategory;
    int nFormatter;
};
constexpr SFormatterRow kFormatterTable[] = {
    {CAT_TARVELIN, FMT_TARVELIN},   {CAT_KALENDRO, FMT_KALENDRO},
    {CAT_INFO, FMT_INFO},           {CAT_PHONE, FMT_PHONE},
    {CAT_WEBSERVER, FMT_WEBSERVER}, {CAT_POSITION, FMT_POSITION},
    {CAT_POWERLINE, FMT_POWERLINE}, {CAT_EDL, FMT_EDL},
    {CAT_USBIO, FMT_USBIO},         {CAT_MFCIO, FMT_MFCIO},
    {CAT_S0PLUS, FMT_S0PLUS},       {CAT_S0, FMT_S0},
    {CAT_RS485, FMT_RS485},         {CAT_MODBUS, FMT_MODBUS},
    {CAT_WEATHER, FMT_WEATHER},     {CAT_AIR, FMT_AIR},
    {CAT_SERIALS, FMT_SERIALS},
};

RowFormatterFn FormatterOf(int id) {
    std::lock_guard lock(g_tableMutex);
    return (id >= 0 && id < FMT_COUNT) ? g_formatters[static_cast<std::size_t>(id)] : RowFormatterFn{};
}

// Writes -1 (no source) into the set-value source entries of a record.
void ClearSources(SNodeInfo& node, int entries) {
    for (int i = 0; i < entries; ++i)
        node.SetSetValueSource(i, -1);
}

} // namespace

void RegisterRowFormatter(int id, RowFormatterFn fn) {
    if (id < 0 || id >= FMT_COUNT)
        return;
    std::lock_guard lock(g_tableMutex);
    g_formatters[static_cast<std::size_t>(id)] = std::move(fn);
}

int SelectRowFormatter(CATEGORYTYPE category, EAdapterKind adapterKind, int childCount) {
    if (category == CAT_OFFLINE)
        return FMT_NONE_ZERO;
    for (const auto& row : kFormatterTable) {
        if (row.nCategory != category)
            continue;
        if (row.nFormatter == FMT_TARVELIN && adapterKind == ADAPTER_USB)
            return FMT_TARVELIN_USB;
        if (row.nFormatter == FMT_USBIO && childCount >= 32)
            return FMT_USBIO_WIDE;
        return row.nFormatter;
    }
    return FMT_NONE_KEEP;
}

GridSnapshot MakeGridSnapshot(const CTabulorixTree& tree, const SnapshotRowHook& hook) {
    CTreeReadLock lock(tree.Lock());
    GridSnapshot rows;
    for (int r = 0; r < tree.GetRootCount(); ++r) {
        CTreeItem* root = tree.GetRoot(r);
        const int category = tree.GetCategory(root);
        const int group = tree.GetGroupIndex(root);
        ForEachItemIn(tree, root, [&](CTreeItem* node) {
            const CItemInfo* info = node->GetInfo();
            SGridSnapshotRow row;
            row.nLevel = node->m_nLevel;
            row.nCategory = category;
            row.nFlags = info->m_nFlags;
            row.aTexts[0] = info->m_strText;
            for (int s = 0; s < kGridSubItems; ++s)
                row.aTexts[static_cast<std::size_t>(s) + 1] = info->GetSubItem(s);
            row.bRoot = node == root;
            row.nChildCount = node->GetChildCount();
            row.bExpandSign = node->m_nChildFlag != -1;
            row.nTypeCode = tree.GetItemType(node);
            row.nVariant = tree.GetItemVariant(node);
            row.nChannel = tree.GetChannelIndex(node);
            row.nNodeIndex = tree.GetNodeIndex(node);
            row.nGroupIndex = group;
            if (hook)
                hook(*node, row);
            rows.push_back(std::move(row));
        });
    }
    return rows;
}

void SetListExportHook(ListExportFn fn) {
    std::lock_guard lock(g_tableMutex);
    g_listExport = std::move(fn);
}

std::uint32_t GridTickCount() {
    return static_cast<std::uint32_t>(ProgramClock().MonotonicMs());
}

CRefreshPass::CRefreshPass(CTabulorixTree& tree, IGridView& view)
    : m_tree(tree), m_view(view), m_sleep([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {}

CRefreshPass::~CRefreshPass() {
    WaitForExport();
}

void CRefreshPass::WaitForExport() {
    std::lock_guard lock(m_exportMutex);
    if (m_exportThread.joinable())
        m_exportThread.join();
}

void CRefreshPass::ResetSetValueSources() {
    const int serial = std::clamp(gTVS.nTLNAdapters, 0, 8);
    const int usb = std::clamp(gTVS.nUSBAdapters, 0, 8);
    auto clearAdapters = [](SAdapterInfo* adapters, int count) {
        for (int a = 0; a < count; ++a)
            if (SNodeInfo* buffer = LoadRelaxed(adapters[a].pNodes))
                for (int i = 0; i < kAdapterNodeRecords; ++i)
                    ClearSources(buffer[i], kSetValueSources);
    };
    clearAdapters(gTVS.g_TLNAdapters, serial);
    clearAdapters(gTVS.g_USBAdapters, usb);
    const std::span<SNodeInfo> tables[] = {gTVS.aKalendroNodes,  gTVS.aInfoNodes,     gTVS.aPhoneNodes,
                                           gTVS.aWebserverNodes, gTVS.aPositionNodes, gTVS.aS0Nodes};
    for (std::span<SNodeInfo> table : tables)
        for (auto& n : table)
            ClearSources(n, kSetValueSources);
    const int x10Port = gTVS.nX10Port;
    if (x10Port > 0 || x10Port == -2) {
        const dword codes = LoadRelaxed(gTVS.dwX10HouseCodes);
        for (int h = 0; h < 16; ++h) {
            SNodeInfo* buffer = LoadRelaxed(gTVS.apX10Nodes[h]);
            if ((codes & (1u << h)) && buffer)
                for (int i = 0; i < kX10NodeRecords; ++i)
                    ClearSources(buffer[i], 1);
        }
    }
}

void CRefreshPass::CheckClockJump(std::int64_t now) {
    const std::uint32_t tick = GridTickCount();
    if (m_bHavePassTime) {
        const std::int64_t wall = now - m_tLastPassWall;
        // The wall time the monotonic count says has passed (faster on the test clock).
        const std::int64_t ticked = static_cast<std::int64_t>(TickDiff(tick, m_dwLastPassTick)) *
                                    static_cast<std::int64_t>(ProgramClock().WallRate()) / 1000;
        if (wall - ticked > 60 && m_onClockJump) {
            DebugOut("Clock jump %lld s\n", static_cast<long long>(wall - ticked));
            m_onClockJump();
        }
    }
    m_bHavePassTime = true;
    m_tLastPassWall = now;
    m_dwLastPassTick = tick;
}

void CRefreshPass::StartExport() {
    ListExportFn exportFn;
    {
        std::lock_guard lock(g_tableMutex);
        exportFn = g_listExport;
    }
    if (!exportFn)
        return;
    if (m_bExportRunning.load()) {
        DebugOut("Export still running\n");
        return;
    }
    auto rows = std::make_shared<GridSnapshot>(MakeGridSnapshot(m_tree));
    std::lock_guard lock(m_exportMutex);
    if (m_exportThread.joinable())
        m_exportThread.join();
    m_bExportRunning = true;
    ++m_nExports;
    m_exportThread = std::jthread([this, exportFn, rows] {
        exportFn(1, *rows);
        m_bExportRunning = false;
    });
}

bool CRefreshPass::RunFormatters(int full, int secondOfDay) {
    CTreeWriteLock lock(m_tree.Lock());
    ResetSetValueSources();
    CTreeItem* selectedRoot = nullptr;
    if (m_tree.GetSelectedItem() >= 0)
        selectedRoot = m_tree.GetRootOf(m_tree.GetTreeItem(m_tree.GetSelectedItem()));
    StoreRelaxed(gTVS.nSignsDrawn, 0);

    int result = 0;
    for (int r = 0; r < m_tree.GetRootCount(); ++r) {
        if (gTVS.nReInitRunning.load() > 0) {
            DebugOut("---NU");
            return false;
        }
        CTreeItem* root = m_tree.GetRoot(r);
        const CATEGORYTYPE category = m_tree.GetCategory(root);
        const int id = SelectRowFormatter(category, m_tree.GetAdapterKind(root), m_tree.GetChildCount(root));
        if (id == FMT_NONE_ZERO) {
            result = 0;
        } else if (id >= 0) {
            if (category == CAT_TARVELIN && full)
                m_tree.SelectDay(-1, nullptr); // keeps the live day current after midnight
            if (RowFormatterFn fn = FormatterOf(id))
                result = fn(m_tree, root, full, secondOfDay);
        }
        if (root == selectedRoot)
            nSelectedRootResult = result;
    }
    return true;
}

void CRefreshPass::ShowBalloons(std::int64_t runTime) {
    // The update balloon on at most three passes in the first three minutes.
    const int notices = nNewVersionNotices.load();
    if (notices >= 1 && notices <= 3 && runTime < 180) {
        ++nNewVersionNotices;
        GridWinHelp(EVT_NEW_VERSION, 2, 0);
    }
    // Ports being closed: an adapter may have been lost.
    if (gTVS.nPortsClosing.load() > 0) {
        m_sleep(100);
        if (gTVS.nPortsClosing.load() > 0)
            GridWinHelp(EVT_ADAPTER_LOST, 2, 0);
    }
}

bool CRefreshPass::RequestPendingRebuild(std::int64_t runTime) {
    const dword request = gTVS.dwReInitRequest.load();
    if (request == 0 || gTVS.nReInitRunning.load() != 0)
        return false;
    const dword sinceBuild = TickDiff(GridTickCount(), LoadRelaxed(gTVS.dwLastInitTick));
    // In the wireless M-Bus include mode a request is served 5 s after the last build; otherwise
    // after 20 s, and only in the first three minutes of the run or with the late sensor check
    // (sensors that come and go must not rebuild the tree all day). A meter that named itself or
    // reported more registers, a receiver whose first position or wind sentence came after its
    // root was built, and a device a search found after the tree was built (a search from the
    // COM-port manager, a detection thread that outlived the start-up search) are served at any
    // time of the run: their rows come only with a build, and each asks only a few times.
    if (IsOptionSet(OPT_WMBUS_INCLUDE_MODE) && sinceBuild > 5000) {
        m_view.RequestRebuild();
        DebugOut("ReInit 7\n");
        return true;
    }
    const bool servedNow = runTime < 180 || IsOptionSet(OPT_LATE_SENSOR_CHECK) ||
                           (request & (REINIT_METER_ROWS | REINIT_RECEIVER_ROWS | REINIT_DEVICE_ROWS)) != 0;
    if (servedNow && sinceBuild > 20000) {
        m_view.RequestRebuild();
        DebugOut("ReInit 8\n");
        return true;
    }
    return false;
}

int CRefreshPass::Run() {
    // The stepped test clock runs a pass only for a step of its test.
    if (!RefreshPassWanted())
        return 0;
    const std::time_t now = ProgramClock().Now();
    std::tm local{};
    localtime_r(&now, &local);
    const std::int64_t runTime = static_cast<std::int64_t>(now) - LoadRelaxed(gTVS.tStartTime);
    StoreRelaxed(gTVS.tRunTime, runTime);
    CheckClockJump(now);

    // A stored day or year only refreshes its range statistics.
    if (m_tree.m_nShownPeriod != 0) {
        if (m_rangeStatistics)
            m_rangeStatistics(m_tree);
        return 1;
    }
    // Another pass or a web export is running: skip this one.
    if (gTVS.nRefreshBusy.load() > 0) {
        DebugOut("NRF5");
        return 0;
    }
    gTVS.nRefreshBusy.fetch_add(1);
    ++m_nPasses;

    const std::int32_t last = g_tLastFullPass.load();
    const int full = (last == 0 || runTime - last >= 20) ? 1 : 0;
    const int secondOfDay = std::min(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 86399);
    // A viewer's stores map the memory the first instance made at its latest start.
    if (full)
        CStorage::FollowOwnersMemory();
    if (!RunFormatters(full, secondOfDay)) {
        gTVS.nRefreshBusy.fetch_sub(1);
        return 0;
    }
    RefreshPassDone(now);
    m_view.RepaintNow();
    ShowBalloons(runTime);
    // A pass that asks for a rebuild does not count as full.
    if (!RequestPendingRebuild(runTime) && full) {
        g_tLastFullPass = static_cast<std::int32_t>(runTime);
        StartExport();
    }
    gTVS.nRefreshBusy.fetch_sub(1);
    return 0;
}
