#pragma once
// Device routines of the 1-Wire thermometers (families 0x10, 0x22, 0x28), the DS2438 battery
// monitor (family 0x26) with the sensor module that answers under the same family code, and the
// DS2760 battery monitor (family 0x30) in its thermocouple use and as the weather sensor. Each
// routine runs one transaction with the port's current device through the network layer and
// hands back raw integers; retries and storage belong to the read cycle. No routine keeps state.

#include <cstdint>
#include <span>

// --- wire formats (pure) ---

// Temperature register of a DS18B20 (low, high) as stored: 1/16 degC plus 880.
int DS18B20TemperatureValue(std::uint8_t low, std::uint8_t high);
// Temperature register of a DS2438: 1/32 degC plus 1760.
int DS2438TemperatureValue(std::uint8_t low, std::uint8_t high);
// Current register of a DS2438: 2048 plus the signed register value, so negative currents lie
// below 2048 in order.
int DS2438CurrentValue(std::uint8_t low, std::uint8_t high);
// DS2760 registers, high byte first as the device sends them.
int DS2760TemperatureValue(std::uint8_t high, std::uint8_t low);
int DS2760CurrentValue(std::uint8_t high, std::uint8_t low);
int DS2760VoltageValue(std::uint8_t high, std::uint8_t low);

// The value a DS18B20 reading stores when the sensor cannot be read.
constexpr int DS18B20_NO_READING = 2960;

// Results of the DS2760 routines when the device does not answer; the read cycle treats
// DS2760_READ_FAILED and anything below as a failed read.
enum : int {
    DS2760_READ_FAILED = -9980,
    DS2760_NO_CURRENT = -9981,
    DS2760_NO_TEMPERATURE = -9983,
    DS2760_NO_WRITE = -9984,
    DS2760_NO_PIO = -9985,
};

// --- DS18x20 ---

// 1 when the nine scratchpad bytes arrived with a correct CRC-8; the buffer holds 0xBE and them.
int ReadDS18x20Scratchpad(int port, std::span<unsigned char, 10> buffer);
// 1 and the temperature, or 0 and DS18B20_NO_READING after two failed tries.
int ReadDS18B20Temperature(int port, int& temperature);

// --- DS2438 ---

int DS2438ReadTemperature(int port, int& temperature);
// input 1 selects the supply voltage VDD, 0 the A/D input VAD.
int DS2438SelectInput(int port, int input);
int DS2438ReadVoltage(int port, int input, int& voltage);
int DS2438ReadCurrent(int port, int& current);
// The sensor module's own commands: 1 on success, 0 when the device or the block fails.
int DS2438ModuleStart(int port);
int DS2438ModuleReadStatus(int port, std::uint8_t& status);
int DS2438ModuleRead(int port, int& valueA, int& valueB);

// --- DS2760 ---

int DS2760ReadTemperature(int port);
int DS2760ReadCurrent(int port);
int DS2760ReadVoltage(int port);
int DS2760WriteAddress33(int port, int value);
int DS2760SetPIO(int port, int on);

// One reading of the weather sensor.
struct SWS603Record {
    std::uint8_t windSpeed = 0;     // raw, 0..159
    std::uint8_t windDirection = 0; // 1..16 the sixteen directions, 0 none
    std::uint8_t unused = 0;
    std::uint8_t light = 0;
    std::int32_t temperature1 = 0; // encoded as DS2760TemperatureValue
    std::int32_t temperature2 = 0;
    std::int32_t valid = 0; // 1 when the temperature register answered
};

// 1, or a negative code: -1 no access, -10 block failed, -2 wrong sum, -3 wind speed out of range,
// -4 wind direction out of range, -5 no second access, -6 second block failed. second = 0 stores
// the temperature as temperature 1, else as temperature 2. Nothing but valid is written unless
// the result is 1.
int DS2760ReadWS603A(int port, SWS603Record& record, int second);
// Writes the data bytes (at most 5) to 0x80.., their sum after them and then the command: 1, or
// -1, -2, -3 for the step that failed.
int WS603SendCommand(int port, std::span<const std::uint8_t> data, int command);
// The two commands that start the sensor; the result of the second.
int WS603Initialise(int port);
