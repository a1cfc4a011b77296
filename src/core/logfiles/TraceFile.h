#pragma once
// CMyLogFile: a small text trace of raw device data, one file per device kind and hour in the
// Protocol folder ("WeatherLog_YYYYMMDD_hh0000.txt"). All objects created within the same hour
// share the file. Lines are appended only while the file is not longer than its size limit
// (64 KB), so a chatty device cannot fill the disk.

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

// Device codes with a name of their own.
enum : int {
    TRACE_WMBUS = 250,        // "wMBusLog_..."
    TRACE_WEATHER = 0x8000F8, // "WeatherLog_..."
};

constexpr long kTraceFileLimit = 65536;

class CMyLogFile {
public:
    CMyLogFile() = default;
    // Opens the file of the device code for the hour of `now` for appending, limit 64 KB.
    explicit CMyLogFile(int deviceCode, std::time_t now = std::time(nullptr));
    ~CMyLogFile();
    CMyLogFile(const CMyLogFile&) = delete;
    CMyLogFile& operator=(const CMyLogFile&) = delete;

    // Keeps the name and the limit and opens the file for appending (append 1) or anew (0). A
    // relative path is taken under the data root. When the open fails, the missing folders are
    // made and it is tried once more. Returns 1 when the file is open.
    int Open(const std::string& path, int append, long limit);
    // Makes every folder of the path up to its last '/'; the current directory is not changed.
    // Returns 1 when they all exist afterwards.
    static int MakePath(const std::string& path);
    // Flushes and closes the file.
    void Close();

    // Appends text (the writer supplies its own line end) while the file is not longer than the
    // limit; `headerIfEmpty` is written first into an empty file. Returns 1 when written, 0 when
    // the file is not open, has reached its limit, or the write failed.
    int Write(std::string_view text, std::string_view headerIfEmpty = {});

    bool IsOpen() const { return m_pLogFile != nullptr; }
    const std::string& GetFileName() const { return m_sFileName; }
    long GetLimit() const { return m_nLimit; }
    long GetLastSize() const { return m_nLastSize; }

    // The file of a device code for the hour of t: Protocol folder + name.
    static std::string TraceFileName(int deviceCode, std::time_t t);

private:
    std::string m_sFileName;
    long m_nLimit = kTraceFileLimit;
    long m_nLastSize = 0; // size found at the last write
    std::FILE* m_pLogFile = nullptr;
    std::mutex m_cs;
};
