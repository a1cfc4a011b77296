#pragma once
// The online update check: asks the maker's server for the newest version of the program (or of
// its help pages), tells the user and offers the download page. The request runs on a worker
// thread over HTTPS (libcurl) with time-outs; only the answer's dialogues run on the UI thread.
//
// The server's answer is plain text of at most 1023 bytes: five fields separated by "|", the
// four parts of the newest version (decimal, 0..65535 each) and the https:// address of its
// download page. Anything else counts as no answer. The download page is only ever opened in
// the browser; nothing downloaded is run.
//
// The addresses are settings and empty by default: without an address the check is off.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/Types.h"

// Kinds of CheckOnlineUpdate.
enum : int {
    UPDATE_KIND_MENU = 0,      // menu command: tells the user in every case
    UPDATE_KIND_STARTUP = 1,   // start-up: only sets bUpdateAvailable
    UPDATE_KIND_TRAY = 2,      // tray balloon click: the offer when newer
    UPDATE_KIND_HELPFILE = 3,  // help pages check: the offer with the help text when newer
    UPDATE_KIND_ONLINEHELP = 4 // opens the online help page of a topic
};

constexpr std::size_t kMaxUpdateAnswer = 1023;

struct SUpdateAnswer {
    dword dwHigh = 0; // part 1 x 65536 + part 2
    dword dwLow = 0;  // part 3 x 65536 + part 4
    std::string strUrl;
};

// The addresses of the maker's pages (settings; empty: the feature is off or hidden).
struct SOnlineAddresses {
    std::string strUpdateCheck; // "UPDATE_CHECK_URL": the version check of the program
    std::string strHelpCheck;   // "HELP_CHECK_URL": the version check of the help pages
    std::string strOnlineHelp;  // "ONLINE_HELP_URL": the online help page of a topic
    std::string strSupport;     // "SUPPORT_URL": the support download page
    std::string strOrder;       // "ORDER_URL": the product order page
    std::string strAccessory;   // "ACCESSORY_URL": the accessory order page
    std::string strGsmCheck;    // "GSM_CHECK_URL": the GSM location-check page
};

void SetOnlineAddresses(const SOnlineAddresses& addresses);
SOnlineAddresses GetOnlineAddresses();

// True for an absolute https:// address without blanks or control characters.
bool IsHttpsUrl(std::string_view url);

// Checks one answer as described above; nothing when it is not a valid answer.
[[nodiscard]] std::optional<SUpdateAnswer> ParseUpdateAnswer(std::string_view answer);

// Compares versions: high word first, then the low word.
inline bool IsNewerVersion(dword newHigh, dword newLow, dword curHigh, dword curLow) {
    return newHigh > curHigh || (newHigh == curHigh && newLow > curLow);
}

// The version "a.b.c.d" as the two words; nothing when it is not such a text.
std::optional<std::pair<dword, dword>> ParseVersionText(std::string_view text);

struct SFetchOptions {
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 20000;
    std::size_t maxBytes = kMaxUpdateAnswer;
    bool allowPlainHttpLoopback = false; // tests: http:// to 127.0.0.1 / ::1 only
};

// One GET request. The body, or nothing on any failure: not HTTPS, no connection, time-out, an
// HTTP error status, an answer longer than maxBytes, or the program stopping.
std::optional<std::string> FetchText(const std::string& url, const SFetchOptions& options);

// Tests only: lets the check use plain http to a loopback address.
void SetUpdateFetchOptions(const SFetchOptions& options);

// Results of RunOnlineUpdateCheck.
enum : int {
    UPDATE_NO_ANSWER = 0, // no address, no connection or an invalid answer
    UPDATE_CURRENT = 1,   // the running version is the newest
    UPDATE_NEWER = 2,     // a newer version is offered
    UPDATE_OPENED = 3,    // kind 4: the help page was handed to the browser
};

// The request address of a kind with its query ("version=a.b.c.d", or "topic=n" for kind 4);
// "" when the kind's address is not set or not https.
std::string BuildUpdateRequestUrl(int kind, dword curHigh, dword curLow, int helpTopic);

// One check, on the calling thread (never call it on the UI thread): fetches, compares, sets
// bUpdateAvailable and option bit 12, and hands the dialogues to the UI thread.
int RunOnlineUpdateCheck(dword curHigh, dword curLow, int kind, int helpTopic);

// The check on a worker thread kept by the program's thread owner; returns at once.
// WaitForUpdateChecks joins the checks still kept (shut-down).
void CheckOnlineUpdate(dword curHigh, dword curLow, int kind, int helpTopic = 0);
void WaitForUpdateChecks();

// Dialogues (UI thread).
void ShowUpdateResult(dword high, dword low);
void OfferDownload(int kind, dword curHigh, dword curLow, dword newHigh, dword newLow, const std::string& url);

// Opens an address in the browser without waiting. Installed by the application (the desktop's
// URL handler); without one nothing is opened and false is returned.
void SetUrlOpener(std::function<bool(const std::string&)> opener);
bool OpenUrlInBrowser(const std::string& url);

// Tray and status text: 20908 normally, 20909 while an update is available.
std::string GetRecordingStatusText();
// String 57344.
std::string GetProductTitle();
// The support download page address ("" when not set).
std::string GetSupportURL();

// "%u.%u.%u.%u" of two version words.
std::string VersionText(dword high, dword low);
