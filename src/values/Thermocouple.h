#pragma once
// Thermocouple voltages of a DS2760 as temperatures. Seven curve types: 0 shows the voltage in
// millivolts, 1..6 are the types E, J, K, R, S and T. Each type is a polynomial in the voltage
// (volts in, degrees Celsius out) fitted near room temperature; types K and R switch to the
// standard inverse functions of their reference tables from 10 mV (K) and 10.5 mV (R) on, where
// the short fits drift away by hundreds of degrees.
//
// The cold junction (the chip's own temperature) is compensated in voltage: the junction
// temperature is turned into the voltage the same curve gives it, added to the measured voltage,
// and the sum is converted. Adding temperatures instead errs by degrees on curved types.

#include <cstdint>

struct SNodeInfo;

// Result of an unknown curve type.
// The curve types (the row's type setting).
enum EThermocoupleType { TC_MILLIVOLTS = 0, TC_TYPE_E, TC_TYPE_J, TC_TYPE_K, TC_TYPE_R, TC_TYPE_S, TC_TYPE_T };

constexpr double kThermocoupleBadType = -999.9;

// Degrees Celsius above the cold junction for the voltage in volts; -999.9 for a type outside
// 0..6.
double ThermocoupleToTemperature(int type, double volts);
// The voltage (volts) that the curve of the type maps to the temperature; 0 for an unknown type
// or a temperature the curve cannot reach near its fitted range.
double ThermocoupleVoltageOf(int type, double celsius);
// The temperature of a thermocouple with its cold junction at coldJunction degrees Celsius.
double CompensatedTemperature(int type, double volts, double coldJunction);

// The raw value of a DS2760 thermocouple row in quarter kelvin, from the node record: the
// voltage anValue[1] in 15.625 microvolt steps, the curve type in dOffset, the junction
// temperature from the chip's temperature word anValue[2] (1/8 degree steps above 1024).
std::int32_t ThermocoupleQuarterKelvin(const SNodeInfo& record);
