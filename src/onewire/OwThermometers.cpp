#include "onewire/OwThermometers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "onewire/OwError.h"
#include "onewire/OwNet.h"

namespace {

// Polls read slots until the device answers a non-zero byte (a conversion or copy has ended),
// at most 31 times.
void PollUntilDone(int port) {
    for (int i = 0; i < 31; ++i)
        if (owReadByte(port) != 0)
            return;
}

// Runs the CRC-8 accumulator of the port over the bytes: true when it ends at 0.
bool Crc8Ends0(int port, std::span<const unsigned char> bytes) {
    setcrc8(port, 0);
    std::uint8_t crc = 0;
    for (unsigned char b : bytes)
        crc = docrc8(port, b);
    return crc == 0;
}

// DS2438 page 0 as read: status/configuration, temperature, voltage, current (low byte first),
// threshold, CRC-8.
using Ds2438Page = std::array<unsigned char, 9>;

// Recalls page 0 into the scratchpad (the access before it is the caller's) and reads it with
// a new access: the page when its CRC-8 is right.
std::optional<Ds2438Page> RecallAndReadPage0(int port) {
    unsigned char recall[2] = {0xB8, 0x00};
    if (!owBlock(port, 0, recall, 2))
        return std::nullopt;
    if (!owAccess(port))
        return std::nullopt;
    unsigned char block[11] = {0xBE, 0x00};
    std::memset(block + 2, 0xFF, 9);
    if (!owBlock(port, 0, block, sizeof block))
        return std::nullopt;
    Ds2438Page page;
    std::copy(block + 2, block + 11, page.begin());
    if (!Crc8Ends0(port, page))
        return std::nullopt;
    return page;
}

bool InputSelected(const Ds2438Page& page, int input) {
    return ((page[0] >> 3) & 1) == (input ? 1 : 0);
}

} // namespace

// --- wire formats ---

int DS18B20TemperatureValue(std::uint8_t low, std::uint8_t high) {
    const int raw = (high & 0x0F) * 256 + low;
    return (high & 0x08) ? raw - 3216 : raw + 880;
}

int DS2438TemperatureValue(std::uint8_t low, std::uint8_t high) {
    const int raw = high * 32 + (low >> 3);
    return (high & 0x80) ? raw - 6432 : raw + 1760;
}

int DS2438CurrentValue(std::uint8_t low, std::uint8_t high) {
    // The register is a signed value whose sign sits in bit 3 of the high byte (and above).
    int value = (high & 0x0F) * 256 + low;
    if (high & 0x08)
        value -= 4096;
    return 2048 + value;
}

int DS2760TemperatureValue(std::uint8_t high, std::uint8_t low) {
    const int raw = high * 8 + (low >> 5);
    return (high & 0x80) ? raw - 1024 : raw + 1024;
}

int DS2760CurrentValue(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::int8_t>(high) * 32 + (low >> 3);
}

int DS2760VoltageValue(std::uint8_t high, std::uint8_t low) {
    const int raw = high * 8 + (low >> 5);
    return (high & 0x80) ? raw - 1024 : raw;
}

// --- DS18x20 ---

int ReadDS18x20Scratchpad(int port, std::span<unsigned char, 10> buffer) {
    if (!owAccess(port))
        return 0;
    buffer[0] = 0xBE;
    std::fill(buffer.begin() + 1, buffer.end(), 0xFF);
    if (!owBlock(port, 0, buffer.data(), static_cast<int>(buffer.size())))
        return 0;
    return Crc8Ends0(port, buffer.subspan(1)) ? 1 : 0;
}

int ReadDS18B20Temperature(int port, int& temperature) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::array<unsigned char, 10> pad{};
        if (ReadDS18x20Scratchpad(port, pad)) {
            temperature = DS18B20TemperatureValue(pad[1], pad[2]);
            return 1;
        }
    }
    temperature = DS18B20_NO_READING;
    return 0;
}

// --- DS2438 ---

