/*
 * Wraps hidapi handles in IHidDevice objects and chooses the backend that opens and lists them.
 * Callers go through HidBackend(); the hidapi backend initialises the library on its first Open or
 * Enumerate. Each device object owns its handle and closes it when destroyed, so devices must be
 * gone before ReleaseHidLibrary() runs.
 */
#include "phone/WeatherHid.h"

#include <atomic>
#include <cwchar>
#include <mutex>

#include <hidapi.h>

namespace {

// Characters from 0x80 up become '?', so "Gerät" gives "Ger?t"; a null pointer, which hidapi may
// deliver for a missing string, gives "".
std::string Narrow(const wchar_t* text) {
    std::string out;
    if (!text)
        return out;
    for (; *text; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

std::once_flag g_hidInit;
bool g_hidReady = false;

bool InitHid() {
    // The result of this single hid_init call is kept, so a failure is not retried later in the
    // run.
    std::call_once(g_hidInit, [] { g_hidReady = hid_init() == 0; });
    return g_hidReady;
}

class CHidapiDevice final : public IHidDevice {
public:
    explicit CHidapiDevice(hid_device* device) : m_device(device) {}
    ~CHidapiDevice() override { hid_close(m_device); }
    CHidapiDevice(const CHidapiDevice&) = delete;
    CHidapiDevice& operator=(const CHidapiDevice&) = delete;

    int Write(std::span<const std::uint8_t> report) override {
        return hid_write(m_device, report.data(), report.size());
    }
    int Read(std::span<std::uint8_t> buffer, int timeoutMs) override {
        return hid_read_timeout(m_device, buffer.data(), buffer.size(), timeoutMs);
    }
    std::string IndexedString(int index) override {
        wchar_t text[256] = {};
        // A limit of 255 leaves the last of the 256 zeroed characters as terminator.
        if (hid_get_indexed_string(m_device, index, text, 255) != 0)
            return {};
        return Narrow(text);
    }

private:
    hid_device* m_device;
};

class CHidapiBackend final : public IHidBackend {
public:
    std::unique_ptr<IHidDevice> Open(std::uint16_t vendorId, std::uint16_t productId) override {
        if (!InitHid())
            return nullptr;
        hid_device* device = hid_open(vendorId, productId, nullptr);
        if (!device)
            return nullptr;
        hid_set_nonblocking(device, 0);
        return std::make_unique<CHidapiDevice>(device);
    }
    std::vector<SHidDeviceInfo> Enumerate() override {
        std::vector<SHidDeviceInfo> list;
        if (!InitHid())
            return list;
        // Ids of 0 match every HID device. The list belongs to hidapi, so its strings are copied
        // before it is freed below.
        hid_device_info* all = hid_enumerate(0, 0);
        for (const hid_device_info* d = all; d; d = d->next) {
            SHidDeviceInfo info;
            info.wVendorId = d->vendor_id;
            info.wProductId = d->product_id;
            info.sPath = d->path ? d->path : "";
            info.sSerial = Narrow(d->serial_number);
            info.sManufacturer = Narrow(d->manufacturer_string);
            info.sProduct = Narrow(d->product_string);
            info.wRelease = d->release_number;
            info.nInterface = d->interface_number;
            list.push_back(std::move(info));
        }
        hid_free_enumeration(all);
        return list;
    }
};

CHidapiBackend g_hidapi;
std::atomic<IHidBackend*> g_backend{nullptr};

} // namespace

IHidBackend& HidBackend() {
    IHidBackend* backend = g_backend.load();
    return backend ? *backend : g_hidapi;
}

IHidBackend* SetHidBackend(IHidBackend* backend) {
    IHidBackend* previous = g_backend.exchange(backend);
    // Returns the hidapi backend instead of null, so the result can be dereferenced or passed back
    // to restore it.
    return previous ? previous : &g_hidapi;
}

void ReleaseHidLibrary() {
    if (g_hidReady)
        hid_exit();
}
