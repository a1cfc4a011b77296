#pragma once
// The node-kind catalogue: for every type code (core/codes/Kinds.h) the defaults a new row takes
// (name, group, location, image, series colour, editable columns, counter unit) and the kind
// tests the formatters, charts, exports and editors ask. Fixed tables over type code, variant and
// channel; a code, variant or channel a table does not name takes the table's fallback. Only the
// moon-phase image (clock), the location of PC rows (host name) and of phone rows (modem record)
// read anything outside their arguments.

#include <string>
#include <string_view>

#include "core/codes/Adapters.h"
#include "core/codes/Kinds.h"
#include "core/foundation/Types.h"

// String id of the kind's name.
unsigned GetKindNameId(EKind type, int variant, int channel);
// The name text with the kind's channel suffix ("_%d").
std::string GetKindDefaultName(EKind type, int variant, int channel);
// String id and text of the group column.
unsigned GetKindGroupId(EKind type, int variant, int channel);
std::string GetKindGroupText(EKind type, int variant, int channel);
// Location column; portKind: the adapter the row stands at; index: the adapter's index, for S0
// inputs (KIND_S0_INPUT) the COM number.
std::string GetKindLocationText(EAdapterKind portKind, EKind type, int variant, int channel, int index);
// Image index in the grid's image list.
int GetKindImage(EKind type, int variant, int channel);
// Series colour (COLORREF).
COLORREF GetKindDefaultColor(EKind type, int variant, int channel);
// Mask of editable columns (bit n: column n); storedDay reduces it to the columns a stored day
// lets the user touch.
unsigned GetKindFlags(EKind type, int variant, int channel, int storedDay);
// Unit text of counter rows.
std::string GetKindCounterUnit(EKind type, int variant, int channel);

// Kind tests, 1 or 0.
int IsMeterReadingKind(EKind type, int channel);
int IsHourlyRateKind(EKind type, int channel);
int IsCounterKind(EKind type, int channel);
int IsMeterTableKind(EKind type);
int IsIntegerKind(EKind type);
int IsEnergySumKind(EKind type, int channel);
int IsAdjustableKind(EKind type, int channel);

// Whether a 1-Wire device of that family and variant has the channel (channel 0 always does).
int HasKindChannel(EKind family, int variant, int channel);
// The X10 module index 0..12 of a module type text (exact, case-sensitive).
int GetX10ModuleIndex(std::string_view moduleType);
// 404040 on light colours (luminance above 220), else FFFFFF.
COLORREF GetContrastTextColor(COLORREF colour);

// Hands the catalogue to the grid and to the measurement store (start-up and tests).
void InstallNodeKindCatalogue();
