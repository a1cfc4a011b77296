/*
 * Shows the COM ports as check-box rows in a dialog, where a port can be included, excluded or
 * probed again. The dialog holds the tree and creates the grid over it; the grid builds its rows
 * from the port records and later refreshes them from there. Starting a probe arms a single-shot
 * timer whose ticks update the rows until gTVS.SearchThreads falls to 0, then count down and, with
 * Autostart on, end the dialog through OnManagerOK. S0 adapter starts are held from the grid's
 * construction to its destruction, so destroying the grid is a working step and not only clean-up.
 */
#include "ports/qt/HardwareDlg.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/codes/Categories.h"
#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/state/AdapterInfo.h"
#include "core/system/ResourceMeters.h"
#include "grid/qt/GridHeader.h"
#include "ports/DeviceProbes.h"
#include "ports/FoundDevices.h"
#include "ports/PortKeep.h"
#include "ports/PortRecords.h"
#include "ports/qt/HardwareIcons.h"
#include "widgets/qt/ScreenFit.h"

namespace {

// Index of the manager's entry in gTVS.g_ViewState, also written to gTVS.nViewType when the rows
// are built.
constexpr int kManagerView = 7;
constexpr int kHelpTopic = 0x20068;
// Each id is both the string-table number of the menu text and the data of its QAction, which lets
// contextMenuEvent switch on what BuildContextMenu added.
constexpr int kMenuHelp = 20290, kMenuSearch = 20383, kMenuInclude = 20384, kMenuExclude = 20385;
// The settings section of the included ports: the grid's own check clicks store their words
// there, and the main window reads them from there at start.
constexpr int kUsedBlockSection = CAT_COMPORTS;

// Guards the sort of the S0 adapters when a search from the manager ends.
std::mutex _critSectionCPOT;

std::int64_t NowMs() {
    return static_cast<std::int64_t>(ProgramClock().MonotonicMs());
}

// The format must hold exactly one int conversion, as "%d s" does; a result longer than 47
// characters is cut.
std::string Format(const char* format, int value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Makes the item of a top-level row. All four sub-items get an empty text first; on the COM root,
// UpdatePortRows later replaces sub-items 2 and 3.
std::unique_ptr<CItemInfo> RootInfo(int textId) {
    auto info = std::make_unique<CItemInfo>();
    info->m_strText = Str(textId);
    info->m_nImage = 6;
    for (int i = 0; i < 4; ++i)
        info->SetSubItem(i, "");
    return info;
}

} // namespace

std::unique_ptr<CItemInfo> CHardwareTree::CopyItemInfo(const CItemInfo& info) {
    auto copy = std::make_unique<CItemInfo>();
    copy->CopyObjects(info);
    return copy;
}

// ---- grid ----

CMyHardwareGrid::CMyHardwareGrid(CHardwareTree& tree, SHardwareDlgServices services, CHardwareDlg* dialog,
                                 QWidget* parent)
    : CTabulorixCtrl(tree, parent), m_hwTree(tree), m_services(std::move(services)), m_pDialog(dialog) {
    setObjectName("CMyHardwareGrid");
    // The S0 adapters its searches find start when it closes, in port order.
    HoldS0Starts();
    EnableCheckBoxes(true);
    // Each start gives one tick, so a branch of OnPortTimer that wants another must start the
    // timer again; returning without that ends the follow-up.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CMyHardwareGrid::OnPortTimer);
}

CMyHardwareGrid::~CMyHardwareGrid() {
    m_timer.stop();
    // S0 adapters found by a search from the manager start polling when it closes; one that a
    // probe still running registers later starts as it is registered.
    ReleaseS0Starts();
    // The count is read once, after the release. Slots with an empty id text are passed over, and
    // the pause before each start keeps the threads at least 100 ms apart, so closing with three
    // adapters takes at least 300 ms.
    const int adapters = gTVS.nS0Adapters;
    for (int i = 0; i < adapters && i < static_cast<int>(std::size(gTVS.g_S0Adapters)); ++i) {
        if (gTVS.g_S0Adapters[i].szId[0] == '\0' || !m_services.startS0Thread)
            continue;
        QThread::msleep(100);
        m_services.startS0Thread(i);
    }
}

int CMyHardwareGrid::GetIconIndex(CTreeItem* node) {
    if (!node)
        return 0;
    // The picture the row was given by its port's kind (the main grid's rules by channel kind
    // do not apply to port rows).
    const CItemInfo* info = CTabulorixTree::GetItemInfo(node);
    if (info && info->m_nImage != -1)
        return info->m_nImage;
    // Without a picture of its own (-1) a row gets 1 when it is a collapsed parent, 0 when an open
    // one and 2 when it has no children.
    return node->HasChildren() ? (node->m_bCollapsed ? 1 : 0) : 2;
}

QPixmap CMyHardwareGrid::RowIcon(int image, int size) const {
    return CHardwareIcons::Icon(image, size);
}

QPixmap CMyHardwareGrid::CreateRowDragImage(int row) {
    return m_bDragRows ? CTabulorixCtrl::CreateRowDragImage(row) : QPixmap();
}

void CMyHardwareGrid::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && !IsDragging()) {
        // An ignored key event goes on to the parent widget, and QDialog turns Esc into reject().
        // During a row drag the key goes to the base grid instead.
        event->ignore();
        return;
    }
    CTabulorixCtrl::keyPressEvent(event);
}

void CMyHardwareGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    int column = -1;
    HitTest(event->position().toPoint(), &column);
    event->accept();
}

// Column 0 is the item's own text and has no control type, so grid column n is looked up as
// sub-item n - 1. The tests run left to right, so choices is only asked for once the cell is known
// to be a combo box.
bool CMyHardwareGrid::IsComboCell(int row, int column, std::vector<std::string>& choices) const {
    const CItemInfo* info = m_hwTree.GetItemInfo(m_hwTree.GetTreeItem(row));
    CItemInfo::CONTROLTYPE kind = CItemInfo::EDIT;
    return info && column >= 1 && info->GetControlType(column - 1, kind) && kind == CItemInfo::COMBOBOX &&
           info->GetColumnList(column - 1, choices);
}

void CMyHardwareGrid::OnCellLButtonDown(Qt::KeyboardModifiers, QPoint, int row, int column) {
    std::vector<std::string> choices;
    if (IsComboCell(row, column, choices))
        ShowComboInCell(row, column, choices);
}

// Opens the choice list of the focused cell. Returns 1 when the cell is a combo cell, 0 when there
// is no selection, no focused column or another kind of cell.
int CMyHardwareGrid::OnReturnKey() {
    const int row = m_hwTree.GetSelectedItem();
    const int column = m_hwTree.m_nFocusColumn;
    std::vector<std::string> choices;
    if (row < 0 || column < 0 || !IsComboCell(row, column, choices))
        return 0;
    ShowComboInCell(row, column, choices);
    return 1;
}

QWidget* CMyHardwareGrid::ShowComboInCell(int row, int column, const std::vector<std::string>& choices) {
    if (row < 0 || row >= m_hwTree.GetRowCount() || column < 0 || !GridHeader() || column >= GridHeader()->count())
        return nullptr;
    EnsureVisible(row, false);
    QRect rc = CellRect(row, column);
    if (rc.isNull())
        return nullptr;
    // A cell outside the client area is scrolled to its left edge.
    if (rc.left() < 0 || rc.left() > viewport()->width()) {
        // Scrolling moves the cell, so its rectangle has to be read again. With the bar at 0 and
        // the cell's left edge at 650 in a 600 pixel viewport, the bar is asked to go to 650,
        // within its range.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + rc.left());
        rc = CellRect(row, column);
    }
    // QRect counts the right edge as part of the rectangle, hence the - 1: left 100 and section
    // width 80 in a 500 pixel viewport give right 179, which is a width of 80. A cell reaching
    // past the viewport is cut at its edge.
    rc.setRight(std::min(viewport()->width(), rc.left() + GridHeader()->sectionSize(column)) - 1);
    // The cell rectangle is relative to the viewport, but the combo box is a child of the grid, so
    // the viewport's offset is added.
    rc.translate(viewport()->pos());
    auto* combo = new CComboInListView(row, column, choices, this);
    combo->setObjectName(QString::number(IDC_CELL_COMBO));
    int widest = 0;
    for (const auto& c : choices)
        widest = std::max(widest, combo->fontMetrics().horizontalAdvance(QString::fromStdString(c)));
    if (rc.width() < widest + 6)
        rc.setWidth(widest + 6);
    // The dropped list takes the 20 rows below the cell and the width of the box.
    combo->setMaxVisibleItems(20);
    combo->view()->setMinimumWidth(rc.width());
    combo->setGeometry(rc);
    combo->show();
    SetActiveEditor(combo);
    combo->Start(QString::fromStdString(m_hwTree.GetRowText(row, column)));
    return combo;
}

