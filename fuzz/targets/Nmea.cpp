// NMEA lines of positioning receivers and weather instruments: cut into sentences, parsed, and
// the accepted ones written into a receiver record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "phone/Nmea.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static SGPSReceiver gps;
    SNmeaTalkerState talkers;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    std::uint64_t nowMs = 1000;
    for (const std::string_view piece : SplitNmeaLine(line)) {
        const SNmeaSentence sentence = ParseNmeaSentence(piece);
        ApplyNmeaSentence(gps, sentence, talkers, nowMs += 500);
        NmeaRejectTrace(0, piece, sentence, 5);
    }
    return 0;
}
