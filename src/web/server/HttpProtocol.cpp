/*
 * Turns raw request text into the values the server answers from, and builds the answer headers. A
 * request is first tested for a finished head, then its first line is split into method and path;
 * the path's extension picks a table row and its query may set one page setting. The file path is
 * checked before a file is read, and Accept-Encoding decides between the packed and the plain
 * header. The functions work on their arguments alone, except the query step, which writes to the
 * global state shared by all requests.
 */
#include "web/server/HttpProtocol.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>

#include "core/foundation/GlobalState.h"
#include "core/foundation/TextScan.h"
#include "core/settings/StartupSettings.h"

const SWebExtension* FindWebExtension(std::string_view extension) {
    for (const SWebExtension& row : kWebExtensions) {
        const std::string_view key = row.szKey;
        // The key must not occur a second time: "html" finds "htm", while "htmhtm" finds nothing.
        // An extension shorter than the key cannot match, because substr then yields the shorter
        // text.
        if (extension.substr(0, key.size()) == key && extension.find(key, 1) == std::string_view::npos)
            return &row;
    }
    return nullptr;
}

ERequestLine ParseRequestLine(std::string_view request, SRequestLine& line) {
    const std::size_t lf = request.find('\n');
    std::size_t end = request.size();
    // Without a line feed the whole text counts as the line, and the length limit still applies to
    // it.
    if (lf != std::string_view::npos) {
        if (lf == 0 || request[lf - 1] != '\r')
            return ERequestLine::Malformed; // bare line feed
        end = lf - 1;
    }
    // The CR LF is not counted, so a line of exactly 896 bytes passes.
    if (end > kMaxRequestLine)
        return ERequestLine::TooLong;
    const std::string_view text = request.substr(0, end);
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos)
        return ERequestLine::Malformed;
    line.strMethod = std::string(text.substr(0, blank));
    const std::size_t next = text.find(' ', blank + 1);
    // In "GET /a HTTP/1.0" the blanks stand at 3 and 6, so the path has 6 - 3 - 1 = 2 characters.
    // What follows the second blank is ignored, and two blanks in a row give an empty path.
    line.strPath = std::string(text.substr(blank + 1, next == std::string_view::npos ? text.npos : next - blank - 1));
    return ERequestLine::Ok;
}

bool IsWholeRequest(std::string_view request) {
    return request.find("\r\n\r\n") != std::string_view::npos || request.find("\n\n") != std::string_view::npos;
}

namespace {

// One query key with the range its number is forced into and the global word it sets. A range of 0
// to 0 marks a key that is accepted without storing anything.
struct SQueryKey {
    const char* szKey;
    long long nMin;
    long long nMax;
    std::int32_t SGlobalState::*pWord; // null: not stored in the global state
};

// The query keys, in the order they are tried.
constexpr SQueryKey kQueryKeys[] = {
    {"E=", -2, 25, &SGlobalState::nWebSortColumn},
    {"T=", 0, 0, nullptr},
    {"C=", 0, 9999, nullptr},
    {"H=", 20, 200, &SGlobalState::nWebLineHeight},
    {"D=", 20150101, 20991231, &SGlobalState::nWebDate},
    {"R=", 10, 600, &SGlobalState::nReloadSeconds},
    {"S=", 0, 7, &SGlobalState::nWebSparkDays},
    {"L=", 0, 96, &SGlobalState::nWebQuarterCount},
    {"V=", 0, 4, &SGlobalState::nWebView},
};

} // namespace

