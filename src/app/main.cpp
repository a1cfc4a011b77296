// Entry point of TarvelinNet Explorer: the desktop program, or with --service the same
// program headless, whose user interface is its web server.
//
// Further arguments: --install-service and --remove-service write or remove the systemd unit
// of the service mode (a user unit, or a system unit when run as root) and end;
// --import-settings FILE reads a ".reg" file into the settings (SettingsImport.h) and ends.

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "AppDesktop.h"
#include "SearchWebPage.h"
#include "SearchWiring.h"
#include "SettingsImport.h"
#include "StandInGrid.h"
#include "SubsystemWiring.h"
#include "charts/qt/GLShared.h"
#include "control/CommandInstall.h"
#include "core/app/App.h"
#include "core/app/Language.h"
#include "core/app/SignalPipe.h"
#include "core/app/TestClock.h"
#include "core/crash/CrashGuard.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StopFlag.h"
#include "core/foundation/StringTable.h"
#include "core/foundation/UiBridge.h"
#include "core/log/DebugOut.h"
#include "core/logfiles/Log.h"
#include "core/platform/Paths.h"
#include "core/qt/QtDesktop.h"
#include "core/service/Service.h"
#include "core/settings/SettingsStore.h"
#include "core/store/SharedMemory.h"
#include "core/store/StoreWriter.h"
#include "core/system/Desktop.h"
#include "core/system/KeyState.h"
#include "core/update/UpdateCheck.h"
#include "meters/EDLThread.h"
#include "meters/qt/KvaDlg.h"
#include "onewire/OwLinkDS2490.h"
#include "onewire/OwUsbLink.h"
#include "phone/WeatherStation.h"
#include "phone/WeatherThread.h"
#include "ports/SerialEnum.h"
#include "ui/MainFrame.h"
#include "ui/QtTranslations.h"
#include "ui/TabulVw.h"
#include "ui/options/OptionsInstall.h"
#include "web/kml/XmlWriter.h"
#include "web/server/HttpServer.h"

// Defined only in the AddressSanitizer build (cmake/SanitizerOptions.cpp): keeps the OpenGL driver
// loaded after the display closes, so that the leak check at the exit can name what it keeps.
extern "C" [[gnu::weak]] void KeepGraphicsDriversLoaded();

namespace {

// Queues worker-thread work into the Qt event loop of the UI thread.
class CQtUiBridge : public IUiBridge {
public:
    void Post(std::function<void()> fn) override {
        QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    }
};

bool HasArgument(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

// The argument after name ("" when name is not given); missing is set when name is the last.
std::string ArgumentAfter(int argc, char** argv, const char* name, bool& missing) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) {
            missing = i + 1 >= argc;
            return missing ? std::string() : std::string(argv[i + 1]);
        }
    missing = false;
    return {};
}

// The data root the machine's settings name for the system service, which its unit must let it
// write; "" when they name none (the default root lies in the service's state folder) or the
// store cannot be read. The store is only read: install runs as root and must not make it.
std::string SystemServiceDataRoot() {
    const std::string file = SettingsFilePath(ESettingsScope::Machine);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return {};
    const std::unique_ptr<CSettingsStore> store = OpenSqliteSettingsStore(file, true);
    const std::optional<std::string> path =
        store ? store->GetValue(Str(20178) + "\\Application", "DATA_PATH") : std::nullopt;
    if (!path || path->size() <= 2 || path->front() != '/')
        return {};
    return ComputeDataRoot({}, *path);
}

// The stop flag; a service's run loop is woken so that it tells systemd at once that the stop
// has begun.
void BeginStop() {
    SetStop();
    TheService().WakeRunLoop();
}

