/*
 * Polls the serial device of a slot on a thread of its own and turns its text lines into values.
 * The thread loads the description, opens the port with it, reads lines until the device falls
 * silent, closes the port and starts over while the port is in use. Each line goes through the
 * format scanner and, if switched on, the Kalman filter, and the result lands in the slot's record
 * in gTVS. Other threads can read that record at the same time, so its fields are loaded and
 * stored as relaxed atomics, one by one and without a common snapshot. Formats are checked before
 * they are scanned.
 */
#include "meters/SerialDevice.h"
#include "core/foundation/TextScan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "core/foundation/DeviceThreads.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/logfiles/Log.h"
#include "core/system/ResourceMeters.h"
#include "meters/Kalman.h"
#include "ports/IniFile.h"
#include "ports/IrdaPort.h"
#include "ports/PortKeep.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kProfile = 18;
constexpr int kEvent = 0xF141;
constexpr int kLineWaitMs = 3000;
constexpr int kShortLine = 5; // lines this long are counted but not evaluated
// Closes of a port still holding a handle before that handle is forgotten; the count starts again
// once the line settings were accepted.
constexpr int kMaxAttempts = 600;
constexpr dword kPortReserved = 0x08;
constexpr dword kPortThreadEnded = 0x10;
// Texts of a description problem: "Gerätebeschreibung", "Zeile", "Vorgabewert gilt".
constexpr int kStrDescription = 39500;
constexpr int kStrLine = 39501;
constexpr int kStrDefaultHolds = 39502;

// One conversion of a format: '%', optional '*', optional width, the letter.
struct SConversion {
    // A suppressed conversion consumes characters of the line but yields no number.
    bool suppressed = false;
    int width = 0; // 0: none given
    char letter = 0;
    // Counted from the '%' through the letter, so "%*4c" gives 4 and the callers can add it to
    // their index.
    std::size_t length = 0; // characters of the format it takes
};

// The format must begin at the '%', which is skipped unchecked. The letter is returned as it
// stands; judging it is left to the callers.
std::optional<SConversion> ReadConversion(std::string_view format) {
    SConversion c;
    std::size_t i = 1;
    if (i < format.size() && format[i] == '*') {
        c.suppressed = true;
        ++i;
    }
    // The bound keeps width from overflowing. In "%123456f" the loop stops at 12345, the '6'
    // becomes the letter, and CheckValueFormat refuses it.
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])) && c.width < 10000)
        c.width = c.width * 10 + (format[i++] - '0');
    // The format ended before a letter, as in "%*4".
    if (i >= format.size())
        return std::nullopt;
    c.letter = format[i];
    c.length = i + 1;
    return c;
}

bool IsFloatLetter(char c) {
    return c == 'f' || c == 'e' || c == 'g';
}

// The cast to unsigned char matters here and in the digit tests: isspace and isdigit are undefined
// for negative char values, which bytes above 127 can be.
void SkipSpace(std::string_view line, std::size_t& at) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
        ++at;
}

// A number the way %f reads one (sign, digits, one decimal point '.' or ',', exponent), at most
// width characters: its value and the characters taken.
std::optional<double> ReadFloat(std::string_view line, std::size_t& at, int width) {
    // Blanks are skipped before the width is applied, so they do not use it up; sign, point and
    // exponent do.
    SkipSpace(line, at);
    std::string_view rest = line.substr(at);
    if (width > 0)
        rest = rest.substr(0, static_cast<std::size_t>(width));
    std::string text;
    std::size_t i = 0;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-'))
        text += rest[i++];
    bool digits = false;
    bool point = false;
    for (; i < rest.size(); ++i) {
        const char c = rest[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits = true;
            text += c;
        } else if ((c == '.' || c == ',') && !point) {
            // from_chars knows only '.', so a comma is stored as one. A second separator ends the
            // number: "1.234,5" reads as 1.234.
            point = true;
            text += '.';
        } else {
            break;
        }
    }
    // A lone sign or point is no number. The position then stays behind the blanks, with nothing
    // else taken.
    if (!digits)
        return std::nullopt;
    // The exponent is taken only when a digit follows it, so "12eV" yields 12 and leaves the
    // position on the 'e'.
    if (i + 1 < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < rest.size() && (rest[j] == '+' || rest[j] == '-'))
            exponent += rest[j++];
        if (j < rest.size() && std::isdigit(static_cast<unsigned char>(rest[j]))) {
            while (j < rest.size() && std::isdigit(static_cast<unsigned char>(rest[j])))
                exponent += rest[j++];
            text += exponent;
            i = j;
        }
    }
    // from_chars rejects a leading '+' but accepts '-'. The text has at least one digit here, so
    // text[0] exists.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    double value = 0;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    // A number outside the range of double, such as 1e999, is refused and not taken from the line.
    if (error != std::errc{})
        return std::nullopt;
    at += i;
    return value;
}