// Copies the five cell texts, the icon and the capabilities of a row into its tree item. Pass
// refresh as false while the rows are being built and true to update the cells already on show.
void CMyHardwareGrid::WriteRow(SRowNode& r, bool refresh) {
    CItemInfo* info = CTabulorixTree::GetItemInfo(r.pNode);
    if (!info)
        return;
    info->m_strText = r.row.cells[0];
    for (int c = 1; c < 5; ++c)
        info->SetSubItem(c - 1, r.row.cells[c]);
    info->m_nImage = r.row.nIcon;
    info->m_nCaps = static_cast<std::uint32_t>(r.row.nCapabilities);
    if (!refresh)
        return;
    // UpdateCellText counts like the sub-items: -1 is the item's own text and 0 to 3 are cells 1
    // to 4.
    for (int c = -1; c < 4; ++c)
        m_hwTree.UpdateCellText(r.pNode, c, true);
}

// Rebuilds the whole grid: used-port words, enumeration, columns, COM rows, then USB rows. It does
// nothing while a search thread runs. The tree and m_rows are emptied together because m_rows
// holds pointers to tree nodes.
void CMyHardwareGrid::BuildPortRows() {
    if (gTVS.SearchThreads.load() >= 1)
        return;
    m_nStartMs = NowMs();
    m_hwTree.DeleteAll();
    m_rows.clear();
    gTVS.nViewType = kManagerView;
    gTVS.g_ViewState[kManagerView].dwVisibleColumns = 0xFFFFFFFFu;
    // Eight words of 32 bits cover the port numbers 0 to 255. They are loaded before the port
    // loop, which asks IsPortUsed for each check mark.
    for (int i = 0; i < 8; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "UsedBlock%d", i);
        gTVS.UsedBlock[i].store(static_cast<dword>(GetRegIntValue(kUsedBlockSection, name, nullptr)));
    }
    if (m_services.enumeratePorts)
        m_services.enumeratePorts();
    while (m_hwTree.GetColumnCount() > 0)
        m_hwTree.DeleteColumn(m_hwTree.GetColumnCount() - 1);
    const struct {
        int textId, width, format;
    } columns[] = {{20450, 100, LVCFMT_CENTER},
                   {20451, 80, LVCFMT_LEFT},
                   {20452, 150, LVCFMT_LEFT},
                   {20453, 80, LVCFMT_LEFT},
                   {20454, 150, LVCFMT_LEFT}};
    for (int c = 0; c < 5; ++c) {
        m_hwTree.InsertColumn(c, Str(columns[c].textId), columns[c].format, columns[c].width);
        char tip[512];
        // Text 13300 serves as the printf format here and must take one string, the column's
        // title.
        std::snprintf(tip, sizeof tip, Str(13300).c_str(), Str(columns[c].textId).c_str());
        m_hwTree.SetColumnToolTip(c, tip);
    }
    m_pComRoot = m_hwTree.InsertRootItem(RootInfo(20704));
    m_rows.reserve(256);
    for (int port = 1; port <= 256; ++port) {
        const SPortState state = ReadPortState(port);
        // Kinds below -19 do not count as ports, the same limit that ApplySerInfo applies, so such
        // numbers get no row.
        if (state.nKind < -19)
            continue;
        SRowNode r;
        r.row = BuildPortRow(port, state, IsPortUsed(port) != 0);
        auto info = std::make_unique<CItemInfo>();
        if (r.row.bChecked)
            info->m_nFlags |= CItemInfo::kCheckFlag;
        r.pNode = m_hwTree.InsertItem(m_pComRoot, std::move(info));
        m_rows.push_back(std::move(r));
        // The item went into the tree with only its check flag; its texts, icon and capabilities
        // are filled in here, without a refresh.
        WriteRow(m_rows.back(), false);
    }
    m_hwTree.Expand(m_pComRoot, 0);
    const SAdapterInfo& firstUsb = gTVS.g_USBAdapters[0];
    const bool usbX10 = gTVS.nX10Devices == 2 && gTVS.nX10Port == -2;
    // The USB branch appears when slot 0 is in use or the X10 condition holds. nErrors also tells
    // the slot's state: a value up to ADAPTER_SLOT_UNUSED means there is no adapter.
    if (firstUsb.nErrors > ADAPTER_SLOT_UNUSED || usbX10) {
        CTreeItem* usb = m_hwTree.InsertRootItem(RootInfo(20394));
        for (int i = 0; i < 8; ++i) {
            if (gTVS.g_USBAdapters[i].nErrors <= ADAPTER_SLOT_UNUSED)
                continue;
            auto info = std::make_unique<CItemInfo>();
            // Slot 2 is shown as "TLN_USB3". These rows are not entered in m_rows, so timer ticks
            // leave them alone, and PortOfRow gives -1 for them, so a click changes no port.
            info->m_strText = Format("TLN_USB%d", i + 1);
            info->m_nImage = 1;
            info->SetSubItem(0, Str(20386));
            info->SetSubItem(1, Str(20109));
            info->SetSubItem(2, "");
            info->SetSubItem(3, "");
            info->m_nFlags |= CItemInfo::kCheckFlag;
            m_hwTree.InsertItem(usb, std::move(info));
        }
        if (usbX10) {
            auto info = std::make_unique<CItemInfo>();
            info->m_strText = Str(20388);
            info->m_nImage = 122;
            info->SetSubItem(0, Str(20386));
            info->SetSubItem(1, Str(20334));
            info->m_nFlags |= CItemInfo::kCheckFlag;
            m_hwTree.InsertItem(usb, std::move(info));
        }
        m_hwTree.Expand(usb, m_hwTree.GetListIndexOf(usb));
    }
    m_hwTree.SetSelectedRow(0);
    ApplyViewColumns(kManagerView);
    m_nCountdown = 10;
    viewport()->update();
}

