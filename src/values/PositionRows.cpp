#include "values/PositionRows.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "core/calendar/Calendar.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "core/settings/StartupSettings.h"
#include "grid/GridLiveServices.h"
#include "grid/TabulorixTree.h"
#include "values/LiveRowTools.h"

namespace {

constexpr dword kFactGpsFound = 0x20000000;
constexpr int kStringNmeaDevice = 20364;
constexpr int kImageWaiting = 119;
constexpr int kImageFix = 110;
constexpr int kCompassImages = 70;
constexpr int kWindWheelImages = 87;

enum : int {
    TYPE_LONGITUDE = 0xF0,
    TYPE_LATITUDE = 0xF1,
    TYPE_ALTITUDE = 0xF2,
    TYPE_GEOID = 0xF3,
    TYPE_SPEED = 0xF4,
    TYPE_COURSE = 0xF5,
    TYPE_PRECISION = 0xF6,
    TYPE_SATELLITES = 0xF7,
    TYPE_WIND_SPEED = 0x1000F8,
    TYPE_WIND_DIRECTION = 0x1001F8,
    TYPE_TEMPERATURE = 0x1002F8,
    TYPE_HUMIDITY = 0x1003F8,
};

std::mutex g_setterMutex;
std::function<int(int)> g_clockSetter;

int SetClockFrom(int receiver) {
    std::function<int(int)> setter;
    {
        std::lock_guard lock(g_setterMutex);
        setter = g_clockSetter;
    }
    return setter ? setter(receiver) : SetGPSToSystemTime(receiver);
}

double D(const double& d) {
    return SGPSReceiver::Load(d);
}
std::int32_t I(const std::int32_t& n) {
    return SGPSReceiver::LoadInt(n);
}

bool IsPositionKind(int type) {
    return type >= TYPE_LONGITUDE && type <= TYPE_ALTITUDE;
}
bool IsReceiverKind(int type) {
    return type >= TYPE_LONGITUDE && type <= TYPE_SATELLITES;
}
// The values a receiver works out from its fix: the position, its height and the motion. The
// others (precision, satellites, the weather values) are what the receiver sees, fix or not.
bool NeedsFix(int type) {
    return type >= TYPE_LONGITUDE && type <= TYPE_COURSE;
}

// The receiver has a fix now: its sentences tell of one (none of RMC status, GGA quality and GSA
// fix mode says otherwise, phone/Nmea.h) and it is not stale. Every lookup of the position, the
// height and the clock asks this, so a receiver that fell silent offers none of its last values
// as the current ones.
bool HasFix(const SGPSReceiver& r) {
    return ReceiverHasFreshFix(r);
}

// The mark of the receiver's value a row shows (none for a kind no sentence fills).
std::uint32_t ReadMark(int type) {
    switch (type) {
    case TYPE_LONGITUDE:
        return GPS_READ_LONGITUDE;
    case TYPE_LATITUDE:
        return GPS_READ_LATITUDE;
    case TYPE_ALTITUDE:
        return GPS_READ_ALTITUDE;
    case TYPE_GEOID:
        return GPS_READ_GEOID;
    case TYPE_SPEED:
        return GPS_READ_SPEED;
    case TYPE_COURSE:
        return GPS_READ_COURSE;
    case TYPE_PRECISION:
        return GPS_READ_HDOP;
    case TYPE_SATELLITES:
        return GPS_READ_SATELLITES;
    case TYPE_WIND_SPEED:
        return GPS_READ_WIND_SPEED;
    case TYPE_WIND_DIRECTION:
        return GPS_READ_WIND_ANGLE;
    case TYPE_TEMPERATURE:
        return GPS_READ_TEMPERATURE;
    default:
        return 0;
    }
}

// Whether the receiver sent the row's value since its thread cleared the values: before that the
// value is a zero of no reading.
bool ValueRead(const SGPSReceiver& r, int type) {
    const std::uint32_t mark = ReadMark(type);
    return mark != 0 &&
           (std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(r.dwValuesRead)).load(std::memory_order_acquire) &
            mark) != 0;
}

