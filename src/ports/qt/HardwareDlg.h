#pragma once
// The COM-port manager (Alt+F11): a grid of the COM ports with what the search found on each,
// check boxes for the ports kept in use, and "Gerät erneut suchen" for one port; after such a
// search the "OK" button counts ten seconds down and closes the manager.

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "grid/TabulorixTree.h"
#include "grid/qt/TabulorixCtrl.h"
#include "ports/HardwareRows.h"

class QCheckBox;
class QPushButton;
class CHardwareDlg;

// What the manager needs of the program.
struct SHardwareDlgServices {
    std::function<int(int index)> startS0Thread; // when the grid goes
    std::function<int(int port)> startPortProbe;
    std::function<int(int code, int command, int extra)> help;
    // Esc: the program's normal shut-down, then the end of the process with -43.
    std::function<void()> leaveWithEsc;
    // Serial ports enumerated again before the rows are built.
    std::function<void()> enumeratePorts;
};

class CHardwareTree : public CTabulorixTree {
public:
    std::unique_ptr<CItemInfo> CopyItemInfo(const CItemInfo& info) override;
};

class CMyHardwareGrid : public CTabulorixCtrl {
    Q_OBJECT
public:
    CMyHardwareGrid(CHardwareTree& tree, SHardwareDlgServices services, CHardwareDlg* dialog, QWidget* parent);
    ~CMyHardwareGrid() override; // starts the S0 threads of adapters with an id text

    void BuildPortRows();
    void UpdatePortRows();
    // One tick of timer 11: the follow-up of a probe, then the countdown on "OK".
    void OnPortTimer();
    // "Gerät erneut suchen" for a row.
    bool SearchPortAgain(int row);
    // Builds the context menu of a row (tests run it without showing it).
    std::unique_ptr<class QMenu> BuildContextMenu(int row);
    int Countdown() const { return m_nCountdown; }
    QTimer& PortTimer() { return m_timer; }

    // The in-cell choice list over a cell: as wide as the cell (or the widest choice plus 6
    // pixels), its list dropped down with the cell's text selected. Null when the cell is not
    // there.
    QWidget* ShowComboInCell(int row, int column, const std::vector<std::string>& choices);
    // Rows may be dragged while this is on (it is from the start).
    void SetRowDragging(bool on) { m_bDragRows = on ? 1 : 0; }

    int GetIconIndex(CTreeItem* node) override;
    QPixmap RowIcon(int image, int size) const override;
    std::uint32_t GetFocusCellColor() override { return 0x0000C0; }
    int OnItemLButtonDown(int row, int column) override;
    void OnCellLButtonDown(Qt::KeyboardModifiers mods, QPoint point, int row, int column) override;
    int OnReturnKey() override;
    QPixmap CreateRowDragImage(int row) override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // A double click only hits a row: it neither toggles a port a second time nor opens an
    // editor.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Esc belongs to the dialog (it leaves the program), unless a row is being dragged.
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct SRowNode {
        SPortRow row;
        CTreeItem* pNode = nullptr;
    };
    int PortOfRow(int row) const;
    SRowNode* FindRow(int port);
    void WriteRow(SRowNode& r, bool refresh);
    // True when the cell's editor is the choice list; choices gets its entries.
    bool IsComboCell(int row, int column, std::vector<std::string>& choices) const;

    CHardwareTree& m_hwTree;
    SHardwareDlgServices m_services;
    CHardwareDlg* m_pDialog;
    QTimer m_timer;
    int m_nCountdown = 10;
    int m_bDragRows = 1;
    std::int64_t m_nStartMs = 0;
    CTreeItem* m_pComRoot = nullptr;
    std::vector<SRowNode> m_rows;
};

class CHardwareDlg : public QDialog {
    Q_OBJECT
public:
    explicit CHardwareDlg(SHardwareDlgServices services, QWidget* parent = nullptr);
    ~CHardwareDlg() override;

    // "OK", "Alles gefunden", the close box: ends the dialog while Autostart is on.
    void OnManagerOK();
    bool Autostart() const { return m_bAutostart; }
    void SetAutostart(bool on) { m_bAutostart = on; }
    QPushButton* OkButton() const { return m_pOk; }
    CMyHardwareGrid* Grid() const { return m_pGrid; }
    // Centres the dialog on window, or on the screen when none is given.
    void CenterOnWindow(QWidget* window);

protected:
    void reject() override; // Esc
    void closeEvent(QCloseEvent* event) override;

private:
    SHardwareDlgServices m_services;
    CHardwareTree m_hwTree;
    CMyHardwareGrid* m_pGrid = nullptr;
    QPushButton* m_pOk = nullptr;
    bool m_bAutostart = true;
};
