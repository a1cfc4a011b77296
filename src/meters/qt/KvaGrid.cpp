/*
 * Fills a grid from a meter's register table, keeps its cells current and exports them. The fill
 * builds columns and rows and starts a timer; each tick takes a new table from the same meter
 * record and compares it with the texts in the tree. The tree is the shared state: the export
 * reads titles and cells from it, not from the meter, so the workbook holds what the grid holds.
 * The dialog is reached only through the host's callbacks, and each is tested before it is called.
 */
#include "meters/qt/KvaGrid.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <ctime>

#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "core/platform/Paths.h"
#include "grid/ColumnSets.h"
#include "meters/MeterAccess.h"
#include "meters/qt/KvaExport.h"

namespace {

constexpr int kRefreshMs = 500;
constexpr int kRowIcon = 11;
// The last row a refresh touches, so rows 0 to 15 are updated and later ones keep the text of the
// fill.
constexpr int kMaxRefreshRow = 15;
constexpr int kKvaView = 5;
constexpr int kHelpTopic = 0x20068;
constexpr int kCommandHelp = 20290;
constexpr int kCommandExport = 22014;

} // namespace

CMyKvaGrid::CMyKvaGrid(CKvaTree& tree, SKvaGridHost host, QWidget* parent)
    : CTabulorixCtrl(tree, parent), m_host(std::move(host)) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kRefreshMs);
    // The timer is armed again only after the refresh returned, so a slow refresh delays the next
    // one instead of piling up. Nothing runs until the fill starts the timer.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        RefreshKvaGrid();
        m_timer.start();
    });
}

CMyKvaGrid::~CMyKvaGrid() {
    m_timer.stop();
}

int CMyKvaGrid::GetIconIndex(CTreeItem*) {
    return kRowIcon;
}

void CMyKvaGrid::FillKvaGrid(int meter) {
    // Keeps the index within 0 to 63 for every later access to the meter records, so 70 becomes
    // 63.
    m_nMeter = std::clamp(meter, 0, 63);
    if (gTVS.SearchThreads.load() > 0)
        return;
    CTabulorixTree& tree = Tree();
    tree.DeleteAll();
    EnableCheckBoxes(true);
    gTVS.nViewType = kKvaView;
    gTVS.g_ViewState[kKvaView].dwVisibleColumns = 0xFFFFFFFFu;

    // Titles and rows come from this one table, so their columns agree even if the record changes
    // during the fill.
    const SKvaTable table = TakeKvaTable(gTVS.g_EDLMeters[m_nMeter]);
    const std::vector<std::string> titles = KvaColumnTitles(table);
    // An existing column is removed just before its successor goes in at the same place, which
    // leaves the positions of the others unchanged.
    for (int j = 0; j < static_cast<int>(titles.size()); ++j) {
        if (j < tree.GetColumnCount())
            tree.DeleteColumn(j);
        const int format = j == 0 ? LVCFMT_CENTER : LVCFMT_RIGHT;
        const int width = j == 0 ? 150 : j <= 2 ? 130 : 100;
        tree.InsertColumn(j, titles[static_cast<std::size_t>(j)], format, width);
    }

    const SKvaView view = m_host.readView ? m_host.readView() : SKvaView{};
    auto row = [&](int p) {
        auto info = std::make_unique<CItemInfo>();
        info->m_strText = KvaRowLabel(table, p);
        info->m_nImage = kRowIcon;
        // Column 0 is the item's own text, so register j is sub-item j - 1; the refresh and the
        // export use the same shift.
        for (int j = 1; j < table.nRegisters; ++j)
            info->SetSubItem(j - 1, KvaCellText(table, view, p, j));
        return info;
    };
    CTreeItem* root = tree.InsertRootItem(row(0));
    // Periods go in ascending order below the root because the refresh takes grid row p for period
    // p.
    for (int p = 1; p < table.nPeriods; ++p)
        tree.InsertItem(root, row(p));
    tree.Expand(root, 0);
    tree.SetSelectedRow(0);
    SetSortIcon(0);
    EnsureVisible(0, false);
    m_timer.start();
}

