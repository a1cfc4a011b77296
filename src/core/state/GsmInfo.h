#pragma once
// GSM modem settings and state; the phone subsystem completes its fields.

#include <cstdint>

struct SGsmInfo {
    std::int32_t nPort;       // COM port of the modem, 0 none
};
