#include "grid/qt/TabulorixCtrl.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDate>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/log/DebugOut.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/foundation/StringTable.h"
#include "core/system/Utilities.h"
#include "core/help/WinHelp.h"
#include "grid/ColumnSets.h"
#include "grid/EditMasks.h"
#include "grid/GridServices.h"
#include "widgets/HelpHook.h"
#include "grid/KindCatalogue.h"
#include "grid/RowDrawingRules.h"
#include "grid/RowIdentity.h"
#include "grid/RowTexts.h"
#include "grid/Sorting.h"
#include "grid/ValueConversion.h"
#include "core/codes/WindowMessages.h"
#include "widgets/qt/ColorChooser.h"
#include "grid/qt/GridHeader.h"
#include "grid/qt/GridModel.h"
#include "grid/qt/IconTable.h"
#include "widgets/qt/ProgramMessage.h"
#include "grid/qt/RowDelegate.h"

namespace {

constexpr int kApplicationSection = -10;
constexpr int kComPortSection = -200;

bool IsTimerType(int type) {
    return type >= 160 && type <= 163;
}

// The settings code of a root's category: Powerline roots use their house code's group code.
int CategoryCode(const CTabulorixTree& tree, const CTreeItem* root) {
    const int c = tree.GetCategory(root);
    return c == CAT_POWERLINE ? CAT_POWERLINE + tree.GetGroupIndex(root) : c;
}

} // namespace

CTreeItem* NodeOfIndex(const CTabulorixCtrl& grid, const QModelIndex& index) {
    return index.isValid() ? grid.GetTreeItem(index.row()) : nullptr;
}

CTabulorixCtrl::CTabulorixCtrl(QWidget* parent) : QTreeView(parent) {
    m_nSignWidth = 16;
    m_nSignHeight = 16;
    m_pHeader = new CGridHeader(*this);
    setHeader(m_pHeader);
    m_pModel = new CGridModel(*this, this);
    m_pDelegate = new CRowDelegate(*this);
    setItemDelegate(m_pDelegate);
    setModel(m_pModel);
    m_pHeader->setSectionsClickable(true); // the view turns clicks off with its own sorting
    setRootIsDecorated(false);
    setIndentation(0);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setAutoScroll(false);
    setDragEnabled(false);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, ColorOf(GetSysColorCached(SYSCLR_BTNFACE)));
    setPalette(pal);
    m_DragScrollTimer.setInterval(300);
    connect(&m_DragScrollTimer, &QTimer::timeout, this, &CTabulorixCtrl::DragTimerTick);
    // Scrolling with the bar takes the focus, as a click into the rows does.
    connect(verticalScrollBar(), &QScrollBar::sliderPressed, this, [this] { setFocus(Qt::MouseFocusReason); });
    connect(m_pHeader, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        const SGridColumn* c = GetColumn(section);
        if (c && c->nWidth != size)
            SetColumnWidth(section, size);
    });
    SetListener(this);
}

CTabulorixCtrl::~CTabulorixCtrl() {
    SetListener(nullptr);
    m_DragScrollTimer.stop();
    delete m_pEditor.data();
    if (m_pColorChooser)
        delete m_pColorChooser.data();
    // The view lets go of the model before the tree goes away.
    setModel(nullptr);
    delete m_pModel;
    m_pModel = nullptr;
}

QObject* CTabulorixCtrl::MessageTarget() const {
    return m_pMessageTarget ? m_pMessageTarget.data() : parent();
}

void CTabulorixCtrl::SetSignSize(int width, int height) {
    m_nSignWidth = width;
    m_nSignHeight = height;
    viewport()->update();
}

int CTabulorixCtrl::RowHeight() const {
    const QFontMetrics fm(font());
    return fm.height() + fm.leading() + 4;
}

void CTabulorixCtrl::BeginRefreshBatch() {
    m_pModel->BeginBatch();
}

void CTabulorixCtrl::EndRefreshBatch() {
    m_pModel->EndBatch();
}

// ============================================================================ listener

void CTabulorixCtrl::OnBeginInsertRows(int first, int count) {
    m_pModel->TreeBeginInsertRows(first, count);
}
void CTabulorixCtrl::OnEndInsertRows() {
    m_pModel->TreeEndInsertRows();
}
void CTabulorixCtrl::OnBeginRemoveRows(int first, int count) {
    m_pModel->TreeBeginRemoveRows(first, count);
}
void CTabulorixCtrl::OnEndRemoveRows() {
    m_pModel->TreeEndRemoveRows();
}
void CTabulorixCtrl::OnBeginResetRows() {
    m_pModel->TreeBeginReset();
}
void CTabulorixCtrl::OnEndResetRows() {
    m_pModel->TreeEndReset();
}
void CTabulorixCtrl::OnCellChanged(int row, int column, bool) {
    m_pModel->TreeCellChanged(row, column);
}
void CTabulorixCtrl::OnRowChanged(int row) {
    m_pModel->TreeRowChanged(row);
}

void CTabulorixCtrl::OnSelectionChanged(int row) {
    if (m_bSyncingSelection)
        return;
    m_bSyncingSelection = true;
    if (row >= 0 && row < m_pModel->rowCount())
        setCurrentIndex(m_pModel->index(row, 0));
    else if (selectionModel())
        selectionModel()->clearCurrentIndex();
    m_bSyncingSelection = false;
    viewport()->update();
}

void CTabulorixCtrl::OnRedrawLocked(bool locked) {
    viewport()->setUpdatesEnabled(!locked);
    m_pHeader->setUpdatesEnabled(!locked);
    if (!locked)
        viewport()->update();
}

void CTabulorixCtrl::OnColumnChanged(int column) {
    m_pModel->TreeColumnChanged(column);
    const SGridColumn* c = GetColumn(column);
    if (c && column < m_pHeader->count() && m_pHeader->sectionSize(column) != c->nWidth)
        m_pHeader->resizeSection(column, c->nWidth);
}

void CTabulorixCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    if (m_bSyncingSelection || !current.isValid())
        return;
    m_bSyncingSelection = true;
    SetSelectedRow(current.row());
    m_bSyncingSelection = false;
    viewport()->update();
}

// ============================================================================ drawing

void CTabulorixCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QRect bounds(m_pHeader->sectionViewportPosition(0), option.rect.top(), m_pHeader->length(),
                       option.rect.height());
    m_pDelegate->DrawItem(painter, index.row(), bounds, viewport()->rect());
}

QRect CTabulorixCtrl::RowRect(int row) const {
    if (row < 0 || row >= m_pModel->rowCount())
        return {};
    const QRect r = visualRect(m_pModel->index(row, 0));
    return QRect(m_pHeader->sectionViewportPosition(0), r.top(), m_pHeader->length(), RowHeight());
}

QRect CTabulorixCtrl::CellRect(int row, int column) const {
    const QRect r = RowRect(row);
    if (r.isNull() || column < 0 || column >= m_pHeader->count())
        return {};
    return QRect(m_pHeader->sectionViewportPosition(column), r.top(), m_pHeader->sectionSize(column), r.height());
}

