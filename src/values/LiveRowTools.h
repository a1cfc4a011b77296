#pragma once
// Small steps the formatters of the PC, network, calendar, position, phone and environment rows
// share on top of the formatter frame (RowFrame.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "values/RowFrame.h"

class CTabulorixTree;
class CTreeItem;
class CItemInfo;

// zero + raw / (range / (end - zero)); 0 when the measuring range is 0 or end equals zero.
double ScaleByRange(double raw, const SRowNumbers& n);

// Hands one sample to the row's store, if it has one: v is rounded half away from zero.
void PutSample(const CItemInfo& info, int secondOfDay, double v);

// The history sample of a row whose store keeps 16 bits: v, or v x 65535 / range when the
// range exceeds 65535, rounded half away from zero and cut to its low 16 bits.
int Sample16(double v, double range);

// "%2d %%" of the percentage rounded half away from zero, without the "#inf" rule.
std::string PlainBarText(double percent);

// Sets the row's icon; repaints the row when it is shown and the icon changed. Whether it changed.
bool SetRowImage(CTabulorixTree& grid, CTreeItem* node, int image);

// Minimum and maximum kept by the formatter itself: a new extreme is stored with the current
// time and written into sub-items 17/18 or 19/20 (format for the number). Returns the CF_NEW_ bits.
std::uint32_t KeepAndShowMinMax(CTabulorixTree& grid, CTreeItem* node, const SStatisticsSlot& slot, double value,
                                const char* format, bool setFlags = true);

// The limit checks and the end of an alarm for rows whose alarm marks live in a flag word of
// their own (not in a channel record). Same order and margin rule as CheckLimits.
void CheckLimitsWithFlags(CTabulorixTree& grid, CTreeItem* node, std::uint32_t& flags, double value, double percent,
                          const SRowNumbers& n, int checks, double margin);

// The row's instrument: new value, and a full redraw when CF_REDRAW is set in flags (cleared).
void UpdateInstrumentWithFlags(const CItemInfo& info, std::uint32_t& flags, double value);

// The first n bytes of a text (whole text when shorter).
inline std::string_view Prefix(std::string_view text, std::size_t n) {
    return text.substr(0, n < text.size() ? n : text.size());
}
