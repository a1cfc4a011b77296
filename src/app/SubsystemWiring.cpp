#include "SubsystemWiring.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdint>

#include "charts/GLChartExport.h"
#include "charts/GLChartRules.h"
#include "charts/qt/AnalogGraph.h"
#include "charts/qt/AnalogMeter.h"
#include "charts/qt/GL3DGraph.h"
#include "charts/qt/GLGraph.h"
#include "charts/qt/GLShared.h"
#include "charts/qt/InstrumentGLFaceView.h"
#include "charts/qt/LineChartSaveDialog.h"
#include "control/CommandInstall.h"
#include "control/ControlCommands.h"
#include "control/InstrumentLayout.h"
#include "control/StatusSms.h"
#include "core/app/App.h"
#include "core/calendar/WeekdayName.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/DeviceThreads.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/UiBridge.h"
#include "core/log/DebugOut.h"
#include "core/logfiles/Log.h"
#include "core/logfiles/RefusalLog.h"
#include "core/platform/Paths.h"
#include "core/qt/X11Windows.h"
#include "core/settings/StartupSettings.h"
#include "core/state/WMBusRecords.h"
#include "core/system/Desktop.h"
#include "core/system/Utilities.h"
#include "devtree/DeviceTree.h"
#include "devtree/NodeKinds.h"
#include "devtree/StoredDayTree.h"
#include "devtree/qt/MyTabulorix.h"
#include "grid/GridLiveServices.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "meters/CounterCard.h"
#include "meters/DataSetDecoder.h"
#include "meters/EDLThread.h"
#include "meters/IEC1107Pushed.h"
#include "meters/IEC1107Readout.h"
#include "meters/MeterProtocolFile.h"
#include "meters/ModbusMaster.h"
#include "meters/ModeCDecoder.h"
#include "meters/PushedReaders.h"
#include "meters/RS485BusHooks.h"
#include "meters/RS485Counter.h"
#include "meters/S0Input.h"
#include "meters/SMLTelegram.h"
#include "meters/SerialDevice.h"
#include "onewire/OwAdapterThreads.h"
#include "onewire/OwError.h"
#include "onewire/OwLinkDS2480.h"
#include "phone/GpsThread.h"
#include "phone/SDS011.h"
#include "phone/WeatherHid.h"
#include "phone/WeatherThread.h"
#include "ports/DetectionHooks.h"
#include "ui/MainFrame.h"
#include "ui/TabulVw.h"
#include "values/RangeStatistics.h"
#include "values/RowFrame.h"
#include "values/ValueServices.h"
#include "values/WebRows.h"
#include "web/kml/GlobeViewer.h"
#include "web/kml/LiveKml.h"
#include "web/server/GridWebContent.h"
#include "web/server/HttpServer.h"
#include "web/server/WebServerSetup.h"
#include "web/workbook/ListWorkbookExport.h"
#include "web/workbook/Workbook.h"
#include "widgets/qt/ProgramMessage.h"