// Reads the port number back from the row's text: "COM12" gives 12. A bare "COM", a text with no
// number after it (atoi gives 0) and numbers above 255 give -1, which callers take as "not a port
// row".
int CMyHardwareGrid::PortOfRow(int row) const {
    const std::string& text = m_hwTree.GetRowText(row, 0);
    if (text.size() <= 3 || text.compare(0, 3, "COM") != 0)
        return -1;
    const int port = std::atoi(text.c_str() + 3);
    return port >= 1 && port <= 255 ? port : -1;
}

CMyHardwareGrid::SRowNode* CMyHardwareGrid::FindRow(int port) {
    for (SRowNode& r : m_rows)
        if (r.row.nPort == port)
            return &r;
    return nullptr;
}

void CMyHardwareGrid::UpdatePortRows() {
    if (!m_pComRoot)
        return;
    // Whole seconds since the rows were built or the last repeated search began; 1999 ms still
    // counts as 1.
    const int elapsed = static_cast<int>((NowMs() - m_nStartMs) / 1000);
    if (CItemInfo* root = CTabulorixTree::GetItemInfo(m_pComRoot)) {
        const std::string progress =
            RootProgressText(static_cast<int>(m_rows.size()), gTVS.SearchThreads.load(std::memory_order_relaxed));
        const std::string seconds = Format("%d s", elapsed);
        // The root's cells are written only when their text differs, so a tick without news causes
        // no update there.
        if (root->GetSubItem(2) != progress) {
            root->SetSubItem(2, progress);
            m_hwTree.UpdateCellText(m_pComRoot, 2, true);
        }
        if (root->GetSubItem(3) != seconds) {
            root->SetSubItem(3, seconds);
            m_hwTree.UpdateCellText(m_pComRoot, 3, true);
        }
    }
    for (SRowNode& r : m_rows) {
        // The tree item holds the current check mark, so it is copied into the row before
        // UpdatePortRow works on it.
        if (CItemInfo* info = CTabulorixTree::GetItemInfo(r.pNode))
            r.row.bChecked = info->IsChecked();
        if (UpdatePortRow(r.row, ReadPortState(r.row.nPort), elapsed,
                          [](int port, int kind) { RememberPortType(port, kind); }))
            WriteRow(r, true);
    }
}