// Steps over an integer without converting it, so its size cannot overflow anything. The width
// covers sign and digits: 2 on "1234" takes "12" and leaves "34".
bool SkipInteger(std::string_view line, std::size_t& at, int width) {
    SkipSpace(line, at);
    const std::size_t limit = width > 0 ? std::min(line.size(), at + static_cast<std::size_t>(width)) : line.size();
    std::size_t i = at;
    if (i < limit && (line[i] == '+' || line[i] == '-'))
        ++i;
    const std::size_t digitsFrom = i;
    while (i < limit && std::isdigit(static_cast<unsigned char>(line[i])))
        ++i;
    if (i == digitsFrom)
        return false;
    at = i;
    return true;
}

// Takes characters up to the next blank, or up to width of them when width is not 0. It fails only
// when nothing but blanks is left.
bool SkipWord(std::string_view line, std::size_t& at, int width) {
    SkipSpace(line, at);
    const std::size_t from = at;
    while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at])) &&
           (width == 0 || at - from < static_cast<std::size_t>(width)))
        ++at;
    return at > from;
}

std::optional<int> StrictInt(std::string_view value) {
    value = TrimSpace(value);
    int n = 0;
    const char* first = value.data() + (value.starts_with('+') ? 1 : 0);
    const auto [end, error] = std::from_chars(first, value.data() + value.size(), n);
    // from_chars stops at the first character that does not fit, so the end is compared too:
    // "9600x" is refused instead of read as 9600. Values too large for int arrive as an error.
    if (error != std::errc{} || end != value.data() + value.size() || value.empty())
        return std::nullopt;
    return n;
}

// Ties a key to the config member it fills, so a new integer item needs only a table row. Both
// bounds are inclusive.
struct SIntItem {
    const char* key;
    int SSerialDeviceConfig::*field;
    int least;
    int most;
};

// Integer items and the values that make sense for them.
constexpr SIntItem kIntItems[] = {
    {"AdaptorType", &SSerialDeviceConfig::adaptorType, INT32_MIN, INT32_MAX},
    {"Baud", &SSerialDeviceConfig::baud, 1, INT32_MAX},
    {"Parity", &SSerialDeviceConfig::parity, 0, 4},
    {"Data", &SSerialDeviceConfig::data, 5, 8},
    {"Stop", &SSerialDeviceConfig::stop, 1, 2},
    {"NewLine1", &SSerialDeviceConfig::newLine, INT32_MIN, INT32_MAX},
    {"Kalman1", &SSerialDeviceConfig::kalman, INT32_MIN, INT32_MAX},
};

struct STextItem {
    const char* key;
    std::string SSerialDeviceConfig::*field;
};

constexpr STextItem kTextItems[] = {
    {"DeviceName", &SSerialDeviceConfig::deviceName},
    {"Key", &SSerialDeviceConfig::key},
    {"ValForm1", &SSerialDeviceConfig::valForm},
    {"ValUnit1", &SSerialDeviceConfig::valUnit},
};

