#include "web/server/HttpServer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/codes/Categories.h"
#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "core/logfiles/RefusalLog.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Paths.h"
#include "core/settings/Registry.h"
#include "core/settings/StartupSettings.h"
#include "web/server/Favicon.h"
#include "web/server/Gunzip.h"
#include "web/server/HttpProtocol.h"
#include "web/server/SafeOpen.h"

namespace {

constexpr const char* kCategory = "WEB";
constexpr const char* kListPrefix = "/listview.";
constexpr const char* kProductPrefix = "/tarvelin.";
constexpr std::size_t kMaxPattern = 260;
constexpr std::uint64_t kScreenshotIntervalMs = 1000;
constexpr int kScreenshotTimeoutMs = 2000;
constexpr std::uint64_t kListingIntervalMs = 10000;

std::mutex g_csHook;
ScreenshotHook g_screenshotHook;

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string RootFolder(EWebRoot root) {
    switch (root) {
    case WEBROOT_PROTOCOL:
        return GetProtocolPath();
    case WEBROOT_IMAGES:
        return GetImagesPath();
    case WEBROOT_WEB:
        return GetWebPath();
    case WEBROOT_DATA:
        return GetDataPath();
    default:
        return {};
    }
}

// The process's umask (read once from /proc; 022 when it cannot be read).
mode_t ProcessUmask() {
    static const mode_t mask = [] {
        mode_t m = 022;
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            unsigned value = 0;
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    m = static_cast<mode_t>(value & 0777);
                    break;
                }
            std::fclose(f);
        }
        return m;
    }();
    return mask;
}

// Files the program keeps to its owner are never served: crash reports (a raw stack may hold
// any secret the program had in memory), whatever their mode, and every file of mode 0600 (or
// less) while the program's other files are made readable for others.
bool IsPrivateFile(const std::string& path, const struct stat& st) {
    const std::string name = Lower(std::string_view(path).substr(path.rfind('/') + 1));
    if (StartsWith(name, "crashlog_"))
        return true;
    const bool othersMayRead = (ProcessUmask() & (S_IRGRP | S_IROTH)) != (S_IRGRP | S_IROTH);
    return othersMayRead && (st.st_mode & (S_IRGRP | S_IROTH)) == 0;
}

