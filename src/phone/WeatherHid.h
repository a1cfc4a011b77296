#pragma once
// The HID access of the USB weather station: a device interface (write an output report, read
// an input report with a time-out) and a backend that opens devices by vendor and product id and
// lists them. The program uses hidapi; tests install a fake backend. The hidapi library is
// shared with the USB I/O boards: ReleaseHidLibrary() runs once at program end.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class IHidDevice {
public:
    virtual ~IHidDevice() = default;
    // Writes one output report (report id first): the bytes written, or -1.
    virtual int Write(std::span<const std::uint8_t> report) = 0;
    // Reads one input report, waiting at most timeoutMs: the bytes read, 0 on time-out, -1 on error.
    virtual int Read(std::span<std::uint8_t> buffer, int timeoutMs) = 0;
    // Indexed string of the device ("" when it has none).
    virtual std::string IndexedString(int index) = 0;
};

struct SHidDeviceInfo {
    std::uint16_t wVendorId = 0;
    std::uint16_t wProductId = 0;
    std::string sPath;
    std::string sSerial;
    std::string sManufacturer;
    std::string sProduct;
    std::uint16_t wRelease = 0;
    int nInterface = -1;
};

class IHidBackend {
public:
    virtual ~IHidBackend() = default;
    // Opens the first device with the ids in blocking mode; null when none opens.
    virtual std::unique_ptr<IHidDevice> Open(std::uint16_t vendorId, std::uint16_t productId) = 0;
    virtual std::vector<SHidDeviceInfo> Enumerate() = 0;
};

// The backend in use (hidapi unless a test installed another).
IHidBackend& HidBackend();
// Installs a backend (null restores hidapi); returns the previous one. Only while no HID
// operation runs.
IHidBackend* SetHidBackend(IHidBackend* backend);
// Releases the hidapi library at program end (after every HID user has ended).
void ReleaseHidLibrary();
