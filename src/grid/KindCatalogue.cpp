/*
 * Forwards each kind question to the matching function of one installed catalogue and answers 0
 * where that function is empty.
 */
#include "grid/KindCatalogue.h"

namespace {
// Built on first use, so a call during static initialisation already finds a constructed
// catalogue.
SRowKindCatalogue& Catalogue() {
    static SRowKindCatalogue catalogue;
    return catalogue;
}
} // namespace

void SetRowKindCatalogue(SRowKindCatalogue catalogue) {
    // Replaces the whole catalogue: a function left empty in the new one answers 0 even if the old
    // one had it.
    Catalogue() = std::move(catalogue);
}

int KindImage(int type, int variant) {
    // Tested per function, since calling an empty std::function throws.
    return Catalogue().GetKindImage ? Catalogue().GetKindImage(type, variant) : 0;
}
unsigned KindFlags(int type, int variant, int shownPeriod) {
    return Catalogue().GetKindFlags ? Catalogue().GetKindFlags(type, variant, shownPeriod) : 0;
}
int KindIsHourlyRate(int type, int variant, int channel) {
    return Catalogue().IsHourlyRateKind ? Catalogue().IsHourlyRateKind(type, variant, channel) : 0;
}
int KindIsMeterReading(int type, int variant, int channel) {
    return Catalogue().IsMeterReadingKind ? Catalogue().IsMeterReadingKind(type, variant, channel) : 0;
}
int KindIsCounter(int type, int variant, int channel) {
    return Catalogue().IsCounterKind ? Catalogue().IsCounterKind(type, variant, channel) : 0;
}
int KindIsAdjustable(int type, int variant) {
    return Catalogue().IsAdjustableKind ? Catalogue().IsAdjustableKind(type, variant) : 0;
}
int KindIsInteger(int type, int variant, int channel) {
    return Catalogue().IsIntegerKind ? Catalogue().IsIntegerKind(type, variant, channel) : 0;
}
