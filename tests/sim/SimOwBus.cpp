/*
 * Simulates the bus slot by slot. Reset puts the devices at the start of a transaction, TouchBit
 * moves each one through its ROM command to Selected or Out, and a selected device collects host
 * bits into function bytes or sends the bits queued by Reply. The thermometer builds on those
 * hooks: a conversion fills its scratchpad, and a later read queues it. The bus calls the hooks
 * with m_mutex held, so a hook must not call back into the bus.
 */
#include "SimOwBus.h"

#include <algorithm>
#include <cmath>

// Each byte goes in lowest bit first, the order of the wire, so the polynomial is used in its
// reflected form 0x8C. The single byte 0x01 gives 0x5E.
std::uint8_t SimCrc8(std::span<const std::uint8_t> bytes) {
    std::uint8_t crc = 0;
    for (std::uint8_t b : bytes)
        for (int i = 0; i < 8; ++i, b >>= 1) {
            const bool mix = (crc ^ b) & 1;
            crc >>= 1;
            if (mix)
                crc ^= 0x8C;
        }
    return crc;
}

// Passing an earlier result as crc continues that run. The value is returned as computed; callers
// that send it inverted do the inversion themselves.
std::uint16_t SimCrc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    for (std::uint8_t b : bytes)
        for (int i = 0; i < 8; ++i, b >>= 1) {
            const bool mix = (crc ^ b) & 1;
            crc >>= 1;
            if (mix)
                crc ^= 0xA001;
        }
    return crc;
}

SimRom MakeSimRom(std::uint8_t family, std::uint64_t serial) {
    SimRom rom{family};
    // The serial goes in low byte first and bits above 48 are dropped: 0x123456 gives rom[1] =
    // 0x56, rom[2] = 0x34, rom[3] = 0x12.
    for (int i = 1; i <= 6; ++i)
        rom[i] = static_cast<std::uint8_t>(serial >> (8 * (i - 1)));
    rom[7] = SimCrc8(std::span(rom).first(7));
    return rom;
}

void CSimOwDevice::Reply(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes)
        for (int i = 0; i < 8; ++i)
            m_out.push_back((b >> i) & 1);
}

// --- DS18B20 ---

std::array<std::uint8_t, 9> CSimDS18B20::Scratchpad() const {
    std::array<std::uint8_t, 9> pad{};
    std::copy(m_pad.begin(), m_pad.end(), pad.begin());
    pad[8] = SimCrc8(m_pad);
    return pad;
}

void CSimDS18B20::SetTemperature(double celsius) {
    std::lock_guard lock(m_setMutex);
    m_celsius = celsius;
    // The new count marks the scratchpad as out of date until a conversion copies it to m_padSet,
    // so reads of an older value are not counted.
    ++m_setCount;
    m_readsOfSet = 0;
}

int CSimDS18B20::ReadsOfSetTemperature() const {
    std::lock_guard lock(m_setMutex);
    return m_readsOfSet;
}

void CSimDS18B20::OnReset() {
    // A reset cuts a Write Scratchpad short, keeping the bytes already stored. A running
    // conversion goes on.
    m_writeLeft = 0;
}

void CSimDS18B20::OnFunctionByte(std::uint8_t byte) {
    if (m_writeLeft > 0) {
        // Write Scratchpad: TH, TL, configuration (only the resolution bits are writable).
        const int at = 5 - m_writeLeft;
        m_pad[at] = at == 4 ? static_cast<std::uint8_t>((byte & 0x60) | 0x1F) : byte;
        --m_writeLeft;
        return;
    }
    if (m_converting)
        return; // the host is polling with read slots
    switch (byte) {
    case 0x44: // Convert T
        m_converting = true;
        m_busyLeft = m_busySlots;
        m_pullupSeen = false;
        break;
    case 0xBE: { // Read Scratchpad
        const auto pad = Scratchpad();
        Reply(pad);
        std::lock_guard lock(m_setMutex);
        if (m_padSet == m_setCount)
            ++m_readsOfSet;
        break;
    }
    case 0x4E: // Write Scratchpad
        m_writeLeft = 3;
        break;
    default:
        break;
    }
}

bool CSimDS18B20::IdleSlotBit() {
    if (!m_converting)
        return true;
    // With two busy slots the host reads 0, 0 and then 1; the slot that returns 1 also completes
    // the conversion.
    if (m_busyLeft > 0) {
        --m_busyLeft;
        return false;
    }
    FinishConversion();
    return true;
}

void CSimDS18B20::OnStrongPullup(bool on) {
    if (!m_converting)
        return;
    // Switching off counts after a switch-on seen since Convert T, which clears the flag.
    if (on)
        m_pullupSeen = true;
    else if (m_pullupSeen)
        FinishConversion();
}

void CSimDS18B20::FinishConversion() {
    m_converting = false;
    const int resolution = (m_pad[4] >> 5) & 3; // 0 = 9 bits .. 3 = 12 bits
    double celsius = 0;
    {
        // Temperature and count are taken under one lock, so a SetTemperature in between cannot
        // mark the old value as the new one.
        std::lock_guard lock(m_setMutex);
        celsius = m_celsius.load();
        m_padSet = m_setCount;
    }
    int raw = static_cast<int>(std::lround(celsius * 16.0));
    // Clears the bits below the resolution. 21.37 °C gives raw 342; at 9 bits the mask clears
    // three bits and leaves 336, which is 21.0 °C.
    raw &= ~((1 << (3 - resolution)) - 1);
    m_pad[0] = static_cast<std::uint8_t>(raw & 0xFF);
    m_pad[1] = static_cast<std::uint8_t>((raw >> 8) & 0xFF);
    // The shift rounds down, so -0.5 °C compares as -1. With the initial limits of 75 and 70,
    // whole degrees from 71 to 74 raise no alarm.
    const int whole = static_cast<std::int16_t>(raw) >> 4;
    SetAlarm(whole >= static_cast<std::int8_t>(m_pad[2]) || whole <= static_cast<std::int8_t>(m_pad[3]));
}

