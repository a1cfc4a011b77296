#pragma once
// The test clock switch: the system tests start the program on a clock that begins at a given
// wall time and runs a number of times as fast as the real one, so an hour change and a midnight
// come within minutes. Two environment variables, read once at start-up:
//   TLN_TEST_CLOCK_START  the wall time to start at, in seconds since the epoch (default: now)
//   TLN_TEST_CLOCK_RATE   how many times as fast the wall time runs, 1..3600 (default 1)
// Neither set: the computer's clock, as always. A value that does not read is refused with a
// message on standard error, and the computer's clock stays. An active test clock is written to
// standard error at once and to the event log once the log has its folder, so it is never on
// unseen.

#include <cstdint>
#include <ctime>
#include <string>

struct STestClockRequest {
    bool bWanted = false; // at least one of the variables was set
    std::time_t tStart = 0;
    std::uint32_t nRate = 1;
    std::string error; // not empty: a value did not read, no test clock
};

// Reads the two variables' texts (null when unset); now stands in for a missing start.
STestClockRequest ParseTestClockRequest(const char* start, const char* rate, std::time_t now);

// Reads the environment and installs the clock as the program's clock (it lives as long as the
// process). Returns the text that describes it, empty when the computer's clock stays.
std::string InstallTestClockFromEnvironment();

// Writes the entry of the test clock installed above into the event log (nothing without one).
void LogTestClock();
