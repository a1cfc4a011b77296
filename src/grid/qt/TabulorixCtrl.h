#pragma once
// CTabulorixCtrl: the tree-grid widget. It shows a grid's tree (CTabulorixTree) that its owner
// creates and keeps alive for the widget's lifetime: a flat model over the shown-row list, rows
// painted whole by the row delegate (tree lines, expand sign, icon, check box, label and the
// cells), a header with the sort arrow, the column chooser and the column rules of the views,
// the in-place editors, and the keyboard and mouse handling of the grid. The grid subclasses
// (main grid, port grid, meter-register grid) derive from it and override its virtual
// operations; what the tree does on its own (copying records, the before and after operations of
// expanding and collapsing) the tree's own subclass overrides.
//
// Code files: TabulorixCtrl.cpp (set-up, tree listener, row geometry, cell state),
// TabulorixCtrlColumns.cpp (column sets and header), TabulorixCtrlEditors.cpp (in-place editors,
// slider), TabulorixCtrlInput.cpp (keys and mouse), TabulorixCtrlDrag.cpp (drag and drop).
//
// Rows are rows of the shown-row list; columns are grid columns (0 = item text, n = sub-item
// n-1). The header's order is the column order (columns are not moved), so a display position
// is a column number.

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QTreeView>
#include <memory>
#include <string>

#include <QMenu>

#include "grid/CellEditEnd.h"
#include "grid/CellOpening.h"
#include "grid/GridActions.h"
#include "grid/GridKeyCommands.h"
#include "grid/GridSelection.h"
#include "grid/TabulorixTree.h"
#include "grid/qt/CellEditors.h"
#include "widgets/qt/ColorChooser.h"

class CGridModel;
class CRowDelegate;
class CGridHeader;

class CTabulorixCtrl : public QTreeView, public ITreeGridListener, public ICellEditorOwner, public IGridSelection {
    Q_OBJECT
public:
    // tree must outlive the widget. Creating a grid sets the ascending sort order.
    explicit CTabulorixCtrl(CTabulorixTree& tree, QWidget* parent = nullptr);
    ~CTabulorixCtrl() override;

    CTabulorixTree& Tree() const override { return m_tree; }
    // What the grid's slider and status-SMS commands do to the tree.
    CGridActions& Actions() { return m_actions; }

    CGridModel* GridModel() const { return m_pModel; }
    CGridHeader* GridHeader() const { return m_pHeader; }

    // The window that receives the grid's program messages (the parent unless set).
    void SetMessageTarget(QObject* target) { m_pMessageTarget = target; }
    QObject* MessageTarget() const;

    // Where ended edits go (the cell-edit commit); the default sink only records them.
    void SetEditSink(ICellEditSink* sink) { m_pEditSink = sink ? sink : &m_DefaultSink; }
    CRecordingEditSink& DefaultEditSink() { return m_DefaultSink; }

    // Check boxes of the rows (the list's check-box style).
    void EnableCheckBoxes(bool on) { m_bCheckBoxes = on; }
    bool CheckBoxesEnabled() const { return m_bCheckBoxes; }

    // The row height follows the font.
    int RowHeight() const;

    // Batch of cell changes (one refresh pass); nests.
    void BeginRefreshBatch();
    void EndRefreshBatch();

    // ---- virtual operations of the grid ----
    virtual int GetIconIndex(CTreeItem* node);
    // The picture of a row or cell image index at size x size pixels; grids with an image list
    // of their own override it (the base draws the program's icon table).
    virtual QPixmap RowIcon(int image, int size) const;
    virtual std::uint32_t GetFocusCellColor() { return 0xFFC0C0; }
    virtual void OnCellLButtonDown(Qt::KeyboardModifiers mods, QPoint point, int row, int column);
    virtual int OnBeforeExpandAll(CTreeItem*, int) { return 1; }
    virtual int OnBeforeCollapseKey(CTreeItem*, int) { return 1; }
    virtual int OnBeforeExpandKey(CTreeItem*, int) { return 1; }
    virtual int OnDeleteKey() { return 0; }
    virtual int OnInsertKey() { return 0; }
    virtual int OnReInitKey();
    virtual int OnF10Key() { return 0; }
    virtual int OnReturnKey() { return 0; }
    virtual int OnItemLButtonDown(int /*row*/, int /*column*/) { return 1; }
    // Refresh pass (F5), status SMS (F11) and the instrument window of a row: the subsystems
    // that own them override these; the base does nothing.
    virtual void OnRefreshKey() {}
    virtual void SendStatusSMS(const std::string& /*extra*/) {}
    virtual void OpenInstrument(int /*row*/, int /*column*/, QPoint /*screenPoint*/) {}
    // A check bit of a row changed; subclasses mirror it into device records (wireless M-Bus).
    virtual void OnRowCheckChanged(CTreeItem* /*node*/, bool /*checked*/) {}