// --install-service and --remove-service: the unit written or removed, and the end.
int RunServiceUnitCommand(bool install) {
    if (install && geteuid() == 0)
        TheService().SetDataRoot(SystemServiceDataRoot());
    const bool ok = install ? TheService().InstallService() : TheService().RemoveService();
    std::fprintf(stderr, "tarvelinnet: %s %s\n", TheService().UnitName().c_str(),
                 ok ? (install ? "installed" : "removed") : "failed");
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}

// The process's state before anything reads the time or opens a store.
void ResetProcessState() {
    // Test-only: the system tests start the program on a clock of their own (an hour change and
    // a midnight within minutes); it is in place before anything reads the time.
    InstallTestClockFromEnvironment();
    ResetGlobalState();
    // Test-only: the system tests run several programs of one user side by side, each in a home
    // of its own; a prefix keeps their live stores (named per user) apart.
    if (const char* prefix = std::getenv("TLN_TEST_SHM_PREFIX"); prefix && *prefix)
        SetSharedSegmentPrefix(prefix);
}

// The program's name and organisation; Qt's texts in the program's language (the user's
// language follows once the settings are read).
void NameApplication() {
    const QString title = QString::fromStdString(Str(57344));
    QApplication::setApplicationName(title);
    QApplication::setOrganizationName("Brivantel");
    InstallQtTranslations(LANG_GERMAN);
}

// One run of the program after the Qt application exists: the desktop's services, the
// application object with its start-up hooks, the main window, the event loop and the
// shut-down. The members are made and destroyed in the order the program needs them.
class CProgramRun {
public:
    CProgramRun(int argc, char** argv, bool service);
    CProgramRun(const CProgramRun&) = delete;
    CProgramRun& operator=(const CProgramRun&) = delete;

    void InstallDesktopServices();
    void InstallStartupHooks();
    void ReadSignalsFromTheStart(QApplication& app);
    void ShutDownOnCancel();
    bool Start();
    int EndFailedStart();
    void AnnounceStart(QApplication& app);
    int RunEventLoop(QApplication& app);
    int ShutDown(int loopResult);

private:
    bool CreateMainWindow();
    SUiHooks WindowHooks();
    void ServeSearchPage();
    void CloseProgram();
    void HandleSignal(const SSignalNote& note);
    void ReleaseDesktopServices(bool urlOpener);
    static void DeleteSelfOwnedWindows();

    const bool m_bService;
    CQtUiBridge m_bridge;
    CQtMessagePresenter m_presenter;
    CQtDocumentOpener m_documentOpener;
    CQtDesktop m_desktop;
    CHTTPServer m_webServer;
    CSearchWebPage m_searchPage; // what the service serves until its tree is built
    std::unique_ptr<CProgramWebServer> m_programWebServer;
    bool m_bServingEarly = false;
    bool m_bServiceReady = false; // READY was reported before the start-up ended
    CTabulorixApp m_theApp;
    std::unique_ptr<CMainFrame> m_frame;
    int m_nExitAfterShutDown = 0; // an exit code that replaces the event loop's, once shut down
    const std::string m_strDocumentArgument;
    CInstanceServer m_instanceServer;
    const std::string m_strProgramPath;
    bool m_bOtherAnswered = false;
    bool m_bLoopRunning = false;
    bool m_bStopBeforeLoop = false;
    bool m_bCloseAsked = false; // a close without a question was asked for: its shut-down follows the loop
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
};

CProgramRun::CProgramRun(int argc, char** argv, bool service)
    : m_bService(service), m_strDocumentArgument(FindDocumentArgument(argc, argv)), m_strProgramPath(GetExePath()) {}

// The desktop's services for the core, then the subsystems' services, which go in before any
// row is made or store opened.
void CProgramRun::InstallDesktopServices() {
    SetUiBridge(&m_bridge);
    if (!m_bService)
        SetMessagePresenter(&m_presenter); // a service tells nobody in a box: messages go to the log
    SetUrlOpener(OpenUrlWithDesktop);
    SetDocumentOpener(&m_documentOpener);
    InstallModifierKeyQuery();
    SetDesktop(&m_desktop);
    InstallSubsystemServices(m_webServer);
    m_programWebServer = std::make_unique<CProgramWebServer>(m_webServer);
}

