#pragma once
// The GSM modem's settings and state (gTVS.GSM_Info). The modem driver's threads write it, the
// phone rows, the command interpreter and the settings page read it.
//
// Threads: every number is read and written through std::atomic_ref (GsmGet/GsmSet below); the
// two counters change by fetch_add; the texts are guarded by the record's mutex and read as a
// copy (GsmText/SetGsmText); the modem's readings change and are read with their marks under the
// same mutex (SetGsmSignal ... GsmReadings). Zero bytes are a valid state: the global state is
// cleared with memset, and glibc's mutex initializer is all zero bytes.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

struct SGsmInfo {
    std::int32_t nPort;            // COM port of the modem, 0 none
    std::int32_t nBaud;            // baud rate of the modem's line
    std::int32_t bFixed;           // the port is fixed by the settings ("GSM_Fixed")
    std::int32_t bRun;             // the serial layer runs; its threads end when it is 0
    std::int32_t bReady;           // 1 = initialised and idle; 0 while initialising or a job runs
    std::int32_t gbInitReady;      // the initialisation sequence has completed
    std::int32_t hPort;            // descriptor of the modem's port, 0 none
    std::int32_t nBaseDelay;       // ms; the unit of every pause of the AT dialogue
    std::int32_t nWriters;         // threads writing to the modem now (0 or 1)
    std::int32_t GSM_Jobs;         // modem jobs under way or waiting
    std::uint32_t dwRecvTickStart; // ms tick of the last line end received
    std::uint32_t dwRecvTickCount; // ms since dwRecvTickStart, as last computed
    std::uint32_t dwLastRingTick;  // ms tick of the last incoming-call line
    std::int32_t nErrorCount;      // "ERROR" lines since the last command written
    std::int32_t nBattery;         // charge level from "+CBC"
    std::int32_t nSignal;          // signal quality 0..31 from "+CSQ"
    std::uint32_t dwCellId;        // from "+CREG", 0 unknown
    std::uint32_t dwLocationArea;  // from "+CREG", 0 unknown
    std::uint32_t dwValuesRead;    // GSM_READ_... bits, changed with their values under mtx
    std::int32_t nSmsIndex;        // memory index of the SMS being read
    std::int32_t nSmsReceived;     // SMS received since start
    std::int32_t nSmsSent;         // SMS sent since start
    std::int32_t nCalls;           // calls since the program's start
    std::int32_t nModemType;       // 7th and 8th IMEI characters as a number
    std::int32_t m_nSimPin;        // SIM card PIN 0..9999
    std::int32_t m_nPinCode;       // access code of SMS commands, 0 or less none
    std::int32_t nSmsPause;        // seconds between two SMS sent by command
    std::int32_t nSmsBudget;       // SMS the commands may still send today
    std::int32_t nSmsAllowance;    // the day's budget as refilled: a give-back never goes beyond it
    std::int32_t nSmsBurst;        // SMS sent by command in the current burst
    std::int32_t bFiller;          // the last number sent had an odd digit count
    std::int64_t tLastCommandSms;  // time of the last SMS sent by command (seconds)
    // --- kept by the phone rows: the last call count and cell id they showed, so a new call
    // or cell is told by the count itself and not by the (scaled) value cell ---
    std::int32_t nCallsSeen;
    std::uint32_t dwCellIdSeen;

    // --- texts, under mtx ---
    char szLastRecipient[32];
    char szLastSmsSent[32]; // "DD.MM.YYYY hh:mm:ss"
    char szManufacturer[32];
    char szModel[32];
    char szRevision[32];
    char szImei[32];
    char szImsi[32];
    char szCaller[32];
    char szLastCall[32]; // "DD.MM.YYYY hh:mm:ss"
    char szPrevLine[32]; // the line or command an answer belongs to
    char szSmsCentre[32];
    char szNmi[32]; // new-message indication parameters
    char szOperator[32];
    char szSmsSender[32];
    char szLastSms[32];    // time of the last SMS read
    char szSmsText[256];   // text of the last SMS read
    char szCellPos[16];    // 12 digits from cell broadcast, or empty
    char szCountryCode[8]; // "+49", empty for no country code
    char szSmsError[32];   // the last "+CMS ERROR" answer
    char szMailRecipient[128];
    mutable std::mutex mtx;
};

static_assert(std::is_trivially_destructible_v<SGsmInfo>);

// dwValuesRead bits: the modem answered with the value since its last initialisation. Each
// initialisation takes them back and zeroes the values; until the modem answers again the fields
// hold a zero of no reading, which no row may show, store or judge. "+CSQ: 99" (the modem knows
// no level) takes the signal's mark back as well.
enum : std::uint32_t {
    GSM_READ_SIGNAL = 0x1,  // nSignal, from "+CSQ"
    GSM_READ_BATTERY = 0x2, // nBattery, from "+CBC"
    GSM_READ_NETWORK = 0x4, // dwCellId and dwLocationArea, from "+CREG"
};

// The signal levels of "+CSQ" that are a reading (0 is -113 dBm or less, 31 is -51 dBm or more);
// 99 says the modem knows none.
constexpr std::int32_t kGsmSignalLowest = 0;
constexpr std::int32_t kGsmSignalHighest = 31;

// Modem types (nModemType, the 7th and 8th IMEI characters) that choose their own new-message
// indication command.
enum : std::int32_t {
    GSM_MODEM_TYPE_02 = 2,
    GSM_MODEM_TYPE_03 = 3,
    GSM_MODEM_TYPE_10 = 10,
    GSM_MODEM_TYPE_20 = 20,
    GSM_MODEM_TYPE_30 = 30,
};