// Opens a regular file of at most kMaxFileBytes below the root for serving; -1 when it is
// missing, larger, or private (IsPrivateFile). The caller closes the descriptor.
int OpenServedFile(const std::string& root, const std::string& path) {
    const int fd = OpenBelowRoot(root, path);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes ||
        IsPrivateFile(path, st)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool IsServedFile(const std::string& root, const std::string& path) {
    const int fd = OpenServedFile(root, path);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Reads a whole file that may be served (OpenServedFile); false when there is none or it grew
// past kMaxFileBytes while being read.
bool ReadServedFile(const std::string& root, const std::string& path, std::string& body) {
    const int fd = OpenServedFile(root, path);
    if (fd < 0)
        return false;
    body.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (body.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
            close(fd);
            return false; // it grew while being read
        }
        body.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return true;
}

// Raises nWebExportsBusy for the life of the guard.
class CWebExportGuard {
public:
    CWebExportGuard() { gTVS.nWebExportsBusy.fetch_add(1); }
    ~CWebExportGuard() { gTVS.nWebExportsBusy.fetch_sub(1); }
    CWebExportGuard(const CWebExportGuard&) = delete;
    CWebExportGuard& operator=(const CWebExportGuard&) = delete;
};

// The value of "<key>" anywhere in the query, up to the next '&'; false when it is missing.
bool QueryValue(std::string_view query, std::string_view key, std::string& value) {
    for (std::size_t at = 0; (at = query.find(key, at)) != std::string_view::npos; ++at) {
        if (at != 0 && query[at - 1] != '&' && query[at - 1] != '?')
            continue;
        const std::size_t start = at + key.size();
        const std::size_t amp = query.find('&', start);
        value = std::string(query.substr(start, amp == std::string_view::npos ? query.npos : amp - start));
        return true;
    }
    return false;
}

// A header's value (first line that names it, case-insensitive name); false when missing.
bool HeaderValue(std::string_view request, std::string_view name, std::string& value) {
    std::size_t pos = request.find("\r\n");
    while (pos != std::string_view::npos) {
        const std::size_t start = pos + 2;
        const std::size_t end = request.find("\r\n", start);
        const std::string_view line = request.substr(start, end == std::string_view::npos ? request.npos : end - start);
        if (line.empty())
            return false;
        if (line.size() > name.size() && line[name.size()] == ':' &&
            Lower(line.substr(0, name.size())) == Lower(name)) {
            std::string_view v = line.substr(name.size() + 1);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
                v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
                v.remove_suffix(1);
            value = std::string(v);
            return true;
        }
        pos = end;
    }
    return false;
}

// True when the request comes from a page of another site (a browser names it).
bool IsCrossSite(std::string_view request) {
    std::string fetchSite;
    if (HeaderValue(request, "Sec-Fetch-Site", fetchSite) && Lower(fetchSite) == "cross-site")
        return true;
    std::string origin;
    if (!HeaderValue(request, "Origin", origin))
        return false;
    std::string host;
    if (!HeaderValue(request, "Host", host))
        return true;
    return Lower(origin) != "http://" + Lower(host);
}

std::uint64_t MonotonicMs() {
    return ProgramClock().MonotonicMs();
}

// Compares a key of a request with the list page's, in a time that does not depend on where
// they differ.
bool IsWebSetToken(std::string_view key) {
    const std::string& token = WebSetToken();
    if (token.empty() || key.size() != token.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < key.size(); ++i)
        diff |= static_cast<unsigned char>(key[i] ^ token[i]);
    return diff == 0;
}

} // namespace

void SetScreenshotHook(ScreenshotHook hook) {
    std::lock_guard lock(g_csHook);
    g_screenshotHook = std::move(hook);
}

bool IsWebServerRunning() {
    return g_nServerStartState.load() >= 0;
}

int ConfiguredWebServerPort() {
    if (gTVS.bOtherInstance)
        return 8082;
    const int port = GetRegIntValue(CAT_WEBSERVER, "TLN-PORT", nullptr);
    return port < 0 ? 80 : port;
}

CHTTPServer::CHTTPServer() = default;

CHTTPServer::~CHTTPServer() {
    StopAndJoinAll();
}

void CHTTPServer::SetListCtrl(IWebContent* content) {
    std::lock_guard lock(m_csContent);
    m_pListCtrl = content;
}

int CHTTPServer::Start(int port, int clientTimeoutMs) {
    const int result = Startup(port, clientTimeoutMs);
    std::atomic_ref<std::int32_t>(gTVS.nWebPort).store(port, std::memory_order_relaxed);
    return result;
}

int CHTTPServer::OnClientAccepted(const std::string&, std::uint16_t) {
    return 0;
}

int CHTTPServer::OnResponseSent(std::size_t) {
    return 0;
}

bool CHTTPServer::IsRequestComplete(const std::string& request) {
    return request.size() >= 4 && IsWholeRequest(request);
}

std::string CHTTPServer::BuildRefusal(const std::string& status) {
    return FormatErrorAnswer(status, FormatHttpDate(ProgramClock().Now()), "");
}

std::string CHTTPServer::RunExport(int kind, int accessCode) {
    std::shared_lock lock(m_csContent);
    std::string output;
    if (!m_pListCtrl)
        return output;
    CWebExportGuard busy;
    try {
        m_pListCtrl->ExportList(kind, accessCode, output);
    } catch (...) {
        DebugOut("---WEB export %d failed\n", kind);
        output.clear();
    }
    return output;
}

void CHTTPServer::WaitWhileRebuilding() {
    const int fd = ShutdownFd();
    while (!gTVS.bStop.load() && gTVS.nReInitRunning.load() != 0 && !IsShuttingDown()) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, fd >= 0 ? 1 : 0, 100);
    }
}

