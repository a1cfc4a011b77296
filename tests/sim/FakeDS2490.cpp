/*
 * Imitates a DS2490 USB adapter by turning its requests into touches on a simulated 1-Wire bus.
 * Bytes from the host wait in m_out until a block or search takes them, bus answers gather in m_in
 * until In hands them over, and result codes wait in m_results for Status. Vendor, Status, Out and
 * In each go through Fails first, which logs the call and can refuse it before the queues change.
 * A transport from Connect only refers to the fake, which must therefore outlive it.
 */
#include "sim/FakeDS2490.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t ST_SPU = 0x01;
constexpr std::uint8_t ST_12V = 0x04;
constexpr std::uint8_t ST_IDLE = 0x20;
constexpr std::uint8_t RES_NO_PRESENCE = 0x01;
constexpr std::uint8_t RES_SHORT = 0x02;
constexpr std::uint8_t RES_DEVICE_DETECT = 0xA5;
constexpr int kStatusBytes = 16;

// Bits count from the lowest bit of byte 0, so bit 10 is mask 0x04 of byte 1.
bool Bit(std::span<const std::uint8_t> bytes, int i) {
    return (bytes[i / 8] >> (i % 8)) & 1;
}

// Only sets bits and never clears one, so the buffer has to start zeroed.
void Put(std::span<std::uint8_t> bytes, int i, bool on) {
    if (on)
        bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | (1u << (i % 8)));
}

} // namespace

// Holds no state of its own, so all transports of one fake share its queues; the last argument of
// each call is ignored.
class CFakeDS2490Transport final : public IDs2490Transport {
public:
    explicit CFakeDS2490Transport(CFakeDS2490& fake) : m_fake(fake) {}
    bool VendorRequest(int request, int value, int index, int) override { return m_fake.Vendor(request, value, index); }
    int ReadStatus(std::uint8_t* buffer, int size, int) override { return m_fake.Status(buffer, size); }
    int BulkOut(const std::uint8_t* data, int size, int) override { return m_fake.Out(data, size); }
    int BulkIn(std::uint8_t* data, int size, int) override { return m_fake.In(data, size); }

private:
    CFakeDS2490& m_fake;
};

std::unique_ptr<IDs2490Transport> CFakeDS2490::Connect() {
    return std::make_unique<CFakeDS2490Transport>(*this);
}

std::vector<std::pair<int, int>> CFakeDS2490::Requests() const {
    std::vector<std::pair<int, int>> r;
    for (const SFakeUsbCall& c : m_calls)
        if (c.kind == EFakeUsbCall::Vendor)
            r.emplace_back(c.request, c.value);
    return r;
}

// Logs before deciding, so refused calls show up in the record as well.
bool CFakeDS2490::Fails(const SFakeUsbCall& call) {
    m_calls.push_back(call);
    if (m_failWhen && m_failWhen(call))
        return true;
    return m_unplugged || m_failing[static_cast<int>(call.kind)];
}

bool CFakeDS2490::Vendor(int request, int value, int index) {
    if (Fails({EFakeUsbCall::Vendor, request, value, index}))
        return false;
    switch (request) {
    case DS2490_REQ_CONTROL:
        if (value == 0x0000) { // reset device
            m_out.clear();
            m_in.clear();
            m_results.clear();
            m_blockLeft = 0;
            m_pulseEnable = 0;
            SetPullup(false);
        } else if (value == 0x0003) { // halt when idle: ends a pulse
            SetPullup(false);
        }
        return true;
    case DS2490_REQ_MODE:
        if (value == 0x0000) {
            // Setting bit 2 only permits the pull-up, which a later communication command starts;
            // clearing it ends one that is running.
            m_pulseEnable = index;
            if (!(index & 2))
                SetPullup(false);
        }
        return true;
    case DS2490_REQ_COMM:
        Communication(value, index);
        return true;
    default:
        return false;
    }
}

// Tells the bus only about changes, so repeated calls with the same state cause nothing there.
void CFakeDS2490::SetPullup(bool on) {
    if (m_spu != on)
        m_bus.SetStrongPullup(on);
    m_spu = on;
}

void CFakeDS2490::Communication(int value, int index) {
    // Status thus reports the results of the latest command only.
    m_results.clear();
    switch (value) {
    case 0x0021:
    case 0x0029:
        m_in.push_back(m_bus.TouchBit(value == 0x0029) ? 1 : 0);
        break;
    case 0x0053:
    case 0x1053:
        m_in.push_back(m_bus.TouchByte(static_cast<std::uint8_t>(index)));
        // The pull-up starts after the byte has gone over the bus, and only if the mode request
        // enabled it.
        if (value == 0x1053 && (m_pulseEnable & 2))
            SetPullup(true);
        break;
    case 0x0031:
        if (m_pulseEnable & 2)
            SetPullup(true);
        break;
    case 0x084B: {
        ++m_busResets;
        const ESimReset r = m_bus.Reset();
        if (r == ESimReset::Shorted)
            m_results.push_back(RES_SHORT);
        else if (r == ESimReset::NoPresence)
            m_results.push_back(RES_NO_PRESENCE);
        else if (m_detectCode)
            m_results.push_back(RES_DEVICE_DETECT);
        break;
    }
    case 0x0875:
        // The block may start before its data is there: with index 10 and 4 bytes queued, 4 run
        // now and Out continues with the remaining 6.
        m_blockLeft = index;
        RunBlock();
        break;
    case 0x48FD:
        Search(index & 0xFF);
        break;
    default: // durations and other settings: nothing on the wire
        break;
    }
}

