/*
 * Asks a configured address for the newest version number and tells the user what came back. A
 * check builds the request address, fetches the text over libcurl on a worker thread, parses it
 * strictly into two version words and a download address, and compares these with the running
 * version. Dialogues and browser calls are posted to the UI thread. The addresses, fetch options
 * and browser opener share one mutex and are copied out under it, so no lock is held during a
 * transfer. Addresses and opener have to be set before a check can achieve anything.
 */
#include "core/update/UpdateCheck.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>

#include "core/foundation/DeviceThreads.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StopFlag.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/foundation/UiBridge.h"

namespace {

std::mutex g_mutex; // guards the addresses, the options and the opener
SOnlineAddresses g_addresses;
SFetchOptions g_fetchOptions;
std::function<bool(const std::string&)> g_opener;
// The group of the check threads in the program's thread owner.
constexpr char kUpdateChecks[] = "update check";

// For this help topic RunOnlineUpdateCheck returns UPDATE_NO_ANSWER and opens nothing, even when
// the help address is set.
constexpr int kHelpTopicNoPage = 0x9909;

bool IsLoopbackHttpUrl(std::string_view url) {
    for (std::string_view prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://[::1]:", "http://[::1]/"})
        if (url.substr(0, prefix.size()) == prefix)
            return true;
    return false;
}

bool HasBlankOrControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // count as control characters.
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

// Reads one version part of one to five digits. The length limit keeps the number far below the
// range of unsigned; leading zeros pass ("00012" is 12), while a sign, a blank or 65536 gives
// nothing.
std::optional<unsigned> ParsePart(std::string_view s) {
    unsigned v = 0;
    if (s.empty() || s.size() > 5)
        return std::nullopt;
    // from_chars stops at the first non-digit without an error, so only the end pointer reveals
    // that "12a" is not a number.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || v > 65535)
        return std::nullopt;
    return v;
}

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ctx = static_cast<std::pair<std::string*, std::size_t>*>(user);
    const std::size_t n = size * count;
    if (ctx->first->size() + n > ctx->second) {
        // Keeps one byte more than the limit, so that FetchText also sees the excess in the body's
        // size. With a limit of 1023, 1000 bytes stored and 100 arriving, 24 are added and the
        // body ends at 1024.
        ctx->first->append(data, std::min(n, ctx->second + 1 - ctx->first->size()));
        return 0; // too long: abort the transfer
    }
    ctx->first->append(data, n);
    return n;
}

// libcurl calls this repeatedly during a transfer, also while no data arrives; a non-zero result
// aborts it, so a stopping program need not wait for the time-out.
int Progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return IsStopping() ? 1 : 0;
}

SFetchOptions FetchOptions() {
    std::lock_guard lock(g_mutex);
    return g_fetchOptions;
}

bool UrlAllowed(std::string_view url, const SFetchOptions& o) {
    return IsHttpsUrl(url) || (o.allowPlainHttpLoopback && IsLoopbackHttpUrl(url) && !HasBlankOrControl(url));
}

} // namespace

void SetOnlineAddresses(const SOnlineAddresses& addresses) {
    std::lock_guard lock(g_mutex);
    g_addresses = addresses;
}

SOnlineAddresses GetOnlineAddresses() {
    std::lock_guard lock(g_mutex);
    return g_addresses;
}

void SetUpdateFetchOptions(const SFetchOptions& options) {
    std::lock_guard lock(g_mutex);
    g_fetchOptions = options;
}

bool IsHttpsUrl(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size() || url.size() > 2048 || HasBlankOrControl(url))
        return false;
    std::string lower(url.substr(0, scheme.size()));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == scheme && url[scheme.size()] != '/';
}