// Runs one step of the follow-up: refresh the rows, then wait for the search, count down, or
// finish. SearchPortAgain gives the first start.
void CMyHardwareGrid::OnPortTimer() {
    m_timer.stop();
    UpdatePortRows();
    QPushButton* ok = m_pDialog ? m_pDialog->OkButton() : nullptr;
    // While a probe runs, the next look comes after 500 ms, the countdown is set back to 10 and
    // "OK" stays disabled.
    if (gTVS.SearchThreads.load() > 0) {
        m_timer.start(500);
        m_nCountdown = 10;
        if (ok)
            ok->setEnabled(false);
        return;
    }
    // The countdown has run out. The S0 adapters are sorted before the dialog ends, because
    // destroying the grid starts their threads by slot index.
    if (m_nCountdown <= 0) {
        if (ok) {
            ok->setText(QStringLiteral("OK"));
            ok->setEnabled(true);
        }
        if (gTVS.nS0Adapters > 0) {
            std::lock_guard lock(_critSectionCPOT);
            SortFoundDevices();
        }
        if (m_pDialog && m_pDialog->Autostart())
            m_pDialog->OnManagerOK();
        return;
    }
    // The first tick after the search shows "OK (10 s)" and leaves 9; the tenth shows "OK (1 s)"
    // and leaves 0; the one after that, ten seconds after the first, takes the branch above and
    // closes.
    if (m_pDialog && m_pDialog->Autostart()) {
        m_timer.start(1000);
        if (ok)
            ok->setText(QString::fromStdString(Format("OK (%d s)", m_nCountdown)));
        --m_nCountdown;
        return;
    }
    ApplyViewColumns(kManagerView);
    if (ok)
        ok->setEnabled(true);
}

// Restarts the elapsed time, clears the port's old findings, starts the probe and arms the timer.
// Returns false, with nothing changed, when the row is not a port row.
bool CMyHardwareGrid::SearchPortAgain(int row) {
    const int port = PortOfRow(row);
    if (port < 0)
        return false;
    if (SRowNode* r = FindRow(port))
        r->row.nCapabilities |= 6;
    m_nStartMs = NowMs();
    // The probe passes over a port that a device thread of this program serves (an S0 adapter's):
    // its record stays as its device's, or its row would name no device for the rest of the run.
    if (!IsPortServed(port)) {
        // The old results are cleared before the probe starts; clearing them afterwards could wipe
        // out what it has already found.
        SetPortType(port, -1);
        SetPortField(port, &SPortInfo::nProbeStep, 0);
        SetPortField(port, &SPortInfo::nRecvLen, 0);
        SetPortField(port, &SPortInfo::nBaud, 0);
    }
    if (m_services.startPortProbe)
        m_services.startPortProbe(port);
    m_timer.start(500);
    return true;
}

// The check mark read here is taken as the state before the click, so the port becomes used when
// it was unchecked. The row's capability bits 2 and 4 follow: 1 becomes 7 on checking, and 7
// becomes 1 on unchecking.
int CMyHardwareGrid::OnItemLButtonDown(int row, int) {
    const int port = PortOfRow(row);
    if (port < 0)
        return 1;
    SRowNode* r = FindRow(port);
    const bool checked = m_hwTree.IsRowChecked(row);
    if (r)
        r->row.nCapabilities = checked ? (r->row.nCapabilities & ~6) : (r->row.nCapabilities | 6);
    SetPortUsed(port, !checked);
    return 1;
}

// Builds the menu without showing it: help, a separator, search and, for a port row only, exclude
// or include depending on its check mark. The caller owns the menu, and the menu owns its actions.
std::unique_ptr<QMenu> CMyHardwareGrid::BuildContextMenu(int row) {
    auto menu = std::make_unique<QMenu>();
    const auto add = [&](int id) {
        std::string text = Str(id);
        // The table text holds a backslash and a "t" as two characters; Qt needs a real tab to set
        // the shortcut text in its own column.
        const auto tab = text.find("\\t");
        if (tab != std::string::npos)
            text.replace(tab, 2, "\t");
        QAction* a = menu->addAction(QString::fromStdString(text));
        a->setData(id);
        return a;
    };
    add(kMenuHelp);
    menu->addSeparator();
    QAction* search = add(kMenuSearch);
    const bool checked = row >= 0 && m_hwTree.IsRowChecked(row);
    // A search can be chosen only for a checked row and while no other search runs.
    bool enabled = checked && gTVS.SearchThreads.load() <= 0;
    const int port = PortOfRow(row);
    if (port > 0) {
        const dword flags = GetPortFlags(port);
        // Masking both flags and comparing with SERVED alone matches a port whose device thread is
        // still running. Such a port cannot be searched unless its type is 30, a modem; once
        // THREAD_ENDED is set too, the comparison fails and the search stays allowed.
        if ((flags & (PORTFLAG_SERVED | PORTFLAG_THREAD_ENDED)) == PORTFLAG_SERVED && GetPortType(port) != 30)
            enabled = false;
        add(checked ? kMenuExclude : kMenuInclude);
    }
    search->setEnabled(enabled);
    return menu;
}

