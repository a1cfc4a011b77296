#include "values/PhoneRows.h"

#include <atomic>
#include <cctype>
#include <cstdio>

#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "devtree/NodeKinds.h"
#include "grid/GridLog.h"
#include "grid/GridView.h"
#include "grid/InstrumentWindow.h"
#include "grid/TabulorixTree.h"
#include "phone/CommandInterpreter.h"
#include "values/LiveRowTools.h"
#include "values/ResetItemValues.h"

namespace {

constexpr std::uint32_t kOnlineMs = 60000;
constexpr int kStringNotAvailable = 20133;
constexpr int kStringGsm = 20045;

enum : int {
    IMAGE_ROOT_ONLINE = 51,
    IMAGE_ROOT_OFFLINE = 31,
    IMAGE_SMS_IN = 32,
    IMAGE_SMS_IN_NEW = 33,
    IMAGE_SMS_OUT = 118,
    IMAGE_SMS_OUT_NEW = 49,
    IMAGE_CALLS = 99,
    IMAGE_CALLS_NEW = 100,
};

std::atomic<int> g_bNotConnectedLogged{0};

SGsmInfo& Gsm() {
    return gTVS.GSM_Info;
}

std::string DeviceText(const SGsmInfo& gsm) {
    const std::string manufacturer = GsmText(gsm, gsm.szManufacturer);
    const std::string model = GsmText(gsm, gsm.szModel);
    const std::string revision = GsmText(gsm, gsm.szRevision);
    if (model.find(manufacturer) != std::string::npos)
        return model + " " + revision + " ";
    return manufacturer + " " + model + " " + revision;
}

void Log(const char* label, const std::string& text, int number) {
    GridLogMessage("PHO", label, text.c_str(), number);
}

void SetHighlight(CTabulorixTree& grid, CTreeItem* node, std::int32_t color) {
    CItemInfo* info = node->GetInfo();
    if (info->m_crAlarm == color)
        return;
    info->m_crAlarm = color;
    grid.UpdateCellText(node, -1, true);
}

void ShowRoot(CTreeItem* root) {
    if (root->m_nRow >= 0)
        FormatterGridView().EnsureRowVisible(root->m_nRow);
}

CTreeItem* FindSmsInRow(CTabulorixTree& grid) {
    for (int r = 0; r < grid.GetRootCount(); ++r) {
        CTreeItem* root = grid.GetRoot(r);
        if (!root || grid.GetCategory(root) != CAT_PHONE)
            continue;
        CTreeItem* found = nullptr;
        ForEachItemIn(grid, root, [&](CTreeItem* node) {
            if (node != root && grid.GetItemType(node) == KIND_SMS_IN) {
                found = node;
                return false;
            }
            return true;
        });
        if (found)
            return found;
    }
    return nullptr;
}

void ConnectionStep(CTabulorixTree& grid, CTreeItem* root, SGsmInfo& gsm, const std::string& imei) {
    WriteCell(grid, root, SUB_NAME, imei);
    if (CTreeItem* smsIn = FindSmsInRow(grid)) {
        smsIn->GetInfo()->m_nImage = IMAGE_SMS_IN;
        smsIn->GetInfo()->m_crAlarm = kNormalRowColor;
        grid.UpdateCellText(smsIn, -1, true);
    }
    ResetItemValues(grid, CAT_PHONE, RESET_ALL_ROWS, RESET_MIN_MAX, 0);
    const int delay = GsmGet(gsm.nBaseDelay);
    if (!imei.empty()) {
        Log("GSM-IMEI............", imei, delay);
        const std::string imsi = GsmText(gsm, gsm.szImsi);
        if (!imsi.empty())
            Log("GSM-IMSI............", imsi, delay);
    }
    const std::string device = DeviceText(gsm);
    WriteCell(grid, root, SUB_GROUP, device);
    grid.UpdateCellText(root, -1, true);
    if (device.size() > 3)
        Log("GSM-Device..........", device, static_cast<int>(GsmGet(gsm.dwRecvTickCount)));
}

// The answer a row's radio value comes from (its read mark); the counts of messages and calls
// need none.
std::uint32_t ModemReadMark(int type) {
    switch (type) {
    case KIND_GSM_CELL:
    case KIND_GSM_AREA:
        return GSM_READ_NETWORK;
    case KIND_GSM_SIGNAL:
        return GSM_READ_SIGNAL;
    case KIND_GSM_CHARGE:
        return GSM_READ_BATTERY;
    default:
        return 0;
    }
}

// Whether the modem answered with the row's radio value since its last initialisation (which
// zeroes them) and, for the signal, knew a level: otherwise the field holds no reading.
bool ModemValueRead(const SGsmReadings& readings, int type) {
    const std::uint32_t mark = ModemReadMark(type);
    return mark == 0 || readings.Has(mark);
}

// What the modem's record tells of a row's value: given once a modem has answered since the start
// (a line end came: before it the record holds zeros of no reading) and, for a radio value, once
// it answered with that value since its last initialisation; fresh while its last answer is at
// most a minute old (the root's on-line rule).
SDeviceValue ModemValue(const SGsmInfo& gsm, const SGsmReadings& readings, int type) {
    const bool answered = LoadRelaxed(gTVS.nGsmDevices) >= 1 && GsmGet(gsm.dwRecvTickStart) != 0;
    return {answered && ModemValueRead(readings, type), GsmGet(gsm.dwRecvTickCount) <= kOnlineMs};
}

void RootState(CTabulorixTree& grid, CTreeItem* root, SGsmInfo& gsm) {
    const std::uint32_t tick = GsmGet(gsm.dwRecvTickCount);
    WriteCell(grid, root, SUB_KEY, std::to_string(static_cast<int>(tick)));
    const bool online = LoadRelaxed(gTVS.nGsmDevices) >= 1 && tick <= kOnlineMs;
    CItemInfo* info = root->GetInfo();
    if (online) {
        SetFact(FACT_GSM_MODEM);
        SetRowImage(grid, root, IMAGE_ROOT_ONLINE);
        SetHighlight(grid, root, GsmGet(gsm.nErrorCount) > 0 ? kStaleRowColor : kNormalRowColor);
        const std::string imei = GsmText(gsm, gsm.szImei);
        if (info->GetSubItem(SUB_NAME) != imei)
            ConnectionStep(grid, root, gsm, imei);
        return;
    }
    if (tick > kOnlineMs)
        SetRowImage(grid, root, IMAGE_ROOT_OFFLINE);
    const std::string notAvailable = Str(kStringNotAvailable);
    if (info->GetSubItem(SUB_NAME) == notAvailable)
        return;
    SetRowImage(grid, root, IMAGE_ROOT_OFFLINE);
    ClearFact(FACT_GSM_MODEM);
    WriteCell(grid, root, SUB_NAME, notAvailable);
    WriteCell(grid, root, SUB_GROUP, Str(kStringGsm));
    grid.UpdateCellText(root, -1, true);
    if (g_bNotConnectedLogged.exchange(1) == 0)
        Log("Not connected.......", "", GsmGet(gsm.nBaseDelay));
}

// The country and network code of the IMSI, or the model when the SIM gave none.
std::string NetworkText(const SGsmInfo& gsm) {
    const std::string imsi = GsmText(gsm, gsm.szImsi);
    if (imsi.rfind("00000", 0) == 0)
        return GsmText(gsm, gsm.szModel);
    return std::string(Prefix(imsi, 5));
}

// The type step: writes the row's own cells and returns its raw value. A radio value comes from
// the pass's snapshot of the readings, and goes into the record only when the modem gave it.
double TypeStep(CTabulorixTree& grid, CTreeItem* root, CTreeItem* node, SNodeInfo& record, int type, SGsmInfo& gsm,
                const SGsmReadings& readings) {
    CItemInfo* info = node->GetInfo();
    const int tick = static_cast<int>(GsmGet(gsm.dwRecvTickCount));
    switch (type) {
    case KIND_SMS_IN: {
        record.SetValue(0, GsmGet(gsm.nSmsIndex));
        const std::string time = GsmText(gsm, gsm.szLastSms);
        const std::string text = GsmText(gsm, gsm.szSmsText);
        if (time != info->GetSubItem(SUB_GROUP) && !text.empty()) {
            SetRowImage(grid, node, IMAGE_SMS_IN_NEW);
            WriteCell(grid, node, SUB_GROUP, time);
            const std::string sender = GsmText(gsm, gsm.szSmsSender);
            WriteCell(grid, node, SUB_LOCATION, sender);
            if (!sender.empty())
                Log("SMS received from...", sender, tick);
            // The text may still be a command with its access code: only the masked form is
            // shown, copied to web pages and logged.
            const std::string shown = MaskCommandCode(text);
            WriteCell(grid, root, SUB_BAR, shown);
            grid.UpdateCellText(root, 0, true);
            ShowRoot(root);
            Log("Message.............", shown, static_cast<int>(shown.size()));
        }
        return GsmGet(gsm.nSmsReceived);
    }
    case KIND_SMS_OUT: {
        const std::int32_t sent = GsmGet(gsm.nSmsSent);
        if (record.Value(0) < sent) {
            record.SetValue(0, sent);
            SetRowImage(grid, node, IMAGE_SMS_OUT_NEW);
            WriteCell(grid, node, SUB_GROUP, GsmText(gsm, gsm.szLastSmsSent));
            WriteCell(grid, node, SUB_LOCATION, GsmText(gsm, gsm.szLastRecipient));
        }
        const std::string error = GsmText(gsm, gsm.szSmsError);
        if (!error.empty()) {
            Log("ERROR...............", error, 0);
            SetGsmText(gsm, gsm.szSmsError, "");
        }
        return sent;
    }
    case KIND_CALLS: {
        const std::int32_t calls = GsmGet(gsm.nCalls);
        record.SetValue(0, calls);
        if (calls != GsmGet(gsm.nCallsSeen) && calls > 0) {
            GsmSet(gsm.nCallsSeen, calls);
            SetRowImage(grid, node, IMAGE_CALLS_NEW);
            WriteCell(grid, node, SUB_GROUP, GsmText(gsm, gsm.szLastCall));
            const std::string caller = GsmText(gsm, gsm.szCaller);
            WriteCell(grid, node, SUB_LOCATION, caller);
            if (!caller.empty())
                Log("Call received from..", caller, 0);
        } else if (info->m_nImage == IMAGE_CALLS) {
            WriteCell(grid, node, SUB_GROUP, Str(kStringGsm));
            WriteCell(grid, node, SUB_LOCATION, GsmText(gsm, gsm.szModel));
        }
        return calls;
    }
    case KIND_GSM_CELL: {
        const std::uint32_t cell = readings.dwCellId;
        const bool read = ModemValueRead(readings, type);
        if (read)
            record.SetValue(0, static_cast<std::int32_t>(cell));
        WriteCell(grid, node, SUB_LOCATION, NetworkText(gsm));
        // Only a cell the modem reported is a change of cell (an initialisation zeroes it).
        if (cell != GsmGet(gsm.dwCellIdSeen) && read) {
            GsmSet(gsm.dwCellIdSeen, cell);
            char text[32];
            std::snprintf(text, sizeof text, "%0.0f", static_cast<double>(cell));
            WriteCell(grid, root, SUB_VALUE, text);
            grid.UpdateCellText(root, 0, true);
            ShowRoot(root);
            char entry[64];
            std::snprintf(entry, sizeof entry, "%04X%04X", cell, readings.dwLocationArea);
            const std::string imsi = GsmText(gsm, gsm.szImsi);
            Log("Cell-ID.............", entry + std::string(Prefix(imsi, 5)), GsmGet(gsm.nSignal));
            g_bNotConnectedLogged = 0;
        }
        return cell;
    }
    case KIND_GSM_AREA: {
        const std::uint32_t area = readings.dwLocationArea;
        if (ModemValueRead(readings, type))
            record.SetValue(0, static_cast<std::int32_t>(area));
        WriteCell(grid, node, SUB_LOCATION, NetworkText(gsm));
        return area;
    }
    case KIND_GSM_SIGNAL: {
        const std::string broadcast(Prefix(GsmText(gsm, gsm.szCellPos), 12));
        if (!broadcast.empty() && broadcast != info->GetSubItem(SUB_LOCATION)) {
            WriteCell(grid, node, SUB_LOCATION, broadcast);
            Log("GSM-CSCB............", broadcast, GsmGet(gsm.nSignal));
        } else if (broadcast.empty()) {
            WriteCell(grid, node, SUB_LOCATION, GsmText(gsm, gsm.szModel));
        }
        const std::int32_t signal = readings.nSignal;
        if (ModemValueRead(readings, type))
            record.SetValue(0, signal);
        return signal;
    }
    case KIND_GSM_CHARGE: {
        const std::int32_t battery = readings.nBattery;
        if (ModemValueRead(readings, type))
            record.SetValue(0, battery);
        WriteCell(grid, node, SUB_LOCATION, GsmText(gsm, gsm.szModel));
        return battery;
    }
    default:
        return 0;
    }
}

void RowTail(CTabulorixTree& grid, CTreeItem* node, SNodeInfo& record, EKind type, int channel, double raw,
             int secondOfDay) {
    CItemInfo* info = node->GetInfo();
    const SRowNumbers n = ReadRowNumbers(*info);
    if (info->m_pStorage && LoadRelaxed(gTVS.nReadCycles) > 1)
        PutSample(*info, secondOfDay, n.range > 65535 ? raw * 65535.0 / n.range : raw);

    const double shown = (n.end == n.zero || n.range == 0) ? 0.0 : raw * (n.end - n.zero) / n.range + n.zero;
    char text[64];
    std::snprintf(text, sizeof text, "%0.0f", shown);
    WriteCell(grid, node, SUB_VALUE, text);
    const double percent = BarPercent(shown, n.scaleStart, n.scaleEnd);
    WriteCell(grid, node, SUB_BAR, BarText(percent));

    // Minimum and maximum: the values in the record, their times only in the cells.
    const char* format = IsIntegerKind(type) ? "%0.0f" : "%0.2f";
    const time64 now = ProgramClock().Now();
    if (record.Min(0) > shown) {
        record.SetMin(0, shown);
        WriteCell(grid, node, SUB_MIN, FormatNumber(shown, format));
        WriteCell(grid, node, SUB_MIN_TIME, TimeText(now));
    }
    if (shown > record.Max(0)) {
        record.SetMax(0, shown);
        WriteCell(grid, node, SUB_MAX, FormatNumber(shown, format));
        WriteCell(grid, node, SUB_MAX_TIME, TimeText(now));
    }
    CheckLimits(grid, node, &record, channel, shown, percent, n, LIMITS_BOTH, 1.0);

    // Phone instruments are drawn in full on every pass, with the row's name as caption.
    if (IInstrumentWindow* window = InstrumentOf(info); window && window->IsWindow()) {
        window->SetCaption(info->GetSubItem(SUB_NAME));
        window->SetTitle(info->GetSubItem(SUB_NAME));
        window->Redraw();
        window->SetValue(shown);
        if (record.HasFlags(0, CF_REDRAW)) {
            window->Redraw();
            record.RemoveFlags(0, CF_REDRAW);
        }
    }
    record.SetBar(0, percent);
}

} // namespace

