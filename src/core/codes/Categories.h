#pragma once
// The categories of root rows: the first number a row is known by (see grid/RowIdentity.h for
// how a root's text gives its category).

#include <cstdint>

// Category of a root row.
enum CATEGORYTYPE : std::int32_t {
    CAT_USBPORTS = -201,
    CAT_COMPORTS = -200,
    CAT_OFFLINE = -1,
    CAT_TARVELIN = 0,
    CAT_KALENDRO = 1,
    CAT_INFO = 2,
    CAT_PHONE = 3,
    CAT_WEBSERVER = 4,
    CAT_POSITION = 5,
    CAT_POWERLINE = 6, // 6..21: Powerline group codes (6 + house code A..P)
    CAT_EDL = 22,
    CAT_USBIO = 23,
    CAT_ECU = 24,
    CAT_WEBPORTS = 25,
    CAT_MFCIO = 26,
    CAT_MLDIO = 27,
    CAT_S0PLUS = 28,
    CAT_PING = 29,
    CAT_S0 = 30,
    CAT_RS485 = 31,
    CAT_MODBUS = 32,
    CAT_MODBUSDEV = 33,
    CAT_WEATHER = 34,
    CAT_MON = 35,
    CAT_INIFILE = 36, // a settings folder code only; never derived from a root text
    CAT_WMBUS = 37,
    CAT_AIR = 38,
    CAT_SERIALS = 39,
    CAT_CO2 = 40,
};
