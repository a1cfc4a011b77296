// The K8061 board set on libusb. A board shows up as USB device 0x10CF:0x8061 + card address;
// interface 0 is claimed (a kernel driver bound to it is detached first) and the board is
// driven with short command packets on its bulk endpoints: one command byte, the channel and
// the value; reads answer with the command byte followed by the data.
//
// OpenDevice hands out the boards in the order of their product ids, one per call, then -1;
// CloseDevices closes all and starts that order again.

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "meters/K8061Api.h"

namespace {

// Length of m_handles; a card address outside 0..7 is rejected before it is used as an index.
constexpr int kUsbBoards = 8;
constexpr unsigned char kEndpointOut = 0x01;
constexpr unsigned char kEndpointIn = 0x81;
// Each bulk transfer waits at most this long, so an Exchange that times out on its read can hold
// m_lock for about twice that.
constexpr unsigned kTimeoutMs = 200;

// Command bytes of the board.
enum : std::uint8_t {
    CMD_READ_ANALOG = 0,
    CMD_OUTPUT_ANALOG = 5,
    CMD_OUTPUT_PWM = 7,
    CMD_READ_DIGITAL = 8,
    CMD_OUTPUT_DIGITAL = 9,
    CMD_POWER_STATUS = 11,
};

// Keeps one libusb handle per card address. Init must have succeeded before OpenDevice can find
// anything. Every public call takes m_lock itself; ListBoards and Transfer take no lock and rely
// on their callers holding it, because the mutex is not recursive.
class CK8061Usb final : public IK8061Api {
public:
    int OpenDevice() override {
        std::lock_guard lock(m_lock);
        if (!m_context)
            return -1;
        // The bus is listed once per round. Later calls only work through m_pending, so a board
        // plugged in meanwhile is not seen until CloseDevices clears m_listed.
        if (!m_listed) {
            m_pending = ListBoards();
            m_listed = true;
        }
        while (!m_pending.empty()) {
            const int address = m_pending.front();
            // The address leaves the queue before the open is tried, so a board that fails is
            // skipped for this round and the loop cannot stall on it.
            m_pending.erase(m_pending.begin());
            libusb_device_handle* handle = libusb_open_device_with_vid_pid(
                m_context, kK8061VendorId, static_cast<std::uint16_t>(kK8061ProductId + address));
            if (!handle)
                continue;
            // Must come before the claim, which fails while a kernel driver holds the interface.
            // The detach result is not checked, since a failed detach shows up in the claim.
            if (libusb_kernel_driver_active(handle, 0) == 1)
                libusb_detach_kernel_driver(handle, 0);
            if (libusb_claim_interface(handle, 0) != 0) {
                libusb_close(handle);
                continue;
            }
            // Only a claimed handle is stored, so a non-null entry means the board is ready for
            // transfers.
            m_handles[address] = handle;
            return address;
        }
        return -1;
    }
    bool PowerGood(int address) override {
        // Zero-filled, and a failed exchange also ends the && early, so no answer counts as no
        // power.
        std::array<std::uint8_t, 2> reply{};
        return Exchange(address, {CMD_POWER_STATUS, 0, 0, 0}, reply) && reply[1] != 0;
    }
    bool Connected(int address) override {
        std::lock_guard lock(m_lock);
        return address >= 0 && address < kUsbBoards && m_handles[address] != nullptr;
    }
    int ReadAnalogChannel(int address, int channel) override {
        std::array<std::uint8_t, 3> reply{};
        if (!Exchange(address, {CMD_READ_ANALOG, static_cast<std::uint8_t>(channel), 0, 0}, reply))
            return -1;
        // Joins a 10-bit reading from the low byte and two high bits: 0x34 and 0x02 give 0x234 =
        // 564. The result is 0..1023, which keeps -1 free as the failure value.
        return reply[1] | ((reply[2] & 0x03) << 8);
    }
    void OutputAnalogChannel(int address, int channel, int value) override {
        Send(address, {CMD_OUTPUT_ANALOG, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(value), 0});
    }
    void OutputPWM(int address, int value) override {
        // The PWM value goes out as 10 bits, low byte first: 700 = 0x2BC is sent as 0xBC, 0x02.
        Send(address, {CMD_OUTPUT_PWM, 0, static_cast<std::uint8_t>(value & 0xFF),
                       static_cast<std::uint8_t>((value >> 8) & 0x03)});
    }
    int ReadAllDigital(int address) override {
        std::array<std::uint8_t, 2> reply{};
        // One bit per input, 0..255; -1 means the exchange failed and must not be taken as a mask,
        // where it would read as all inputs on.
        return Exchange(address, {CMD_READ_DIGITAL, 0, 0, 0}, reply) ? reply[1] : -1;
    }
    void OutputAllDigital(int address, int mask) override {
        Send(address, {CMD_OUTPUT_DIGITAL, static_cast<std::uint8_t>(mask), 0, 0});
    }
    void CloseDevices() override {
        std::lock_guard lock(m_lock);
        for (auto& handle : m_handles) {
            if (!handle)
                continue;
            libusb_release_interface(handle, 0);
            libusb_close(handle);
            // The loop variable is a reference, so this clears the slot itself and a second
            // CloseDevices finds nothing to close.
            handle = nullptr;
        }
        m_listed = false;
        m_pending.clear();
    }