// The close of the program without a question (a stop signal, a service's stop, Esc in the
// COM-port manager), which may come from inside any dialog's or menu's event loop: it only asks
// for the stop. Every event loop of the UI thread is told to end, the nested ones first, and none
// starts anew until the main loop has returned; no window is asked whether it may close. The
// shut-down (the day files, the main window's end) runs after the main loop, on a stack that holds
// no dialog any more.
void CProgramRun::CloseProgram() {
    BeginStop();
    m_bCloseAsked = true;
    QCoreApplication::exit(0);
}

// What the application object's start-up asks of the desktop, the service and the main window.
void CProgramRun::InstallStartupHooks() {
    SAppHooks hooks;
    hooks.ctrlShiftHeld = CtrlShiftHeldAtStart;
    hooks.resetSharedWriters = ResetXmlDocument;
    hooks.openSettings = [](bool asService) {
        OpenProgramSettings(asService); // the settings scope: machine for a system service, else the user's
    };
    hooks.startService = [this] {
        // A stop of the service (SIGTERM, or control code 1) is the program's normal close.
        TheService().SetExitCommand([this] {
            QMetaObject::invokeMethod(
                qApp, [this] { CloseProgram(); }, Qt::QueuedConnection);
        });
        TheService().StartRunThread();
    };
    hooks.keepAwake = KeepSystemAwake;
    hooks.enumeratePorts = [] {
        // The port records keep what the enumeration found; the list itself is not needed.
        std::vector<SSerInfo> list;
        const int found = EnumSerialPorts(list);
        for (int port = 0; port < MAX_PORTS; ++port) {
            const int kind = std::atomic_ref<std::int32_t>(gTVS.aPortInfo[port].PortType).load();
            if (kind >= -19)
                DebugOut("Port %d: Typ %d\n", port, kind);
        }
        return found;
    };
    hooks.bringOtherInstanceForward = [this] {
        m_bOtherAnswered = BringOtherInstanceForward(m_theApp.InstanceLock().SocketPath());
        return m_bOtherAnswered;
    };
    hooks.listenForOtherInstances = [this](const std::string& socketPath) {
        m_instanceServer.Listen(socketPath, [this] {
            if (m_frame && !m_bService)
                m_frame->ShowAndActivate();
        });
    };
    hooks.cacheSystemColors = CacheSystemColors;
    hooks.registerFileType = [this] { RegisterFileType(m_strProgramPath); };
    hooks.createMainWindow = [this] { return CreateMainWindow(); };
    // Released inside the application object's end, before a service reports that it stopped.
    hooks.releaseSubsystems = ReleaseSubsystemServices;
    m_theApp.SetHooks(hooks);
    // The About command, the languages of the options, the About dialog after the search.
    InstallOptionsDialog(m_theApp);
    SetOwUsbLink(&Ds2490Link()); // USB 1-Wire adapters go through libusb
}

// The web page is the service's only interface: it is served from now on, during the hardware
// search with a page of the search's progress, and the service is ready (the search of a silent
// port takes minutes, beyond a start time-out).
void CProgramRun::ServeSearchPage() {
    m_bServingEarly = m_programWebServer->StartBeforeWindow(m_searchPage) == 1;
    std::fprintf(stderr, "tarvelinnet: web server %s on port %d\n", m_bServingEarly ? "running" : "not started",
                 ConfiguredWebServerPort());
    TheService().MarkStartupFinished();
    m_bServiceReady = true;
}

