#pragma once
// One record per COM port number (0..256): what is known about the port and the device found on it.

#include <cstdint>

struct SPortInfo {
    std::int32_t nRecvLen;    // length of the last answer a probe or driver recorded
    std::int32_t PortType;    // kind of device on the port
    std::int32_t nProbeStep;  // detection step that found the kind
    std::int32_t nVendorId;   // USB vendor id behind the port, else 0
    std::int32_t nProductId;  // USB product id
    std::int32_t nFtdiChannel; // channel 1..4 of a four-channel converter, else 0
    std::int32_t nBaud;       // baud rate last set or found
    std::uint32_t dwFlags;    // 0x1 single-port probe, 0x2 kind stored, 0x8 served, 0x10 ended, 0x20 Bluetooth
    char szSerial[32];        // serial text naming the remembered kind
    char szDeviceId[256];     // instance id of the USB device behind the port
};
