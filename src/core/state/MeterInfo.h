#pragma once
// Electricity meter records: one SEDLMeter per meter row (g_EDLMeters) and the single
// SEDLHistory used while a stored meter protocol file is loaded as a day.
//
// Threads: each meter record is written by its own reader thread and read on the UI thread.
// Words and doubles are accessed through std::atomic_ref (the helpers below); found bits are
// set with fetch_or and cleared with fetch_and. The texts and the billing tables are guarded by
// the record's mutex and replaced as one unit. Zero bytes are a valid state of both records.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

// State of one scalar Kalman filter (see meters/Kalman.h for the step).
struct SKalman {
    double dQ;        // process noise, added to the error covariance in each step
    double dR;        // measurement noise
    double dEstimate; // the filtered value
    double dP;        // error covariance
    double dGain;     // gain of the last step (output only)
};

constexpr int EDL_SLOTS = 39;           // value slots 0..36 are used
constexpr int EDL_TEXT_SIZE = 32;       // identification, meter id, request and serial texts
constexpr int EDL_REGISTERS = 24;       // billing-period registers (at most 23 used)
constexpr int EDL_HISTORY_ENTRIES = 16; // entry 0 current value, 1..15 billing periods
constexpr int EDL_STAMP_ROWS = 3;

struct SEDLMeter {
    std::uint32_t adwFoundMask[2]; // bit n: slot n has been delivered
    std::int32_t nUseCRC;          // nonzero: blocks failing their check are refused
    std::int32_t nFixedBaudRate;   // nonzero: mode-C readouts stay at 300 Bd
    std::uint32_t dwFlags;         // EDL_FLAG_...
    std::int32_t nPort;            // COM 1..255 or TCP virtual port 256..272
    std::int32_t nBaud;
    std::int32_t nPortType; // 79..84
    std::int32_t nMaxValues;
    std::int32_t nFailures;
    std::int32_t nIntervalMs;
    std::int32_t nReadMs;
    std::int32_t nUsbVendorId;
    std::int32_t nUsbProductId;
    std::int32_t nFtdiChannel;
    std::int32_t bProtocolWritten;
    std::int32_t nUFactor;     // voltage transformer factor
    std::int32_t nIFactor;     // current transformer factor
    std::int32_t nRecordState; // EDL_RECORD_...: whose record it is in this run (the search and the thread)
    double dViewFactor;
    double dImportBase;
    double dExportBase;
    std::int64_t tOpened;
    char szIdent[EDL_TEXT_SIZE];   // guarded by mtx
    char szMeterId[EDL_TEXT_SIZE]; // guarded by mtx
    char szRequestStr[EDL_TEXT_SIZE];
    char szPortSerial[EDL_TEXT_SIZE];
    // With szMeterId, guarded by mtx: the whole id the meter's name is remembered by when
    // szMeterId is only a part of it (an SML server id of letters and digits, named by its last
    // four), and the id earlier versions named the meter by when its decoder's rule changed it
    // (the tail of letters and digits of a binary SML server id, now named in hex); "" for none.
    char szMeterKey[EDL_TEXT_SIZE];
    char szEarlierId[EDL_TEXT_SIZE];
    std::uint32_t adwSlotFlags[EDL_SLOTS];
    std::int64_t atSlotMinTime[EDL_SLOTS];
    std::int64_t atSlotMaxTime[EDL_SLOTS];
    double adSlotValue[EDL_SLOTS];
    double adSlotMin[EDL_SLOTS];
    double adSlotMax[EDL_SLOTS];
    double dPercent;
    // Billing tables, guarded by mtx and replaced as one unit.
    std::int32_t nBillingRegisters; // at most 23
    std::int32_t nHistoryDepth;     // at most 15
    char aszRegisterCode[EDL_REGISTERS][16];
    char aszHistoryStamp[EDL_STAMP_ROWS][EDL_HISTORY_ENTRIES][16]; // "DD.MM.YY hh:mm"
    double adHistoryValue[EDL_REGISTERS][EDL_HISTORY_ENTRIES];     // -1 where the readout had none
    SKalman kfFrequency;                                           // mains-frequency filter
    mutable std::mutex mtx;                                        // guards the texts and the billing tables
};

// nRecordState: a record belongs to its meter from the search's registration until the meter's
// thread ends, so no meter found later takes the record of one whose thread runs; the records a
// meter had in this run stay shown by the live tree.
enum : std::int32_t {
    EDL_RECORD_FREE = 0,    // no meter had the record in this run
    EDL_RECORD_RUNNING = 1, // registered; its meter's thread runs (or is about to start)
    EDL_RECORD_ENDED = 2,   // its meter's thread ended: a meter found later may take it
    // Registered in the record of a meter of another port that ended, while the live tree still
    // holds that meter's rows on it: those rows get none of this meter's readings (they would go
    // into the other meter's files). The next build of the tree names the record's rows by this
    // meter and makes it EDL_RECORD_RUNNING.
    EDL_RECORD_TAKEN_OVER = 3,
};

// True while a meter is registered in the record. Once a meter before another one ended, the
// meter count tells nothing of which records those are: lists of the meters found walk every
// record and take these.
inline bool IsMeterRecordInUse(const SEDLMeter& meter) {
    const std::int32_t state =
        std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(meter.nRecordState)).load(std::memory_order_relaxed);
    return state == EDL_RECORD_RUNNING || state == EDL_RECORD_TAKEN_OVER;
}