double RawValue(const SGPSReceiver& r, int type) {
    switch (type) {
    case TYPE_LONGITUDE:
        return D(r.dLongitude);
    case TYPE_LATITUDE:
        return D(r.dLatitude);
    case TYPE_ALTITUDE:
        return D(r.dAltitude);
    case TYPE_GEOID:
        return D(r.dGeoidSeparation);
    case TYPE_SPEED:
        return D(r.dSpeed) * D(r.dSpeedFactor);
    case TYPE_COURSE:
        return D(r.dCourse);
    case TYPE_PRECISION:
        return D(r.dHDOP);
    case TYPE_SATELLITES: {
        const int used = I(r.nSatsUsed);
        return used >= 0 && used <= 20 ? used : 0;
    }
    case TYPE_WIND_SPEED:
        return D(r.dWindSpeed) * D(r.dSpeedFactor);
    case TYPE_WIND_DIRECTION:
        return D(r.dWindAngle);
    case TYPE_TEMPERATURE:
        return D(r.dAirTemperature);
    case TYPE_HUMIDITY:
        return D(r.dFurtherWeather);
    default:
        return 0;
    }
}

bool AllDigits(const std::string& text) {
    if (text.size() < 6)
        return false;
    for (int i = 0; i < 6; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

int Two(const std::string& text, int at) {
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// The receiver's clock in local time; on a full pass also the PC clock's offset to it.
std::string GpsClockText(SGPSReceiver& r, bool full) {
    std::string time;
    std::string date;
    {
        std::lock_guard lock(r.mtx);
        time.assign(r.szUtcTime, strnlen(r.szUtcTime, sizeof r.szUtcTime));
        date.assign(r.szUtcDate, strnlen(r.szUtcDate, sizeof r.szUtcDate));
    }
    if (!AllDigits(time))
        return "00:00:00";
    const time64 now = ProgramClock().Now();
    std::tm tm{};
    tm.tm_hour = Two(time, 0);
    tm.tm_min = Two(time, 2);
    tm.tm_sec = Two(time, 4);
    int year;
    if (AllDigits(date)) {
        tm.tm_mday = Two(date, 0);
        tm.tm_mon = Two(date, 2) - 1;
        year = 2000 + Two(date, 4);
    } else {
        std::tm today{};
        const std::time_t tt = static_cast<std::time_t>(now);
        localtime_r(&tt, &today);
        tm.tm_mday = today.tm_mday;
        tm.tm_mon = today.tm_mon;
        year = today.tm_year + 1900;
    }
    if (year < 2007 || year > 2038 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 ||
        tm.tm_min > 59 || tm.tm_sec > 59)
        return "00:00:00";
    tm.tm_year = year - 1900;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm) + static_cast<std::time_t>(I(r.nLocalTimeOffset)) * 60;
    std::tm shown{};
    localtime_r(&t, &shown);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", shown.tm_hour, shown.tm_min, shown.tm_sec);
    if (full) {
        std::int64_t diff = now - static_cast<std::int64_t>(t);
        if (diff < -36000)
            diff += 86400;
        StoreRelaxed(r.tClockDiff, diff);
    }
    return text;
}

void RootState(CTabulorixTree& grid, CTreeItem* root, SGPSReceiver& r, int g, bool full) {
    const int used = I(r.nSatsUsed);
    if (used == -1) {
        if (HasFact(kFactGpsFound)) {
            WriteCell(grid, root, SUB_BAR, "00:00:00");
            WriteCell(grid, root, SUB_VALUE, "0.0000");
        }
        SetRowImage(grid, root, kImageWaiting);
        return;
    }
    WriteCell(grid, root, SUB_ID, std::to_string(I(r.nSatsInView)));
    WriteCell(grid, root, SUB_KEY, std::to_string(I(r.nEventInterval)));
    SetRowImage(grid, root, kImageFix);
    if (full && used > 2)
        SetClockFrom(g);
}

void StoreSample(const CItemInfo& info, int type, double raw, int secondOfDay) {
    if (!info.m_pStorage || LoadRelaxed(gTVS.nGpsDevices) < 1)
        return;
    const SRowNumbers n = ReadRowNumbers(info);
    double v;
    if (type == TYPE_LONGITUDE || type == TYPE_LATITUDE) {
        v = raw * 100000.0;
    } else if (type == TYPE_ALTITUDE || type == TYPE_GEOID || type == TYPE_TEMPERATURE) {
        if (n.end == n.zero)
            return; // no mapping back through the scaling: nothing to store
        v = (raw - n.zero) * n.range / (n.end - n.zero);
    } else if (type == TYPE_SATELLITES) {
        v = raw;
    } else {
        v = n.range <= 65535 ? raw * 100.0 : raw * 65535.0 / n.range;
    }
    PutSample(info, secondOfDay, v);
}

void FormatPositionRow(CTabulorixTree& grid, CTreeItem* root, CTreeItem* node, SGPSReceiver& r, int secondOfDay) {
    CItemInfo* info = node->GetInfo();
    SNodeInfo* record = grid.GetChannelRecord(node);
    if (!record)
        return;
    const int type = grid.GetItemType(node);
    // Until the receiver sent the value the row shows, stores and keeps nothing of it (the
    // satellite count is taken back while the port opens again). A receiver that stopped sending
    // leaves its last value on show in the stale colour, stored and kept no more; so does a
    // receiver without a fix on the rows of its position and motion, whose last values no
    // receiver knows now (a moving receiver would leave a standing track).
    const int failedReads = I(r.nFailedReads);
    const bool fixMissing = NeedsFix(type) && !HasFix(r);
    ApplyStaleColor(grid, node, fixMissing ? kStaleReads : failedReads);
    if (!DeviceValueGate(grid, node, {ValueRead(r, type), FreshAt(failedReads) && !fixMissing}))
        return;
    const double raw = RawValue(r, type);
    const bool goodFix = I(r.nSatsUsed) > 2;
    StoreSample(*info, type, raw, secondOfDay);

    if (type == TYPE_SPEED) {
        WriteCell(grid, root, SUB_VALUE, FormatNumber(raw, "%0.4f"));
        WriteCell(grid, root, SUB_UNIT, info->GetSubItem(SUB_UNIT));
    }
    const SRowNumbers n = ReadRowNumbers(*info);
    const double percent = BarPercent(raw, n.scaleStart, n.scaleEnd);
    if (!IsPositionKind(type) || goodFix)
        if (auto slot = SStatisticsSlot::Of(record, 0))
            KeepMinMax(*slot, raw, ProgramClock().Now());
    if (LoadRelaxed(gTVS.nGpsDevices) < 1) {
        record->SetMin(0, 0);
        record->SetMax(0, 0);
    }
    record->SetBar(0, percent);
    WriteCell(grid, node, SUB_BAR, PlainBarText(percent));
    UpdateInstrument(*info, record, 0, raw);

    if (type == TYPE_SATELLITES) {
        WriteCell(grid, node, SUB_VALUE, FormatNumber(raw, "%0.0f"));
        WriteCell(grid, node, SUB_MIN, FormatNumber(record->Min(0), "%0.0f"));
        WriteCell(grid, node, SUB_MAX, FormatNumber(record->Max(0), "%0.0f"));
    } else {
        WriteCell(grid, node, SUB_VALUE, FormatNumber(raw, type == TYPE_ALTITUDE ? "%0.4f" : "%0.5f"));
        if (goodFix) {
            WriteCell(grid, node, SUB_MIN, FormatNumber(record->Min(0), "%0.5f"));
            WriteCell(grid, node, SUB_MAX, FormatNumber(record->Max(0), "%0.5f"));
        }
    }
    if (!IsReceiverKind(type) || goodFix) {
        WriteCell(grid, node, SUB_MIN_TIME, TimeText(record->MinTime(0)));
        WriteCell(grid, node, SUB_MAX_TIME, TimeText(record->MaxTime(0)));
    }

    if (type == TYPE_WIND_DIRECTION) {
        SetRowImage(grid, node, WindDirectionImage(raw));
    } else if (type == TYPE_WIND_SPEED && raw >= 1.0) {
        const int k = std::clamp(I(r.nIconStep), 0, 3);
        SetRowImage(grid, node, kWindWheelImages + k);
        SGPSReceiver::StoreInt(r.nIconStep, k + 1 > 3 ? 0 : k + 1);
    }
}

} // namespace

int WindDirectionImage(double degrees) {
    if (!std::isfinite(degrees))
        return kCompassImages;
    const double index = std::floor((degrees + 11.25) / 22.5);
    int k = static_cast<int>(std::fmod(index, 16.0));
    if (k < 0)
        k += 16;
    return kCompassImages + k;
}

void SetPositionClockSetter(std::function<int(int)> setter) {
    std::lock_guard lock(g_setterMutex);
    g_clockSetter = std::move(setter);
}

int UpdatePositionRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay) {
    if ((LoadRelaxed(gTVS.dwCategories) & CATS_POSITION) == 0 || !root || !root->GetInfo())
        return 0;
    const int g = grid.GetGroupIndex(root);
    if (g < 0 || g >= static_cast<int>(std::size(gTVS.aGpsInfo)))
        return 0;
    SGPSReceiver& r = gTVS.aGpsInfo[g];
    RootState(grid, root, r, g, full != 0);
    CRedrawLock redraw(grid);
    if (HasFact(kFactGpsFound)) {
        WriteCell(grid, root, SUB_NAME, Str(kStringNmeaDevice));
        grid.UpdateCellText(root, SUB_NAME, true);
    }
    if (LoadRelaxed(r.dwSentenceKinds) & (GPS_KIND_GGA | GPS_KIND_RMC))
        WriteCell(grid, root, SUB_BAR, GpsClockText(r, full != 0));
    ForEachItemIn(grid, root, [&](CTreeItem* node) {
        if (node != root)
            FormatPositionRow(grid, root, node, r, secondOfDay);
    });
    return 0;
}