void CHTTPServer::TakeScreenshot(const std::string& path) {
    static std::atomic<std::uint64_t> lastGrab{0};
    static std::atomic<bool> anyGrab{false};
    ScreenshotHook hook;
    {
        std::lock_guard lock(g_csHook);
        hook = g_screenshotHook;
    }
    if (!hook)
        return;
    const std::uint64_t now = MonotonicMs();
    std::uint64_t last = lastGrab.load();
    if (anyGrab.load() && now - last < kScreenshotIntervalMs)
        return; // one grab per second at most: the file of the last one is served
    if (!lastGrab.compare_exchange_strong(last, now))
        return;
    anyGrab = true;

    // The picture is written where it arrives, so one that comes after the request stopped
    // waiting still becomes the file the next request serves.
    struct SWait {
        std::mutex cs;
        std::condition_variable cv;
        bool bDone = false;
    };
    auto wait = std::make_shared<SWait>();
    hook([wait, path](std::vector<unsigned char> png) {
        // A picture that cannot be written leaves the last one (if any) to be served.
        if (!png.empty() && !ReplaceFileAtomically(path, png.data(), png.size(), 0644, false))
            DebugOut("---WEB screenshot not written: error %d\n", errno);
        std::lock_guard lock(wait->cs);
        wait->bDone = true;
        wait->cv.notify_all();
    });
    std::unique_lock lock(wait->cs);
    wait->cv.wait_for(lock, std::chrono::milliseconds(kScreenshotTimeoutMs), [&] { return wait->bDone; });
}

void CHTTPServer::MakeDirectoryListing() {
    static std::mutex cs;
    static std::uint64_t lastBuilt = 0;
    static bool built = false;
    std::lock_guard lock(cs);
    const std::uint64_t now = MonotonicMs();
    if (built && now - lastBuilt < kListingIntervalMs)
        return;
    built = true;
    lastBuilt = now;
    // One line per file below the Data folder: its path there, its size and its modification
    // time, at most kMaxFileBytes in all. Links are not followed.
    namespace fs = std::filesystem;
    const std::string data = GetDataPath();
    std::string text;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(data, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        const std::uintmax_t size = it->file_size(ec);
        struct stat st {};
        const std::string full = it->path().string();
        lstat(full.c_str(), &st);
        char line[64];
        std::snprintf(line, sizeof line, "\t%ju\t%lld\r\n", size, static_cast<long long>(st.st_mtime));
        const std::string entry = full.substr(std::min(full.size(), data.size())) + line;
        if (text.size() + entry.size() > kMaxFileBytes)
            break;
        text += entry;
    }
    // A listing that cannot be written leaves the last one (if any) to be served.
    if (!ReplaceFileAtomically(GetProtocolPath() + "directory.txt", text.data(), text.size(), 0644, false))
        DebugOut("---WEB directory listing not written: error %d\n", errno);
}

bool CHTTPServer::IsLockedOut(std::uint32_t address) {
    std::lock_guard lock(m_csCodes);
    const auto it = m_WrongCodes.find(address);
    return it != m_WrongCodes.end() && MonotonicMs() < it->second.nLockedUntil;
}

void CHTTPServer::CountWrongCode(const SConnectionInfo& connection) {
    const std::uint32_t address = connection.nAddress;
    std::lock_guard lock(m_csCodes);
    const std::uint64_t now = MonotonicMs();
    // Forget addresses whose window has passed, so the table stays small.
    for (auto it = m_WrongCodes.begin(); it != m_WrongCodes.end();) {
        auto& times = it->second.aTimes;
        std::erase_if(times, [&](std::uint64_t t) { return now - t >= kLockoutMs; });
        if (times.empty() && now >= it->second.nLockedUntil)
            it = m_WrongCodes.erase(it);
        else
            ++it;
    }
    SWrongCodes& entry = m_WrongCodes[address];
    entry.aTimes.push_back(now);
    if (static_cast<int>(entry.aTimes.size()) >= kMaxWrongCodes) {
        entry.nLockedUntil = now + kLockoutMs;
        entry.aTimes.clear();
        LogMessage(kCategory, "Access locked.......", connection.strAddress.c_str(), kMaxWrongCodes);
    }
}

