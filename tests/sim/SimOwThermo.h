#pragma once
// Simulated 1-Wire thermometers and battery monitors on the simulated bus: a DS18x20 (DS18S20
// or DS18B20 by family code) with a settable temperature register, the DS2438 with its page 0,
// A/D input selection and conversions, the sensor module that answers its own commands under
// family 0x26, and the DS2760 with its register memory (the weather sensor keeps its frame at
// 0x88 and takes commands at 0x80..).
//
// Fault switches every device here has: a wrong CRC (or sum) in its answers, a short answer
// (the device stops driving after a number of bytes, so the rest reads 0xFF). A device gone
// between search and access is removed from the bus.

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "sim/SimOwBus.h"

class CSimOwFaultyDevice : public CSimOwDevice {
public:
    using CSimOwDevice::CSimOwDevice;
    void SetWrongCrc(bool on) { m_wrongCrc = on; }
    // The device answers only this many bytes of each reply (-1: all).
    void SetShortAnswer(int bytes) { m_shortAnswer = bytes; }

protected:
    bool WrongCrc() const { return m_wrongCrc; }
    // Queues a reply whose last byte is a check byte (CRC or sum), applying the faults.
    void Answer(std::vector<std::uint8_t> bytes, bool lastIsCheck = true);

private:
    std::atomic<bool> m_wrongCrc{false};
    std::atomic<int> m_shortAnswer{-1};
};

class CSimDS18x20 : public CSimOwFaultyDevice {
public:
    CSimDS18x20(std::uint8_t family, std::uint64_t serial) : CSimOwFaultyDevice(MakeSimRom(family, serial)) {}
    void SetTemperatureBytes(std::uint8_t low, std::uint8_t high) {
        m_pad[0] = low;
        m_pad[1] = high;
    }
    // A DS18S20's COUNT_REMAIN and COUNT_PER_C (scratchpad bytes 6 and 7).
    void SetCounts(std::uint8_t remain, std::uint8_t perC) {
        m_pad[6] = remain;
        m_pad[7] = perC;
    }

protected:
    void OnFunctionByte(std::uint8_t byte) override;

private:
    std::array<std::uint8_t, 8> m_pad{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10};
};

class CSimDS2438 : public CSimOwFaultyDevice {
public:
    explicit CSimDS2438(std::uint64_t serial) : CSimOwFaultyDevice(MakeSimRom(0x26, serial)) {}
    void SetTemperatureBytes(std::uint8_t low, std::uint8_t high) {
        m_page[1] = low;
        m_page[2] = high;
    }
    void SetCurrentBytes(std::uint8_t low, std::uint8_t high) {
        m_page[5] = low;
        m_page[6] = high;
    }
    // The voltages a conversion takes for VDD and VAD.
    void SetVoltages(std::uint16_t vdd, std::uint16_t vad) {
        m_vdd = vdd;
        m_vad = vad;
    }
    // The A/D selection bit keeps its value whatever is copied to it.
    void SetInputStuck(bool on) { m_inputStuck = on; }
    std::uint8_t Configuration() const { return m_page[0]; }
    void SetConfiguration(std::uint8_t value) { m_page[0] = value; }

protected:
    void OnReset() override;
    void OnFunctionByte(std::uint8_t byte) override;
    bool IdleSlotBit() override;

private:
    enum class ECmd { None, Recall, Read, Write, Copy };
    std::array<std::uint8_t, 8> m_page{0x0F, 0, 0, 0, 0, 0, 0, 0};
    std::array<std::uint8_t, 8> m_pad{};
    std::uint16_t m_vdd = 500, m_vad = 250;
    bool m_inputStuck = false;
    ECmd m_cmd = ECmd::None;
    int m_writeAt = -1; // next scratchpad byte of a Write Scratchpad, -1 before the page byte
    int m_busyBits = 0; // read slots that still read 0 after a conversion or copy
};

// The sensor module of family 0x26: 0x00 then 0xB4 start, 0x01 status byte, 0x03 ten bytes.
class CSimDS2438Module : public CSimOwFaultyDevice {
public:
    explicit CSimDS2438Module(std::uint64_t serial) : CSimOwFaultyDevice(MakeSimRom(0x26, serial)) {}
    void SetStatus(std::uint8_t status) { m_status = status; }
    void SetValues(std::uint16_t a, std::uint16_t b) {
        m_a = a;
        m_b = b;
    }
    int Starts() const { return m_starts; }

protected:
    void OnReset() override { m_byteNo = 0; }
    void OnFunctionByte(std::uint8_t byte) override;

private:
    std::uint8_t m_status = 0x01;
    std::uint16_t m_a = 0, m_b = 0;
    int m_byteNo = 0;
    int m_starts = 0;
};

class CSimDS2760 : public CSimOwFaultyDevice {
public:
    explicit CSimDS2760(std::uint64_t serial) : CSimOwFaultyDevice(MakeSimRom(0x30, serial)) {}
    std::array<std::uint8_t, 256>& Memory() { return m_memory; }
    // Writes the weather sensor's frame at 0x88: six bytes and their 8-bit sum (wrong with the
    // wrong-CRC switch).
    void SetWeatherFrame(std::array<std::uint8_t, 6> bytes);
    // Every (address, value) the host wrote, in order.
    const std::vector<std::pair<int, int>>& Writes() const { return m_writes; }

protected:
    void OnReset() override;
    void OnFunctionByte(std::uint8_t byte) override;

private:
    std::array<std::uint8_t, 256> m_memory{};
    std::vector<std::pair<int, int>> m_writes;
    int m_cmd = 0;
    int m_address = -1;
    int m_answered = 0;
};
