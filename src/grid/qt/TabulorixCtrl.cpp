/*
 * Joins a Qt tree view to a tree whose rows are kept outside the widget. Changes in the tree
 * arrive through the listener calls and go on to the model, which the view reads; a new current
 * row in the view travels back to the tree as its selected row. One flag keeps these two
 * directions from answering each other. Painting takes each row as a whole, and the geometry
 * helpers build their rectangles from the header's section positions, so hit tests and repaints
 * follow horizontal scrolling as the painted rows do.
 */
#include "grid/qt/TabulorixCtrl.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "core/codes/Columns.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/system/Utilities.h"
#include "grid/ColumnSets.h"
#include "grid/EditMasks.h"
#include "grid/KindCatalogue.h"
#include "grid/RowDrawingRules.h"
#include "grid/RowIdentity.h"
#include "grid/qt/GridHeader.h"
#include "grid/qt/GridModel.h"
#include "grid/qt/IconTable.h"
#include "grid/qt/RowDelegate.h"
#include "widgets/qt/ProgramMessage.h"

CTabulorixCtrl::CTabulorixCtrl(CTabulorixTree& tree, QWidget* parent)
    : QTreeView(parent), m_tree(tree), m_actions(tree) {
    SetOption(OPT_SORT_ASCENDING);
    m_tree.m_nSignWidth = 16;
    m_tree.m_nSignHeight = 16;
    m_pHeader = new CGridHeader(*this);
    setHeader(m_pHeader);
    m_pModel = new CGridModel(m_tree, this);
    m_pDelegate = new CRowDelegate(*this);
    setItemDelegate(m_pDelegate);
    setModel(m_pModel);
    m_pHeader->setSectionsClickable(true); // the view turns clicks off with its own sorting
    // Qt's own indent, branch signs and expanding stay off because the delegate paints the tree
    // lines and signs inside the row; an indent from the view as well would shift the first
    // column's item rectangle.
    setRootIsDecorated(false);
    setIndentation(0);
    // Qt then measures one row and uses its height for all, so every row must have the same
    // height. RowRect relies on this too, since it takes its height from RowHeight().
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
    // Without tracking, Qt delivers mouse moves only while a button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, ColorOf(GetSysColorCached(SYSCLR_BTNFACE)));
    setPalette(pal);
    m_DragScrollTimer.setInterval(300);
    connect(&m_DragScrollTimer, &QTimer::timeout, this, &CTabulorixCtrl::DragTimerTick);
    // Scrolling with the bar takes the focus, as a click into the rows does.
    connect(verticalScrollBar(), &QScrollBar::sliderPressed, this, [this] { setFocus(Qt::MouseFocusReason); });
    // Widths flow both ways, and the comparison on each side ends the loop. If the tree sets
    // column 3 to 95, OnColumnChanged resizes the section, this signal arrives with 95, finds
    // nWidth already 95 and does not call the tree again.
    connect(m_pHeader, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        const SGridColumn* c = m_tree.GetColumn(section);
        if (c && c->nWidth != size)
            m_tree.SetColumnWidth(section, size);
    });
    // Registered last because the listener methods use m_pModel and m_pHeader without a null
    // check.
    m_tree.SetListener(this);
}

CTabulorixCtrl::~CTabulorixCtrl() {
    // Unregistered first, so that no tree change calls into the widget while its editor and model
    // are being deleted.
    m_tree.SetListener(nullptr);
    m_DragScrollTimer.stop();
    // The QPointer reads as null if the editor has already been destroyed, and deleting null does
    // nothing.
    delete m_pEditor.data();
    if (m_pColorChooser)
        delete m_pColorChooser.data();
    // The view lets go of the model before the tree goes away.
    setModel(nullptr);
    delete m_pModel;
    m_pModel = nullptr;
}

QObject* CTabulorixCtrl::MessageTarget() const {
    // The QPointer clears itself when the target is destroyed, so messages then fall back to the
    // parent. The result is null when there is neither a target nor a parent.
    return m_pMessageTarget ? m_pMessageTarget.data() : parent();
}

void CTabulorixCtrl::RedrawRows() {
    viewport()->update();
}

void CTabulorixCtrl::TakeFocus() {
    setFocus(Qt::OtherFocusReason);
}

int CTabulorixCtrl::ColumnAt(int position) const {
    return header()->logicalIndex(position);
}

int CTabulorixCtrl::TextWidth(const std::string& text) const {
    return QFontMetrics(font()).horizontalAdvance(QString::fromStdString(text));
}

std::int64_t CTabulorixCtrl::SendGridMessage(std::uint32_t message, std::uint64_t wParam, std::uint32_t lParam) {
    return SendProgramMessage(this, message, wParam, lParam);
}