int DS2438ReadTemperature(int port, int& temperature) {
    if (owAccess(port))
        owWriteByte(port, 0x44); // Convert T; the value read below is the one converted last
    if (!owAccess(port))
        return 0;
    const auto page = RecallAndReadPage0(port);
    if (!page)
        return 0;
    temperature = DS2438TemperatureValue((*page)[1], (*page)[2]);
    return 1;
}

int DS2438SelectInput(int port, int input) {
    // The page is written whole, so read it first: all bits but the A/D selection (bit 3) and,
    // for the supply input, the current A/D bit (bit 0) stay as the device holds them.
    if (!owAccess(port))
        return 0;
    const auto before = RecallAndReadPage0(port);
    if (!before)
        return 0;
    unsigned char write[10] = {0x4E, 0x00};
    std::copy(before->begin(), before->begin() + 8, write + 2);
    if (input)
        write[2] |= 0x09;
    else
        write[2] &= static_cast<unsigned char>(~0x08);
    if (!owAccess(port) || !owBlock(port, 0, write, sizeof write))
        return 0;
    unsigned char copy[2] = {0x48, 0x00};
    if (!owAccess(port) || !owBlock(port, 0, copy, 2))
        return 0;
    setcrc8(port, 0);
    PollUntilDone(port);
    const auto after = RecallAndReadPage0(port);
    if (!after)
        return 0;
    return InputSelected(*after, input) ? 1 : 0;
}

int DS2438ReadVoltage(int port, int input, int& voltage) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!DS2438SelectInput(port, input))
            continue;
        if (!owAccess(port) || !owWriteByte(port, 0xB4))
            return 0;
        PollUntilDone(port);
        if (!owAccess(port))
            return 0;
        const auto page = RecallAndReadPage0(port);
        if (!page)
            return 0;
        if (!InputSelected(*page, input))
            continue;
        voltage = (*page)[4] * 256 + (*page)[3];
        return 1;
    }
    return 0;
}

int DS2438ReadCurrent(int port, int& current) {
    if (!owAccess(port))
        return 0;
    // A failed access (or block) inside yields no value: report the failure, never a reading.
    const auto page = RecallAndReadPage0(port);
    if (!page)
        return 0;
    current = DS2438CurrentValue((*page)[5], (*page)[6]);
    return 1;
}

int DS2438ModuleStart(int port) {
    if (!owAccess(port))
        return 0;
    unsigned char block[2] = {0x00, 0xB4};
    return owBlock(port, 0, block, 2) ? 1 : 0;
}

int DS2438ModuleReadStatus(int port, std::uint8_t& status) {
    if (!owAccess(port))
        return 0;
    unsigned char block[3] = {0x00, 0x01, 0xFF};
    if (!owBlock(port, 0, block, 3))
        return 0;
    docrc8(port, block[2]);
    status = block[2];
    return 1;
}

int DS2438ModuleRead(int port, int& valueA, int& valueB) {
    if (!owAccess(port))
        return 0;
    unsigned char block[12] = {0x00, 0x03};
    std::memset(block + 2, 0xFF, 10);
    if (!owBlock(port, 0, block, sizeof block))
        return 0;
    for (int i = 2; i < 12; ++i)
        docrc8(port, block[i]);
    // Answers counted from 1 sit at block[1 + n].
    valueA = block[6] * 256 + block[5];
    valueB = block[4] * 256 + block[3];
    return 1;
}

// --- DS2760 ---

namespace {

// Reads two bytes from a register (high byte first): nullopt when the device did not answer.
std::optional<std::array<std::uint8_t, 2>> DS2760ReadRegister(int port, int reg) {
    if (!owAccess(port) || !owWriteByte(port, 0x69) || !owWriteByte(port, reg))
        return std::nullopt;
    const int high = owReadByte(port);
    const int low = owReadByte(port);
    return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(high), static_cast<std::uint8_t>(low)};
}

} // namespace

int DS2760ReadTemperature(int port) {
    const auto r = DS2760ReadRegister(port, 0x18);
    return r ? DS2760TemperatureValue((*r)[0], (*r)[1]) : DS2760_NO_TEMPERATURE;
}

