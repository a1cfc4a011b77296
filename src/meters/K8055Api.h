#pragma once
// The calls the K8055 thread makes of a board set. The program serves them with hidapi
// (K8055Hid.cpp); tests install a fake. All arguments and results are 32-bit integers as the
// thread relies on them:
//   SearchDevices       bit mask of the boards present (bit n = card address n)
//   OpenDevice(a)       a on success, -1 on failure
//   SetCurrentDevice(a) negative when the board is not reachable; later calls go to board a
//   ReadAnalogChannel   input 1 or 2: 0..255; negative when the read failed
//   ReadAllDigital      inputs 1..5 as bits 0..4; negative when the read failed
//   ReadCounter(c)      pulse count of counter 1 or 2 (unsigned)
//   ResetCounter(c)     sets counter c to 0
//   OutputAnalogChannel output 1 or 2, value 0..255
//   WriteAllDigital     outputs 1..8 from bits 0..7
//   CloseDevice         releases the boards
// A call may throw; the thread catches faults of OpenDevice.

#include <cstdint>

class IK8055Api {
public:
    virtual ~IK8055Api() = default;
    virtual int SearchDevices() = 0;
    virtual int OpenDevice(int address) = 0;
    virtual int SetCurrentDevice(int address) = 0;
    virtual int ReadAnalogChannel(int channel) = 0;
    virtual int ReadAllDigital() = 0;
    virtual std::uint32_t ReadCounter(int counter) = 0;
    virtual void ResetCounter(int counter) = 0;
    virtual void OutputAnalogChannel(int channel, int value) = 0;
    virtual void WriteAllDigital(int mask) = 0;
    virtual void CloseDevice() = 0;
};

// USB ids of the boards: product 0x5500 + card address.
constexpr std::uint16_t kK8055VendorId = 0x10CF;
constexpr std::uint16_t kK8055ProductId = 0x5500;

// The board set on hidapi. Outputs are kept in a shadow per board, since one report carries
// the digital outputs and both analog outputs.
IK8055Api& K8055HidApi();
// 1 when hidapi could be initialised.
int InitK8055Hid();