std::optional<double> PositionRowValue(int group, int type) {
    if (group < 0 || group >= GPS_RECEIVERS || LoadRelaxed(gTVS.nGpsDevices) < 1)
        return std::nullopt;
    return RawValue(gTVS.aGpsInfo[group], type);
}

std::optional<std::pair<double, double>> CurrentGpsPosition() {
    const SGPSReceiver& r = gTVS.aGpsInfo[0];
    if (LoadRelaxed(gTVS.nGpsDevices) < 1 || !HasFix(r))
        return std::nullopt;
    return std::make_pair(r.Longitude(), r.Latitude());
}

void FillPositionServices(SGridLiveServices& services) {
    services.GpsPosition = CurrentGpsPosition;
    services.GpsClockDifference = [](int receiver) -> std::optional<std::int64_t> {
        if (receiver < 0 || receiver >= GPS_RECEIVERS || !HasFix(gTVS.aGpsInfo[receiver]))
            return std::nullopt;
        return LoadRelaxed(gTVS.aGpsInfo[receiver].tClockDiff);
    };
    services.GpsAltitude = [](int receiver) -> std::optional<double> {
        if (receiver < 0 || receiver >= GPS_RECEIVERS)
            return std::nullopt;
        if (HasFix(gTVS.aGpsInfo[receiver]))
            return gTVS.aGpsInfo[receiver].Altitude();
        // Without a fix of now the stored position stands for the place, when the user chose it;
        // the record holds the receiver's last fix then, no place of now.
        if (!I(gTVS.aGpsInfo[receiver].bRegPosition))
            return std::nullopt;
        return StoredPositionValue("ALTITUDE").value_or(0.0);
    };
    services.CellPositionText = [] { return GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szCellPos); };
}