void CFakeDS2490::RunBlock() {
    while (m_blockLeft > 0 && !m_out.empty()) {
        m_in.push_back(m_bus.TouchByte(m_out.front()));
        m_out.pop_front();
        --m_blockLeft;
    }
}

// Runs one search pass over the 64 ROM bits. The first 8 queued bytes give the direction to take
// wherever devices disagree; if fewer are queued, the rest stay zero and choose the 0 branch.
void CFakeDS2490::Search(int command) {
    std::uint8_t start[8] = {};
    for (std::uint8_t& b : start) {
        if (m_out.empty())
            break;
        b = m_out.front();
        m_out.pop_front();
    }
    ++m_busResets;
    const ESimReset r = m_bus.Reset();
    if (r == ESimReset::Shorted || r == ESimReset::NoPresence) {
        m_results.push_back(r == ESimReset::Shorted ? RES_SHORT : RES_NO_PRESENCE);
        return;
    }
    m_bus.TouchByte(static_cast<std::uint8_t>(command));
    std::uint8_t reply[16] = {};
    std::span<std::uint8_t> rom(reply, 8), discrepancies(reply + 8, 8);
    for (int i = 0; i < 64; ++i) {
        const bool id = m_bus.TouchBit(true);
        const bool complement = m_bus.TouchBit(true);
        if (id && complement) // nobody answered
            return;
        bool direction = id;
        // Both reads are 0 when devices with a 0 and with a 1 at this bit answer together, so the
        // start ROM decides and the place is noted.
        if (!id && !complement) {
            direction = Bit(std::span<const std::uint8_t>(start, 8), i);
            Put(discrepancies, i, true);
        }
        // Devices whose bit differs from the written direction drop out of the rest of the pass.
        m_bus.TouchBit(direction);
        Put(rom, i, direction);
    }
    bool more = false;
    // A discrepancy where 0 was taken means devices remain on the 1 branch. One at bit 3 answered
    // with 0 gives a 16 byte reply, ROM plus discrepancies; answered with 1, just the 8 ROM bytes.
    for (int i = 0; i < 64; ++i)
        more = more || (Bit(discrepancies, i) && !Bit(rom, i));
    m_in.insert(m_in.end(), reply, reply + (more ? 16 : 8));
}

int CFakeDS2490::Status(std::uint8_t* buffer, int size) {
    if (Fails({EFakeUsbCall::Status, 0, size, 0}))
        return -1;
    std::uint8_t block[32] = {};
    block[8] = static_cast<std::uint8_t>((m_neverIdle ? 0 : ST_IDLE) | (m_spu ? ST_SPU : 0) | (m_volt12 ? ST_12V : 0));
    // The count has to fit one byte, so 300 waiting bytes are reported as 255.
    block[13] = static_cast<std::uint8_t>(std::min<std::size_t>(m_in.size(), 255));
    // At most 16 results follow the 16 fixed bytes, which just fills the block.
    const int results = std::min<int>(static_cast<int>(m_results.size()), 16);
    std::copy_n(m_results.begin(), results, block + kStatusBytes);
    int count = kStatusBytes + results;
    // The hook sees the finished block and may change its length too; a negative count copies
    // nothing and is returned as it is.
    if (m_statusEdit)
        m_statusEdit(block, count);
    count = std::min(count, size);
    std::memcpy(buffer, block, static_cast<std::size_t>(std::max(count, 0)));
    return count;
}

int CFakeDS2490::Out(const std::uint8_t* data, int size) {
    if (Fails({EFakeUsbCall::BulkOut, 0, size, 0}))
        return -1;
    // A limit above 0 forces short writes: the bytes beyond it are not queued, and the return
    // value tells the caller how many were taken.
    if (m_outLimit > 0)
        size = std::min(size, m_outLimit);
    m_out.insert(m_out.end(), data, data + size);
    m_outSizes.push_back(size);
    RunBlock();
    return size;
}

int CFakeDS2490::In(std::uint8_t* data, int size) {
    // An empty queue gives -1 just as a failed call does, not a read of 0 bytes.
    if (Fails({EFakeUsbCall::BulkIn, 0, size, 0}) || m_in.empty())
        return -1;
    int n = std::min<int>(size, static_cast<int>(m_in.size()));
    if (m_inLimit > 0)
        n = std::min(n, m_inLimit);
    std::copy_n(m_in.begin(), n, data);
    m_in.erase(m_in.begin(), m_in.begin() + n);
    // Runs after the bytes left m_in, so an edit alters only what the host sees.
    if (m_dataInEdit)
        m_dataInEdit(std::span<std::uint8_t>(data, static_cast<std::size_t>(n)));
    m_inSizes.push_back(n);
    return n;
}

std::unique_ptr<IDs2490Transport> CFakeDS2490Backend::Open(int usb, std::string& error) {
    // Counts attempts, including those for an unknown adapter.
    ++m_opens;
    const auto it = m_adapters.find(usb);
    if (it == m_adapters.end()) {
        error = "no such adapter";
        return nullptr;
    }
    return it->second->Connect();
}
