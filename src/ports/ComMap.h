#pragma once
// The COM numbers of Linux serial devices. Drivers and settings name serial ports by number
// (COM1..COM255); Linux names them by device (/dev/ttyUSB0, /dev/ttyACM1, /dev/ttyS0,
// /dev/rfcomm0), and USB devices change their names when they are plugged in another order.
// The map keeps "COMn <-> device" in the settings (section "Application\ComMap", value "COMn"),
// keyed by something stable: the /dev/serial/by-id name of a USB device, else the USB serial
// text ("usb-serial:<text>"), else the device path itself. A device seen for the first time
// gets the lowest free number. A test can map any path (a pseudo-terminal) to a number for the
// life of the process.
//
// An entry may also name any character device below /dev that udev does not list: a
// pseudo-terminal of a device simulator or of a serial line served over the network, an RS232
// port on a board. Such a port has no USB identity unless one is declared for its number in
// "Application\ComMap\COMn" (values "Vendor", "Product", "Serial", "Interface", "Kind"); a
// declared identity also stands for the strings of a converter that udev lists without them.

#include <optional>
#include <string>
#include <utility>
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

// The converter identity declared for a COM number; it stands for what udev would report.
struct SDeclaredIdentity {
    int nVendorId = 0;     // "Vendor", hexadecimal (0403 or 0x0403)
    int nProductId = 0;    // "Product", hexadecimal
    std::string strSerial; // "Serial": the converter's serial text
    int nInterface = -1;   // "Interface": 0..3, the channel of a multi-channel converter
    int nKind = -1;        // "Kind": the kind remembered for the port's serial text (-1: none)
};

// The settings key of the identity of a COM number ("Application\ComMap\COM5").
std::string GetComIdentityKey(int port);

// Checks the values of an identity key: nullopt with the reason in why when a value name is
// unknown or a value cannot be read. An empty list is no identity either (why stays empty).
[[nodiscard]] std::optional<SDeclaredIdentity>
ParseDeclaredIdentity(const std::vector<std::pair<std::string, std::string>>& values, std::string& why);

// One entry of the map as the enumeration uses it.
struct SDeclaredPort {
    int nPort = 0;
    std::string strKey;  // the stored key
    std::string strPath; // the device path of a path entry, "" for by-id and serial-text entries
    std::optional<SDeclaredIdentity> identity;
};

// Reads the map and the declared identities. Bad entries are refused with a trace and a line in
// the event log (once per process): a value name that is not COM1..COM255, a key that is no
// by-id name, serial text or path below /dev, a path that names no character device, a device
// already mapped under a lower number, an identity with an unknown or unreadable value (the
// entry itself is kept, without identity). The other entries are returned.
std::vector<SDeclaredPort> ReadDeclaredPorts();

// The declared identity of a COM number as ReadDeclaredPorts checks it (nullopt: none or refused).
std::optional<SDeclaredIdentity> GetDeclaredIdentity(int port);
