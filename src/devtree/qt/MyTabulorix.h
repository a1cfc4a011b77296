#pragma once
// CMyTabulorix: the tree grid of the main view. The live grid shows the device tree (built by
// CDeviceTree); stored-day grids show a day folder. On top of the live grid's behaviour it makes
// the keys act on devices: Delete removes an offline device or an added Kalendro entry with its
// settings, Insert adds a Kalendro entry, F9 rebuilds, F10 runs yesterday's new-day command.
// What those commands do to the tree is CMainGridActions'; the widget repaints and retitles.

#include <functional>

#include "devtree/MainGridActions.h"
#include "grid/qt/LiveTabulorixCtrl.h"

class CMyTabulorix : public CLiveTabulorixCtrl {
    Q_OBJECT
public:
    // tree must outlive the widget; shownPeriod 0 is the live grid.
    CMyTabulorix(CTabulorixTree& tree, QWidget* parent = nullptr, int shownPeriod = 0);
    ~CMyTabulorix() override;

    // What F9 does on a stored-day grid: that day is built again (nothing is saved).
    void SetStoredDayRebuild(std::function<void()> rebuild) { m_storedDayRebuild = std::move(rebuild); }
    // Stops the web server before the live grid's rows go (its clients read them).
    void SetWebServerStop(std::function<void()> stop) { m_webServerStop = std::move(stop); }

    std::uint32_t GetFocusCellColor() override { return 0xFF0000; }
    int GetIconIndex(CTreeItem* node) override;
    // A double click on a slider or list cell opens that editor; other cells as in every grid.
    void OnCellLButtonDown(Qt::KeyboardModifiers mods, QPoint point, int row, int column) override;
    // Return on the focus cell opens its slider or list; 1 when one opened.
    int OnReturnKey() override;
    // The in-cell editors: a drop-down of the choices (as wide as the widest plus 20 pixels), a
    // slider 0..maximum at value that becomes the grid's slider edit. Null when none opened.
    QWidget* ShowListInCell(int row, int column);
    QWidget* ShowSliderInCell(int row, int column, int value, int maximum);
    int OnDeleteKey() override;
    int OnInsertKey() override;
    // F9: 0 while a web export runs, else 1.
    int OnReInitKey() override;
    int OnF10Key() override;

    // Builds the live tree and asks for the first refresh pass and the reselection of the row
    // selected before; 1 when built.
    int BuildLiveTree();

private:
    // The slider or list editor of a cell; null when the cell has neither (or it cannot open).
    QWidget* OpenDeviceEditor(int row, int column, bool returnKey);

    CMainGridActions m_actions;
    std::function<void()> m_storedDayRebuild;
    std::function<void()> m_webServerStop;
};
