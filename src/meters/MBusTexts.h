#pragma once
// Texts and text numbers of M-Bus records (EN 13757-3): the unit and the quantity a value
// information field (VIF) stands for, and the maker behind a packed manufacturer code. Pure
// lookups, except that the name of an unknown maker depends on the Shift key at that moment.

#include <string>
#include <string_view>

// Quantity text numbers the wireless M-Bus defaults sort values by.
enum : int {
    MBUS_Q_TEMPERATURE = 20036,
    MBUS_Q_TIME = 20115,
    MBUS_Q_HUMIDITY = 20259,
    MBUS_Q_UNKNOWN = 20046,
    MBUS_Q_POWER = 22400,
    MBUS_Q_ENERGY = 22487,
    MBUS_Q_MASS = 22488,
    MBUS_Q_VOLUME = 22489,
    MBUS_Q_VOLUME_FLOW = 22490,
    MBUS_Q_MASS_FLOW = 22491,
    MBUS_Q_RETURN_TEMPERATURE = 22492,
    MBUS_Q_PRESSURE = 22493,
    MBUS_Q_ON_TIME = 22494,
    MBUS_Q_OPERATING_TIME = 22495,
    MBUS_Q_AVERAGING_DURATION = 22496,
    MBUS_Q_ACTUALITY_DURATION = 22497,
    MBUS_Q_DATE_TIME = 22498,
    MBUS_Q_TEMPERATURE_DIFFERENCE = 22499,
    MBUS_Q_AMBIENT_TEMPERATURE = 22500,
    MBUS_Q_HEAT_COST_ALLOCATOR = 22501,
    MBUS_Q_RESERVED = 22502,
    MBUS_Q_CUSTOM_VIF = 22503,
    MBUS_Q_SERIAL_NUMBER = 22504,
    MBUS_Q_BUS_ADDRESS = 22505,
    MBUS_Q_MANUFACTURER_SPECIFIC = 22506,
};

// Manufacturer codes with rules of their own.
enum : int {
    MBUS_MAKER_EIE = 5413,
    MBUS_MAKER_ESY = 5753,
    MBUS_MAKER_FRC = 6723,
    MBUS_MAKER_LAS = 12339,
    MBUS_MAKER_PIK = 16683,
    MBUS_MAKER_WEP = 23728,
    MBUS_MAKER_ZRI = 27209,
};

// The unit text of a VIF (only its low 8 bits count; bit 7, the extension bit, is ignored except
// in "VIF 0x%.2X", which prints the whole byte).
std::string GetVifUnitText(int vif);

// The text number of the quantity a VIF measures (bits 0..6), with the one rule of a maker that
// goes first: LAS sends its temperature as the whole byte 0x65.
int GetVifQuantityId(int vif, int manufacturer);

// 1 for a code inside AAA..ZZZ (1057..27482), else 0; a range test only.
int IsValidManufacturerCode(int code);

// The packed code of the first three characters of a text, upper-cased: 5 bits per letter
// (A = 1), the first in bits 10..14. 0 when the text is shorter or does not start with a letter.
int PackManufacturerCode(std::string_view text);

// The text number of a maker's name; an unknown code gives 20046 "Unbekannt", or 51244 while the
// Shift key is held down.
int GetManufacturerNameId(int code);
