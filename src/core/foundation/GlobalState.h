#pragma once
// gTVS: the one process-wide state record. It holds the settings read at start-up, status
// words, device counters, the 64 option bits, paths, and the fixed tables of channel, adapter,
// port, meter and device records. Device threads write into it and the UI thread reads it.
//
// Threads: words written by one thread and read by others are accessed through
// std::atomic_ref (relaxed is enough for values). The stop flag, the option words, dwFacts and
// the interlocked counters are std::atomic members, so they cannot be used any other way.
// Everything is zero after ResetGlobalState(); nothing in the record is allocated on the heap.

#include <atomic>
#include <cstdint>

#include "core/state/AdapterInfo.h"
#include "core/state/DeviceRecords.h"
#include "core/state/GpsReceiver.h"
#include "core/state/GsmInfo.h"
#include "core/state/MeterInfo.h"
#include "core/state/NodeInfo.h"
#include "core/state/OwPortState.h"
#include "core/state/PortInfo.h"
#include "core/state/SDS011Sensor.h"
#include "core/state/ViewState.h"
#include "core/state/WeatherState.h"

#include "core/codes/Options.h"
#include "core/codes/StateFlags.h"
#include "core/foundation/Types.h"
static_assert(std::atomic<std::int32_t>::is_always_lock_free && sizeof(std::atomic<std::int32_t>) == 4);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && sizeof(std::atomic<std::uint32_t>) == 4);

constexpr int MAX_PORTS = 257;      // COM numbers 0..256
constexpr int MAX_PORT_FLAGS = 272; // port numbers 0..271: COM ports and the TCP virtual ports

struct SGlobalState {
    // --- scalar head ---
    std::int32_t nLogLevel;      // device-protocol trace level ("LL"), -1 when absent
    std::int32_t wLanguage;      // user-interface language id in the low 16 bits
    std::int32_t bOtherInstance; // another instance was already running at start-up
    std::int32_t nSliderRow;     // row the slider editor changes, -1 none
    std::int32_t nStorageDays;   // day folders kept ("DAYS")
    std::int32_t nWebPort;       // port of the running web server, 0 off
    std::int32_t nOSClass;       // operating-system class
    std::int32_t nHelpMode;      // -1 none, 0..3 help kinds
    std::int32_t nFocusKind;     // kind of chart or instrument holding the focus, 0 none
    std::int32_t nLineWidth;     // chart line width 1..3
    std::int32_t nViewType;      // view type of the main grid
    std::int32_t nWebSparkDays;  // days of sparkline history on web pages
    std::int32_t nMaxPort;       // highest COM port probed
    std::int32_t nX10Port;       // COM port of the X10 interface, -1 none
    std::int32_t anOwLatency[2]; // 1-Wire latency (ms): serial, USB
    std::int32_t nEdlTimeout;    // meter answer time-out (ms)
    std::int32_t nLastWindowSize;
    std::int32_t nOwAdapterKind; // forced 1-Wire adapter kind, 0 = by port number
    std::int32_t bImperial;      // the locale measures in US units
    std::int32_t bRaisePriority; // device threads may raise their priority
    std::int32_t nReloadSeconds; // reload period of generated web pages
    std::int32_t nDebugLevel;    // trace level of exports and web server
    std::int32_t bUpdateAvailable;
    std::int32_t nSignsDrawn;         // expand signs drawn since the last refresh pass
    std::int32_t nReselectShortId;    // short id of the row a rebuild selects again
    std::atomic<std::int32_t> bStop;  // global stop flag: 0 while running, set once, never cleared
    std::atomic<dword> adwOptions[2]; // the 64 option bits
    dword dwActionFlags;
    std::int32_t nReadCycles;
    dword dwRegAccess;
    std::atomic<dword> dwFacts;
    dword dwLogFlags;
    dword dwCategories;  // "TLN_AC"
    dword dwCategories2; // "TLN_AC2"
    dword dwLineFormat;  // "LineFormat"
    dword dwX10HouseCodes;
    std::atomic<dword> dwReInitRequest; // rebuild requests of the device tree
    dword dwStartTick;
    dword dwLastInitTick;
    dword dwHtmlHelpCookie;
    dword dwCounterPriorityClass;
    std::int32_t nWinBuild, nWinReleaseId, nWinUBR;
    std::int32_t nWebLineHeight;
    std::atomic<std::int32_t> SearchThreads; // running port-test threads
    std::atomic<std::int32_t> nRefreshBusy;  // refresh pass and web exports
    std::atomic<std::int32_t> nReInitRunning;

    // --- device counters, one per device kind ---
    std::int32_t nTLNAdapters;
    std::int32_t nUSBAdapters;
    std::int32_t nGsmDevices;
    std::int32_t nGpsDevices;
    std::int32_t nSerialDevices;
    std::int32_t nMfcCards;
    std::int32_t nX10Devices;
    std::int32_t nMldAdapters;
    std::int32_t nRS485Adapters;
    std::int32_t nAirSensors;
    std::int32_t nModbusMeters;
    std::int32_t nModbusIniDevices;
    std::int32_t nModbusBuses;
    std::int32_t nMeters;
    std::int32_t nWeatherStations;
    std::int32_t nS0Adapters;
    std::int32_t nS0PlusAdapters;

