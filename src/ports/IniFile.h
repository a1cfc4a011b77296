#pragma once
// A small reader of the INI files that describe serial and Modbus devices, with the rules the
// device descriptions were written for: sections and keys are found without regard to case,
// an integer is read from the leading digits of its value (a value without any reads 0), and a
// missing file, section or key gives the default.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class CIniFile {
public:
    // Clears the name and copies the new one (cut to 255 characters).
    void SetFileName(std::string_view name);
    const char* GetFileName() const { return m_szFileName; }

    int GetInt(std::string_view section, std::string_view key, int defaultValue) const;
    // The value read as hexadecimal text; a missing key reads the default printed as "%x".
    int GetHex(std::string_view section, std::string_view key, int defaultValue) const;
    // Copies the value (or the default) into buffer, NUL-terminated and cut to its size; returns
    // the characters copied.
    int GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                  std::span<char> buffer) const;
    // The value as text, or nothing when the file, section or key is missing.
    bool ReadValue(std::string_view section, std::string_view key, std::string& value) const;

private:
    char m_szFileName[256] = {};
};

// The number in a serial text read in base 36 from its leading letters and digits (either case),
// saturating at 0xFFFFFFFF.
std::uint32_t ReadBase36(std::string_view text);

// The file name of a device description: "%02X%010X%02X.ini" of slot, the port's id and the
// family byte (0xED serial devices, 0xEF Modbus devices), in the Config folder. The port id is
// the serial text from its third character read in base 36; when that saturates, from its fourth
// (withOverflowRetry) or saturated (without).
std::string DeviceIniName(int slot, std::string_view serial, int family, bool withOverflowRetry);
std::string DeviceIniPath(int slot, std::string_view serial, int family, bool withOverflowRetry);

// Items of the section "Device" of a serial device description.
enum EDeviceIniItem : int {
    INI_ADAPTOR_TYPE = 1,
    INI_DEVICE_NAME = 2,
    INI_BAUD = 3,
    INI_PARITY = 4,
    INI_DATA = 5,
    INI_STOP = 6,
    INI_KEY = 7,
    INI_VAL_FORM1 = 8,
    INI_NEW_LINE1 = 9,
    INI_VAL_UNIT1 = 10,
    INI_KALMAN1 = 11,
};

// Reads one item of the description of the device on port: the integer of an integer item, the
// characters copied into text (at most 32 with the closing NUL) for a text item, -1 for an
// unknown item number.
int GetDeviceIniValue(int port, std::span<char> text, int slot, int family, int item);
