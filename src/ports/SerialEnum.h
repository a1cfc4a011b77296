#pragma once
// Serial port enumeration: lists the serial ports of this machine (USB converters, ACM devices,
// real 8250-type ports and Bluetooth rfcomm ports, in that order), gives each its COM number
// through the COM map, and fills the identity fields of its gTVS.aPortInfo record: USB vendor
// and product id, channel of a four-channel converter, serial text, parent device id, Bluetooth
// flag, and a first guess of the port's kind (-6 plain serial, -4 Bluetooth serial, 30 modem).
//
// The rules that read names, ids and serial texts work on the texts the devices are known by
// (a friendly name ending in " (COMn)", a device path holding "vid_0403+pid_6001+<serial>A"),
// which the walk builds from what udev reports. They are pure functions, tested with tables.

#include <string>
#include <vector>

struct SSerInfo {
    std::string strParentId;     // device id of the parent device, or the location-derived id
    std::string strDevicePath;   // device path in the form the id rules read
    std::string strPortName;     // "COM%d"
    std::string strFriendlyName; // normally ending in " (COM<n>)"
    std::string strDescription;
    std::string strSerial;       // converter serial (8 characters) or Bluetooth address (12), else ""
    std::string strParentDevice; // device id of the parent device
    std::string strNode;         // the Linux device node (/dev/ttyUSB0)
    int bUsbSerial = 0;          // the names name a USB serial port or a "(COM" port
    int bModem = 0;              // the description contains "odem"
    int bLocation = 0;           // the location begins with "USB" or "EDL"
    int bBluetooth = 0;          // the friendly name contains "luetooth"
    int nHubNumber = 0;
    int nHubPort = 0;
    int nComNumber = 0;
    int nVendorId = 0;
    int nProductId = 0;
    int nChannel = 0; // 1..4 for product 0x6011, else 0
};

// --- pure rules ---

// The number of a description longer than 6 characters that ends with " (COM<n>)"; 0 otherwise.
[[nodiscard]] int ParseComSuffix(const std::string& description);

// The COM number from the names: a description with "USB Serial Converter" and "COM" gives the
// number after "COM"; else a description with "(COM" the number after it; else the friendly
// name's "(COM" number. 0 when none.
[[nodiscard]] int ParseComNumberFromNames(const std::string& description, const std::string& friendlyName);

// USB ids and serial text of a device path.
struct SPathIds {
    int nVendorId = 0;
    int nProductId = 0;
    std::string strSerial;
    int nChannel = 0; // product 0x6011: 1..4, or -1 when the channel letter cannot be read
};
SPathIds ParseDevicePath(const std::string& path);

// The Bluetooth address in a device id: the sixth "&"-separated part, when longer than 11
// characters and not "000000000000_...", gives its first 12 characters; "" otherwise.
std::string ParseBluetoothAddress(const std::string& deviceId);

// Hub port (the number after "Port_#") and hub number (the number 16 characters after the start
// of "Port_#") of a location text; false when it has no "Port_#".
[[nodiscard]] bool ParseLocation(const std::string& location, int& hubPort, int& hubNumber);

// The kind guesses of a friendly name. kind: 30 modem, -6 plain serial, -4 Bluetooth serial,
// or 0 for no guess; bluetooth: the name names a Bluetooth port.
struct SKindGuess {
    int nKind = 0;
    bool bBluetooth = false;
};
SKindGuess GuessPortKind(const std::string& friendlyName, int vendorId);

// Completes the names of a record and writes what it says into the port records (step by step
// as the enumeration does for every record). managerOpen: the hardware manager is open (no kind
// guesses then). Returns true when the record counts as a port (its name ends in " (COM<n>)" and
// its kind is not below -19). A record whose four-channel converter has no readable channel is
// skipped with a trace.
bool ApplySerInfo(SSerInfo& info, bool managerOpen);

// --- the walk ---

// Empties the list, lists the serial ports, numbers them and updates the port records. Returns
// the number of ports counted by ApplySerInfo. openTest and the two further arguments are
// unused (always 0).
int EnumSerialPorts(std::vector<SSerInfo>& list, int openTest = 0, int reserved1 = 0, int reserved2 = 0);

// What the walk reads of one Linux serial device, before it is turned into an SSerInfo.
struct SLinuxSerialDevice {
    std::string strNode;      // /dev/ttyUSB0
    std::string strSysName;   // ttyUSB0
    std::string strById;      // name below /dev/serial/by-id, or ""
    std::string strProduct;   // USB product text, or ""
    std::string strUsbSerial; // USB serial text, or ""
    std::string strDriver;    // driver of the tty's device (ftdi_sio, cdc_acm, serial8250 ...)
    std::string strUsbPath;   // USB device path ("1-1.4"), or ""
    int nVendorId = 0;
    int nProductId = 0;
    int nInterface = -1; // USB interface number, -1 unknown
    int nBusNumber = 0;
    bool bBluetooth = false; // an rfcomm port
    bool bUsb = false;
};

// Orders found devices: ttyUSB, ttyACM, ttyS, rfcomm, each by its number.
void SortSerialDevices(std::vector<SLinuxSerialDevice>& devices);

// Builds the record the rules read from what udev reported and the COM number.
SSerInfo MakeSerInfo(const SLinuxSerialDevice& device, int comNumber);

struct SDeclaredIdentity;
// A declared identity stands for what udev reports of the device's converter.
void ApplyDeclaredIdentity(SLinuxSerialDevice& device, const SDeclaredIdentity& identity);
// Adds the devices the COM map names by path that udev did not list (pseudo-terminals, network
// serial links, board ports), with their numbers, and lays each declared identity over the
// device of its number.
void AddDeclaredDevices(std::vector<SLinuxSerialDevice>& devices, std::vector<int>& numbers);

// The devices udev (or sysfs) lists: USB and ACM ttys, 8250 ports whose UART type is known, and
// rfcomm ports. Read only; nothing is opened.
std::vector<SLinuxSerialDevice> ListLinuxSerialDevices();
