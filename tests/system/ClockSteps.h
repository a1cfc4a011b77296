#pragma once
// The program's clock moved by the test (TLN_TEST_CLOCK_STEPS): its wall time stands still and
// moves only by the steps sent here, one refresh pass for each, and a step is answered once that
// pass has recorded the samples of the new time. A scenario sets what its simulators give, makes
// sure the program has read it, and steps one slot on: the slot holds exactly that, however slow
// the machine is.

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace tlnsys {

class CClockSteps {
public:
    // The program's step socket at path (in the test's own folder); its clock starts at start.
    CClockSteps(std::string path, std::time_t start) : m_path(std::move(path)), m_now(start) {}
    ~CClockSteps() { Disconnect(); }
    CClockSteps(const CClockSteps&) = delete;
    CClockSteps& operator=(const CClockSteps&) = delete;

    // The environment that starts a program on this clock where it stands now (after a restart
    // the clock goes on from the last step taken). The connection to a program before is given
    // up, and the socket a killed program left at the path is removed: the program makes its
    // socket only where nothing is.
    std::vector<std::string> Environment();
    // The program's wall time after the last step taken.
    std::time_t Now() const { return m_now; }
    // While no program runs: the next start begins that much later.
    void MoveOn(std::time_t seconds) { m_now += seconds; }

    // Moves the program's clock on by seconds (0: one more pass at the same time) and waits
    // until the program has taken the step; false when it did not answer in time or answered
    // with another time (the reason in LastError()).
    bool Step(std::time_t seconds, std::chrono::seconds limit = std::chrono::seconds(60));
    // Passes at the time the clock stands at (steps of 0 s) until ok holds after one; false when
    // it does not within the limit or a step was not taken (the reason in LastError()).
    bool StepUntil(const std::function<bool()>& ok, std::chrono::seconds limit);
    // Sends a step without waiting for it (a kill may fall into it); the clock counts it as
    // taken only with Step or Taken.
    bool Send(std::time_t seconds);
    // Waits for the answer of a step sent.
    bool Taken(std::chrono::seconds limit = std::chrono::seconds(60));
    // Forgets the connection (the program was killed; the next step connects to the new one).
    // A step sent and not answered is given up: the clock stays where it was.
    void Disconnect();
    const std::string& LastError() const { return m_error; }

private:
    bool Connect();

    std::string m_path;
    std::time_t m_now;
    std::time_t m_sent = 0; // seconds of the step sent and not yet answered
    bool m_pending = false;
    int m_fd = -1;
    std::string m_error;
};

} // namespace tlnsys