// Text longer than N-1 characters is cut. The zeroed copy supplies the terminator and overwrites
// the whole field, so no rest of a longer old text remains. A concurrent reader can still see a
// mix of old and new characters.
template <std::size_t N> void CopyText(char (&field)[N], std::string_view text) {
    std::array<char, N> copy{};
    std::memcpy(copy.data(), text.data(), std::min(text.size(), N - 1));
    for (std::size_t i = 0; i < N; ++i)
        std::atomic_ref<char>(field[i]).store(copy[i], std::memory_order_relaxed);
}
// The const_cast is there because atomic_ref needs a non-const object; the field is only read.
// strnlen keeps the result inside the array even if no terminator is found.
template <std::size_t N> std::string ReadText(const char (&field)[N]) {
    std::array<char, N> copy{};
    for (std::size_t i = 0; i < N; ++i)
        copy[i] = std::atomic_ref<char>(const_cast<char&>(field[i])).load(std::memory_order_relaxed);
    return std::string(copy.data(), strnlen(copy.data(), N));
}

constexpr char kSerialDeviceThreads[] = "serial device";
std::mutex g_threadsMutex;

} // namespace

// "%*4c%f" passes with one counted conversion, "%d" is refused for its letter, and "%*f" alone is
// refused because it yields no number.
std::optional<std::string> CheckValueFormat(std::string_view format) {
    int conversions = 0;
    for (std::size_t i = 0; i < format.size();) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            i += 2;
            continue;
        }
        const auto c = ReadConversion(format.substr(i));
        if (!c)
            return "format ends inside a conversion";
        // c, d and s are accepted only when suppressed, since ScanDeviceValue returns a number
        // from the float letters alone.
        const bool skipped = c->suppressed && (c->letter == 'c' || c->letter == 'd' || c->letter == 's');
        if (!skipped && !IsFloatLetter(c->letter))
            return std::string("conversion %") + (c->suppressed ? "*" : "") + c->letter + " is not allowed";
        if (!c->suppressed && ++conversions > 1)
            return "more than one number to convert";
        i += c->length;
    }
    if (conversions != 1)
        return "no number to convert";
    return std::nullopt;
}

