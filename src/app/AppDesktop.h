#pragma once
// The desktop side of start-up: what the application object asks of the desktop session
// (keys held at start, staying awake, the running first instance, the ".tln" file type, the
// browser, message boxes).

#include <QLocalServer>
#include <QObject>

#include <functional>
#include <string>

#include "core/foundation/MessageBox.h"
#include "core/platform/Paths.h"

// CTRL and SHIFT are both held at start (asked of the desktop; false without one).
bool CtrlShiftHeldAtStart();

// Asks logind for a sleep and idle inhibitor and keeps it for the process's life.
// False when there is no logind (no system bus, no permission).
bool KeepSystemAwake();

// The first instance listens on a local socket; a later start connects and asks it to come
// forward. Only the owner of the instance lock listens, so a stale socket file is replaced.
class CInstanceServer : public QObject {
    Q_OBJECT
public:
    explicit CInstanceServer(QObject* parent = nullptr);
    bool Listen(const std::string& socketPath, std::function<void()> bringForward);

private:
    QLocalServer m_server;
    std::function<void()> m_bringForward;
};

// A later start: asks the first instance to come forward. True when it took the request.
bool BringOtherInstanceForward(const std::string& socketPath);

// The system colours the program draws with, from the application's palette.
void CacheSystemColors();

// When the desktop does not know ".tln" yet, the user's own MIME entry and desktop
// file for this program are written and the MIME database is updated (in the background).
void RegisterFileType(const std::string& programPath);

// Message boxes of the desktop program (QMessageBox; timed boxes close themselves).
class CQtMessagePresenter : public IMessagePresenter {
public:
    int Show(const std::string& text, const std::string& caption, unsigned style, int timeoutMs) override;
    void Notify(const std::string& text, const std::string& caption, unsigned style, int timeoutMs) override;
};

// Opens https addresses in the desktop's browser.
bool OpenUrlWithDesktop(const std::string& url);

// Opens documents and URLs in the desktop's default program (any thread: the call is queued to
// the UI thread when needed).
class CQtDocumentOpener : public IDocumentOpener {
public:
    bool HasHandler(const std::string& target) override;
    bool OpenDocument(const std::string& target) override;
};

// Whether SHIFT or CTRL is held right now, as the desktop reports it (UI thread only).
bool ModifierKeyDown(int vk);
// Installs ModifierKeyDown as the program's key query (on the UI thread) and refreshes, five
// times a second, the keys the other threads see.
void InstallModifierKeyQuery();