bool ApplyWebQueryKey(std::string_view query, int& accessCode) {
    for (const SQueryKey& key : kQueryKeys) {
        // Keys are two characters long, so a shorter query matches none. Only the start of the
        // query is looked at, and the first match ends the search: one key is applied per call.
        if (query.substr(0, 2) != key.szKey)
            continue;
        if (key.nMin == 0 && key.nMax == 0)
            return true; // "T=": a link target, nothing to store
        const std::size_t eq = query.find('=');
        long long v = LeadingNumber(query.substr(eq + 1));
        // The division comes before the clamp, so the range 0 to 9999 limits the code itself and
        // not the longer number sent.
        if (!key.pWord)
            v /= kSmsAccessCodeFactor;
        // Numbers out of range are moved to the nearest bound, not refused: 500 for "H=" is stored
        // as 200.
        v = std::clamp(v, key.nMin, key.nMax);
        // The word is a plain integer shared between threads, so concurrent readers must go
        // through atomic_ref too. Relaxed order is enough for a value that stands alone; it
        // publishes no other data.
        if (key.pWord)
            std::atomic_ref<std::int32_t>(gTVS.*key.pWord)
                .store(static_cast<std::int32_t>(v), std::memory_order_relaxed);
        else
            accessCode = static_cast<int>(v);
        return true;
    }
    return false;
}

std::string FormatHttpDate(std::time_t t) {
    // The names are spelled out because those of strftime follow the process's locale, and HTTP
    // dates must be in English.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // The _r form fills the caller's own tm; gmtime would share one static buffer between threads.
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                  kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// The head ends with its empty line, so the caller appends the body directly; length must be that
// body's size in bytes.
std::string FormatPlainHeader(const std::string& status, const std::string& date, std::size_t length, bool keepAlive,
                              const char* contentType, bool allowAnyOrigin, bool varyByEncoding) {
    std::string h = "HTTP/1.0 " + status + "\r\nDate: " + date + "\r\nServer: " + kWebServerName + "\r\n";
    if (allowAnyOrigin)
        h += "Access-Control-Allow-Origin: *\r\n";
    h += "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(length) + "\r\n";
    // Tells caches to keep the packed and the plain answer apart.
    if (varyByEncoding)
        h += "Vary: Accept-Encoding\r\n";
    // HTTP/1.0 closes after the answer unless told otherwise, so keeping the connection has to be
    // stated.
    h += std::string("Connection: ") + (keepAlive ? "Keep-Alive" : "close") + "\r\nContent-Type: " + contentType +
         "\r\n\r\n";
    return h;
}

// Here length is the size of the packed body as sent, while contentType describes the data once
// unpacked.
std::string FormatGzipHeader(const std::string& status, const std::string& date, std::size_t length, bool keepAlive,
                             const char* contentType) {
    return "HTTP/1.0 " + status + "\r\nDate: " + date + "\r\nServer: " + kWebServerName +
           "\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Max-Age: 8640\r\nAccept-Ranges: bytes\r\n"
           "Content-Length: " +
           std::to_string(length) +
           "\r\nContent-Encoding:gzip\r\nVary: Accept-Encoding\r\nConnection: " + (keepAlive ? "Keep-Alive" : "close") +
           "\r\nContent-Type: " + contentType + "\r\n\r\n";
}

namespace {

constexpr int kFullWeight = 1000; // q=1, in thousandths
constexpr int kMalformed = -1;
constexpr int kNotNamed = -1;

// A weight ("0", "0.5", "0.125", "1", "1.000": a 0 or 1 and at most three decimals, none but
// zeros after a 1) in thousandths; kMalformed for anything else.
int WeightOf(std::string_view q) {
    // Five characters are the longest form, "0.125". A bare "0." or "1." passes as well.
    if (q.empty() || (q[0] != '0' && q[0] != '1') || q.size() > 5 || (q.size() > 1 && q[1] != '.'))
        return kMalformed;
    int thousandths = 0;
    int place = 100;
    // Digits start at index 2; min keeps substr in range for a lone "0" or "1". "0.125" adds 100,
    // 20 and 5 to give 125.
    for (const char c : q.substr(std::min<std::size_t>(2, q.size()))) {
        if (c < '0' || c > '9')
            return kMalformed;
        thousandths += (c - '0') * place;
        place /= 10;
    }
    if (q[0] == '1')
        return thousandths == 0 ? kFullWeight : kMalformed;
    return thousandths;
}

// Reads one element "coding *( OWS ';' OWS parameter )": its coding and weight (full when it
// names none); false when its weight is malformed.
bool ReadCodingElement(std::string_view element, std::string_view& coding, int& weight) {
    std::size_t semi = element.find(';');
    // coding is a view into the request, not a copy, so it is valid only as long as that text.
    coding = TrimBlanks(element.substr(0, semi));
    weight = kFullWeight;
    while (semi != std::string_view::npos) {
        const std::size_t start = semi + 1;
        semi = element.find(';', start);
        const std::string_view parameter =
            TrimBlanks(element.substr(start, semi == element.npos ? semi : semi - start));
        const std::size_t eq = parameter.find('=');
        // Parameters other than q are skipped. If q is repeated, the last one counts, but a
        // malformed one ends the element at once.
        if (eq == std::string_view::npos || !SameTextNoCase(TrimBlanks(parameter.substr(0, eq)), "q"))
            continue;
        weight = WeightOf(TrimBlanks(parameter.substr(eq + 1)));
        if (weight == kMalformed)
            return false;
    }
    return true;
}

} // namespace

bool TakesGzip(std::string_view request) {
    constexpr std::string_view kName = "Accept-Encoding:";
    // The lowest weight each name is given: a name refused anywhere stays refused.
    int gzipWeight = kNotNamed;
    int anyWeight = kNotNamed;
    // The first weight replaces the marker -1, which min would otherwise keep for good. "gzip;q=0,
    // gzip" ends at 0.
    const auto lower = [](int& held, int weight) { held = held == kNotNamed ? weight : std::min(held, weight); };
    // Starting at the first line feed leaves out the request line.
    std::size_t lineStart = request.find('\n');
    while (lineStart != std::string_view::npos) {
        ++lineStart;
        const std::size_t lineEnd = request.find('\n', lineStart);
        const std::string_view line =
            request.substr(lineStart, lineEnd == std::string_view::npos ? request.npos : lineEnd - lineStart);
        if (TrimBlanks(line).empty())
            break; // the end of the head
        // Set before the continue below, so that a skipped header also moves the loop to the next
        // line.
        lineStart = lineEnd;
        if (line.size() < kName.size() || !SameTextNoCase(line.substr(0, kName.size()), kName))
            continue;
        std::string_view list = line.substr(kName.size());
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            const std::string_view element = list.substr(0, comma);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            std::string_view coding;
            int weight = 0;
            // A malformed element is dropped alone; the rest of the list still counts.
            if (!ReadCodingElement(element, coding, weight))
                continue;
            if (SameTextNoCase(coding, "gzip") || SameTextNoCase(coding, "x-gzip"))
                lower(gzipWeight, weight);
            else if (coding == "*")
                lower(anyWeight, weight);
        }
    }
    // "*" decides only when gzip is not named: "gzip;q=0, *" is refused. With neither named,
    // anyWeight is still -1 and the answer is false.
    return gzipWeight != kNotNamed ? gzipWeight > 0 : anyWeight > 0;
}

