// The weather station's memory: the fixed block that tells the station kind, then history
// records decoded for that kind.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "phone/WeatherDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CFuzzInput in(data, size);
    const int protocol = in.Byte() % 6;
    const auto fixed = in.Take(256);
    const SStationKind kind = StationKindOf(fixed, protocol);
    StationSignature(fixed);
    for (int i = 0; i < 64; ++i) {
        const auto record = in.Take(16 + (i % 8) * 2);
        if (record.empty())
            break;
        const SWeatherRecord decoded = DecodeWeatherRecord(record, kind.nKind);
        IsPlausibleRecord(decoded);
        RecordAddressOf(i * 16, kind.nKind);
    }
    return 0;
}
