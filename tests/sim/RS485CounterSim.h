#pragma once
// An RS485 pulse counter on a pseudo-terminal: every sign-on it receives is answered with the
// next answer of its list (a frame, a damaged frame or nothing); once the list is used up it
// repeats the last answer. A hook runs after each answer, on the device's thread, so a test can
// take the port out of use or stop the program at a chosen poll.
//
// The frame is built here from the counter's documented layout, independently of the decoder.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PtyDevice.h"

struct SRS485SimFields {
    std::string energy = "00045678"; // kWh in hundredths
    std::string voltage = "2305";    // V in tenths
    std::string power = "001234";    // W
    std::string time = "121530";     // hhmmss
    std::string date = "240315";     // yymmdd
};

// A 255-byte answer frame; checksumDelta moves its check byte off the byte sum.
std::string RS485SimFrame(const SRS485SimFields& fields = {}, int checksumDelta = 0);

class CRS485CounterSim {
public:
    // answers: what the counter sends for each sign-on in turn ("" sends nothing).
    CRS485CounterSim(CPtyDevice& device, std::vector<std::string> answers);
    ~CRS485CounterSim();
    CRS485CounterSim(const CRS485CounterSim&) = delete;
    CRS485CounterSim& operator=(const CRS485CounterSim&) = delete;

    // Runs after the answer to sign-on number n (1 the first) was chosen.
    // The hook may be set while the device answers on its own thread.
    void OnPoll(std::function<void(int n)> hook) {
        std::lock_guard lock(m_hookLock);
        m_onPoll = std::move(hook);
    }
    int Polls() const { return m_polls.load(); }

private:
    std::string Answer(std::string_view pending, std::size_t& consumed);

    CPtyDevice& m_device;
    std::vector<std::string> m_answers;
    std::mutex m_hookLock;
    std::function<void(int)> m_onPoll;
    std::atomic<int> m_polls{0};
};
