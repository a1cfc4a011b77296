/*
 * Answers a status request by SMS: rows of the grid become a short text that goes to the modem and
 * by mail. SendStatusSMS is the entry. It has PrepareStatusSMS refresh, sort and compose on the UI
 * thread under the grid's write lock, then passes the finished SStatusSms to DeliverStatusSMS on
 * another thread. That record holds its own strings, so delivery touches no grid data.
 * ComposeStatusText builds the lines through AppendCellText, and RowValue computes the value
 * cells. The phone must be set beforehand, or nothing is sent.
 */
#include "control/StatusSms.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DeviceThreads.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/GsmSeptets.h"
#include "core/log/DebugOut.h"
#include "core/system/Utilities.h"
#include "control/ControlCommands.h"
#include "grid/GridLog.h"
#include "grid/GridView.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"
#include "grid/Wildcard.h"

namespace {

// Not owned: nothing here deletes the phone, so it must outlive the deliveries that use it. Each
// user loads the pointer once and tests that copy for null.
std::atomic<IStatusSmsPhone*> g_phone{nullptr};
std::mutex g_mutex;
SStatusValueServices g_values;
// The group of the deliveries started from the UI thread in the program's thread owner.
constexpr char kDeliveries[] = "status SMS";

// Categories whose rows have a channel record to compute a value from.
bool HasValueRecord(int category) {
    switch (category) {
    case CAT_OFFLINE:
    case CAT_TARVELIN:
    case CAT_KALENDRO:
    case CAT_INFO:
    case CAT_PHONE:
    case CAT_WEBSERVER:
    case CAT_POSITION:
    case CAT_POWERLINE:
    case CAT_USBIO:
    case CAT_MFCIO:
    case CAT_S0PLUS:
    case CAT_PING:
    case CAT_S0:
    case CAT_RS485:
    case CAT_MODBUS:
    case CAT_WMBUS:
    case CAT_AIR:
    case CAT_SERIALS:
        return true;
    default:
        return false;
    }
}

std::string Format(const char* fmt, double v) {
    char text[128];
    std::snprintf(text, sizeof text, fmt, v);
    return text;
}

// The value text of a row; none when the row has no value to report.
std::optional<std::string> RowValue(const CTabulorixTree& grid, CTreeItem* node, const CItemInfo& info) {
    const CTreeItem* root = grid.GetRootOf(node);
    const int category = grid.GetCategory(root);
    if (!HasValueRecord(category))
        return std::nullopt;
    const SNodeInfo* record = grid.GetChannelRecord(node);
    if (!record)
        return std::nullopt;
    const int type = grid.GetItemType(node);
    const int channel = grid.GetChannelIndex(node);
    SStatusValueServices services;
    {
        // Copied under the mutex and called after its release, so a slow service does not hold up
        // SetStatusValueServices.
        std::lock_guard lock(g_mutex);
        services = g_values;
    }
    double raw = record->Value(channel);
    if (type == KIND_THERMOCOUPLE && (channel == 0 || channel == 1) && services.ThermocoupleQuarterKelvin)
        raw = services.ThermocoupleQuarterKelvin(*record);
    // Scales the raw value linearly from 0..range onto zero..end. With zero -50, end 50 and range
    // 1000, a raw 250 gives -50 + 250 / (1000 / 100) = -25. Equal zero and end values give 0.
    const double zero = CellNumber(info.GetSubItem(COL_ZERO - 1));
    const double end = CellNumber(info.GetSubItem(COL_END_VALUE - 1));
    const double range = CellNumber(info.GetSubItem(COL_RANGE - 1));
    // A zero range or end = zero would divide by zero: such a row reads its zero point.
    double value = (end == zero) ? 0 : (range == 0 ? zero : zero + raw / (range / (end - zero)));
    const char* fmt = "%0.2f";
    switch (type) {
    case KIND_S0_INPUT:
    case KIND_RS485_METER:
    case KIND_MODBUS_METER:
    case KIND_WMBUS_DEVICE:
    case KIND_METER_REGISTER:
        value = CellNumber(info.GetSubItem(COL_VALUE - 1)); // meters show their reading already
        break;
    case KIND_GPS_LONGITUDE:
    case KIND_GPS_LATITUDE:
    case KIND_GPS_ALTITUDE:
    case KIND_GPS_GEOID_HEIGHT:
    case KIND_GPS_SPEED:
    case KIND_GPS_COURSE:
    case KIND_GPS_PRECISION:
    case KIND_GPS_SATELLITES: {
        if (!services.GpsValue)
            return std::nullopt;
        // The receiver is chosen by the group index of the root row. No result drops the cell
        // together with its separator.
        const auto v = services.GpsValue(grid.GetGroupIndex(root), type);
        if (!v)
            return std::nullopt;
        value = *v;
        if (type == KIND_GPS_LONGITUDE || type == KIND_GPS_LATITUDE)
            fmt = "%0.4f";
        if (type == KIND_GPS_SATELLITES)
            fmt = "%0.0f";
        break;
    }
    case KIND_IP_ADDRESS:
        return std::string("IPADDRESS");
    default:
        break;
    }
    std::string text = Format(fmt, value);
    StripTrailingZeros(text, '.', ':');
    return text;
}

// One cell of a line: width 0 leaves it uncut, and the separator follows it. An empty separator
// joins value and unit, so 21.5 and V read 21.5V.
struct SCell {
    int subItem;
    int width;
    const char* separator;
};
// The line of a row per level: item, name, location, value, unit with their widths.
const std::vector<SCell> kLevelLines[9] = {
    {{-1, 0, " "}, {2, 0, " "}, {4, 0, " "}, {5, 0, " "}, {6, 0, "\n"}},
    {{-1, 0, " "}, {2, 0, " "}, {5, 0, " "}, {6, 0, "\n"}},
    {{-1, 0, " "}, {2, 0, " "}, {5, 0, ""}, {6, 0, "\n"}},
    {{-1, 5, " "}, {2, 5, " "}, {5, 0, ""}, {6, 5, "\n"}},
    {{-1, 4, " "}, {2, 4, " "}, {5, 0, ""}, {6, 4, "\n"}},
    {{-1, 3, " "}, {2, 3, " "}, {5, 0, ""}, {6, 3, "\n"}},
    {{-1, 3, " "}, {2, 3, " "}, {5, 0, "\n"}},
    {{-1, 3, " "}, {5, 0, ""}, {6, 3, "\n"}},
    {{5, 0, ""}, {6, 2, "\n"}},
};

// Accepts an optional plus and then digits only, at least 11 characters in all: a plus with ten
// digits passes, ten digits alone do not. The size test comes first, so number[0] exists when it
// is read.
bool IsTelNumber(const std::string& number) {
    if (number.size() < 11 || !(number[0] == '+' || std::isdigit(static_cast<unsigned char>(number[0]))))
        return false;
    for (std::size_t i = 1; i < number.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(number[i])))
            return false;
    return true;
}

} // namespace

