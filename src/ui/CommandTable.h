#pragma once
// The main menu (menu 128), the tool bars and the tray menu as data: one row per entry with
// its command id, its text with the key label after a tab, and its shortcut. The frame makes
// one action per command from these rows, so menu and tool bar share the action.

#include <span>

// Command ids of the frame and the framework.
enum : int {
    ID_TRAY_RESTORE = 32786,
    ID_APP_EXIT = 57665,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
    ID_DAY_SELECTOR = 32830,
    ID_HELP_TOPICS = 32871,
    ID_STATUS_PANE = 61446,
    ID_MINIMIZE_TO_TRAY = 112,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_VIEW_MINIMAL = 32800,
    ID_VIEW_BASIC = 32801,
    ID_VIEW_DETAIL = 32802,
    ID_VIEW_CONFIG = 32803,
    ID_VIEW_CONSUMPTION = 32855,
    ID_NIGHT_DESIGN = 32859,
    ID_OPTIONS = 32860,            // the options dialog on its start page
    ID_OPTIONS_GPS = 32846,        // ... on the receiver page
    ID_OPTIONS_GSM = 32842,        // ... on the modem page
    ID_OPTIONS_CATEGORIES = 32843, // ... on the categories page
    ID_OPTIONS_HOLIDAYS = 25130,   // ... on the holidays page (context menu)
    ID_MAIL_SETUP = 32844,         // mail settings (Alt+M, also the options dialog's mail page)
    ID_SHOW_TODAY = 32832,
    ID_PREVIOUS_DAY = 32833,
    ID_NEXT_DAY = 32834,
    ID_OPEN_YEAR = 32854,
    ID_OPEN_DAY = 32831,
    ID_OPEN_WORK_FOLDER = 32851,
    ID_PORT_MANAGER = 32861,
    ID_FILE_PRINT_DIRECT = 57608,
    ID_PRINT_LINE_CHART = 32821,
    ID_PRINT_CLASS_CHART = 32827,
    ID_PRINT_3D_CHART = 32828,
    ID_REINIT = 32787,
    ID_LINE_CHART = 32804,
    ID_CLASS_CHART = 32825,
    ID_3D_CHART = 32826,
    ID_INSTRUMENT = 32858,
    ID_LOAD_ARRANGEMENT = 32813,
    ID_SAVE_ARRANGEMENT = 32814,
    ID_CLOSE_INSTRUMENTS = 32818,
    ID_SUPPORT = 32874,
    ID_EXPORT_SETTINGS = 32807,
    ID_SAVE_WINDOW_COPY = 32809,
    ID_OPEN_WINDOW_COPY = 32810,
    ID_WEB_TEMPLATE = 32850,
    ID_RESET_MIN_MAX = 32812,
    ID_RESET_COUNTERS = 32847,
    ID_EXPORT_WORKBOOK = 32848,
    ID_OPEN_LOG = 32805,
    ID_OPEN_BROWSER = 32862,
    ID_PRODUCTS = 32839,
    ID_PROPERTIES = 32824,
    ID_AUTO_HELP = 32836,
    ID_HELP_ON_HELP = 32823,
    ID_EXAMPLES = 32841,
    ID_WEBCAM_HELP = 32845,
    ID_REOPEN_INSTRUMENTS = 32872,
    ID_GSM_CHECK = 32815,
};

struct SMenuEntry {
    char chMenu;         // 'D', 'A', 'E', 'P', 'H' (the menus of the menu bar), 0 for none
    int nId;             // 0: a separator
    const char* pszText; // with "\t" and the key label
    const char* pszKeys; // the shortcut in Qt's portable form, "" for none
};

// The menu titles in order: "Datei", "Ansicht", "Extras", "Produkte", "?". The first four get no
// mnemonic: their Alt keys belong to accelerators (Alt+D, Alt+A, Alt+E, Alt+P). The menu bar is
// reached as on other desktops by pressing and releasing Alt alone; then the title's key opens
// its menu.
struct SMenuTitle {
    char chMenu;
    const char* pszTitle;
    char chKey; // the key that opens the menu from the menu bar
};
std::span<const SMenuTitle> MenuTitles();
std::span<const SMenuEntry> MenuEntries();
// Commands without a menu entry that still have a key.
std::span<const SMenuEntry> KeyOnlyCommands();
// The cursors the grids and charts share, by slot: slot 0 is the system I-beam, slots 1..19 the
// program's cursor resources in this order.
constexpr int kCursorResources[20] = {0,   231, 207, 219, 238, 239, 240, 241, 242, 245,
                                      247, 246, 248, 249, 250, 252, 251, 254, 253, 244};

// Tool bar 129 (0: a separator; ID_DAY_SELECTOR: the place of the day selector).
std::span<const int> ToolBar129();
// The tray menu 132 (0: a separator).
std::span<const int> TrayMenu132();
