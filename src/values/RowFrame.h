#pragma once
// What every row formatter shares: writing a cell only when its text changed, the number, bar
// and time texts, reading a row's scale cells, the linear scaling, minimum and maximum upkeep,
// the stale colour, the limit checks with the end of an alarm, and the instrument update.
//
// A formatter is called by the refresh pass with (grid, root, full, second of the day). It walks
// the root's subtree with ForEachItemIn (collapsed rows included), reads each row's channel
// record through the checked accessors of SNodeInfo and writes its cells with WriteCell.
//
// The view the formatters talk to (limit alarms select rows, a stale selected row moves the
// cell cursor) is installed once at start-up with SetFormatterView; without one the alarm gets
// a view that does nothing and no grid command is posted.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/NodeInfo.h"
#include "core/state/StaleRule.h"
#include "grid/GridKeyCommands.h" // the focus cell moves on when a stale row is the selected one

class CTabulorixTree;
class CTreeItem;
class CItemInfo;
class IGridView;

// Sub-items the formatters use (sub-item k is list column k + 1).
enum : int {
    SUB_ID = 0,
    SUB_KEY = 1,
    SUB_NAME = 2,
    SUB_GROUP = 3,
    SUB_LOCATION = 4,
    SUB_VALUE = 5,
    SUB_UNIT = 6,
    SUB_SCALE_START = 7,
    SUB_BAR = 8,
    SUB_SCALE_END = 9,
    SUB_ZERO = 10,
    SUB_END_VALUE = 11,
    SUB_RANGE = 12,
    SUB_LOWER = 13,
    SUB_LOWER_ACTION = 14,
    SUB_UPPER = 15,
    SUB_UPPER_ACTION = 16,
    SUB_MIN = 17,
    SUB_MIN_TIME = 18,
    SUB_MAX = 19,
    SUB_MAX_TIME = 20,
    SUB_SERIES_COLOR = 21,
    SUB_STD_DEVIATION = 25,
};

// Row colours of m_crAlarm.
constexpr std::int32_t kNormalRowColor = -1;
constexpr std::int32_t kStaleRowColor = 0xB0B0B0;
// Starting values of a minimum and maximum after a reset: any value replaces them.
constexpr double kMinStart = 2147483647.0;
constexpr double kMaxStart = -2147483648.0;

// ---- the view the formatters talk to ----
struct SFormatterView {
    IGridView* pView = nullptr;
    // Posts a command to the grid widget (the focus cell moves right for the stale colour).
    std::function<void(EGridCommand command)> postCommand;
};
void SetFormatterView(SFormatterView view);
// The installed view, or one that does nothing.
IGridView& FormatterGridView();
void PostGridCommand(EGridCommand command);

// ---- numbers and texts ----
// Whole number of v, rounded half away from zero and held within 32 bits; NaN gives 0.
std::int32_t RoundToInt32(double v);
// Whether v is printed (inside the open interval -1 000 000 .. 1 000 000; NaN is not).
bool IsPrintable(double v);
// v in a printf format ("%0.2f", "%0.4f", "%0.0f", or "%d" rounded half away from zero), or
// "#inf" outside the printable range.
std::string FormatNumber(double v, const char* format);
// "%0.2f", or "%0.4f" when the view type is above limit.
const char* ViewFormat(int limit);
// Local time as "%02d.%02d. %02d:%02d:%02d"; a time that cannot be converted gives day and
// month 0 and hour, minute and second -1.
std::string TimeText(time64 t);
// "%2d %%" of the percentage rounded half away from zero, or "#inf".
std::string BarText(double percent);
// percent of value on the scale start..end; 0 for a span of 0.
double BarPercent(double value, double scaleStart, double scaleEnd);

// ---- cells ----
// Writes the text into sub-item k when it differs from the current text and refreshes the list
// cell; whether it was written. Texts are cut to 256 characters.
bool WriteCell(CTabulorixTree& grid, CTreeItem* node, int subItem, std::string_view text);

// The numbers of a row's scale cells.
struct SRowNumbers {
    double scaleStart = 0;
    double scaleEnd = 0;
    double zero = 0;
    double end = 0;
    double range = 0;
    double lower = 0;
    double upper = 0;
};
SRowNumbers ReadRowNumbers(const CItemInfo& info);
// zero + raw / (range / (end - zero)); 0 when end = zero or the scale span is 0.
double ScaleLinear(double raw, const SRowNumbers& n);

// Takes the redraw lock of the grid for a scope.
class CRedrawLock {
public:
    explicit CRedrawLock(CTabulorixTree& grid);
    ~CRedrawLock();
    CRedrawLock(const CRedrawLock&) = delete;
    CRedrawLock& operator=(const CRedrawLock&) = delete;

private:
    CTabulorixTree& m_grid;
};