const char* ServedContentType(const SWebExtension& ext, std::string_view body) {
    // A ZIP archive begins with a local file header, or, when it is empty, with its end record.
    const bool zip = body.substr(0, 4) == std::string_view("PK\x03\x04", 4) ||
                     body.substr(0, 4) == std::string_view("PK\x05\x06", 4);
    return ext.nType == WEBTYPE_KML && zip ? kKmzContentType : ext.szContentType;
}

// There is no Connection line, so by the HTTP/1.0 default the connection closes after this answer.
std::string FormatErrorAnswer(const std::string& status, const std::string& date, const std::string& body) {
    return "HTTP/1.0 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/plain\r\nDate: " + date +
           "\r\nServer: " + kWebServerName + "\r\n\r\n" + body;
}

// The path is judged as it stands, without percent-decoding, so it has to be opened in that same
// form.
bool IsSafeWebPath(std::string_view path) {
    if (path.empty() || path[0] != '/')
        return false;
    for (const char c : path) {
        // With a signed char, bytes from 0x80 up would be negative and be refused as control
        // characters; the cast lets UTF-8 names through.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '\\')
            return false;
    }
    std::size_t start = 1;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        // "/" alone and a trailing slash end in an empty part and are refused. Two dots are
        // refused anywhere in a part, so "/a..b" fails too.
        if (part.empty() || part == "." || part.find("..") != std::string_view::npos)
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}