int CTabulorixCtrl::CellRectFromPoint(QPoint point, QRect* rect, int* subItem) const {
    const QModelIndex top = indexAt(QPoint(1, 1));
    if (!top.isValid())
        return -1;
    const int perPage = viewport()->height() / std::max(1, RowHeight()) + 1;
    const int last = std::min(GetRowCount(), top.row() + perPage);
    for (int row = top.row(); row < last; ++row) {
        const QRect r = RowRect(row);
        if (point.y() < r.top() || point.y() > r.bottom())
            continue;
        int x = m_pHeader->sectionViewportPosition(0);
        for (int v = 0; v < m_pHeader->count(); ++v) {
            const int column = m_pHeader->logicalIndex(v);
            const int width = m_pHeader->sectionSize(column);
            if (point.x() >= x && point.x() < x + width) {
                if (rect)
                    *rect = QRect(x, r.top(), std::min(x + width, viewport()->width()) - x, r.height());
                if (subItem)
                    *subItem = column - 1;
                return row;
            }
            x += width;
        }
        return -1;
    }
    return -1;
}

void CTabulorixCtrl::InvalidateRow(int row) {
    const QRect r = RowRect(row);
    if (!r.isNull())
        viewport()->update(QRect(0, r.top(), viewport()->width(), r.height()));
}

void CTabulorixCtrl::InvalidateItem(const CTreeItem* node) {
    if (node && node->m_nRow >= 0)
        InvalidateRow(node->m_nRow);
}

void CTabulorixCtrl::InvalidateRowLabel(int row) {
    const QRect r = CellRect(row, 0);
    if (!r.isNull())
        viewport()->update(r);
}

void CTabulorixCtrl::InvalidateItemSign(const CTreeItem* node) {
    const SListRow* row = node ? GetListRow(node->m_nRow) : nullptr;
    if (!row)
        return;
    const QRect bounds = RowRect(node->m_nRow);
    QRect icon(bounds.left() + row->nIndent * m_nSignWidth - 18, bounds.top(), m_nSignWidth, bounds.height());
    if (icon.left() - 4 > 4)
        icon.setLeft(icon.left() - 4);
    viewport()->update(icon);
}

void CTabulorixCtrl::EnsureVisible(int row, bool partial) {
    if (row < 0 || row >= GetRowCount())
        return;
    const QRect r = RowRect(row);
    if (partial && r.bottom() >= 0 && r.top() < viewport()->height())
        return;
    scrollTo(m_pModel->index(row, 0), QAbstractItemView::EnsureVisible);
}

int CTabulorixCtrl::HitTest(QPoint point, int* column) const {
    int col = m_pHeader->logicalIndexAt(point.x());
    if (column)
        *column = col;
    QModelIndex idx = indexAt(point);
    if (!idx.isValid()) {
        // Right of the last column the row still counts (for the sign and the check box).
        for (int c = 0; c < m_pHeader->count() && !idx.isValid(); ++c)
            if (m_pHeader->sectionSize(c) > 0)
                idx = indexAt(QPoint(m_pHeader->sectionViewportPosition(c) + 1, point.y()));
    }
    return idx.isValid() ? idx.row() : -1;
}

int CTabulorixCtrl::GetIconIndex(CTreeItem*) {
    return 0;
}

int CTabulorixCtrl::GetItemImage(CTreeItem* node) {
    CItemInfo* info = GetItemInfo(node);
    if (!info)
        return -1;
    SItemImageQuery q;
    q.bGroup = IsRootItem(node);
    q.nCategory = GetCategory(node);
    q.bCollapsed = node->m_bCollapsed != 0;
    q.bHasChildren = node->HasChildren();
    q.bLiveView = m_nShownPeriod == 0;
    if (q.bGroup && q.nCategory == CAT_TARVELIN) {
        const int group = GetGroupIndex(node);
        if (group >= 0 && group < 8)
            q.nAdapterNodes = GetAdapterKind(node) == ADAPTER_USB ? gTVS.g_USBAdapters[group].nNodes & 0xFFFF
                                                                  : gTVS.g_TLNAdapters[group].nNodes & 0xFFFF;
    }
    q.bGsmModem = HasFact(0x100);
    if (!q.bGroup) {
        q.nType = GetItemType(node);
        q.nVariant = GetItemVariant(node);
    }
    const int image = ItemImageIndex(q, [](int t, int v) { return KindImage(t, v); });
    if (image != -1)
        info->m_nImage = image;
    return info->m_nImage;
}

std::uint32_t CTabulorixCtrl::ViewMask() const {
    const int view = gTVS.nViewType;
    return (view >= 0 && view < kViewTypes) ? gTVS.g_ViewState[view].dwVisibleColumns : 0xFFFFFFFFu;
}

int CTabulorixCtrl::IsCellEditable(int row, int subItem) const {
    SCellEditQuery q;
    q.nRow = row;
    q.nSubItem = subItem;
    if (row >= 0 && subItem != 7 && subItem != 9) {
        CTreeItem* node = GetTreeItem(row);
        const CItemInfo* info = GetItemInfo(node);
        if (!info)
            return 0;
        q.bHasRecord = true;
        q.nCategory = GetCategory(GetRootOf(node));
        q.nType = GetItemType(node);
        q.nVariant = GetItemVariant(node);
        q.nChannel = GetChannelIndex(node);
        q.nCaps = info->m_nCaps;
        q.bStored = m_nShownPeriod != 0;
        q.nViewType = gTVS.nViewType;
    }
    return IsCellEditableRule(q);
}

std::string CTabulorixCtrl::FitTextToWidth(const QFontMetrics& fm, const std::string& text, int width, int offset,
                                           bool leave) const {
    return ::FitTextToWidth(text, width, offset, leave, [&fm](std::string_view s) {
        return fm.horizontalAdvance(QString::fromUtf8(s.data(), static_cast<int>(s.size())));
    });
}

// ============================================================================ column sets

namespace {

int AutoWidth(const CTabulorixCtrl& grid, int column) {
    const QFontMetrics fm(grid.font());
    QFont boldFont = grid.font();
    boldFont.setWeight(QFont::Bold);
    const QFontMetrics bold(boldFont); // group labels are drawn bold
    const SGridColumn* c = grid.GetColumn(column);
    int width = c ? fm.horizontalAdvance(QString::fromStdString(c->strHeading)) + 16 : 0;
    const int rows = grid.GetRowCount();
    for (int r = 0; r < rows; ++r) {
        const QFontMetrics& m = column == 0 && grid.IsRootRow(r) ? bold : fm;
        int w = m.horizontalAdvance(QString::fromStdString(grid.GetRowText(r, column))) + 12;
        if (column == 0) {
            const SListRow* row = grid.GetListRow(r);
            w += (row ? row->nIndent + 1 : 1) * grid.m_nSignWidth + (grid.CheckBoxesEnabled() ? grid.m_nSignWidth : 0);
        }
        width = std::max(width, w);
    }
    return width;
}

} // namespace

