#pragma once
// The event log: one line per event (device found or lost, web requests, remote commands, power
// events, program start and end) appended to a monthly text file in the Protocol folder,
// "<Protocol>/YYYYMM_Tarvelinlog.txt".
//
// Entry, fields separated by TAB, ending in CR LF:
//   "[CAT]\tDD.MM.YYYY hh:mm:ss\tLabel...............\t[text]\t[number]\r\n"
//   "[CAT]\tDD.MM.YYYY hh:mm:ss\tLabel...............\t[number]\r\n"   (without a text)
// Labels are 20 characters padded with dots by the callers; the log does not pad.
//
// Every object writes to the same file. The first object of the process writes a block of
// start-up facts, the first one destroyed writes the run time. Until the data root is known
// (gTVS.szData_Path_buffer) nothing is written: entries are kept in memory and follow the
// start-up block, which is written once the root is known, and a log object destroyed before
// then writes no end entries. Entries of all objects, threads and processes stay whole: each
// entry is one write() on a descriptor opened with O_APPEND, under one process-wide lock. The
// file is opened and closed for every entry, so other programs may read or move it at any time
// and a new month simply starts a new file.
// Entries take their time from ProgramClock().Now() (local time of that instant).
//
// Texts may come from outside (web paths, SMS texts, command errors): CR, LF and TAB in any
// field become blanks, so nobody can forge a line or a field.

#include <ctime>
#include <string>

// Bits of gTVS.dwLogFlags.
enum : unsigned {
    LOGFLAG_CREATED = 1u << 1, // a log object was created
    LOGFLAG_STARTUP = 1u << 3, // the start-up block was written
    LOGFLAG_END = 1u << 8,     // the end entries were written
};

// Screen facts for the start-up block ("DeviceCaps"); the UI sets them when it knows the
// screen. The defaults are those of a true-colour screen; -1 colours means "more than 256".
struct SScreenCaps {
    int nBitsPixel = 32;
    int nNumColors = -1;
    int nColorRes = 24;
};
void SetLogScreenCaps(const SScreenCaps& caps);

// Appends one entry through a log object that lives as long as the process (made on first use,
// never destroyed), for code that has no log object of its own. A short-lived CLog must not be
// used for that: the first log object destroyed writes the program's end entries. Makes the
// Protocol folder when the data root changed. Returns what LogMessage returns.
int WriteLogEntry(const char* category, const char* label, const char* text, int number);

// Start-up has made the data root: the start-up block and the entries kept until then are
// written into its log now (the first entry would write them otherwise). Nothing while the root
// is not known.
void WriteLogStart();

class CLog {
public:
    CLog();
    virtual ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Appends one entry. Returns 1 when the whole entry was written; 0 when category or label is
    // empty (or null), when the file could not be opened, or when less was written. A null text
    // gives the form without the text field; an empty text gives "[]".
    int LogMessage(const char* category, const char* label, const char* text, int number);

    // The file an entry at time t goes to.
    static std::string LogFileName(std::time_t t);

    // The run-time text of the end entry for a run of that many seconds.
    static std::string RunTimeText(long long seconds);

    // Forgets which object wrote the start-up block and the end entries, and the kept entries
    // (tests only).
    static void ResetProcessState();

private:
    friend void WriteLogStart();
    // The start-up block and the entries kept before the data root was known, once.
    void WriteStartupBlockOnce();
    void WriteStartupBlock(std::time_t t);
    void WriteEndEntries();
    // The entry at time t into the file, or kept while the data root is not known.
    int Write(std::time_t t, const char* category, const char* label, const char* text, int number);

    std::string m_szProtocolDir; // the Protocol folder, refreshed at every entry
    std::string m_szFileName;    // the current log file
};
