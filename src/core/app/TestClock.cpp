/*
 * Replaces the program's clock at start-up with an accelerated or a stepped one, as three
 * environment variables ask. ParseTestClockRequest checks their texts without side effects, and
 * InstallTestClockFromEnvironment builds the clock, keeps it in a global and hands it to
 * SetProgramClock. For a stepped clock, CClockStepServer runs a thread that reads lines from a
 * Unix socket, passes each valid one to CSteppedClock::Step and sends back the new time.
 * LogTestClock uses the description and rate kept at installation, so it has to run after it.
 */
#include "core/app/TestClock.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "core/foundation/AcceleratedClock.h"
#include "core/foundation/SteppedClock.h"
#include "core/logfiles/Log.h"

namespace {

// At this rate one real second is an hour on the clock. The refusal text in ParseTestClockRequest
// spells the number out, so change both together.
constexpr std::uint32_t kMaxRate = 3600;

// A whole decimal number, digits only (no sign, no blanks).
template <class T> bool ReadWhole(const char* text, T& out) {
    const std::size_t n = std::strlen(text);
    if (n == 0)
        return false;
    const auto r = std::from_chars(text, text + n, out, 10);
    // ec reports overflow, and ptr must reach the end, so "12x" fails. from_chars accepts a minus
    // for signed types, hence the look at the first character.
    return r.ec == std::errc() && r.ptr == text + n && text[0] != '-' && text[0] != '+';
}

// How long a step waits for its pass before it is answered with an error: far beyond a pass
// (it runs when the step asks for it), so only a program that no longer runs its passes gets
// there.
constexpr std::chrono::seconds kStepLimit{300};

// The step socket: one connection at a time, one line a step, answered when the step's pass has
// run. Polls in short slices so that the end of the program stops it.
class CClockStepServer {
public:
    CClockStepServer(CSteppedClock& clock, std::string path) : m_clock(clock), m_path(std::move(path)) {}
    ~CClockStepServer() {
        // The thread uses m_listen and m_clock, so it must have ended before the socket is closed.
        // Assigning an empty jthread requests the stop and joins.
        m_thread = {}; // stops and joins
        if (m_listen >= 0) {
            ::close(m_listen);
            RemoveOwnSocket();
        }
    }
    CClockStepServer(const CClockStepServer&) = delete;
    CClockStepServer& operator=(const CClockStepServer&) = delete;

    // Makes the socket and starts serving it; the reason when it cannot.
    std::string Start() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1); // length checked before
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listen < 0)
            return std::string("socket: ") + std::strerror(errno);
        // Whatever is at the path stays: bind refuses it, and the test that named the path
        // removes what its own earlier run left there.
        if (::bind(m_listen, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return m_path + ": " + std::strerror(errno);
        struct stat made {};
        // Notes device and inode of the new socket for RemoveOwnSocket. If this fails, m_bMade
        // stays false and the path is left alone at the end.
        if (::lstat(m_path.c_str(), &made) == 0 && S_ISSOCK(made.st_mode)) {
            m_made = made;
            m_bMade = true;
        }
        if (::listen(m_listen, 1) != 0)
            return m_path + ": " + std::strerror(errno);
        // Started last: after an earlier failure no thread runs, and the destructor has just the
        // descriptor and the socket file to deal with.
        m_thread = std::jthread([this](std::stop_token stop) { Serve(stop); });
        return {};
    }

private:
    // Removes the socket this server bound, and nothing else: a file that took its place since
    // then stays.
    void RemoveOwnSocket() const {
        struct stat now {};
        // The same path is not enough; device and inode must also match those noted in Start.
        if (m_bMade && ::lstat(m_path.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) && now.st_dev == m_made.st_dev &&
            now.st_ino == m_made.st_ino)
            ::unlink(m_path.c_str());
    }

    // True when a read or accept has something to report, which includes a hang-up. False on a
    // stop request or a poll error. A timeout or EINTR goes round again, so a stop is noticed
    // after about 200 ms at the latest.
    static bool WaitReadable(int fd, const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            pollfd p{fd, POLLIN, 0};
            const int n = ::poll(&p, 1, 200);
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
        }
        return false;
    }

    static bool WriteAll(int fd, const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            // send may take part of the text, so the loop goes on from done. MSG_NOSIGNAL turns a
            // closed peer into an error return instead of a SIGPIPE, which would end the program
            // by default.
            const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // A connection is served to its end before the next is accepted, so steps from two clients
    // never mix.
    void Serve(std::stop_token stop) {
        while (WaitReadable(m_listen, stop)) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ServeConnection(fd, stop);
            ::close(fd);
        }
    }

    void ServeConnection(int fd, const std::stop_token& stop) {
        std::string pending;
        char buffer[256];
        while (WaitReadable(fd, stop)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            // A stream keeps no line borders. After "step 60\nst" the first line is answered and
            // "st" waits in pending for the rest.
            pending.append(buffer, static_cast<std::size_t>(n));
            if (pending.size() > 1024)
                return; // no line of this protocol is that long
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                const long long seconds = ParseClockStepLine(line);
                std::string answer;
                if (seconds < 0) {
                    answer = "error: not a step of 0 to 86400 seconds\n";
                } else {
                    // Blocks until the pass has run, the stop is requested or kStepLimit is over;
                    // a negative result becomes the error answer. Further lines wait meanwhile, so
                    // answers come in the order of the steps.
                    const std::time_t now = m_clock.Step(static_cast<std::time_t>(seconds), stop, kStepLimit);
                    answer = now < 0 ? "error: the refresh pass did not run\n"
                                     : std::to_string(static_cast<long long>(now)) + "\n";
                }
                if (!WriteAll(fd, answer))
                    return;
            }
        }
    }

    // Not owned; the clock has to outlive this server.
    CSteppedClock& m_clock;
    const std::string m_path;
    int m_listen = -1;
    struct stat m_made {}; // the socket bound at the path
    bool m_bMade = false;
    std::jthread m_thread;
};