// What the main window asks of the program: the search, the managers, the grids, the devices
// and the stops of the web server and the remote commands.
SUiHooks CProgramRun::WindowHooks() {
    SUiHooks ui;
    ui.runSearchDialog =
        ProgramSearchDialog(m_bService, [this](const std::string& line) { m_searchPage.SetProgress(line); });
    // Esc in the COM-port manager: the normal shut-down, then the end with -43.
    ui.runMeterRegisterDialog = [](QWidget* parent, int meterRow) { OpenMeterRegisterManager(parent, meterRow); };
    ui.runHardwareManager = ProgramHardwareManager([this] {
        m_nExitAfterShutDown = -43;
        QMetaObject::invokeMethod(
            qApp, [this] { CloseProgram(); }, Qt::QueuedConnection);
    });
    ui.grids = StandInGridProvider();
    ui.freeAdapterBuffers = [](SAdapterInfo& adapter) { FreeAdapterNodes(adapter); };
    InstallDeviceHooks(ui);
    // The USB weather station is looked for before the hardware search; a service asks nobody
    // whether to use it (only a stored choice counts).
    ui.findWeatherStation = [service = m_bService] { return FindWeatherStation(service); };
    ui.startWeatherThread = [](int index) { StartWeatherThread(index); };
    // The web server serves the live grid: it stops before the view's grids go.
    ui.stopWebServer = [this] { m_programWebServer->Stop(); };
    ui.stopRemoteCommands = [] { RemoveRemoteCommands(); };
    return ui;
}

// The main window with its document and view; a service builds it and never shows it.
bool CProgramRun::CreateMainWindow() {
    InitReceiverRecords(m_theApp); // every block of start-up settings is loaded by now
    InstallQtTranslations(gTVS.wLanguage);
    if (m_bService)
        ServeSearchPage();
    SFrameOptions options;
    options.bService = m_bService;
    options.bOtherInstance = gTVS.bOtherInstance != 0;
    m_frame = std::make_unique<CMainFrame>(WindowHooks(), options);
    m_frame->SetAppCommands([this](int id) { return m_theApp.OnCommand(id); },
                            [this](int id) { return m_theApp.IsCommandAvailable(id); });
    m_frame->SetLanguageMenu([this] { return m_theApp.Languages().BuildLanguageMenu(); });
    if (m_frame->Create() != 0)
        return false;
    if (m_strDocumentArgument.empty())
        m_frame->Document().OnNewDocument();
    else
        m_frame->Document().OnOpenDocument(m_strDocumentArgument); // accepted, never read
    if (!m_frame->CreateView())
        return false;
    InstallProgramRemoteCommands(*m_frame, m_bService);
    if (!m_bService)
        m_frame->show();
    return true;
}

// One signal: a stop before the event loop sets the stop flag; in the loop it is the normal
// close (a service's stop); pause, continue and control codes go to the service.
void CProgramRun::HandleSignal(const SSignalNote& note) {
    const bool stopSignal = note.nSignal == SIGTERM || note.nSignal == SIGINT;
    if (!m_bLoopRunning) {
        if (stopSignal || note.nCode == static_cast<int>(SERVICE_CONTROL_STOP)) {
            m_bStopBeforeLoop = true;
            BeginStop();
            return;
        }
        // Pause and continue mean nothing before the service runs; a service that has reported
        // ready (its search runs still) reports them.
        if (!m_bServiceReady)
            return;
        TheService().ServiceCtrlHandler(note.nCode > 0            ? static_cast<dword>(note.nCode)
                                        : note.nSignal == SIGUSR1 ? SERVICE_CONTROL_PAUSE
                                                                  : SERVICE_CONTROL_CONTINUE);
        return;
    }
    if (stopSignal) {
        if (m_bService)
            TheService().ServiceCtrlHandler(SERVICE_CONTROL_STOP);
        else
            CloseProgram(); // a signal is answered without a question
    } else if (m_bService && note.nCode > 0) {
        TheService().ServiceCtrlHandler(static_cast<dword>(note.nCode));
    } else if (m_bService) {
        TheService().ServiceCtrlHandler(note.nSignal == SIGUSR1 ? SERVICE_CONTROL_PAUSE : SERVICE_CONTROL_CONTINUE);
    }
}