void CTabulorixCtrl::ApplyViewColumns(int view) {
    LockRedraw(false);
    const std::uint32_t mask = LoadViewMask(view);
    const int count = m_pHeader->count();
    if (count > 0) {
        const std::vector<int> plan = PlanViewColumnWidths(view, mask, count);
        for (int i = 0; i < count; ++i) {
            const int w = plan[static_cast<std::size_t>(i)];
            if (w == COLW_AUTO)
                SetColumnWidth(i, AutoWidth(*this, i));
            else if (w >= 0)
                SetColumnWidth(i, w);
        }
    }
    LockRedraw(true);
    viewport()->update();
}

int CTabulorixCtrl::GetColumnsWidth(int view, bool withBar) const {
    std::vector<int> widths;
    for (int i = 0; i < m_pHeader->count(); ++i)
        widths.push_back(m_pHeader->sectionSize(i));
    return SumColumnWidths(view, widths, withBar);
}

void CTabulorixCtrl::AdjustColumnLayout(int view) {
    if (m_pHeader->count() <= kBarColumn)
        return;
    const int w = GetColumnsWidth(view, false);
    const bool v = verticalScrollBar()->isVisible();
    const QWidget* frame = parentWidget() && parentWidget()->parentWidget() ? parentWidget()->parentWidget()
                           : parentWidget()                                 ? parentWidget()
                                                                            : this;
    const int avail = frame->width() - w - (v ? verticalScrollBar()->width() : 0) - 5;
    int weekWidth = 0, headingWidth = 0;
    if (view >= 0) {
        const QFontMetrics fm(font());
        const QDate day = m_tShownDay > 0 ? QDateTime::fromSecsSinceEpoch(m_tShownDay).date() : QDate::currentDate();
        char week[8];
        std::snprintf(week, sizeof week, "%02d", m_nShownWeek);
        const QString text = QLocale().dayName(day.dayOfWeek(), QLocale::ShortFormat) + ", KW" + week;
        weekWidth = fm.horizontalAdvance(text);
        const SGridColumn* c = GetColumn(kBarColumn);
        headingWidth = c ? fm.horizontalAdvance(QString::fromStdString(c->strHeading).left(128)) : 0;
    }
    SetColumnWidth(kBarColumn, BarColumnWidth(view, avail, weekWidth, headingWidth, m_nSortColumn == kBarColumn));
}

int CTabulorixCtrl::GetColumnOrderIndex(int column) const {
    if (column < 0 || column >= m_pHeader->count())
        return -1;
    return m_pHeader->visualIndex(column);
}

int CTabulorixCtrl::GetListExtent(QRect* rect) const {
    const int width = GetColumnsWidth(gTVS.nViewType, true);
    const int height = GetRowCount() * RowHeight();
    if (rect)
        *rect = QRect(0, 0, width, height);
    return ListExtentOrientation(width, height);
}

void CTabulorixCtrl::EnsureColumnVisible(int column) {
    if (column < 0 || column >= m_pHeader->count())
        return;
    const int left = m_pHeader->sectionViewportPosition(column);
    const int right = left + m_pHeader->sectionSize(column);
    if (left < 0 || right > viewport()->width()) {
        horizontalScrollBar()->setValue(m_pHeader->sectionPosition(column));
        viewport()->repaint();
    }
}

int CTabulorixCtrl::SetSortIcon(int column, int kind) {
    m_nSortedCol = column;
    if (!m_pHeader || m_pHeader->count() == 0)
        return 0;
    for (int i = GetColumnCount() - 1; i >= 0; --i)
        if (i != 2 || kind == 5)
            SetColumnFormat(i, ColumnAlignment(i, kind));
    m_pHeader->SetSortArrow(column, m_bSortAscending != 0);
    return 1;
}

void CTabulorixCtrl::SetSortIcon(int column) {
    SetSortIcon(column, gTVS.nViewType);
}

// ============================================================================ header handlers

void CTabulorixCtrl::OnHdnItemClick(int column) {
    if (gTVS.nViewType == 5)
        return;
    setFocus(Qt::MouseFocusReason);
    const int scroll = horizontalScrollBar()->value();
    m_bSortAscending = (column != m_nSortColumn || !m_bSortAscending) ? 1 : 0;
    m_nSortColumn = column;
    m_nSortedCol = column;
    m_nFocusColumn = column;
    if (m_bSortAscending)
        SetOption(28);
    else
        ClearOption(28);
    std::uint64_t collapsed = 0;
    for (int code = -1; code <= 39; ++code)
        if (IsCategoryCollapsed(code))
            collapsed |= std::uint64_t{1} << (code + 1);
    setUpdatesEnabled(false);
    LockRedraw(false);
    SortEx(true);
    for (int code = -1; code <= 39; ++code)
        if (collapsed & (std::uint64_t{1} << (code + 1)))
            CollapseCategory(code);
    LockRedraw(true);
    horizontalScrollBar()->setValue(scroll);
    setUpdatesEnabled(true);
    SetSortIcon(m_nSortColumn);
}

void CTabulorixCtrl::OnHdnItemDblclick(int column) {
    if (gTVS.nViewType != 3)
        return;
    setFocus(Qt::MouseFocusReason);
    const SGridColumn* c = GetColumn(column);
    const QString heading = c ? QString::fromStdString(c->strHeading) : QString();
    m_nEditHeaderColumn = column;
    m_nSortColumn = column;
    if (column < 3)
        return;
    auto* edit = new CListEditCtrl(-1, -1, heading, this, gTVS.nViewType, IDC_HEADER_EDIT);
    const QRect rc(m_pHeader->sectionViewportPosition(column) + viewport()->x(), m_pHeader->y(),
                   m_pHeader->sectionSize(column), m_pHeader->height());
    edit->setGeometry(rc);
    edit->show();
    edit->raise();
    edit->setFocus(Qt::OtherFocusReason);
    m_pEditor = edit;
}

void CTabulorixCtrl::OnHdnDividerDblclick(int column) {
    const int view = gTVS.nViewType;
    if (view >= 0 && (column == 0 || column == 1))
        return;
    if (view >= 0 && (column == 15 || column == 17))
        SetColumnWidth(column, kActionColumnWidth);
    else
        SetColumnWidth(column, AutoWidth(*this, column));
    AdjustColumnLayout(view);
}

bool CTabulorixCtrl::OnHdnBeginTrack(int column, bool leftButton) {
    setFocus(Qt::MouseFocusReason);
    if (column >= 1 && !IsColumnVisible(ViewMask(), column))
        return true; // a hidden column can always be pulled open
    if (gTVS.nViewType >= 0 && column >= 0 && column <= 2)
        return false;
    return leftButton;
}

bool CTabulorixCtrl::OnHdnTrack(int column, int newWidth, bool leftButton) {
    if (column == 0 || IsColumnVisible(ViewMask(), column))
        return newWidth >= kMinColumnWidth && leftButton;
    return true;
}

