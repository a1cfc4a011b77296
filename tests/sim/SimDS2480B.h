#pragma once
// A simulated DS2480B serial 1-Wire line driver in front of a simulated 1-Wire bus. It takes the
// bytes a host writes to the serial line and returns the chip's replies: command and data mode
// (0xE1, 0xE3, 0xE3 doubled for a data byte 0xE3), reset with its presence result, single bits
// with and without strong pull-up, the search accelerator, 5 V and 12 V pulses with the stop
// pulse, and configuration writes and reads. A new simulator, or one after Break(), is in its
// power-up state: the first byte (the timing byte 0xC1) is taken without an answer. The chip
// keeps its state while the host closes and reopens the port.
//
// Attach() puts it behind a pseudo-terminal device; Feed() can also be driven directly.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "SimOwBus.h"

class CPtyDevice;

class CSimDS2480B {
public:
    explicit CSimDS2480B(CSimOwBus& bus) : m_bus(bus) {}

    // Answers on the device's pseudo-terminal from now on.
    void Attach(CPtyDevice& device);
    // Takes bytes from the host; returns the reply bytes.
    std::string Feed(std::string_view bytes);
    // A break on the line: the chip resets to its power-up state.
    void Break();

    // Configuration parameter 0..7 as the chip holds it (value code 0..7).
    int Parameter(int code) const;
    bool InCommandMode() const;
    // Programming voltage reported in the reset reply.
    void SetProgramVoltage(bool on) { m_vpp = on; }

    // Faults: no answer at all; every answer byte replaced by garbage; the next search
    // accelerator answer with one bit flipped; the chip jumps to data mode (as after a lost byte).
    void SetSilent(bool on) { m_silent = on; }
    void SetGarbage(bool on) { m_garbage = on; }
    void CorruptNextSearch() { m_corruptSearch = true; }
    void ForceDataMode();

private:
    void CommandByte(std::uint8_t b, std::string& out);
    void DataByte(std::uint8_t b, std::string& out);
    std::uint8_t SearchByte(std::uint8_t b);
    void EndPulse(std::string& out);

    CSimOwBus& m_bus;
    mutable std::mutex m_mutex;
    bool m_powerUp = true;
    bool m_command = true;
    bool m_escape = false; // a 0xE3 arrived in data mode: the next byte decides
    bool m_accelerator = false;
    int m_pulse = 0; // 0 none, 5 or 12: a pulse that ends with 0xF1
    std::array<int, 8> m_params{};
    std::atomic<bool> m_vpp{false}, m_silent{false}, m_garbage{false}, m_corruptSearch{false};
};
