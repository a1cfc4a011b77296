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
#include "core/foundation/Types.h"

// String id of the kind's name.
unsigned GetKindNameId(int type, int variant, int channel);
// The name text with the kind's channel suffix ("_%d").
std::string GetKindDefaultName(int type, int variant, int channel);
// String id and text of the group column.
unsigned GetKindGroupId(int type, int variant, int channel);
std::string GetKindGroupText(int type, int variant, int channel);
// Location column; portKind: the adapter the row stands at; index: the adapter's index, for S0
// inputs (KIND_S0_INPUT) the COM number.
std::string GetKindLocationText(EAdapterKind portKind, int type, int variant, int channel, int index);
// Image index in the grid's image list.
int GetKindImage(int type, int variant, int channel);
// Series colour (COLORREF).
COLORREF GetKindDefaultColor(int type, int variant, int channel);
// Mask of editable columns (bit n: column n); storedDay reduces it to the columns a stored day
// lets the user touch.
unsigned GetKindFlags(int type, int variant, int channel, int storedDay);
// Unit text of counter rows.
std::string GetKindCounterUnit(int type, int variant, int channel);

// Kind tests, 1 or 0.
int IsMeterReadingKind(int type, int channel);
int IsHourlyRateKind(int type, int channel);
int IsCounterKind(int type, int channel);
int IsMeterTableKind(int type);
int IsIntegerKind(int type);
int IsEnergySumKind(int type, int channel);
int IsAdjustableKind(int type, int channel);

// Whether a 1-Wire device of that family and variant has the channel (channel 0 always does).
int HasKindChannel(int family, int variant, int channel);
// The X10 module index 0..12 of a module type text (exact, case-sensitive).
int GetX10ModuleIndex(std::string_view moduleType);
// 404040 on light colours (luminance above 220), else FFFFFF.
COLORREF GetContrastTextColor(COLORREF colour);

// Hands the catalogue to the grid and to the measurement store (start-up and tests).
void InstallNodeKindCatalogue();
