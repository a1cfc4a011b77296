/*
 * Bookkeeping around a meter readout: settings are looked up under the meter's id, and the
 * record's words are read and written through relaxed atomics. Those keep each single word whole
 * but give no ordering between different words.
 */
#include "meters/MeterAccess.h"

#include "core/codes/Categories.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/system/Utilities.h"

int GetMeterSetting(const std::string& meterId, const char* name) {
    return GetRegIntValue(CAT_EDL, name, meterId.c_str());
}

int CountMeterValues(const SEDLMeter& meter) {
    auto word = [&](int i) {
        // atomic_ref needs a non-const object, hence the const_cast; the word is only loaded.
        return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(meter.adwFoundMask[i]))
            .load(std::memory_order_relaxed);
    };
    return CountBits(word(0)) + CountBits(word(1));
}

void RestoreUseCRC(SEDLMeter& meter) {
    // A check that is already on stays untouched. A missing setting reads as -1 and therefore
    // leaves it off.
    if (LoadMeterInt(meter.nUseCRC) != 0)
        return;
    StoreMeterInt(meter.nUseCRC, GetMeterSetting(GetEDLMeterId(meter), "UseCRC") >= 1 ? 1 : 0);
}

int FinishGoodRead(SEDLMeter& meter, int elapsedMs) {
    const int values = CountMeterValues(meter);
    StoreMeterInt(meter.nReadMs, elapsedMs);
    StoreMeterInt(meter.nFailures, 0);
    // Only a new high asks for a rebuild: after 12, a readout of 14 does, and the next one of 14
    // does not.
    if (LoadMeterInt(meter.nMaxValues) < values) {
        StoreMeterInt(meter.nMaxValues, values);
        gTVS.dwReInitRequest.fetch_or(REINIT_METER_ROWS);
    }
    return values;
}
