// The INI description of a serial device, read by the strict reader of the device threads.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "meters/SerialDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<SDeviceIniProblem> problems;
    ParseSerialDeviceIni(std::string_view(reinterpret_cast<const char*>(data), size), problems);
    return 0;
}
