/*
 * Sends a mail through an SMTP server with libcurl, taking server, sender and login from the
 * settings at each call. The public entry checks the recipient, lets one mail through at a time
 * and keeps a pause between two; the internal Send then validates the settings, builds headers and
 * MIME parts, runs the transfer and turns its outcome into one result number. Login and password
 * are stored as Base64 and wiped from their buffers on the way out of Send. Timeout and waiting
 * function can be replaced from outside.
 */
#include "phone/MailSender.h"

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

// Strict decoder: 1 on success, 0 for a null pointer, a length that is no multiple of 4, a foreign
// character or too small a buffer. The decoded length is not reported, so the caller needs a
// zeroed buffer to find the end. A bad character in a later group leaves the earlier groups
// already written. Example: "TWE=" has one pad, needs 2 bytes and gives "Ma".
int DecodeBase64(const char* text, unsigned char* out, std::size_t size) {
    if (!text || !out)
        return 0;
    const std::size_t len = std::strlen(text);
    if (len % 4 != 0)
        return 0;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    // At most two '=' count as padding; a third one is met by the loop below as a foreign
    // character and fails.
    std::size_t pad = 0;
    while (pad < len && pad < 2 && text[len - 1 - pad] == '=')
        ++pad;
    const std::size_t needed = len / 4 * 3 - pad;
    if (needed > size)
        return 0;
    std::size_t o = 0;
    for (std::size_t i = 0; i < len; i += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // '=' stands for 0 only in the counted pad places of the last group. In "T=E=" the pad
            // count is 1, so the '=' at place 1 is rejected.
            const bool padPlace = c == '=' && i + 4 == len && static_cast<std::size_t>(k) >= 4 - pad;
            v[k] = padPlace ? 0 : value(c);
            if (v[k] < 0)
                return 0;
        }
        const std::uint32_t group = (static_cast<std::uint32_t>(v[0]) << 18) |
                                    (static_cast<std::uint32_t>(v[1]) << 12) | (static_cast<std::uint32_t>(v[2]) << 6) |
                                    static_cast<std::uint32_t>(v[3]);
        const std::size_t bytes = i + 4 == len ? 3 - pad : 3;
        for (std::size_t b = 0; b < bytes; ++b)
            out[o++] = static_cast<unsigned char>(group >> (16 - 8 * b));
    }
    return 1;
}