    bool Init() {
        std::lock_guard lock(m_lock);
        // An existing context is kept, so repeated calls are harmless, and a call after a failure
        // tries again.
        if (!m_context && libusb_init(&m_context) != 0)
            m_context = nullptr;
        return m_context != nullptr;
    }

private:
    std::vector<int> ListBoards() {
        std::vector<int> addresses;
        libusb_device** list = nullptr;
        // A negative count is an error code; the loop then does not run and list stays null.
        const ssize_t count = libusb_get_device_list(m_context, &list);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != kK8061VendorId)
                continue;
            const int address = d.idProduct - kK8061ProductId;
            if (address >= 0 && address < kUsbBoards)
                addresses.push_back(address);
        }
        // The 1 also drops the reference on each device, which is fine because only addresses are
        // kept, not device pointers.
        if (list)
            libusb_free_device_list(list, 1);
        // Sorting gives the order in which boards are handed out. Two boards set to the same
        // address collapse into one entry, as there is one handle slot per address.
        std::sort(addresses.begin(), addresses.end());
        addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
        return addresses;
    }

    // A transfer that finds the board gone closes it: Connected is false from then on.
    bool Transfer(int address, unsigned char endpoint, std::uint8_t* data, int length) {
        if (address < 0 || address >= kUsbBoards || !m_handles[address])
            return false;
        int done = 0;
        const int result = libusb_bulk_transfer(m_handles[address], endpoint, data, length, &done, kTimeoutMs);
        // Only a vanished device gives up its handle. After a timeout or another error the handle
        // stays open and the next call tries again.
        if (result == LIBUSB_ERROR_NO_DEVICE) {
            libusb_close(m_handles[address]);
            m_handles[address] = nullptr;
        }
        // A short transfer counts as a failure too, so callers never use a partly filled reply.
        return result == 0 && done == length;
    }
    bool Send(int address, std::array<std::uint8_t, 4> command) {
        std::lock_guard lock(m_lock);
        return Transfer(address, kEndpointOut, command.data(), static_cast<int>(command.size()));
    }
    template <std::size_t N>
    bool Exchange(int address, std::array<std::uint8_t, 4> command, std::array<std::uint8_t, N>& reply) {
        // Held across both transfers, so another thread cannot slip its command between this one
        // and its answer. The echoed command byte must match, which rejects an answer that belongs
        // to a different command.
        std::lock_guard lock(m_lock);
        return Transfer(address, kEndpointOut, command.data(), static_cast<int>(command.size())) &&
               Transfer(address, kEndpointIn, reply.data(), static_cast<int>(N)) && reply[0] == command[0];
    }

    std::mutex m_lock;
    libusb_context* m_context = nullptr;
    std::array<libusb_device_handle*, kUsbBoards> m_handles{};
    std::vector<int> m_pending;
    bool m_listed = false;
};

// A function-local static is built on first use, and both the api getter and InitK8061Usb reach
// the same object through it.
CK8061Usb& Board() {
    static CK8061Usb api;
    return api;
}

} // namespace

IK8061Api& K8061UsbApi() {
    return Board();
}

int InitK8061Usb() {
    return Board().Init() ? 1 : 0;
}
