#pragma once
// CSettingsDlg: the options dialog. A tab bar of eight tabs over nine pages (the notices page has
// no tab), opened on a start page and run modally. OK checks every page, fades the dialog out
// and lets only the page whose tab is selected commit. On the information page the dialog closes
// itself after 60 seconds unless the mouse moves over it.
//
// COptionsPage is the one base of the pages: fill on open, check, commit, help.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "ui/options/OptionsModel.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTimer;
class CSettingsDlg;

class COptionsPage : public QWidget {
    Q_OBJECT
public:
    COptionsPage(int page, QWidget* parent = nullptr);

    int Page() const { return m_nPage; }
    // Fills the controls (the dialog calls it once, after creating every page).
    virtual void OnInitDialog() {}
    // Takes the controls with their checks; false keeps the dialog open on this page.
    virtual bool Validate() { return true; }
    // Commits the page's settings (only the page whose tab is selected when OK is pressed);
    // false when the page refused and the dialog stays open.
    virtual bool OnOK() { return true; }
    // The help topic of the page.
    virtual void OnHelp();

    void SetDialog(CSettingsDlg* dialog) { m_pDialog = dialog; }
    CSettingsDlg* Dialog() const { return m_pDialog; }
    // The window told about committed changes (the main view), or none.
    void SetNotifyTarget(QWidget* target) { m_pNotify = target; }
    QWidget* NotifyTarget() const { return m_pNotify; }

protected:
    int m_nPage;
    CSettingsDlg* m_pDialog = nullptr;
    QWidget* m_pNotify = nullptr;
};

class CNoticesPage;

class CSettingsDlg : public QDialog {
    Q_OBJECT
public:
    // parent: the window that opened the dialog (the main view) or none; it gets the pages'
    // notifications.
    explicit CSettingsDlg(QWidget* parent = nullptr);
    ~CSettingsDlg() override;

    // 25240 and above count from 25240; shown by OnInitDialog.
    void SetStartPage(int page) { m_nCurrentPage = OptionsStartPage(page); }
    // Creates the pages and shows the start page.
    void OnInitDialog();
    void ShowPage(int page);
    int CurrentPage() const { return m_nCurrentPage; }
    // The tab that has the focus: the page that commits and the one Left/Right step from.
    int FocusedTab() const;
    COptionsPage* PageAt(int page) const;
    QTabBar* TabBar() const { return m_pTabs; }

    // OK: checks every page, fades out, lets the focused tab's page commit, ends the dialog.
    void OnOK();
    // Ends the dialog as OK does, without any page committing (mail, webcam, notices).
    void EndWithoutCommit();
    // One tick of the countdown timer (the timer calls it every second).
    void OnTimer();
    // A mouse move over the dialog's own surface.
    void OnSurfaceMouseMove();
    bool CountdownRunning() const { return m_countdown.Running(); }
    bool Ended() const { return m_bEnded; }
    const std::string& VersionText() const { return m_strVersion; }

    // Tests: the pause between fade steps (0: the fade runs at once), and a receiver of each
    // opacity set.
    static void SetFadeStepMs(int ms);
    static void SetFadeObserver(std::function<void(int opacity)> fn);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void reject() override;
    void done(int r) override;

private:
    void StepPage(int step);
    void FadeStep();
    void FinishOK();
    void SetOpacity(int alpha);
    void WatchKeys(QWidget* page);

    QWidget* m_pParentWnd;
    QTabBar* m_pTabs = nullptr;
    QStackedWidget* m_pStack = nullptr;
    QPushButton* m_pOK = nullptr;
    QPushButton* m_pCancel = nullptr;
    QPushButton* m_pHelp = nullptr;
    COptionsPage* m_apPages[kOptionsPages] = {};
    QTimer* m_pTimer = nullptr;
    QTimer* m_pFade = nullptr;
    int m_nFadeIndex = 0;
    int m_nCurrentPage = 0;
    CCloseCountdown m_countdown{true};
    std::string m_strVersion;
    bool m_bInitDone = false;
    bool m_bEnding = false;
    bool m_bEnded = false;
};

// Opens the options dialog on a page (start value as SetStartPage takes it) and runs it modally;
// parent is the main view or none. Returns the dialog's result.
int OpenSettingsDialog(QWidget* parent, int page);
// Tests: runs the prepared dialog instead of its modal loop.
void SetSettingsDialogRunner(std::function<int(CSettingsDlg&)> runner);
