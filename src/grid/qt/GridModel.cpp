/*
 * Presents the rows and columns of a CTabulorixTree to Qt's views as a flat table, reading each
 * value from the tree on demand. The tree reports its changes through the Tree... methods, which
 * become the matching model signals; row changes and resets need the Begin call before the tree
 * changes and the End call after. Between BeginBatch and EndBatch changed cells are gathered into
 * one rectangle, which Flush sends as a single signal. m_nColumns is the column count the views
 * have been told of, which can briefly differ from the tree's.
 */
#include "grid/qt/GridModel.h"

#include <algorithm>

#include "grid/TabulorixTree.h"

CGridModel::CGridModel(CTabulorixTree& tree, QObject* parent)
    : QAbstractTableModel(parent), m_Tree(tree), m_nColumns(tree.GetColumnCount()) {}

int CGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_Tree.GetRowCount();
}

int CGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_nColumns;
}

QVariant CGridModel::data(const QModelIndex& index, int role) const {
    // Checked against the tree's present rows and the announced columns, since a view may still
    // hold an index from before a change.
    if (!index.isValid() || index.row() >= m_Tree.GetRowCount() || index.column() >= m_nColumns)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(m_Tree.GetRowText(index.row(), index.column()));
    case Qt::TextAlignmentRole: {
        const SGridColumn* c = m_Tree.GetColumn(index.column());
        const int format = c ? c->nFormat : LVCFMT_LEFT;
        const Qt::Alignment h = format == LVCFMT_RIGHT    ? Qt::AlignRight
                                : format == LVCFMT_CENTER ? Qt::AlignHCenter
                                                          : Qt::AlignLeft;
        return static_cast<int>(h | Qt::AlignVCenter);
    }
    // Only column 0 has a check box; the empty value elsewhere makes the view draw none. A row
    // that is not found counts as unchecked.
    case Qt::CheckStateRole:
        if (index.column() == 0) {
            const SListRow* r = m_Tree.GetListRow(index.row());
            return (r && r->bChecked) ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    default:
        return {};
    }
}

QVariant CGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= m_nColumns)
        return {};
    const SGridColumn* c = m_Tree.GetColumn(section);
    if (!c)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(c->strHeading);
    if (role == Qt::ToolTipRole)
        return QString::fromStdString(c->strToolTip.empty() ? c->strHeading : c->strToolTip);
    if (role == Qt::TextAlignmentRole) {
        const Qt::Alignment h = c->nFormat == LVCFMT_RIGHT    ? Qt::AlignRight
                                : c->nFormat == LVCFMT_CENTER ? Qt::AlignHCenter
                                                              : Qt::AlignLeft;
        return static_cast<int>(h | Qt::AlignVCenter);
    }
    return {};
}

// Neither editable nor user-checkable, so the view does not open an editor or toggle the check box
// on its own.
Qt::ItemFlags CGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void CGridModel::TreeBeginInsertRows(int first, int count) {
    // Gathered changes go out first, because their row numbers hold only until the rows shift.
    Flush();
    // Qt wants the first and last new row, both included: 2 rows at 3 are announced as 3 to 4.
    beginInsertRows(QModelIndex(), first, first + count - 1);
}

void CGridModel::TreeEndInsertRows() {
    endInsertRows();
}

void CGridModel::TreeBeginRemoveRows(int first, int count) {
    // Sent while the old numbering still holds; afterwards a gathered row could be another one or
    // be gone.
    Flush();
    beginRemoveRows(QModelIndex(), first, first + count - 1);
}

void CGridModel::TreeEndRemoveRows() {
    endRemoveRows();
}

void CGridModel::TreeBeginReset() {
    m_nTop = -1; // a reset repaints everything
    beginResetModel();
}

void CGridModel::TreeEndReset() {
    // The column count may change in a reset without a separate signal, as the views read
    // everything anew.
    m_nColumns = m_Tree.GetColumnCount();
    endResetModel();
}

void CGridModel::TreeCellChanged(int row, int column) {
    if (row < 0 || row >= m_Tree.GetRowCount() || column < 0 || column >= m_nColumns)
        return;
    if (m_nBatch > 0) {
        // A negative m_nTop means that nothing is gathered yet. The rectangle then grows to cover
        // each cell: (2, 5) and (7, 1) give rows 2 to 7 and columns 1 to 5, which also repaints
        // unchanged cells between them.
        if (m_nTop < 0) {
            m_nTop = m_nBottom = row;
            m_nLeft = m_nRight = column;
        } else {
            m_nTop = std::min(m_nTop, row);
            m_nBottom = std::max(m_nBottom, row);
            m_nLeft = std::min(m_nLeft, column);
            m_nRight = std::max(m_nRight, column);
        }
        return;
    }
    ++m_nDataChanged;
    const QModelIndex i = index(row, column);
    emit dataChanged(i, i, {Qt::DisplayRole});
}

void CGridModel::TreeRowChanged(int row) {
    if (row < 0 || row >= m_Tree.GetRowCount() || m_nColumns == 0)
        return;
    if (m_nBatch > 0) {
        // The two end cells are enough, as the rectangle takes in all columns between them.
        TreeCellChanged(row, 0);
        TreeCellChanged(row, m_nColumns - 1);
        return;
    }
    ++m_nDataChanged;
    emit dataChanged(index(row, 0), index(row, m_nColumns - 1));
}

// Tells what happened by comparing the tree's column count with the announced one. From 6 to 8 at
// column 2, columns 2 to 3 are announced as inserted; from 8 to 6 at column 2, the same two as
// removed. m_nColumns changes between the begin and end calls, as Qt expects. With equal counts
// only the heading is refreshed.
void CGridModel::TreeColumnChanged(int column) {
    const int count = m_Tree.GetColumnCount();
    if (count > m_nColumns) {
        // The tree tells after the column was added: announce it at its place.
        Flush();
        const int first = std::clamp(column, 0, m_nColumns);
        beginInsertColumns(QModelIndex(), first, first + count - m_nColumns - 1);
        m_nColumns = count;
        endInsertColumns();
        return;
    }
    if (count < m_nColumns) {
        // The tree tells after the column was removed.
        Flush();
        const int first = std::clamp(column, 0, m_nColumns - 1);
        const int last = std::min(first + m_nColumns - count - 1, m_nColumns - 1);
        beginRemoveColumns(QModelIndex(), first, last);
        m_nColumns = count;
        endRemoveColumns();
        return;
    }
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void CGridModel::BeginBatch() {
    ++m_nBatch;
}

// Batches may be nested; only the outermost end sends the changes, and an end without a begin is
// ignored.
void CGridModel::EndBatch() {
    if (m_nBatch > 0 && --m_nBatch == 0)
        Flush();
}

void CGridModel::Flush() {
    if (m_nTop < 0)
        return;
    const int rows = m_Tree.GetRowCount();
    // Clipped to what the table holds now: rows 4 to 9 gathered with 6 rows left become 4 to 5. If
    // nothing remains, no signal is sent.
    const int top = m_nTop, bottom = std::min(m_nBottom, rows - 1);
    const int left = m_nLeft, right = std::min(m_nRight, m_nColumns - 1);
    // Emptied before the signal goes out, so a change reported by one of its receivers starts a
    // new rectangle.
    m_nTop = m_nBottom = m_nLeft = m_nRight = -1;
    if (bottom < top || right < left)
        return;
    ++m_nDataChanged;
    emit dataChanged(index(top, left), index(bottom, right), {Qt::DisplayRole});
}