std::string CHTTPServer::GetOrSet(int type, const std::string& path, const std::string& request,
                                  const SConnectionInfo& connection, std::string& status) {
    const std::size_t mark = path.find('?');
    if (mark != 13)
        return "Unknown";
    const std::string query = path.substr(mark + 1);

    // The access code: "C=" anywhere in the query, its value ending at the next '&'.
    const int pin = std::atomic_ref<std::int32_t>(gTVS.m_nPinCode).load(std::memory_order_relaxed);
    std::string codeText;
    const bool coded = QueryValue(query, "C=", codeText);
    bool codeOk = pin <= 0;
    // Refused switching requests leave an entry in the event log (never with the code).
    const auto refuseSet = [&](ERefusal reason) {
        if (type == WEBTYPE_SET)
            ReportRefusal(kCategory, connection.strAddress, reason, "set");
        status = "403 Forbidden";
        return std::string();
    };
    if (coded) {
        if (IsLockedOut(connection.nAddress))
            return refuseSet(ERefusal::LockedOut);
        const long long code = std::clamp(LeadingNumber(codeText) / kSmsAccessCodeFactor, 0LL, 9999LL);
        if (pin > 0 && code == pin) {
            codeOk = true;
        } else if (pin > 0) {
            CountWrongCode(connection);
            return refuseSet(ERefusal::WrongCode);
        }
    }

    std::string key = query.substr(0, 2);
    std::string pattern = query.substr(std::min<std::size_t>(2, query.size()));
    pattern = pattern.substr(0, pattern.find('&')).substr(0, kMaxPattern);

    std::shared_lock lock(m_csContent);
    if (type == WEBTYPE_GET) {
        if (key != "N=" || pattern.size() < 3 || !m_pListCtrl)
            return "Unknown";
        std::string out;
        if (m_pListCtrl->GetValueByName(pattern, !codeOk, out) != 1)
            return "Unknown";
        return out;
    }
    // Switching needs the code when one is configured, else the key of the program's own list
    // page (a page of another site can make a browser send a request, but cannot read the key);
    // and a request of this site.
    if (!codeOk)
        return refuseSet(ERefusal::MissingCode);
    if (pin <= 0) {
        std::string pageKey;
        if (!QueryValue(query, "K=", pageKey) || !IsWebSetToken(pageKey))
            return refuseSet(ERefusal::NotOwnPage);
    }
    if (IsCrossSite(request))
        return refuseSet(ERefusal::OtherSite);
    if ((key != "N=" && key != "I=") || pattern.size() < 3)
        return "Unknown";
    std::string value;
    if (const std::size_t v = query.find("V="); v != std::string::npos)
        value = query.substr(v + 2, kMaxPattern);
    int count = 0;
    if (!IsOptionSet(OPT_TREE_REBUILDING) && !gTVS.bStop.load() && m_pListCtrl)
        count = std::max(0, m_pListCtrl->SetControllableItems(pattern, key == "N=" ? 2 : 0, value,
                                                              [this] { return IsShuttingDown(); }));
    LogMessage(kCategory, "Set request.........", connection.strAddress.c_str(), count);
    if (count == 0)
        return "No Items changed";
    if (count == 1)
        return "1 Item changed";
    return std::to_string(count) + " Items changed";
}

// Reads the key of a page's query. False when the address is locked out of coded requests; a
// wrong access code counts towards the lock-out.
bool CHTTPServer::ReadPageQuery(const std::string& query, const SConnectionInfo& connection, int& accessCode) {
    if (StartsWith(query, "C=") && IsLockedOut(connection.nAddress))
        return false;
    ApplyWebQueryKey(query, accessCode);
    const int pin = std::atomic_ref<std::int32_t>(gTVS.m_nPinCode).load(std::memory_order_relaxed);
    if (StartsWith(query, "C=") && pin > 0 && accessCode != pin)
        CountWrongCode(connection);
    return true;
}

// Builds the content generated just before it is served. The list page and the text list come
// back as text; the other kinds are written to their files.
std::string CHTTPServer::GenerateContent(int type, const std::string& filePath, int accessCode) {
    std::string generated;
    if (type == WEBTYPE_HTM && StartsWith(filePath, kListPrefix))
        generated = RunExport(5, accessCode);
    else if (type == WEBTYPE_TXT && StartsWith(filePath, kProductPrefix))
        generated = RunExport(0, 0);
    else if (type == WEBTYPE_KML && StartsWith(filePath, kProductPrefix))
        RunExport(4, 0);
    else if (type == WEBTYPE_CSV && StartsWith(filePath, kProductPrefix)) {
        WaitWhileRebuilding();
        RunExport(6, accessCode);
    } else if (type == WEBTYPE_PNG && filePath == "/tarvelin.png")
        TakeScreenshot(GetImagesPath() + "tarvelin.png");
    else if (type == WEBTYPE_DIR)
        MakeDirectoryListing();
    return generated;
}

