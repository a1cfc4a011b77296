#include "core/logfiles/TraceFile.h"

#include <cerrno>
#include <sys/stat.h>

#include "core/log/DebugOut.h"
#include "core/platform/Paths.h"
#include "core/foundation/StrFormat.h"

std::string CMyLogFile::TraceFileName(int deviceCode, std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    const char* prefix = deviceCode == TRACE_WMBUS     ? "wMBusLog"
                         : deviceCode == TRACE_WEATHER ? "WeatherLog"
                                                       : "DefaultLog";
    // Minutes and seconds are always zero: one file per hour.
    return GetProtocolPath() +
           FormatText("%s_%04d%02d%02d_%02d0000.txt", prefix, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour);
}

CMyLogFile::CMyLogFile(int deviceCode, std::time_t now) {
    Open(TraceFileName(deviceCode, now), 1, kTraceFileLimit);
}

CMyLogFile::~CMyLogFile() {
    if (m_pLogFile) {
        DebugOut("::~CMyLogFile 1 ");
        Close();
    }
}

int CMyLogFile::MakePath(const std::string& path) {
    const std::size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0)
        return 1;
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos && pos <= last; pos = path.find('/', pos + 1)) {
        const std::string folder = path.substr(0, pos);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return 0;
    }
    struct stat st {};
    return stat(path.substr(0, last).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int CMyLogFile::Open(const std::string& path, int append, long limit) {
    std::lock_guard lock(m_cs);
    if (m_pLogFile) {
        std::fclose(m_pLogFile);
        m_pLogFile = nullptr;
    }
    m_sFileName = !path.empty() && path.front() != '/' ? GetDataRootPath() + path : path;
    m_nLimit = limit;
    const char* mode = append ? "ae" : "we";
    m_pLogFile = std::fopen(m_sFileName.c_str(), mode);
    if (!m_pLogFile && MakePath(m_sFileName))
        m_pLogFile = std::fopen(m_sFileName.c_str(), mode);
    if (!m_pLogFile)
        DebugOut("--CMyLog 20 %s %d\n", m_sFileName.c_str(), errno);
    return m_pLogFile ? 1 : 0;
}

void CMyLogFile::Close() {
    std::lock_guard lock(m_cs);
    if (!m_pLogFile) {
        DebugOut("--CMyLog 21 ");
        return;
    }
    std::fflush(m_pLogFile);
    std::fclose(m_pLogFile);
    m_pLogFile = nullptr;
}

int CMyLogFile::Write(std::string_view text, std::string_view headerIfEmpty) {
    std::lock_guard lock(m_cs);
    if (!m_pLogFile)
        return 0;
    // The size of the file itself: other objects of the same hour append to it too.
    struct stat st {};
    std::fflush(m_pLogFile);
    if (fstat(fileno(m_pLogFile), &st) != 0)
        return 0;
    m_nLastSize = static_cast<long>(st.st_size);
    if (m_nLastSize > m_nLimit)
        return 0;
    std::string out;
    if (m_nLastSize == 0)
        out.append(headerIfEmpty);
    out.append(text);
    const bool ok = std::fwrite(out.data(), 1, out.size(), m_pLogFile) == out.size() && std::fflush(m_pLogFile) == 0;
    if (ok)
        m_nLastSize += static_cast<long>(out.size());
    return ok ? 1 : 0;
}
