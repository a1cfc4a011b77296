#include "grid/CellEditCommit.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>

#include "core/calendar/Calendar.h"
#include "core/log/DebugOut.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/store/Storage.h"
#include "core/foundation/StringTable.h"
#include "core/system/Utilities.h"
#include "grid/GridLiveServices.h"
#include "grid/GridLog.h"
#include "grid/GridServices.h"
#include "grid/GridView.h"
#include "grid/GridViewRegistry.h"
#include "widgets/HelpHook.h"
#include "grid/InstrumentLayout.h"
#include "grid/RefreshScheduler.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"
#include "core/codes/WindowMessages.h"

namespace {

constexpr std::size_t kMaxEditText = 256;

bool IsTimerType(int type) {
    return type >= 160 && type <= 163;
}
bool IsNumericColumn(int k) {
    return k == 8 || k == 10 || k == 11 || k == 12 || k == 14 || k == 16;
}

template <class T> void StoreRelaxed(T& word, T value) {
    std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}

// Removes trailing zeros after the separator the text uses ('.' or ',').
void StripZeros(std::string& text) {
    const char sep = text.find(',') != std::string::npos ? ',' : '.';
    StripTrailingZeros(text, sep, ':');
}

// Today's serial day (days since 30 December 1899).
int TodaySerialDay() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return DayNumber(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) - 2415019;
}

double DayValue(int type, const std::string& text) {
    const auto& parse = GridLiveServices().ParseTimerText;
    double day = parse ? parse(text) : CellNumber(text);
    if (day > 366 && type != 160)
        day -= TodaySerialDay();
    return day;
}