std::optional<SUpdateAnswer> ParseUpdateAnswer(std::string_view answer) {
    if (answer.size() > kMaxUpdateAnswer || answer.find("Error 404") != std::string_view::npos)
        return std::nullopt;
    // Servers end the line as they like; blanks around the answer do not count.
    while (!answer.empty() &&
           (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' ' || answer.back() == '\t'))
        answer.remove_suffix(1);
    while (!answer.empty() &&
           (answer.front() == ' ' || answer.front() == '\t' || answer.front() == '\n' || answer.front() == '\r'))
        answer.remove_prefix(1);
    std::string_view fields[5];
    std::size_t n = 0;
    // Splits at each bar and keeps empty fields, so "1||3|4|..." still has five fields and fails
    // later in ParsePart. The count is tested before storing, which keeps a sixth field out of the
    // array.
    for (std::size_t start = 0;;) {
        const auto bar = answer.find('|', start);
        if (n == 5)
            return std::nullopt; // more than five fields
        fields[n++] = answer.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        if (bar == std::string_view::npos)
            break;
        start = bar + 1;
    }
    if (n != 5)
        return std::nullopt;
    unsigned p[4];
    for (int i = 0; i < 4; ++i) {
        const auto v = ParsePart(fields[i]);
        if (!v)
            return std::nullopt;
        p[i] = *v;
    }
    // The loopback option does not apply here: the download address must be https even when the
    // request itself went over plain http.
    if (!IsHttpsUrl(fields[4]))
        return std::nullopt;
    SUpdateAnswer a;
    // Example: "1|2|3|4|..." gives dwHigh 65538 and dwLow 196612.
    a.dwHigh = p[0] * 65536u + p[1];
    a.dwLow = p[2] * 65536u + p[3];
    a.strUrl = std::string(fields[4]);
    return a;
}

std::optional<std::pair<dword, dword>> ParseVersionText(std::string_view text) {
    unsigned p[4];
    for (int i = 0; i < 4; ++i) {
        const auto dot = text.find('.');
        // The first three parts need a dot after them and the last must have none: "1.2.3" fails
        // at the third part, "1.2.3.4.5" at the fourth.
        if ((i < 3) == (dot == std::string_view::npos))
            return std::nullopt;
        const auto v = ParsePart(text.substr(0, dot));
        if (!v)
            return std::nullopt;
        p[i] = *v;
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return std::make_pair(p[0] * 65536u + p[1], p[2] * 65536u + p[3]);
}

std::optional<std::string> FetchText(const std::string& url, const SFetchOptions& o) {
    if (!UrlAllowed(url, o))
        return std::nullopt;
    static std::once_flag once;
    // Several checks may fetch at the same time, and libcurl's global set-up must be finished
    // before the first handle is made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* c = curl_easy_init();
    if (!c)
        return std::nullopt;
    std::string body;
    std::pair<std::string*, std::size_t> ctx{&body, o.maxBytes};
    const char* protocols = o.allowPlainHttpLoopback ? "https,http" : "https";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirects stay limited to https even when the first request may use http.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Update search...");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, o.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, o.totalTimeoutMs);
    // Keeps libcurl from using signals for its time-outs, which would be unsuitable on worker
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Turns a status of 400 or above into a failed transfer, so an error page is not returned as
    // the body.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ctx);
    // Progress is not called unless this is switched off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK || body.size() > o.maxBytes)
        return std::nullopt;
    return body;
}

std::string VersionText(dword high, dword low) {
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) + "." +
           std::to_string(low & 0xFFFF);
}

std::string BuildUpdateRequestUrl(int kind, dword curHigh, dword curLow, int helpTopic) {
    const SOnlineAddresses a = GetOnlineAddresses();
    const SFetchOptions o = FetchOptions();
    std::string base;
    std::string query;
    switch (kind) {
    case UPDATE_KIND_MENU:
    case UPDATE_KIND_STARTUP:
    case UPDATE_KIND_TRAY:
        base = a.strUpdateCheck;
        query = "version=" + VersionText(curHigh, curLow);
        break;
    case UPDATE_KIND_HELPFILE:
        base = a.strHelpCheck;
        query = "version=" + VersionText(curHigh, curLow);
        break;
    case UPDATE_KIND_ONLINEHELP:
        base = a.strOnlineHelp;
        query = "topic=" + std::to_string(helpTopic);
        break;
    default:
        return {};
    }
    // Checks the base before the query is added; an unset address fails here too. FetchText checks
    // the complete address again.
    if (!UrlAllowed(base, o))
        return {};
    return base + (base.find('?') == std::string::npos ? "?" : "&") + query;
}

