#pragma once
// One electricity meter; the meter subsystem completes its fields.

#include <cstdint>

struct SMeterInfo {
    std::int32_t nPort;       // COM port of the meter
};