void CMyHardwareGrid::contextMenuEvent(QContextMenuEvent* event) {
    if (GridHeader() && GridHeader()->geometry().contains(event->pos()))
        return;
    // The menu acts on the selected row; the event's position only rules out the header and places
    // the menu.
    const int row = m_hwTree.GetSelectedItem();
    auto menu = BuildContextMenu(row);
    // The chosen action belongs to the menu, so the menu has to live until the switch has read the
    // action's data.
    QAction* chosen = menu->exec(event->globalPos());
    if (!chosen)
        return;
    const int port = PortOfRow(row);
    switch (chosen->data().toInt()) {
    case kMenuHelp:
        if (m_services.help)
            m_services.help(kHelpTopic, 1, 0);
        break;
    case kMenuSearch:
        SearchPortAgain(row);
        break;
    case kMenuInclude:
    case kMenuExclude:
        if (port > 0) {
            const bool include = chosen->data().toInt() == kMenuInclude;
            SetPortUsed(port, include);
            m_hwTree.SetRowChecked(row, include);
            char name[24];
            // Only the word holding this port is stored, after SetPortUsed has run: port 40 goes
            // to "UsedBlock1" (40 / 32 = 1) and port 255 to "UsedBlock7". BuildPortRows reads the
            // same names back.
            std::snprintf(name, sizeof name, "UsedBlock%d", port / 32);
            SetRegIntValue(kUsedBlockSection, name, nullptr, static_cast<int>(gTVS.UsedBlock[port / 32].load()));
            if (SRowNode* r = FindRow(port))
                r->row.nCapabilities = include ? (r->row.nCapabilities | 6) : (r->row.nCapabilities & ~6);
            viewport()->update();
        }
        break;
    default:
        break;
    }
}

// ---- dialog ----

CHardwareDlg::CHardwareDlg(SHardwareDlgServices services, QWidget* parent)
    : QDialog(parent), m_services(std::move(services)) {
    setObjectName("CHardwareDlg");
    setWindowTitle(QString::fromUtf8("TarvelinNet - Geräte-Manager"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The grid gets its own copy of the services but only a reference to the tree, which must
    // therefore outlive it.
    m_pGrid = new CMyHardwareGrid(m_hwTree, m_services, this, this);
    m_pGrid->setMinimumSize(600, 420);
    m_pOk = new QPushButton(QStringLiteral("OK"), this);
    m_pOk->setObjectName("ok");
    m_pOk->setDefault(true);
    connect(m_pOk, &QPushButton::clicked, this, &CHardwareDlg::OnManagerOK);
    // "Hardware" and "System" start programs of another system; "Abbruch", "Aktualisieren",
    // "Alles gefunden" and "Autostart" are hidden whenever the manager is open.
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_pOk);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_pGrid, 1);
    layout->addLayout(buttons);
    m_pGrid->BuildPortRows();
    CenterOnWindow(nullptr);
}

// Members are destroyed before QWidget deletes its children, so a grid left to Qt would still
// refer to a tree that is gone.
CHardwareDlg::~CHardwareDlg() {
    // The grid goes before the tree it shows (and starts the S0 threads as it goes).
    delete m_pGrid;
    m_pGrid = nullptr;
}

// With Autostart off this does nothing, so neither the button nor the close box ends the dialog.
void CHardwareDlg::OnManagerOK() {
    if (m_bAutostart)
        accept();
}

// Uses the centre of the window's frame, or that of the primary screen; with neither, the dialog
// stays where it is.
void CHardwareDlg::CenterOnWindow(QWidget* window) {
    QPoint centre;
    if (window)
        centre = window->frameGeometry().center();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        centre = screen->geometry().center();
    else
        return;
    CenterWindowOnScreen(*this, centre);
}

// The dialog is hidden with the Rejected result first, and only then is the program asked to shut
// down.
void CHardwareDlg::reject() {
    QDialog::reject();
    if (m_services.leaveWithEsc)
        m_services.leaveWithEsc();
}

// The base handler is not called because QDialog's would call reject(), which here leaves the
// whole program and not just the dialog.
void CHardwareDlg::closeEvent(QCloseEvent* event) {
    // The close box and Alt+F4 act as "OK".
    event->ignore();
    OnManagerOK();
}
