#pragma once
// The two word types every subsystem shares: a 32-bit unsigned word as the records and settings
// keep it, and a colour as stored in settings and files (0x00BBGGRR; converted to a screen
// colour only when painting).

#include <cstdint>

using dword = std::uint32_t;
using COLORREF = std::uint32_t;
