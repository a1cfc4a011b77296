#pragma once
// The four calls the USB 1-Wire link makes to a DS2490 adapter, and the backend that opens the
// adapter of a USB number. The program's backend runs on libusb (UsbTransportLibusb.cpp); tests
// install a simulated adapter. Every call has a time-out and reports a failure (also an adapter
// that was unplugged) through its result, never by throwing.

#include <cstdint>
#include <memory>
#include <string>

// Vendor request codes.
enum EDs2490Request : int {
    DS2490_REQ_CONTROL = 0,
    DS2490_REQ_COMM = 1,
    DS2490_REQ_MODE = 2,
};

constexpr std::uint8_t DS2490_REQUEST_TYPE = 0x40; // vendor, host to device, device recipient
constexpr std::uint8_t DS2490_EP_STATUS = 0x81;    // interrupt in
constexpr std::uint8_t DS2490_EP_BULK_OUT = 0x02;
constexpr std::uint8_t DS2490_EP_BULK_IN = 0x83;
constexpr int DS2490_STATUS_SIZE = 32;
constexpr int DS2490_USB_TIMEOUT_MS = 1000;

class IDs2490Transport {
public:
    virtual ~IDs2490Transport() = default;
    // A vendor request without data: true when the adapter took it.
    virtual bool VendorRequest(int request, int value, int index, int timeoutMs) = 0;
    // Reads the status block from the interrupt endpoint: the bytes transferred, -1 on failure.
    virtual int ReadStatus(std::uint8_t* buffer, int size, int timeoutMs) = 0;
    // Bulk pipes: the bytes moved, -1 on failure. A bulk read that overflows counts as success.
    virtual int BulkOut(const std::uint8_t* data, int size, int timeoutMs) = 0;
    virtual int BulkIn(std::uint8_t* data, int size, int timeoutMs) = 0;
};

class IDs2490Backend {
public:
    virtual ~IDs2490Backend() = default;
    // Opens the adapter of USB number usb (1..16); null with a reason when it cannot be opened.
    virtual std::unique_ptr<IDs2490Transport> Open(int usb, std::string& error) = 0;
};

// The libusb backend, used while no other is installed.
IDs2490Backend& LibusbDs2490Backend();
// Installs a backend (null: back to libusb); returns the one installed before.
IDs2490Backend* SetDs2490Backend(IDs2490Backend* backend);
IDs2490Backend& Ds2490Backend();
