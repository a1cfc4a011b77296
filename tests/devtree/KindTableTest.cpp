// Every answer of the node-kind catalogue for every type code, against a golden table
// (tests/fixtures/devtree/node-kinds.txt, see Golden.h). Reshaping the catalogue's tables must
// leave the file unchanged.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Golden.h"
#include "core/astro/Astro.h"
#include "core/codes/Adapters.h"
#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "devtree/NodeKinds.h"

namespace {

// Every answer for one type, variant and channel, the host name replaced by "<host>". The
// location is asked without an adapter, at a serial adapter (index 2) and at a USB adapter.
std::string CatalogueAnswers(int code, int variant, int channel) {
    const auto type = static_cast<EKind>(code);
    std::string location;
    const std::pair<EAdapterKind, int> places[] = {{ADAPTER_NONE, 0}, {ADAPTER_SERIAL, 2}, {ADAPTER_USB, 1}};
    for (const auto& [portKind, index] : places) {
        std::string text = GetKindLocationText(portKind, type, variant, channel, index);
        if (!text.empty() && text == tlntest::HostNameText())
            text = "<host>";
        location += "|" + text;
    }
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "name %u %s group %u %s image %d colour %06X flags %06X %06X unit '%s' "
                  "reading %d rate %d counter %d table %d integer %d sum %d adjust %d channel %d loc",
                  GetKindNameId(type, variant, channel), GetKindDefaultName(type, variant, channel).c_str(),
                  GetKindGroupId(type, variant, channel), GetKindGroupText(type, variant, channel).c_str(),
                  GetKindImage(type, variant, channel), GetKindDefaultColor(type, variant, channel),
                  GetKindFlags(type, variant, channel, 0), GetKindFlags(type, variant, channel, 1),
                  GetKindCounterUnit(type, variant, channel).c_str(), IsMeterReadingKind(type, channel),
                  IsHourlyRateKind(type, channel), IsCounterKind(type, channel), IsMeterTableKind(type),
                  IsIntegerKind(type), IsEnergySumKind(type, channel), IsAdjustableKind(type, channel),
                  HasKindChannel(type, variant, channel));
    return buf + location;
}

// Per type: its answers at variant 0, channel 0; then each channel whose answers at variant 0
// differ from those; then each variant and channel whose answers differ from the same
// channel's at variant 0. Variants are the register codes for the meter registers, else -1..25.
TEST(KindTable, EveryAnswerForEveryTypeCode) {
    ResetGlobalState();
    CManualClock clock(kMoonEpoch + 60);
    CProgramClockScope scope(clock);

    std::vector<int> types;
    for (int t = 0x00; t <= 0xFF; ++t)
        types.push_back(t);
    for (int t : {int{KIND_DATA_VOLUME}, int{KIND_SYSTEM}, KIND_OBD_FIRST - 1, int{KIND_OBD_FIRST}, KIND_OBD_FIRST + 40,
                  int{KIND_OBD_LAST}, KIND_OBD_LAST + 1})
        types.push_back(t);
    for (int cls : {0x10, 0x20, 0x30, 0x80})
        for (int nn = 0; nn <= 0x26; ++nn)
            types.push_back((cls << 16) | (nn << 8) | 0xF8);
    types.push_back(0x4000F8);
    types.push_back(0x2000F9);

    std::vector<int> smallVariants;
    for (int v = -1; v <= 25; ++v)
        smallVariants.push_back(v);
    std::vector<int> registerVariants = smallVariants;
    for (int cls : {0x20, 0x30})
        for (int nn = 0; nn <= 0x26; ++nn)
            registerVariants.push_back((cls << 16) | (nn << 8) | 0xF8);

    std::string table;
    char head[48];
    for (int type : types) {
        std::vector<std::string> byChannel;
        for (int channel = -1; channel <= 17; ++channel)
            byChannel.push_back(CatalogueAnswers(type, 0, channel));
        const std::string& base = byChannel[1];
        std::snprintf(head, sizeof head, "%X: ", type);
        table += head + base + "\n";
        for (int channel = -1; channel <= 17; ++channel)
            if (byChannel[channel + 1] != base) {
                std::snprintf(head, sizeof head, "  c%d: ", channel);
                table += head + byChannel[channel + 1] + "\n";
            }
        for (int variant : type == KIND_METER_REGISTER ? registerVariants : smallVariants) {
            if (variant == 0)
                continue;
            for (int channel = -1; channel <= 17; ++channel) {
                const std::string answers = CatalogueAnswers(type, variant, channel);
                if (answers == byChannel[channel + 1])
                    continue;
                std::snprintf(head, sizeof head, "  v%X c%d: ", static_cast<unsigned>(variant), channel);
                table += head + answers + "\n";
            }
        }
    }
    tlntest::ExpectGoldenLines("node-kinds.txt", table);
    ResetGlobalState();
}

} // namespace
