#pragma once
// The COM numbers of Linux serial devices. Drivers and settings name serial ports by number
// (COM1..COM255); Linux names them by device (/dev/ttyUSB0, /dev/ttyACM1, /dev/ttyS0,
// /dev/rfcomm0), and USB devices change their names when they are plugged in another order.
// The map keeps "COMn <-> device" in the settings (section "Application\ComMap", value "COMn"),
// keyed by something stable: the /dev/serial/by-id name of a USB device, else the USB serial
// text ("usb-serial:<text>"), else the device path itself. A device seen for the first time
// gets the lowest free number. A test can map any path (a pseudo-terminal) to a number for the
// life of the process.

#include <string>
#include <vector>

// A serial device found on this machine.
struct SComDevice {
    std::string strPath; // device node to open (/dev/ttyUSB0)
    std::string strKey;  // stable key stored in the map
};

// The settings key of the map.
std::string GetComMapKey();

// Is the key one the map may store? By-id names (letters, digits and "_-.:+@"), "usb-serial:"
// with such a text, or a device path below /dev/ without "..".
bool IsValidComMapKey(const std::string& key);

// The device path the stored key names ("" when it names none without the enumeration).
std::string ComKeyToPath(const std::string& key);

// Gives every device its number, in the order given (ttyUSB, ttyACM, real ttyS, rfcomm):
// known keys keep their number, new keys get the lowest free number 1..255 and are stored.
// Returns the number per device (0 when no number was free). The paths become the devices of
// those numbers for this process.
std::vector<int> AssignComNumbers(const std::vector<SComDevice>& devices);

// The device path of a COM number: the path set for this process, else the stored key's path;
// "" when the number has no device.
std::string GetComDevicePath(int port);

// Sets the device path of a COM number for this process only (tests, pseudo-terminals); an
// empty path removes it. 1 done, 0 for a number outside 1..255.
int MapComPortPath(int port, const std::string& path);

// Forgets every path set for this process.
void ClearComPortPaths();
