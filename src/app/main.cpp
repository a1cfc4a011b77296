// Entry point of TarvelinNet Explorer: the desktop program, or with --service the same
// program headless, whose user interface is its web server.
//
// Further arguments: --install-service and --remove-service write or remove the systemd unit
// of the service mode (a user unit, or a system unit when run as root) and end;
// --import-settings FILE reads a ".reg" file into the settings (SettingsImport.h) and ends.

#include <QApplication>
#include <QMetaObject>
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
#include "core/app/App.h"
#include "core/app/Language.h"
#include "core/app/SignalPipe.h"
#include "core/app/TestClock.h"
#include "core/update/UpdateCheck.h"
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
#include "meters/EDLThread.h"
#include "meters/qt/KvaDlg.h"
#include "onewire/OwLinkDS2490.h"
#include "onewire/OwUsbLink.h"
#include "control/CommandInstall.h"
#include "phone/WeatherStation.h"
#include "phone/WeatherThread.h"
#include "ports/SerialEnum.h"
#include "ui/MainFrame.h"
#include "ui/QtTranslations.h"
#include "ui/TabulVw.h"
#include "ui/options/OptionsInstall.h"
#include "web/kml/XmlWriter.h"
#include "web/server/HttpServer.h"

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

// The normal close of the program: leave the event loop; the shut-down runs after it.
void QuitProgram() {
    SetStop();
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

} // namespace

