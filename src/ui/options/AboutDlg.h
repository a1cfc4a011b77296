#pragma once
// CAboutDlg: the window shown once the start-up hardware search has ended: the found-hardware
// summary, the version, the links and the picture. Non-modal and on top, on the UI thread; it
// counts 60 seconds down in its caption and closes itself with a fade-out unless the mouse moves
// over it. It deletes itself when closed and holds option 10 while it exists.

#include <QDialog>
#include <functional>
#include <string>

#include "ui/options/OptionsModel.h"

class QPushButton;
class QTimer;
class CHardwareInfoPanel;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    CAboutDlg();
    ~CAboutDlg() override;

    // One tick of the countdown timer (every second).
    void OnTimer();
    // A mouse move over the dialog or its texts: the countdown stops for good.
    void OnSurfaceMouseMove();
    // OK: fade out, then close.
    void OnOK();
    bool CountdownRunning() const { return m_countdown.Running(); }
    CHardwareInfoPanel* Panel() const { return m_pPanel; }

    // Tests: the pause between fade steps (0: at once) and a receiver of each opacity.
    static void SetFadeStepMs(int ms);
    static void SetFadeObserver(std::function<void(int opacity)> fn);

protected:
    void closeEvent(QCloseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void StartFade();
    void FadeStep();

    CInfoDialogMark m_mark;
    CHardwareInfoPanel* m_pPanel = nullptr;
    QPushButton* m_pOK = nullptr;
    QPushButton* m_pHelp = nullptr;
    QTimer* m_pTimer = nullptr;
    QTimer* m_pFade = nullptr;
    CCloseCountdown m_countdown{false};
    std::string m_strVersion;
    int m_nFadeStep = -1; // -1: no fade started
    bool m_bFaded = false;
};

// Queues the About dialog for the UI thread and returns 1 (the start-up search's call).
int StartAboutDlgThread();
// Shows a new About dialog at once (UI thread).
CAboutDlg* ShowAboutDialog();
