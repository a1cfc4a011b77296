#include "core/logfiles/RefusalLog.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "core/foundation/Clock.h"
#include "core/logfiles/Log.h"
#include "core/service/Service.h"

namespace {

constexpr std::time_t kWindowSeconds = 60;
constexpr std::size_t kSourceMax = 40;
constexpr std::size_t kWordMax = 20;

struct SKey {
    std::string category;
    std::string source;
    ERefusal reason;
    bool operator<(const SKey& o) const {
        return std::tie(category, source, reason) < std::tie(o.category, o.source, o.reason);
    }
};

struct SWindow {
    std::time_t tFirst = 0;
    int nCount = 0;
    std::string word; // the command word of the first attempt
};

struct SEntry {
    SKey key;
    SWindow window;
};

std::mutex g_mtx;
std::map<SKey, SWindow> g_windows;

// Printable ASCII only (blanks too when allowed), cut to the length: sources and words come
// from outside.
std::string Printable(std::string_view text, std::size_t max, bool blanks = false) {
    std::string out;
    for (const char c : text) {
        if (out.size() >= max)
            break;
        out += ((c > ' ' || (blanks && c == ' ')) && c < 0x7F) ? c : '?';
    }
    return out;
}

// Takes the windows that are due out of the table (under the lock).
std::vector<SEntry> TakeDue(std::time_t now, bool all) {
    std::vector<SEntry> due;
    for (auto it = g_windows.begin(); it != g_windows.end();) {
        if (all || now - it->second.tFirst >= kWindowSeconds || now < it->second.tFirst) {
            due.push_back({it->first, it->second});
            it = g_windows.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}

void Write(const std::vector<SEntry>& entries) {
    if (entries.empty())
        return;
    for (const SEntry& e : entries) {
        std::string text = e.key.source + " " + RefusalReasonText(e.key.reason);
        if (!e.window.word.empty())
            text += " " + e.window.word;
        WriteLogEntry(e.key.category.c_str(), "Refused command.....", text.c_str(), e.window.nCount);
        if (CNTService* service = CNTService::s_pThis; service && service->IsRunningAsService())
            service->LogEvent(EVMSG_REMOTE_REFUSED,
                              e.key.category + " " + text + " (" + std::to_string(e.window.nCount) + ")");
    }
}

class CFlusher {
public:
    void Start() {
        std::lock_guard lock(m_mtx);
        if (m_thread.joinable())
            return;
        m_stop = false;
        m_thread = std::thread([this] {
            std::unique_lock lk(m_mtx);
            while (!m_stop) {
                m_cv.wait_for(lk, std::chrono::seconds(1));
                lk.unlock();
                FlushRefusals(false);
                lk.lock();
            }
        });
    }
    void Stop() {
        std::thread t;
        {
            std::lock_guard lock(m_mtx);
            m_stop = true;
            t = std::move(m_thread);
        }
        m_cv.notify_all();
        if (t.joinable())
            t.join();
        FlushRefusals(true);
    }

private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::thread m_thread;
    bool m_stop = false;
};

CFlusher g_flusher;

} // namespace

const char* RefusalReasonText(ERefusal reason) {
    switch (reason) {
    case ERefusal::SenderNotAllowed:
        return "sender not allowed";
    case ERefusal::WrongCode:
        return "wrong access code";
    case ERefusal::MissingCode:
        return "no access code";
    case ERefusal::NoCodeConfigured:
        return "no access code configured";
    case ERefusal::BlockedForm:
        return "blocked #B# form";
    case ERefusal::LockedOut:
        return "locked out";
    case ERefusal::OtherSite:
        return "request of another site";
    case ERefusal::NotOwnPage:
        return "not from the list page";
    }
    return "refused";
}

std::string SmsCommandWord(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size() && words.size() < 3) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    // words[0] is "TLN" or "#B#TLN"; the code, when there is one, is all digits.
    for (std::size_t n = 1; n < words.size(); ++n) {
        const std::string_view w = words[n];
        const bool digits = std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits)
            return Printable(w, kWordMax);
    }
    return {};
}

void ReportRefusal(const char* category, std::string_view source, ERefusal reason, std::string_view commandWord) {
    const std::time_t now = ProgramClock().Now();
    std::vector<SEntry> due;
    {
        std::lock_guard lock(g_mtx);
        due = TakeDue(now, false);
        SKey key{category ? category : "", source.empty() ? "(unknown)" : Printable(source, kSourceMax, true), reason};
        SWindow& w = g_windows[key];
        if (w.nCount == 0) {
            w.tFirst = now;
            w.word = Printable(commandWord, kWordMax);
        }
        ++w.nCount;
    }
    Write(due);
}

void FlushRefusals(bool all) {
    std::vector<SEntry> due;
    {
        std::lock_guard lock(g_mtx);
        due = TakeDue(ProgramClock().Now(), all);
    }
    Write(due);
}

void StartRefusalFlusher() {
    g_flusher.Start();
}

void StopRefusalFlusher() {
    g_flusher.Stop();
}

void ResetRefusals() {
    std::lock_guard lock(g_mtx);
    g_windows.clear();
}
