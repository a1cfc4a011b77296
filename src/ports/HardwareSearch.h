#pragma once
// The start-up hardware search as a machine on a 100 ms tick, apart from any window: the desktop
// dialog and the headless service drive the same machine and only show its texts and bars.
//
// Ticks 1..255 start one port detection thread each, in the interleaved port order; a test
// number whose port has no device on this machine is passed over in the same tick, so a machine
// with few serial ports does not wait 25 s for nothing. Ticks 256..271 start one USB 1-Wire
// adapter search each; later ticks only watch the counters. TAB during the port phase jumps to
// the USB phase. The search ends when no detection thread runs and every adapter found has its
// thread (Timeout0 and Timeout2), or after the long time-out Timeout1.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the search reads of the global state: the device counters and the port of the device of
// each kind found last.
struct SSearchCounts {
    int nSearchThreads = 0;
    int nTLNAdapters = 0, nTLNAdaptersStarted = 0;
    int nUSBAdapters = 0, nUSBAdaptersStarted = 0;
    int nPortsFailed = 0, nPortsEmpty = 0;
    int nGsmDevices = 0, nGpsDevices = 0, nX10Devices = 0;
    int nSerialDevices = 0, nMfcCards = 0, nMldAdapters = 0, nRS485Counters = 0;
    int nModbusBuses = 0, nModbusMeters = 0, nModbusIniDevices = 0, nModbusIniBuses = 0;
    int nMeters = 0, nWeatherStations = 0, nS0Adapters = 0, nS0PlusAdapters = 0;
    int nDevices = 0; // CountDevices(0)
    // Ports of the last device of each kind (0 none).
    int nS0Port = 0, nRS485Port = 0, nModbusBusPort = 0, nModbusIniPort = 0, nMeterPort = 0;
    int nSerialDevicePort = 0, nMfcPort = 0, nMldPort = 0, nUsbAdapterNumber = 0, nTLNPort = 0;
    int nGsmPort = 0, nGpsPort = 0, nX10Port = 0;
};

// A snapshot of the global state's counters (read without a lock, as the threads write them).
SSearchCounts ReadSearchCounts();

// The twelve texts of the search (the caption label aside).
struct SSearchTexts {
    std::string strDevices;    // all devices found
    std::string strLastDevice; // port of the device found last, by kind precedence
    std::string strGsmCount, strGsmPort;
    std::string strGpsCount, strGpsPort;
    std::string strX10Count, strX10Port;
    std::string strFailed;  // ports that could not be opened
    std::string strThreads; // detection threads running
    std::string strSpinner; // "-", "\", "|", "/" by the tick
};

// The texts for the counters at tick; previousLast is the last-device text shown so far, kept
// when devices exist but no kind with a port gives a newer one.
SSearchTexts UpdateSearchTexts(const SSearchCounts& counts, int tick, const std::string& previousLast);

// Positions of the five bars; nAllMax is the range of the overall bar (256 while starting).
struct SSearchBars {
    int nTLN = 0, nGsm = 0, nGps = 0, nX10 = 0;
    int nAll = 0, nAllMax = 256;
};

enum class ESearchEnd { None, Timeout0, Timeout1, Timeout2 };

// What the machine does to the world; tests give fakes.
struct SSearchActions {
    // Starts one detection thread (it takes the next test number itself).
    std::function<void()> startPortTest;
    // True when the port the next test number names has a device on this machine.
    std::function<bool()> nextPortTestHasDevice;
    // Takes the next test number without testing its port.
    std::function<void()> skipPortTest;
    // Starts one USB 1-Wire adapter search (it takes the next USB number itself).
    std::function<void()> startUsbSearch;
    // TAB held down.
    std::function<bool()> tabDown;
    std::function<SSearchCounts()> readCounts;
    // Debug trace of the end rules.
    std::function<void(const std::string&)> trace;
};