// dwFlags bits.
enum : std::uint32_t {
    EDL_FLAG_SEND_SML_REQUEST = 0x1, // an SML request is sent before each read
    EDL_FLAG_USE_RELATIVE = 0x2,     // setting "UseRelative"
    EDL_FLAG_USE_W_FACTOR = 0x4,     // setting "UseWFaktor"
};

struct SEDLHistory {
    std::uint32_t adwFoundMask[2]; // slots met in the protocol file
    std::int32_t nSpanSeconds;     // between the first and the last stamp of the file
    // Per slot: a view of the day array (8640 ten-second samples) of the slot's row, owned by
    // the row's store; empty when the slot has no row.
    std::span<std::uint16_t> apSlotDay[EDL_SLOTS];
    char szIdent[EDL_TEXT_SIZE];
    char szMeterId[EDL_TEXT_SIZE];
};

// The row IDs given to live meters of one kind (electricity, Modbus or RS485) in this run: for
// each one the text the meter is known by (its id, or for a Modbus or RS485 meter the serial or id
// text its ID is read from), its COM number, and the ID its rows and files are named by (the
// eight characters of an electricity meter's, the whole ID of the others). The live tree gives a
// meter its row ID the first time it shows it and keeps it for the run (also for a meter that
// ended and comes back on its port), so no meter is ever given another one's row ID (the tables
// of gTVS, under the lock of the device tree's meter names). A meter past the table's size is
// named anew at each build.
struct SMeterRowName {
    char szMeterId[EDL_TEXT_SIZE];
    std::int32_t nPort;
    char szRowId[16];
};
struct SMeterRowNames {
    SMeterRowName aNames[64];
    std::int32_t nNames;
};

// The global state is cleared with memset; both records must stay valid as zero bytes and need
// no destructor to run (glibc's mutex initializer is all zero bytes).
static_assert(std::is_trivially_destructible_v<std::mutex>);
static_assert(std::is_trivially_destructible_v<SEDLMeter>);
static_assert(std::is_trivially_destructible_v<SEDLHistory>);
static_assert(std::is_trivially_destructible_v<SMeterRowNames>);

// Minima and maxima of value slots before the first value: any value replaces them. Called by
// the code that takes a record for a device, and by the statistics reset.
inline void StartSlotMinMax(double (&min)[EDL_SLOTS], double (&max)[EDL_SLOTS]) {
    for (int slot = 0; slot < EDL_SLOTS; ++slot) {
        std::atomic_ref<double>(min[slot]).store(2147483647.0, std::memory_order_relaxed);
        std::atomic_ref<double>(max[slot]).store(-2147483648.0, std::memory_order_relaxed);
    }
}

// --- found bits and slot values (atomic, no lock) ---

// Bit (slot & 31) of the first mask word for slots up to 31, of the second word above.
inline std::uint32_t& EDLMaskWord(std::uint32_t (&mask)[2], int slot) {
    return mask[slot <= 31 ? 0 : 1];
}
inline std::uint32_t EDLMaskBit(int slot) {
    return std::uint32_t{1} << (static_cast<unsigned>(slot) & 31u);
}

inline bool IsMaskSlotFound(const std::uint32_t (&mask)[2], int slot) {
    auto& word = const_cast<std::uint32_t&>(mask[slot <= 31 ? 0 : 1]);
    return (std::atomic_ref<std::uint32_t>(word).load(std::memory_order_relaxed) & EDLMaskBit(slot)) != 0;
}
inline void MarkMaskSlotFound(std::uint32_t (&mask)[2], int slot) {
    std::atomic_ref<std::uint32_t>(EDLMaskWord(mask, slot)).fetch_or(EDLMaskBit(slot), std::memory_order_relaxed);
}
inline void ClearMaskSlotFound(std::uint32_t (&mask)[2], int slot) {
    std::atomic_ref<std::uint32_t>(EDLMaskWord(mask, slot)).fetch_and(~EDLMaskBit(slot), std::memory_order_relaxed);
}

// Slot values; a slot outside 0..38 reads 0 and writes nothing.
inline double GetEDLSlotValue(const SEDLMeter& meter, int slot) {
    if (slot < 0 || slot >= EDL_SLOTS)
        return 0.0;
    auto& value = const_cast<double&>(meter.adSlotValue[slot]);
    return std::atomic_ref<double>(value).load(std::memory_order_relaxed);
}
inline void SetEDLSlotValue(SEDLMeter& meter, int slot, double value) {
    if (slot < 0 || slot >= EDL_SLOTS)
        return;
    std::atomic_ref<double>(meter.adSlotValue[slot]).store(value, std::memory_order_relaxed);
}

// --- texts (under the record's mutex) ---

// Copies text into a fixed field: at most size - 1 bytes, the rest zero.
template <std::size_t N> void CopyEDLText(char (&field)[N], std::string_view text) {
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}
template <std::size_t N> std::string ReadEDLText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

inline std::string GetEDLIdent(const SEDLMeter& meter) {
    std::lock_guard lock(meter.mtx);
    return ReadEDLText(meter.szIdent);
}
inline std::string GetEDLMeterId(const SEDLMeter& meter) {
    std::lock_guard lock(meter.mtx);
    return ReadEDLText(meter.szMeterId);
}
inline void SetEDLIdent(SEDLMeter& meter, std::string_view text) {
    std::lock_guard lock(meter.mtx);
    CopyEDLText(meter.szIdent, text);
}
inline void SetEDLMeterId(SEDLMeter& meter, std::string_view text) {
    std::lock_guard lock(meter.mtx);
    CopyEDLText(meter.szMeterId, text);
}