namespace {

// How a stored file is answered: the reply's status line, date and connection, and whether the
// client takes a gzip-coded body.
struct SFileReply {
    const std::string& strStatus;
    const std::string& strDate;
    bool bKeepAlive;
    bool bTakesGzip;
};

// The first bytes of a packed body once unpacked, for a type that depends on them (a ".kml"
// file may hold a ZIP archive).
std::string PlainStart(const SWebExtension& ext, const std::string& packed) {
    constexpr std::size_t kSignatureBytes = 4;
    std::string start;
    if (ext.nType == WEBTYPE_KML)
        GunzipBounded(packed, kSignatureBytes, start);
    return start;
}

// The plain bytes of a file whose packed twin is there: the file itself, else the twin unpacked
// (at most kMaxFileBytes, like any served file). False when neither gives them.
bool ReadPlainBytes(const std::string& root, const std::string& served, std::string& body) {
    if (ReadServedFile(root, served, body))
        return true;
    std::string packed;
    if (!ReadServedFile(root, served + ".gz", packed))
        return false;
    const EUnpack result = GunzipBounded(packed, kMaxFileBytes, body);
    if (result == EUnpack::Ok)
        return true;
    DebugOut("---WEB %s.gz not unpacked: %s\n", served.c_str(), result == EUnpack::TooLarge ? "too large" : "damaged");
    body.clear();
    return false;
}

// Answers with a file below the extension's root: the built-in icon, else the file. A file with
// a packed twin ("<name>.gz") goes out gzip-coded only to a client that takes gzip; any other
// client gets the plain bytes, unpacked on the way where only the twin is there. False when
// there is nothing to serve.
bool AnswerStoredFile(const SWebExtension& ext, const std::string& served, const SFileReply& reply,
                      std::string& answer) {
    if (StartsWith(served, "/favicon.ico")) {
        const auto png = FaviconPng();
        answer = FormatPlainHeader(reply.strStatus, reply.strDate, png.size(), reply.bKeepAlive, "image/png") +
                 std::string(reinterpret_cast<const char*>(png.data()), png.size());
        return true;
    }
    if (served.find("/favicon.ico") != std::string::npos || !IsSafeWebPath(served))
        return false;
    const std::string root = RootFolder(ext.eRoot);
    std::string body;
    if (reply.bTakesGzip && ReadServedFile(root, served + ".gz", body)) {
        answer = FormatGzipHeader(reply.strStatus, reply.strDate, body.size(), reply.bKeepAlive,
                                  ServedContentType(ext, PlainStart(ext, body))) +
                 body;
        return true;
    }
    // With a twin the answer depends on what the client takes, and says so.
    const bool twin = !reply.bTakesGzip && IsServedFile(root, served + ".gz");
    if (!(twin ? ReadPlainBytes(root, served, body) : ReadServedFile(root, served, body)))
        return false;
    answer = FormatPlainHeader(reply.strStatus, reply.strDate, body.size(), reply.bKeepAlive,
                               ServedContentType(ext, body), true, twin) +
             body;
    return true;
}

} // namespace