// The wait for a program started with the session (an autostart entry) before the search: while
// the system has run for less than the deadline, 1 s, then until the named process runs (names
// of 8 or more characters, checked every second, at most 100 times), then 10 s more. A program
// without an autostart entry is not waited for.
struct SStartupProgram {
    std::string strLink;           // the autostart entry's name ("<link>.desktop")
    std::string strProcess;        // the process to wait for ("" none)
    std::uint64_t nDeadlineMs = 0; // since the system started
};
struct SStartupProbe {
    std::function<bool(const std::string& link)> entryExists;
    std::function<std::uint64_t()> uptimeMs;
    std::function<bool(const std::string& process)> isRunning;
    std::function<bool()> stopping;
};
// The program's probe: XDG autostart entries of the user and of all users, the system's uptime,
// the process list and the stop flag.
SStartupProbe ProgramStartupProbe();

class CStartupProgramWait {
public:
    CStartupProgramWait(std::vector<SStartupProgram> programs, SStartupProbe probe);
    // Called on every tick with a monotonic time: true while the search must still wait.
    bool Waiting(std::uint64_t nowMs);

private:
    enum class EPhase { Begin, First, Process, Last, Done };
    std::vector<SStartupProgram> m_programs;
    SStartupProbe m_probe;
    std::size_t m_nIndex = 0;
    EPhase m_phase = EPhase::Begin;
    std::uint64_t m_nUntilMs = 0;
    int m_nChecks = 0;
};

class CHardwareSearch {
public:
    // service: nobody can press "Alles gefunden", so the long time-out ends the search even
    // while an adapter's thread was never started.
    CHardwareSearch(SSearchActions actions, bool service);

    // A wait that runs before the first tick (the window stays responsive meanwhile).
    void SetStartupWait(std::function<bool(std::uint64_t nowMs)> waiting) { m_startupWait = std::move(waiting); }

    // One tick at monotonic time nowMs: the end rule that fired, if any.
    ESearchEnd OnTimer(std::uint64_t nowMs = 0);

    int Tick() const { return m_nPort; }
    bool Rearmed() const { return m_bRearmed; }
    bool Started() const { return m_nPort > 1; }
    const SSearchTexts& Texts() const { return m_texts; }
    const SSearchBars& Bars() const { return m_bars; }
    const SSearchCounts& Counts() const { return m_counts; }

private:
    ESearchEnd CheckEnd();

    SSearchActions m_actions;
    bool m_bService;
    std::function<bool(std::uint64_t)> m_startupWait;
    int m_nPort = 1; // the tick counter, 1 at the first tick
    bool m_bRearmed = false;
    SSearchTexts m_texts;
    SSearchBars m_bars;
    SSearchCounts m_counts;
};

// The program's actions: real detection threads and USB adapter searches; test numbers whose
// port has no device here, or that the detection thread would end at once, are passed over.
SSearchActions ProgramSearchActions(std::function<void()> startUsbSearch, std::function<bool()> tabDown);

// A line of the service's status: "Hardware-Suche: <tick>/271, <threads> Threads, <n> Geräte".
std::string SearchStatusLine(const CHardwareSearch& search);

// The end of a search that ends normally: sorts the receivers, and when S0 adapters were found
// sorts them and starts the thread of each one with an id text, pause(100) before each. From
// then on an S0 adapter that a detection thread still running registers starts at once
// (ReleaseS0Starts, DeviceProbes.h).
void FinishHardwareSearch(const std::function<void(int ms)>& pause, const std::function<int(int index)>& startS0Thread);

// The cancel of the search: every thread and adapter is asked to stop; the card, modem,
// receiver and X10 counts are set as the end of the program expects them.
void CancelHardwareSearch();

// "Start abbrechen": the search is cancelled as above, the running threads get 300 ms, the
// program's log writes its end entries, and the process ends with code (the search's -301)
// through exitProcess.
[[noreturn]] void EndSearchCancelled(int code, void (*exitProcess)(int));

// The first part of the dialog's set-up: the modem's display texts get their initial values,
// the first serial adapter its node buffers, and the USB adapter count starts at 0.
void PrepareHardwareSearch();