// Walks format and line side by side. With "%*4c%f" and "ABCD 12,5", four characters are passed
// over, ReadFloat skips the blank and returns 12.5. The first mismatch ends the scan without a
// number.
std::optional<double> ScanDeviceValue(std::string_view format, std::string_view line) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < format.size();) {
        const char f = format[i];
        // A blank in the format matches any run of blanks in the line, including none.
        if (std::isspace(static_cast<unsigned char>(f))) {
            SkipSpace(line, at);
            ++i;
            continue;
        }
        // Literals must match exactly; "%%" stands for one '%' in the line but takes two
        // characters of the format.
        if (f != '%' || (i + 1 < format.size() && format[i + 1] == '%')) {
            if (at >= line.size() || line[at] != f)
                return std::nullopt;
            ++at;
            i += f == '%' ? 2 : 1;
            continue;
        }
        const auto c = ReadConversion(format.substr(i));
        if (!c)
            return std::nullopt;
        i += c->length;
        if (IsFloatLetter(c->letter)) {
            const auto value = ReadFloat(line, at, c->width);
            if (!value)
                return std::nullopt;
            if (!c->suppressed)
                return value; // the one number; the rest of the format changes nothing
        } else if (c->letter == 'c') {
            // Unlike the other conversions, 'c' does not skip blanks first: they count as
            // characters. Without a width it takes one.
            const std::size_t n = static_cast<std::size_t>(c->width > 0 ? c->width : 1);
            if (line.size() - at < n)
                return std::nullopt;
            at += n;
        } else if (c->letter == 'd') {
            if (!SkipInteger(line, at, c->width))
                return std::nullopt;
        } else if (c->letter == 's') {
            if (!SkipWord(line, at, c->width))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

SSerialDeviceConfig ParseSerialDeviceIni(std::string_view content, std::vector<SDeviceIniProblem>& problems) {
    SSerialDeviceConfig config;
    std::vector<std::string> seen; // the first occurrence of a key counts
    bool inDevice = false;
    int number = 0;
    while (!content.empty()) {
        // Counts every raw line from 1, blank lines and comments included, so a reported number
        // matches the line in the file.
        ++number;
        const std::size_t end = content.find('\n');
        const std::string_view raw = content.substr(0, end);
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        const std::string_view line = TrimSpace(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // A header without a closing bracket leaves the section, so the lines after it are
            // ignored until the next valid "Device" header.
            const std::size_t close = line.find(']');
            inDevice =
                close != std::string_view::npos && SameTextNoCase(TrimSpace(line.substr(1, close - 1)), "Device");
            continue;
        }
        if (!inDevice)
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || TrimSpace(line.substr(0, eq)).empty()) {
            problems.push_back({number, "no key=value line"});
            continue;
        }
        const std::string_view key = TrimSpace(line.substr(0, eq));
        const std::string_view value = TrimSpace(line.substr(eq + 1));
        // A key is remembered before its value is checked, and across repeated sections. "Baud=x"
        // followed by "Baud=9600" therefore reports the first line and keeps the default 1200.
        if (std::any_of(seen.begin(), seen.end(), [&](const std::string& k) { return SameTextNoCase(k, key); }))
            continue;
        seen.emplace_back(key);
        if (const auto item = std::find_if(std::begin(kIntItems), std::end(kIntItems),
                                           [&](const SIntItem& r) { return SameTextNoCase(r.key, key); });
            item != std::end(kIntItems)) {
            const auto n = StrictInt(value);
            if (!n)
                problems.push_back({number, std::string(item->key) + " is no number"});
            else if (*n < item->least || *n > item->most)
                problems.push_back({number, std::string(item->key) + " " + std::to_string(*n) + " is out of range"});
            else
                config.*(item->field) = *n;
            continue;
        }
        // A key found in neither table is passed over without a problem entry.
        if (const auto item = std::find_if(std::begin(kTextItems), std::end(kTextItems),
                                           [&](const STextItem& r) { return SameTextNoCase(r.key, key); });
            item != std::end(kTextItems)) {
            // Only the value format is checked among the texts; an empty one is refused because it
            // converts no number, whereas the other texts may be empty.
            if (item->field == &SSerialDeviceConfig::valForm) {
                if (const auto reason = CheckValueFormat(value)) {
                    problems.push_back({number, "ValForm1 \"" + std::string(value) + "\": " + *reason});
                    continue;
                }
            }
            config.*(item->field) = std::string(value);
        }
    }
    return config;
}

std::string SerialDeviceIniPath(int port, int slot, int family) {
    const std::string serial = GetPortSerial(port);
    std::string path = DeviceIniPath(slot, serial, family, false);
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as missing and
    // leads to the file of slot 0.
    if (slot != 0 && !std::filesystem::exists(path, ec))
        path = DeviceIniPath(0, serial, family, false);
    return path;
}

SSerialDeviceConfig ReadSerialDeviceConfig(int port, int slot, int family) {
    const std::string path = SerialDeviceIniPath(port, slot, family);
    // A file that cannot be opened gives empty content, hence all defaults and no problem entry.
    std::ifstream file(path, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(file), {}};
    std::vector<SDeviceIniProblem> problems;
    SSerialDeviceConfig config = ParseSerialDeviceIni(content, problems);
    for (const SDeviceIniProblem& p : problems) {
        const std::string text = Str(kStrDescription) + " " + path + ", " + Str(kStrLine) + " " +
                                 std::to_string(p.line) + ": " + p.reason + " (" + Str(kStrDefaultHolds) + ")";
        DebugOut("%s\n", text.c_str());
        WriteLogEntry("Serial", "Device..............", text.c_str(), p.line);
    }
    return config;
}

// A positive result means that a line came, not that it held a number: the thread uses it as a
// sign of life, while the reading flag tells whether a value was scanned.
int ReadSerialDeviceLineOn(IDeviceThreadHost& host, int slot) {
    if (slot < 0 || slot >= SERIAL_DEVICE_SLOTS)
        return 0;
    SSerialDevice& device = gTVS.g_SerialDevices[slot];
    const int port = LoadRelaxed(device.nPort);
    std::array<char, 512> text{};
    const int n = host.WaitForLine(port, text, LoadRelaxed(device.nNewLine), kLineWaitMs);
    if (n <= 0)
        return 0;
    const std::string_view line(text.data(), strnlen(text.data(), text.size()));
    if (line.empty()) {
        DebugOut("NV\r\n");
        return 0;
    }
    if (n <= kShortLine)
        return n;
    // The format is copied once and checked for each line, because the shared field can change
    // between reads and need not come from the checked description.
    const std::string format = ReadText(device.szValForm);
    std::optional<double> scanned;
    if (const auto reason = CheckValueFormat(format))
        DebugOut("Error %s in sscanf\n", reason->c_str());
    else
        scanned = ScanDeviceValue(format, line);
    // Without a scanned number z is 0, and that is what goes into the filter or the value; the
    // reading flag then stays as it was.
    const float z = static_cast<float>(scanned.value_or(0.0));
    // The filter works on a local copy of its state, which is written back afterwards so the next
    // line continues from it. Any switch value other than 1 stores the number unfiltered.
    if (LoadRelaxed(device.nKalman) == 1) {
        SKalman kf{LoadRelaxed(device.dQ), LoadRelaxed(device.dR), LoadRelaxed(device.dEstimate),
                   LoadRelaxed(device.dP), LoadRelaxed(device.dGain)};
        KalmanUpdate(kf, z);
        StoreRelaxed(device.dQ, kf.dQ);
        StoreRelaxed(device.dR, kf.dR);
        StoreRelaxed(device.dEstimate, kf.dEstimate);
        StoreRelaxed(device.dP, kf.dP);
        StoreRelaxed(device.dGain, kf.dGain);
        // Narrowed to float and widened again, so filtered and unfiltered values have the same
        // precision.
        StoreRelaxed(device.dValue, static_cast<double>(static_cast<float>(kf.dEstimate)));
    } else {
        StoreRelaxed(device.dValue, static_cast<double>(z));
    }
    // A line the value format read is the device's value: from then on the rows take it.
    if (scanned)
        gTVS.aSerialsNodes[slot].SetHasReading(true);
    return n;
}

int ReadSerialDeviceLine(int slot) {
    const auto host = MakePortLayerDeviceHost();
    return ReadSerialDeviceLineOn(*host, slot);
}

int SerialDevice_ThreadProc(int slot, IDeviceThreadHost& host) {
    // A negative slot runs as slot 0; slots of 4 and above leave at once without touching a port.
    slot = std::clamp(slot, 0, 256);
    if (slot >= SERIAL_DEVICE_SLOTS)
        return 0;
    SSerialDevice& device = gTVS.g_SerialDevices[slot];
    const int port = LoadRelaxed(device.nPort);
    SetPortFlags(port, kPortReserved);

    // A port that already has a handle keeps reporting its own rate, if it has one; otherwise the
    // described rate is used.
    int baud = ReadSerialDeviceConfig(port, slot).baud;
    if (host.HasHandle(port)) {
        if (const int open = host.OpenBaud(port); open > 0)
            baud = open;
    } else {
        host.Open(port, baud, kProfile);
    }
    StoreRelaxed(device.nBaud, baud);
    StoreRelaxed(device.dQ, 1.0);
    StoreRelaxed(device.dR, 0.8);
    StoreRelaxed(device.dEstimate, 0.0);
    StoreRelaxed(device.dP, 1.0);
    // Cleared before the lines are read, so the starting 0.0 is not marked as a reading.
    gTVS.aSerialsNodes[slot].SetHasReading(false);
    StoreRelaxed(device.dValue, 0.0);

    const auto inUse = [&] { return !ProgramStopping() && host.IsPortUsed(port); };
    // The device's age is its runs in a row without a line; it is lost at its stale point (or
    // when its port cannot be set up) and back with its next line.
    CDeviceHealth health = PortDeviceHealth(host, kEvent, port, &gTVS.aSerialsNodes[slot].nAge());
    int attempts = 0;
    do {
        // Connection: the port opened with the description's current line settings.
        do {
            // Without a handle the port is set up and opened; with one it is closed. The loop
            // repeats while the port is marked closed and still in use.
            if (!host.HasHandle(port)) {
                // The description is read again at each opening, so an edited file takes effect
                // without a restart of the thread.
                const SSerialDeviceConfig config = ReadSerialDeviceConfig(port, slot);
                StoreRelaxed(device.nBaud, config.baud);
                StoreRelaxed(device.nParity, config.parity);
                StoreRelaxed(device.nData, config.data);
                StoreRelaxed(device.nStop, config.stop);
                // How a line is read comes from the checked description too: the search copies
                // the format as the file has it, and nobody else sets the line end or the filter
                // switch, so a file asking for the filter (its default) would be read unfiltered.
                StoreRelaxed(device.nNewLine, config.newLine);
                StoreRelaxed(device.nKalman, config.kalman);
                CopyText(device.szValForm, config.valForm);
                host.Open(port, config.baud, kProfile);
                // An open port is no answer of the device: it is back with its first line.
                if (!host.SetLine(port, config.baud, config.parity, config.data, config.stop)) {
                    health.Failed();
                    health.Lost();
                } else {
                    attempts = 0;
                }
                PortPause(200, true);
            } else {
                host.Close(port);
                // Reached on the 601st close since the last reset.
                if (++attempts > kMaxAttempts)
                    host.ForgetHandle(port);
                PortPause(100, true);
            }
        } while (inUse() && host.IsMarkedClosed(port));

        // The loop above also ends when the program stops or the port is no longer used, so the
        // state is tested again before reading.
        if (!ProgramStopping() && !host.IsMarkedClosed(port)) {
            // A line that came is the device's answer: a device reported lost is back with it.
            const auto readLine = [&] {
                const int n = ReadSerialDeviceLineOn(host, slot);
                if (n > 0)
                    health.Answered();
                return n;
            };
            int read = 0;
            // Lines are read back to back until one fails to come; after 50 ms one more try
            // decides whether the burst is over. A silent device thus costs two waits of up to
            // 3000 ms each.
            do {
                read = readLine();
                while (inUse() && read > 0)
                    read = readLine();
                PortPause(50, true);
                if (read <= 0)
                    read = readLine();
            } while (inUse() && read > 0);
            host.Close(port);
            // The read loop ends with a line in hand only when the port is no longer in use, which
            // is no failure of the device.
            if (read <= 0)
                health.Failed();
            else
                attempts = 0;
            if (!ProgramStopping())
                PortPause(1000, true);
        }
        if (!ProgramStopping())
            PortPause(100, true);
    } while (inUse());

    if (host.HasHandle(port))
        host.Close(port);
    // Set after the handle is closed, so the flag does not announce the end while this thread
    // still holds the port.
    SetPortFlags(port, kPortThreadEnded);
    // Several slot threads can end at once, so the shared count is lowered atomically.
    // StartSerialDeviceThread starts nothing once it reaches 0.
    std::atomic_ref<std::int32_t>(gTVS.nSerialDevices).fetch_sub(1);
    DebugOut("-SerialDevice %d ThreadProc nComPort %d\n", slot, port);
    return port;
}

int StartSerialDeviceThread(int slot) {
    if (slot < 0 || slot >= SERIAL_DEVICE_SLOTS)
        return 0;
    SSerialDevice& device = gTVS.g_SerialDevices[slot];
    if (LoadRelaxed(device.bThreadStarted) != 0 || std::atomic_ref<std::int32_t>(gTVS.nSerialDevices).load() <= 0)
        return 0;
    std::lock_guard lock(g_threadsMutex);
    StoreRelaxed(device.bThreadStarted, 1);
    // The slot is captured by value because the thread outlives this call. The host is created
    // inside the thread and lives until its procedure returns.
    const bool started = StartPortThread(kSerialDeviceThreads, LoadRelaxed(device.nPort), [slot] {
        PinThreadToCpu0();
        const auto host = MakePortLayerDeviceHost();
        SerialDevice_ThreadProc(slot, *host);
    });
    // The mark is taken back so that a later call can try again.
    if (!started)
        StoreRelaxed(device.bThreadStarted, 0);
    return started ? 1 : 0;
}

// A device thread ends only when the program is stopping or its port is no longer used; called
// earlier, this would wait for that.
void JoinSerialDeviceThreads() {
    DeviceThreads().Join(kSerialDeviceThreads);
}
