/*
 * Builds the text of protocol records and appends them to a file named after the meter or the
 * time. The once-only step ties this together: it tests the meter's flag, derives the path,
 * appends the record, may show the file and then sets the flag. The record builders touch no file,
 * so their text can be made before it is known whether it will be written. The opener is the only
 * state shared here, and a mutex guards it.
 */
#include "meters/MeterProtocolFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/foundation/Clock.h"
#include "core/log/DebugOut.h"
#include "core/platform/Paths.h"
#include "meters/MeterAccess.h"
#include "meters/MeterFileName.h"

namespace {

constexpr std::size_t kNamedFrom = 6; // naming texts this long name the file themselves

std::mutex g_openerMutex;
std::function<void(const std::string&)> g_opener;

// Formats twice: the first pass only measures, the second fills the string, its closing zero
// landing on the string's own terminator. A formatting error in the first pass gives an empty
// text. The arguments go to a C variadic call, so strings must be passed as c_str().
template <class... A> std::string Format(const char* fmt, A... args) {
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, fmt, args...);
    return text;
}

// A write may take only part of the bytes, so the loop goes on with the rest. An interrupted call
// is repeated; a count of 0 is a failure, as repeating it could loop for ever.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void OpenForUser(const std::string& path) {
    std::function<void(const std::string&)> opener;
    {
        // The opener is copied under the lock and called after its release, so an opener may
        // itself install another without a deadlock.
        std::lock_guard lock(g_openerMutex);
        opener = g_opener;
    }
    if (opener)
        opener(path);
    else
        DebugOut("+EDL protocol %s\n", path.c_str());
}

} // namespace

std::string MeterProtocolPath(std::string_view namingText, std::time_t now) {
    if (namingText.size() >= kNamedFrom)
        return GetProtocolPath() + "EDL_" + MeterFileName(namingText) + ".txt";
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0: 124 and 2 give 202403.
    return GetProtocolPath() + Format("EDL_%04d%02d%02d_%02d%02d%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                      tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string MeterProtocolSummary(int port, int baud, int ms, int length, int loops) {
    return Format("+SetupCOM nComPort %d  at %d NewBaud %d ms Len %d Loops %d\r\n", port, baud, ms, length, loops);
}

std::string MeterProtocolTextRecord(std::string_view summary, std::string_view text,
                                    const SMeterProtocolTrailer& trailer) {
    std::string record = "\r\n\r\n\r\n";
    record += summary;
    // Ends the text at its first zero byte. Without one, find gives npos and min picks the whole
    // size.
    record += text.substr(0, std::min(text.size(), text.find('\0')));
    record += Format("\r\nCounter-ID %d:%s UFaktor %d IFaktor %d\r\n%d Values: %08X  %08X %s\r\n", trailer.row,
                     trailer.meterId.c_str(), trailer.uFactor, trailer.iFactor, trailer.values, trailer.adwFoundMask[0],
                     trailer.adwFoundMask[1], trailer.crcOk ? "CRC OK" : "CRC Not OK");
    return record;
}

std::string MeterProtocolSMLRecord(std::span<const std::uint8_t> telegram) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string record;
    record.reserve(telegram.size() * 2 + 2);
    for (const std::uint8_t b : telegram) {
        record += kDigits[b >> 4];
        record += kDigits[b & 0x0F];
    }
    record += "\r\n";
    return record;
}

std::string MeterProtocolAdapterRecord(std::string_view text) {
    return std::string(text) + "\r\n";
}

bool AppendMeterProtocol(const std::string& path, std::string_view record, bool cutLongFile) {
    // An append-only log: each record is added to the end in one write, so a file created here
    // and cut short by a kill holds whole records or none (O_CREAT on the final name is safe).
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        DebugOut("-EDL protocol open %s errno %d\n", path.c_str(), errno);
        return false;
    }
    bool ok = true;
    struct stat st {};
    // With O_APPEND the record lands at the new end: a file of 50000 bytes is cut to 32768, and a
    // record of 2000 makes it 34768. The next cut drops that record again. If the cut fails,
    // nothing is appended.
    if (cutLongFile && ::fstat(fd, &st) == 0 && st.st_size > METER_PROTOCOL_TEXT_LIMIT)
        ok = ::ftruncate(fd, METER_PROTOCOL_TEXT_LIMIT) == 0;
    ok = ok && WriteAll(fd, record);
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        DebugOut("-EDL protocol write %s errno %d\n", path.c_str(), errno);
    return ok;
}

bool WriteMeterProtocolOnce(SEDLMeter& meter, std::string_view namingText, std::string_view record, bool cutLongFile,
                            int values) {
    if (LoadMeterInt(meter.bProtocolWritten) != 0)
        return false;
    const std::string path = MeterProtocolPath(namingText, ProgramClock().Now());
    // The opener gets only a file whose record was written.
    if (AppendMeterProtocol(path, record, cutLongFile) && values < 2)
        OpenForUser(path);
    StoreMeterInt(meter.bProtocolWritten, 1);
    return true;
}

void SetMeterProtocolOpener(std::function<void(const std::string& path)> opener) {
    std::lock_guard lock(g_openerMutex);
    g_opener = std::move(opener);
}