void CMyKvaGrid::RefreshKvaGrid() {
    SEDLMeter& meter = gTVS.g_EDLMeters[m_nMeter];
    if (LoadMeterInt(meter.nFailures) > 0) {
        if (m_host.close)
            m_host.close();
        return;
    }
    // The factors are brought into range before the view and the table are read, so the cells are
    // not computed from a value outside it.
    StoreMeterInt(meter.nUFactor, ClampKvaFactor(LoadMeterInt(meter.nUFactor)));
    StoreMeterInt(meter.nIFactor, ClampKvaFactor(LoadMeterInt(meter.nIFactor)));
    const SKvaView view = m_host.readView ? m_host.readView() : SKvaView{};
    const SKvaTable table = TakeKvaTable(meter);
    CTabulorixTree& tree = Tree();
    tree.UpdateRowIndexes();
    // Each pass through the loop must reach EndRefreshBatch; skip a row with continue, not with a
    // return.
    BeginRefreshBatch();
    for (int p = 0; p < tree.GetRowCount() && p <= kMaxRefreshRow; ++p) {
        CTreeItem* node = tree.GetTreeItem(p);
        CItemInfo* info = node ? tree.GetItemInfo(node) : nullptr;
        if (!info)
            continue;
        for (int j = 1; j < table.nRegisters; ++j) {
            const std::string text = KvaCellText(table, view, p, j);
            if (info->GetSubItem(j - 1) != text) {
                info->SetSubItem(j - 1, text);
                tree.UpdateCellText(node, j - 1, true);
            }
        }
    }
    EndRefreshBatch();
}

std::unique_ptr<QMenu> CMyKvaGrid::BuildContextMenu(QPoint viewportPoint) {
    int column = -1;
    const int hit = HitTest(viewportPoint, &column);
    const int selected = Tree().GetSelectedItem();
    CTreeItem* node = selected >= 0 ? Tree().GetTreeItem(selected) : nullptr;
    auto menu = std::make_unique<QMenu>(this);
    QAction* help = menu->addAction(QString::fromStdString(Str(kCommandHelp)));
    help->setData(kCommandHelp);
    // Worked out now and captured by value, since the selection can change before the action
    // fires. A click on the selected root row in column 0, or in a cell that can't be edited, asks
    // for help with -1; other clicks use the topic.
    const bool rootNotEditable =
        node && Tree().IsRootItem(node) && hit == selected && (column < 1 || !IsCellEditable(selected, column - 1));
    connect(help, &QAction::triggered, this, [rootNotEditable] { MyWinHelp(rootNotEditable ? -1 : kHelpTopic, 1, 0); });
    menu->addSeparator();
    if (node && Tree().GetItemInfo(node)) {
        QAction* exportAction = menu->addAction(QString::fromStdString(Str(kCommandExport)));
        exportAction->setData(kCommandExport);
        connect(exportAction, &QAction::triggered, this, [this] { ExportKvaGridXls(); });
    }
    return menu;
}

void CMyKvaGrid::contextMenuEvent(QContextMenuEvent* e) {
    if (header()->geometry().contains(mapFromGlobal(e->globalPos()) - viewport()->pos() + header()->pos()) &&
        e->pos().y() < 0)
        return;
    // The temporary pointer lives until exec returns, so the menu is destroyed only after it
    // closed.
    BuildContextMenu(viewport()->mapFromGlobal(e->globalPos()))->exec(e->globalPos());
}

void CMyKvaGrid::ExportKvaGridXls() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // Year first and zero-padded fields make the suggested names sort by time. The same moment
    // later goes into the workbook's footer.
    const std::string suggested = GetExportPath() +
                                  FormatText("%04d%02d%02d_%02d%02d%02d_", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                             tm.tm_hour, tm.tm_min, tm.tm_sec) +
                                  Str(20486);
    const std::string path = m_host.chooseExportPath ? m_host.chooseExportPath(suggested) : std::string();
    if (path.empty())
        return;
    SKvaExport data;
    CTabulorixTree& tree = Tree();
    for (int c = 0; c < tree.GetColumnCount(); ++c) {
        // A missing column still adds an empty title, which keeps titles and widths at the same
        // index.
        data.titles.push_back(tree.GetColumn(c) ? tree.GetColumn(c)->strHeading : std::string());
        data.widths.push_back(columnWidth(c));
    }
    for (int r = 0; r < tree.GetRowCount(); ++r) {
        CTreeItem* node = tree.GetTreeItem(r);
        const CItemInfo* info = node ? tree.GetItemInfo(node) : nullptr;
        if (!info)
            continue;
        SKvaExportRow row;
        row.label = info->m_strText;
        // The index is the grid row, so a row skipped above leaves a gap in the numbers but no
        // empty line in the sheet.
        row.index = r;
        for (int c = 1; c < tree.GetColumnCount(); ++c)
            row.cells.push_back(info->GetSubItem(c - 1));
        data.rows.push_back(std::move(row));
    }
    data.tNow = now;
    if (!WriteKvaWorkbook(path, data))
        DebugOut("Register workbook %s not written\n", path.c_str());
}
