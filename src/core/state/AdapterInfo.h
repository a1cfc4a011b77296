#pragma once
// A 1-Wire adapter record and the barometer pairings it carries. Two tables of 8 live in gTVS:
// serial adapters (g_TLNAdapters) and USB adapters (g_USBAdapters).

#include <atomic>
#include <cstdint>

struct SNodeInfo;

// Values of SAdapterInfo::dwFlags.
enum : std::uint32_t {
    ADAPTER_ENUM_RUNNING = 0x2,   // an enumeration is running
    ADAPTER_ENUM_DONE = 0x4,      // the last enumeration ended
    ADAPTER_STOP_REQUEST = 0x100, // the adapter's thread must stop
};

// The errors field of a USB record that no adapter occupies; the hardware grid shows it as
// "not in use".
constexpr std::int32_t ADAPTER_SLOT_UNUSED = -20;

// A barometer made of two switches and a pressure chip on one adapter. Each adapter kind writes
// and compares only its own index field.
struct SBarometerPair {
    std::int16_t nPort;         // 1-Wire port number
    std::int32_t nSerialIndex;  // adapter index as a serial enumeration stores it
    std::int32_t nUsbIndex;     // adapter index as a USB enumeration stores it
    std::int32_t anC[6];        // calibration coefficients C1..C6
    std::int32_t nD1;           // raw pressure conversion
    std::int32_t nD2;           // raw temperature conversion
    std::int16_t nPressure;     // scaled pressure
    std::uint16_t wTemperature; // scaled temperature
    std::uint16_t wAltitude;    // scaled altitude
    std::uint8_t abRomA[8];     // switch A, the switch that is read
    std::uint8_t bExtraA;
    std::uint8_t abRomB[8]; // switch B, the switch that is written
    std::uint8_t bExtraB;
};

struct SAdapterInfo {
    static constexpr int kNodes = 32; // records in each node buffer

    char szId[32];                         // "NoAdapter" or the adapter id chip's text
    std::int16_t nPort;                    // 1-Wire port number
    std::int32_t nIndex;                   // position in its table
    std::int32_t nNodes;                   // nodes found by the last enumeration
    std::int32_t nResets;                  // bus resets done by the read cycle's recovery
    std::int32_t nWalks;                   // successful search steps since the last error
    std::int32_t nNodesSeen;               // nodes walked in the last read cycle
    std::int32_t nCycleMs;                 // duration of the last read cycle or recovery
    std::int32_t nErrors;                  // node errors since the last good cycle start; ADAPTER_SLOT_UNUSED
    std::int32_t nIdPauseMs;               // pause after reading the id chip
    std::int32_t nRomChecksum;             // XOR of the node ROMs (low byte used)
    std::uint32_t dwFlags;                 // ADAPTER_ bits
    std::uint32_t dwState;                 // bit 0: the previous read cycle failed
    std::atomic<std::int32_t> nBusy;       // positive while an enumeration or read cycle runs
    std::atomic<std::int32_t> nBarometers; // barometer pairings made by the last enumeration
    std::int64_t tLastInit;                // time of the last enumeration or recovery (seconds)
    // The two node buffers of kNodes records each (null while the adapter has none): the online
    // nodes, and the nodes kept for the offline group. The grid reads a row's record from them.
    // They are allocated zeroed when the adapter is opened and freed only at exit, after the
    // threads are joined.
    SNodeInfo* pNodes;
    SNodeInfo* pNodes2;
    SBarometerPair aBarometers[4];
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free && sizeof(std::atomic<std::int32_t>) == 4);

// Gives an adapter record its two node buffers, zeroed, unless it has them already (an adapter
// that is opened again keeps its buffers). False when the memory could not be had.
bool AllocAdapterNodes(SAdapterInfo& adapter);
// Frees the node buffers of one adapter record; for the shut-down, once its threads are at rest.
void FreeAdapterNodes(SAdapterInfo& adapter);
// Frees the node buffers of every adapter record of both tables. Only at exit, after the adapter
// threads have been joined. An adapter still marked busy (a thread that did not end) keeps its
// buffers: leaking them is better than freeing memory a running thread still writes.
void FreeAdapterNodes();
