#pragma once
// One record per COM port number (0..256): what is known about the port and the device found on it.
//
// The integer fields are written by detection and device threads and read by every thread: use
// them through std::atomic_ref (the port layer's accessors in ports/PortRecords.h do). The two
// texts are filled by the serial enumeration before detection threads run; later changes go
// through the port layer, which guards them with a per-port lock.

#include <cstddef>
#include <cstdint>

struct SPortInfo {
    std::int32_t nRecvLen;     // length of the last answer a probe or driver recorded
    std::int32_t PortType;     // kind of device on the port (PORT_... codes below)
    std::int32_t nProbeStep;   // detection step that found the kind; 12 when set by the hardware manager
    std::int32_t nVendorId;    // USB vendor id behind the port (0x0403, 0x10C4, 0x067B), else 0
    std::int32_t nProductId;   // USB product id (0x6001, 0x6011, 0x6015, 0xEA60 ...)
    std::int32_t nFtdiChannel; // channel 1..4 of a four-channel converter (product 0x6011), else 0
    std::int32_t nBaud;        // baud rate last set by ConfigureCOM or found by a probe
    std::uint32_t dwFlags;     // PORTFLAG_... bits below
    char szSerial[32];         // converter serial number or Bluetooth address; names the remembered kind
    char szDeviceId[256];      // instance id of the USB device behind the port
};

static_assert(offsetof(SPortInfo, nRecvLen) == 0);
static_assert(offsetof(SPortInfo, PortType) == 4);
static_assert(offsetof(SPortInfo, nProbeStep) == 8);
static_assert(offsetof(SPortInfo, nVendorId) == 12);
static_assert(offsetof(SPortInfo, nProductId) == 16);
static_assert(offsetof(SPortInfo, nFtdiChannel) == 20);
static_assert(offsetof(SPortInfo, nBaud) == 24);
static_assert(offsetof(SPortInfo, dwFlags) == 28);
static_assert(offsetof(SPortInfo, szSerial) == 32);
static_assert(offsetof(SPortInfo, szDeviceId) == 64);
static_assert(sizeof(SPortInfo) == 320);

// dwFlags bits.
enum : std::uint32_t {
    PORTFLAG_SINGLE_PROBE = 0x1,  // searched by the single-port probe thread
    PORTFLAG_KIND_STORED = 0x2,   // the kind was stored in the settings
    PORTFLAG_SERVED = 0x8,        // a device thread serves the port; probes leave it alone
    PORTFLAG_THREAD_ENDED = 0x10, // the port's device thread has ended
    PORTFLAG_BLUETOOTH = 0x20,    // Bluetooth serial port
};

// PortType codes: the kind of device found on a port.
enum : std::int32_t {
    PORT_UNUSABLE_BELOW = -18,  // a kind below this: OpenCOM refuses the port
    PORT_SKIPPED_BELOW = -14,   // a kind below this: the detection thread skips the port
    PORT_ANY_TEXT = -10,        // wait kind only: collect any text from the first character
    PORT_PLAIN_SERIAL = -6,     // guess of the enumeration
    PORT_BLUETOOTH_SERIAL = -4, // guess of the enumeration
    PORT_EMPTY_ANSWER = -3,     // reply classifier only
    PORT_OPEN_FAILED = -2,
    PORT_NOT_PROBED = -1,
    PORT_NOTHING = 0,
    PORT_DS9097U_9 = 5,   // serial 1-Wire adapter (DS2480B)
    PORT_GPS = 10,        // NMEA receiver
    PORT_MLD = 12,        // sensor device of the Mld family
    PORT_RS485 = 13,      // RS485 counter bus
    PORT_MODBUS_OWN = 14, // Modbus or DL/T 645 bus read with the program's own frames
    PORT_MODBUS_LIB = 15, // Modbus bus read through the Modbus master library
    PORT_SDS011 = 16,     // fine-dust sensor
    PORT_SER = 17,        // serial device described by an INI file
    PORT_9BYTE = 18,      // sensor answering with 9-byte frames (wait kind only)
    PORT_MODBUS_INI = 19, // Modbus device described by an INI file
    PORT_GSM = 20,        // GSM phone or modem answering the identity queries
    PORT_MODEM = 30,      // other modem
    PORT_X10 = 40,        // X10 interface
    PORT_OBD = 50,        // OBD interface (wait kind only)
    PORT_MFC = 60,        // counter card
    PORT_S0 = 70,         // S0 adapter on the modem lines
    PORT_SHORT_ID = 71,   // meter that sent a short identification (classifier only)
    PORT_WMBUS_RAD = 72,
    PORT_WMBUS_AMB = 73,
    PORT_WMBUS_IMS = 74,
    PORT_WMBUS_WEP = 75,
    PORT_QUERY_RAW = 76, // GetRegPortType query code; 130-byte block kind; FRC wireless M-Bus receiver
    PORT_EDL = 79,       // IEC 62056-21 meter read in mode C; first of the meter family 79..84
    PORT_EDL_TEXT_PUSH = 80,
    PORT_EDL_SML_PUSH = 82,
    PORT_EDL_SML_REQUEST = 83,
    PORT_EDL_BLOCK_PUSH = 84,
};