void CTabulorixCtrl::OnHdnEndTrack(int column, int newWidth) {
    if (gTVS.nViewType >= 0)
        SetColumnWidth(column, newWidth);
    if (column != kBarColumn)
        AdjustColumnLayout(gTVS.nViewType);
}

std::unique_ptr<QMenu> CTabulorixCtrl::BuildColumnChooser(bool shiftCtrl) {
    std::vector<std::string> headings;
    for (int i = 0; i < GetColumnCount(); ++i)
        headings.push_back(GetColumn(i)->strHeading);
    const int view = gTVS.nViewType;
    const auto items = ColumnChooserItems(view, ViewMask(), headings, shiftCtrl, m_nShownPeriod == 1, Str(20125));
    auto menu = std::make_unique<QMenu>(this);
    for (const auto& item : items) {
        if (item.nCommand == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(QString::fromStdString(item.strText));
        a->setData(item.nCommand);
        if (item.nCommand != 20125) {
            a->setCheckable(true);
            a->setChecked(item.bChecked);
        }
        a->setEnabled(!item.bGrayed);
    }
    return menu;
}

void CTabulorixCtrl::OnNmRclick(QPoint screenPoint, int headerItem) {
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    auto menu = BuildColumnChooser((mods & Qt::ShiftModifier) && (mods & Qt::ControlModifier));
    QAction* chosen = menu->exec(screenPoint);
    if (chosen)
        ApplyChooserCommand(chosen->data().toInt(), headerItem);
}

void CTabulorixCtrl::ApplyChooserCommand(int command, int headerItem) {
    if (command == 20125) {
        GridWinHelp(0x26000 + std::max(0, headerItem), HELP_CONTEXT, 0);
        return;
    }
    const int view = gTVS.nViewType;
    if (command <= 0 || command > 32 || view < 0 || view >= kViewTypes)
        return;
    gTVS.g_ViewState[view].dwVisibleColumns ^= 1u << (command - 1);
    StoreViewMask(view);
    ApplyViewColumns(view);
    AdjustColumnLayout(view);
}

bool CTabulorixCtrl::StoreOutputRequest(CTreeItem* root, CTreeItem* node, int raw) {
    switch (GetCategory(root)) {
    case CAT_TARVELIN:
    case CAT_POWERLINE:
    case CAT_USBIO:
    case CAT_MFCIO:
        break;
    default:
        return true;
    }
    // The device thread reads the request word while the slider writes it.
    SNodeInfo* record = GetChannelRecord(node);
    if (!record)
        return false;
    std::atomic_ref<std::int32_t>(record->anRaw[1]).store(raw, std::memory_order_relaxed);
    return true;
}

void CTabulorixCtrl::OnHScrollSlider(int position) {
    const int row = GetSelectedItem();
    CTreeItem* node = GetTreeItem(row);
    CTreeItem* root = GetRootOf(node);
    CItemInfo* info = GetItemInfo(node);
    if (!node || !root || !info)
        return;
    const double scaleStart = CellNumber(info->GetSubItem(7));
    const double scaleEnd = CellNumber(info->GetSubItem(9));
    const double zero = CellNumber(info->GetSubItem(10));
    const double end = CellNumber(info->GetSubItem(11));
    const double range = CellNumber(info->GetSubItem(12));
    const int raw = scaleStart > scaleEnd ? static_cast<int>(range) - position : position;
    if (!StoreOutputRequest(root, node, raw))
        return;
    const double shown = raw / (range / (end - zero)) + zero;
    std::string text;
    if (!(shown > -1000000.0 && shown < 1000000.0)) {
        text = "#inf";
    } else {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, gTVS.nViewType >= 2 ? "%0.4f" : "%0.2f", shown);
        text = buffer;
    }
    if (text != info->GetSubItem(5)) {
        info->SetSubItem(5, text);
        UpdateCellText(node, 5, true);
    }
}

// ============================================================================ editors

bool CTabulorixCtrl::PlaceEditor(int row, int column, QRect& rc) {
    if (row < 0 || row >= GetRowCount() || column < 0 || column >= m_pHeader->count())
        return false;
    scrollTo(m_pModel->index(row, 0));
    rc = CellRect(row, column);
    if (rc.isNull())
        return false;
    if (rc.left() < 0 || rc.left() > viewport()->width()) {
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + rc.left());
        rc = CellRect(row, column);
    }
    rc.setRight(std::min(viewport()->width(), rc.left() + m_pHeader->sectionSize(column)) - 1);
    const CItemInfo* info = GetItemInfo(GetTreeItem(row));
    if (info && column >= 1 && info->GetCellImage(column - 1) >= 0)
        rc.setLeft(rc.left() + m_nSignWidth);
    rc.translate(viewport()->pos());
    return true;
}

QWidget* CTabulorixCtrl::StartCellEdit(int row, int column) {
    m_bDblClickEdit = 0;
    if (column >= 1 && !IsColumnVisible(ViewMask(), column))
        return nullptr;
    QRect rc;
    if (!PlaceEditor(row, column, rc))
        return nullptr;
    auto* edit = new CListEditCtrl(row, column, QString::fromStdString(GetRowText(row, column)), this, gTVS.nViewType);
    const SGridColumn* c = GetColumn(column);
    if (c && c->nFormat == LVCFMT_RIGHT)
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    else if (c && c->nFormat == LVCFMT_CENTER)
        edit->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    edit->setGeometry(rc);
    edit->show();
    edit->setFocus(Qt::OtherFocusReason);
    m_pEditor = edit;
    return edit;
}

QWidget* CTabulorixCtrl::StartDateTimeEdit(int row, int column) {
    m_bDblClickEdit = 0;
    QRect rc;
    if (!PlaceEditor(row, column, rc))
        return nullptr;
    CTreeItem* node = GetTreeItem(row);
    if (!GetItemInfo(node))
        return nullptr;
    const int type = GetItemType(node);
    rc.adjust(-2, -2, 2 + (type == 163 ? 12 : 0), 2);
    auto* editor = new CMyDateTimeCtrl(row, column, QString::fromStdString(GetRowText(row, column)), this);
    const int nodeIndex = GetNodeIndex(node);
    double stored = 0;
    if (nodeIndex >= 0 && nodeIndex < static_cast<int>(std::size(gTVS.aKalendroNodes)))
        stored = gTVS.aKalendroNodes[nodeIndex].adTimer[column == 16 ? 1 : 0];
    const QDate today = QDate::currentDate();
    const double todayDays = DateTimeToDays(QDateTime(today, QTime(0, 0), Qt::LocalTime));
    const double jan1Days = DateTimeToDays(QDateTime(QDate(today.year(), 1, 1), QTime(0, 0), Qt::LocalTime));
    const SDateTimeStart start = DateTimeStart(type, column, stored, std::floor(todayDays), jan1Days);
    if (start.dPreset > 1)
        editor->SetTime(start.dPreset);
    else
        editor->SetTime(DateTimeToDays(QDateTime::currentDateTime()));
    editor->SetFormat(QString::fromStdString(start.strFormat));
    editor->setGeometry(rc);
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    m_pEditor = editor;
    // An edited limit may raise a new alarm.
    SNodeInfo* record = GetChannelRecord(node);
    const int channel = GetChannelIndex(node);
    if (record && channel >= 0 && channel < 32)
        std::atomic_ref<std::uint32_t>(record->adwFlags[channel]).fetch_and(~(0x4000u | 0x10000u));
    return record ? editor : nullptr;
}

