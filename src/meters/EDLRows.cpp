// The decoders applied to the meter records of the global state, with the settings store as the
// source of the per-meter settings.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <system_error>

#include "core/codes/Categories.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "meters/DataSetDecoder.h"
#include "meters/ModeCDecoder.h"
#include "meters/ProtocolImport.h"
#include "meters/SMLDecoder.h"
#include "meters/SlotTables.h"

namespace {

// The meter's key below "EDL-I/O"; the settings helpers escape the id on its way into the path.
class CRegistryEDLSettings final : public IEDLSettings {
public:
    std::optional<int> ReadInt(std::string_view meterId, const char* name) const override {
        const std::string key(meterId);
        std::string text;
        if (GetRegIntValue(CAT_EDL, name, key.c_str(), 0, 0, &text) < 0)
            return std::nullopt;
        return RegTextToInt(text);
    }
    std::optional<std::string> ReadText(std::string_view meterId, const char* name) const override {
        const std::string key(meterId);
        std::string text;
        if (GetRegIntValue(CAT_EDL, name, key.c_str(), 0, 0, &text) < 0)
            return std::nullopt;
        return text;
    }
};

SEDLMeter* MeterOfRow(int row) {
    if (row < 0 || row >= static_cast<int>(std::size(gTVS.g_EDLMeters)))
        return nullptr;
    return &gTVS.g_EDLMeters[row];
}

// Decodes against a snapshot of the record and commits what was found. A meter's rows are named
// by its id: a meter that names itself only now has none in the tree yet, so the tree is asked
// to build them.
template <typename Decode> int DecodeIntoMeter(SEDLMeter& meter, Decode decode) {
    const SEDLSnapshot before = TakeEDLSnapshot(meter);
    const SEDLDecoded decoded = decode(before);
    CommitEDLDecoded(meter, decoded);
    if (decoded.refused)
        return 0;
    if (!NamesEDLMeter(before.meterId) && decoded.meterId && NamesEDLMeter(*decoded.meterId))
        gTVS.dwReInitRequest.fetch_or(REINIT_METER_ROWS);
    return decoded.result;
}

} // namespace

int DecodeEDLString(int row, int mode, std::string_view text) {
    SEDLMeter* meter = MeterOfRow(row);
    if (meter == nullptr)
        return 0;
    return DecodeIntoMeter(*meter, [&](const SEDLSnapshot& before) { return DecodeEDLDataSets(before, mode, text); });
}

int DecodeEDLStringModeC(int row, int mode, std::string_view text) {
    SEDLMeter* meter = MeterOfRow(row);
    if (meter == nullptr)
        return 0;
    const CRegistryEDLSettings settings;
    return DecodeIntoMeter(*meter,
                           [&](const SEDLSnapshot& before) { return DecodeEDLModeC(before, mode, text, settings); });
}

int DecodeSMLTelegram(int row, std::span<const std::uint8_t> data) {
    SEDLMeter* meter = MeterOfRow(row);
    if (meter == nullptr)
        return 0;
    return DecodeIntoMeter(*meter, [&](const SEDLSnapshot& before) { return DecodeSMLFile(before, data); });
}

int DecodeHistEDLString(std::string_view text, int time) {
    SEDLHistory& history = gTVS.g_EDLHistory;
    const SEDLHistDecoded decoded = DecodeHistEDLText(text, history.adwFoundMask);
    ApplyHistDecoded(history, decoded, time);
    return decoded.result;
}

int ImportEDLProtocolFile(int pass, const char* path, int* span) {
    if (path == nullptr || *path == '\0')
        return -1;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return -1;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return -1;
    std::string content;
    try {
        content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (file.bad())
        return -1;
    return ImportEDLProtocolText(pass, content, gTVS.g_EDLHistory, span);
}

int IsEDLSlotFound(int row, int slot) {
    const SEDLMeter* meter = MeterOfRow(row);
    return meter != nullptr && IsMaskSlotFound(meter->adwFoundMask, slot) ? 1 : 0;
}

int IsEDLHistorySlotFound(int slot) {
    return IsMaskSlotFound(gTVS.g_EDLHistory.adwFoundMask, slot) ? 1 : 0;
}

int IsS0PlusSlotFound(int entry, int slot) {
    if (entry < 0 || entry >= static_cast<int>(std::size(gTVS.g_S0PlusCounters)))
        return 0;
    return IsMaskSlotFound(gTVS.g_S0PlusCounters[entry].adwFoundMask, slot) ? 1 : 0;
}