// The installed test clock (it lives as long as the process); the step server goes before it.
std::unique_ptr<IClock> g_testClock;
// Declared after g_testClock and so destroyed before it: its thread still holds a reference to the
// clock.
std::unique_ptr<CClockStepServer> g_stepServer;
// Stays 0 with a stepped clock, and LogTestClock writes it as the entry's number.
std::uint32_t g_rate = 0;
// Empty means that no test clock is installed; LogTestClock decides by it.
std::string g_description;

} // namespace

// Drops one trailing carriage return, so "step 3600\r" gives 3600. "step 0" is a valid step, which
// is why failure is -1. "step -5" and "step  5" with two blanks fail in ReadWhole.
long long ParseClockStepLine(const std::string& line) {
    std::string text = line;
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    constexpr std::string_view kWord = "step ";
    if (text.compare(0, kWord.size(), kWord) != 0)
        return -1;
    long long seconds = 0;
    if (!ReadWhole(text.c_str() + kWord.size(), seconds) || seconds > CSteppedClock::kMaxStep)
        return -1;
    return seconds;
}

STestClockRequest ParseTestClockRequest(const char* start, const char* rate, std::time_t now, const char* steps) {
    STestClockRequest r;
    // A variable set to "" is not null, so it counts as wanted and is then refused by its check
    // below.
    r.bWanted = start || rate || steps;
    r.tStart = now;
    if (!r.bWanted)
        return r;
    if (start) {
        long long t = 0;
        if (!ReadWhole(start, t) || t <= 0) {
            r.error = std::string("TLN_TEST_CLOCK_START is not a time in seconds since the epoch: ") + start;
            return r;
        }
        const auto when = static_cast<std::time_t>(t);
        std::tm local{};
        // localtime_r fails when the year does not fit into tm. Refusing the value here lets the
        // installation format the start time without a check of its own.
        if (!localtime_r(&when, &local)) {
            r.error = std::string("TLN_TEST_CLOCK_START is out of range: ") + start;
            return r;
        }
        r.tStart = when;
    }
    if (rate) {
        std::uint32_t n = 0;
        if (!ReadWhole(rate, n) || n < 1 || n > kMaxRate) {
            r.error = std::string("TLN_TEST_CLOCK_RATE is not a whole number from 1 to 3600: ") + rate;
            return r;
        }
        r.nRate = n;
    }
    if (steps) {
        // Any valid rate excludes steps, even 1, which equals the default.
        if (rate) {
            r.error = "TLN_TEST_CLOCK_STEPS and TLN_TEST_CLOCK_RATE exclude each other";
            return r;
        }
        // The path must be shorter than sun_path to leave room for the terminating zero that Start
        // copies along. An empty text fails on the first character.
        if (steps[0] != '/' || std::strlen(steps) >= sizeof(sockaddr_un::sun_path)) {
            r.error = std::string("TLN_TEST_CLOCK_STEPS is not an absolute socket path of at most ") +
                      std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " characters: " + steps;
            return r;
        }
        r.stepsPath = steps;
    }
    return r;
}

std::string InstallTestClockFromEnvironment() {
    const STestClockRequest r =
        ParseTestClockRequest(std::getenv("TLN_TEST_CLOCK_START"), std::getenv("TLN_TEST_CLOCK_RATE"),
                              SystemClock().Now(), std::getenv("TLN_TEST_CLOCK_STEPS"));
    if (!r.bWanted)
        return {};
    if (!r.error.empty()) {
        std::fprintf(stderr, "tarvelinnet: test clock refused: %s\n", r.error.c_str());
        return {};
    }
    std::tm local{};
    localtime_r(&r.tStart, &local);
    // Enough even for a ten-digit year: 10 + 15 characters and the zero.
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    g_description = "starts " + std::string(when) + " (" + std::to_string(static_cast<long long>(r.tStart)) + "), ";
    if (!r.stepsPath.empty()) {
        auto stepped = std::make_unique<CSteppedClock>(r.tStart);
        auto server = std::make_unique<CClockStepServer>(*stepped, r.stepsPath);
        // Nothing global but the description is set yet, so a failed start clears that and
        // returns. The local server is then destroyed before the clock it refers to.
        if (const std::string error = server->Start(); !error.empty()) {
            std::fprintf(stderr, "tarvelinnet: test clock refused: step socket %s\n", error.c_str());
            g_description.clear();
            return {};
        }
        SetRefreshGate(stepped.get());
        // Moving the unique_ptr leaves the clock at its address, so the gate pointer and the
        // server's reference stay valid.
        g_testClock = std::move(stepped);
        g_stepServer = std::move(server);
        g_description += "moves only in the steps sent to " + r.stepsPath;
    } else {
        g_testClock = std::make_unique<CAcceleratedClock>(r.tStart, r.nRate);
        g_rate = r.nRate;
        g_description += "runs " + std::to_string(r.nRate) + " times as fast";
    }
    // Passes a plain pointer; g_testClock keeps the object alive behind it.
    SetProgramClock(g_testClock.get());
    std::fprintf(stderr, "tarvelinnet: test clock %s\n", g_description.c_str());
    return g_description;
}

void LogTestClock() {
    if (!g_description.empty())
        WriteLogEntry("APP", "Test clock..........", g_description.c_str(), static_cast<int>(g_rate));
}
