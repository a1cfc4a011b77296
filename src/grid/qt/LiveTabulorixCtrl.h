#pragma once
// The tree-grid widget with the grid's live behaviour: the once-a-second refresh pass (a
// single-shot timer that runs the grid's refresh command, F5, and is re-armed after each pass;
// the spacing is measured on the program clock's monotonic count), the
// commit of in-place edits, the handlers of the program messages, the status SMS of the F11 key,
// the instrument windows of rows and the cell tooltips. The main grid derives from it.

#include <QTimer>
#include <memory>

#include "core/foundation/Clock.h"
#include "grid/CellEditCommit.h"
#include "grid/GridMessages.h"
#include "grid/GridView.h"
#include "grid/RefreshScheduler.h"
#include "grid/qt/TabulorixCtrl.h"

class CPowerEventSource;

class CLiveTabulorixCtrl : public CTabulorixCtrl, public IGridView {
    Q_OBJECT
public:
    // The refresh timer runs only for a grid created on the live day (shownPeriod 0, which is
    // set on the tree). tree must outlive the widget.
    explicit CLiveTabulorixCtrl(CTabulorixTree& tree, QWidget* parent = nullptr, int shownPeriod = 0);
    ~CLiveTabulorixCtrl() override;

    static constexpr int kRefreshMs = 1000;
    // Under a refresh gate (the stepped test clock) the timer looks this often whether a pass is
    // asked for, and runs it then.
    static constexpr int kGatedPollMs = 20;

    CRefreshPass& RefreshPass() { return m_pass; }
    CCellEditCommit& EditCommit() { return m_commit; }
    CGridMessages& Messages() { return m_messages; }
    bool IsRefreshTimerActive() const { return m_refreshTimer.isActive(); }
    // The wait the refresh timer was last armed with.
    int RefreshTimerIntervalMs() const { return m_refreshTimer.interval(); }
    // The refresh timer's handler: runs the pass when a second has passed on the program clock
    // since the last one ended (a coarse timer may fire a little early: it then waits the rest),
    // and re-arms the timer. Under a refresh gate it runs a pass as soon as the gate asks for one.
    void OnRefreshTimer();

    // ---- the grid's keys ----
    void OnRefreshKey() override;
    void SendStatusSMS(const std::string& extra) override;
    void OpenInstrument(int row, int column, QPoint screenPoint) override;

    // ---- IGridView ----
    void RequestRebuild() override { PostRebuildRequest(); }
    void RepaintNow() override;
    void EnsureRowVisible(int row) override;
    void EnsureColumnVisible(int column) override { CTabulorixCtrl::EnsureColumnVisible(column); }
    void ApplyViewColumns(int viewType) override;
    void PostToParent(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) override;
    void PostToMainWindow(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) override;
    bool IsKeyHeld(int vk) override;

protected:
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    CRefreshPass m_pass;
    CCellEditCommit m_commit;
    CGridMessages m_messages;
    QTimer m_refreshTimer;
    std::uint64_t m_nNextPassMs = 0;             // program clock's monotonic count when the next pass is due
    CPowerEventSource* m_pPowerEvents = nullptr; // live grid only; a child object
    SPowerStatus m_lastPowerStatus;              // as the last power event reported it
};

// The view's main grid (the live day's), set by the view that shows it and cleared before it
// goes; an instrument opened while no grid holds the focus takes it as its parent.
CLiveTabulorixCtrl* MainGrid();
void SetMainGrid(CLiveTabulorixCtrl* grid);
