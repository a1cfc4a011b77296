#pragma once
// The TAI8570 barometer module: an MS5534 pressure and temperature sensor with a three-wire
// serial interface behind two DS2406 switches. Switch B drives the sensor's clock and data input
// in channel-access write mode; switch A reads the sensor's data output in channel-access read
// mode. Commands and words travel as strings of '0' and '1', most significant bit first.
//
// Every routine works on a barometer pairing (index k) of an adapter record; the serial set
// takes the index in the serial adapter table, USB adapters pass their adapter record. Both run
// the same code.

#include <array>
#include <cstdint>
#include <string>

struct SAdapterInfo;
struct SBarometerPair;

// The sensor sequences.
inline constexpr const char* TAI_RESET = "101010101010101000000";
inline constexpr std::array<const char*, 4> TAI_READ_WORD = {"111010101000", "111010110000", "111011001000",
                                                             "111011010000"};
inline constexpr const char* TAI_CONVERT_D1 = "11110100000";
inline constexpr const char* TAI_CONVERT_D2 = "11110010000";

// --- pure parts ---

// C1..C6 from the four calibration words.
std::array<std::int32_t, 6> TAICoefficients(std::uint16_t w1, std::uint16_t w2, std::uint16_t w3, std::uint16_t w4);

struct STAIReading {
    double temperature; // degC
    double pressure;    // hPa, as measured
};
STAIReading TAICompute(const std::array<std::int32_t, 6>& c, std::int32_t d1, std::int32_t d2);
// Pressure reduced to sea level from the altitude h (metres).
double TAISeaLevelPressure(double pressure, double temperature, double h);

// The stored scaled values, each kept within 0..32767 so a reader that takes the field as signed
// never sees a negative value (1100 hPa and 60 degC would otherwise give 32768).
std::int16_t TAIScalePressure(double pressure);
std::uint16_t TAIScaleTemperature(double temperature);
std::uint16_t TAIScaleAltitude(double pressure);

// --- on the adapter record ---

int TAIChannelAccess(SAdapterInfo& adapter, int k, int control1, int control2, int& information);
int TAIWriteBits(SAdapterInfo& adapter, int k, const std::string& bits);
int TAIReadBits(SAdapterInfo& adapter, int k, int count, std::string& bits);
int TAISetStatusBitA(SAdapterInfo& adapter, int k);
int TAISetStatusBitB(SAdapterInfo& adapter, int k);
int TAIReleaseA(SAdapterInfo& adapter, int k);
int TAIReleaseB(SAdapterInfo& adapter, int k);
int TAISupplyBit(SAdapterInfo& adapter, int k);
// 1 and the conversion, or -21 .. -27.
int TAIConvert(SAdapterInfo& adapter, int k, const std::string& command, std::int32_t& value);
// 1 (the result of the final release) and the 16-character word, or -31 .. -34.
int TAIReadWord(SAdapterInfo& adapter, int k, const std::string& command, std::string& word);
// 1, or -1 (stopping), -3, -4, -5, -6, -12, or a negative result of a step.
int TAI8570ReadCalibration(SAdapterInfo& adapter, int k);
// 1, -1 (stopping), -4 (out of range), or a negative result of TAIConvert.
int TAI8570ReadValues(SAdapterInfo& adapter, int k);

// --- serial adapters (index in the serial adapter table) ---

int TAIChannelAccess(int adapter, int k, int control1, int control2, int& information);
int TAIWriteBits(int adapter, int k, const std::string& bits);
int TAIReadBits(int adapter, int k, int count, std::string& bits);
int TAISetStatusBitA(int adapter, int k);
int TAISetStatusBitB(int adapter, int k);
int TAIReleaseA(int adapter, int k);
int TAIReleaseB(int adapter, int k);
int TAISupplyBit(int adapter, int k);
int TAIConvert(int adapter, int k, const std::string& command, std::int32_t& value);
int TAIReadWord(int adapter, int k, const std::string& command, std::string& word);
int TAI8570ReadCalibration(int adapter, int k);
int TAI8570ReadValues(int adapter, int k);