int DS2760ReadCurrent(int port) {
    const auto r = DS2760ReadRegister(port, 0x0E);
    return r ? DS2760CurrentValue((*r)[0], (*r)[1]) : DS2760_NO_CURRENT;
}

int DS2760ReadVoltage(int port) {
    const auto r = DS2760ReadRegister(port, 0x0C);
    return r ? DS2760VoltageValue((*r)[0], (*r)[1]) : DS2760_READ_FAILED;
}

int DS2760WriteAddress33(int port, int value) {
    if (!owAccess(port))
        return DS2760_NO_WRITE;
    owWriteByte(port, 0x6C);
    owWriteByte(port, 0x33);
    owWriteByte(port, value & 0xFF);
    return 0;
}

int DS2760SetPIO(int port, int on) {
    int feature = 0; // the special feature register, 0 when it could not be read
    if (owAccess(port)) {
        owWriteByte(port, 0x69);
        owWriteByte(port, 0x08);
        feature = owReadByte(port) & 0xFF;
    }
    if (!owAccess(port))
        return DS2760_NO_PIO;
    // The PIO pin conducts while bit 6 is 0.
    feature = on ? (feature & ~0x40) : (feature | 0x40);
    owWriteByte(port, 0x6C);
    owWriteByte(port, 0x08);
    owWriteByte(port, feature);
    return 0;
}

int DS2760ReadWS603A(int port, SWS603Record& record, int second) {
    record.valid = 0;
    if (!owAccess(port))
        return -1;
    unsigned char frame[9] = {0x69, 0x88};
    std::memset(frame + 2, 0xFF, 7);
    if (!owBlock(port, 0, frame, sizeof frame))
        return -10;
    const unsigned char* answer = frame + 1; // answer[1]..answer[7]
    std::uint8_t sum = 0;
    for (int i = 1; i <= 6; ++i)
        sum = static_cast<std::uint8_t>(sum + answer[i]);
    if (sum != answer[7])
        return -2;
    if (answer[2] >= 160)
        return -3;
    if (answer[3] > 16)
        return -4;
    if (!owAccess(port))
        return -5;
    unsigned char temp[4] = {0x69, 0x18, 0xFF, 0xFF};
    if (!owBlock(port, 0, temp, sizeof temp))
        return -6;
    record.windSpeed = answer[2];
    record.windDirection = answer[3];
    record.light = answer[5];
    const int t = DS2760TemperatureValue(temp[2], temp[3]);
    (second ? record.temperature2 : record.temperature1) = t;
    record.valid = (temp[2] == 0xFF && temp[3] == 0xFF) ? 0 : 1;
    return 1;
}

int WS603SendCommand(int port, std::span<const std::uint8_t> data, int command) {
    if (data.size() > 5)
        return -1;
    const int n = static_cast<int>(data.size());
    std::uint8_t sum = 0;
    for (int i = 0; i < n; ++i) {
        unsigned char block[3] = {0x6C, static_cast<unsigned char>(0x80 + i), data[i]};
        if (!owAccess(port) || !owBlock(port, 0, block, 3))
            return -1;
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    unsigned char check[3] = {0x6C, static_cast<unsigned char>(0x80 + n), sum};
    if (!owAccess(port) || !owBlock(port, 0, check, 3))
        return -2;
    unsigned char cmd[3] = {0x6C, static_cast<unsigned char>(0x81 + n), static_cast<unsigned char>(command)};
    if (!owAccess(port) || !owBlock(port, 0, cmd, 3))
        return -3;
    return 1;
}

int WS603Initialise(int port) {
    // The data bytes live on this call's stack: adapter threads may start sensors at once.
    std::array<std::uint8_t, 5> data{0xA2, 0x00, 0x00, 0x00, 0x00};
    WS603SendCommand(port, data, 0x2E);
    data[0] = 0xA1;
    return WS603SendCommand(port, std::span(data).first(1), 0x1E);
}
