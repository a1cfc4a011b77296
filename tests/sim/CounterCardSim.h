#pragma once
// A counter card on a pseudo-terminal. It takes the text commands of the card protocol (each
// ended by CR) and answers as the model it was made as: "OK" lines for "echo_off:", "set_q:",
// "set_qa:" and "reset_c:", its "iq:" answer, and the count of a counter for "rd_c:". A card of
// type 3 answers only "echo_off:" and the resets. It can be told to fall silent, and it keeps
// every command it took.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PtyDevice.h"

class CCounterCardSim {
public:
    // iq: the model's answer to "iq:" without its line end ("" for type 3).
    CCounterCardSim(CPtyDevice& device, std::string iq);
    ~CCounterCardSim();
    CCounterCardSim(const CCounterCardSim&) = delete;
    CCounterCardSim& operator=(const CCounterCardSim&) = delete;

    // The counts "rd_c:0".."rd_c:3" report.
    void SetCount(int counter, int count);
    // A silent card takes commands but answers none.
    void SetSilent(bool silent) { m_silent = silent; }
    // Commands taken so far, without their CR.
    std::vector<std::string> Commands() const;
    int Count(const std::string& command) const;

private:
    std::string Answer(std::string_view pending, std::size_t& consumed);
    std::string AnswerOne(const std::string& command);

    CPtyDevice& m_device;
    std::string m_iq;
    std::atomic<bool> m_silent{false};
    mutable std::mutex m_lock;
    int m_counts[4] = {0, 0, 0, 0};
    std::vector<std::string> m_commands;
};

// The "iq:" answers of the three polled models (type 0 four channels, type 1 eight, type 2 with
// analog values), with inputs 0xA.
inline constexpr char kCardIqType0[] = "A300OK";
inline constexpr char kCardIqType1[] = "0AC300OK";
inline constexpr char kCardIqType2[] = "A0C8032003E800OK";