QWidget* CTabulorixCtrl::StartComboEdit(int row, int column) {
    m_bDblClickEdit = 0;
    const CItemInfo* info = GetItemInfo(GetTreeItem(row));
    std::vector<std::string> choices;
    if (!info || column < 1 || !info->GetColumnList(column - 1, choices))
        return nullptr;
    QRect rc;
    if (!PlaceEditor(row, column, rc))
        return nullptr;
    auto* combo = new CComboInListView(row, column, choices, this);
    int widest = 0;
    for (const auto& c : choices)
        widest = std::max(widest, combo->fontMetrics().horizontalAdvance(QString::fromStdString(c)));
    if (rc.width() < widest + 20)
        rc.setWidth(widest + 20);
    // The dropped list shows up to 20 entries below the cell and is as wide as the widest.
    combo->setMaxVisibleItems(20);
    combo->view()->setMinimumWidth(widest + 20);
    combo->setGeometry(rc);
    combo->show();
    combo->Start(QString::fromStdString(GetRowText(row, column)));
    m_pEditor = combo;
    return combo;
}

QWidget* CTabulorixCtrl::StartSliderEdit(int row, int column, int value, int maximum) {
    m_bDblClickEdit = 0;
    QRect rc;
    if (!PlaceEditor(row, column, rc))
        return nullptr;
    auto* slider = new CSliderInListView(row, column, value, maximum, this);
    slider->setGeometry(rc);
    slider->show();
    slider->setFocus(Qt::OtherFocusReason);
    m_pEditor = slider;
    return slider;
}

void CTabulorixCtrl::ShowColorChooser(int row, QPoint point) {
    m_bDblClickEdit = 0;
    if (m_pColorChooser)
        return;
    CTreeItem* node = GetTreeItem(row);
    const CItemInfo* info = GetItemInfo(node);
    if (!info || GetCategory(GetRootOf(node)) == -1)
        return;
    m_crChooserStart = static_cast<std::uint32_t>(std::strtoul(info->GetSubItem(21).c_str(), nullptr, 16));
    QPoint global = viewport()->mapToGlobal(point);
    const QScreen* screen = QGuiApplication::screenAt(global);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    int x = global.x(), y = global.y();
    if (screen)
        ClampChooserPoint(x, y, screen->geometry().right() + 1, screen->geometry().bottom() + 1);
    QCursor::setPos(x, y);
    m_pColorChooser = new CColorChooser(x, y, this, m_crChooserStart);
}

void CTabulorixCtrl::EditorEnded(const SEndLabelEdit& edit) {
    if (m_pEditSink)
        m_pEditSink->OnEndLabelEdit(edit);
}

void CTabulorixCtrl::OnCellLButtonDown(Qt::KeyboardModifiers, QPoint, int row, int column) {
    if (column == 0 || !IsCellEditable(row, column - 1))
        return;
    const CItemInfo* info = GetItemInfo(GetTreeItem(row));
    CItemInfo::CONTROLTYPE kind = CItemInfo::EDIT;
    if (info && info->GetControlType(column - 1, kind) && kind == CItemInfo::COMBOBOX)
        StartComboEdit(row, column);
    else
        StartCellEdit(row, column);
}

int CTabulorixCtrl::OnReInitKey() {
    DebugOut("ReInit 13\n");
    return 0;
}

// ============================================================================ keyboard

void CTabulorixCtrl::PostChartRefresh() {
    QObject* target = MessageTarget();
    PostProgramMessage(target, UM_SELECTION_CHANGED, 0, 0);
    PostProgramMessage(target, UM_REFRESH_CLASS_CHART, 0, 0);
    PostProgramMessage(target, UM_REFRESH_3D_CHART, 0, 0);
}

void CTabulorixCtrl::PostKeyToSelf(int key, Qt::KeyboardModifiers mods) {
    QCoreApplication::postEvent(this, new QKeyEvent(QEvent::KeyPress, key, mods));
}

void CTabulorixCtrl::SendKeyToSelf(int key, Qt::KeyboardModifiers mods) {
    QKeyEvent ev(QEvent::KeyPress, key, mods);
    QCoreApplication::sendEvent(this, &ev);
}

bool CTabulorixCtrl::event(QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        // Tab belongs to the grid (it moves the focus cell), not to the dialog navigation.
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    if (e->type() == CProgramMessage::EventType()) {
        auto* m = static_cast<CProgramMessage*>(e);
        if (m->Message() == UM_CLOSE_COLOR_CHOOSER) {
            if (m_pColorChooser)
                m_pColorChooser->deleteLater();
            m_pColorChooser = nullptr;
            return true;
        }
    }
    return QTreeView::event(e);
}

void CTabulorixCtrl::keyPressEvent(QKeyEvent* e) {
    if (m_bDragging) {
        // Esc ends a drag without a drop; other keys wait for its end.
        if (e->key() == Qt::Key_Escape)
            DragMove(QPoint(), Qt::NoButton);
        e->accept();
        return;
    }
    if (HandleGridKey(e->key(), e->modifiers())) {
        e->accept();
        return;
    }
    switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        QTreeView::keyPressEvent(e);
        break;
    default:
        e->ignore();
        break;
    }
}

bool CTabulorixCtrl::HandleGridKey(int key, Qt::KeyboardModifiers mods) {
    if (OnPreTranslateKey(key, mods))
        return true;
    OnLvnKeydown(key, mods);
    return !(key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown ||
             key == Qt::Key_Home || key == Qt::Key_End);
}

