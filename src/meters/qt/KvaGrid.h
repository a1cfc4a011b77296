#pragma once
// CMyKvaGrid: the register grid of the meter-register manager. One row per billing period (the
// current month as the root, the earlier periods below it), one column per billing register.
// It refreshes its cells from the meter record 500 ms after each refresh ended, rewriting only
// cells whose text changed, and closes its dialog when the meter reports failures.

#include <QTimer>
#include <functional>
#include <string>

#include "grid/TabulorixTree.h"
#include "grid/qt/TabulorixCtrl.h"
#include "meters/KvaTable.h"

// The grid's tree: rows are not copied between grids.
class CKvaTree : public CTabulorixTree {
public:
    std::unique_ptr<CItemInfo> CopyItemInfo(const CItemInfo&) override { return nullptr; }
};

// What the grid needs of its dialog.
struct SKvaGridHost {
    // The check boxes and factors as the dialog shows them, after it read its controls and
    // clamped the meter's factors.
    std::function<SKvaView()> readView;
    // Closes the dialog as its "Ok" does.
    std::function<void()> close;
    // Where the export goes: a path chosen by the user, or "" when cancelled.
    std::function<std::string(const std::string& suggested)> chooseExportPath;
};

class CMyKvaGrid : public CTabulorixCtrl {
    Q_OBJECT
public:
    CMyKvaGrid(CKvaTree& tree, SKvaGridHost host, QWidget* parent = nullptr);
    ~CMyKvaGrid() override;

    // Builds columns and rows for the meter and starts the refresh; nothing while the start-up
    // search runs.
    void FillKvaGrid(int meter);
    // Recomputes the cells from the meter record.
    void RefreshKvaGrid();
    // Writes the grid's column layout and rows to a workbook (the context menu's export).
    void ExportKvaGridXls();

    // The refresh timer (single shot, re-armed after each refresh).
    QTimer& RefreshTimer() { return m_timer; }
    int Meter() const { return m_nMeter; }

    int GetIconIndex(CTreeItem* node) override;
    std::uint32_t GetFocusCellColor() override { return 0xC0; }

    // The context menu at a viewport point (for tests: returns it without running it).
    std::unique_ptr<QMenu> BuildContextMenu(QPoint viewportPoint);

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    SKvaGridHost m_host;
    QTimer m_timer;
    int m_nMeter = 0;
    int m_bDragImage = 1;
};