    std::atomic<std::int32_t> nPortsClosing;
    std::atomic<std::int32_t> nLiveStores;

    // --- hardware detection: test counter, results and the last port of each kind found ---
    std::atomic<std::int32_t> nNextPortTest;       // port tests handed out (zeroed before a search)
    std::atomic<std::int32_t> nPortsFailed;        // ports that could not be opened
    std::atomic<std::int32_t> nPortsEmpty;         // ports where nothing was recognised
    std::atomic<std::int32_t> nTLNAdaptersStarted; // serial 1-Wire adapter threads started
    std::atomic<std::int32_t> nUSBAdaptersStarted; // USB 1-Wire adapter threads started
    std::int32_t nNextUSBNumber;                   // the last USB number handed to an acquire
    std::atomic<std::int32_t> nModbusIniBuses;     // buses of INI-described Modbus devices
    std::atomic<std::int32_t> nLastGpsPort;        // the last port of each kind, shown by the search
    std::atomic<std::int32_t> nLastSerialDevicePort;
    std::atomic<std::int32_t> nLastMfcPort;
    std::atomic<std::int32_t> nLastSDS011Port;
    std::atomic<std::int32_t> nLastRS485Port;
    std::atomic<std::int32_t> nLastS0Port;
    std::atomic<std::int32_t> nLastModbusPort;
    std::int64_t tRunTime; // seconds since start-up
    std::atomic<bool> bMainGridShown; // the view shows its main tree grid (list exports wait for it)
    void* hIpHlpApi;
    void* hGLRC;
    void* hRegRoot;    // root of the settings tree
    std::int64_t tStartTime;
    SOsVersion osVersion;
    SGsmInfo GSM_Info;
    SDayRange g_DayRanges[4];
    char szDecimalSep[4];
    char szRegBase[48];
    char szVersionText[32];
    char szExeFolder[262];
    char szExeName[262];
    char szHelpFile[262];
    char szData_Path_buffer[262];
    char szCurrency[16];
    // Shared instrument colours (the meter colour table): slots 0..30 are stored in "3D_Meter",
    // slot 31 is a part that can be picked but is never stored.
    dword adwColors[32];
    // Needle colour of the instrument that last got the focus (for the track export); read it
    // through the instrument code, which gives 0x0000FF until an instrument had the focus.
    dword crLastInstrument;
    std::int32_t bLastInstrumentSet;
    dword dwStartupBits;

    // --- web server and list exports ---
    // (The start word and lock count of the web server start at -1, so they live with the server.)
    std::atomic<std::int32_t> nWsaStartups;    // socket-library starts (statistics)
    std::atomic<std::int32_t> nWebExportsBusy; // list exports running for web requests
    std::int32_t nWebView;                     // view of the served pages 0..4 ("V=")
    std::int32_t nWebQuarterCount;             // "L=" 0..96
    std::int32_t nWebSortColumn;               // "E=" -2..25
    std::int32_t nWebDate;                     // "D=" YYYYMMDD
    std::int32_t nWebLineWidth;                // "LineWidth" 1..4
    std::int32_t m_nPinCode;                   // the configured access code, 0 = none
    std::int32_t nGridInits;                   // device-tree builds
    std::int32_t nFocusNodeKind;               // type code shown by the focused instrument
    dword dwLastLiveKmlTick;                   // tick of the last live KML request
    dword dwChartFlags;                        // chart flag word: bit 1 while a line-chart paint runs
    std::int32_t dwChartExportBusy;            // a chart export is being written
    char szLastAccessFrom[32];                 // address text of the last client logged

    // --- channel tables, one per device category ---
    SNodeInfo aKalendroNodes[16];
    SNodeInfo aInfoNodes[32];
    SNodeInfo aPhoneNodes[8];
    SNodeInfo aWebserverNodes[8];
    SNodeInfo aPositionNodes[8];
    SNodeInfo aPingNodes[32];
    SNodeInfo aSerialsNodes[4];
    SNodeInfo aS0Nodes[32];
    SNodeInfo aS0PlusNodes[16];
    SNodeInfo aRS485Nodes[8];
    SNodeInfo aAirNodes[8];
    SNodeInfo aModbusNodes[32];
    SNodeInfo aWMBusNodes[512];
    SNodeInfo aEDLNodes[64];
    SNodeInfo aWeatherNodes[1];