bool CTabulorixCtrl::OnPreTranslateKey(int key, Qt::KeyboardModifiers mods) {
    const int row = GetSelectedItem();
    CTreeItem* node = GetTreeItem(row);
    const bool ctrl = (mods & Qt::ControlModifier) != 0;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        if (OnReturnKey() || m_nFocusColumn == -1 || !node || IsRootItem(node))
            return false;
        const int d = m_nFocusColumn;
        const bool editable = IsCellEditable(row, d - 1) != 0;
        const int category = GetCategory(GetRootOf(node));
        const int type = GetItemType(node);
        const QRect cell = CellRect(row, d);
        if (d == 6 && category != -1) {
            if (KindIsCounter(type, GetItemVariant(node), GetChannelIndex(node)) || gTVS.nViewType != 3 || !editable) {
                OpenInstrument(row, d, viewport()->mapToGlobal(cell.center()));
                return true;
            }
        }
        if (d == kBarColumn) {
            ShowColorChooser(row, cell.center());
            return true;
        }
        if (!editable)
            return false;
        if (IsTimerType(type) && (d == 14 || d == 16))
            StartDateTimeEdit(row, d);
        else if (d > 0)
            StartCellEdit(row, d);
        return true;
    }
    case Qt::Key_Left: {
        if (!node)
            return true;
        const int p = m_nFocusColumn;
        if (p <= 0) {
            if (!node->m_bCollapsed && node->HasChildren() && node->m_nRow >= 0) {
                SendKeyToSelf(Qt::Key_Minus, Qt::KeypadModifier);
            } else if (CTreeItem* parent = node->m_pParent) {
                if (!IsRootItem(parent)) {
                    LockRedraw(false);
                    QApplication::setOverrideCursor(Qt::WaitCursor);
                    CTreeItem* root = GetRootOf(node);
                    if (root && root->m_bCollapsed)
                        Expand(root, root->m_nRow);
                    ExpandToItem(root, parent);
                    QApplication::restoreOverrideCursor();
                    LockRedraw(true);
                }
                SetSelectedRow(parent->m_nRow);
                scrollTo(m_pModel->index(std::max(0, parent->m_nRow), 0));
            }
        } else {
            m_nFocusColumn = FocusLeftTarget(ViewMask(), p);
            EnsureColumnVisible(m_nFocusColumn);
            viewport()->update(RowRect(row));
        }
        PostChartRefresh();
        return true;
    }
    case Qt::Key_Right: {
        if (!node)
            return true;
        const int p = m_nFocusColumn;
        if (p <= 0 && node->m_bCollapsed && node->HasChildren()) {
            SendKeyToSelf(Qt::Key_Plus, Qt::KeypadModifier);
        } else {
            m_nFocusColumn = FocusRightTarget(ViewMask(), std::max(p, 0), m_pHeader->count());
            if (p > 0)
                EnsureColumnVisible(m_nFocusColumn);
            viewport()->update(RowRect(row));
        }
        PostChartRefresh();
        return true;
    }
    case Qt::Key_Up:
    case Qt::Key_Down:
        PostChartRefresh();
        return false;
    case Qt::Key_C:
        if (ctrl) {
            CopyRowToClipboard();
            return true;
        }
        return false;
    case Qt::Key_V:
        return ctrl;
    default:
        return false;
    }
}

void CTabulorixCtrl::OnLvnKeydown(int key, Qt::KeyboardModifiers mods) {
    const int row = GetSelectedItem();
    CTreeItem* node = GetTreeItem(row);
    const bool ctrl = (mods & Qt::ControlModifier) != 0;
    const bool keypad = (mods & Qt::KeypadModifier) != 0;
    switch (key) {
    case Qt::Key_Backtab:
        PostKeyToSelf(Qt::Key_Left);
        break;
    case Qt::Key_Tab:
        if (ctrl)
            PostProgramMessage(MessageTarget(), UM_CYCLE_FOCUS, 0, 0);
        else if (mods & Qt::ShiftModifier)
            PostKeyToSelf(Qt::Key_Left);
        else
            PostKeyToSelf(Qt::Key_Right);
        break;
    case Qt::Key_Space: {
        if (!m_bCheckBoxes || !node)
            break;
        const int category = GetCategory(GetRootOf(node));
        const CItemInfo* info = GetItemInfo(node);
        if (category == -1 || !info)
            break;
        if (category == CAT_POWERLINE && !(info->m_nCaps & 4))
            break;
        ToggleRowCheck(row);
        if (info->IsChecked())
            m_nFocusColumn = 0;
        break;
    }
    case Qt::Key_Insert:
        OnInsertKey();
        break;
    case Qt::Key_Delete:
        OnDeleteKey();
        break;
    case Qt::Key_Asterisk:
        if (node && keypad) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            LockRedraw(false);
            int last = row;
            if (OnBeforeExpandAll(node, row))
                ExpandAll(node, last);
            LockRedraw(true);
            QApplication::restoreOverrideCursor();
            scrollTo(m_pModel->index(std::clamp(last, 0, std::max(0, GetRowCount() - 1)), 0));
        }
        break;
    case Qt::Key_Plus:
        if (ctrl && !(mods & (Qt::ShiftModifier | Qt::AltModifier)))
            break;
        if (node) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            int last = row;
            if (!node->m_bCollapsed)
                ExpandAll(node, last);
            else if (OnBeforeExpandKey(node, row))
                last = Expand(node, row);
            QApplication::restoreOverrideCursor();
            viewport()->update();
            scrollTo(m_pModel->index(std::clamp(last, 0, std::max(0, GetRowCount() - 1)), 0));
        }
        break;
    case Qt::Key_Minus:
        if (node) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            if (OnBeforeCollapseKey(node, row))
                Collapse(node);
            QApplication::restoreOverrideCursor();
            viewport()->update();
        }
        break;
    case Qt::Key_F5:
        OnRefreshKey();
        break;
    case Qt::Key_F9:
        DebugOut("ReInit 6\n");
        OnReInitKey();
        break;
    case Qt::Key_F10:
        OnF10Key();
        break;
    case Qt::Key_F11:
        try {
            SendStatusSMS(std::string());
        } catch (...) {
            DebugOut("Error %ld in VK_F11...\n", 0L);
        }
        break;
    default:
        break;
    }
}

void CTabulorixCtrl::CopyRowToClipboard() {
    const int row = GetSelectedItem();
    if (row < 0)
        return;
    const std::string text = GetRowAsText(row, ROWTEXT_HEADINGS_AND_ROW);
    if (QClipboard* cb = QGuiApplication::clipboard())
        cb->setText(QString::fromStdString(text));
}

void CTabulorixCtrl::ToggleRowCheck(int row) {
    CTreeItem* node = GetTreeItem(row);
    CItemInfo* info = GetItemInfo(node);
    if (!info)
        return;
    const bool checked = !info->IsChecked();
    SetRowChecked(row, checked);
    if (checked && !IsOptionSet(24))
        PostProgramMessage(MessageTarget(), UM_TOGGLE_LINE_CHART, 0, 0);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", info->m_nFlags);
    if (GridServices().SaveItemCell)
        GridServices().SaveItemCell(*this, node, -1, hex);
    OnRowCheckChanged(node, checked);
}

// ============================================================================ mouse

void CTabulorixCtrl::StoreCollapsedBit(int code, bool collapsed) {
    const int view = gTVS.nViewType;
    int word = 0;
    std::uint32_t bit = 0;
    if (view < 0 || view >= kViewTypes || !CollapsedCategoryBit(code, word, bit))
        return;
    std::uint32_t& mask = word == 1 ? gTVS.g_ViewState[view].dwCollapsed1 : gTVS.g_ViewState[view].dwCollapsed2;
    mask = collapsed ? (mask | bit) : (mask & ~bit);
    char name[16];
    std::snprintf(name, sizeof name, "CR%d_%d", word, view);
    SetRegIntValue(kApplicationSection, name, nullptr, static_cast<int>(mask));
}