// ---- where a row keeps its statistics ----
// Minimum, maximum, their times and the flag word (alarm marks, CF_NEW_MIN/MAX) of one row.
// Usually a channel of an SNodeInfo; categories whose formatter keeps them elsewhere register
// a lookup of their own.
struct SStatisticsSlot {
    double* pMin = nullptr;
    double* pMax = nullptr;
    time64* pMinTime = nullptr;
    time64* pMaxTime = nullptr;
    std::uint32_t* pFlags = nullptr;
    SNodeInfo* pRecord = nullptr; // the record handed to the limit alarm, if any
    int nChannel = 0;

    static std::optional<SStatisticsSlot> Of(SNodeInfo* record, int channel);

    double Min() const;
    double Max() const;
    time64 MinTime() const;
    time64 MaxTime() const;
    void SetMin(double v, time64 t) const;
    void SetMax(double v, time64 t) const;
    void AddFlags(std::uint32_t bits) const;
    std::uint32_t Flags() const;
};
using StatisticsLookupFn = std::function<std::optional<SStatisticsSlot>(const CTabulorixTree& grid,
                                                                        const CTreeItem* root, const CTreeItem* row)>;
// Installs (or with an empty function removes) the lookup of a category.
void RegisterStatisticsLookup(int category, StatisticsLookupFn fn);
// The slot of a row: the category's lookup, else the row's channel record and channel.
std::optional<SStatisticsSlot> FindStatisticsSlot(const CTabulorixTree& grid, const CTreeItem* row);

// ---- the device's value ----
// A row stores a sample, keeps a minimum or maximum, shows a value, a bar or an instrument and
// checks its limits only once its device has given that value since the row's record was filled
// (at the start, or since a search put another device in the record's place): until then the
// record holds zeros or start values that no device gave. The same holds while the device is
// stale, after kStaleReads failed reads in a row: the record still holds its last value, which is
// no reading of now, until the device's next good read. Each formatter answers for its rows what
// the device record tells (given, fresh) and hands every row to this gate before any of those
// steps. A row without its value shows an empty value and bar cell; a stale row keeps the cells
// it showed (its stale colour tells they are old). The formatter leaves the row there, and the
// row's store learns that this pass went without its value (CStorage::PassWithoutValue). True: the
// row goes on.
struct SDeviceValue {
    bool given = false; // the device gave the row's value since the record was filled
    bool fresh = true;  // fewer than kStaleReads failed reads since its last good one (FreshAt)
};
bool DeviceValueGate(CTabulorixTree& grid, CTreeItem* node, SDeviceValue value);

// ---- minimum and maximum ----
// Two independent tests: a value below the minimum becomes the minimum (CF_NEW_MIN), a value
// above the maximum becomes the maximum (CF_NEW_MAX), so the first value after a reset becomes
// both. NaN and infinities are never taken. Returns the CF_NEW_ bits set.
std::uint32_t KeepMinMax(const SStatisticsSlot& slot, double value, time64 now);

// ---- stale colour ----
// Grey while the device is stale (kStaleReads failed reads or more, FreshAt), normal while it is
// fresh: the same threshold as the row gate's, so a grey row never stores and a row in normal
// colour always does.
void ApplyStaleColor(CTabulorixTree& grid, CTreeItem* node, int age);

// ---- limits ----
enum ELimitChecks : int { LIMITS_NONE = 0, LIMITS_LOWER = 1, LIMITS_UPPER = 2, LIMITS_BOTH = 3 };
// Raises the alarms that checks allows (upper first; the lower only when the upper was not
// crossed), then ends alarms whose value is back inside by margin percentage points. A scale
// span of 0 compares value and limit directly instead of percentages.
void CheckLimits(CTabulorixTree& grid, CTreeItem* node, SNodeInfo* record, int channel, double value, double percent,
                 const SRowNumbers& n, int checks, double margin = 2.0);
// The same for a row whose alarm marks live in the slot's flag word (slot.pFlags), which may
// belong to a value slot beyond channel 31.
void CheckLimits(CTabulorixTree& grid, CTreeItem* node, const SStatisticsSlot& slot, double value, double percent,
                 const SRowNumbers& n, int checks, double margin = 2.0);

// ---- instrument ----
// Hands the value to the row's instrument; redraws it in full when CF_REDRAW is set (and
// clears the bit).
void UpdateInstrument(const CItemInfo& info, SNodeInfo* record, int channel, double value);
// The same with the CF_REDRAW bit in a flag word of its own.
void UpdateInstrument(const CItemInfo& info, std::uint32_t* flags, double value);