void InstallSubsystemServices(CHTTPServer& server) {
    // A device thread that does not end in time at a join is written to the traces.
    DeviceThreads().SetLateReport([](const std::string& line) { DebugOut("%s", line.c_str()); });
    InstallNodeKindCatalogue();
    SGridLiveServices services;
    InstallWebServerServices(server, services);
    InstallValueServices(services);
    services.SetWMBusLogging = [](const std::string& id, bool logging) { return SetWMBusDeviceLogging(id, logging); };
    services.SendStatusSms = [](CTabulorixTree& tree, IGridView& view, const std::string& pattern) {
        return SendStatusSMS(tree, view, pattern);
    };
    SetGridLiveServices(std::move(services));
    // The Webserver rows read the server's published counters and the system's adapters.
    SetWebCountersSource([] {
        const SServerStats stats = ReadServerStats();
        SWebCounters c;
        c.port = stats.nPort;
        c.kbReceived = stats.dKBytesReceived;
        c.kbSent = stats.dKBytesSent;
        c.requests = stats.nConnections;
        c.visitors = stats.nAddresses;
        c.connections = stats.nClients;
        return c;
    });
    SetNetAdapters(&SystemNetAdapters());
    InstallListExportHook();
    InstallListWorkbookExport();
    InstallLiveKmlExport();
    SetXlsScreenSizeHook([](int& width, int& height) {
        if (!QGuiApplication::primaryScreen())
            return false; // no screen: the writer's fixed default
        const SRect area = Desktop().PrimaryWorkArea();
        width = area.Width();
        height = area.Height();
        return true;
    });
    SGlobeViewerHooks globe;
    globe.schedule = [](int ms, std::function<void()> fn) { QTimer::singleShot(ms, qApp, std::move(fn)); };
    // Other programs' windows can be found on X11 only.
    globe.canFindWindows = [] { return QGuiApplication::platformName() == QLatin1String("xcb"); };
    SetGlobeViewerHooks(std::move(globe));
    SetGsmHooks(ProgramGsmHooks());
    StartRefusalFlusher();
    // A meter protocol file with few values is shown on the desktop; a service only logs it.
    SetMeterProtocolOpener([](const std::string& path) {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            WriteLogEntry("EDL", "Protocol............", path.c_str(), 0);
        else
            ShellExecOpen(path, "", {}, 1, 0, true);
    });
    SetMeterBeep([](int, int) { PostToUi([] { QApplication::beep(); }); });
    // A weather file opened as a stored day is read by the weather station's importer.
    SetStoredWeatherImport(ImportStoredWeatherFile);
    InstallProgramDetectionHooks();
}

void InstallProgramDetectionHooks() {
    SDetectionHooks detection = DetectionHooks();
    // The serial probe opens 1-Wire adapters and starts their threads.
    detection.owAcquire = [](int port, int profile) { return owAcquire(port, profile); };
    detection.owGetErrorNum = [](int port) { return owGetErrorNum(port); };
    detection.StartTLNThread = [](int slot) { return StartTLNThread(slot); };
    // Meters: the classifier decodes what a port pushes in telegram mode, the sign-on probe
    // decodes a read line as a readout; the readers and the meter thread are the meters' own.
    detection.StartEDLMeterThread = [](int slot) { return StartEDLMeterThread(slot); };
    detection.DecodeEDLString = [](int slot, std::string_view text) { return DecodeEDLString(slot, 1, text); };
    detection.DecodeEDLStringModeC = [](int slot, std::string_view text) {
        return DecodeEDLStringModeC(slot, 0, text);
    };
    detection.GetSMLStatusC = [](int port, int slot) { return GetSMLStatusC(port, slot); };
    detection.ReadIEC1107Pushed = [](int port, int slot, int maxWaitMs) {
        return ReadIEC1107Pushed(port, slot, maxWaitMs);
    };
    detection.ReadIEC1107ModeC = [](int port, int slot) { return ReadIEC1107ModeC(port, slot); };
    // S0 adapters on the modem lines.
    detection.TestRtsCtsLoop = [](int port) { return TestRtsCtsLoop(port); };
    detection.TestDtrDsrLoop = [](int port) { return TestDtrDsrLoop(port); };
    detection.TestLoopbackRead = [](int port) { return TestLoopbackRead(port); };
    detection.StartS0Thread = [](int slot) { return StartS0Thread(slot); };
    // RS485 counters, the counter card and INI-described serial and Modbus devices.
    detection.ProbeRS485Counter = [](int port) { return ProbeRS485Counter(port); };
    detection.StartRS485Thread = [](int slot) { return StartRS485Thread(slot); };
    detection.DetectMFCCardType = [](int port) { return DetectMFCCardType(port); };
    detection.StartMFCThread = [](int slot) { return StartMFCThread(slot); };
    detection.StartSerialDeviceThread = [](int slot) { return StartSerialDeviceThread(slot); };
    detection.ReadModbusDeviceValue = [](int port, int baud, int address, int registerNumber, int type, double& value) {
        std::unique_ptr<IModbusMaster> master;
        const int error = CreateModbusMaster(master, port, baud);
        if (error != 0)
            return error;
        // The description gives register references (1 the first); the master counts from 0. A
        // failed read leaves the value at 0; the device is registered all the same.
        const int reference = registerNumber > 0 ? registerNumber - 1 : 0;
        if (type == MODBUS_VALUE_INT32)
            master->ReadInputInt32(address, reference, value);
        else if (type == MODBUS_VALUE_FLOAT)
            master->ReadInputFloat(address, reference, value);
        DeleteModbusMaster(master);
        return 0;
    };
    // Receivers, fine-dust sensors and the modem.
    detection.StartGPSThread = [](int slot) { return StartGPSThread(slot); };
    detection.StartSDS011Thread = [](int slot) { return StartSDS011Thread(slot); };
    detection.GSM_Open = [](int port, int baud) {
        GSM_Open(port, baud);
        return 1;
    };
    detection.GSM_Initialise = [] {
        GSM_Initialise();
        return 1;
    };
    SetDetectionHooks(std::move(detection));
    InstallRS485BusDetectionHooks();
}

