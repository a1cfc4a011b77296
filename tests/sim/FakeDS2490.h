#pragma once
// A simulated DS2490 USB 1-Wire adapter behind the transport interface of the USB link. It keeps
// the adapter's status block (flags, communication and read buffer counts, result codes), takes
// the vendor requests the link sends and runs each 1-Wire command on a simulated bus, so every
// simulated device answers through the USB link as it does through the serial one.
//
// Commands are executed at once: the adapter is idle again whenever its status is read, unless
// a fault says otherwise. Result codes stay in the status block until the next command.
// One test thread drives a fake at a time.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "onewire/UsbTransport.h"
#include "sim/SimOwBus.h"

enum class EFakeUsbCall { Vendor, Status, BulkOut, BulkIn };

// One call the link made. For vendor requests request/value/index; for bulk calls value is the
// byte count asked for.
struct SFakeUsbCall {
    EFakeUsbCall kind = EFakeUsbCall::Vendor;
    int request = 0;
    int value = 0;
    int index = 0;
};

class CFakeDS2490 {
public:
    explicit CFakeDS2490(CSimOwBus& bus) : m_bus(bus) {}

    // A transport on this adapter, as the backend hands it to the link.
    std::unique_ptr<IDs2490Transport> Connect();

    // Faults.
    void SetNeverIdle(bool on) { m_neverIdle = on; }
    void SetUnplugged(bool on) { m_unplugged = on; } // every call fails as for a device that is gone
    void SetEndpointFailure(EFakeUsbCall kind, bool on) { m_failing[static_cast<int>(kind)] = on; }
    // Fails the calls for which the predicate holds (it may also switch faults on).
    void SetFailWhen(std::function<bool(const SFakeUsbCall&)> predicate) { m_failWhen = std::move(predicate); }
    // Edits each status block before the link sees it (byte count in/out).
    void SetStatusEdit(std::function<void(std::uint8_t* status, int& count)> edit) { m_statusEdit = std::move(edit); }
    // Edits the bytes of each bulk read before the link sees them.
    void SetDataInEdit(std::function<void(std::span<std::uint8_t>)> edit) { m_dataInEdit = std::move(edit); }
    // Reports the device-detect result code 0xA5 after a reset with presence.
    void SetDeviceDetectCode(bool on) { m_detectCode = on; }
    void SetVolt12(bool on) { m_volt12 = on; }
    // Bulk transfers move at most this many bytes (0: no limit).
    void SetBulkOutLimit(int n) { m_outLimit = n; }
    void SetBulkInLimit(int n) { m_inLimit = n; }

    const std::vector<SFakeUsbCall>& Calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }
    // Vendor requests (request, value) seen, in order.
    std::vector<std::pair<int, int>> Requests() const;
    // Sizes of the bulk writes and reads that succeeded.
    std::vector<int> BulkOutSizes() const { return m_outSizes; }
    std::vector<int> BulkInSizes() const { return m_inSizes; }
    int OneWireResets() const { return m_busResets; }
    bool StrongPullup() const { return m_spu; }

private:
    friend class CFakeDS2490Transport;
    bool Fails(const SFakeUsbCall& call);
    bool Vendor(int request, int value, int index);
    int Status(std::uint8_t* buffer, int size);
    int Out(const std::uint8_t* data, int size);
    int In(std::uint8_t* data, int size);
    void Communication(int value, int index);
    void RunBlock();
    void Search(int command);
    void SetPullup(bool on);

    CSimOwBus& m_bus;
    bool m_neverIdle = false;
    bool m_unplugged = false;
    bool m_failing[4] = {};
    bool m_detectCode = false;
    bool m_volt12 = false;
    int m_outLimit = 0;
    int m_inLimit = 0;
    std::function<bool(const SFakeUsbCall&)> m_failWhen;
    std::function<void(std::uint8_t*, int&)> m_statusEdit;
    std::function<void(std::span<std::uint8_t>)> m_dataInEdit;

    std::vector<SFakeUsbCall> m_calls;
    std::vector<int> m_outSizes, m_inSizes;
    std::deque<std::uint8_t> m_out; // data-out pipe, not yet used by a command
    std::deque<std::uint8_t> m_in;  // data-in pipe
    std::vector<std::uint8_t> m_results;
    int m_blockLeft = 0; // bytes of the running block command still to come
    int m_pulseEnable = 0;
    bool m_spu = false;
    int m_busResets = 0;
};

// Hands out the fakes by USB number while it lives (installed as the link's backend).
class CFakeDS2490Backend final : public IDs2490Backend {
public:
    CFakeDS2490Backend() { m_previous = SetDs2490Backend(this); }
    ~CFakeDS2490Backend() override { SetDs2490Backend(m_previous); }
    CFakeDS2490Backend(const CFakeDS2490Backend&) = delete;
    CFakeDS2490Backend& operator=(const CFakeDS2490Backend&) = delete;

    void Plug(int usb, CFakeDS2490& adapter) { m_adapters[usb] = &adapter; }
    void Unplug(int usb) { m_adapters.erase(usb); }
    int Opens() const { return m_opens; }

    std::unique_ptr<IDs2490Transport> Open(int usb, std::string& error) override;

private:
    IDs2490Backend* m_previous = nullptr;
    std::map<int, CFakeDS2490*> m_adapters;
    int m_opens = 0;
};