void SetStatusSmsPhone(IStatusSmsPhone* phone) {
    g_phone = phone;
}

void SetStatusValueServices(SStatusValueServices services) {
    std::lock_guard lock(g_mutex);
    g_values = std::move(services);
}

// The result covers the whole text so far, not just this cell: 150 septets under a limit of 160
// give 10, 165 give -5. A null node leaves the text unchanged and still returns the room left.
int AppendCellText(const CTabulorixTree& grid, CTreeItem* node, int width, int subItem, int limit, std::string& text,
                   const char* separator) {
    const CItemInfo* info = node ? node->GetInfo() : nullptr;
    if (info) {
        std::optional<std::string> cell;
        if (subItem == -1)
            cell = info->m_strText;
        else if (subItem == 5)
            cell = RowValue(grid, node, *info);
        else
            cell = info->GetSubItem(subItem);
        if (cell) {
            if (width > 0 && width < Gsm7SeptetCount(*cell))
                *cell = Gsm7Truncate(*cell, width);
            text += *cell;
            text += separator;
        }
    }
    return limit - Gsm7SeptetCount(text);
}

// Appends to text without clearing it, so the caller empties it before each try. PrepareStatusSMS
// calls this while it holds the write lock of the same grid, so the lock must grant a read lock to
// its own writer.
int ComposeStatusText(const CTabulorixTree& grid, int level, int limit, std::string& text, const std::string& pattern) {
    level = std::clamp(level, 0, 8);
    int result = limit - Gsm7SeptetCount(text);
    CTreeReadLock lock(grid.Lock());
    for (int r = 0; r < grid.GetRootCount(); ++r) {
        CTreeItem* root = grid.GetRoot(r);
        const int category = grid.GetCategory(root);
        if (category == CAT_OFFLINE)
            continue;
        ForEachItemIn(grid, root, [&](CTreeItem* node) {
            const CItemInfo* info = node->GetInfo();
            const bool take = pattern.empty() ? info->IsChecked() : MatchWildcard(pattern, info->GetSubItem(2)) == 1;
            if (!take)
                return;
            for (const SCell& cell : kLevelLines[level])
                result = AppendCellText(grid, node, cell.width, cell.subItem, limit, text, cell.separator);
            // Levels 0 and 1 add a second line with sub-items 17 to 20 for these rows; leaving it
            // out is part of what shortens level 2.
            if (level <= 1 && !pattern.empty() && category == CAT_TARVELIN)
                for (int s = 17; s <= 20; ++s)
                    result = AppendCellText(grid, node, 0, s, limit, text, s == 20 ? "\n" : " ");
        });
    }
    return result;
}