int main(int argc, char** argv) {
    const bool service = HasArgument(argc, argv, "--service");
    if (HasArgument(argc, argv, "--install-service") || HasArgument(argc, argv, "--remove-service")) {
        const bool install = HasArgument(argc, argv, "--install-service");
        if (install && geteuid() == 0)
            TheService().SetDataRoot(SystemServiceDataRoot());
        const bool ok = install ? TheService().InstallService() : TheService().RemoveService();
        std::fprintf(stderr, "tarvelinnet: %s %s\n", TheService().UnitName().c_str(),
                     ok ? (install ? "installed" : "removed") : "failed");
        return ok ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    if (service)
        setenv("QT_QPA_PLATFORM", "offscreen", 1); // headless: no display needed

    // Test-only: the system tests start the program on a clock of their own (an hour change and
    // a midnight within minutes); it is in place before anything reads the time.
    InstallTestClockFromEnvironment();
    ResetGlobalState();
    // Test-only: the system tests run several programs of one user side by side, each in a home
    // of its own; a prefix keeps their live stores (named per user) apart.
    if (const char* prefix = std::getenv("TLN_TEST_SHM_PREFIX"); prefix && *prefix)
        SetSharedSegmentPrefix(prefix);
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
    const QString title = QString::fromStdString(Str(57344));
    QApplication::setApplicationName(title);
    QApplication::setOrganizationName("Brivantel");
    InstallQtTranslations(LANG_GERMAN); // Qt's texts in the program's language; the user's follows

    CQtUiBridge bridge;
    SetUiBridge(&bridge);
    CQtMessagePresenter presenter;
    if (!service)
        SetMessagePresenter(&presenter); // a service tells nobody in a box: messages go to the log
    SetUrlOpener(OpenUrlWithDesktop);
    CQtDocumentOpener documentOpener;
    SetDocumentOpener(&documentOpener);
    InstallModifierKeyQuery();
    CQtDesktop desktop;
    SetDesktop(&desktop);

    // The services of the subsystems go in before any row is made or store opened.
    CHTTPServer webServer;
    InstallSubsystemServices(webServer);
    CSearchWebPage searchPage; // what the service serves until its tree is built
    CProgramWebServer programWebServer(webServer);
    bool servingEarly = false;
    bool serviceReady = false; // READY was reported before the start-up ended

    CTabulorixApp theApp;
    std::unique_ptr<CMainFrame> frame;
    int exitAfterShutDown = 0; // an exit code that replaces the event loop's, once shut down
    const std::string documentArgument = FindDocumentArgument(argc, argv);
    CInstanceServer instanceServer;
    const std::string programPath = GetExePath();

    SAppHooks hooks;
    hooks.ctrlShiftHeld = CtrlShiftHeldAtStart;
    hooks.resetSharedWriters = ResetXmlDocument;
    hooks.openSettings = [](bool asService) {
        OpenProgramSettings(asService); // the settings scope: machine for a system service, else the user's
    };
    hooks.startService = [&] {
        // A stop of the service (SIGTERM, or control code 1) is the program's normal close.
        TheService().SetExitCommand([&] {
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    if (frame)
                        frame->CloseWithoutQuestion();
                    else
                        QuitProgram();
                },
                Qt::QueuedConnection);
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
    bool otherAnswered = false;
    hooks.bringOtherInstanceForward = [&] {
        otherAnswered = BringOtherInstanceForward(theApp.InstanceLock().SocketPath());
        return otherAnswered;
    };
    hooks.listenForOtherInstances = [&](const std::string& socketPath) {
        instanceServer.Listen(socketPath, [&] {
            if (frame && !service)
                frame->ShowAndActivate();
        });
    };
    hooks.cacheSystemColors = CacheSystemColors;
    hooks.registerFileType = [&] { RegisterFileType(programPath); };
    hooks.createMainWindow = [&] {
        InitReceiverRecords(theApp); // every block of start-up settings is loaded by now
        InstallQtTranslations(gTVS.wLanguage);
        if (service) {
            // The web page is the service's only interface: it is served from now on, during the
            // hardware search with a page of the search's progress, and the service is ready
            // (the search of a silent port takes minutes, beyond a start time-out).
            servingEarly = programWebServer.StartBeforeWindow(searchPage) == 1;
            std::fprintf(stderr, "tarvelinnet: web server %s on port %d\n", servingEarly ? "running" : "not started",
                         ConfiguredWebServerPort());
            TheService().MarkStartupFinished();
            serviceReady = true;
        }
        SUiHooks ui;
        ui.runSearchDialog =
            ProgramSearchDialog(service, [&](const std::string& line) { searchPage.SetProgress(line); });
        // Esc in the COM-port manager: the normal shut-down, then the end with -43.
        ui.runMeterRegisterDialog = [](QWidget* parent, int meterRow) { OpenMeterRegisterManager(parent, meterRow); };
        ui.runHardwareManager = ProgramHardwareManager([&] {
            exitAfterShutDown = -43;
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    if (frame)
                        frame->CloseWithoutQuestion();
                    else
                        QuitProgram();
                },
                Qt::QueuedConnection);
        });
        ui.grids = StandInGridProvider();
        ui.freeAdapterBuffers = [](SAdapterInfo& adapter) { FreeAdapterNodes(adapter); };
        InstallDeviceHooks(ui);
        // The USB weather station is looked for before the hardware search; a service asks nobody
        // whether to use it (only a stored choice counts).
        ui.findWeatherStation = [service] { return FindWeatherStation(service); };
        ui.startWeatherThread = [](int index) { StartWeatherThread(index); };
        // The web server serves the live grid: it stops before the view's grids go.
        ui.stopWebServer = [&] { programWebServer.Stop(); };
        ui.stopRemoteCommands = [] { RemoveRemoteCommands(); };
        SFrameOptions options;
        options.bService = service;
        options.bOtherInstance = gTVS.bOtherInstance != 0;
        frame = std::make_unique<CMainFrame>(std::move(ui), options);
        frame->SetAppCommands([&](int id) { return theApp.OnCommand(id); },
                              [&](int id) { return theApp.IsCommandAvailable(id); });
        frame->SetLanguageMenu([&] { return theApp.Languages().BuildLanguageMenu(); });
        if (frame->Create() != 0)
            return false;
        if (documentArgument.empty())
            frame->Document().OnNewDocument();
        else
            frame->Document().OnOpenDocument(documentArgument); // accepted, never read
        if (!frame->CreateView())
            return false;
        InstallProgramRemoteCommands(*frame, service);
        if (!service)
            frame->show(); // a service builds the window and never shows it
        return true;
    };
    theApp.SetHooks(hooks);
    // The About command, the languages of the options, the About dialog after the search.
    InstallOptionsDialog(theApp);
    SetOwUsbLink(&Ds2490Link()); // USB 1-Wire adapters go through libusb

    // SIGTERM and SIGINT are the normal close; SIGUSR1 and SIGUSR2 pause and continue the
    // service, or carry a control code sent with sigqueue(). The signals are read from the start
    // on: a stop that arrives during the start-up (the hardware search can take a minute) sets
    // the stop flag, which ends the search and its threads, and the program then shuts down
    // without entering its event loop.
    bool loopRunning = false;
    bool stopBeforeLoop = false;
    QSocketNotifier signalNotifier(SignalPipeReadEnd(), QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        SSignalNote note{};
        while (ReadSignalNote(note)) {
            const bool stopSignal = note.nSignal == SIGTERM || note.nSignal == SIGINT;
            if (!loopRunning) {
                if (stopSignal || note.nCode == static_cast<int>(SERVICE_CONTROL_STOP)) {
                    stopBeforeLoop = true;
                    SetStop();
                    continue;
                }
                // Pause and continue mean nothing before the service runs; a service that has
                // reported ready (its search runs still) reports them.
                if (!serviceReady)
                    continue;
                TheService().ServiceCtrlHandler(note.nCode > 0 ? static_cast<dword>(note.nCode)
                                                : note.nSignal == SIGUSR1 ? SERVICE_CONTROL_PAUSE
                                                                          : SERVICE_CONTROL_CONTINUE);
                continue;
            }
            if (stopSignal) {
                if (service)
                    TheService().ServiceCtrlHandler(SERVICE_CONTROL_STOP);
                else if (frame)
                    frame->CloseWithoutQuestion(); // a signal is answered without a question
                else
                    QuitProgram();
            } else if (service && note.nCode > 0) {
                TheService().ServiceCtrlHandler(static_cast<dword>(note.nCode));
            } else if (service) {
                TheService().ServiceCtrlHandler(note.nSignal == SIGUSR1 ? SERVICE_CONTROL_PAUSE
                                                                        : SERVICE_CONTROL_CONTINUE);
            }
        }
    });

    // "Start abbrechen" in the search dialog (inside the frame's creation): the shut-down of a
    // normal close as far as the start has come, then the end with the search's code. The
    // process ends with _exit: static destructors would meet threads that still run.
    SetProgramEndAfterCancel([&](int code) {
        SetStop();
        programWebServer.Stop();
        if (frame)
            frame->ShutDown(); // the threads and adapters the search started
        JoinSearchThreads();
        JoinEDLMeterThreads();
        ShutDownStoreWriter();
        theApp.ExitInstance();
        ReleaseSubsystemServices(); // the refusal log's flusher writes what it gathered and ends
        std::fprintf(stderr, "tarvelinnet: start cancelled\n");
        std::fflush(nullptr);
        _exit(code);
    });

    SAppStart start;
    start.bServiceArgument = service;
    start.strBuildDate = __DATE__;
    if (!theApp.InitInstance(start)) {
        // A data folder that could not be made was reported by the folder helper in a box that
        // waits in the event queue; the user sees it before the program ends.
        if (!service && theApp.ExitCode() >= EXIT_SMS_FOLDER && theApp.ExitCode() <= EXIT_DATA_FOLDER)
            QCoreApplication::sendPostedEvents();
        if (gTVS.bOtherInstance)
            std::fprintf(stderr, otherAnswered ? "tarvelinnet: another instance runs and was brought forward\n"
                                               : "tarvelinnet: another instance runs (it did not answer)\n");
        programWebServer.Stop();
        theApp.ExitInstance();
        ReleaseSubsystemServices();
        SetDocumentOpener(nullptr);
        SetModifierKeyQuery(nullptr);
        SetDesktop(nullptr);
        SetUiBridge(nullptr);
        SetMessagePresenter(nullptr);
        return theApp.ExitCode(); // -411..-418 end with their low 8 bits
    }
    if (gTVS.bOtherInstance)
        std::fprintf(stderr, "tarvelinnet: another instance runs; this one is a viewer\n");
    LogTestClock();
    // Until the device tree's Webserver root starts it, the program starts the web server here;
    // a service's server, running since before the search, serves the grid from now on.
    if (frame) {
        const bool serving = programWebServer.Start(*frame) == 1;
        if (!service || serving != servingEarly) // a service told it before its search
            std::fprintf(stderr, "tarvelinnet: web server %s on port %d\n", serving ? "running" : "not started",
                         ConfiguredWebServerPort());
    }
    if (service)
        std::fprintf(stderr, "tarvelinnet: service running\n");
    else
        QMetaObject::invokeMethod(
            &app, [] { OfferCrashReports(); }, Qt::QueuedConnection);

    int rc = 0;
    if (stopBeforeLoop || IsStopping()) {
        std::fprintf(stderr, "tarvelinnet: stopped during the start\n");
    } else {
        loopRunning = true;
        rc = app.exec();
    }

    // Shut-down: the window side first (its log writes the end entries), then what the
    // application object holds.
    SetStop();
    programWebServer.Stop(); // done already when the view's window closed
    if (frame)
        frame->ShutDown(); // adapters and threads released; the frame's log writes the end entries
    JoinSearchThreads();   // detection threads and USB adapter searches still running
    JoinEDLMeterThreads(); // the meter readers see the stop flag at their next pause
    frame.reset();
    // The stores closed with the window's tree: the writes they handed over are finished and
    // the stores' writer thread ends.
    ShutDownStoreWriter();
    theApp.ExitInstance();
    ReleaseSubsystemServices();
    SetUrlOpener(nullptr);
    SetDocumentOpener(nullptr);
    SetModifierKeyQuery(nullptr);
    SetDesktop(nullptr);
    SetMessagePresenter(nullptr);
    SetUiBridge(nullptr);
    return exitAfterShutDown != 0 ? exitAfterShutDown : rc;
}
