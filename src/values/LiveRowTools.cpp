/*
 * Helpers that turn raw readings into shown values, store samples and bar texts, and that update a
 * row's icon, extremes, alarm marks and instrument. They keep no state of their own. Results go to
 * the row's item info, its store, or the slot or flag word the caller hands in.
 */
#include "values/LiveRowTools.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "core/foundation/Clock.h"
#include "core/store/Storage.h"
#include "control/LimitAlarm.h"
#include "grid/TabulorixTree.h"

double ScaleByRange(double raw, const SRowNumbers& n) {
    // Both divisors are tested before use. With range 1000, zero -50 and end 50, a raw 250 gives
    // 250 / 10 - 50 = -25.
    if (n.range == 0 || n.end - n.zero == 0)
        return 0;
    return raw / (n.range / (n.end - n.zero)) + n.zero;
}

void PutSample(const CItemInfo& info, int secondOfDay, double v) {
    if (info.m_pStorage)
        info.m_pStorage->PutValue(secondOfDay, RoundToInt32(v));
}

int Sample16(double v, double range) {
    if (range > 65535)
        v = v * 65535.0 / range;
    // The cast wraps rather than clamps, so -1 becomes 65535.
    return static_cast<int>(static_cast<std::uint16_t>(RoundToInt32(v)));
}

std::string PlainBarText(double percent) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%2d %%", RoundToInt32(percent));
    return buf;
}

bool SetRowImage(CTabulorixTree& grid, CTreeItem* node, int image) {
    CItemInfo* info = node ? node->GetInfo() : nullptr;
    if (!info || info->m_nImage == image)
        return false;
    info->m_nImage = image;
    if (node->m_nRow >= 0)
        grid.RefreshRow(node);
    return true;
}

std::uint32_t KeepAndShowMinMax(CTabulorixTree& grid, CTreeItem* node, const SStatisticsSlot& slot, double value,
                                const char* format, bool setFlags) {
    if (std::isnan(value))
        return 0;
    const time64 now = ProgramClock().Now();
    std::uint32_t bits = 0;
    if (value < slot.Min()) {
        slot.SetMin(value, now);
        bits |= CF_NEW_MIN;
        WriteCell(grid, node, SUB_MIN, FormatNumber(value, format));
        WriteCell(grid, node, SUB_MIN_TIME, TimeText(now));
    }
    // Tested separately from the minimum: while a slot's minimum still lies above its maximum, one
    // value sets both.
    if (value > slot.Max()) {
        slot.SetMax(value, now);
        bits |= CF_NEW_MAX;
        WriteCell(grid, node, SUB_MAX, FormatNumber(value, format));
        WriteCell(grid, node, SUB_MAX_TIME, TimeText(now));
    }
    if (bits && setFlags)
        slot.AddFlags(bits);
    return bits;
}

void CheckLimitsWithFlags(CTabulorixTree& grid, CTreeItem* node, std::uint32_t& flags, double value, double percent,
                          const SRowNumbers& n, int checks, double margin) {
    SStatisticsSlot slot;
    // The slot exists only for this call; the marks themselves stay in the caller's flag word.
    slot.pFlags = &flags;
    CheckLimits(grid, node, slot, value, percent, n, checks, margin);
}

void UpdateInstrumentWithFlags(const CItemInfo& info, std::uint32_t& flags, double value) {
    UpdateInstrument(info, &flags, value);
}