std::optional<SStatusSms> PrepareStatusSMS(CTabulorixTree& grid, IGridView& view, const std::string& pattern) {
    // Tested before the lock and the refresh, so without a modem the grid stays untouched.
    IStatusSmsPhone* phone = g_phone.load();
    if (!phone || !phone->IsModemFound())
        return std::nullopt;
    // Held to the end, so that no other thread changes rows between sorting and composing or
    // between two levels.
    CTreeWriteLock lock(grid.Lock());
    // The visible cells of every shown row are refreshed first, so the text reports what the
    // user sees.
    grid.UpdateRowIndexes();
    // Clamped because it indexes g_ViewState. In the mask, bit s stands for sub-item s: 0x25
    // refreshes sub-items 0, 2 and 5.
    const int viewType = std::clamp(gTVS.nViewType, 0, 8);
    const std::uint32_t mask = gTVS.g_ViewState[viewType].dwVisibleColumns;
    for (int row = 0; row < grid.GetRowCount(); ++row)
        for (int s = 0; s < kGridSubItems; ++s)
            if (mask & (1u << s))
                grid.UpdateCellText(grid.GetTreeItem(row), s, true);
    // SHIFT held: refresh only.
    if (view.IsKeyHeld(VK_SHIFT))
        return std::nullopt;
    // Sorted by the item text, collapsed categories kept collapsed.
    grid.m_nSortColumn = 0;
    grid.m_nSortedCol = 0;
    grid.LockRedraw(false);
    std::vector<int> collapsed;
    for (int c = CAT_OFFLINE; c <= CAT_SERIALS; ++c)
        if (grid.IsCategoryCollapsed(c) > 0)
            collapsed.push_back(c);
    grid.SortEx(true);
    for (int c : collapsed)
        grid.CollapseCategory(c);
    grid.LockRedraw(true);
    // The most detailed level that fits one SMS.
    SStatusSms sms;
    // Each try starts from an empty text because ComposeStatusText appends. The first level with a
    // result of 0 or more wins, so exactly kSmsSeptets septets still fit; if none does, the level
    // 8 text stays.
    for (int level = 0; level <= 8; ++level) {
        sms.text.clear();
        sms.level = level;
        if (ComposeStatusText(grid, level, kSmsSeptets, sms.text, pattern) >= 0)
            break;
    }
    // The recipient: the sender of the last SMS or call for the ticked rows, the call-back
    // number for a pattern.
    const std::string last = phone->LastReceivedNumber();
    const std::string callBack = phone->CallBackNumber();
    if (pattern.empty() && !last.empty())
        sms.number = last;
    else if (!pattern.empty() && !callBack.empty())
        sms.number = callBack;
    else
        return std::nullopt; // nobody to answer: nothing is sent or logged
    // Normalised before delivery because IsConfiguredNumber expects this form.
    sms.number = phone->NormalizePhoneNumber(sms.number);
    return sms;
}

// The first check that fails decides the detail text, and each of these outcomes is logged; only a
// missing phone returns without a log entry.
int DeliverStatusSMS(const SStatusSms& sms) {
    IStatusSmsPhone* phone = g_phone.load();
    if (!phone)
        return 0;
    const char* result = "SMS Not sent to.....";
    std::string detail;
    int sent = 0;
    if (!phone->IsLoggedIn()) {
        detail = "No GSM LogIn";
    } else if (!IsTelNumber(sms.number)) {
        detail = "No_TEL_NUMBER";
    } else if (!phone->IsConfiguredNumber(sms.number)) {
        detail = "NOT_CONFIGURED"; // the status goes only to numbers the user entered
    } else if (sms.text.empty()) {
        detail = "EMPTY_TEXT";
    } else {
        // The 2-second pause before the message runs whole: the stop does not cut it.
        SWaitEnd settle;
        settle.bProgramStop = false;
        ProgramClock().Wait(EWaiter::Modem, std::chrono::milliseconds(2000), settle);
        // With sending switched off, sent stays 0 but the mail still goes out; the mail's own
        // result does not change what is returned.
        if (phone->IsSmsSendingEnabled())
            sent = phone->SendSMSTo(sms.number, sms.text) == 1 ? 1 : 0;
        phone->SendMail(sms.number, sms.text);
        if (sent)
            result = "SMS sent to.........";
        detail = sms.number + "\n" + sms.text + "\n(" + std::to_string(Gsm7SeptetCount(sms.text)) + ")";
    }
    GridLogMessage("SMS", result, detail.c_str(), sms.level);
    return sent;
}

bool SendStatusSMS(CTabulorixTree& grid, IGridView& view, const std::string& pattern) {
    if (IsGridUiThread()) {
        auto sms = PrepareStatusSMS(grid, view, pattern);
        if (!sms)
            return true;
        DeviceThreads().Reap(kDeliveries); // deliveries that ended do not pile up
        // The lambda owns a copy of the record, since sms ends with this block while the delivery
        // is still waiting.
        DeviceThreads().Start(kDeliveries, [s = *sms] { DeliverStatusSMS(s); });
        return true;
    }
    // A command thread: the text is prepared on the UI thread and sent from here.
    auto sms = std::make_shared<std::optional<SStatusSms>>();
    // The pattern and the shared pointer are captured by value, so they stay valid even if this
    // call gives up waiting and returns first; grid and view are references and must outlive the
    // closure.
    if (!RunOnGridUiThread([&grid, &view, pattern, sms] { *sms = PrepareStatusSMS(grid, view, pattern); }))
        return false;
    if (*sms)
        DeliverStatusSMS(**sms);
    return true;
}

void WaitForStatusSMS() {
    DeviceThreads().Join(kDeliveries);
}
