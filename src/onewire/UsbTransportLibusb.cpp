// The DS2490 transport on libusb-1.0. Every open adapter has its own libusb context, so nothing
// of libusb (no event thread, no handle) stays behind once an adapter is closed or could not be
// opened.
#include <libusb.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "onewire/UsbDeviceChoice.h"
#include "onewire/UsbTransport.h"

namespace {

constexpr int DS2490_INTERFACE = 0;

// Takes over a context and a handle whose interface is already claimed. Copying is deleted because
// a second owner would close both twice.
class CLibusbTransport final : public IDs2490Transport {
public:
    CLibusbTransport(libusb_context* context, libusb_device_handle* handle) : m_context(context), m_handle(handle) {}
    ~CLibusbTransport() override {
        // The order matters: the release needs the open handle, and the handle must be closed
        // before its context ends.
        libusb_release_interface(m_handle, DS2490_INTERFACE);
        libusb_close(m_handle); // the kernel driver comes back on its own (auto detach)
        libusb_exit(m_context);
    }
    CLibusbTransport(const CLibusbTransport&) = delete;
    CLibusbTransport& operator=(const CLibusbTransport&) = delete;

    bool VendorRequest(int request, int value, int index, int timeoutMs) override {
        // The request has no data stage, so success is a transfer of 0 bytes. That is why the test
        // is >= 0: libusb errors are negative.
        return libusb_control_transfer(m_handle, DS2490_REQUEST_TYPE, static_cast<std::uint8_t>(request),
                                       static_cast<std::uint16_t>(value), static_cast<std::uint16_t>(index), nullptr, 0,
                                       static_cast<unsigned>(timeoutMs)) >= 0;
    }
    int ReadStatus(std::uint8_t* buffer, int size, int timeoutMs) override {
        int moved = 0;
        const int rc = libusb_interrupt_transfer(m_handle, DS2490_EP_STATUS, buffer, size, &moved,
                                                 static_cast<unsigned>(timeoutMs));
        // On an overflow the count libusb stored in moved is still returned. Every other error, a
        // time-out included, gives -1 even if some bytes had arrived.
        return rc == 0 || rc == LIBUSB_ERROR_OVERFLOW ? moved : -1;
    }
    int BulkOut(const std::uint8_t* data, int size, int timeoutMs) override {
        int moved = 0;
        // libusb takes a non-const buffer for both directions; it does not write an OUT buffer.
        const int rc = libusb_bulk_transfer(m_handle, DS2490_EP_BULK_OUT, const_cast<std::uint8_t*>(data), size, &moved,
                                            static_cast<unsigned>(timeoutMs));
        // Unlike the read side, no error keeps its count here: after a time-out halfway the caller
        // gets -1 and cannot tell how much went out.
        return rc == 0 ? moved : -1;
    }
    int BulkIn(std::uint8_t* data, int size, int timeoutMs) override {
        int moved = 0;
        const int rc =
            libusb_bulk_transfer(m_handle, DS2490_EP_BULK_IN, data, size, &moved, static_cast<unsigned>(timeoutMs));
        return rc == 0 || rc == LIBUSB_ERROR_OVERFLOW ? moved : -1;
    }

private:
    libusb_context* m_context;
    libusb_device_handle* m_handle;
};

SUsbDevicePlace PlaceOf(libusb_device* device) {
    SUsbDevicePlace place;
    place.bus = libusb_get_bus_number(device);
    // USB allows at most 7 ports in a path, so 8 entries are enough. A result of 0 or an error
    // leaves place.ports empty.
    std::uint8_t ports[8];
    const int n = libusb_get_port_numbers(device, ports, sizeof ports);
    if (n > 0)
        place.ports.assign(ports, ports + n);
    return place;
}

std::vector<SUsbAltSetting> AltSettingsOf(libusb_device* device) {
    std::vector<SUsbAltSetting> settings;
    libusb_config_descriptor* config = nullptr;
    // Reads the descriptor without opening the device. If there is no active configuration, the
    // caller gets an empty list and not an error.
    if (libusb_get_active_config_descriptor(device, &config) != 0 || !config)
        return settings;
    if (config->bNumInterfaces > DS2490_INTERFACE) {
        const libusb_interface& itf = config->interface[DS2490_INTERFACE];
        for (int a = 0; a < itf.num_altsetting; ++a) {
            const libusb_interface_descriptor& d = itf.altsetting[a];
            SUsbAltSetting s;
            s.number = d.bAlternateSetting;
            for (int e = 0; e < d.bNumEndpoints; ++e)
                s.endpoints.push_back({d.endpoint[e].bEndpointAddress, d.endpoint[e].bmAttributes});
            settings.push_back(std::move(s));
        }
    }
    // The numbers and endpoints were copied into settings, so nothing returned points into the
    // descriptor freed here.
    libusb_free_config_descriptor(config);
    return settings;
}

class CLibusbBackend final : public IDs2490Backend {
public:
    std::unique_ptr<IDs2490Transport> Open(int usb, std::string& error) override {
        libusb_context* context = nullptr;
        if (libusb_init(&context) != 0) {
            error = "libusb_init failed";
            return nullptr;
        }
        // Until the transport exists, the context belongs to this method, so a failed open has to
        // end it here. On success both pass to the transport.
        libusb_device_handle* handle = OpenNth(context, usb, error);
        if (!handle) {
            libusb_exit(context);
            return nullptr;
        }
        return std::make_unique<CLibusbTransport>(context, handle);
    }

private:
    static libusb_device_handle* OpenNth(libusb_context* context, int usb, std::string& error) {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        if (count < 0) {
            // A negative count is itself the libusb error code, and no list has to be freed.
            error = libusb_error_name(static_cast<int>(count));
            return nullptr;
        }
        std::vector<libusb_device*> adapters;
        std::vector<SUsbDevicePlace> places;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor desc{};
            if (libusb_get_device_descriptor(list[i], &desc) == 0 && desc.idVendor == DS2490_VENDOR_ID &&
                desc.idProduct == DS2490_PRODUCT_ID) {
                // Both vectors grow together, so an index into places, as found in order, also
                // picks the device in adapters.
                adapters.push_back(list[i]);
                places.push_back(PlaceOf(list[i]));
            }
        }
        libusb_device_handle* handle = nullptr;
        const std::vector<std::size_t> order = OrderUsbDevices(places);
        // usb counts from 1 in the sorted order. With two adapters and order {1, 0}, usb 1 opens
        // adapters[1], while usb 0 and usb 3 are refused.
        if (usb < 1 || static_cast<std::size_t>(usb) > order.size())
            error = "no such adapter";
        else
            handle = OpenAdapter(adapters[order[static_cast<std::size_t>(usb - 1)]], error);
        // The entries of adapters are borrowed from this list, so it is freed only after the open.
        // The open handle keeps a reference of its own to its device.
        libusb_free_device_list(list, 1);
        return handle;
    }

