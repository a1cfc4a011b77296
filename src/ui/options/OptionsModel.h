#pragma once
// The logic of the options dialog and its pages, apart from the widgets: page choice and
// stepping, the version caption and the self-closing countdown, the fade-out opacities, the
// storage estimates and the start-mode rules of the start page, the category and house-code
// masks, the holiday boxes, and the count of open information dialogs behind option 10.

#include <array>
#include <cstdint>
#include <string>

#include "core/foundation/Types.h"

// ---- pages ----

constexpr int kOptionsPages = 9; // pages 0..8; 0..7 have a tab
constexpr int kOptionsTabs = 8;
constexpr int kPageStart = 0, kPageGps = 1, kPageGsm = 2, kPageMail = 3, kPageWebcam = 4, kPageCategories = 5,
              kPageHolidays = 6, kPageInfo = 7, kPageNotices = 8;

struct SOptionsPageRow {
    int nTabTextId; // 0: no tab
    int nDialogId;
    int nHelpTopic;
};
// One row per page, in page order.
constexpr SOptionsPageRow kOptionsPageRows[kOptionsPages] = {
    {25240, 503, 131237}, {25241, 501, 131572}, {25242, 502, 131372}, {25243, 506, 98380}, {25244, 507, 98381},
    {25245, 505, 131472}, {25246, 504, 131473}, {25247, 103, 131172}, {0, 509, 98383},
};

// The page a start value chooses: 25240 and above count from 25240, anything else stays.
int OptionsStartPage(int value);
// 0..8.
int ClampOptionsPage(int page);
// The page UM_OPEN_SETTINGS opens for its lParam: the value below 8 (and not negative), else 0.
int OpenSettingsPageFor(std::int32_t lParam);
// The page Left (-1) or Right (+1) leads to from the tab that has the focus: left of tab 0 stays
// on 0, right of tab 7 is the notices page.
int SteppedOptionsPage(int focusedTab, int step);

// ---- caption, countdown and fade ----

// The version text the captions show: the program's text when it has 4 characters or more,
// else the build date ("Mmm dd yyyy", as the compiler writes it) followed by " - V 2.1".
std::string CaptionVersionText(const std::string& version, const std::string& buildDate);
// "V <version> <n> s" with seconds, "V <version>" without (seconds < 0).
std::string VersionCaption(const std::string& version, int seconds);

// The countdown of the self-closing dialogs: 60 ticks of one second. The options dialog counts
// only while its information page is on view; the About dialog always. A mouse move over the
// dialog stops it for good.
class CCloseCountdown {
public:
    explicit CCloseCountdown(bool onlyOnInfoPage, int seconds = 60)
        : m_bOnlyOnInfoPage(onlyOnInfoPage), m_nLeft(seconds) {}
    struct STick {
        bool bCaption = false; // show the caption with nSeconds
        int nSeconds = 0;
        bool bClose = false; // the timer stops and the dialog closes
        bool bFirst = false; // the first tick: bring the dialog to the front
    };
    // One timer tick; nothing happens once stopped.
    STick Tick(int currentPage);
    // Stops for good (mouse move, fade-out); true when it was running.
    bool Stop();
    bool Running() const { return !m_bStopped; }
    int Left() const { return m_nLeft; }

private:
    bool m_bOnlyOnInfoPage;
    int m_nLeft;
    bool m_bStopped = false;
    bool m_bSettled = false;
};

// Opacity of the options dialog's fade step n (100, 98, ..., 0): n x 255 / 100, 250 and more
// sent as 255.
int OptionsFadeOpacity(int n);
// The fade steps of the options dialog: 100 down to 0 by 2.
constexpr int kOptionsFadeSteps = 51;
constexpr int OptionsFadeStep(int i) {
    return 100 - 2 * i;
}
// The window opacity the layered-window call is given: 250 and above become 255.
int LayeredOpacity(int alpha);

// ---- option 10 ----

// Every information dialog (the options dialog's information page, the About dialog) holds one
// mark while it exists. Option 10 is set while at least one mark is held, so closing one dialog
// leaves it set while the other is still open. UI thread.
class CInfoDialogMark {
public:
    CInfoDialogMark();
    ~CInfoDialogMark();
    CInfoDialogMark(const CInfoDialogMark&) = delete;
    CInfoDialogMark& operator=(const CInfoDialogMark&) = delete;
    static int OpenCount();
};

// ---- start page ----

constexpr int kStorageEntries = 7;
// The estimate text of a storage entry for n owned stores ("6400 KB", "36 MB", "200 KB / 24 h");
// 32-bit integer arithmetic. "" for an index outside 0..6.
std::string StorageEstimateText(int index, int stores);

enum : int { START_NONE = 0, START_AUTOSTART = 1, START_SERVICE = 2 };
// The start mode shown when the page opens.
int InitialStartMode(bool shortcutExists, bool runningAsService, bool serviceInstalled);
// Whether a change of the start mode from old to new is accepted.
bool StartModeChangeAllowed(int oldMode, int newMode, bool administrator);

// Web-server port entries and the entry of a stored port (80 and anything unknown: 0).
constexpr int kWebPorts[5] = {80, 8080, 8081, 8082, 8083};
int WebPortIndex(int storedPort);

// The five switches of the start page, in the order they are applied.
struct SStartSwitch {
    int nOption;
    const char* pszValue;
};
constexpr SStartSwitch kStartSwitches[5] = {
    {14, "NIGHTDESIGN"}, {13, "DASH"}, {5, "USE_OPENGL"}, {15, "SINGLE_INSTANCE"}, {17, "LATE_SENSORCHECK"},
};