void CTabulorixCtrl::PostGridMessage(std::uint32_t message, std::uint64_t wParam, std::uint32_t lParam) {
    PostProgramMessage(this, message, wParam, lParam);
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

// ---------------------------------------------------------------- tree listener

void CTabulorixCtrl::OnBeginInsertRows(int first, int count) {
    // The begin and end calls must bracket the tree's change of its row list: Qt's model protocol
    // wants the announcement before rows appear or vanish and the completion after, or the view's
    // indexes no longer match the rows.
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
// The last argument is ignored; the change goes to the model whatever its value.
void CTabulorixCtrl::OnCellChanged(int row, int column, bool) {
    m_pModel->TreeCellChanged(row, column);
}
void CTabulorixCtrl::OnRowChanged(int row) {
    m_pModel->TreeRowChanged(row);
}

void CTabulorixCtrl::OnSelectionChanged(int row) {
    if (m_bSyncingSelection)
        return;
    // setCurrentIndex runs currentChanged before it returns. With the flag set, that call does not
    // write the row back to the tree. A row outside the model, such as -1, clears the current
    // index instead.
    m_bSyncingSelection = true;
    if (row >= 0 && row < m_pModel->rowCount())
        setCurrentIndex(m_pModel->index(row, 0));
    else if (selectionModel())
        selectionModel()->clearCurrentIndex();
    m_bSyncingSelection = false;
    viewport()->update();
}

void CTabulorixCtrl::OnRedrawLocked(bool locked) {
    // Locks are not counted here: the first call with false turns painting on again. Paint
    // requests made while updates are off are lost, so unlocking repaints the whole viewport.
    viewport()->setUpdatesEnabled(!locked);
    m_pHeader->setUpdatesEnabled(!locked);
    if (!locked)
        viewport()->update();
}

void CTabulorixCtrl::OnColumnChanged(int column) {
    m_pModel->TreeColumnChanged(column);
    const SGridColumn* c = m_tree.GetColumn(column);
    if (c && column < m_pHeader->count() && m_pHeader->sectionSize(column) != c->nWidth)
        m_pHeader->resizeSection(column, c->nWidth);
}

void CTabulorixCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    // An invalid index, as when the current row is cleared, is not passed on, so the tree keeps
    // its selected row.
    if (m_bSyncingSelection || !current.isValid())
        return;
    m_bSyncingSelection = true;
    m_tree.SetSelectedRow(current.row());
    m_bSyncingSelection = false;
    viewport()->update();
}

// ---------------------------------------------------------------- row geometry and painting

void CTabulorixCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The option supplies only the top and the height. The left edge is that of section 0 and
    // turns negative when scrolled: 50 pixels to the right gives -50. The base drawRow is not
    // called, so Qt adds no branches or cells of its own.
    const QRect bounds(m_pHeader->sectionViewportPosition(0), option.rect.top(), m_pHeader->length(),
                       option.rect.height());
    m_pDelegate->DrawItem(painter, index.row(), bounds, viewport()->rect());
}