int CTabulorixCtrl::HandleRowClick(QPoint point, Qt::KeyboardModifiers mods) {
    int column = -1;
    const int row = HitTest(point, &column);
    if (row < 0)
        return 1;
    CTreeItem* node = GetTreeItem(row);
    const SListRow* listRow = GetListRow(row);
    if (!node || !listRow)
        return 1;
    const QRect bounds = RowRect(row);
    const int L = listRow->nIndent;
    const int W = m_nSignWidth, H = m_nSignHeight;
    // The check box lies where the list puts the row's icon, behind the state image.
    if (m_bCheckBoxes && !IsRootItem(node)) {
        const int left = bounds.left() + L * W + W + 5;
        if (point.x() >= left && point.x() < left + W) {
            const int view = gTVS.nViewType;
            if (view >= 0 && view <= 4 && GetCategory(GetRootOf(node)) == -1)
                return 0;
            ToggleRowCheck(row);
        }
    }
    if (!node->HasChildren())
        return 1;
    const SRect b{bounds.left(), bounds.top(), bounds.right() + 1, bounds.bottom() + 1};
    const SRect sign = GetSignRect(L, b, W, H);
    if (!(point.x() >= sign.left && point.x() < sign.right && point.y() >= sign.top && point.y() < sign.bottom))
        return 1;
    const bool isRoot = IsRootItem(node);
    const int code = isRoot ? CategoryCode(*this, node) : -1;
    LockRedraw(false);
    if (node->m_bCollapsed || (mods & Qt::ShiftModifier)) {
        if (!OnBeforeExpand(node, row)) {
            LockRedraw(true);
            return 1;
        }
        if (mods & Qt::ShiftModifier)
            ExpandCategoryAll(CategoryCode(*this, GetRootOf(node)));
        else
            Expand(node, row);
        ApplyViewColumns(gTVS.nViewType);
        OnAfterExpand(node, node->m_nRow);
        if (isRoot)
            StoreCollapsedBit(code, false);
        EnsureColumnVisible(6);
    } else {
        if (!OnBeforeCollapse(node)) {
            LockRedraw(true);
            return 1;
        }
        Collapse(node);
        OnAfterCollapse(node);
        if (isRoot)
            StoreCollapsedBit(code, true);
    }
    LockRedraw(true);
    viewport()->update();
    return 0;
}

void CTabulorixCtrl::OnLButtonDown(QPoint point, Qt::KeyboardModifiers mods) {
    setFocus(Qt::MouseFocusReason);
    int column = -1;
    const int row = HitTest(point, &column);
    if (!OnItemLButtonDown(row, column))
        return;
    const int result = HandleRowClick(point, mods);
    const int view = gTVS.nViewType;
    if ((view == 5 || view == 6 || view == 7 || result != 0) && row >= 0 && row < GetRowCount()) {
        m_nFocusColumn = column;
        EnsureColumnVisible(column);
        SetSelectedRow(row);
        viewport()->update(RowRect(row));
        if (view == 7) {
            // The COM-port list: the row's check state keeps the port in use.
            const std::string& text = GetRowText(row, 0);
            const int port = text.size() > 3 ? std::atoi(text.c_str() + 3) : -1;
            if (port >= 0 && port < 256) {
                const std::uint32_t bit = 1u << (port % 32);
                auto& word = gTVS.UsedBlock[port / 32];
                if (IsRowChecked(row))
                    word.fetch_or(bit);
                else
                    word.fetch_and(~bit);
                char name[16];
                std::snprintf(name, sizeof name, "UsedBlock%d", port / 32);
                SetRegIntValue(kComPortSection, name, nullptr, static_cast<int>(word.load()));
            }
        } else if (view == 6) {
            if (CItemInfo* info = GetItemInfo(GetTreeItem(row)))
                info->m_nCaps = IsRowChecked(row) ? 15 : 0;
        }
    }
    PostChartRefresh();
}

void CTabulorixCtrl::mousePressEvent(QMouseEvent* e) {
    if (e->buttons() & Qt::RightButton)
        return;
    if (e->button() != Qt::LeftButton) {
        e->accept();
        return;
    }
    m_ptPress = e->position().toPoint();
    m_bPressed = true;
    OnLButtonDown(m_ptPress, e->modifiers());
    e->accept();
}

void CTabulorixCtrl::mouseReleaseEvent(QMouseEvent* e) {
    m_bPressed = false;
    if (m_bDragging)
        DragDrop();
    e->accept();
}

void CTabulorixCtrl::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (m_bDragging) {
        DragMove(pos, e->buttons());
        return;
    }
    if (m_bPressed && (e->buttons() & Qt::LeftButton) &&
        (pos - m_ptPress).manhattanLength() >= QApplication::startDragDistance()) {
        m_bPressed = false;
        if (BeginRowDrag(GetSelectedItem()))
            return;
    }
    UpdateCursor(pos);
}

void CTabulorixCtrl::UpdateCursor(QPoint point) {
    int column = -1;
    const int row = HitTest(point, &column);
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (row >= 0 && column >= 1 && IsCellEditable(row, column - 1))
        shape = Qt::PointingHandCursor;
    else if (row >= 0 && gTVS.nViewType != 4 && column == 6)
        shape = Qt::PointingHandCursor;
    if (viewport()->cursor().shape() != shape)
        viewport()->setCursor(shape);
}

void CTabulorixCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        OnNmDblclk(e->position().toPoint(), e->modifiers());
    e->accept();
}

void CTabulorixCtrl::OnNmDblclk(QPoint point, Qt::KeyboardModifiers mods) {
    setFocus(Qt::MouseFocusReason);
    int column = -1;
    const int row = HitTest(point, &column);
    const bool editable = IsCellEditable(row, column - 1) != 0;
    if (!OnItemLButtonDown(row, column))
        return;
    HandleRowClick(point, mods);
    const int selected = GetSelectedItem();
    if (row < 0 || selected < 0)
        return;
    CTreeItem* node = GetTreeItem(selected);
    CItemInfo* info = GetItemInfo(node);
    if (!node)
        return;
    const int category = GetCategory(GetRootOf(node));
    if (IsRootItem(node) && !editable && !(column == 6 && category == CAT_S0)) {
        if (node->m_bCollapsed)
            Expand(node, node->m_nRow);
        else
            Collapse(node);
        return;
    }
    const int type = GetItemType(node);
    const int variant = GetItemVariant(node);
    const int channel = GetChannelIndex(node);
    if (node->HasChildren() && !KindIsAdjustable(type, variant) && column > 5 && !editable)
        return;
    CItemInfo::CONTROLTYPE kind = CItemInfo::EDIT;
    bool hasKind = info && column >= 1 && info->GetControlType(column - 1, kind) && kind != CItemInfo::EDIT;
    if (gTVS.nViewType == 4 && column == 7)
        hasKind = false;
    viewport()->update(CellRect(row, column));
    if (((mods & Qt::ControlModifier) || !hasKind) && row == selected && column == m_nFocusColumn) {
        if (column == kBarColumn) {
            ShowColorChooser(row, point);
        } else if (column == 6 && type != 208) {
            const bool hourly = KindIsHourlyRate(type, variant, channel) != 0;
            if (((!editable && category != -1) || (editable && !(gTVS.nViewType == 4 && hourly))) && !IsOptionSet(2))
                OpenInstrument(row, column, viewport()->mapToGlobal(point));
        } else if (IsTimerType(type) && (column == 14 || column == 16)) {
            if (editable)
                StartDateTimeEdit(row, column);
        } else if (editable && column > 0) {
            StartCellEdit(row, column);
        }
        return;
    }
    if (hasKind && (kind == CItemInfo::COMBOBOX || kind == CItemInfo::SLIDER) && editable) {
        m_bDblClickEdit = 1;
        OnCellLButtonDown(mods, point, row, column);
    }
}