// How long a remote command waits for the UI thread to answer (ms).
constexpr int kRemoteGridWaitMs = 10000;

SGsmHooks ProgramGsmHooks() {
    SGsmHooks hooks;
    hooks.runCommandSms = [](const std::string& sender, const std::string&) {
        WriteLogEntry("SMS", "Command.............", ("refused, from " + sender).c_str(), 0);
        return 1; // refused counts as answered: the sender gets no ring-back call
    };
    hooks.statusSmsToCaller = [] {
        PostUiMessage(EUiReceiver::MainGrid, static_cast<std::uint32_t>(EKeyCommand::F11), 0, 0);
    };
    hooks.wakeScreen = [] { PostToUi([] { WakeUpScreen(); }); };
    // deviceEvent and log keep the driver's own: the help event and the event log.
    return hooks;
}

void ClearModemRunFlag() {
    std::atomic_ref<std::int32_t>(gTVS.GSM_Info.bRun).store(0);
    std::atomic_ref<std::int32_t>(gTVS.GSM_Info.bReady).store(0);
}

// Every grid the view creates gets the range statistics of stored days; the live grid is the
// view the row formatters talk to (alarms select rows there, a stale row moves its cursor).
void InstallGridValueHooks(SGridProvider& grids) {
    auto create = std::move(grids.create);
    if (!create)
        return;
    grids.create = [create](QWidget* parent, int shownPeriod) {
        SViewGrid g = create(parent, shownPeriod);
        CLiveTabulorixCtrl* ctrl = g.pCtrl;
        if (!ctrl)
            return g;
        ctrl->RefreshPass().SetRangeStatistics([](CTabulorixTree& tree) { UpdateRangeStatistics(tree); });
        if (shownPeriod == 0) {
            QPointer<CLiveTabulorixCtrl> guard(ctrl);
            SFormatterView view;
            view.pView = ctrl;
            view.postCommand = [guard](EGridCommand command) {
                if (guard)
                    guard->PostCommand(command);
            };
            SetFormatterView(std::move(view));
            QObject::connect(ctrl, &QObject::destroyed, [] { SetFormatterView({}); });
        }
        return g;
    };
}

