/*
 * Plays a weather station at the report level. Open hands out a thin device object that forwards
 * to the station, so commands, replies and memory outlive a handle. Write decodes a command and
 * queues its answer as 8-byte reports, and Read takes these off in order, one per call. The
 * memory, the reply queue and the progress of a fixed-block write share m_lock, while the plug
 * flag and the counters are atomic.
 */
#include "FakeHidStation.h"

#include <algorithm>

class CFakeHidDevice final : public IHidDevice {
public:
    explicit CFakeHidDevice(CFakeHidStation& station) : m_station(station) {}
    int Write(std::span<const std::uint8_t> report) override { return m_station.Write(report); }
    int Read(std::span<std::uint8_t> buffer, int) override { return m_station.Read(buffer); }
    std::string IndexedString(int) override { return "WH1080"; }

private:
    CFakeHidStation& m_station;
};

CFakeHidStation::CFakeHidStation(std::uint16_t vendorId, std::uint16_t productId)
    : m_vendorId(vendorId), m_productId(productId), m_memory(0x10000, 0) {}

// Drops replies nobody read and a half-sent fixed-block write, so a new session starts at a
// command boundary.
std::unique_ptr<IHidDevice> CFakeHidStation::Open(std::uint16_t vendorId, std::uint16_t productId) {
    if (!m_plugged || vendorId != m_vendorId || productId != m_productId)
        return nullptr;
    ++m_opens;
    std::lock_guard lock(m_lock);
    m_reports.clear();
    m_pendingDataReports = 0;
    return std::make_unique<CFakeHidDevice>(*this);
}

std::vector<SHidDeviceInfo> CFakeHidStation::Enumerate() {
    if (!m_plugged)
        return {};
    SHidDeviceInfo info;
    info.wVendorId = m_vendorId;
    info.wProductId = m_productId;
    info.sPath = "fake:0001";
    info.sProduct = "Weather station";
    return {info};
}

// Addresses wrap at 64 KB: two bytes poked at 0xFFFF land at 0xFFFF and 0x0000.
void CFakeHidStation::Poke(int address, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(m_lock);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        m_memory[(static_cast<std::size_t>(address) + i) & 0xFFFF] = bytes[i];
}

std::vector<std::uint8_t> CFakeHidStation::Peek(int address, int count) const {
    std::lock_guard lock(m_lock);
    std::vector<std::uint8_t> out;
    for (int i = 0; i < count; ++i)
        out.push_back(m_memory[static_cast<std::size_t>(address + i) & 0xFFFF]);
    return out;
}

// Stored low byte first: 0x1234 puts 0x34 at 0x1E and 0x12 at 0x1F. Poke takes m_lock itself, so
// it must not be held here.
void CFakeHidStation::SetPosition(int position) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(position & 0xFF),
                                   static_cast<std::uint8_t>((position >> 8) & 0xFF)};
    Poke(0x1E, bytes);
}

void CFakeHidStation::SetReadFilter(std::function<void(int, std::vector<std::uint8_t>&)> filter) {
    std::lock_guard lock(m_lock);
    m_filter = std::move(filter);
}

std::vector<int> CFakeHidStation::ReadAddresses() const {
    std::lock_guard lock(m_lock);
    return m_readAddresses;
}

// The caller holds m_lock. A 32-byte block becomes four reports; a length that is no multiple of 8
// leaves a shorter last one.
void CFakeHidStation::Queue(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); i += 8)
        m_reports.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), i + 8)));
}

int CFakeHidStation::Write(std::span<const std::uint8_t> report) {
    if (!m_plugged)
        return -1;
    if (report.size() < 9 || report[0] != 0)
        return -1;
    const std::span<const std::uint8_t> c = report.subspan(1, 8);
    std::lock_guard lock(m_lock);
    // Checked before the command switch, because data reports carry raw bytes and one starting
    // with 0xA1 would pass for a block read. Four reports of 8 bytes fill addresses 0 to 31, and
    // the single acknowledgement follows the last.
    if (m_pendingDataReports > 0) {
        m_pendingData.insert(m_pendingData.end(), c.begin(), c.end());
        if (--m_pendingDataReports == 0) {
            std::copy(m_pendingData.begin(), m_pendingData.end(), m_memory.begin());
            ++m_fixedWrites;
            const std::uint8_t done[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
            Queue(done);
        }
        return static_cast<int>(report.size());
    }
    switch (c[0]) {
    case 0xA1: {
        // High byte first, unlike the stored position: 0x01, 0x20 reads from 0x0120.
        const int address = (c[1] << 8) | c[2];
        m_readAddresses.push_back(address);
        std::vector<std::uint8_t> block;
        for (int i = 0; i < 32; ++i)
            block.push_back(m_memory[static_cast<std::size_t>(address + i) & 0xFFFF]);
        // Runs with m_lock held, so a filter that calls Poke or Peek on this station would
        // deadlock.
        if (m_filter)
            m_filter(address, block);
        Queue(block);
        break;
    }
    case 0xA0:
        m_pendingDataReports = 4;
        m_pendingData.clear();
        break;
    case 0xA2: {
        ++m_confirms;
        const std::uint8_t answer[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
        Queue(answer);
        break;
    }
    case 0x20:
        ++m_resets;
        break;
    default:
        break;
    }
    return static_cast<int>(report.size());
}

int CFakeHidStation::Read(std::span<std::uint8_t> buffer) {
    if (!m_plugged)
        return -1;
    std::lock_guard lock(m_lock);
    // An empty queue gives 0 at once; the timeout passed to the device is not waited out.
    if (m_reports.empty())
        return 0;
    const std::vector<std::uint8_t> report = std::move(m_reports.front());
    m_reports.pop_front();
    // The report has already left the queue, so what does not fit the buffer is lost.
    const std::size_t n = std::min(buffer.size(), report.size());
    std::copy_n(report.begin(), n, buffer.begin());
    return static_cast<int>(n);
}
