#include "core/app/TestClock.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/foundation/AcceleratedClock.h"
#include "core/log/Log.h"

namespace {

constexpr std::uint32_t kMaxRate = 3600;

// A whole decimal number, digits only (no sign, no blanks).
template <class T> bool ReadWhole(const char* text, T& out) {
    const std::size_t n = std::strlen(text);
    if (n == 0)
        return false;
    const auto r = std::from_chars(text, text + n, out, 10);
    return r.ec == std::errc() && r.ptr == text + n && text[0] != '-' && text[0] != '+';
}

std::unique_ptr<CAcceleratedClock> g_testClock;
std::string g_description;

} // namespace

STestClockRequest ParseTestClockRequest(const char* start, const char* rate, std::time_t now) {
    STestClockRequest r;
    r.bWanted = start || rate;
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
    return r;
}

std::string InstallTestClockFromEnvironment() {
    const STestClockRequest r = ParseTestClockRequest(std::getenv("TLN_TEST_CLOCK_START"),
                                                      std::getenv("TLN_TEST_CLOCK_RATE"), SystemClock().Now());
    if (!r.bWanted)
        return {};
    if (!r.error.empty()) {
        std::fprintf(stderr, "tarvelinnet: test clock refused: %s\n", r.error.c_str());
        return {};
    }
    g_testClock = std::make_unique<CAcceleratedClock>(r.tStart, r.nRate);
    SetProgramClock(g_testClock.get());
    std::tm local{};
    localtime_r(&r.tStart, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    g_description = "starts " + std::string(when) + " (" + std::to_string(static_cast<long long>(r.tStart)) +
                    "), runs " + std::to_string(r.nRate) + " times as fast";
    std::fprintf(stderr, "tarvelinnet: test clock %s\n", g_description.c_str());
    return g_description;
}

void LogTestClock() {
    if (!g_description.empty())
        WriteLogEntry("APP", "Test clock..........", g_description.c_str(), static_cast<int>(g_testClock->Rate()));
}