// The view's grids are the device tree's (CMyTabulorix over its tree): the live grid builds the
// device tree, F9 on a stored day builds that day again from its folder.
void InstallDeviceTreeGrids(SGridProvider& grids) {
    grids.create = [](QWidget* parent, int shownPeriod) {
        SViewGrid g;
        g.pTree = std::make_unique<CDeviceGridTree>();
        g.pTree->m_nShownPeriod = shownPeriod;
        g.pCtrl = new CMyTabulorix(*g.pTree, parent, shownPeriod);
        return g;
    };
    grids.initializeGrid = [](SViewGrid& g) {
        auto* grid = dynamic_cast<CMyTabulorix*>(g.pCtrl);
        if (grid)
            grid->BuildLiveTree();
        else if (g.pTree)
            CDeviceTree(*g.pTree).InitializeGrid();
    };
    // A stored day or year: the stored-day tree of its folder; the window updates its title.
    grids.insertHistoryRoots = [](SViewGrid& g, const std::string& folder) {
        if (g.pTree && CStoredDayTree(*g.pTree).InsertHistoryRoots(folder.c_str()))
            PostProgramMessage(g.pCtrl ? g.pCtrl->parentWidget() : nullptr, UM_UPDATE_TITLE, 0, 0);
    };
    auto history = std::move(grids.insertHistoryRoots);
    grids.insertHistoryRoots = [history](SViewGrid& g, const std::string& folder) {
        history(g, folder);
        auto* grid = dynamic_cast<CMyTabulorix*>(g.pCtrl);
        if (!grid)
            return;
        CTabulorixTree* tree = g.pTree.get();
        grid->SetStoredDayRebuild([history, tree, grid, folder] {
            // The grid's own tree, lent to the stored-day build for this call only.
            SViewGrid lent;
            lent.pTree.reset(tree);
            lent.pCtrl = grid;
            history(lent, folder);
            (void)lent.pTree.release();
        });
    };
}

// The line chart reads and steps the day selector of the main window that holds its view.
void InstallLineChart(SChartHooks& charts) {
    charts.createLineChart = [](QWidget* view, IGridSelection* list, int frameStyle) -> IChartWindow* {
        QPointer<CMainFrame> frame(view ? qobject_cast<CMainFrame*>(view->window()) : nullptr);
        SLineChartLinks links;
        links.readDaySelector = [frame](int& current, int& count) {
            QComboBox* combo = frame ? frame->DayCombo() : nullptr;
            if (!combo)
                return false;
            current = combo->currentIndex();
            count = combo->count();
            return true;
        };
        links.selectDay = [frame](int entry) {
            QComboBox* combo = frame ? frame->DayCombo() : nullptr;
            if (!combo || entry < 0 || entry >= combo->count())
                return false;
            combo->setCurrentIndex(entry);
            return true;
        };
        links.dayTexts = [frame] {
            std::vector<std::string> texts;
            QComboBox* combo = frame ? frame->DayCombo() : nullptr;
            for (int i = 1; combo && i <= combo->count() - 4; ++i)
                texts.push_back(combo->itemText(i).toStdString());
            return texts;
        };
        links.capsLockOn = X11CapsLockOn;
        links.writeGlobeFile = [](int receiver) { WriteGoogleEarthKmz(receiver); };
        // Cursor resources 238, 239 and 241 are the main window's shared cursors 4, 5 and 7.
        links.cursor = [](int id) -> const QCursor* {
            static const QCursor cursors[3] = {CMainFrame::SharedCursor(4), CMainFrame::SharedCursor(5),
                                               CMainFrame::SharedCursor(7)};
            switch (id) {
            case 238:
                return &cursors[0];
            case 239:
                return &cursors[1];
            case 241:
                return &cursors[2];
            default:
                return nullptr;
            }
        };
        SetLineChartLinks(std::move(links));
        InstallLineChartSaveDialog();
        return CreateLineChart(view, list, frameStyle);
    };
}

void InstallOpenGLCharts(SChartHooks& charts);

// The instruments of the grid rows: the analog instrument window, with the globe file writer.
void InstallInstruments() {
    // An instrument belongs to the live grid that holds the focus (the grid that opens it), else
    // to the main grid.
    static CAnalogMeterFactory factory([]() -> QWidget* {
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
            if (auto* grid = qobject_cast<CLiveTabulorixCtrl*>(w))
                return grid;
        return MainGrid();
    });
    SetInstrumentFactory(&factory);
    InstallInstrumentLayout();
    SInstrumentLinks links;
    links.writeGlobeFile = [](int receiver) { WriteGoogleEarthKmz(receiver); };
    // Cursor resources 231, 207, 219, 239 and 241 are the main window's shared cursors 1, 2, 3, 5
    // and 7.
    links.cursor = [](int id) -> const QCursor* {
        static const QCursor cursors[5] = {CMainFrame::SharedCursor(1), CMainFrame::SharedCursor(2),
                                           CMainFrame::SharedCursor(3), CMainFrame::SharedCursor(5),
                                           CMainFrame::SharedCursor(7)};
        switch (id) {
        case 231:
            return &cursors[0];
        case 207:
            return &cursors[1];
        case 219:
            return &cursors[2];
        case 239:
            return &cursors[3];
        case 241:
            return &cursors[4];
        default:
            return nullptr;
        }
    };
    SetInstrumentLinks(std::move(links));
    // The OpenGL face of the instruments (option 5) and the shared set-up it needs.
    InstallInstrumentGLFace();
}

