#pragma once
// CTabulVw: the main view. It owns the live grid, and the stored-day and year grids once they
// are needed, shows exactly one of them over its whole area, applies the view types (column
// set, collapsed categories, window rectangle and title) and answers the program messages
// addressed to it. Its teardown is called by the frame's close, so the adapters stop before the
// grids go.

#include <QWidget>
#include <memory>
#include <string>

#include "ui/UiHooks.h"

class QStackedLayout;
class CMainFrame;
class CTabulorixDoc;
class CPipe;

class CTabulVw : public QWidget {
    Q_OBJECT
public:
    CTabulVw(CMainFrame& frame, CTabulorixDoc& doc, const SUiHooks& hooks, QWidget* parent = nullptr);
    ~CTabulVw() override;

    // The view's creation after the frame's: categories from the device counters, the device
    // tree, the view type. 0 on success.
    int OnCreate();
    // Stops the web server and the adapters, deletes the grids, stops the sound meter, waits for the port tests, stops
    // the keep-alive thread, releases the chart objects. Once; the destructor calls it when nobody did.
    void Teardown();

    void SetViewMode(int type);
    void OnUpdateTitle();
    // A view command: 1 when it is one of the view's.
    int OnCommand(int id);
    // Enabled and checked state of a view command; false when the view has no such command.
    bool UpdateCommand(int id, bool& enabled, bool& checked) const;

    CLiveTabulorixCtrl* VisibleList() const { return m_pVisibleList; }
    CLiveTabulorixCtrl* TodayList() const { return m_pTodayList; }
    CTabulorixTree* TodayTree() const { return m_today.pTree.get(); }

    // Members of the view, in the order of its record.
    int m_bPrevDayAvailable = 0;
    int m_bNextDayAvailable = 0;
    int m_nLastDaySel = 0;

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

private:
    void ShowList(CLiveTabulorixCtrl* list);

    CMainFrame& m_frame;
    CTabulorixDoc& m_doc;
    const SUiHooks& m_hooks;
    QStackedLayout* m_pStack = nullptr;
    SViewGrid m_today, m_historyDay, m_year;
    CLiveTabulorixCtrl* m_pVisibleList = nullptr;
    CLiveTabulorixCtrl* m_pTodayList = nullptr;
    CLiveTabulorixCtrl* m_pHistoryDayList = nullptr;
    CLiveTabulorixCtrl* m_pYearList = nullptr;
    QWidget* m_pLineChart = nullptr;
    std::string m_szShownDayPath;
    std::string m_szShownYearPath;
    QWidget* m_pClassChart = nullptr;
    QWidget* m_p3DChart = nullptr;
    std::unique_ptr<CPipe> m_pSoundIn; // the sound level meter, for the view's whole life
    bool m_bTornDown = false;
};
