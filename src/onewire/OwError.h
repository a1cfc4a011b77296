#pragma once
// Per-port 1-Wire error ring and Dallas CRC accumulators, kept per port number low byte and
// adapter kind. Every failing 1-Wire operation pushes an error code; the read cycle pops them.
// Only the adapter thread of a port uses its ring and accumulators, so they take no lock.

#include <cstdint>
#include <span>

// Error codes raised by the link layers and the network operations.
enum : int {
    OWERROR_NO_DEVICES_ON_NET = 1,
    OWERROR_RESET_FAILED = 2,
    OWERROR_SEARCH_ERROR = 3,
    OWERROR_DS2480_NOT_DETECTED = 5,
    OWERROR_DS2480_BAD_RESPONSE = 7,
    OWERROR_WRITECOM_FAILED = 9,
    OWERROR_READCOM_FAILED = 10,
    OWERROR_BLOCK_TOO_BIG = 11,
    OWERROR_BLOCK_FAILED = 12,
    OWERROR_WRITE_VERIFY_FAILED = 17,
    OWERROR_SYSTEM_RESOURCE_NOT_AVAILABLE = 23,
    OWERROR_SYSTEM_RESOURCE_INIT_FAILED = 24,
    OWERROR_FUNC_NOT_SUP = 72,
    OWERROR_OW_SHORTED = 109,
    OWERROR_ADAPTER_ERROR = 110,
};

// Pure CRC steps. CRC-8: x^8 + x^5 + x^4 + 1, reflected. CRC-16: x^16 + x^15 + x^2 + 1,
// reflected; a block followed by its inverted CRC-16 leaves 0xB001.
std::uint8_t Crc8Step(std::uint8_t crc, std::uint8_t byte);
std::uint16_t Crc16Step(std::uint16_t crc, std::uint16_t data);
std::uint8_t Crc8(std::span<const std::uint8_t> bytes, std::uint8_t crc = 0);
std::uint16_t Crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// Error ring of a 1-Wire port number (by the adapter kind rule).
void owRaiseError(int port, int code);
// The rings of the link layers' own ports: a serial link raises on the serial ring of its COM
// number and a USB link on the USB ring of its USB number, whatever kind is forced.
void owRaiseError_DS9097U(int com, int code);
void owRaiseError_DS9490(int usb, int code);
// The newest code not yet taken, 0 when none.
int owGetErrorNum(int port);

// CRC accumulators of a 1-Wire port number (by the adapter kind rule); the do-functions return
// the new value.
void setcrc8(int port, std::uint8_t value);
std::uint8_t docrc8(int port, std::uint8_t byte);
void setcrc16(int port, std::uint16_t value);
std::uint16_t docrc16(int port, std::uint16_t data);
// A transfer with a CRC-16 is good when the accumulator ends here after the inverted CRC bytes.
constexpr std::uint16_t CRC16_GOOD = 0xB001;

// The CRC-8 accumulator of a COM number (serial) or USB number, for the link layers' own searches.
void setcrc8_DS9097U(int com, std::uint8_t value);
std::uint8_t docrc8_DS9097U(int com, std::uint8_t byte);
void setcrc8_DS9490(int usb, std::uint8_t value);
std::uint8_t docrc8_DS9490(int usb, std::uint8_t byte);
