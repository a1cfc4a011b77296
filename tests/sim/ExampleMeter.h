#pragma once
// The example device of the harness: an electricity meter that speaks IEC 62056-21 mode C.
//   host -> "/?!\r\n"                 sign-on request
//   meter -> "/TLN5EXAMPLE\r\n"        identification (5: 9600 baud offered)
//   host -> ACK "050\r\n"             option select: data readout
//   meter -> STX data lines "!\r\n" ETX BCC
// The BCC is the XOR of every byte after STX up to and including ETX.

#include <string>
#include <string_view>

#include "DeviceScript.h"

constexpr std::string_view kExampleMeterId = "/TLN5EXAMPLE\r\n";
constexpr std::string_view kExampleMeterData = "1.8.0(001234.5*kWh)\r\n2.8.0(000042.0*kWh)\r\n!\r\n";

// The data block as the meter sends it: STX, data, ETX, BCC.
std::string ExampleMeterBlock();

// Teaches a device script the meter's answers.
void MakeExampleMeter(CDeviceScript& script);