namespace {

// 0 or less selects kMailTimeoutMs.
std::atomic<int> g_timeoutMs{0};
std::mutex g_sleeperLock;
std::function<void(int)> g_sleeper;
std::mutex g_mailLock;           // one mail at a time
std::uint64_t g_lastMailEnd = 0; // monotonic ms of the last mail's end, under g_mailLock
constexpr int kMailTimeoutMs = 20000;
constexpr int kMailSpacingMs = 500;

// The function is copied under the lock but called after its release, so a long wait does not
// block SetMailSleeper, and the sleeper may itself call it without a deadlock.
void Sleep(int ms) {
    std::function<void(int)> sleep;
    {
        std::lock_guard lock(g_sleeperLock);
        sleep = g_sleeper;
    }
    if (sleep)
        sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string Setting(const char* name) {
    std::string text;
    if (GetRegIntValue(REG_APPLICATION, name, nullptr, 0, 0, &text) != 0)
        return {};
    return text;
}

// The decoded Base64 setting; empty when missing or not valid Base64.
std::string SecretSetting(const char* name) {
    // Decoding yields fewer bytes than the coded text has, so this buffer is large enough, and its
    // zeroed rest ends the text for strnlen. A zero byte within the decoded data cuts the result
    // there.
    std::string coded = Setting(name);
    std::vector<unsigned char> buf(coded.size() + 1, 0);
    std::string plain;
    if (DecodeBase64(coded.c_str(), buf.data(), buf.size()))
        plain.assign(reinterpret_cast<const char*>(buf.data()),
                     strnlen(reinterpret_cast<const char*>(buf.data()), buf.size()));
    // explicit_bzero is not optimised away as a memset before the release could be. The returned
    // plain text is left to the caller to wipe.
    explicit_bzero(buf.data(), buf.size());
    explicit_bzero(coded.data(), coded.size());
    return plain;
}

// The cast matters: where char is signed, UTF-8 bytes from 0x80 up would be negative and count as
// control characters. CR and LF are among the characters found, which would otherwise start a new
// header line.
bool HasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// One plain address: local@domain without blanks, brackets, quotes or list separators.
bool IsSingleAddress(std::string_view a) {
    if (a.empty() || a.size() > 254 || HasControl(a))
        return false;
    if (a.find_first_of(" ,;<>()\"[]\\") != std::string_view::npos)
        return false;
    const std::size_t at = a.find('@');
    // Exactly one '@' with text on both sides: "a@b" passes, "@b", "a@" and "a@b@c" do not.
    return at != std::string_view::npos && at > 0 && at + 1 < a.size() && a.find('@', at + 1) == std::string_view::npos;
}

// The name is pasted into the URL, so '/', '@', '?' and blanks, which would change how the URL is
// split, are refused. Colon and brackets are let through for IPv6 addresses.
bool IsHostName(std::string_view h) {
    return !h.empty() && h.size() <= 253 && std::all_of(h.begin(), h.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == ':' || c == '[' || c == ']';
    });
}

bool IsLoopback(std::string_view h) {
    return h == "localhost" || h == "::1" || h == "[::1]" || h.rfind("127.", 0) == 0;
}

// The subject as it goes into the header: plain ASCII as it is, anything else as encoded words
// (UTF-8, Base64), each cut at a character boundary.
std::string EncodeSubject(const std::string& subject) {
    if (std::all_of(subject.begin(), subject.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
        subject.size() <= 900)
        return subject;
    std::string out;
    std::size_t i = 0;
    while (i < subject.size()) {
        // 45 bytes become 60 Base64 characters, with the 12 of the frame 72, within the 75 allowed
        // for an encoded word. In valid UTF-8 the cut moves back by three bytes at most: a
        // two-byte character at offsets 44 and 45 goes wholly into the next word.
        std::size_t end = std::min(subject.size(), i + 45);
        while (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80)
            --end;
        // Mail readers drop the blank between two adjacent encoded words, so the subject is joined
        // again without a gap.
        if (!out.empty())
            out += ' ';
        out += "=?UTF-8?B?" + EncodeBase64(std::string_view(subject).substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

std::string DateHeader() {
    // Fixed English names, because the mail format demands them whatever the locale is.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = ProgramClock().Now();
    std::tm tm{};
    localtime_r(&now, &tm);
    // Offset from UTC in minutes; the sign is printed apart and labs keeps it out of both numbers:
    // -12600 seconds give -210 and "-0330".
    const long off = tm.tm_gmtoff / 60;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+',
                  std::labs(off) / 60, std::labs(off) % 60);
    return buf;
}

// Time, process id, a running counter and a random number together keep ids apart, also for mails
// within one second or after a restart.
std::string MessageId(const std::string& from) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const std::size_t at = from.find('@');
    const std::string domain = at == std::string::npos ? "tarvelinnet.localhost" : from.substr(at + 1);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%lld.%d.%u.%08x", static_cast<long long>(ProgramClock().Now()),
                  static_cast<int>(getpid()), counter.fetch_add(1), rd());
    return "<" + std::string(buf) + "@" + domain + ">";
}

// Line ends as CRLF.
std::string CrLf(const std::string& body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Looks back in the input, so that an existing CRLF stays as it is: "a\nb\r\n" becomes
        // "a\r\nb\r\n".
        if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r'))
            out += '\r';
        out += body[i];
    }
    return out;
}

// Lives as a static in Send: the language runs the constructor once, even when threads arrive
// together, and before the first handle is made.
struct SCurlInit {
    SCurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Expects g_mailLock held and the recipient already checked by SendMailWithAttachment. Each return
// has to go through wipe first, so a new early exit needs that call too.
int Send(const std::string& body, const std::string& subject, const std::string& to, const std::string& attachment) {
    static SCurlInit init;
    const std::string server = Setting("MS");
    const std::string from = Setting("UI");
    std::string login = SecretSetting("MailLogin");
    std::string password = SecretSetting("MailPwd");
    auto wipe = [&] {
        explicit_bzero(password.data(), password.size());
        explicit_bzero(login.data(), login.size());
    };
    // Login and password belong together: both set or both empty. Sender and subject go into
    // header lines and are checked for that reason.
    if (login.empty() != password.empty() || (!from.empty() && !IsSingleAddress(from)) || HasControl(subject)) {
        wipe();
        return MAIL_BAD_REQUEST;
    }
    if (server.empty() || !IsHostName(server)) {
        wipe();
        DebugOut("Mail: no server\n");
        return MAIL_NO_SERVER;
    }
    int port = GetRegIntValue(REG_APPLICATION, "MailPort", nullptr);
    if (port <= 0 || port > 65535)
        port = 587;
    int tls = GetRegIntValue(REG_APPLICATION, "MailTls", nullptr);
    // 0 is plain SMTP, 1 upgrades the connection with STARTTLS, 2 speaks TLS from the first byte.
    // A value outside that falls back to 1.
    if (tls < 0 || tls > 2)
        tls = 1;
    if (tls == 0 && !IsLoopback(server)) {
        wipe();
        DebugOut("Mail: a server without TLS is accepted on the loopback interface only\n");
        // The same number a TLS failure reported by libcurl itself would give.
        return MAIL_CURL_BASE + static_cast<int>(CURLE_USE_SSL_FAILED);
    }
    const std::string caFile = Setting("MailCAFile");

    CURL* c = curl_easy_init();
    if (!c) {
        wipe();
        return MAIL_CURL_BASE + static_cast<int>(CURLE_FAILED_INIT);
    }
    const std::string url = std::string(tls == 2 ? "smtps://" : "smtp://") + server + ":" + std::to_string(port);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
    // Demands the upgrade: the transfer fails if the server offers no STARTTLS, instead of going
    // on unencrypted.
    if (tls == 1)
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
    if (!login.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, login.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    }
    const int timeout = g_timeoutMs.load() > 0 ? g_timeoutMs.load() : kMailTimeoutMs;
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout));
    const std::string mailFrom = "<" + from + ">";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.c_str());
    // libcurl copies string options but not lists: recipients and headers have to live until the
    // transfer is over.
    curl_slist* rcpt = curl_slist_append(nullptr, ("<" + to + ">").c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);

    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Date: " + DateHeader()).c_str());
    headers = curl_slist_append(headers, ("To: <" + to + ">").c_str());
    headers = curl_slist_append(headers, ("From: <" + from + ">").c_str());
    headers = curl_slist_append(headers, ("Message-ID: " + MessageId(from)).c_str());
    headers = curl_slist_append(headers, ("Subject: " + EncodeSubject(subject)).c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    curl_mime* mime = curl_mime_init(c);
    curl_mimepart* text = curl_mime_addpart(mime);
    // curl_mime_data makes its own copy. Quoted-printable keeps the lines short and the bytes
    // within ASCII.
    const std::string crlfBody = CrLf(body);
    curl_mime_data(text, crlfBody.data(), crlfBody.size());
    curl_mime_type(text, "text/plain; charset=UTF-8");
    curl_mime_encoder(text, "quoted-printable");
    if (!attachment.empty()) {
        curl_mimepart* file = curl_mime_addpart(mime);
        curl_mime_filedata(file, attachment.c_str());
        curl_mime_type(file, "text/plain");
        curl_mime_encoder(file, "base64");
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);

    const CURLcode res = curl_easy_perform(c);
    // Stays 0 when the server never answered, for instance after a refused connection.
    long reply = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
    curl_mime_free(mime);
    curl_slist_free_all(headers);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(c);
    wipe();

    if (res == CURLE_OK) {
        std::atomic_ref<dword>(gTVS.dwActionFlags).fetch_or(ACTION_MAIL_HANDED, std::memory_order_relaxed);
        return MAIL_SENT;
    }
    DebugOut("Mail: not sent, curl %d, reply %ld\n", static_cast<int>(res), reply);
    // The order sets the precedence: timeout first, then the server's own refusal, then the curl
    // code. A rejected login with reply 535 returns 535; a refused connection has no reply and
    // returns MAIL_CURL_BASE + 7.
    if (res == CURLE_OPERATION_TIMEDOUT)
        return MAIL_TIMEOUT;
    if (reply >= 400 && reply < 600)
        return static_cast<int>(reply);
    return MAIL_CURL_BASE + static_cast<int>(res);
}

} // namespace

