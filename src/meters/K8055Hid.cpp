// The K8055 board set on hidapi. A board shows up as HID device 0x10CF:0x5500 + card address
// and talks in 8-byte reports:
//   input:  [0] digital inputs 1..5 at bits 4, 5, 0, 6, 7; [1] status; [2], [3] analog inputs
//           1 and 2; [4..5], [6..7] counters 1 and 2 (16 bits, least significant byte first)
//   output: [0] command; for the command "set outputs" [1] digital outputs, [2], [3] analog
//           outputs 1 and 2
// One output report carries all three outputs, so the last values of each board are shadowed
// here and sent together whenever one of them changes.

#include <hidapi.h>

#include <array>
#include <cstdint>
#include <mutex>

#include "meters/K8055Api.h"

namespace {

constexpr int kBoards = 4;
constexpr std::uint8_t kCommandSetOutputs = 5;
constexpr std::uint8_t kCommandResetCounter1 = 3; // counter 2: the next command
constexpr int kReportTimeoutMs = 50;
constexpr int kInputBitOfChannel[5] = {4, 5, 0, 6, 7};

struct SBoard {
    hid_device* device = nullptr;
    std::array<std::uint8_t, 8> input{};
    int digital = 0;
    int analog[2] = {0, 0};
};

class CK8055Hid final : public IK8055Api {
public:
    int SearchDevices() override {
        int mask = 0;
        hid_device_info* list = hid_enumerate(kK8055VendorId, 0);
        for (hid_device_info* d = list; d; d = d->next) {
            const int address = d->product_id - kK8055ProductId;
            if (address >= 0 && address < kBoards)
                mask |= 1 << address;
        }
        hid_free_enumeration(list);
        return mask;
    }
    int OpenDevice(int address) override {
        if (address < 0 || address >= kBoards)
            return -1;
        SBoard& b = m_boards[address];
        if (b.device)
            hid_close(b.device);
        b = SBoard{};
        b.device = hid_open(kK8055VendorId, static_cast<unsigned short>(kK8055ProductId + address), nullptr);
        return b.device ? address : -1;
    }
    int SetCurrentDevice(int address) override {
        if (address < 0 || address >= kBoards || !m_boards[address].device)
            return -1;
        m_current = address;
        // A board that was pulled out fails its next read: it counts as not reachable.
        std::array<std::uint8_t, 8> report{};
        if (hid_read_timeout(Current().device, report.data(), report.size(), 0) < 0) {
            hid_close(Current().device);
            Current().device = nullptr;
            return -1;
        }
        return address;
    }
    int ReadAnalogChannel(int channel) override {
        if (channel < 1 || channel > 2)
            return 0;
        if (!ReadInput())
            return -1;
        return Current().input[1 + channel];
    }
    int ReadAllDigital() override {
        if (!ReadInput())
            return -1;
        int bits = 0;
        for (int i = 0; i < 5; ++i)
            bits |= ((Current().input[0] >> kInputBitOfChannel[i]) & 1) << i;
        return bits;
    }
    std::uint32_t ReadCounter(int counter) override {
        if (counter < 1 || counter > 2 || !ReadInput())
            return 0;
        const std::size_t at = counter == 1 ? 4 : 6;
        return static_cast<std::uint32_t>(Current().input[at] | (Current().input[at + 1] << 8));
    }
    void ResetCounter(int counter) override {
        if (counter == 1 || counter == 2)
            Send(static_cast<std::uint8_t>(kCommandResetCounter1 + counter - 1));
    }
    void OutputAnalogChannel(int channel, int value) override {
        if (channel < 1 || channel > 2)
            return;
        Current().analog[channel - 1] = value & 0xFF;
        Send(kCommandSetOutputs);
    }
    void WriteAllDigital(int mask) override {
        Current().digital = mask & 0xFF;
        Send(kCommandSetOutputs);
    }
    void CloseDevice() override {
        for (SBoard& b : m_boards) {
            if (b.device)
                hid_close(b.device);
            b = SBoard{};
        }
    }

private:
    SBoard& Current() { return m_boards[m_current]; }
    // A report of the board's inputs within the report time-out; false when none came (the read
    // failed).
    bool ReadInput() {
        if (!Current().device)
            return false;
        return hid_read_timeout(Current().device, Current().input.data(), Current().input.size(), kReportTimeoutMs) > 0;
    }
    void Send(std::uint8_t command) {
        SBoard& b = Current();
        if (!b.device)
            return;
        // Report id 0 first: the boards use no numbered reports.
        const std::array<std::uint8_t, 9> report{0,
                                                 command,
                                                 static_cast<std::uint8_t>(b.digital),
                                                 static_cast<std::uint8_t>(b.analog[0]),
                                                 static_cast<std::uint8_t>(b.analog[1]),
                                                 0,
                                                 0,
                                                 0,
                                                 0};
        hid_write(b.device, report.data(), report.size());
    }

    std::array<SBoard, kBoards> m_boards{};
    int m_current = 0;
};

std::once_flag g_initOnce;
bool g_initialised = false;

} // namespace

IK8055Api& K8055HidApi() {
    static CK8055Hid api;
    return api;
}

int InitK8055Hid() {
    std::call_once(g_initOnce, [] { g_initialised = hid_init() == 0; });
    return g_initialised ? 1 : 0;
}