    static libusb_device_handle* OpenAdapter(libusb_device* device, std::string& error) {
        // Chosen before the open, so a device without a usable setting is never opened or detached
        // from its kernel driver.
        const std::optional<int> alt = ChooseDs2490AltSetting(AltSettingsOf(device));
        if (!alt) {
            error = "no alternate setting with the adapter's endpoints";
            return nullptr;
        }
        libusb_device_handle* handle = nullptr;
        int rc = libusb_open(device, &handle);
        if (rc != 0) {
            error = libusb_error_name(rc);
            return nullptr;
        }
        // Must come before the claim, which is what detaches the driver. The result is ignored:
        // where this is not supported, a busy interface shows up as an error of the claim.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        rc = libusb_claim_interface(handle, DS2490_INTERFACE);
        if (rc == 0) {
            // libusb sets an alternate setting only on a claimed interface. If that fails, the
            // claim is undone before the handle is closed below.
            rc = libusb_set_interface_alt_setting(handle, DS2490_INTERFACE, *alt);
            if (rc != 0)
                libusb_release_interface(handle, DS2490_INTERFACE);
        }
        if (rc != 0) {
            error = libusb_error_name(rc);
            libusb_close(handle);
            return nullptr;
        }
        return handle;
    }
};

CLibusbBackend g_libusbBackend;
std::atomic<IDs2490Backend*> g_backend{nullptr};

} // namespace

IDs2490Backend& LibusbDs2490Backend() {
    return g_libusbBackend;
}

// Returns the backend set before, so a caller can put it back; nullptr selects libusb again. Only
// the pointer is stored, so the object must outlive its use.
IDs2490Backend* SetDs2490Backend(IDs2490Backend* backend) {
    return g_backend.exchange(backend, std::memory_order_acq_rel);
}

IDs2490Backend& Ds2490Backend() {
    // The acquire pairs with the exchange above: a thread that sees a new pointer also sees the
    // object behind it fully built.
    IDs2490Backend* b = g_backend.load(std::memory_order_acquire);
    return b ? *b : g_libusbBackend;
}
