#pragma once
// A simulated barometer module: an MS5534 pressure sensor behind two simulated DS2406. Switch B
// drives the sensor's clock and data input (in write mode each byte the host writes clocks one
// bit: 0x0E a 1, 0x04 a 0); switch A senses the data output and clocks it on with each 0xFA byte
// in read mode. The sensor answers the reset, the four calibration words built from chosen
// C1..C6, and the D1/D2 conversions, whose end it signals by pulling its output low.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "sim/SimOwSwitches.h"

class CSimMS5534 {
public:
    // Connects the sensor to the two switches (which stay owned by the bus).
    CSimMS5534(CSimDS2406& switchA, CSimDS2406& switchB);

    void SetCoefficients(const std::array<int, 6>& c);
    void SetConversions(int d1, int d2) {
        m_d1 = d1;
        m_d2 = d2;
    }
    // Read slots the sensor stays busy after a conversion command.
    void SetBusyPolls(int polls) { m_busyPolls = polls; }
    // Fault: a conversion never ends.
    void SetNeverReady(bool on) { m_neverReady = on; }
    // The calibration word n (0..3) as the sensor sends it.
    std::uint16_t Word(int n) const;
    int Conversions() const { return m_conversions; }

private:
    enum class EState { Idle, Converting, Ready, Output };
    void DataBit(bool bit);
    bool Sample();
    void Clock();
    void Queue(std::uint16_t word);

    std::array<int, 6> m_c{};
    std::atomic<int> m_d1{0}, m_d2{0}, m_busyPolls{3}, m_conversions{0};
    std::atomic<bool> m_neverReady{false};
    // Touched only from the bus (under its lock).
    std::string m_in;
    std::deque<bool> m_out;
    EState m_state = EState::Idle;
    int m_busyLeft = 0;
    std::uint16_t m_result = 0;
};