void InstallDeviceHooks(SUiHooks& hooks) {
    InstallInstruments();
    InstallDeviceTreeGrids(hooks.grids);
    InstallGridValueHooks(hooks.grids);
    InstallLineChart(hooks.charts);
    InstallOpenGLCharts(hooks.charts);
    hooks.clearModemRunFlag = ClearModemRunFlag;
    hooks.gsmExit = [] { GSM_Exit(); };
    // The 1-Wire adapter threads end and are joined before the grids that show their nodes go.
    hooks.stopAllAdapters = [] { StopAllAdapters(); };
    hooks.startBoards = StartUsbIoBoards;
    // Called after the stop flag is set: every thread sees it and ends, and is joined here.
    hooks.stopNmeaThreads = [] {
        JoinGPSThreads();
        JoinSDS011Threads();
        JoinWeatherThread();
        return true;
    };
    hooks.stopS0Threads = [] {
        JoinS0Threads();
        return true;
    };
    hooks.stopRs485Threads = [] {
        JoinRS485Thread();
        JoinSerialDeviceThreads();
        StopMFCThreads();
        JoinMFCThread();
        FreeMfcChannels();
        return true;
    };
    // The shared OpenGL objects start empty; the view releases them when it goes.
    ResetGLSharedState();
    hooks.glCleanup = ReleaseSharedGL;
    hooks.glFontsMissing = GLFontsMissing;
}

void InitReceiverRecords(const CTabulorixApp& app) {
    InitGPSReceivers(app.TimeZoneBias(), g_StartupSettings);
}

CProgramWebServer::CProgramWebServer(CHTTPServer& server) : m_server(server) {}

CProgramWebServer::~CProgramWebServer() {
    Stop();
}

int CProgramWebServer::StartBeforeWindow(IWebContent& standIn) {
    m_server.SetListCtrl(&standIn);
    m_bStarted = true;
    const int result = StartConfiguredWebServer(m_server);
    DebugOut("Webserver port %d before the window: %s\n", ConfiguredWebServerPort(),
             result == 1 ? "running" : "not started");
    return result;
}

int CProgramWebServer::Start(CMainFrame& frame) {
    CTabulorixTree* tree = frame.View() ? frame.View()->TodayTree() : nullptr;
    // The grid replaces what was served before; once SetListCtrl returns no request uses that.
    std::unique_ptr<CGridWebContent> content = tree ? std::make_unique<CGridWebContent>(*tree) : nullptr;
    m_server.SetListCtrl(content.get());
    m_content = std::move(content);
    // The screenshot is a PNG of the grid the frame shows, grabbed on the UI thread.
    QPointer<CMainFrame> target(&frame);
    SetScreenshotHook([target](std::function<void(std::vector<unsigned char>)> done) {
        QMetaObject::invokeMethod(
            qApp,
            [target, done = std::move(done)] {
                std::vector<unsigned char> png;
                QWidget* grid = target ? target->GridWnd() : nullptr;
                if (grid) {
                    QByteArray bytes;
                    QBuffer buffer(&bytes);
                    buffer.open(QIODevice::WriteOnly);
                    if (grid->grab().save(&buffer, "PNG"))
                        png.assign(bytes.begin(), bytes.end());
                }
                done(std::move(png));
            },
            Qt::QueuedConnection);
    });
    m_bStarted = true;
    const int result = StartConfiguredWebServer(m_server);
    DebugOut("Webserver port %d: %s\n", ConfiguredWebServerPort(), result == 1 ? "running" : "not started");
    return result;
}

