// Load: the list page under 64 connections while the service runs (63 of wrk and the test's own
// look at the page). No request fails (no refusal, socket error or time-out), the refresh pass
// keeps its one-second rhythm (the calendar's clock row follows the wall clock) and the resident
// set does not grow with the number of requests served.
//
// TLN_SYSTEM_LOAD_SECONDS sets the length of the load (the long form of scripts/system-test.sh).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "ServiceUnderTest.h"

using namespace tlnsys;

namespace {

// The server serves 64 connections at once and refuses any further one with 503: wrk's 63 and
// the test's one that looks at the page each second fill it. wrk takes an answer as whole by its
// length and connects again at once; the server gives a connection's place back before its last
// answer goes out, so the new connection finds it free.
constexpr int kWrkConnections = 63;

int LoadSeconds() {
    const char* v = std::getenv("TLN_SYSTEM_LOAD_SECONDS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 5;
}

// Seconds by which the calendar row's clock on the page was behind the local time when the page
// was asked for (-1: no clock). The time of asking, not of the answer: under load the answer
// waits its turn among the other connections' answers, which says nothing of the refresh pass.
int ClockLag(const std::string& page, std::time_t asked) {
    static const std::regex clock(R"(>(\d\d):(\d\d):(\d\d)<)");
    std::smatch m;
    if (!std::regex_search(page, m, clock))
        return -1;
    std::tm local{};
    localtime_r(&asked, &local);
    const int shown = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
    const int wall = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    const int lag = (wall - shown + 86400) % 86400;
    // A page made after it was asked for (a refresh pass while the answer waited) is not late.
    return lag > 43200 ? 0 : lag;
}

// One figure of wrk's report ("" when missing).
std::string Figure(const std::string& report, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(report, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
}

// Runs wrk against the list page with the connections given; its report.
std::string RunWrk(const CServiceHome& home, int connections, int seconds) {
    return RunProgram("wrk", {"wrk", "-t2", "-c" + std::to_string(connections), "--timeout", "20s",
                              "-d" + std::to_string(seconds) + "s", "--latency",
                              "http://127.0.0.1:" + std::to_string(home.WebPort()) + "/"});
}

// What a series of wrk runs did: their reports, the requests answered and the test's own looks
// at the page meanwhile (the worst lag of the calendar's clock behind the wall clock).
struct SLoad {
    std::string reports;
    long requests = 0;
    int worstLag = 0;
    int samples = 0;
};

// The sockets the process holds open (its listening ones and any connection).
int OpenSockets(pid_t pid) {
    int sockets = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && target.string().rfind("socket:", 0) == 0)
            ++sockets;
    }
    return sockets;
}

// Waits until the process holds no more sockets than it did before the load: wrk leaves when its
// time is up with requests still being answered, and the places those connections hold would
// turn the next burst's connections away.
void WaitForConnectionsClosed(const CServiceHome& home, int idleSockets) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (OpenSockets(home.Pid()) > idleSockets && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // polling the process's file table
}

// Runs wrk in bursts of two seconds until at least `requests` requests were answered and at
// least `seconds` passed, or until `limit` passed. Counting requests rather than seconds makes a
// phase the same amount of work on a fast and on a busy machine. Meanwhile the test looks at the
// page each second: it is served fresh while the load runs, the refresh pass is not held up.
SLoad RunLoad(const CServiceHome& home, int idleSockets, long requests, int seconds, std::chrono::seconds limit) {
    SLoad load;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    while ((load.requests < requests || elapsed() < std::chrono::seconds(seconds)) && elapsed() < limit) {
        auto burst = std::async(std::launch::async, [&] { return RunWrk(home, kWrkConnections, 2); });
        while (burst.wait_for(std::chrono::milliseconds(1000)) != std::future_status::ready) {
            // A refusal at the cap comes at once: the test knocks again, as wrk does.
            SHttpAnswer answer;
            std::time_t asked = 0;
            for (int knock = 0; knock < 50 && answer.status != "HTTP/1.0 200 OK"; ++knock) {
                asked = std::time(nullptr);
                answer = home.Get("/", std::chrono::seconds(10));
            }
            if (answer.status != "HTTP/1.0 200 OK")
                continue;
            load.worstLag = std::max(load.worstLag, ClockLag(answer.body, asked));
            ++load.samples;
        }
        const std::string report = burst.get();
        WaitForConnectionsClosed(home, idleSockets);
        load.reports += report;
        const std::string answered = Figure(report, R"((\d+) requests in)");
        if (answered.empty())
            break; // wrk did not run: the checks of its report say why
        load.requests += std::stol(answered);
    }
    return load;
}

// Every report of the run was one without refusals, socket errors or time-outs.
void ExpectNoFailedRequest(const SLoad& load) {
    EXPECT_NE(Figure(load.reports, R"(Requests/sec:\s+([0-9.]+))"), "") << load.reports;
    EXPECT_EQ(Figure(load.reports, R"(Non-2xx or 3xx responses: (\d+))"), "") << "requests refused\n" << load.reports;
    EXPECT_EQ(Figure(load.reports, R"(Socket errors: (.*))"), "") << load.reports;
}

// Requests of the warm-up: every one of the 64 connection places taken and given back several
// times, the page's caches filled.
constexpr long kWarmUpRequests = 4 * 64;
// Requests between the two looks at the resident set. The bound on its growth holds for a
// program in its steady state under the sanitizer (the freed memory's quarantine is full, the
// allocator's caches warm), while a leak of 64 KiB a request would grow it by 62 MiB.
constexpr long kMeasuredRequests = 1000;
constexpr long kGrowthBoundKiB = 32 * 1024;

TEST(Load, TheListPageUnderSixtyFourConnections) {
    if (!HaveProgram("wrk"))
        GTEST_SKIP() << "wrk (package wrk) is needed";
    CServiceHome home;
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    // Under AddressSanitizer freed memory waits in a quarantine of 256 MB, which would look like
    // growth; a small one keeps the resident set a measure of what the program holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ASSERT_TRUE(home.Start(kStartLimit,
                           {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=16"}))
        << home.Output();
    ASSERT_EQ(home.Get("/").status, "HTTP/1.0 200 OK");

    // The resident set is looked at between the load's bursts, when every connection has closed: once
    // after the warm-up and once after the measured requests, so that both looks see the program
    // in the same state and the growth between them is what the requests left behind.
    const int idleSockets = OpenSockets(home.Pid());
    const SLoad warmUp = RunLoad(home, idleSockets, kWarmUpRequests, 0, std::chrono::minutes(2));
    const long rssBefore = ProcessRssKiB(home.Pid());
    const SLoad load = RunLoad(home, idleSockets, kMeasuredRequests, LoadSeconds(), std::chrono::minutes(6));
    const long rssAfter = ProcessRssKiB(home.Pid());
    std::printf("%ld requests to warm up, %ld measured; clock lag %d s over %d samples, RSS %ld -> %ld KiB\n",
                warmUp.requests, load.requests, std::max(warmUp.worstLag, load.worstLag),
                warmUp.samples + load.samples, rssBefore, rssAfter);

    ExpectNoFailedRequest(warmUp);
    ExpectNoFailedRequest(load);
    ASSERT_GE(warmUp.requests, kWarmUpRequests) << "the warm-up did not end\n" << warmUp.reports;
    ASSERT_GE(load.requests, kMeasuredRequests) << "the load was not served\n" << load.reports;
    EXPECT_GT(warmUp.samples + load.samples, 0) << "the test's look at the page was refused each time";
    EXPECT_LE(std::max(warmUp.worstLag, load.worstLag), 3) << "the refresh pass fell behind";
    EXPECT_LT(rssAfter - rssBefore, kGrowthBoundKiB) << "KiB more after " << load.requests << " requests";
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

} // namespace