// SIGTERM and SIGINT are the normal close; SIGUSR1 and SIGUSR2 pause and continue the service, or
// carry a control code sent with sigqueue(). The signals are read from the start on: a stop that
// arrives during the start-up (the hardware search can take a minute) sets the stop flag, which
// ends the search and its threads, and the program then shuts down without entering its event
// loop.
void CProgramRun::ReadSignalsFromTheStart(QApplication& app) {
    m_signalNotifier = std::make_unique<QSocketNotifier>(SignalPipeReadEnd(), QSocketNotifier::Read);
    QObject::connect(m_signalNotifier.get(), &QSocketNotifier::activated, &app, [this] {
        SSignalNote note{};
        while (ReadSignalNote(note))
            HandleSignal(note);
    });
}

// "Start abbrechen" in the search dialog (inside the frame's creation): the shut-down of a normal
// close as far as the start has come, then the end with the search's code. The process ends with
// _exit: static destructors would meet threads that still run.
void CProgramRun::ShutDownOnCancel() {
    SetProgramEndAfterCancel([this](int code) {
        BeginStop();
        m_programWebServer->Stop();
        if (m_frame)
            m_frame->ShutDown(); // the threads and adapters the search started
        JoinSearchThreads();
        JoinEDLMeterThreads();
        ShutDownStoreWriter();
        m_theApp.ExitInstance(); // with the subsystems: the refusal log's flusher writes what it gathered
        std::fprintf(stderr, "tarvelinnet: start cancelled\n");
        std::fflush(nullptr);
        _exit(code);
    });
}

// The application object's start-up; false when it ended the start.
bool CProgramRun::Start() {
    SAppStart start;
    start.bServiceArgument = m_bService;
    start.strBuildDate = __DATE__;
    return m_theApp.InitInstance(start);
}

// A start that ended before the main window ran: told, released, and the start's exit code.
int CProgramRun::EndFailedStart() {
    // A data folder that could not be made was reported by the folder helper in a box that waits
    // in the event queue; the user sees it before the program ends.
    if (!m_bService && m_theApp.ExitCode() >= EXIT_SMS_FOLDER && m_theApp.ExitCode() <= EXIT_DATA_ROOT)
        QCoreApplication::sendPostedEvents();
    if (gTVS.bOtherInstance)
        std::fprintf(stderr, m_bOtherAnswered ? "tarvelinnet: another instance runs and was brought forward\n"
                                              : "tarvelinnet: another instance runs (it did not answer)\n");
    m_programWebServer->Stop();
    m_theApp.ExitInstance(); // the subsystems' services with it
    ReleaseDesktopServices(false);
    return m_theApp.ExitCode(); // -411..-418 end with their low 8 bits
}

// The start went through: the web server serves the grid, and the program says it runs.
void CProgramRun::AnnounceStart(QApplication& app) {
    if (gTVS.bOtherInstance)
        std::fprintf(stderr, "tarvelinnet: another instance runs; this one is a viewer\n");
    LogTestClock();
    // Until the device tree's Webserver root starts it, the program starts the web server here;
    // a service's server, running since before the search, serves the grid from now on.
    if (m_frame) {
        const bool serving = m_programWebServer->Start(*m_frame) == 1;
        if (!m_bService || serving != m_bServingEarly) // a service told it before its search
            std::fprintf(stderr, "tarvelinnet: web server %s on port %d\n", serving ? "running" : "not started",
                         ConfiguredWebServerPort());
    }
    if (m_bService)
        std::fprintf(stderr, "tarvelinnet: service running\n");
    else
        QMetaObject::invokeMethod(
            &app, [] { OfferCrashReports(); }, Qt::QueuedConnection);
}