void CProgramWebServer::Stop() {
    if (!m_bStarted)
        return;
    m_bStarted = false;
    if (IsWebServerRunning())
        m_server.Shutdown();
    SetScreenshotHook(nullptr);
    m_server.SetListCtrl(nullptr);
    m_content.reset();
}

void InstallProgramRemoteCommands(CMainFrame& frame, bool service) {
    CTabulorixTree* tree = frame.View() ? frame.View()->TodayTree() : nullptr;
    auto* view = dynamic_cast<CLiveTabulorixCtrl*>(frame.GridWnd());
    std::function<bool(const std::string&)> statusSms;
    std::function<int(const std::string&, const std::string&)> setItems;
    if (tree && view) {
        // A task that runs after its wait gave up finds the grid gone rather than freed.
        QPointer<QWidget> guard(view);
        statusSms = [tree, view, guard](const std::string& selector) {
            auto sent = std::make_shared<std::atomic<bool>>(false);
            RunOnGridUiThread(
                [tree, view, guard, sent, selector] {
                    if (guard)
                        sent->store(SendStatusSMS(*tree, *view, selector));
                },
                kRemoteGridWaitMs);
            return sent->load();
        };
        // Mode 2 matches the items by their name column.
        setItems = [tree](const std::string& name, const std::string& value) {
            return ExecOnAllControllableItemsFromWorker(*tree, name, 2, value, kRemoteGridWaitMs);
        };
    }
    std::function<void()> beep;
    if (!service)
        beep = [] { QApplication::beep(); };
    InstallRemoteCommands(std::move(statusSms), std::move(setItems), std::move(beep));
}

void ReleaseSubsystemServices() {
    SetGlobeViewerHooks({});
    SetXlsScreenSizeHook(nullptr);
    // The 1-Wire release at the end: a window that never tore its view down has not stopped them.
    if (gTVS.nTLNAdaptersStarted.load() > 0 || gTVS.nUSBAdaptersStarted.load() > 0)
        StopAllAdapters();
    SetDetectionHooks({});
    EndRS485BusesAndBoards();
    RemoveRemoteCommands();
    SetGsmHooks({});
    SetGridLiveServices({});
    RemoveInstrumentLayout();
    ReleaseValueServices();
    SetWebCountersSource({});
    SetNetAdapters(nullptr);
    ReleaseHidLibrary();
    SetMeterProtocolOpener({});
    SetMeterBeep({});
    SetStoredWeatherImport(nullptr);
    // Every device thread still kept (a modem port's, a disk-space query's) ends before the
    // program does.
    DeviceThreads().JoinAll();
    DeviceThreads().SetLateReport(nullptr);
    StopRefusalFlusher(); // writes the refusals gathered last
}

// The 3-D route chart and the class chart: their makers, the save dialog of their workbook
// exports and the day names of their titles.
void InstallOpenGLCharts(SChartHooks& charts) {
    charts.create3DChart = [](QWidget* view, IGridSelection* list, int frameStyle) {
        return CreateGL3DGraph(view, list, frameStyle);
    };
    charts.createClassChart = [](QWidget* view, IGridSelection* list, int frameStyle) {
        return CreateGLGraph(view, list, frameStyle);
    };
    // Cursor resource 231, the rotate cursor over the charts' scenes, is the main window's shared
    // cursor 1.
    SetGLChartRotateCursor([]() -> const QCursor* {
        static const QCursor rotate = CMainFrame::SharedCursor(1);
        return &rotate;
    });
    SetGLChartSaveDialog([](const SWorkbookSaveRequest& r) -> std::optional<std::string> {
        QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(r.strTitle));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(QString::fromStdString(r.strFilter));
        dialog.setDefaultSuffix(QString::fromStdString(r.strSuffix));
        dialog.selectFile(QString::fromStdString(r.strProposedPath + "." + r.strSuffix));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst().toStdString();
    });
    SetGLChartDayNames([](int weekday) { return ProgramWeekdayName(weekday); });
}