bool CHTTPServer::ProcessRequest(const std::string& request, std::string& answer, int& keepAlive,
                                 const SConnectionInfo& connection) {
    if (gTVS.bStop.load())
        return false;
    const std::string date = FormatHttpDate(ProgramClock().Now());
    auto refuse = [&](const char* status) {
        keepAlive = 0;
        answer = FormatErrorAnswer(status, date, "");
        return true;
    };
    auto notFound = [&](const std::string& filePath) {
        LogMessage(kCategory, "404 File not found..", filePath.c_str(), 0);
        keepAlive = 0;
        answer = FormatErrorAnswer("404 Resource not found", date, "");
        return true;
    };

    if (request.size() > kMaxRequestBytes) {
        LogMessage(kCategory, "Invalid Request.....", "Length", static_cast<int>(request.size()));
        return refuse("431 Request Header Fields Too Large");
    }
    SRequestLine line;
    switch (ParseRequestLine(request, line)) {
    case ERequestLine::TooLong:
        LogMessage(kCategory, "Invalid Request.....", "Length", static_cast<int>(request.find('\r')));
        return refuse("431 Request Header Fields Too Large");
    case ERequestLine::Malformed:
        LogMessage(kCategory, "Invalid Request.....", "Syntax", static_cast<int>(request.size()));
        return refuse("400 Bad Request");
    case ERequestLine::Ok:
        break;
    }

    std::string status = "200 OK";
    std::string path = line.strPath;
    if (line.strMethod != "GET") {
        status = "501 Not Implemented";
        path = "/Forbidden.html";
    } else if (path == "/") {
        path = "/Listview.htm";
    }
    if (request.find("\nConnection: Keep-Alive") != std::string::npos)
        keepAlive = 1;

    // The query: a '?' up to index 31 starts it (get and set read theirs themselves).
    int accessCode = 0;
    const std::string lowered = Lower(path);
    const bool getOrSet = lowered.find(".get?") != std::string::npos || lowered.find(".set?") != std::string::npos;
    std::string filePart = path;
    const std::size_t mark = path.find('?');
    if (!getOrSet && mark != std::string::npos && mark <= 31) {
        filePart = path.substr(0, mark);
        if (!ReadPageQuery(path.substr(mark + 1), connection, accessCode))
            return refuse("403 Forbidden");
    }

    // The extension: after the last '.' before the first '?'.
    const std::string beforeQuery = path.substr(0, path.find('?'));
    const std::size_t dot = beforeQuery.rfind('.');
    if (dot == std::string::npos)
        return notFound(Lower(filePart));
    const std::string extension = Lower(std::string_view(beforeQuery).substr(dot + 1));
    const SWebExtension* ext = FindWebExtension(extension);
    if (!ext) {
        LogMessage(kCategory, "Invalid extension...", extension.c_str(), static_cast<int>(request.size()));
        return refuse("400 Bad Request");
    }

    const std::string filePath = Lower(filePart);
    const std::string pathOnly = filePath.substr(0, filePath.find('?'));
    if (ext->nType != WEBTYPE_GET && ext->nType != WEBTYPE_SET && !IsSafeWebPath(pathOnly))
        return notFound(filePath);

    // Generated content. The list page and the text list are answered from the text built for
    // this request (another request may rewrite the file meanwhile, with another access code).
    const std::string generated = GenerateContent(ext->nType, filePath, accessCode);

    if (ext->nType == WEBTYPE_GET || ext->nType == WEBTYPE_SET) {
        const std::string body = GetOrSet(ext->nType, path, request, connection, status);
        if (status != "200 OK")
            return refuse(status.c_str());
        answer = FormatPlainHeader(status, date, body.size(), keepAlive != 0, ext->szContentType,
                                   ext->nType == WEBTYPE_GET) +
                 body;
        return true;
    }
    if (!IsStaticWebType(ext->nType))
        return notFound(filePath);

    const bool ownPage = filePath == "/listview.htm" || filePath == "/tarvelin.txt";
    if (ownPage && generated.empty() && ext->nType == WEBTYPE_HTM &&
        std::atomic_ref<std::int32_t>(gTVS.m_nPinCode).load(std::memory_order_relaxed) > 0) {
        // No page of this request's own (a rebuild runs): the file may hold a page built for
        // another access code, so it is not served.
        return refuse("503 Service Unavailable");
    }
    // The list page carries the key of its switching links: no page of another site may read it,
    // so it goes out without "Access-Control-Allow-Origin".
    const bool listPage = ownPage && ext->nType == WEBTYPE_HTM;
    if (ownPage && !generated.empty()) {
        answer = FormatPlainHeader(status, date, generated.size(), keepAlive != 0, ext->szContentType, !listPage) +
                 generated;
        return true;
    }
    if (listPage) {
        // No page of this request's own: the last one written.
        std::string body;
        if (!ReadServedFile(RootFolder(ext->eRoot), filePath, body))
            return notFound(filePath);
        answer = FormatPlainHeader(status, date, body.size(), keepAlive != 0, ext->szContentType, false) + body;
        return true;
    }
    std::string served = filePath;
    if (ext->nType == WEBTYPE_KML)
        served = served.substr(0, 13);
    const SFileReply reply{status, date, keepAlive != 0, TakesGzip(request)};
    if (!AnswerStoredFile(*ext, served, reply, answer))
        return notFound(served);
    return true;
}