std::string MaskCommandCode(const std::string& text) {
    if (text.size() < 4 || std::toupper(static_cast<unsigned char>(text[0])) != 'T' ||
        std::toupper(static_cast<unsigned char>(text[1])) != 'L' ||
        std::toupper(static_cast<unsigned char>(text[2])) != 'N' || text[3] != ' ')
        return text;
    const std::size_t at = text.find_first_not_of(' ', 4);
    if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[at])))
        return text;
    std::size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    return text.substr(0, at) + "****" + text.substr(end);
}

void ResetPhoneRowState() {
    g_bNotConnectedLogged = 0;
}

int UpdatePhoneRows(CTabulorixTree& grid, CTreeItem* root, int, int secondOfDay) {
    if ((LoadRelaxed(gTVS.dwCategories) & CATS_PHONE) == 0)
        return 0;
    if (!root || !root->GetInfo())
        return 0;
    SGsmInfo& gsm = Gsm();
    RootState(grid, root, gsm);
    // One snapshot of the modem's readings for the pass: each value with its read mark, so no row
    // stores a value an initialisation zeroed while it was read.
    const SGsmReadings readings = GsmReadings(gsm);
    CRedrawLock redraw(grid);
    ForEachItemIn(grid, root, [&](CTreeItem* node) {
        if (node == root)
            return;
        SNodeInfo* record = grid.GetChannelRecord(node);
        if (!record)
            return;
        const EKind type = grid.GetItemType(node);
        const double raw = TypeStep(grid, root, node, *record, type, gsm, readings);
        // Without a modem, before its first answer (of the row's value since the modem was last
        // initialised), while it knows no level and while it is silent, the rows store, keep and
        // judge nothing (the messages and calls it reported are still told above).
        const SDeviceValue modem = ModemValue(gsm, readings, type);
        ApplyStaleColor(grid, node, modem.fresh ? 0 : kStaleReads);
        if (DeviceValueGate(grid, node, modem))
            RowTail(grid, node, *record, type, grid.GetChannelIndex(node), raw, secondOfDay);
    });
    return 0;
}