void CTabulorixCtrl::wheelEvent(QWheelEvent* e) {
    setFocus(Qt::MouseFocusReason);
    int delta = e->angleDelta().y();
    if (delta == 0)
        delta = e->angleDelta().x();
    if (e->modifiers() & Qt::ShiftModifier)
        PostKeyToSelf(delta <= 0 ? Qt::Key_Right : Qt::Key_Left);
    else
        PostKeyToSelf(delta <= 0 ? Qt::Key_Down : Qt::Key_Up);
    e->accept();
}

void CTabulorixCtrl::resizeEvent(QResizeEvent* e) {
    QTreeView::resizeEvent(e);
}

// ============================================================================ drag and drop

bool CTabulorixCtrl::BeginRowDrag(int row) {
    CTreeItem* node = GetTreeItem(row);
    if (row <= 0 || !node || row != GetSelectedItem() || node->HasChildren())
        return false;
    const int type = GetItemType(node);
    if (!(type == 5 || type == 18 || type == 41 || type == 44) || GetCategory(GetRootOf(node)) != CAT_TARVELIN)
        return false;
    m_nDragSourceRow = row;
    m_nDropTargetRow = -1;
    const QPixmap image = CreateRowDragImage(row);
    SetSelectedRow(-1);
    m_bDragging = 1;
    if (!image.isNull())
        viewport()->setCursor(QCursor(image, 0, 0));
    else
        viewport()->setCursor(Qt::DragCopyCursor);
    viewport()->update();
    return true;
}

QPixmap CTabulorixCtrl::CreateRowDragImage(int row) {
    CTreeItem* node = GetTreeItem(row);
    if (!node)
        return {};
    const int W = m_nSignWidth;
    const int width = m_pHeader->sectionSize(0) + 10;
    const int height = std::max(RowHeight(), m_nSignHeight);
    QPixmap pixmap(std::max(1, width), std::max(1, height));
    pixmap.fill(ColorOf(GetSysColorCached(5)));
    QPainter p(&pixmap);
    const int image = GetIconIndex(node);
    if (image >= 0) {
        p.setOpacity(0.5);
        p.drawPixmap(10, 0, CIconTable::Icon(image, std::max(W, m_nSignHeight)));
        p.setOpacity(1.0);
    }
    p.setFont(font());
    p.setPen(ColorOf(GetSysColorCached(SYSCLR_BTNTEXT)));
    p.drawText(QRect(W + 14, 0, std::max(0, width - W - 14), height), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(GetRowText(row, 0)));
    return pixmap;
}

void CTabulorixCtrl::DragMove(QPoint point, Qt::MouseButtons buttons) {
    m_DragScrollTimer.stop();
    const bool ended = !(buttons & Qt::LeftButton) || (buttons & (Qt::RightButton | Qt::MiddleButton));
    if (ended) {
        if (m_nDropTargetRow >= 0)
            SetSelectedRow(-1);
        m_nDropTargetRow = -1;
        m_bDragging = 0;
        m_nDragSourceRow = -1;
        viewport()->unsetCursor();
        viewport()->update();
        return;
    }
    int column = -1;
    int target = HitTest(point, &column);
    if (m_nDropTargetRow >= 0 && m_nDropTargetRow != target)
        SetSelectedRow(-1);
    CTreeItem* node = GetTreeItem(target);
    if (!node || !IsTimerType(GetItemType(node)))
        target = -1;
    m_nDropTargetRow = target;
    if (target >= 0) {
        SetSelectedRow(target);
        const int band = m_nSignHeight;
        const int h = viewport()->height();
        if ((point.y() >= 0 && point.y() < band) || (point.y() >= h - band && point.y() < h) ||
            (node->HasChildren() && node->m_bCollapsed))
            m_DragScrollTimer.start();
    }
    viewport()->update();
}

void CTabulorixCtrl::DragTimerTick() {
    if (!m_bDragging) {
        m_DragScrollTimer.stop();
        return;
    }
    const QPoint pos = viewport()->mapFromGlobal(QCursor::pos());
    const int band = m_nSignHeight;
    const int h = viewport()->height();
    QScrollBar* sb = verticalScrollBar();
    const int before = sb->value();
    if (pos.y() >= 0 && pos.y() < band)
        sb->setValue(before - 1);
    else if (pos.y() >= h - band && pos.y() < h)
        sb->setValue(before + 1);
    if (sb->value() != before)
        return; // scrolled: keep the timer
    m_DragScrollTimer.stop();
    CTreeItem* target = GetTreeItem(m_nDropTargetRow);
    CTreeItem* source = GetTreeItem(m_nDragSourceRow);
    if (target && source && target->HasChildren() && target->m_bCollapsed) {
        LockRedraw(false);
        if (OnBeforeExpand(target, target->m_nRow)) {
            Expand(target, target->m_nRow);
            OnAfterExpand(target, target->m_nRow);
        }
        m_nDragSourceRow = GetListIndexOf(source, true);
        LockRedraw(true);
        viewport()->update();
    }
}

void CTabulorixCtrl::DragDrop() {
    m_DragScrollTimer.stop();
    m_bDragging = 0;
    viewport()->unsetCursor();
    const int targetRow = m_nDropTargetRow;
    m_nDropTargetRow = -1;
    CTreeItem* target = GetTreeItem(targetRow);
    CTreeItem* source = GetTreeItem(m_nDragSourceRow);
    if (target && source && target != source && !IsRootItem(source) && source->m_pParent != target &&
        !IsInSubtree(source, target)) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        LockRedraw(false);
        const CItemInfo* info = GetItemInfo(source);
        CTreeItem* copy = InsertItem(target, info ? CopyItemInfo(*info) : nullptr, !target->m_bCollapsed);
        if (copy)
            CopySubtree(copy, source);
        SetSelectedRow(target->m_nRow);
        m_nDragSourceRow = -1;
        UpdateRowIndexes();
        LockRedraw(true);
        QApplication::restoreOverrideCursor();
    } else {
        SetSelectedRow(-1);
    }
    m_nDragSourceRow = -1;
    viewport()->update();
}
