#pragma once
// Simulated 1-Wire switches, counter, A/D converter and potentiometer on the simulated bus:
// DS2406 (channel access, status memory), DS2423 (memory pages with counters), DS2450 (convert,
// read and write memory), DS2890 (control and position with release), DS2408 (PIO registers and
// PIO access write), DS2413 (PIO access write) and DS2405 (output toggled by Match ROM). Each has the fault switches of
// CSimOwFaultyDevice; "no confirmation" makes a DS2450 conversion never end, a DS2890 release go unanswered and a
// DS2408 write lack 0xAA.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/SimOwThermo.h"

// A device that collects a command and its argument bytes before it acts.
class CSimOwCommandDevice : public CSimOwFaultyDevice {
public:
    using CSimOwFaultyDevice::CSimOwFaultyDevice;
    void SetNoConfirmation(bool on) { m_noConfirmation = on; }

protected:
    void OnReset() override;
    void OnFunctionByte(std::uint8_t byte) override;
    bool NoConfirmation() const { return m_noConfirmation; }
    // Called with every byte of the transaction so far (the command is bytes[0]); bytes that
    // arrive after the device has answered are left to the device to ignore.
    virtual void OnBytes(const std::vector<std::uint8_t>& bytes) = 0;
    // Queues a reply followed by the inverted CRC-16 over the bytes given (the CRC bytes carry
    // the wrong-CRC fault).
    void AnswerWithCrc16(std::vector<std::uint8_t> reply, std::span<const std::uint8_t> covered,
                         std::uint16_t seed = 0);
    std::vector<std::uint8_t> m_bytes;

private:
    std::atomic<bool> m_noConfirmation{false};
};

class CSimDS2406 : public CSimOwCommandDevice {
public:
    explicit CSimDS2406(std::uint64_t serial) : CSimOwCommandDevice(MakeSimRom(0x12, serial)) {}
    // Levels of the external inputs (true = high).
    void SetInputs(bool aHigh, bool bHigh) {
        m_inputA = aHigh;
        m_inputB = bHigh;
    }
    void SetSupply(bool on) { m_supply = on; }
    // Redirection bytes of the four memory pages (0xFF: not redirected).
    std::array<std::uint8_t, 4>& Redirections() { return m_redirect; }
    // The command and address bytes of the last memory or status read.
    std::vector<std::uint8_t> LastRead() const { return m_lastRead; }
    std::uint8_t Status(int address) const { return m_status[static_cast<std::size_t>(address & 7)]; }
    std::array<std::uint8_t, 128>& Memory() { return m_memory; }

