#pragma once
// The translation of line settings into the kernel's termios2 record (raw binary line, any
// baud rate through BOTHER, mark and space parity through CMSPAR). Include it only where the
// C library's <termios.h> is not included too.

#include <asm/termbits.h>

#include "ports/LineProfiles.h"

#ifndef CMSPAR
#define CMSPAR 010000000000
#endif

// Changes what the settings decide and keeps the other fields of tio.
void ApplyLineToTermios2(const SLineSettings& line, struct termios2& tio);