std::string EncodeBase64(std::string_view s) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for texts shorter than two bytes.
    for (; i + 2 < s.size(); i += 3) {
        const std::uint32_t g = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                                static_cast<unsigned char>(s[i + 2]);
        out += kAlphabet[g >> 18];
        out += kAlphabet[(g >> 12) & 63];
        out += kAlphabet[(g >> 6) & 63];
        out += kAlphabet[g & 63];
    }
    // One or two bytes are left; the missing ones count as zero bits and '=' fills the group: "M"
    // gives "TQ==", "Ma" gives "TWE=".
    if (i < s.size()) {
        std::uint32_t g = static_cast<unsigned char>(s[i]) << 16;
        if (i + 1 < s.size())
            g |= static_cast<unsigned char>(s[i + 1]) << 8;
        out += kAlphabet[g >> 18];
        out += kAlphabet[(g >> 12) & 63];
        out += i + 1 < s.size() ? kAlphabet[(g >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

int SendMailWithAttachment(const std::string& body, const std::string& subject, const std::string& to,
                           const std::string& attachment) {
    // Checked before the lock, so a bad address returns at once and does not shift the pause for
    // the next mail.
    if (!IsSingleAddress(to))
        return MAIL_BAD_REQUEST;
    // Held through pause and transfer; other callers wait here for as long as the mail ahead of
    // them takes.
    std::lock_guard lock(g_mailLock);
    // The next mail starts 500 ms or more after the one before ended.
    if (g_lastMailEnd != 0) {
        // With the last end at 10000 and now at 10200 the wait is 300 ms; from 10500 on there is
        // none.
        const std::uint64_t now = ProgramClock().MonotonicMs();
        if (now < g_lastMailEnd + kMailSpacingMs)
            Sleep(static_cast<int>(g_lastMailEnd + kMailSpacingMs - now));
    }
    const int result = Send(body, subject, to, attachment);
    // Failed mails count as well. At least 1 is stored, since 0 means that no mail has been tried
    // yet.
    g_lastMailEnd = std::max<std::uint64_t>(ProgramClock().MonotonicMs(), 1);
    return result;
}

int SendMailViaBlat(const std::string& body, const std::string& subject, const std::string& to) {
    return SendMailWithAttachment(body, subject, to, {});
}

// Takes effect with the next transfer; one already running keeps its limit.
void SetMailTimeoutMs(int ms) {
    g_timeoutMs = ms;
}

// An empty function brings back the real wait.
void SetMailSleeper(std::function<void(int ms)> sleep) {
    std::lock_guard lock(g_sleeperLock);
    g_sleeper = std::move(sleep);
}
