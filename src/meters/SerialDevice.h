#pragma once
// Serial devices described by INI files: the description (read strictly, with a message naming
// file and line for anything that is not sense), the value format scanner, the line reader with
// its Kalman filter, and the device thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meters/DeviceThreadHost.h"

constexpr int SERIAL_DEVICE_FAMILY = 0xED;
constexpr int SERIAL_DEVICE_SLOTS = 4;
constexpr char SERIAL_DEVICE_DEFAULT_FORMAT[] = "%*4c%f";

// What the section "Device" of a description holds, defaults for what it does not.
struct SSerialDeviceConfig {
    int adaptorType = -1;
    std::string deviceName;
    int baud = 1200;
    int parity = 0;
    int data = 7;
    int stop = 2;
    std::string key;
    std::string valForm = SERIAL_DEVICE_DEFAULT_FORMAT;
    int newLine = 6;
    std::string valUnit = "bIps";
    int kalman = 1;
};

// A line of a description that was not taken, with the reason.
struct SDeviceIniProblem {
    int line;
    std::string reason;
};

// Checks a value format: literals, blanks, "%%", suppressed conversions (%*Nc, %*d, %*s, %*f, %*e,
// %*g, widths allowed) and exactly one %f, %e or %g. The reason it is refused, or nothing.
std::optional<std::string> CheckValueFormat(std::string_view format);

// Scans line with a format that passed CheckValueFormat, the way sscanf would, except that '.' and
// ',' both read as the decimal point. The number, or nothing when the format converts none.
std::optional<double> ScanDeviceValue(std::string_view format, std::string_view line);

// Reads a description's text: sections and keys without regard to case, ';' and '#' begin
// comments. Lines of the section "Device" that are no "key=value", integer items that are no
// number or out of sense (Baud <= 0, Data outside 5..8, Stop not 1 or 2, Parity outside 0..4) and
// refused value formats keep their default and are listed in problems.
SSerialDeviceConfig ParseSerialDeviceIni(std::string_view content, std::vector<SDeviceIniProblem>& problems);

// The description file of the device on port for slot: the slot's own file when it exists, else
// the one of slot 00 that the hardware search found.
std::string SerialDeviceIniPath(int port, int slot, int family = SERIAL_DEVICE_FAMILY);
// Reads the description of the device on port for slot; every problem goes to the event log and
// the trace with the file's path and line.
SSerialDeviceConfig ReadSerialDeviceConfig(int port, int slot, int family = SERIAL_DEVICE_FAMILY);

// Reads and evaluates one line of the device in slot (0..3): its length, 0 when none came.
int ReadSerialDeviceLine(int slot);
int ReadSerialDeviceLineOn(IDeviceThreadHost& host, int slot);

// Starts the thread of a slot: 0 when it was started already or no device is registered, else 1.
int StartSerialDeviceThread(int slot);
// The thread; returns the port number (0 for a slot above 3).
int SerialDevice_ThreadProc(int slot, IDeviceThreadHost& host);
// Joins the device threads (after bStop was set).
void JoinSerialDeviceThreads();
