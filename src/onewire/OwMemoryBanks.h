#pragma once
// Memory banks of the 1-Wire memory devices: which banks each family has (a table, one row per
// bank), what kind each bank is, and how a page, a page with its extra information and a page
// packet are read from it. The file layer reaches every bank through the dispatch operations
// below, which take the bank number and the device's ROM (family code first). Failures raise an
// error number on the port and return 0.

#include <cstdint>
#include <span>

// How a bank is read.
enum class EBankKind : std::uint8_t {
    Scratchpad, // 0xAA Read Scratchpad
    Memory,     // 0xF0 Read Memory
    MemoryCrc,  // 0xA5 Read Memory with CRC (and counter)
    WriteOnce,  // 0xC3, 0xAA or 0xA5, CRC after the address and after each page
    AppRegister,
    AppEeprom,
    Protected, // 0xF0; authenticated read 0xA5 after a scratchpad write
};

// Bank properties.
enum : std::uint8_t {
    BANK_G = 0x01, // general-purpose
    BANK_N = 0x02, // non-volatile
    BANK_R = 0x04, // read-only
    BANK_W = 0x08, // read/write
    BANK_P = 0x10, // needs a program pulse
    BANK_C = 0x20, // can be read with CRC
    BANK_D = 0x40, // read-only, read/write and program pulse are read from the device
};

struct SBankRow {
    std::uint8_t family;
    std::uint8_t bank;
    int start;
    int pages;
    int pageLength;
    int size;
    int extra;
    std::uint8_t flags;
    EBankKind kind;
};

// The row of a family's bank, or null.
const SBankRow* FindBank(int family, int bank);
std::span<const SBankRow> BankTable();

// Error numbers of the bank reads.
enum : int {
    OWERROR_CRC_FAILED = 22,
    OWERROR_READ_OUT_OF_RANGE = 26,
    OWERROR_DEVICE_SELECT_FAIL = 28,
    OWERROR_PG_PACKET_WITHOUT_EXTRA = 33,
    OWERROR_PACKET_LENGTH_EXCEEDS_PAGE = 36,
    OWERROR_READ_PAGE_NOT_AVAILABLE = 34,
    OWERROR_INVALID_PAGE_NUMBER = 41,
    OWERROR_CRC_NOT_SUPPORTED = 42,
    OWERROR_CRC_EXTRA_INFO_NOT_SUPPORTED = 43,
    OWERROR_READ_STATUS_NOT_COMPLETE = 46,
};

// The kind of numbering that selects status memory in owGetBank and owGetPage.
constexpr int OW_STATUS_PAGES = 0x80;

int owGetNumberBanks(int family);
int owGetNumberPages(int bank, const std::uint8_t* rom);
int owGetStartingAddress(int bank, const std::uint8_t* rom);
int owGetExtraInfoLength(int bank, const std::uint8_t* rom);
int owIsGeneralPurposeMemory(int bank, const std::uint8_t* rom);
int owIsNonVolatile(int bank, const std::uint8_t* rom);
int owIsReadOnly(int bank, int port, const std::uint8_t* rom);
int owIsReadWrite(int bank, int port, const std::uint8_t* rom);
int owNeedsProgramPulse(int bank, int port, const std::uint8_t* rom);

// data holds 32 bytes; extra the bank's extra information (up to 20 bytes).
int owReadPage(int bank, int port, const std::uint8_t* rom, int page, bool cont, std::span<std::uint8_t, 32> data);
int owReadPageExtra(int bank, int port, const std::uint8_t* rom, int page, bool cont, std::span<std::uint8_t, 32> data,
                    std::span<std::uint8_t, 32> extra);
int owReadPagePacket(int bank, int port, const std::uint8_t* rom, int page, bool cont, std::span<std::uint8_t, 32> data,
                     int& length);
int owReadPagePacketExtra(int bank, int port, const std::uint8_t* rom, int page, bool cont,
                          std::span<std::uint8_t, 32> data, int& length, std::span<std::uint8_t, 32> extra);

// The bank and the page inside it of a file page (kind OW_STATUS_PAGES: status numbering).
int owGetBank(int port, const std::uint8_t* rom, int filePage, int kind);
int owGetPage(int port, const std::uint8_t* rom, int filePage, int kind);