QRect CTabulorixCtrl::RowRect(int row) const {
    // A row out of range gives a null rectangle, which callers test with isNull(). A row scrolled
    // out of view still has a rectangle, lying outside the viewport.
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
    // The extra row covers a partly shown one at the bottom. With a height of 210 and rows of 20
    // this gives 11, so from top row 5 the loop tests rows 5 to 15. The max avoids a division by
    // zero.
    const int perPage = viewport()->height() / std::max(1, RowHeight()) + 1;
    const int last = std::min(m_tree.GetRowCount(), top.row() + perPage);
    for (int row = top.row(); row < last; ++row) {
        const QRect r = RowRect(row);
        if (point.y() < r.top() || point.y() > r.bottom())
            continue;
        int x = m_pHeader->sectionViewportPosition(0);
        for (int v = 0; v < m_pHeader->count(); ++v) {
            const int column = m_pHeader->logicalIndex(v);
            const int width = m_pHeader->sectionSize(column);
            // The right edge belongs to the next column, and a column of zero width never matches.
            if (point.x() >= x && point.x() < x + width) {
                // A column at x 180 with width 100 in a viewport 250 wide yields a width of 70.
                // Both outputs are optional and stay untouched when the result is -1.
                if (rect)
                    *rect = QRect(x, r.top(), std::min(x + width, viewport()->width()) - x, r.height());
                if (subItem)
                    *subItem = column - 1;
                return row;
            }
            x += width;
        }
        // The row was found but the point lies beside its columns; unlike HitTest, this counts as
        // no hit.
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
    const QRect r = CellRect(row, COL_CATEGORY);
    if (!r.isNull())
        viewport()->update(r);
}

void CTabulorixCtrl::InvalidateItemSign(const CTreeItem* node) {
    const SListRow* row = node ? m_tree.GetListRow(node->m_nRow) : nullptr;
    if (!row)
        return;
    const QRect bounds = RowRect(node->m_nRow);
    // With a sign width of 16, indent 2 and bounds at 0, the left edge is 2 * 16 - 18 = 14. The
    // step below moves it to 10 while the right edge stays, widening the area to 20. At indent 1
    // the left edge is -2 and remains so.
    QRect icon(bounds.left() + row->nIndent * m_tree.m_nSignWidth - 18, bounds.top(), m_tree.m_nSignWidth,
               bounds.height());
    if (icon.left() - 4 > 4)
        icon.setLeft(icon.left() - 4);
    viewport()->update(icon);
}

void CTabulorixCtrl::EnsureVisible(int row, bool partial) {
    if (row < 0 || row >= m_tree.GetRowCount())
        return;
    const QRect r = RowRect(row);
    // Any visible part is enough here: in a viewport 200 high, a row from 190 to 209 is left
    // alone, while without partial it is scrolled fully into view.
    if (partial && r.bottom() >= 0 && r.top() < viewport()->height())
        return;
    scrollTo(m_pModel->index(row, 0), QAbstractItemView::EnsureVisible);
}

int CTabulorixCtrl::HitTest(QPoint point, int* column) const {
    // The column depends on x alone, so it can be valid when no row is hit, and -1 when a row is.
    // A point below the last row gives -1 as the row.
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

QPixmap CTabulorixCtrl::RowIcon(int image, int size) const {
    return CIconTable::Icon(image, size);
}

int CTabulorixCtrl::GetItemImage(CTreeItem* node) {
    CItemInfo* info = m_tree.GetItemInfo(node);
    if (!info)
        return -1;
    SItemImageQuery q;
    q.bGroup = m_tree.IsRootItem(node);
    q.nCategory = m_tree.GetCategory(node);
    q.bCollapsed = node->m_bCollapsed != 0;
    q.bHasChildren = node->HasChildren();
    q.bLiveView = m_tree.m_nShownPeriod == 0;
    if (q.bGroup && q.nCategory == CAT_TARVELIN) {
        const int group = m_tree.GetGroupIndex(node);
        // Only indexes 0 to 7 are looked up; for others the query keeps its default node count.
        // The mask takes the low 16 bits, so 0x00020003 counts as 3.
        if (group >= 0 && group < 8)
            q.nAdapterNodes = m_tree.GetAdapterKind(node) == ADAPTER_USB ? gTVS.g_USBAdapters[group].nNodes & 0xFFFF
                                                                         : gTVS.g_TLNAdapters[group].nNodes & 0xFFFF;
    }
    q.bGsmModem = HasFact(0x100);
    if (!q.bGroup) {
        q.nType = m_tree.GetItemType(node);
        q.nVariant = m_tree.GetItemVariant(node);
    }
    const int image = ItemImageIndex(q, [](int t, int v) { return KindImage(t, v); });
    // The image is remembered in the node's record. When the rule answers -1, the last remembered
    // image is returned, so this call both reads and updates the record.
    if (image != -1)
        info->m_nImage = image;
    return info->m_nImage;
}

std::uint32_t CTabulorixCtrl::ViewMask() const {
    const int view = gTVS.nViewType;
    // A view number outside the table sets all 32 bits, so no column is masked out.
    return (view >= 0 && view < kViewTypes) ? gTVS.g_ViewState[view].dwVisibleColumns : 0xFFFFFFFFu;
}

int CTabulorixCtrl::IsCellEditable(int row, int subItem) const {
    SCellEditQuery q;
    q.nRow = row;
    q.nSubItem = subItem;
    // subItem is the column number minus 1, hence the -1 on the constants. For the two scale
    // columns and for negative rows the record is not looked up, and the rule decides with the
    // query's defaults.
    if (row >= 0 && subItem != COL_SCALE_START - 1 && subItem != COL_SCALE_END - 1) {
        CTreeItem* node = m_tree.GetTreeItem(row);
        const CItemInfo* info = m_tree.GetItemInfo(node);
        if (!info)
            return 0;
        q.bHasRecord = true;
        // The category comes from the root of the node's branch, whereas type, variant and channel
        // come from the node itself.
        q.nCategory = m_tree.GetCategory(m_tree.GetRootOf(node));
        q.nType = m_tree.GetItemType(node);
        q.nVariant = m_tree.GetItemVariant(node);
        q.nChannel = m_tree.GetChannelIndex(node);
        q.nCaps = info->m_nCaps;
        q.bStored = m_tree.m_nShownPeriod != 0;
        q.nViewType = gTVS.nViewType;
    }
    return IsCellEditableRule(q);
}

std::string CTabulorixCtrl::FitTextToWidth(const QFontMetrics& fm, const std::string& text, int width, int offset,
                                           bool leave) const {
    // The leading :: picks the free function; without it the name would find this member. The
    // piece to measure is passed with its length because a string_view need not end in a zero.
    // Pass the metrics of the font that will draw the text, since bold text is usually wider.
    return ::FitTextToWidth(text, width, offset, leave, [&fm](std::string_view s) {
        return fm.horizontalAdvance(QString::fromUtf8(s.data(), static_cast<int>(s.size())));
    });
}

void CTabulorixCtrl::resizeEvent(QResizeEvent* e) {
    QTreeView::resizeEvent(e);
}
