#pragma once
// Stored meter protocol files (".dat": a series of readouts, each optionally followed by a time
// stamp line) opened as a stored day: each readout becomes one minute of ten-second samples in
// the day arrays of the meter's rows, through the history record.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/MeterInfo.h"

constexpr int EDL_DAY_SAMPLES = 8640; // ten-second samples of one day

// What one readout of a protocol file delivers.
struct SEDLHistDecoded {
    int result = 0; // recognised lines
    std::uint32_t adwFoundBits[2] = {0, 0};
    std::array<std::optional<std::int16_t>, EDL_SLOTS> samples; // scaled as the slot's store keeps them
    std::optional<std::string> ident;
    std::optional<std::string> meterId;
};

// Decodes one readout (the text before its '!'); foundBefore is the history record's found mask
// so far, which decides whether the total power is formed from the phase powers.
SEDLHistDecoded DecodeHistEDLText(std::string_view text, const std::uint32_t (&foundBefore)[2]);

// Writes a decoded readout into history: texts, found bits and, for slots with a day array, the
// six samples from the ten-second position of time (seconds of the day) on that lie in the day.
void ApplyHistDecoded(SEDLHistory& history, const SEDLHistDecoded& decoded, int time);

// Decodes one readout into g_EDLHistory at time (seconds of the day); returns the lines found.
int DecodeHistEDLString(std::string_view text, int time);

// Goes through the readouts of a protocol file's content into history. pass nonzero stops after
// the third readout. span, when given, holds the time of the first readout on entry and receives
// the seconds between the first and the last stamp. Returns the number of readouts looked at.
int ImportEDLProtocolText(int pass, std::string_view content, SEDLHistory& history, int* span);

// ImportEDLProtocolText over the file at path into g_EDLHistory; -1 when the path is missing or
// the file cannot be read.
int ImportEDLProtocolFile(int pass, const char* path, int* span);