// The event loop, unless a stop came during the start; its result.
int CProgramRun::RunEventLoop(QApplication& app) {
    if (m_bStopBeforeLoop || IsStopping()) {
        std::fprintf(stderr, "tarvelinnet: stopped during the start\n");
        return 0;
    }
    m_bLoopRunning = true;
    return app.exec();
}

// Shut-down: the window side first (its log writes the end entries), then what the application
// object holds. The exit code: the one a close asked for, else the event loop's.
int CProgramRun::ShutDown(int loopResult) {
    BeginStop();
    if (m_frame && m_bCloseAsked)
        m_frame->EndWithoutQuestion(); // the day files written whole, the view torn down
    m_programWebServer->Stop(); // done already when the view's window closed
    if (m_frame)
        m_frame->ShutDown(); // adapters and threads released; the frame's log writes the end entries
    JoinSearchThreads();     // detection threads and USB adapter searches still running
    JoinEDLMeterThreads();   // the meter readers see the stop flag at their next pause
    m_frame.reset();
    DeleteSelfOwnedWindows();
    // The stores closed with the window's tree: the writes they handed over are finished and the
    // stores' writer thread ends.
    ShutDownStoreWriter();
    m_theApp.ExitInstance(); // the subsystems' services with it; a service's "stopped" last
    ReleaseDesktopServices(true);
    return m_nExitAfterShutDown != 0 ? m_nExitAfterShutDown : loopResult;
}

// A window without a parent that deletes itself when closed (the About box) has no owner but
// itself: a stop that ends the event loop closes no window, so what is left of them goes here.
void CProgramRun::DeleteSelfOwnedWindows() {
    QList<QPointer<QWidget>> left;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!w->parentWidget() && w->testAttribute(Qt::WA_DeleteOnClose))
            left.append(w);
    for (const QPointer<QWidget>& w : left)
        delete w.data(); // a window deleted with an earlier one is null by now
}

// The desktop's services go before the objects behind them.
void CProgramRun::ReleaseDesktopServices(bool urlOpener) {
    if (urlOpener)
        SetUrlOpener(nullptr);
    SetDocumentOpener(nullptr);
    SetModifierKeyQuery(nullptr);
    SetDesktop(nullptr);
    SetMessagePresenter(nullptr);
    SetUiBridge(nullptr);
}

} // namespace

int main(int argc, char** argv) {
    const bool service = HasArgument(argc, argv, "--service");
    if (HasArgument(argc, argv, "--install-service") || HasArgument(argc, argv, "--remove-service"))
        return RunServiceUnitCommand(HasArgument(argc, argv, "--install-service"));
    if (service)
        setenv("QT_QPA_PLATFORM", "offscreen", 1); // headless: no display needed
    ResetProcessState();
    bool importFileMissing = false;
    const std::string importFile = ArgumentAfter(argc, argv, "--import-settings", importFileMissing);
    if (importFileMissing) {
        std::fprintf(stderr, "tarvelinnet: --import-settings needs the file to import\n");
        return EXIT_FAILURE;
    }
    if (!importFile.empty())
        return ImportSettingsCommand(importFile, service);
    if (!InstallSignalPipe(service)) {
        std::perror("tarvelinnet: signal set-up failed");
        return EXIT_FAILURE;
    }

    PrepareOpenGL(service); // one share group for the OpenGL views; software drawing when asked
    QApplication app(argc, argv);
    if (KeepGraphicsDriversLoaded)
        qAddPostRoutine(KeepGraphicsDriversLoaded); // run as the application ends, before its display closes
    NameApplication();
    CProgramRun run(argc, argv, service);
    run.InstallDesktopServices();
    run.InstallStartupHooks();
    run.ReadSignalsFromTheStart(app);
    run.ShutDownOnCancel();
    if (!run.Start())
        return run.EndFailedStart();
    run.AnnounceStart(app);
    return run.ShutDown(run.RunEventLoop(app));
}