void InstallPhoneRowServices() {
    // The counter rows start again from 0 with their build-time icons; the record's seen count
    // follows, so the next call is told as new again.
    RegisterCounterReset(CAT_PHONE, [](ECounterStep step, SCounterReset& r) {
        if (step != ECounterStep::Reset)
            return false;
        SGsmInfo& gsm = Gsm();
        CItemInfo* info = r.row->GetInfo();
        const std::string device = DeviceText(gsm);
        switch (r.type) {
        case KIND_CALLS:
            GsmSet(gsm.nCalls, 0);
            GsmSet(gsm.nCallsSeen, 0);
            gTVS.aPhoneNodes[2].SetValue(0, 0);
            info->m_nImage = IMAGE_CALLS;
            WriteCell(r.grid, r.row, SUB_LOCATION, device);
            return true;
        case KIND_SMS_IN:
            if (info->m_nImage == 46)
                return false;
            GsmSet(gsm.nSmsReceived, 0);
            gTVS.aPhoneNodes[0].SetValue(0, 0);
            info->m_nImage = IMAGE_SMS_IN;
            WriteCell(r.grid, r.row, SUB_LOCATION, device);
            WriteCell(r.grid, r.row, SUB_GROUP, Str(kStringGsm));
            SetGsmText(gsm, gsm.szSmsText, "");
            return true;
        case KIND_SMS_OUT:
            GsmSet(gsm.nSmsSent, 0);
            gTVS.aPhoneNodes[1].SetValue(0, 0);
            info->m_nImage = IMAGE_SMS_OUT;
            WriteCell(r.grid, r.row, SUB_LOCATION, device);
            WriteCell(r.grid, r.row, SUB_GROUP, Str(kStringGsm));
            return true;
        default:
            return false;
        }
    });
}

void ReleasePhoneRowServices() {
    RegisterCounterReset(CAT_PHONE, {});
}