int RunOnlineUpdateCheck(dword curHigh, dword curLow, int kind, int helpTopic) {
    const std::string url = BuildUpdateRequestUrl(kind, curHigh, curLow, helpTopic);
    if (kind == UPDATE_KIND_ONLINEHELP) {
        if (url.empty() || helpTopic == kHelpTopicNoPage)
            return UPDATE_NO_ANSWER;
        PostToUi([url] { OpenUrlInBrowser(url); });
        return UPDATE_OPENED;
    }
    const auto body = url.empty() ? std::nullopt : FetchText(url, FetchOptions());
    const auto answer = body ? ParseUpdateAnswer(*body) : std::nullopt;
    if (!answer) {
        // Only the menu command reports a failure; the other kinds stay silent. Two zero words are
        // the sign for it in ShowUpdateResult.
        if (kind == UPDATE_KIND_MENU)
            PostToUi([] { ShowUpdateResult(0, 0); });
        return UPDATE_NO_ANSWER;
    }
    SetOption(OPT_ONLINE_HELP);
    if (IsNewerVersion(answer->dwHigh, answer->dwLow, curHigh, curLow)) {
        int expected = 0;
        // Changes the flag only from 0 to 1 and leaves any other value alone. Nothing here clears
        // it, so a later check that finds no newer version keeps the status text as it is.
        std::atomic_ref<std::int32_t>(gTVS.bUpdateAvailable).compare_exchange_strong(expected, 1);
        // The lambda holds copies, so the posted call needs nothing from this thread's stack.
        if (kind != UPDATE_KIND_STARTUP)
            PostToUi([kind, curHigh, curLow, a = *answer] {
                OfferDownload(kind, curHigh, curLow, a.dwHigh, a.dwLow, a.strUrl);
            });
        return UPDATE_NEWER;
    }
    if (kind == UPDATE_KIND_MENU)
        PostToUi([curHigh, curLow] { ShowUpdateResult(curHigh, curLow); });
    return UPDATE_CURRENT;
}

void CheckOnlineUpdate(dword curHigh, dword curLow, int kind, int helpTopic) {
    DeviceThreads().Reap(kUpdateChecks); // checks that ended do not pile up
    DeviceThreads().Start(kUpdateChecks, [=] { RunOnlineUpdateCheck(curHigh, curLow, kind, helpTopic); });
}

// Blocks until the checks end. Once the stop flag is set, Progress cuts a running transfer short;
// otherwise the wait can last until the fetch time-out.
void WaitForUpdateChecks() {
    DeviceThreads().Join(kUpdateChecks);
}

void ShowUpdateResult(dword high, dword low) {
    if (high == 0 && low == 0) {
        MessageBox(Str(20657), GetProductTitle(), MB_OK | MB_ICONWARNING);
        return;
    }
    MessageBox(FormatStrId(20656, "dddd", int(high >> 16), int(high & 0xFFFF), int(low >> 16), int(low & 0xFFFF)),
               GetProductTitle(), MB_OK | MB_ICONINFORMATION);
}

void OfferDownload(int kind, dword curHigh, dword curLow, dword newHigh, dword newLow, const std::string& url) {
    const std::string text =
        FormatStrId(kind == UPDATE_KIND_HELPFILE ? 22074 : 20655, "dddddddd", int(curHigh >> 16), int(curHigh & 0xFFFF),
                    int(curLow >> 16), int(curLow & 0xFFFF), int(newHigh >> 16), int(newHigh & 0xFFFF),
                    int(newLow >> 16), int(newLow & 0xFFFF));
    // Any result other than IDYES opens nothing. The address is tested again because this function
    // can be called without ParseUpdateAnswer.
    if (TimedMessageBox(text, "Update search...", MB_YESNO | MB_ICONINFORMATION, 10000) == IDYES && IsHttpsUrl(url))
        OpenUrlInBrowser(url);
}

void SetUrlOpener(std::function<bool(const std::string&)> opener) {
    std::lock_guard lock(g_mutex);
    g_opener = std::move(opener);
}

bool OpenUrlInBrowser(const std::string& url) {
    std::function<bool(const std::string&)> opener;
    {
        std::lock_guard lock(g_mutex);
        // The opener is called on a copy after the lock is released; if it called back into a
        // function that takes g_mutex, holding the lock would deadlock.
        opener = g_opener;
    }
    return opener && opener(url);
}

std::string GetRecordingStatusText() {
    return Str(std::atomic_ref<std::int32_t>(gTVS.bUpdateAvailable).load(std::memory_order_relaxed) ? 20909 : 20908);
}

std::string GetProductTitle() {
    return Str(57344);
}

std::string GetSupportURL() {
    const std::string url = GetOnlineAddresses().strSupport;
    // SetOnlineAddresses stores texts unchecked, so an address that is not https is turned into ""
    // here.
    return IsHttpsUrl(url) ? url : std::string{};
}
