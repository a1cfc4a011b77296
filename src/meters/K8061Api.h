#pragma once
// The calls the K8061 thread makes of a board set (32-bit integers unless said). The program
// serves them with libusb (K8061Usb.cpp); tests install a fake.
//   OpenDevice           opens the next board: its card address; -1 no further board; -2 the
//                        thread is to end
//   PowerGood(a)         the board is powered
//   Connected(a)         the board is connected (false after CloseDevices)
//   ReadAnalogChannel    (a, channel 1..8): 0..1023; negative when the read failed
//   OutputAnalogChannel  (a, channel 1..8, value 0..255)
//   OutputPWM            (a, value 0..1023)
//   ReadAllDigital(a)    inputs 1..8 as bits 0..7; negative when the read failed
//   OutputAllDigital     (a, mask): outputs 1..8 from bits 0..7
//   CloseDevices         closes all boards; the next OpenDevice starts with the first again

#include <cstdint>

class IK8061Api {
public:
    virtual ~IK8061Api() = default;
    virtual int OpenDevice() = 0;
    virtual bool PowerGood(int address) = 0;
    virtual bool Connected(int address) = 0;
    virtual int ReadAnalogChannel(int address, int channel) = 0;
    virtual void OutputAnalogChannel(int address, int channel, int value) = 0;
    virtual void OutputPWM(int address, int value) = 0;
    virtual int ReadAllDigital(int address) = 0;
    virtual void OutputAllDigital(int address, int mask) = 0;
    virtual void CloseDevices() = 0;
};

// USB ids: product 0x8061 + card address.
constexpr std::uint16_t kK8061VendorId = 0x10CF;
constexpr std::uint16_t kK8061ProductId = 0x8061;

// The board set on libusb; InitK8061Usb: 1 when libusb could be initialised.
IK8061Api& K8061UsbApi();
int InitK8061Usb();