    // ---- row icons and cell state ----
    int GetItemImage(CTreeItem* node);
    int IsCellEditable(int row, int subItem) const;
    std::uint32_t ViewMask() const;

    // ---- column sets and header ----
    void ApplyViewColumns(int view);
    void AdjustColumnLayout(int view);
    int GetColumnsWidth(int view, bool withBar) const;
    int GetColumnOrderIndex(int column) const;
    int GetListExtent(QRect* rect) const;
    void EnsureColumnVisible(int column);
    // The sort arrow on column and the alignment of every heading for a view kind (5: all
    // right aligned; else by ColumnAlignment, heading 2 left as it is). 1, or 0 without header.
    int SetSortIcon(int column, int kind);
    void SetSortIcon(int column); // for the current view type
    std::string FitTextToWidth(const QFontMetrics& fm, const std::string& text, int width, int offset,
                               bool leave) const;
    void OnHdnItemClick(int column);
    void OnHdnItemDblclick(int column);
    void OnHdnDividerDblclick(int column);
    bool OnHdnTrack(int column, int newWidth, bool leftButton);
    bool OnHdnBeginTrack(int column, bool leftButton);
    void OnHdnEndTrack(int column, int newWidth);
    // Builds the column chooser menu (for tests) and runs it at the screen point.
    std::unique_ptr<QMenu> BuildColumnChooser(bool shiftCtrl);
    void OnNmRclick(QPoint screenPoint, int headerItem);
    void ApplyChooserCommand(int command, int headerItem);
    // The slider moved (from the slider editor): the selected row's output request and value.
    void OnHScrollSlider(int position);

    // ---- editors ----
    QWidget* StartCellEdit(int row, int column);
    QWidget* StartDateTimeEdit(int row, int column);
    QWidget* StartComboEdit(int row, int column);
    QWidget* StartSliderEdit(int row, int column, int value, int maximum);
    void ShowColorChooser(int row, QPoint point);
    QWidget* ActiveEditor() const { return m_pEditor; }
    CColorChooser* ColorChooser() const { return m_pColorChooser; }

    // ---- keyboard and mouse ----
    int HandleRowClick(QPoint point, Qt::KeyboardModifiers mods);
    // Runs the command of a key; false when the list's own navigation is to move the selection.
    bool HandleGridKey(int key, Qt::KeyboardModifiers mods);
    // ---- IGridCommands: a grid command as its key runs it ----
    void RunCommand(EGridCommand command) override;
    void PostCommand(EGridCommand command) override;
    // ---- IGridSelection: what charts, printing and instruments ask of the grid ----
    void RedrawRows() override;
    void TakeFocus() override;
    int ColumnAt(int position) const override;
    int TextWidth(const std::string& text) const override;
    std::int64_t SendGridMessage(std::uint32_t message, std::uint64_t wParam, std::uint32_t lParam) override;
    void PostGridMessage(std::uint32_t message, std::uint64_t wParam, std::uint32_t lParam) override;
    // Asks for a rebuild of the device tree: once the current event is done, the grid runs its
    // rebuild command (as F9 does), unless a drag is in progress.
    void PostRebuildRequest();
    void CopyRowToClipboard();
    // The cell under a viewport point: row (or -1) and column (or -1).
    int HitTest(QPoint point, int* column) const;
    // The rectangle of a row in viewport coordinates, and of one cell.
    QRect RowRect(int row) const;
    QRect CellRect(int row, int column) const;
    // The row under a point among the rows on the page, or -1; rect gets the cell (cut at the
    // client area's right edge) and subItem the column minus 1.
    int CellRectFromPoint(QPoint point, QRect* rect, int* subItem) const;
    // Repaints of a row, a node's row, a row's label and a node's expand sign.
    void InvalidateRow(int row);
    void InvalidateItem(const CTreeItem* node);
    void InvalidateRowLabel(int row);
    void InvalidateItemSign(const CTreeItem* node);
    // Scrolls the row into view (partial: a partly shown row is enough).
    void EnsureVisible(int row, bool partial);

