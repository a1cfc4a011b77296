#pragma once
// The bits of the global state's flag words (gTVS.dwCategories, dwCategories2, dwActionFlags,
// dwReInitRequest, dwFacts, dwLineFormat, dwStartupBits, dwX10HouseCodes). The numbers are
// stored ("TLN_AC", "TLN_AC2", "LineFormat") and logged ("Startfacts"); they never change.

#include <cstdint>

// dwCategories ("TLN_AC"): the roots switched on, set by the user and by the device search.
// A category's bit is mostly bit (code + 1) % 32, so some bits serve two roots.
enum ECategoryBits : std::uint32_t {
    CATS_OFFLINE = 0x1,     // offline 1-Wire rows; also set by a found RS485 bus
    CATS_TARVELIN = 0x2,    // the 1-Wire roots (the I/O board and counter-card rows follow it too)
    CATS_KALENDRO = 0x4,    // "Kalendro"
    CATS_INFO = 0x8,        // the computer's "Info" root
    CATS_PHONE = 0x10,      // "Phone" (set when a modem is found)
    CATS_WEBSERVER = 0x20,  // the web server and its root
    CATS_POSITION = 0x40,   // the GPS position roots
    CATS_AIR = 0x80,        // the fine-dust sensors
    CATS_SERIALS = 0x100,   // the serial devices
    CATS_EDL = 0x800000,    // the electricity meters
    CATS_MFCIO = 0x8000000, // the counter card
    CATS_S0 = 0x80000000u,  // the S0 inputs
    CATS_ALL = 0xFFFFFFFFu, // every root, before the settings are read
    CATS2_MODBUS = 0x2,     // dwCategories2 ("TLN_AC2"): the Modbus meters
    CATS2_MODBUS_INI = 0x4, // dwCategories2: the Modbus devices described by INI files
};

// dwActionFlags: things that happened since start-up, for the start-up and end logs and the
// list export.
enum EActionBits : std::uint32_t {
    ACTION_TREE_COMPLETE = 0x2,          // the live tree is built (cleared while it is rebuilt)
    ACTION_STORED_DAY_BUILT = 0x4,       // a stored day's tree was built
    ACTION_LINE_CHART_OPENED = 0x8,      // a line chart was opened
    ACTION_LINE_CHART_CLOSED = 0x10,     // a line chart was closed
    ACTION_INSTRUMENT_OPENED = 0x20,     // an instrument window was opened
    ACTION_INSTRUMENT_CLOSED = 0x40,     // an instrument drawn without OpenGL was closed
    ACTION_GL_INSTRUMENT_CLOSED = 0x80,  // an instrument drawn with OpenGL was closed
    ACTION_INSTRUMENT_SELECTED = 0x100,  // an instrument selected its row in the grid
    ACTION_INSTRUMENT_MOVED = 0x200,     // an instrument window was moved or sized
    ACTION_MAIL_HANDED = 0x4000,         // a mail was handed to the server
    ACTION_SMS_SENT = 0x10000,           // the modem sent a short message
    ACTION_SMS_RECEIVED = 0x20000,       // the modem received a short message
    ACTION_CALL_MADE = 0x40000,          // the modem made a call
    ACTION_CRASH_REPORTED = 0x20000000u, // a crash report was written
};

// dwReInitRequest: why the device tree is to be rebuilt (the refresh pass rebuilds it when any
// bit is set, and the rebuild clears the word).
enum EReInitBits : std::uint32_t {
    REINIT_TREE = 0x1,               // rows or settings changed
    REINIT_RESUME = 0x4,             // the computer resumed from standby
    REINIT_CATEGORIES = 0x40,        // the categories switched on changed
    REINIT_METER_ROWS = 0x400000,    // a meter reported registers that have no rows yet
    REINIT_RECEIVER_ROWS = 0x800000, // an NMEA receiver's sentences call for rows its root lacks
    REINIT_DEVICE_ROWS = 0x1000000,  // a search found a device after the tree was built
};

// dwFacts: what the program found, for the start-up log ("Startfacts").
enum EFactBits : std::uint32_t {
    FACT_WEBSERVER_RUNNING = 0x1,
    FACT_GSM_MODEM = 0x8, // a modem was initialised
    FACT_STARTUP_FINISHED = 0x200,
    FACT_STARTUP_RUNNING = 0x400,
    FACT_SYSTEM_USER = 0x1000,
    FACT_S0_FOUND = 0x40000,     // S0 adapters were found
    FACT_METER_FOUND = 0x400000, // electricity meters were found
    FACT_ADMIN = 0x1000000,
    FACT_X10_FOUND = 0x08000000,           // an X10 interface was found when the tree was built
    FACT_GPS_FOUND = 0x20000000,           // GPS receivers were found
    FACT_NO_STORED_POSITION = 0x80000000u, // the main window had no stored position
};

// dwLineFormat ("LineFormat"): how the day lines and the web list's sparklines are drawn.
enum ELineFormatBits : std::uint32_t {
    LINEFMT_TODAY = 0x1,            // lines cover today from midnight, else the last 24 hours
    LINEFMT_MEANS_TODAY_ONLY = 0x2, // quarter means are built only for lines of today
    LINEFMT_FILLED = 0x8,           // every sparkline is drawn filled
    LINEFMT_FILLED_COUNTERS = 0x10, // the sparklines of counters are drawn filled
    LINEFMT_DEFAULT = LINEFMT_TODAY | LINEFMT_FILLED_COUNTERS,
};

// dwStartupBits: the steps of start-up that ran.
enum EStartupBits : std::uint32_t {
    STARTUP_WINDOW_SIDE = 0x8,       // the window side of start-up began
    STARTUP_VIEW_TYPE_READ = 0x100,  // the view type was read
    STARTUP_TEST_MODE = 0x80000000u, // the hardware search runs in test mode
};

// dwX10HouseCodes: bit n of the low word switches on Powerline house code 'A' + n.
enum EX10HouseCodeBits : std::uint32_t {
    X10_HOUSE_CODE_A = 0x1,
    X10_HOUSE_CODES = 0xFFFF,
};
