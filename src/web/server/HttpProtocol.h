#pragma once
// The HTTP side of the web server as pure functions: the request line, the extension table, the
// query keys, the date and the answer headers. No I/O and no clock: the server passes the time.

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "web/export/ExportNames.h"

// Root folders of the served types.
enum EWebRoot : int { WEBROOT_NONE, WEBROOT_PROTOCOL, WEBROOT_IMAGES, WEBROOT_WEB, WEBROOT_DATA };

// Internal type codes of the extension table.
enum EWebType : int {
    WEBTYPE_ZIP = 1,
    WEBTYPE_GIF = 2,
    WEBTYPE_DIR = 3,
    WEBTYPE_PNG = 17,
    WEBTYPE_TXT = 18,
    WEBTYPE_HTM = 19,
    WEBTYPE_TLN = 20,
    WEBTYPE_KML = 21,
    WEBTYPE_ICO = 22,
    WEBTYPE_JS = 23,
    WEBTYPE_CSS = 24,
    WEBTYPE_CSV = 32,
    WEBTYPE_GET = 241,
    WEBTYPE_SET = 242,
};

struct SWebExtension {
    const char* szKey;
    int nType;
    const char* szContentType;
    EWebRoot eRoot;
};

// The extension table, in the order its keys are tried.
inline constexpr SWebExtension kWebExtensions[] = {
    {"get", WEBTYPE_GET, "text/plain", WEBROOT_PROTOCOL},
    {"set", WEBTYPE_SET, "text/plain", WEBROOT_PROTOCOL},
    {"zip", WEBTYPE_ZIP, "application/octet-stream", WEBROOT_DATA},
    {"gif", WEBTYPE_GIF, "application/octet-stream", WEBROOT_DATA},
    {"png", WEBTYPE_PNG, "image/png", WEBROOT_IMAGES},
    {"txt", WEBTYPE_TXT, "text/plain", WEBROOT_PROTOCOL},
    {"htm", WEBTYPE_HTM, "text/html", WEBROOT_WEB},
    {"ico", WEBTYPE_ICO, "image/ico", WEBROOT_IMAGES},
    {"tln", WEBTYPE_TLN, "application/octet-stream", WEBROOT_DATA},
    {"dir", WEBTYPE_DIR, "text/plain", WEBROOT_PROTOCOL},
    {"kml", WEBTYPE_KML, "application/vnd.google-earth.kml+xml", WEBROOT_PROTOCOL},
    {"csv", WEBTYPE_CSV, "text/plain", WEBROOT_NONE},
    {"js", WEBTYPE_JS, "application/javascript", WEBROOT_WEB},
    {"css", WEBTYPE_CSS, "text/css", WEBROOT_WEB},
};

// The first row whose key stands at the start of the (lower-case) extension text and nowhere
// later in it; null when none fits ("html" is "htm", "json" is "js", "gz" nothing).
const SWebExtension* FindWebExtension(std::string_view extension);
// Static-file types are served from their root folder.
inline bool IsStaticWebType(int type) {
    return type >= 1 && type <= 24;
}

// Limits of a request.
constexpr std::size_t kMaxRequestLine = 896;
constexpr std::size_t kMaxFileBytes = 4194304;
constexpr const char* kWebServerName = "TarvelinWebServer/1.0";

// The request line: it ends at the first CR LF.
enum class ERequestLine { Ok, TooLong, Malformed };
struct SRequestLine {
    std::string strMethod;
    std::string strPath; // unchanged, no percent-decoding
};
ERequestLine ParseRequestLine(std::string_view request, SRequestLine& line);

// True when the text holds a whole request head: an empty line ends it. A head ended by bare
// line feeds counts as whole too, so it is refused at once instead of waiting for a time-out.
[[nodiscard]] bool IsWholeRequest(std::string_view request);

// Applies the first query key standing at the very start of the query: the view and page words
// of the global state ("E=", "H=", "D=", "R=", "S=", "L=", "V=") or the request's access code
// ("C=", the number divided by the access-code divisor). Returns true when a key was applied.
bool ApplyWebQueryKey(std::string_view query, int& accessCode);

// "Mon, 14 Dec 2026 15:20:00 GMT": UTC with English day and month names.
std::string FormatHttpDate(std::time_t t);

// The answer headers. A file that has a packed twin is answered by what the client takes, so its
// answers say "Vary: Accept-Encoding" (the gzip-coded one always has a twin).
std::string FormatPlainHeader(const std::string& status, const std::string& date, std::size_t length, bool keepAlive,
                              const char* contentType, bool allowAnyOrigin = true, bool varyByEncoding = false);
std::string FormatGzipHeader(const std::string& status, const std::string& date, std::size_t length, bool keepAlive,
                             const char* contentType);

// True when the request's Accept-Encoding takes gzip: one of its elements (over all its header
// lines) names "gzip", "x-gzip" or, when neither is named, "*", with a weight above 0. A request
// without the header, with an empty one or with a malformed weight gets no coding.
[[nodiscard]] bool TakesGzip(std::string_view request);

// The content type of a served body: the type's own, except that a ".kml" file holding a ZIP
// archive (the live file is one) is KMZ. body may be just the first bytes of the body.
constexpr const char* kKmzContentType = "application/vnd.google-earth.kmz";
[[nodiscard]] const char* ServedContentType(const SWebExtension& ext, std::string_view body);
// The short answer of the 404 form (also used for refusals: 400, 403, 408, 431, 503), with its body.
std::string FormatErrorAnswer(const std::string& status, const std::string& date, const std::string& body);

// A request path may be served only when it has no parent step, no backslash, no control
// character and no empty component (after the leading '/').
[[nodiscard]] bool IsSafeWebPath(std::string_view path);
