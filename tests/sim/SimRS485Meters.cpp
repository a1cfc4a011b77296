/*
 * Turns request bytes into meter replies through callbacks installed on a device script. Each
 * callback scans the pending bytes for a frame start, leaves an incomplete frame for a later call,
 * and checks a complete one before choosing the reply from what the setters stored. A failed check
 * gives an empty reply. Setters and callback may run on different threads, so both take m_lock.
 */
#include "SimRS485Meters.h"

#include <bit>
#include <cstring>

std::uint16_t SimModbusCrc(const std::string& bytes) {
    std::uint16_t crc = 0xFFFF;
    // unsigned char matters: a sign-extended byte from 0x80 up would also flip the high half of
    // crc.
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

void CSimModbusOwnMeter::SetRegister(int reg, float value) {
    std::lock_guard lock(m_lock);
    m_registers[reg] = value;
}

void CSimModbusOwnMeter::SetSilent(bool silent) {
    std::lock_guard lock(m_lock);
    m_bSilent = silent;
}

int CSimModbusOwnMeter::Answered(int reg) {
    std::lock_guard lock(m_lock);
    const auto it = m_answered.find(reg);
    return it == m_answered.end() ? 0 : it->second;
}

// The callback holds this and the destructor removes it through m_pScript, so the script must
// outlive the meter.
void CSimModbusOwnMeter::Attach(CDeviceScript& script) {
    m_pScript = &script;
    script.SetResponder([this](std::string_view pending, std::size_t& consumed) -> std::string {
        // Skip to a byte that may start a request of slave 1.
        std::size_t start = 0;
        while (start + 1 < pending.size() && !(pending[start] == 0x01 && pending[start + 1] == 0x04))
            ++start;
        // With 5 stray bytes and then 3 of a request, consumed is 5 and the 3 stay pending. A lone
        // last byte stays too, as it may be the 0x01 of a start.
        if (pending.size() - start < 8) {
            consumed = start;
            return {};
        }
        consumed = start + 8;
        const std::string request(pending.substr(start, 8));
        const std::uint16_t crc = SimModbusCrc(request.substr(0, 6));
        if (static_cast<std::uint8_t>(request[6]) != (crc & 0xFF) ||
            static_cast<std::uint8_t>(request[7]) != (crc >> 8))
            return {};
        const int reg = (static_cast<std::uint8_t>(request[2]) << 8) | static_cast<std::uint8_t>(request[3]);
        std::lock_guard lock(m_lock);
        const auto it = m_registers.find(reg);
        // Both cases return before the count goes up, so Answered() counts replies only.
        if (m_bSilent || it == m_registers.end())
            return {};
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(it->second);
        // A value of 230.0 has the bits 0x43660000 and goes out as 43 66 00 00.
        std::string reply{'\x01',
                          '\x04',
                          '\x04',
                          static_cast<char>(bits >> 24),
                          static_cast<char>(bits >> 16),
                          static_cast<char>(bits >> 8),
                          static_cast<char>(bits)};
        const std::uint16_t replyCrc = SimModbusCrc(reply);
        reply += static_cast<char>(replyCrc & 0xFF);
        reply += static_cast<char>(replyCrc >> 8);
        ++m_answered[reg];
        return reply;
    });
}

// The length field is one byte, so data may hold at most 255 bytes. The sum is kept modulo 256:
// control 0xC1 with the single data byte 0x35 adds up to 1373, sent as 0x5D.
std::string SimDLT645Frame(std::uint8_t control, const std::string& data) {
    std::string frame{'\x68',
                      '\x99',
                      '\x99',
                      '\x99',
                      '\x99',
                      '\x99',
                      '\x99',
                      '\x68',
                      static_cast<char>(control),
                      static_cast<char>(data.size())};
    frame += data;
    std::uint8_t sum = 0;
    for (unsigned char b : frame)
        sum = static_cast<std::uint8_t>(sum + b);
    frame += static_cast<char>(sum);
    frame += '\x16';
    return frame;
}

void CSimDLT645Meter::SetValue(std::uint8_t di0, std::uint8_t di1, std::string valueBytes) {
    std::lock_guard lock(m_lock);
    m_values[{di0, di1}] = std::move(valueBytes);
}

void CSimDLT645Meter::Refuse(std::uint8_t di0, std::uint8_t di1) {
    std::lock_guard lock(m_lock);
    m_refused[{di0, di1}] = true;
}

void CSimDLT645Meter::SetAnswerTime(bool answer) {
    std::lock_guard lock(m_lock);
    m_bTime = answer;
}

// The callback uses count as a string length, so it must not be negative.
void CSimDLT645Meter::SetWakeUpBytes(int count) {
    std::lock_guard lock(m_lock);
    m_nWakeUp = count;
}

void CSimDLT645Meter::Attach(CDeviceScript& script) {
    m_pScript = &script;
    script.SetResponder([this](std::string_view pending, std::size_t& consumed) -> std::string {
        std::size_t start = 0;
        while (start < pending.size() && static_cast<std::uint8_t>(pending[start]) != 0x68)
            ++start;
        if (pending.size() - start < 14) {
            consumed = start;
            return {};
        }
        consumed = start + 14;
        const std::string request(pending.substr(start, 14));
        std::uint8_t sum = 0;
        for (int i = 0; i < 12; ++i)
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(request[i]));
        if (static_cast<std::uint8_t>(request[12]) != sum || request[8] != 0x01 || request[13] != 0x16)
            return {};
        // The casts keep 0xF3 at 243; a signed char would give -13 and miss the map keys.
        const std::pair<int, int> id{static_cast<std::uint8_t>(request[10]), static_cast<std::uint8_t>(request[11])};
        const std::string identifier = request.substr(10, 2);
        std::lock_guard lock(m_lock);
        const std::string wakeUp(static_cast<std::size_t>(m_nWakeUp), '\xFE');
        // Tested before both maps, so SetValue and Refuse do not affect the time request. The
        // three bytes less 0x33 each are 12 34 15.
        if (id == std::pair<int, int>{0x44, 0xF3})
            return m_bTime ? wakeUp + SimDLT645Frame(0x81, identifier + "\x45\x67\x48") : std::string();
        // A refusal wins over a value set for the same identifier, whichever was set first.
        if (m_refused.count(id))
            return wakeUp + SimDLT645Frame(0xC1, "\x35");
        const auto it = m_values.find(id);
        if (it == m_values.end())
            return {};
        return wakeUp + SimDLT645Frame(0x81, identifier + it->second);
    });
}
