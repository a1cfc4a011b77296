// The INI description of a serial or Modbus device as the port layer reads it: sections and keys
// found without regard to case, numbers from leading digits, texts cut to the caller's buffer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzFolder.h"
#include "ports/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = FuzzFolder() + "/device.ini";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CIniFile ini;
    ini.SetFileName(path);
    std::array<char, 16> buffer{};
    std::string value;
    // Each query reads the file again, as the device threads do.
    ini.GetInt("Device", "Baud", 7);
    ini.GetHex("modbus", "ADDRESS", 0x1F);
    ini.GetString("Device", "Name", "default", buffer);
    ini.ReadValue("", "", value);
    return 0;
}
