#pragma once
// A loaded USB board backend that answers nothing: rows of a board read its records only.

#include <cstdint>

#include "meters/K8055Thread.h"

namespace valuestest {

class CIdleK8055 final : public IK8055Api {
public:
    int SearchDevices() override { return 0; }
    int OpenDevice(int) override { return -1; }
    int SetCurrentDevice(int) override { return -1; }
    int ReadAnalogChannel(int) override { return 0; }
    int ReadAllDigital() override { return 0; }
    std::uint32_t ReadCounter(int) override { return 0; }
    void ResetCounter(int) override {}
    void OutputAnalogChannel(int, int) override {}
    void WriteAllDigital(int) override {}
    void CloseDevice() override {}
};

} // namespace valuestest
