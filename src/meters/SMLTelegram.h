#pragma once
// The reader of SML meters: one telegram per call, sent by the meter itself or after the request,
// checked for its CRC (re-read up to five times), decoded into the meter record and kept in the
// meter's protocol file.

#include <functional>

#include "meters/MeterLine.h"

// Reads one telegram for meter row: the number of values decoded, 0 when the port is not open or
// the telegram was refused. A meter that is asked by request pauses 11 s after each read (the
// pause ends when the program stops).
int ReadSMLTelegram(int row);
int ReadSMLTelegramOn(IMeterLine& line, int row);

// The short tone of a re-read (frequency in Hz, length in ms). The desktop installs a beep; without
// one the re-reads are silent.
void SetMeterBeep(std::function<void(int hz, int ms)> beep);
void MeterBeep(int hz, int ms);