    // What sits behind the PIO lines, for a channel access without CRC: told when the access
    // starts (with control byte 1) and of every byte the host writes after the channel
    // information; asked for the sensed level in every read slot.
    struct SChannelHooks {
        std::function<void(std::uint8_t control1)> start;
        std::function<void(std::uint8_t control1, std::uint8_t byte)> byte;
        std::function<bool(std::uint8_t control1)> sample;
    };
    void SetChannelHooks(SChannelHooks hooks) { m_hooks = std::move(hooks); }

protected:
    void OnReset() override;
    void OnBytes(const std::vector<std::uint8_t>& bytes) override;
    bool IdleSlotBit() override;

private:
    std::uint8_t ChannelInfo() const;
    SChannelHooks m_hooks;
    bool m_channelMode = false;
    std::array<std::uint8_t, 4> m_redirect{0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<std::uint8_t> m_lastRead;
    std::atomic<bool> m_supply{true};
    std::array<std::uint8_t, 8> m_status{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    std::array<std::uint8_t, 128> m_memory{};
    std::atomic<bool> m_inputA{true}, m_inputB{true};
    bool m_latchA = false, m_latchB = false;
};

class CSimDS2423 : public CSimOwCommandDevice {
public:
    explicit CSimDS2423(std::uint64_t serial) : CSimOwCommandDevice(MakeSimRom(0x1D, serial)) {}
    // Counters of pages 12..15 (page 14 counts input A, 15 input B).
    void SetCounter(int page, std::uint32_t value) { m_counters[static_cast<std::size_t>(page & 3)] = value; }
    // The address of the last Read Memory and Counter.
    int LastAddress() const { return m_lastAddress; }

protected:
    void OnBytes(const std::vector<std::uint8_t>& bytes) override;

private:
    std::array<std::uint8_t, 512> m_memory{};
    std::array<std::uint32_t, 4> m_counters{};
    std::atomic<int> m_lastAddress{-1};
};

class CSimDS2450 : public CSimOwCommandDevice {
public:
    explicit CSimDS2450(std::uint64_t serial) : CSimOwCommandDevice(MakeSimRom(0x20, serial)) {}
    // The results the next conversion produces, channels A..D.
    void SetInputs(std::array<std::uint16_t, 4> values) { m_inputs = values; }
    std::array<std::uint8_t, 32>& Memory() { return m_memory; }
    struct SWrite {
        int address, value;
        bool withCommand;
        bool operator==(const SWrite&) const = default;
    };
    const std::vector<SWrite>& Writes() const { return m_writes; }

protected:
    void OnReset() override;
    void OnBytes(const std::vector<std::uint8_t>& bytes) override;
    bool IdleSlotBit() override { return !m_converting; }

private:
    std::array<std::uint8_t, 32> m_memory{};
    std::array<std::uint16_t, 4> m_inputs{};
    std::vector<SWrite> m_writes;
    bool m_converting = false;
};

class CSimDS2890 : public CSimOwCommandDevice {
public:
    explicit CSimDS2890(std::uint64_t serial) : CSimOwCommandDevice(MakeSimRom(0x2C, serial)) {}
    int Control() const { return m_control; }
    int Position() const { return m_position; }

protected:
    void OnBytes(const std::vector<std::uint8_t>& bytes) override;

private:
    std::atomic<int> m_control{0x0C}, m_position{0};
};

class CSimDS2408 : public CSimOwCommandDevice {
public:
    explicit CSimDS2408(std::uint64_t serial) : CSimOwCommandDevice(MakeSimRom(0x29, serial)) {}
    // Registers 0x88..0x8F: PIO logic state, output latch, activity latch, and five more.
    std::array<std::uint8_t, 8>& Registers() { return m_registers; }

protected:
    void OnBytes(const std::vector<std::uint8_t>& bytes) override;

private:
    std::array<std::uint8_t, 8> m_registers{0xFF, 0xFF, 0x00, 0x00, 0x00, 0x88, 0xFF, 0xFF};
};

// DS2413 dual-channel switch: PIO Access Write (0x5A, the byte, its complement) sets the two
// output latches (bit 0 A, bit 1 B; 0 switches the output transistor on) and answers 0xAA and
// the PIO status.
class CSimDS2413 : public CSimOwCommandDevice {
public:
    explicit CSimDS2413(std::uint64_t serial) : CSimOwCommandDevice(MakeSimRom(0x3A, serial)) {}
    // The PIO byte of the last accepted write (0xFF before the first), and the count of writes.
    int LastWrite() const { return m_lastWrite; }
    int Writes() const { return m_writes; }

protected:
    void OnBytes(const std::vector<std::uint8_t>& bytes) override;

private:
    std::atomic<int> m_lastWrite{0xFF}, m_writes{0};
};

// DS2405 addressable switch: every Match ROM that names it toggles its output transistor. The
// device takes part in the alarm search while the transistor is on, and in the read slots
// after a Match ROM it drives the PIO line's level (0 while the transistor pulls it low). It
// has no function commands, so no fault switch applies; a device gone is removed from the bus.
class CSimDS2405 : public CSimOwDevice {
public:
    explicit CSimDS2405(std::uint64_t serial) : CSimOwDevice(MakeSimRom(0x05, serial)) {}
    bool On() const { return Alarming(); }
    int Toggles() const { return m_toggles; }

protected:
    void OnMatched() override {
        SetAlarm(!Alarming());
        ++m_toggles;
    }
    bool IdleSlotBit() override { return !Alarming(); }

private:
    std::atomic<int> m_toggles{0};
};
