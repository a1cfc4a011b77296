#pragma once
// A simulated 1-Wire bus, driven one time slot at a time by whatever adapter simulator sits in
// front of it (the serial adapter simulator, later the USB one). It knows nothing of adapters:
// the front end asks for a reset, touches bits and switches the strong pull-up.
//
// Devices answer on the wire as their parts do: a reset ends every transaction, then a ROM
// command (Search ROM 0xF0, Alarm Search 0xEC, Match ROM 0x55, Skip ROM 0xCC, Read ROM 0x33)
// selects devices; the selected ones get the function bytes. Read slots are a wired AND of the
// host's bit and every driving device. Data goes least significant bit first.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

using SimRom = std::array<std::uint8_t, 8>;

// Dallas CRC-8 and CRC-16, bit by bit (kept apart from the program's own table code).
std::uint8_t SimCrc8(std::span<const std::uint8_t> bytes);
std::uint16_t SimCrc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);
// A ROM of the family and the 48-bit serial number, with its CRC-8.
SimRom MakeSimRom(std::uint8_t family, std::uint64_t serial);

// The reset results, in the code of the serial adapter's reset reply (bits 0..1).
enum class ESimReset : int { Shorted = 0, Presence = 1, AlarmingPresence = 2, NoPresence = 3 };

class CSimOwDevice {
public:
    explicit CSimOwDevice(const SimRom& rom) : m_rom(rom) {}
    virtual ~CSimOwDevice() = default;
    const SimRom& Rom() const { return m_rom; }
    bool RomBit(int i) const { return (m_rom[i / 8] >> (i % 8)) & 1; }
    // An alarming device takes part in Alarm Search.
    bool Alarming() const { return m_alarm.load(); }
    void SetAlarm(bool on) { m_alarm = on; }

protected:
    friend class CSimOwBus;
    // A reset ended the transaction.
    virtual void OnReset() {}
    // A Match ROM named this device (its last ROM bit went by).
    virtual void OnMatched() {}
    // The host wrote a function byte to this selected device.
    virtual void OnFunctionByte(std::uint8_t) {}
    // The device's bit in a read slot while it has nothing queued (1 = not driving).
    virtual bool IdleSlotBit() { return true; }
    // The strong pull-up was switched on or off.
    virtual void OnStrongPullup(bool) {}
    // Queues reply bytes, sent in the following read slots.
    void Reply(std::span<const std::uint8_t> bytes);
    void ReplyBit(bool bit) { m_out.push_back(bit); }

private:
    enum class EState { RomCommand, Search, Match, ReadRom, Selected, Out };
    SimRom m_rom;
    std::atomic<bool> m_alarm{false};
    std::deque<bool> m_out;
    EState m_state = EState::Out;
    int m_bit = 0;   // bit counter of the ROM phase or the byte being received
    int m_phase = 0; // search: 0 id bit, 1 complement, 2 direction
    std::uint8_t m_byte = 0;
};

// A DS18B20 thermometer. The scratchpad holds 85 °C until the first conversion; the
// configuration byte sets the resolution (9 to 12 bits). A conversion ends when the strong
// pull-up is switched off, or, with read-slot polling, after a few busy (0) slots.
class CSimDS18B20 : public CSimOwDevice {
public:
    explicit CSimDS18B20(std::uint64_t serial) : CSimOwDevice(MakeSimRom(0x28, serial)) {}
    void SetTemperature(double celsius);
    // Scratchpad reads that carried the temperature last set (0 until a conversion took it and
    // the host read it). The host has taken the temperature up once a second read came: the
    // first one's value was handled before its next cycle began.
    int ReadsOfSetTemperature() const;
    // Read slots that return 0 while a polled conversion runs.
    void SetBusySlots(int n) { m_busySlots = n; }
    std::array<std::uint8_t, 9> Scratchpad() const;

protected:
    void OnReset() override;
    void OnFunctionByte(std::uint8_t byte) override;
    bool IdleSlotBit() override;
    void OnStrongPullup(bool on) override;

private:
    void FinishConversion();
    std::atomic<double> m_celsius{20.0};
    mutable std::mutex m_setMutex;
    unsigned m_setCount = 0; // temperatures set so far
    unsigned m_padSet = 0;   // the set whose temperature the scratchpad holds
    int m_readsOfSet = 0;
    std::array<std::uint8_t, 8> m_pad{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10};
    int m_busySlots = 2;
    int m_busyLeft = 0;
    bool m_converting = false;
    bool m_pullupSeen = false;
    int m_writeLeft = 0; // bytes of a Write Scratchpad still to come
};

class CSimOwBus {
public:
    // Devices stay owned by the bus; the returned pointer lives as long as the bus or until the
    // device is removed.
    template <class T, class... A> T* Add(A&&... args) {
        std::lock_guard lock(m_mutex);
        auto d = std::make_unique<T>(std::forward<A>(args)...);
        T* p = d.get();
        m_devices.push_back(std::move(d));
        return p;
    }
    void Remove(const SimRom& rom);
    std::vector<SimRom> Roms() const;

    // Faults: a shorted bus (reset reports it, slots read 0); a bus without presence.
    void SetShorted(bool on) { m_shorted = on; }
    void SetNoPresence(bool on) { m_noPresence = on; }
    // The reset reports an alarming presence pulse.
    void SetAlarmingPresence(bool on) { m_alarmingPresence = on; }

    ESimReset Reset();
    bool TouchBit(bool bit);
    std::uint8_t TouchByte(std::uint8_t byte);
    void SetStrongPullup(bool on);

private:
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<CSimOwDevice>> m_devices;
    std::atomic<bool> m_shorted{false}, m_noPresence{false}, m_alarmingPresence{false};
};
