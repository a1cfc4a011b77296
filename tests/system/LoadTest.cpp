// Load: the list page under 64 connections while the service runs (63 of wrk and the test's own
// look at the page). No request fails (no refusal, socket error or time-out), the refresh pass
// keeps its one-second rhythm (the calendar's clock row follows the wall clock) and the resident
// set does not grow.
//
// TLN_SYSTEM_LOAD_SECONDS sets the length of the load (the long form of scripts/system-test.sh).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <regex>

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

// Seconds between the calendar row's clock on the page and the local time now (-1: no clock).
int ClockLag(const std::string& page) {
    static const std::regex clock(R"(>(\d\d):(\d\d):(\d\d)<)");
    std::smatch m;
    if (!std::regex_search(page, m, clock))
        return -1;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int shown = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
    const int wall = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return (wall - shown + 86400) % 86400;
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

TEST(Load, TheListPageUnderSixtyFourConnections) {
    if (!HaveProgram("wrk"))
        GTEST_SKIP() << "wrk (package wrk) is needed";
    CServiceHome home;
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    // Under AddressSanitizer freed memory waits in a quarantine of 256 MB, which would look like
    // growth; a small one keeps the resident set a measure of what the program holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ASSERT_TRUE(home.Start(std::chrono::seconds(60),
                           {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=16"}))
        << home.Output();
    ASSERT_EQ(home.Get("/").status, "HTTP/1.0 200 OK");

    // The resident set is taken after the first seconds of load (caches filled, every connection
    // thread made once) and at the end.
    const int seconds = LoadSeconds();
    auto load = std::async(std::launch::async, [&] { return RunWrk(home, kWrkConnections, seconds); });
    // The page keeps being served fresh while the load runs: the refresh pass is not held up.
    int worstLag = 0, samples = 0, second = 0;
    long rssBefore = ProcessRssKiB(home.Pid());
    while (load.wait_for(std::chrono::milliseconds(1000)) != std::future_status::ready) {
        if (++second == 2)
            rssBefore = ProcessRssKiB(home.Pid());
        // A refusal at the cap comes at once: the test knocks again, as wrk does.
        SHttpAnswer answer;
        for (int knock = 0; knock < 50 && answer.status != "HTTP/1.0 200 OK"; ++knock)
            answer = home.Get("/", std::chrono::seconds(10));
        if (answer.status != "HTTP/1.0 200 OK")
            continue;
        worstLag = std::max(worstLag, ClockLag(answer.body));
        ++samples;
    }
    const std::string report = load.get();
    const long rssAfter = ProcessRssKiB(home.Pid());
    std::printf("%s\nclock lag %d s over %d samples, RSS %ld -> %ld KiB\n", report.c_str(), worstLag, samples,
                rssBefore, rssAfter);

    EXPECT_NE(Figure(report, R"(Requests/sec:\s+([0-9.]+))"), "") << report;
    EXPECT_EQ(Figure(report, R"(Non-2xx or 3xx responses: (\d+))"), "") << "requests refused\n" << report;
    EXPECT_EQ(Figure(report, R"(Socket errors: (.*))"), "") << report;
    EXPECT_GT(samples, 0) << "the test's look at the page was refused each time";
    EXPECT_LE(worstLag, 3) << "the refresh pass fell behind";
    EXPECT_LT(rssAfter - rssBefore, 32 * 1024) << "KiB more at the end of the load";
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

} // namespace