    // ---- drag and drop of a switch onto a timer row ----
    bool BeginRowDrag(int row);
    // The picture that follows the pointer while a row is dragged: icon half blended and the
    // item text; null when the row has no node.
    virtual QPixmap CreateRowDragImage(int row);
    void DragMove(QPoint point, Qt::MouseButtons buttons);
    void DragDrop();
    void DragTimerTick();
    bool IsDragging() const override { return m_bDragging != 0; }

    // Members the drawing and the handlers share.
    int m_nDragSourceRow = -1;
    int m_nDropTargetRow = -1;
    int m_bDragging = 0;
    int m_bDblClickEdit = 0;
    std::uint32_t m_crChooserStart = 0;

    // ---- listener of the tree ----
    void OnBeginInsertRows(int first, int count) override;
    void OnEndInsertRows() override;
    void OnBeginRemoveRows(int first, int count) override;
    void OnEndRemoveRows() override;
    void OnBeginResetRows() override;
    void OnEndResetRows() override;
    void OnCellChanged(int row, int column, bool invalidate) override;
    void OnRowChanged(int row) override;
    void OnSelectionChanged(int row) override;
    void OnRedrawLocked(bool locked) override;
    void OnColumnChanged(int column) override;

    // ---- editor owner ----
    QWidget* EditorGrid() override { return this; }
    void EditorEnded(const SEndLabelEdit& edit) override;
    void EditorSliderMoved(int position) override { OnHScrollSlider(position); }
    void EditorNextCell() override { PostCommand(GRIDCMD_NEXT_CELL); }

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    bool event(QEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void resizeEvent(QResizeEvent* e) override;

protected:
    // An in-place editor opened by a subclass: the grid treats it as its own.
    void SetActiveEditor(QWidget* editor) { m_pEditor = editor; }

private:
    void PostChartRefresh();
    void StoreCollapsedBit(int category, bool collapsed);
    bool PlaceEditor(int row, int column, QRect& rc);
    void ToggleRowCheck(int row);
    void UpdateCursor(QPoint point);
    // The commands of the keys (TabulorixCtrlInput.cpp).
    bool OpenFocusCell();
    // The selection one step on as the list's own arrow keys move it.
    void StepSelection(CursorAction action);
    void MoveFocusLeft();
    void MoveFocusRight();
    void ToggleSelectedCheck();
    void ExpandSelectedAll();
    void ExpandSelected();
    void CollapseSelected();
    void SendStatusSmsCommand();
    // What Return and a double click open, for a data row and column.
    SCellOpenQuery CellOpenQuery(int row, int column) const;
    void OpenCell(ECellOpening opening, int row, int column, QPoint point, Qt::KeyboardModifiers mods);
    void OnNmDblclk(QPoint point, Qt::KeyboardModifiers mods);
    void OnLButtonDown(QPoint point, Qt::KeyboardModifiers mods);
    void StorePortCheck(int row, int view);

    CTabulorixTree& m_tree;
    CGridActions m_actions;
    CGridModel* m_pModel = nullptr;
    CRowDelegate* m_pDelegate = nullptr;
    CGridHeader* m_pHeader = nullptr;
    QPointer<QObject> m_pMessageTarget;
    CRecordingEditSink m_DefaultSink;
    ICellEditSink* m_pEditSink = &m_DefaultSink;
    QPointer<QWidget> m_pEditor;
    QPointer<CColorChooser> m_pColorChooser;
    QTimer m_DragScrollTimer;
    QPoint m_ptPress;
    bool m_bPressed = false;
    bool m_bCheckBoxes = false;
    bool m_bSyncingSelection = false;
};
