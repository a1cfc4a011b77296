#pragma once
// A scripted set of K8055 boards behind the board interface: which card addresses are present,
// their inputs and counters, a board that loses power (SetCurrentDevice fails), a board whose
// input reads fail, and an open that faults. Every call is logged as a line
// ("OutputAnalogChannel 1 200") for the test to check; counters can follow a function of the
// test's clock.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "meters/K8055Api.h"

class CFakeK8055 final : public IK8055Api {
public:
    struct SBoard {
        bool bPresent = false;
        bool bPowered = true;
        bool bOpenThrows = false;
        bool bReadFails = false; // selected, but its input reads fail (negative)
        int anAnalog[2] = {0, 0};
        int nDigital = 0;
        std::uint32_t anCounter[2] = {0, 0};
    };

    SBoard& Board(int address) { return m_boards[address & 3]; }
    void Reset(); // boards absent, log empty, no counter source
    // Counters follow counter(board, counter) when set (1-based counter).
    void SetCounterSource(std::function<std::uint32_t(int board, int counter)> source);
    std::vector<std::string> Log() const;
    void ClearLog();
    int Count(const std::string& line) const; // how often exactly this line was logged
    int CountPrefix(const std::string& prefix) const;

    int SearchDevices() override;
    int OpenDevice(int address) override;
    int SetCurrentDevice(int address) override;
    int ReadAnalogChannel(int channel) override;
    int ReadAllDigital() override;
    std::uint32_t ReadCounter(int counter) override;
    void ResetCounter(int counter) override;
    void OutputAnalogChannel(int channel, int value) override;
    void WriteAllDigital(int mask) override;
    void CloseDevice() override;

private:
    void Add(std::string line);

    mutable std::mutex m_lock;
    SBoard m_boards[4];
    int m_current = 0;
    std::uint32_t m_counterBase[4][2] = {};
    std::function<std::uint32_t(int, int)> m_source;
    std::vector<std::string> m_log;
};
