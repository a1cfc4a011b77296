#pragma once
// What start-up installs of the device subsystems and the web server, and what shut-down
// releases of them again: the node-kind catalogue, the grid's web services and list export, the
// modem's hooks, the receiver records and the hooks the main window calls to stop the device
// threads. Lower layers reach all of these only through the hooks set here.

#include <functional>
#include <memory>
#include <string>

#include "phone/GsmModem.h"
#include "ui/UiHooks.h"

class CHTTPServer;
class CGridWebContent;
class IWebContent;
class CMainFrame;
class CTabulorixApp;

// Before anything else of start-up: the catalogue the rows and stores ask, the grid's services
// of the web server (which must outlive the program's run) and the refresh pass's export hook.
void InstallSubsystemServices(CHTTPServer& server);

// The entries the hardware search calls: the real 1-Wire, meter, counter, receiver and modem
// code (part of InstallSubsystemServices; tests call it alone).
void InstallProgramDetectionHooks();

// The modem's hooks: command SMS are refused until the command interpreter is there (logged with
// the sender, never with the text, which may carry the access code); F11 goes to the live grid
// through the UI bridge; the screen is woken on the UI thread; entries go to the event log.
SGsmHooks ProgramGsmHooks();

// The modem's run and ready flags are cleared: its threads stop polling and end.
void ClearModemRunFlag();

// The device hooks of the main window: the modem, and the receiver, fine-dust and weather
// threads joined at shut-down (the weather station's search and start are set by the program,
// which knows whether it runs as a service).
// The grids the view creates get the range statistics of stored days, and the live grid becomes
// the view of the row formatters.
void InstallDeviceHooks(SUiHooks& hooks);

// The receiver records: time-zone bias and start-up settings (once the settings are loaded).
void InitReceiverRecords(const CTabulorixApp& app);

// The web server of the running program: serves the live grid of the frame and takes its
// screenshots on the UI thread. Stop() ends it (threads joined) before the grid goes; the
// destructor stops it too.
class CProgramWebServer {
public:
    explicit CProgramWebServer(CHTTPServer& server);
    ~CProgramWebServer();
    CProgramWebServer(const CProgramWebServer&) = delete;
    CProgramWebServer& operator=(const CProgramWebServer&) = delete;

    // Starts on the configured port with the frame's live grid as content; the result of the
    // server's start (1 running, 0 not). A server started before the window keeps listening
    // and serves the grid from now on.
    int Start(CMainFrame& frame);
    // Starts on the configured port before the main window exists, serving standIn (which must
    // outlive the server's run) until Start(frame) gives it the grid.
    int StartBeforeWindow(IWebContent& standIn);
    void Stop();

private:
    CHTTPServer& m_server;
    std::unique_ptr<CGridWebContent> m_content;
    bool m_bStarted = false;
};

// The remote commands: the interpreter takes the modem's command SMS, the daily SMS allowance,
// the status-SMS phone and the crash-report mailer. A status SMS is composed from the frame's
// live grid on the UI thread; "Set" changes its controllable items. Call once the view exists;
// RemoveRemoteCommands() (control/CommandInstall.h) ends them before the grid goes.
void InstallProgramRemoteCommands(CMainFrame& frame, bool service);

// Program end: the services installed above are taken back, the HID library released.
void ReleaseSubsystemServices();
