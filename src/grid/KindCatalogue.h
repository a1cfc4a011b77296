#pragma once
// What the grid asks the node-kind catalogue of the device tree (a higher layer): icons,
// capability words and the kind tests of rows. Every kind question of the grid is asked here.
// The program installs the catalogue at start-up; tests install their own. Without one every
// question answers 0 (no icon, nothing editable, no special kind).

#include <functional>

struct SRowKindCatalogue {
    std::function<int(int type, int variant)> GetKindImage;
    std::function<unsigned(int type, int variant, int shownPeriod)> GetKindFlags;
    std::function<int(int type, int variant, int channel)> IsHourlyRateKind;
    std::function<int(int type, int variant, int channel)> IsMeterReadingKind;
    std::function<int(int type, int variant, int channel)> IsCounterKind;
    std::function<int(int type, int variant)> IsAdjustableKind;
    // Kinds whose values are whole numbers (instruments show no decimals).
    std::function<int(int type, int variant, int channel)> IsIntegerKind;
};

// Installs the catalogue (start-up and tests, on the UI thread).
void SetRowKindCatalogue(SRowKindCatalogue catalogue);

// The calls; each answers 0 when the catalogue has no such function.
int KindImage(int type, int variant);
unsigned KindFlags(int type, int variant, int shownPeriod);
int KindIsHourlyRate(int type, int variant, int channel);
int KindIsMeterReading(int type, int variant, int channel);
int KindIsCounter(int type, int variant, int channel);
int KindIsAdjustable(int type, int variant);
int KindIsInteger(int type, int variant, int channel);
