#pragma once
// How the read cycle reads a node: one rule per family code, chosen from a table that also says
// up to which channel the cycle keeps minimum and maximum afterwards. Each rule talks to the
// port's current device (the cycle has selected the node's ROM) and writes values, flags and
// status through the record's atomic accessors: the formatters read them at the same time.

#include <cstdint>

struct SAdapterInfo;
struct SNodeInfo;

enum EOwAdapterKind : int { OW_ADAPTER_SERIAL = 0, OW_ADAPTER_USB = 1 };

// Node encodings the read cycle knows.
enum : int {
    OW_TEMP_POWER_ON = 2240, // a thermometer's power-on value (85 degC)
    OW_TEMP_FAILED = 2960,   // the mark of a failed thermometer read (130 degC)
};

// What the rule did that the cycle needs to know.
struct SOwReadResult {
    bool thermometer = false; // a thermometer was read: the cycle starts a new conversion
};

// Reads node by its family code on the adapter's port. Unknown families are not read.
SOwReadResult ReadNodeByFamily(SAdapterInfo& adapter, SNodeInfo& node, EOwAdapterKind kind);

// The last channel whose minimum and maximum the cycle keeps for a family (0 when not named).
int LastMinMaxChannel(std::uint8_t family, EOwAdapterKind kind, int mode);

// The rules' pure parts.
// new - old for counter readings and millisecond stamps (two's complement, with the rule for a
// new value below the old one).
std::uint32_t OwCounterDiff(std::uint32_t now, std::uint32_t old);
// DS18S20: the temperature encoding ((T + 55) x 16) of a scratchpad's bytes 0, 1, 6, 7;
// -1 when COUNT_PER_C is 0.
int DS18S20ExtendedValue(std::uint8_t lsb, std::uint8_t msb, std::uint8_t countRemain, std::uint8_t countPerC);
// DS2438 humidity in tenths of a percent (0..1000, unrounded) from the temperature encoding
// ((T + 55) x 32) and the supply and input voltages in 10 mV.
double DS2438Humidity(int temperature, int vdd, int vad);
// The dew point encoding ((Td + 250) x 8.192) of a humidity in tenths and a temperature encoding;
// false when the humidity is 0 (no dew point exists there).
bool DS2438DewPoint(double humidity, int temperature, int& encoded);
// The PIO byte written to a DS2413 for the requests of channel A (value 1) and B (value 3): a
// request other than 0 switches the output on (its latch bit 0).
std::uint8_t DS2413OutputByte(int requestA, int requestB);
