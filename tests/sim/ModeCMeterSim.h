#pragma once
// A mode-C meter on a pseudo-terminal: it answers the sign-on request with its identification,
// takes the acknowledgement, and sends its data block only once the line runs at the speed the
// acknowledgement selected. The speed is read back from the pseudo-terminal, where the host's
// line settings land, so a readout that forgets to switch gets no block.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "PtyDevice.h"

class CModeCMeterSim {
public:
    struct SConfig {
        std::string ident = "/TLN5EXAMPLE\r\n";   // the fifth character offers the speed
        std::string block;                        // STX ... ETX BCC
        std::size_t cutAfter = std::string::npos; // sends only this much of the block
    };
    CModeCMeterSim(CPtyDevice& device, SConfig config);
    ~CModeCMeterSim();
    CModeCMeterSim(const CModeCMeterSim&) = delete;
    CModeCMeterSim& operator=(const CModeCMeterSim&) = delete;

    // The speed the line ran at when the acknowledgement came (0 before).
    int SpeedAtBlock() const { return m_speedAtBlock.load(); }
    // The acknowledgement selected a speed the line did reach, and the block went out.
    bool BlockSent() const { return m_blockSent.load(); }
    // Sign-on requests received and blocks sent so far. Every readout that gets as far as the
    // meter can tell sends its block: between two readouts both counts are equal.
    int SignOns() const { return m_signOns.load(); }
    int BlocksSent() const { return m_blocks.load(); }
    // Waits until the block (or its cut part) was handed to the line; false on time-out.
    bool WaitBlockSent(std::chrono::milliseconds timeout);
    // A silent meter takes what the host sends and answers nothing.
    void SetSilent(bool silent) { m_silent.store(silent); }

private:
    std::string Answer(std::string_view pending, std::size_t& consumed);

    CPtyDevice& m_device;
    SConfig m_config;
    std::atomic<int> m_speedAtBlock{0};
    std::atomic<bool> m_blockSent{false};
    std::atomic<int> m_signOns{0};
    std::atomic<int> m_blocks{0};
    std::atomic<bool> m_silent{false};
    std::mutex m_lock;
    std::condition_variable m_sent;
};

// The speed the host set on the pseudo-terminal whose device side is at slavePath (0 when it
// cannot be read).
int ModeCLineSpeed(const std::string& slavePath);

// The baud rate an acknowledgement letter selects (300 for any other letter).
int ModeCBaudOfLetter(char letter);

// A data block around text: STX, text, ETX and the XOR of everything after STX.
std::string ModeCBlock(const std::string& text);
