#include "grid/CellEditCommit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>

#include "core/calendar/Calendar.h"
#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/store/Storage.h"
#include "core/system/Utilities.h"
#include "grid/EditMasks.h"
#include "grid/GridLiveServices.h"
#include "grid/GridLog.h"
#include "grid/GridServices.h"
#include "grid/GridView.h"
#include "grid/InstrumentWindow.h"
#include "grid/KindCatalogue.h"
#include "grid/RefreshScheduler.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"
#include "widgets/HelpHook.h"

// One edit of a data row as the column handlers see it.
struct CCellEditCommit::SCellEdit {
    CTreeItem* node = nullptr;
    CItemInfo* info = nullptr;
    SNodeInfo* record = nullptr; // the row's channel record; null when it has none
    int row = -1;
    int column = 0;
    int type = 0;
    int category = 0;
    int channel = 0; // up to 38 on rows of extended type codes
    bool live = false;
    std::string text;
    std::string oldVariant; // sub-item 1 before the edit
};

namespace {

constexpr std::size_t kMaxEditText = 256;

// The sub-item that holds a list column (column 0 is the item text).
constexpr int SubItemOf(EColumn column) {
    return column - 1;
}

bool IsTimerType(int type) {
    return type >= KIND_TIMER_DAILY && type <= KIND_TIMER_YEARLY;
}

// Trailing zeros of numbers are removed; never in the action texts of the limits.
bool StripsZeros(int column, bool timer) {
    if (timer)
        return column == COL_RANGE;
    return column >= COL_SCALE_START && column <= COL_UPPER_LIMIT && column != COL_LOWER_ACTION;
}

// Rows whose record lives in a board buffer; without the buffer such an edit stops early.
bool IsBoardCategory(int category) {
    return category == CAT_POWERLINE || category == CAT_USBIO || category == CAT_MFCIO;
}

// Rows that show a switch state rather than a scaled value.
bool IsSwitchRow(int type, int channel) {
    return type == KIND_RELAY || type == KIND_SWITCH_2 || type == KIND_RADIO_SWITCH || type == KIND_RELAY_3A ||
           (type == KIND_THERMOCOUPLE && channel == 4);
}

// Kinds whose variant decides which rows the device tree builds.
bool VariantRebuildsTree(int type, int category) {
    return type == KIND_ADAPTER || type == KIND_SWITCH_2 || type == KIND_COUNTER || type == KIND_RELAY_3A ||
           type == KIND_ADAPTER_81 || category == CAT_WEATHER || category == CAT_WMBUS;
}

// Removes trailing zeros after the separator the text uses ('.' or ',').
void StripZeros(std::string& text) {
    const char sep = text.find(',') != std::string::npos ? ',' : '.';
    StripTrailingZeros(text, sep, ':');
}

// Today's serial day (days since 30 December 1899).
int TodaySerialDay() {
    const std::time_t now = ProgramClock().Now();
    std::tm tm{};
    localtime_r(&now, &tm);
    return DayNumber(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) - 2415019;
}

// A timer limit as a day value; an absolute date becomes relative to today (not on daily timers).
double DayValue(int type, const std::string& text) {
    const auto& parse = GridLiveServices().ParseTimerText;
    double day = parse ? parse(type, text) : CellNumber(text);
    if (day > 366 && type != KIND_TIMER_DAILY)
        day -= TodaySerialDay();
    return day;
}

bool Hourly(int type, int channel) {
    return KindIsHourlyRate(type, 0, channel) != 0;
}

// Meter rows whose range column holds the meter constant.
bool IsMeterRow(int type, int category) {
    return ((category == CAT_S0PLUS || category == CAT_EDL) && Hourly(type, 0)) || type == KIND_RS485_METER ||
           type == KIND_MODBUS_METER;
}

std::string Trim(std::string s) {
    const auto first = s.find_first_not_of(" \t");
    const auto last = s.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

} // namespace

bool IsWholeNumberText(const std::string& text, double* value) {
    std::string t = text;
    std::replace(t.begin(), t.end(), ',', '.');
    const char* begin = t.c_str();
    char* end = nullptr;
    const double d = std::strtod(begin, &end);
    if (end == begin)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0' || d != d)
        return false;
    if (value)
        *value = d;
    return true;
}

CCellEditCommit::CCellEditCommit(CTabulorixTree& grid, IGridView& view) : m_grid(grid), m_view(view) {
    OnUpdateItemText = [this](int row, int column, const std::string& text) {
        CTreeItem* node = m_grid.GetTreeItem(row);
        CItemInfo* info = node ? node->GetInfo() : nullptr;
        if (!info)
            return;
        if (column == 0)
            info->m_strText = text;
        else
            info->SetSubItem(column - 1, text);
        m_grid.UpdateCellText(node, column - 1, true);
    };
}

const CCellEditCommit::SColumnHandlers& CCellEditCommit::HandlersOf(int column) {
    static const std::array<SColumnHandlers, kGridColumns> table = [] {
        using C = CCellEditCommit;
        std::array<SColumnHandlers, kGridColumns> t{};
        t[COL_KEY] = {.Prepare = &C::UpperCaseVariant, .AfterCommit = &C::ApplyVariant};
        t[COL_GROUP] = {.Apply = &C::ApplyThermocoupleKind};
        t[COL_LOCATION] = {.Apply = &C::ApplyCalendarPlace};
        t[COL_VALUE] = {.Prepare = &C::ApplyWebServerPort, .Apply = &C::ApplyValue};
        t[COL_UNIT] = {.Apply = &C::ApplyUnit};
        for (int c : {COL_SCALE_START, COL_SCALE_END, COL_ZERO, COL_END_VALUE})
            t[c] = {.Apply = &C::ApplyScale};
        t[COL_RANGE] = {.Prepare = &C::CheckRange, .Apply = &C::ApplyRange};
        t[COL_LOWER_LIMIT] = t[COL_UPPER_LIMIT] = {.Apply = &C::ApplyLimit};
        t[COL_MINIMUM] = t[COL_MIN_TIME] = {.Apply = &C::ResetMinimum};
        t[COL_MAXIMUM] = t[COL_MAX_TIME] = {.Apply = &C::ResetMaximum};
        return t;
    }();
    return table[static_cast<std::size_t>(column)];
}

void CCellEditCommit::OnEndLabelEdit(const SEndLabelEdit& edit) {
    Commit(edit.nRow, edit.nColumn, edit.text ? &*edit.text : nullptr);
}

void CCellEditCommit::Commit(int row, int column, const std::string* textIn) {
    CTreeWriteLock lock(m_grid.Lock());
    if (row == -1) {
        if (textIn && textIn->size() <= kMaxEditText)
            CommitHeading(column, *textIn);
        TellChartsOfStoredDay();
        return;
    }
    CTreeItem* node = m_grid.GetTreeItem(row);
    CItemInfo* info = node ? node->GetInfo() : nullptr;
    if (!info || column < 0 || column >= kGridColumns)
        return;
    if (!textIn) { // Esc
        TellChartsOfStoredDay();
        return;
    }
    SCellEdit edit;
    edit.node = node;
    edit.info = info;
    edit.row = row;
    edit.column = column;
    edit.type = m_grid.GetItemType(node);
    edit.category = m_grid.GetCategory(node);
    edit.channel = m_grid.GetChannelIndex(node);
    edit.live = m_grid.m_nShownPeriod == 0;
    edit.text = *textIn;
    edit.oldVariant = info->GetSubItem(SubItemOf(COL_KEY));
    const bool timer = IsTimerType(edit.type);

    // Numbers only in the numeric columns (timer rows keep their texts); an overlong text is
    // dropped without a trace.
    if (IsNumericEditColumn(column) && (edit.text.empty() || (!timer && !IsWholeNumberText(edit.text))))
        edit.text = "0";
    if (edit.text.size() > kMaxEditText)
        return;
    if (StripsZeros(column, timer))
        StripZeros(edit.text);
    const SColumnHandlers& handlers = HandlersOf(column);
    if (handlers.Prepare && !(this->*handlers.Prepare)(edit)) {
        TellChartsOfStoredDay();
        return;
    }

    // The store header follows the row's columns.
    if (edit.live && info->m_pStorage)
        info->m_pStorage->SetHeaderField(edit.type, edit.channel, column, edit.text);
    // Rows whose record lives in a board buffer that does not exist stop here.
    edit.record = m_grid.GetChannelRecord(node);
    if (!edit.record && IsBoardCategory(edit.category))
        return;
    // An edit of an Info row makes the next pass a full one.
    if (edit.category == CAT_INFO)
        g_tLastFullPass = 0;
    ApplyInstrument(edit);
    if (handlers.Apply)
        (this->*handlers.Apply)(edit);
    StoreText(edit);
    TellChartsOfStoredDay();
    if (handlers.AfterCommit)
        (this->*handlers.AfterCommit)(edit);
}

// A stored day or year recomputes its statistics and tells the charts.
void CCellEditCommit::TellChartsOfStoredDay() {
    if (m_grid.m_nShownPeriod == 0)
        return;
    if (const auto& stats = GridLiveServices().UpdateRangeStatistics)
        stats(m_grid);
    m_view.PostToParent(UM_SELECTION_CHANGED, 0, 0);
    m_view.PostToParent(UM_REFRESH_CLASS_CHART, 0, 0);
    m_view.PostToParent(UM_REFRESH_3D_CHART, 0, 0);
}

// The settings first (live day only), then the row record and the list.
void CCellEditCommit::StoreText(const SCellEdit& edit) {
    if (edit.live && edit.column >= 1)
        if (const auto& save = GridServices().SaveItemCell)
            save(m_grid, edit.node, edit.column - 1, edit.text);
    if (OnUpdateItemText)
        OnUpdateItemText(edit.row, edit.column, edit.text);
}

void CCellEditCommit::CommitHeading(int column, const std::string& text) {
    if (m_grid.m_nEditHeaderColumn < 0 || gTVS.nViewType < 0)
        return;
    const std::string key = GetRegKeyName(-2, nullptr, column);
    CSettingsStore& settings = Settings();
    bool ok = !key.empty() && settings.CreateKey(key);
    if (!text.empty()) {
        m_grid.SetColumnHeading(column, text);
        ok = ok && settings.SetValue(key, "CN", text);
    } else {
        m_grid.SetColumnHeading(column, Str(20000 + column));
        if (ok && settings.GetValue(key, "CN"))
            ok = settings.DeleteValue(key, "CN");
    }
    if (!ok)
        GridLogMessage("REG", "No WriteAccess......", nullptr, SettingsErrorCode());
    m_grid.m_nEditHeaderColumn = -1;
}

// The instrument window of the row follows its name, scale, unit and limits.
void CCellEditCommit::ApplyInstrument(SCellEdit& edit) {
    IInstrumentWindow* w = InstrumentOf(edit.info);
    static constexpr int kColumns[] = {COL_NAME,      COL_LOCATION,    COL_SCALE_START, COL_SCALE_END, COL_ZERO,
                                       COL_END_VALUE, COL_LOWER_LIMIT, COL_UPPER_LIMIT, COL_MINIMUM,   COL_MAXIMUM};
    if (!w || std::find(std::begin(kColumns), std::end(kColumns), edit.column) == std::end(kColumns))
        return;
    CItemInfo* info = edit.info;
    info->SetSubItem(edit.column - 1, edit.text);
    if (edit.column == COL_NAME) {
        w->SetCaption(edit.text);
        w->SetTitle(edit.text);
    }
    const double start = CellNumber(info->GetSubItem(SubItemOf(COL_SCALE_START)));
    const double end = CellNumber(info->GetSubItem(SubItemOf(COL_SCALE_END)));
    w->SetRange(start, end);
    w->SetUnit(info->GetSubItem(SubItemOf(COL_UNIT)));
    double lower, upper;
    if (IsTimerType(edit.type)) {
        SNodeInfo* record = edit.record;
        if (record && (edit.column == COL_LOWER_LIMIT || edit.column == COL_UPPER_LIMIT))
            StoreRelaxed(record->adParam[edit.column == COL_LOWER_LIMIT ? 0 : 1], DayValue(edit.type, edit.text));
        lower = record ? record->adParam[0] : 0;
        upper = record ? record->adParam[1] : 0;
    } else {
        // An empty limit mark takes the scale end on its side.
        const std::string& lo = info->GetSubItem(SubItemOf(COL_LOWER_LIMIT));
        const std::string& hi = info->GetSubItem(SubItemOf(COL_UPPER_LIMIT));
        lower = Trim(lo).empty() ? std::min(start, end) : CellNumber(lo);
        upper = Trim(hi).empty() ? std::max(start, end) : CellNumber(hi);
    }
    w->SetLimits(lower, upper);
    w->Redraw();
    w->Flash();
}

void CCellEditCommit::EmptyCell(const SCellEdit& edit, int subItem) {
    if (!edit.info->GetSubItem(subItem).empty()) {
        edit.info->SetSubItem(subItem, "");
        m_grid.UpdateCellText(edit.node, subItem, true);
    }
}

// A new scaling shows the value anew at the next pass (switch rows show a state, not a value).
void CCellEditCommit::EmptyValueForNewScale(const SCellEdit& edit) {
    if (!IsSwitchRow(edit.type, edit.channel))
        EmptyCell(edit, SubItemOf(COL_VALUE));
}

// ---- the column handlers ----

// The variant is stored upper-cased.
bool CCellEditCommit::UpperCaseVariant(SCellEdit& edit) {
    for (char& ch : edit.text)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return true;
}

// A new variant may change the columns shown, and for some kinds the rows of the device tree.
void CCellEditCommit::ApplyVariant(SCellEdit& edit) {
    m_view.ApplyViewColumns(gTVS.nViewType);
    if (VariantRebuildsTree(edit.type, edit.category) && edit.text != edit.oldVariant) {
        gTVS.dwReInitRequest.fetch_or(REINIT_TREE);
        DebugOut("ReInit 10\n");
    }
}

// The battery monitor's channel 1 keeps the curve number of its thermocouple: the index of the
// name among the program's thermocouple names, 0 when none matches.
void CCellEditCommit::ApplyThermocoupleKind(SCellEdit& edit) {
    if (!edit.record || edit.type != KIND_THERMOCOUPLE || edit.channel != 1)
        return;
    int kind = 0;
    for (int i = 0; i <= 6; ++i)
        if (Str(25100 + i) == edit.text) {
            kind = i;
            break;
        }
    StoreRelaxed(edit.record->dOffset(), static_cast<double>(kind));
}

// The place of a sun item (observer position) or of the tide item (tide offset).
void CCellEditCommit::ApplyCalendarPlace(SCellEdit& edit) {
    SNodeInfo* record = edit.record;
    if (edit.category != CAT_KALENDRO || !record)
        return;
    const std::string& text = edit.text;
    if (edit.type == KIND_SUN_ELEVATION || edit.type == KIND_SUN_AZIMUTH) {
        for (int id = 24000; id <= 24125; ++id) {
            const std::string entry = Str(id);
            if (entry.size() <= 16 || entry.substr(0, entry.size() - 16) != text)
                continue;
            if (id == 24000) {
                // The GPS antenna: the receiver's position, else the stored one, else a default.
                g_bObserverFromGps = true;
                double lon = 13.43151, lat = 52.54404;
                const auto& gps = GridLiveServices().GpsPosition;
                if (auto pos = gps ? gps() : std::nullopt) {
                    lon = pos->first;
                    lat = pos->second;
                } else {
                    std::string a, b;
                    if (GetRegIntValue(-10, "LONGITUDE", nullptr, 0, 0, &a) == 0 &&
                        GetRegIntValue(-10, "LATITUDE", nullptr, 0, 0, &b) == 0 && !a.empty() && !b.empty()) {
                        lon = CellNumber(a);
                        lat = CellNumber(b);
                    }
                }
                StoreRelaxed(record->adParam[0], lon);
                StoreRelaxed(record->adParam[1], lat);
            } else {
                StoreRelaxed(record->adParam[0], CellNumber(entry.substr(entry.size() - 15)));
                StoreRelaxed(record->adParam[1], CellNumber(entry.substr(entry.size() - 7)));
                g_bObserverFromGps = false;
            }
            return;
        }
    } else if (edit.type == KIND_TIDE) {
        for (int id = 23000; id <= 23040; ++id) {
            const std::string entry = Str(id);
            if (entry.size() > 7 && entry.substr(0, entry.size() - 7) == text) {
                // The tide offset in seconds is kept in the first timer parameter.
                StoreRelaxed(record->adTimer[0], static_cast<double>(RegTextToInt(entry.substr(entry.size() - 6))));
                return;
            }
        }
    }
}

// The web server port of the live grid: clamped to 80..65535, stored, and the server restarted
// on it when it does not listen there already.
bool CCellEditCommit::ApplyWebServerPort(SCellEdit& edit) {
    if (!edit.live || edit.type != KIND_WEB_PORT)
        return true;
    const int port = std::clamp(RegTextToInt(edit.text), 80, 65535);
    edit.text = std::to_string(port);
    SetRegIntValue(CAT_WEBSERVER, "PORT", nullptr, port);
    SetRegIntValue(CAT_WEBSERVER, "TLN-PORT", nullptr, port);
    StoreRelaxed(gTVS.nWebPort, static_cast<std::int32_t>(port));
    const auto& services = GridLiveServices();
    if (!services.RestartWebServer)
        return true;
    const int running = services.WebServerPort ? services.WebServerPort() : 0;
    if (running == port)
        return true;
    DebugOut("+WSSD ");
    DebugOut("-WSSD\n");
    DebugOut("+WSST ");
    const bool started = services.RestartWebServer(port, 1000);
    DebugOut("-WSST\n");
    if (started) {
        SetFact(FACT_WEBSERVER_RUNNING);
        edit.info->SetSubItem(SubItemOf(COL_NAME), "");
    } else {
        ClearFact(FACT_WEBSERVER_RUNNING);
        edit.info->SetSubItem(SubItemOf(COL_NAME), Str(20132)); // "Nicht gestartet"
    }
    GridWinHelp(0xF040, started ? 0 : 1, 0);
    m_grid.RefreshRow(edit.node);
    return true;
}

// The value column of outputs and, in the consumption view, the consumption factor of meters.
void CCellEditCommit::ApplyValue(SCellEdit& edit) {
    SNodeInfo* record = edit.record;
    if (!record)
        return;
    const int type = edit.type;
    const std::string& text = edit.text;
    if (gTVS.nViewType == 4 && (IsMeterRow(type, edit.category) || type == KIND_S0_INPUT)) {
        const double factor = CellNumber(text);
        if (factor > 0.00001 && factor < 1000)
            if (const auto& f = GridLiveServices().SetConsumptionFactor)
                f(m_grid, edit.node, factor);
    } else if (type == KIND_RADIO_SWITCH && edit.category == CAT_TARVELIN) {
        // The 8-channel switch: channels 1..8 own bits 0..7 of the output request.
        if (edit.channel >= 1 && edit.channel <= 8)
            record->SetOutputRequestBits(1 << (edit.channel - 1), text == "On");
    } else if (type == KIND_X10_MODULE) {
        // Modules of kinds 1, 5, 7 and 8 have no output.
        const int kind = std::atomic_ref<std::int32_t>(record->nSubType).load(std::memory_order_relaxed);
        if (kind != 1 && kind != 5 && kind != 7 && kind != 8)
            record->SetOutputRequest(text == "On" ? 1 : text == "Off" ? 0 : -1);
    } else if (type == KIND_K8055_DIGITAL_OUT || type == KIND_MFC_DIGITAL_OUT) {
        record->SetOutputRequest(text == "On" ? 1 : -1);
    }
}

void CCellEditCommit::ApplyUnit(SCellEdit& edit) {
    const std::string oldUnit = edit.info->GetSubItem(SubItemOf(COL_UNIT));
    edit.info->SetSubItem(SubItemOf(COL_UNIT), edit.text);
    const auto& services = GridLiveServices();
    if (edit.category == CAT_POWERLINE) {
        if (services.ApplyPowerlineModuleType)
            services.ApplyPowerlineModuleType(m_grid, edit.node, edit.text);
    } else if (services.ChangeItemUnit) {
        services.ChangeItemUnit(m_grid, edit.node, oldUnit);
    }
    if (edit.record)
        edit.record->AddFlags(edit.channel, CF_UNIT_CHANGED);
}

void CCellEditCommit::ApplyScale(SCellEdit& edit) {
    EmptyValueForNewScale(edit);
}

// The measuring range divides the raw values: only a number other than 0 is taken.
bool CCellEditCommit::CheckRange(SCellEdit& edit) {
    double range = 0;
    if (IsTimerType(edit.type) || (IsWholeNumberText(edit.text, &range) && range != 0))
        return true;
    DebugOut("Range rejected\n");
    return false;
}

// The range of counters and meters is their constant: the range factor of the record, or on
// channel 1 of meters the offset value.
void CCellEditCommit::ApplyRange(SCellEdit& edit) {
    EmptyValueForNewScale(edit);
    SNodeInfo* record = edit.record;
    if (!record)
        return;
    const int type = edit.type;
    const int channel = edit.channel;
    const double number = CellNumber(edit.text);
    auto factorOrOffset = [&](bool rate) {
        if (rate)
            StoreRelaxed(record->dFactor(), number);
        else if (channel == 1)
            StoreRelaxed(record->dOffset(), number);
    };
    if ((type == KIND_COUNTER || type == KIND_K8055_COUNTER || type == KIND_MFC_COUNTER) && channel == 0)
        StoreRelaxed(record->dFactor(), number);
    else if (type == KIND_S0_INPUT)
        factorOrOffset(Hourly(KIND_S0_INPUT, channel));
    else if (type == KIND_RS485_METER || type == KIND_MODBUS_METER)
        factorOrOffset(channel == 0);
    else if (IsMeterRow(type, edit.category))
        factorOrOffset(Hourly(type, channel));
}

// Timer limits become day values of the record (the instrument does so itself when open).
void CCellEditCommit::ApplyLimit(SCellEdit& edit) {
    EmptyValueForNewScale(edit);
    if (edit.record && IsTimerType(edit.type) && !InstrumentOf(edit.info))
        StoreRelaxed(edit.record->adParam[edit.column == COL_LOWER_LIMIT ? 0 : 1], DayValue(edit.type, edit.text));
}

// The minimum starts anew: the next pass fills the emptied cells again.
void CCellEditCommit::ResetMinimum(SCellEdit& edit) {
    if (!edit.record)
        return;
    edit.record->SetMin(edit.channel, 2147483647.0);
    edit.record->SetMinTime(edit.channel, 0);
    for (EColumn c : {COL_VALUE, COL_MINIMUM, COL_MIN_TIME})
        EmptyCell(edit, SubItemOf(c));
}

void CCellEditCommit::ResetMaximum(SCellEdit& edit) {
    if (!edit.record)
        return;
    edit.record->SetMax(edit.channel, -2147483648.0);
    edit.record->SetMaxTime(edit.channel, 0);
    for (EColumn c : {COL_VALUE, COL_MAXIMUM, COL_MAX_TIME})
        EmptyCell(edit, SubItemOf(c));
}
