#pragma once
// Link state of one 1-Wire port, one record per port number low byte (0..256) for each adapter
// kind: g_DS2480State for serial adapters, g_DS2490State for USB adapters. Each record also holds
// the port's error ring. Only the adapter thread of a port (and the probe acquiring it) uses it.

#include <cstdint>

// Serial adapter (DS2480B) port state.
struct SDS2480State {
    std::int32_t nLevel;    // 0 normal, 2 strong pull-up, 4 programming pulse
    std::int32_t nBaud;     // baud-rate parameter code, 0 = 9600 baud
    std::int32_t nMode;     // 0 data mode, 2 command mode (as the host believes)
    std::int32_t nSpeed;    // OR-ed into every communication command; 4 = flexible speed
    std::int32_t nChipBits; // bits 2..4 of the last reset reply
    std::int32_t nSlew;     // configuration codes 0..14
    std::int32_t nWrite1Low;
    std::int32_t nSampleOffset;
    std::int32_t nLatency;    // ms waited before every reply is read
    std::int32_t nErrorIndex; // newest entry of anErrors
    std::uint8_t abRom[8];    // current ROM: Match ROM selects it, a search finds it
    std::int32_t anErrors[8]; // error ring
};

// USB adapter (DS2490) port state.
struct SDS2490State {
    std::int32_t nLevel;  // 0 normal, 2 strong pull-up
    std::int32_t nSpeed;  // 1 overdrive, otherwise flexible
    std::int32_t b12Volt; // programming voltage present
    std::int32_t nSlew;   // timing codes kept like the serial ones; the USB link ignores them
    std::int32_t nWrite1Low;
    std::int32_t nSampleOffset;
    std::int32_t nLatency; // ms waited after every device command
    std::int32_t nErrorIndex;
    void* ahUSB; // device handle, null when closed
    std::uint8_t abRom[8];
    std::int32_t anErrors[8];
    std::int32_t bLossReported; // the adapter thread announced the adapter's loss
};

// Search state of one port: kept between owFirst/owNext calls.
struct SOwSearchState {
    std::int32_t LastDiscrepancy;
    std::int32_t LastFamilyDiscrepancy;
    std::uint8_t LastDevice;
};

// Per-port CRC accumulators.
struct SOwCrcState {
    std::uint8_t utilcrc8;
    std::uint16_t utilcrc16;
};