// --- bus ---

void CSimOwBus::Remove(const SimRom& rom) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_devices, [&](const auto& d) { return d->Rom() == rom; });
}

std::vector<SimRom> CSimOwBus::Roms() const {
    std::lock_guard lock(m_mutex);
    std::vector<SimRom> roms;
    for (const auto& d : m_devices)
        roms.push_back(d->Rom());
    return roms;
}

ESimReset CSimOwBus::Reset() {
    std::lock_guard lock(m_mutex);
    const bool answer = !m_shorted && !m_noPresence;
    for (const auto& d : m_devices) {
        d->m_out.clear();
        // On a shorted bus or one without presence the devices stay out until a later reset, so
        // they ignore the ROM command.
        d->m_state = answer ? CSimOwDevice::EState::RomCommand : CSimOwDevice::EState::Out;
        d->m_bit = 0;
        d->m_byte = 0;
        d->m_phase = 0;
        d->OnReset();
    }
    if (m_shorted)
        return ESimReset::Shorted;
    if (m_noPresence || m_devices.empty())
        return ESimReset::NoPresence;
    return m_alarmingPresence ? ESimReset::AlarmingPresence : ESimReset::Presence;
}

bool CSimOwBus::TouchBit(bool hostBit) {
    using S = CSimOwDevice::EState;
    std::lock_guard lock(m_mutex);
    if (m_shorted)
        return false;
    // The slot: every device drives its bit, the wire carries the AND.
    bool wire = hostBit;
    // Remembers who sent a queued bit, so that the second pass removes that bit and does not
    // collect the slot as host data.
    std::vector<bool> sent(m_devices.size(), false);
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        CSimOwDevice& d = *m_devices[i];
        bool out = true;
        switch (d.m_state) {
        case S::Search:
            out = d.m_phase == 0 ? d.RomBit(d.m_bit) : d.m_phase == 1 ? !d.RomBit(d.m_bit) : true;
            break;
        case S::ReadRom:
            out = d.RomBit(d.m_bit);
            break;
        case S::Selected:
            if (!d.m_out.empty()) {
                out = d.m_out.front();
                sent[i] = true;
            } else {
                out = d.IdleSlotBit();
            }
            break;
        default:
            break;
        }
        wire = wire && out;
    }
    // What each device makes of the slot.
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        CSimOwDevice& d = *m_devices[i];
        switch (d.m_state) {
        case S::RomCommand:
            d.m_byte |= static_cast<std::uint8_t>(hostBit << d.m_bit);
            if (++d.m_bit == 8) {
                const std::uint8_t cmd = d.m_byte;
                d.m_bit = 0;
                d.m_byte = 0;
                d.m_phase = 0;
                d.m_state = cmd == 0xF0   ? S::Search
                            : cmd == 0xEC ? (d.Alarming() ? S::Search : S::Out)
                            : cmd == 0x55 ? S::Match
                            : cmd == 0xCC ? S::Selected
                            : cmd == 0x33 ? S::ReadRom
                                          : S::Out;
            }
            break;
        case S::Search:
            // Each ROM bit takes three slots: the bit, its complement, then the host's choice.
            // Devices that differ pull both reads to 0, and those that do not match the choice
            // drop out.
            if (d.m_phase < 2) {
                ++d.m_phase;
                break;
            }
            d.m_phase = 0;
            if (hostBit != d.RomBit(d.m_bit))
                d.m_state = S::Out;
            else if (++d.m_bit == 64) {
                d.m_state = S::Selected;
                d.m_bit = 0;
            }
            break;
        case S::Match:
            if (hostBit != d.RomBit(d.m_bit))
                d.m_state = S::Out;
            else if (++d.m_bit == 64) {
                d.m_state = S::Selected;
                d.m_bit = 0;
                d.OnMatched();
            }
            break;
        case S::ReadRom:
            // There is no comparison here: with several devices the host reads the AND of their
            // ROMs, and all of them end up selected.
            if (++d.m_bit == 64) {
                d.m_state = S::Selected;
                d.m_bit = 0;
            }
            break;
        case S::Selected:
            if (sent[i]) {
                d.m_out.pop_front();
                break;
            }
            d.m_byte |= static_cast<std::uint8_t>(hostBit << d.m_bit);
            if (++d.m_bit == 8) {
                const std::uint8_t byte = d.m_byte;
                d.m_bit = 0;
                d.m_byte = 0;
                d.OnFunctionByte(byte);
            }
            break;
        case S::Out:
            break;
        }
    }
    return wire;
}

// To read, the host passes 0xFF, which leaves each slot to the devices. The lock is taken per bit,
// not for the whole byte.
std::uint8_t CSimOwBus::TouchByte(std::uint8_t byte) {
    std::uint8_t result = 0;
    for (int i = 0; i < 8; ++i)
        if (TouchBit((byte >> i) & 1))
            result |= static_cast<std::uint8_t>(1 << i);
    return result;
}

void CSimOwBus::SetStrongPullup(bool on) {
    std::lock_guard lock(m_mutex);
    for (const auto& d : m_devices)
        d->OnStrongPullup(on);
}
