#pragma once
// A USB weather station behind the HID backend interface: 64 KB of station memory answering
// the station's 8-byte command reports (block reads, the fixed-block write with its
// confirmation, the reset reports). Tests fill the memory (fixed block, ring of 16- or 20-byte
// records), pull the station out and plug it in, and read back what the program wrote.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "phone/WeatherHid.h"

class CFakeHidStation final : public IHidBackend {
public:
    CFakeHidStation(std::uint16_t vendorId = 0x1941, std::uint16_t productId = 0x8021);

    // --- IHidBackend ---
    std::unique_ptr<IHidDevice> Open(std::uint16_t vendorId, std::uint16_t productId) override;
    std::vector<SHidDeviceInfo> Enumerate() override;

    // --- the station's memory ---
    void Poke(int address, std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> Peek(int address, int count) const;
    // The write position the fixed block names (bytes 0x1E, 0x1F).
    void SetPosition(int position);

    // --- the plug ---
    void SetPlugged(bool plugged) { m_plugged = plugged; }

    // A test may change the bytes of a block read before they are sent (address, bytes).
    void SetReadFilter(std::function<void(int, std::vector<std::uint8_t>&)> filter);

    // --- what the program did ---
    int FixedBlockWrites() const { return m_fixedWrites; }
    int Confirms() const { return m_confirms; }
    int Resets() const { return m_resets; }
    int Opens() const { return m_opens; }
    std::vector<int> ReadAddresses() const;

private:
    friend class CFakeHidDevice;
    int Write(std::span<const std::uint8_t> report);
    int Read(std::span<std::uint8_t> buffer);
    void Queue(std::span<const std::uint8_t> bytes);

    const std::uint16_t m_vendorId;
    const std::uint16_t m_productId;
    mutable std::mutex m_lock;
    std::vector<std::uint8_t> m_memory;
    std::deque<std::vector<std::uint8_t>> m_reports; // input reports waiting to be read
    int m_pendingDataReports = 0;                    // data reports of a fixed-block write still to come
    std::vector<std::uint8_t> m_pendingData;
    std::function<void(int, std::vector<std::uint8_t>&)> m_filter;
    std::vector<int> m_readAddresses;
    std::atomic<bool> m_plugged{true};
    std::atomic<int> m_fixedWrites{0};
    std::atomic<int> m_confirms{0};
    std::atomic<int> m_resets{0};
    std::atomic<int> m_opens{0};
};
