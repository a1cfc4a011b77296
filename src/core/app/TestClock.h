#pragma once
// The test clock switch: the system tests start the program on a clock that begins at a given
// wall time and runs a number of times as fast as the real one, so an hour change and a midnight
// come within minutes, or on a clock that the test steps. Environment variables, read once at
// start-up:
//   TLN_TEST_CLOCK_START  the wall time to start at, in seconds since the epoch (default: now)
//   TLN_TEST_CLOCK_RATE   how many times as fast the wall time runs, 1..3600 (default 1)
//   TLN_TEST_CLOCK_STEPS  instead of a rate: the path of a Unix stream socket the program makes
//                         (an absolute path where nothing is: whatever is there stays and the
//                         test clock is refused; the program removes its socket when it ends,
//                         a killed one leaves it to the test). The wall time stands still and
//                         moves only by the steps a test sends there, one refresh pass for each
//                         (core/foundation/SteppedClock.h). A line "step <seconds>"
//                         (0..86400) is answered, once the pass at the new time has run, with the
//                         new time in seconds since the epoch and a line end; a line that does not
//                         read is answered "error" and a reason.
// None set: the computer's clock, as always. A value that does not read is refused with a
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
    std::string stepsPath; // not empty: the clock moves only in steps sent to this socket
    std::string error;     // not empty: a value did not read, no test clock
};

// Reads the variables' texts (null when unset); now stands in for a missing start.
STestClockRequest ParseTestClockRequest(const char* start, const char* rate, std::time_t now,
                                        const char* steps = nullptr);

// One line of the step socket: the seconds of a step; -1 when the line does not read.
long long ParseClockStepLine(const std::string& line);

// Reads the environment and installs the clock as the program's clock (it lives as long as the
// process). Returns the text that describes it, empty when the computer's clock stays.
std::string InstallTestClockFromEnvironment();

// Writes the entry of the test clock installed above into the event log (nothing without one).
void LogTestClock();
