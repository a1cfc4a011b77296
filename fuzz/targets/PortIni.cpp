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
    for (const char* section : {"Device", "device", "Modbus", ""})
        for (const char* key : {"Baud", "Format", "Name", "Address", ""}) {
            ini.GetInt(section, key, 7);
            ini.GetHex(section, key, 0x1F);
            ini.GetString(section, key, "default", buffer);
            ini.ReadValue(section, key, value);
        }
    return 0;
}
