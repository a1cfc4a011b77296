#pragma once
// Limit alarms of channel rows. A row formatter calls SignalLimitAlarm while a value lies beyond
// the row's lower (kind 14) or upper (kind 16) limit. The first call of an alarm marks the limit
// bit in the channel's flag word, redraws the limit cell and hands the limit's action text to
// the command interpreter. When the interpreter reports that the action failed, it sets the
// alarm's done bit; the next call consumes it, turns the row's label red, selects the row with
// the action column in focus and switches to the limits view, so the user sees which action to
// look at. A later call without a done bit takes the highlight away again.
//
// Done bits are kept per row (category, group, node index, channel), not per node index alone,
// so rows of different devices never consume each other's bits. The interpreter sets them from
// its command threads; every change of a bit or of a flag word is one atomic operation.

#include <compare>
#include <cstdint>
#include <string>

#include "phone/AlarmCommands.h"

class CTabulorixTree;
class CTreeItem;
class IGridView;
struct SNodeInfo;

// Alarm kinds (the sub-items of the lower and upper limit action texts).
enum : int { ALARM_LOWER = 14, ALARM_UPPER = 16 };
// Device event of the alarm notification.
enum : int { EVT_LIMIT_ALARM = 0x9908 };
// Label colour of a row whose alarm is shown.
constexpr std::int32_t kAlarmColor = 0x0000FF;

SAlarmRowKey AlarmKeyOf(const CTabulorixTree& grid, const CTreeItem* node);

// Done bits. The interpreter calls MarkAlarmActionFailed(key, source) when a command of an
// alarm action (source 14 or 16) failed; other sources are ignored.
void MarkAlarmActionFailed(const SAlarmRowKey& key, int source);
// Clears bit kind of the row and returns whether it was set.
bool ConsumeAlarmDone(const SAlarmRowKey& key, int kind);
bool IsAlarmDoneSet(const SAlarmRowKey& key, int kind);
void ResetAlarmDoneBits(); // forgets every bit (tests, start-up)

// Installs the interpreter (null: actions are not run). Meant for start-up and tests.
void SetAlarmCommandRunner(IAlarmCommandRunner* runner);

// 1 when handled, 0 when ignored (no record or node, run time below 180 s, node index outside
// 0..31, channel outside 0..31, no valid row record). action loses a trailing ';'. view is the
// widget that shows grid (it selects and scrolls to the row); UI thread.
int SignalLimitAlarm(CTabulorixTree& grid, IGridView& view, std::string& action, SNodeInfo* record, CTreeItem* node,
                     int channel, int kind);

// For the row formatters: the value is back inside the limit of kind, so the limit bit and the
// row's done bit of that kind are cleared; the action runs again at the next excursion.
void ClearLimitAlarm(CTabulorixTree& grid, SNodeInfo* record, CTreeItem* node, int channel, int kind);

// The same two for rows whose alarm marks live in a flag word of their own rather than in a
// channel of a record (the value slots of meters, which run past channel 31): the limit bit is
// set, tested and cleared in flags.
int SignalLimitAlarm(CTabulorixTree& grid, IGridView& view, std::string& action, std::uint32_t& flags, CTreeItem* node,
                     int kind);
void ClearLimitAlarm(CTabulorixTree& grid, std::uint32_t& flags, CTreeItem* node, int kind);
