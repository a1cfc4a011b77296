#pragma once
// What the main window needs of services other subsystems build: the start-up hardware search,
// the boards and the weather station, the stop and release of device threads and adapters, the
// modem, the chart clean-up, and the grids the view shows. The application installs them; an
// empty hook does nothing (and a missing search counts as ended normally).

#include <functional>
#include <memory>
#include <string>

#include "charts/qt/ChartWindow.h"

class QWidget;
class CTabulorixTree;
class CLiveTabulorixCtrl;

// One grid of the view: its tree and its widget (a child of the view).
struct SViewGrid {
    std::unique_ptr<CTabulorixTree> pTree;
    CLiveTabulorixCtrl* pCtrl = nullptr;
};

struct SGridProvider {
    // Creates a grid for the live day (shownPeriod 0), a stored day (1) or a year (2).
    std::function<SViewGrid(QWidget* parent, int shownPeriod)> create;
    // Builds the device tree of the live grid.
    std::function<void(SViewGrid&)> initializeGrid;
    // Fills a stored-day or year grid from a data folder.
    std::function<void(SViewGrid&, const std::string& folder)> insertHistoryRoots;
};

// Dialog results of the start-up search.
enum : int { SEARCH_OK = 1, SEARCH_CANCEL = 2, SEARCH_NO_DIALOG = -1 };

struct SUiHooks {
    // The modal hardware search: SEARCH_OK, SEARCH_CANCEL or SEARCH_NO_DIALOG.
    std::function<int(QWidget* parent)> runSearchDialog;
    // The COM-port manager (Alt+F11), modal.
    std::function<void(QWidget* parent)> runHardwareManager;
    // Without the dialog: starts the 256 port tests (they count SearchThreads).
    std::function<void()> startPortTests;
    // The weather station: the search's answer (above 0: found) and its thread.
    std::function<int()> findWeatherStation;
    std::function<void(int station)> startWeatherThread;
    // The USB I/O boards (first instance only).
    std::function<void()> startBoards;
    // Stops every 1-Wire adapter thread (the view's destruction).
    std::function<void()> stopAllAdapters;
    // Frees the node buffers of an adapter whose thread has ended.
    std::function<void(struct SAdapterInfo&)> freeAdapterBuffers;
    // The modem: clears its run flag; the modem is released (which stops and joins its keep-alive
    // thread).
    std::function<void()> clearModemRunFlag;
    std::function<void()> gsmExit;
    // S0, NMEA and RS485 threads: stop and join (false: a thread did not end in time).
    std::function<bool()> stopS0Threads;
    std::function<bool()> stopNmeaThreads;
    std::function<bool()> stopRs485Threads;
    // Stops the web server that serves the live grid (the view's destruction, before the grids
    // go).
    std::function<void()> stopWebServer;
    // Ends the remote commands (SMS, alarm and new-day commands reach the live grid): their
    // threads are joined before the grids go.
    std::function<void()> stopRemoteCommands;
    // Releases the shared OpenGL objects of the charts.
    std::function<void()> glCleanup;
    // The meter-register manager of a meter row, run modally.
    std::function<void(QWidget* parent, int meterRow)> runMeterRegisterDialog;
    // The number of excluded wireless M-Bus devices (the status bar's "Ex:%d").
    std::function<int()> excludedWMBusDevices;
    // True while OpenGL drawing lacks the shared font lists (the class and 3-D chart toggles
    // then do nothing).
    std::function<bool()> glFontsMissing;
    SGridProvider grids;
    // The chart windows (line, class and 3-D chart).
    SChartHooks charts;
};
