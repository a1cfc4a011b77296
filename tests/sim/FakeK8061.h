#pragma once
// A scripted set of K8061 boards behind the board interface: the card addresses present (handed
// out by OpenDevice in address order, then -1), power per board, inputs, and a first open that
// faults or asks the thread to end. CloseDevices disconnects every board. Calls are logged as
// lines ("OutputPWM 0 512").

#include <mutex>
#include <string>
#include <vector>

#include "meters/K8061Api.h"

class CFakeK8061 final : public IK8061Api {
public:
    struct SBoard {
        bool bPresent = false;
        bool bPowered = true;
        bool bConnected = false;
        int anAnalog[8] = {};
        int nDigital = 0;
    };

    SBoard& Board(int address) { return m_boards[address & 7]; }
    // The next OpenDevice results instead of the present boards (then the boards again).
    void ScriptOpens(std::vector<int> results);
    std::vector<std::string> Log() const;
    void ClearLog();
    int Count(const std::string& line) const;
    int CountPrefix(const std::string& prefix) const;

    int OpenDevice() override;
    bool PowerGood(int address) override;
    bool Connected(int address) override;
    int ReadAnalogChannel(int address, int channel) override;
    void OutputAnalogChannel(int address, int channel, int value) override;
    void OutputPWM(int address, int value) override;
    int ReadAllDigital(int address) override;
    void OutputAllDigital(int address, int mask) override;
    void CloseDevices() override;

private:
    void Add(std::string line);

    mutable std::mutex m_lock;
    SBoard m_boards[8];
    int m_nextAddress = 0; // where OpenDevice looks next
    std::vector<int> m_scripted;
    std::vector<std::string> m_log;
};
