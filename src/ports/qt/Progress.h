#pragma once
// The start-up hardware search dialog: four rows of device counts with their bars, a status row
// with the spinner, the failed ports and the running detection threads, and the buttons
// "Alles gefunden", "Start abbrechen" and "Hilfe". The search itself is CHardwareSearch; the
// dialog drives it on a 100 ms timer and shows what it reports.

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "ports/HardwareSearch.h"

class QLabel;
class QProgressBar;
class QTimer;

// What the dialog needs beside the search machine.
struct SSearchDialogServices {
    SSearchActions actions;                         // the machine's actions
    std::function<bool(std::uint64_t)> startupWait; // runs before the first tick (may be empty)
    std::function<int()> startAbout;                // the About dialog after the search (not with CTRL)
    std::function<void()> cancel;                   // "Start abbrechen": ends the program, never returns
    std::function<int(int code, int command, int extra)> help;
    // The service's search: its status line whenever it changes, "" once it has ended (may be empty).
    std::function<void(const std::string& line)> progress;
};

class CProgress : public QDialog {
    Q_OBJECT
public:
    CProgress(SSearchDialogServices services, QWidget* parent = nullptr);
    ~CProgress() override;

    // One tick of the search (the timer calls it; tests may too).
    void OnTimer();
    // "Alles gefunden" or an end rule: the dialog ends with Accepted.
    void OnOK();
    // True once the search ended (the counters stay as the threads keep them).
    bool Done() const { return m_bDone; }
    const CHardwareSearch& Search() const { return m_search; }
    // Centres the dialog on window, or with none on the screen moved right by a quarter of its
    // width, with the size its layout gives it and kept whole inside the screen's available area.
    void CenterOnWindow(QWidget* window);
    // The fade of the window as it closes, for the system classes that had it.
    void FadeOut();
    void ShowSearchHelp();
    void CancelSearch();

protected:
    void reject() override; // Esc and the close box cancel the search
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowState();

    SSearchDialogServices m_services;
    CHardwareSearch m_search;
    QTimer* m_pTimer = nullptr;
    bool m_bDone = false;
    bool m_bTabDown = false;
    QProgressBar* m_pBars[5] = {};
    // 1139, 1140, 1137, 1138, 1133, 1134, 1135, 1136, 1131, 1132, 1130
    QLabel* m_pTexts[11] = {};
};

// The search as the program runs it at start: the dialog (desktop) or the headless machine on a
// timer (service: progress in the service status and to services.progress, and the service's
// own status again once it has ended). Returns when the search ended.
int RunSearchDialog(QWidget* parent, SSearchDialogServices services);
int RunServiceSearch(SSearchDialogServices services);