// --- numbers (atomic, no lock) ---

template <class T> T GsmGet(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <class T> void GsmSet(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
// Adds delta and returns the new value.
inline std::int32_t GsmAdd(std::int32_t& field, std::int32_t delta) {
    return std::atomic_ref<std::int32_t>(field).fetch_add(delta, std::memory_order_acq_rel) + delta;
}

// --- the modem's readings: each value changes with its mark under the record's mutex ---
//
// A mark alone cannot guard its value against an initialisation: between a row's load of the mark
// and its load of the value, the initialisation may zero the value and take the mark back, and the
// next answer set the mark again before the value is written, so the row would pair a set mark
// with the initialisation's zero. Writers and readers therefore hold the record's mutex for a
// value and its mark together (the mutex orders them: its unlock releases what was stored, its
// lock acquires it); the words stay atomic for those that read a value alone.

// What the modem has given, as one snapshot.
struct SGsmReadings {
    std::uint32_t dwRead = 0; // GSM_READ_... bits
    std::int32_t nSignal = 0;
    std::int32_t nBattery = 0;
    std::uint32_t dwCellId = 0;
    std::uint32_t dwLocationArea = 0;
    bool Has(std::uint32_t bit) const { return (dwRead & bit) != 0; }
};

inline SGsmReadings GsmReadings(const SGsmInfo& info) {
    std::lock_guard lock(info.mtx);
    SGsmReadings r;
    r.dwRead = GsmGet(info.dwValuesRead);
    r.nSignal = GsmGet(info.nSignal);
    r.nBattery = GsmGet(info.nBattery);
    r.dwCellId = GsmGet(info.dwCellId);
    r.dwLocationArea = GsmGet(info.dwLocationArea);
    return r;
}

// A signal answer: a level of 0..31 is stored with its mark; any other (99, no level known) is no
// reading and takes the mark back, so the rows show and store nothing until a level comes.
inline void SetGsmSignal(SGsmInfo& info, std::int32_t level) {
    std::lock_guard lock(info.mtx);
    std::atomic_ref<std::uint32_t> read(info.dwValuesRead);
    if (level < kGsmSignalLowest || level > kGsmSignalHighest) {
        read.fetch_and(~GSM_READ_SIGNAL, std::memory_order_relaxed);
        return;
    }
    GsmSet(info.nSignal, level);
    read.fetch_or(GSM_READ_SIGNAL, std::memory_order_relaxed);
}

inline void SetGsmBattery(SGsmInfo& info, std::int32_t charge) {
    std::lock_guard lock(info.mtx);
    GsmSet(info.nBattery, charge);
    std::atomic_ref<std::uint32_t>(info.dwValuesRead).fetch_or(GSM_READ_BATTERY, std::memory_order_relaxed);
}

inline void SetGsmNetwork(SGsmInfo& info, std::uint32_t area, std::uint32_t cell) {
    std::lock_guard lock(info.mtx);
    GsmSet(info.dwLocationArea, area);
    GsmSet(info.dwCellId, cell);
    std::atomic_ref<std::uint32_t>(info.dwValuesRead).fetch_or(GSM_READ_NETWORK, std::memory_order_relaxed);
}

// An initialisation: what the modem gave before is no reading of the modem now.
inline void ForgetGsmReadings(SGsmInfo& info) {
    std::lock_guard lock(info.mtx);
    GsmSet(info.dwValuesRead, 0u);
    GsmSet(info.nBattery, std::int32_t{0});
    GsmSet(info.nSignal, std::int32_t{0});
    GsmSet(info.dwCellId, 0u);
    GsmSet(info.dwLocationArea, 0u);
}

// --- texts (under the record's mutex) ---

template <std::size_t N> std::string GsmText(const SGsmInfo& info, const char (&field)[N]) {
    std::lock_guard lock(info.mtx);
    return std::string(field, strnlen(field, N));
}
// Copies at most N - 1 bytes of text into the field, the rest zero.
template <std::size_t N> void SetGsmText(SGsmInfo& info, char (&field)[N], std::string_view text) {
    std::lock_guard lock(info.mtx);
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

// The base delay the driver starts with (ms).
constexpr std::int32_t kGsmBaseDelayMs = 250;
// The daily number of SMS the commands may send.
constexpr std::int32_t kGsmDailySmsBudget = 30;

// The start values of the record (the settings read at start-up fill the rest): the base delay,
// the daily SMS budget, the time of the last SMS sent by command (1 January 2012, 12:00 local
// time), no port descriptor.
inline void SetGsmStartValues(SGsmInfo& info) {
    GsmSet(info.nBaseDelay, kGsmBaseDelayMs);
    GsmSet(info.nSmsBudget, kGsmDailySmsBudget);
    GsmSet(info.nSmsAllowance, kGsmDailySmsBudget);
    GsmSet(info.hPort, std::int32_t{0});
    std::tm tm{};
    tm.tm_year = 2012 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    GsmSet(info.tLastCommandSms, static_cast<std::int64_t>(std::mktime(&tm)));
}

// The location-check address: base with the cell id, the location area (decimal) and the
// operator appended as percent-encoded query values.
inline std::string GsmLocationCheckUrl(const std::string& base, const SGsmInfo& info) {
    auto encode = [](const std::string& text) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : text) {
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
                c == '.' || c == '~') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            }
        }
        return out;
    };
    std::string url = base;
    url += base.find('?') == std::string::npos ? '?' : '&';
    url += "cell=" + std::to_string(GsmGet(info.dwCellId));
    url += "&area=" + std::to_string(GsmGet(info.dwLocationArea));
    url += "&operator=" + encode(GsmText(info, info.szOperator));
    return url;
}
