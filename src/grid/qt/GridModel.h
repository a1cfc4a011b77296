#pragma once
// The item model of the tree grid: a flat table over the grid's shown-row list, one model row
// per shown node and one model column per grid column, so that model rows are list rows. The
// tree's change notifications become the model's: rows shown or hidden by expanding and
// collapsing are row inserts and removes, sorting and rebuilds are model resets, a changed cell
// is a dataChanged of that cell.
//
// Cell changes can be batched (a refresh pass changes many cells): between BeginBatch and
// EndBatch they are collected and announced at the end as one dataChanged over the rows and
// columns they touched. A structural change during a batch announces what was collected first.

#include <QAbstractTableModel>

class CTabulorixTree;

class CGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CGridModel(CTabulorixTree& tree, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // ---- from the tree's listener ----
    void TreeBeginInsertRows(int first, int count);
    void TreeEndInsertRows();
    void TreeBeginRemoveRows(int first, int count);
    void TreeEndRemoveRows();
    void TreeBeginReset();
    void TreeEndReset();
    void TreeCellChanged(int row, int column);
    void TreeRowChanged(int row);
    void TreeColumnChanged(int column);

    // Nesting batch of cell changes.
    void BeginBatch();
    void EndBatch();
    bool InBatch() const { return m_nBatch > 0; }
    // Number of dataChanged signals sent (for measurements).
    long DataChangedCount() const { return m_nDataChanged; }

private:
    void Flush();

    CTabulorixTree& m_Tree;
    int m_nColumns = 0;
    int m_nBatch = 0;
    int m_nTop = -1, m_nBottom = -1, m_nLeft = -1, m_nRight = -1; // collected cells
    long m_nDataChanged = 0;
};