bool Hourly(int type, int variant, int channel) {
    const auto& f = GridLiveServices().IsHourlyRateKind;
    return f && f(type, variant, channel);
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

CCellEditCommit::CCellEditCommit(CTabulorixTree& grid) : m_grid(grid) {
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

void CCellEditCommit::OnEndLabelEdit(const SEndLabelEdit& edit) {
    Commit(edit.nRow, edit.nColumn, edit.text ? &*edit.text : nullptr);
}

void CCellEditCommit::Commit(int row, int column, const std::string* textIn) {
    CTreeWriteLock lock(m_grid.Lock());
    const bool live = m_grid.m_nShownPeriod == 0;
    auto finish = [&] {
        // 17. A stored day or year recomputes its statistics and tells the charts.
        if (!live) {
            if (const auto& stats = GridLiveServices().UpdateRangeStatistics)
                stats(m_grid);
            IGridView& view = GridViewOf(m_grid);
            view.PostToParent(UM_SELECTION_CHANGED, 0, 0);
            view.PostToParent(UM_REFRESH_CLASS_CHART, 0, 0);
            view.PostToParent(UM_REFRESH_3D_CHART, 0, 0);
        }
    };
    if (row == -1) {
        if (textIn && textIn->size() <= kMaxEditText)
            CommitHeading(column, *textIn);
        finish();
        return;
    }
    CTreeItem* node = m_grid.GetTreeItem(row);
    CItemInfo* info = node ? node->GetInfo() : nullptr;
    if (!info || column < 0 || column >= kGridColumns)
        return;
    const int type = m_grid.GetItemType(node);
    const bool timer = IsTimerType(type);
    const int category = m_grid.GetCategory(node);
    const int channel = m_grid.GetChannelIndex(node);

    std::string text = textIn ? *textIn : std::string();
    // 2. Numbers in the numeric columns; anything else becomes "0" (timer rows keep their texts).
    if (textIn && IsNumericColumn(column)) {
        if (text.empty() || (!timer && !IsWholeNumberText(text)))
            text = "0";
    }
    // 3. Esc.
    if (!textIn) {
        finish();
        return;
    }
    // 4. Too long: dropped.
    if (text.size() > kMaxEditText)
        return;
    // The measuring range divides the raw values: only a number other than 0 is taken.
    if (column == 13 && !timer) {
        double range = 0;
        if (!IsWholeNumberText(text, &range) || range == 0) {
            DebugOut("Range rejected\n");
            finish();
            return;
        }
    }
    // 6. Trailing zeros of numbers; never in the action texts (columns 15 and 17).
    if ((timer && column == 13) || (!timer && column >= 8 && column <= 16 && column != 15))
        StripZeros(text);
    // 18 (first half). The variant is stored upper-cased.
    const std::string oldVariant = info->GetSubItem(1);
    if (column == 2)
        for (char& ch : text)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    // 7. The web server port.
    if (live && type == 208 && column == 6)
        ApplyWebServerPort(node, text);
    // 8. The store header follows the row's columns.
    if (live && info->m_pStorage)
        info->m_pStorage->SetHeaderField(type, channel, column, text);

    // Rows whose record lives in a board buffer that does not exist stop here.
    SNodeInfo* record = m_grid.GetChannelRecord(node);
    if (!record && (category == CAT_POWERLINE || category == CAT_USBIO || category == CAT_MFCIO))
        return;

    // 9. Calendar places; an edit of an Info row makes the next pass a full one.
    if (category == CAT_KALENDRO && column == 5)
        ApplyCalendarPlace(node, type, text);
    if (category == CAT_INFO)
        g_tLastFullPass = 0;
    // 10. The instrument window follows the scale, unit, name and limits.
    ApplyInstrument(node, column, type, text);
    // 11. Unit.
    if (column == 7) {
        info->SetSubItem(6, text);
        const auto& services = GridLiveServices();
        if (category == CAT_POWERLINE) {
            if (services.ApplyPowerlineModuleType)
                services.ApplyPowerlineModuleType(m_grid, node, text);
        } else if (services.ChangeItemUnit) {
            services.ChangeItemUnit(m_grid, node, text);
        }
        if (record)
            std::atomic_ref<std::uint32_t>(record->adwFlags[channel]).fetch_or(CF_UNIT_CHANGED);
    }
    // 12. Minimum and maximum resets.
    auto emptyCell = [&](int subItem) {
        if (!info->GetSubItem(subItem).empty()) {
            info->SetSubItem(subItem, "");
            m_grid.UpdateCellText(node, subItem, true);
        }
    };
    if ((column == 18 || column == 19) && record) {
        StoreRelaxed(record->adMin[channel], 2147483647.0);
        StoreRelaxed(record->atMin[channel], time64{0});
        for (int s : {5, 17, 18})
            emptyCell(s);
    }
    if ((column == 20 || column == 21) && record) {
        StoreRelaxed(record->adMax[channel], -2147483648.0);
        StoreRelaxed(record->atMax[channel], time64{0});
        for (int s : {5, 19, 20})
            emptyCell(s);
    }
    // 13. A new scaling shows the value anew at the next pass.
    const bool switchRow = type == 5 || type == 18 || type == 41 || type == 58 || (type == 48 && channel == 4);
    if ((column == 8 || (column >= 10 && column <= 14) || column == 16) && !switchRow)
        emptyCell(5);
    // 14. and 15. Device data.
    ApplyDeviceData(node, column, type, text);

    // 16. Settings, then the row record and the list.
    if (live && column >= 1)
        if (const auto& save = GridServices().SaveItemCell)
            save(m_grid, node, column - 1, text);
    if (OnUpdateItemText)
        OnUpdateItemText(row, column, text);
    finish();

    // 18. A new variant: the column set again, and a rebuild for the kinds it changes.
    if (column == 2) {
        GridViewOf(m_grid).ApplyViewColumns(gTVS.nViewType);
        const bool rebuilds = type == 9 || type == 18 || type == 29 || type == 58 || type == 129 ||
                              category == CAT_WEATHER || category == CAT_WMBUS;
        if (rebuilds && text != oldVariant) {
            gTVS.dwReInitRequest.fetch_or(1);
            DebugOut("ReInit 10\n");
        }
    }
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

void CCellEditCommit::ApplyWebServerPort(CTreeItem* node, std::string& text) {
    const int port = std::clamp(RegTextToInt(text), 80, 65535);
    text = std::to_string(port);
    SetRegIntValue(CAT_WEBSERVER, "PORT", nullptr, port);
    SetRegIntValue(CAT_WEBSERVER, "TLN-PORT", nullptr, port);
    StoreRelaxed(gTVS.nWebPort, static_cast<std::int32_t>(port));
    const auto& services = GridLiveServices();
    if (!services.RestartWebServer)
        return;
    const int running = services.WebServerPort ? services.WebServerPort() : 0;
    if (running == port)
        return;
    DebugOut("+WSSD ");
    DebugOut("-WSSD\n");
    DebugOut("+WSST ");
    const bool started = services.RestartWebServer(port, 1000);
    DebugOut("-WSST\n");
    CItemInfo* info = node->GetInfo();
    if (started) {
        SetFact(FACT_WEBSERVER_RUNNING);
        info->SetSubItem(2, "");
    } else {
        ClearFact(FACT_WEBSERVER_RUNNING);
        info->SetSubItem(2, Str(20132));
    }
    GridWinHelp(0xF040, started ? 0 : 1, 0);
    m_grid.RefreshRow(node);
}

void CCellEditCommit::ApplyCalendarPlace(CTreeItem* node, int type, const std::string& text) {
    SNodeInfo* record = m_grid.GetChannelRecord(node);
    if (!record)
        return;
    if (type == 170 || type == 171) {
        for (int id = 24000; id <= 24125; ++id) {
            const std::string entry = Str(id);
            if (entry.size() <= 16 || entry.substr(0, entry.size() - 16) != text)
                continue;
            if (id == 24000) {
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
    } else if (type == 173) {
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

void CCellEditCommit::ApplyInstrument(CTreeItem* node, int column, int type, const std::string& text) {
    CItemInfo* info = node->GetInfo();
    IInstrumentWindow* w = InstrumentOf(info);
    static constexpr int kColumns[] = {3, 5, 8, 10, 11, 12, 14, 16, 18, 20};
    if (!w || std::find(std::begin(kColumns), std::end(kColumns), column) == std::end(kColumns))
        return;
    info->SetSubItem(column - 1, text);
    if (column == 3) {
        w->SetCaption(text);
        w->SetTitle(text);
    }
    const double start = CellNumber(info->GetSubItem(7));
    const double end = CellNumber(info->GetSubItem(9));
    w->SetRange(start, end);
    w->SetUnit(info->GetSubItem(6));
    double lower, upper;
    if (IsTimerType(type)) {
        SNodeInfo* record = m_grid.GetChannelRecord(node);
        if (record && (column == 14 || column == 16))
            StoreRelaxed(record->adParam[column == 14 ? 0 : 1], DayValue(type, text));
        lower = record ? record->adParam[0] : 0;
        upper = record ? record->adParam[1] : 0;
    } else {
        const std::string& lo = info->GetSubItem(13);
        const std::string& hi = info->GetSubItem(15);
        lower = Trim(lo).empty() ? std::min(start, end) : CellNumber(lo);
        upper = Trim(hi).empty() ? std::max(start, end) : CellNumber(hi);
    }
    w->SetLimits(lower, upper);
    w->Redraw();
    w->Flash();
}

void CCellEditCommit::ApplyDeviceData(CTreeItem* node, int column, int type, const std::string& text) {
    SNodeInfo* record = m_grid.GetChannelRecord(node);
    if (!record)
        return;
    const int channel = m_grid.GetChannelIndex(node);
    const int category = m_grid.GetCategory(node);
    const double number = CellNumber(text);
    auto setFactor = [&](double v) { StoreRelaxed(record->adParam[1], v); };
    auto setOffset = [&](double v) { StoreRelaxed(record->adParam[0], v); };
    auto setRequest = [&](std::int32_t v) { StoreRelaxed(record->anRaw[1], v); };
    const bool meterRow =
        ((category == CAT_S0PLUS || category == CAT_EDL) && Hourly(type, 0, 0)) || type == 235 || type == 236;

    if (type == 48 && channel == 1 && column == 4) {
        int kind = 0;
        for (int i = 0; i <= 6; ++i)
            if (Str(25100 + i) == text) {
                kind = i;
                break;
            }
        setOffset(kind);
    } else if (column == 13 && ((type == 29 && channel == 0) || ((type == 228 || type == 233) && channel == 0))) {
        setFactor(number);
    } else if (column == 13 && type == 222) {
        if (Hourly(222, 0, channel))
            setFactor(number);
        else if (channel == 1)
            setOffset(number);
    } else if (column == 13 && meterRow) {
        const bool rate = (type == 235 || type == 236) ? channel == 0 : Hourly(type, 0, channel);
        if (rate)
            setFactor(number);
        else if (channel == 1)
            setOffset(number);
    } else if (column == 6 && gTVS.nViewType == 4 && (meterRow || type == 222)) {
        if (number > 0.00001 && number < 1000)
            if (const auto& f = GridLiveServices().SetConsumptionFactor)
                f(m_grid, node, number);
    } else if (column == 6 && type == 41 && category == CAT_TARVELIN) {
        // The 8-channel switch: channels 1..8 own bits 0..7 of the output request.
        if (channel >= 1 && channel <= 8) {
            std::atomic_ref<std::int32_t> request(record->anRaw[1]);
            const std::int32_t bit = 1 << (channel - 1);
            if (text == "On")
                request.fetch_or(bit);
            else
                request.fetch_and(~bit);
        }
    } else if (column == 6 && type == 234) {
        const int kind = record->nSubType;
        if (kind != 1 && kind != 5 && kind != 7 && kind != 8)
            setRequest(text == "On" ? 1 : text == "Off" ? 0 : -1);
    } else if (column == 6 && (type == 227 || type == 232)) {
        setRequest(text == "On" ? 1 : -1);
    }
    // 15. Timer limits become day values.
    if (IsTimerType(type) && (column == 14 || column == 16) && !InstrumentOf(node->GetInfo()))
        StoreRelaxed(record->adParam[column == 14 ? 0 : 1], DayValue(type, text));
}