    // --- device records ---
    SEDLMeter g_EDLMeters[64];
    SEDLHistory g_EDLHistory;
    // Row IDs given to live meters in this run: electricity, Modbus and RS485 meters.
    SMeterRowNames g_EDLRowNames, g_ModbusRowNames, g_RS485RowNames;
    SWeatherState g_WeatherStation;
    SS0PlusCounter g_S0PlusCounters[16];
    // S0-plus counter records in use; no reader in the program fills them yet.
    std::int32_t g_nS0PlusCounters;
    SGPSReceiver aGpsInfo[5];
    SMldAdapter aMldAdapters[8];
    SMfcCard g_MFCCards[4];
    SK8055Board g_K8055Boards[4];
    SK8061Board g_K8061Boards[8];        // boards 4..11 of the USB-I/O rows
    std::atomic<dword> dwK8055BoardMask; // bit n: K8055 card address n was opened at thread start
    std::atomic<dword> dwK8061BoardMask; // bit n: K8061 card address n was taken up at thread start
    SRS485Counter g_RS485Counters[8];
    SSDS011Sensor g_SDS011Sensors[8];
    SMhz19Sensor aMhz19Sensors[8];
    SModbusMeter g_ModbusMeters[32];
    SModbusIniDevice aModbusIniDevices[32];
    SModbusBus g_ModbusBuses[32];
    SSerialDevice g_SerialDevices[4];
    SS0Adapter g_S0Adapters[32];
    SDriveInfo aDrives[26];

    // --- further tables ---
    SViewState g_ViewState[9];
    SAdapterInfo g_USBAdapters[8];
    SAdapterInfo g_TLNAdapters[8];
    SNodeInfo* apX10Nodes[16];  // Powerline node buffers, one per house code
    SNodeInfo* apK8055Nodes[4]; // USB I/O board node buffers
    SNodeInfo* apK8061Nodes[8];
    SNodeInfo* g_apMfcChannels[4];                  // counter-card node buffers
    std::atomic<dword> aAlarmDone[32];              // limit-alarm command-done bits, one word per node index
    std::atomic<dword> UsedBlock[8];                // ports the user keeps in use (256 bits); read by detection threads
    SPortInfo aPortInfo[MAX_PORTS];                 // indexed by COM number
    std::atomic<dword> g_PortFlags[MAX_PORT_FLAGS]; // COM ports 1..255 and TCP virtual ports 256..271
    SDS2480State g_DS2480State[MAX_PORTS];          // serial 1-Wire link state by COM number
    SDS2490State g_DS2490State[MAX_PORTS];          // USB 1-Wire link state by USB number
    SOwSearchState aOwSearch[2][MAX_PORTS];         // 1-Wire search state: [0] serial, [1] USB
    SOwCrcState aOwCrc[2][MAX_PORTS];               // 1-Wire CRC accumulators: [0] serial, [1] USB
    std::int32_t ProgramAvailable[MAX_PORTS];       // the serial adapter reported programming voltage
    std::int32_t nOwLockUsers;                      // users of the 1-Wire lock
    std::atomic<std::int32_t> ahComPort[MAX_PORTS]; // open port descriptors by port number, 0 = closed, -1 closing

    // --- device-tree build ---
    std::int32_t nReselectRow;      // list row selected before the last build
    std::int32_t nReselectChannel;  // its channel number
    std::int32_t nReselectCategory; // its category
    std::int32_t nGLTest;           // "GLTest", -1 when missing
    std::int32_t nGLCurrencySymbol; // "GLCurrencySymbol": character code of the charts' currency sign
    dword dwWMBusSettings;          // bit 0: "NEW_DEVICE_SOUND" of the first wM-Bus receiver
    dword dwWMBusDebugId;           // "WMBusDebugId"

    // --- OpenGL views: the shared objects of the one share group (-1 = none, set at start-up) ---
    std::int32_t nGLPixelFormat;     // renderer class found by the last view set-up (1 soft, 2 hard)
    std::int32_t nGLOutlineFontBase; // first of the 259 outline-font lists
    std::int32_t nGLBitmapFontBase;  // first of the 256 bitmap label-font lists
    std::int32_t nGLEnvTexture;      // the environment texture
    std::int32_t nGLLabelFontHeight; // pixel height of the label font last built
};

extern SGlobalState gTVS;

// Fills the whole record with zero bytes (in place: no temporary copy of the record) and
// returns 1.
int ResetGlobalState();

// Option bits: bit n lives in adwOptions[0] for n 0..31 and in adwOptions[1] (bit n - 32) for
// larger n. The operations are atomic on their word, since threads change bits too.
int IsOptionSet(int n);
int SetOption(int n);
int ClearOption(int n);
int ToggleOption(int n); // returns the new state

// True once the program has been asked to stop (threads end their loops).
inline bool ProgramStopping() {
    return gTVS.bStop.load() != 0;
}

// dwFacts helpers (atomic).
inline bool HasFact(dword bits) {
    return (gTVS.dwFacts.load(std::memory_order_relaxed) & bits) != 0;
}
inline void SetFact(dword bits) {
    gTVS.dwFacts.fetch_or(bits, std::memory_order_relaxed);
}
inline void ClearFact(dword bits) {
    gTVS.dwFacts.fetch_and(~bits, std::memory_order_relaxed);
}