// What the start page's commit needs of the system: rights, the autostart entry, the service,
// the settings copy, messages and the notification target. Tests give a fake.
class IStartPageHost {
public:
    virtual ~IStartPageHost() = default;
    virtual bool IsAdministrator() = 0;
    virtual bool ShortcutExists() = 0;
    virtual bool CreateShortcut() = 0;
    virtual bool DeleteShortcut() = 0;
    virtual bool ServiceInstalled() = 0;
    virtual bool RunningAsService() = 0;
    virtual bool InstallService() = 0;
    virtual bool RemoveService() = 0;
    // Copies the settings the program runs with to where the service reads them; false on failure.
    virtual bool CopySettingsForService() = 0;
    virtual void ShowMessage(int stringId, unsigned style) = 0;
    // UM_LOAD_DASHBOARD (0, -2) to the parent window, when there is one.
    virtual void RestyleInstruments() = 0;
};

struct SStartPageValues {
    int nStorageIndex = 0;
    int nStartMode = START_NONE;
    bool bModeTouched = false;
    std::array<bool, 5> abSwitches{}; // in the order of kStartSwitches
    int nWebPortIndex = 0;
};

// The settings copy before the service is installed: the service reads the machine's settings,
// so the product's key of the settings the program runs with is copied into the machine store.
// False when nothing could be read or the machine store refused the copy.
class CSettingsStore;
bool CopySettingsToStore(const CSettingsStore& from, CSettingsStore& to);
// The same from Settings() into the machine store (nothing to do when the program already runs
// with the machine's settings).
bool CopyRunningSettingsForService();

// The commit of the start page (settings, gTVS, autostart, service, switches, web port).
void CommitStartPage(const SStartPageValues& values, IStartPageHost& host);

// ---- categories page ----

struct SCategoryBox {
    int nControl;
    const char* pszText;
    int nBit;
};
constexpr SCategoryBox kCategoryBoxes[11] = {
    {1182, "RS485-Counter", 0}, {1148, "Tarvelin", 1},  {1151, "Kalendro", 2},    {1146, "Info", 3},
    {1149, "Phone", 4},         {1152, "Webserver", 5}, {1150, "NMEA-Device", 6}, {1183, "EDL-Device", 23},
    {1171, "USB-I/O", 24},      {1170, "MFC-I/O", 27},  {1180, "S0-Counter", 31},
};

// What the categories page knows of the found devices.
struct SCategoryFacts {
    int nMfcCards = 0;
    int nRS485 = 0;
    int nS0 = 0;
    int nGsm = 0;
    int nGps = 0;
    int nMeters = 0;
    bool bUsbIoBoards = false;
    bool bSerialOneWire = false; // dwFacts 0x20
};

// One box's state: checked and enabled.
struct SBoxState {
    bool bChecked = false;
    bool bEnabled = true;
};
struct SCategoriesView {
    std::array<SBoxState, 11> aCategories{}; // in the order of kCategoryBoxes
    std::array<bool, 16> abHouseCodes{};
    bool bUnusedUnits = false;
    dword dwCategories = 0; // the mask after the page opened (Tarvelin bits forced by a serial adapter)
};
SCategoriesView CategoriesViewFor(dword categories, dword houseCodes, bool unusedUnits, const SCategoryFacts& facts);

struct SCategoriesCommit {
    dword dwCategories = 0; // "TLN_AC": categories, house codes B..P in bits 7..21
    dword dwHouseCodes = 0; // "TLN_HC" and bits 0..15 of dwX10HouseCodes
};
// The masks the page stores. Bit 6 is the NMEA box; house code A lives only in "TLN_HC".
SCategoriesCommit CategoriesCommitFor(const std::array<bool, 11>& boxes, const std::array<bool, 16>& houseCodes,
                                      const SCategoryFacts& facts);

// ---- holidays page ----

struct SHolidayBox {
    int nControl;
    const char* pszText;
    bool bEaster; // "E_HOLIDAYS" when set, else "HOLIDAYS"
    int nBit;
};
// In the order of the two columns (fixed dates, then those that move with Easter).
constexpr SHolidayBox kHolidayBoxes[20] = {
    {1208, "Neujahr", false, 0},
    {1201, "Heilige drei Könige", false, 1},
    {1202, "Erster Mai", false, 2},
    {1203, "Maria Himmelfahrt", false, 3},
    {1204, "Tag der Deutschen Einheit", false, 4},
    {1205, "Reformationstag", false, 5},
    {1206, "Allerheiligen", false, 6},
    {1207, "Buß und Bettag", false, 7},
    {1209, "1. Weihnachtsfeiertag", false, 8},
    {1210, "2. Weihnachtsfeiertag", false, 9},
    {1218, "Weiberfastnacht", true, 0},
    {1211, "Rosenmontag", true, 1},
    {1212, "Fastnachtsdienstag", true, 2},
    {1213, "Aschermittwoch", true, 3},
    {1214, "Gründonnerstag", true, 4},
    {1215, "Karfreitag", true, 5},
    {1216, "Ostermontag", true, 7},
    {1217, "Christi Himmelfahrt", true, 8},
    {1219, "Pfingstmontag", true, 10},
    {1220, "Fronleichnam", true, 11},
};
// Box states for the two stored values (-1, a missing value, checks every box of it).
std::array<bool, 20> HolidayBoxesFor(int holidays, int easterHolidays);
// The two values the boxes sum to: {"HOLIDAYS", "E_HOLIDAYS"}.
std::pair<int, int> HolidayMasksFor(const std::array<bool, 20>& boxes);
