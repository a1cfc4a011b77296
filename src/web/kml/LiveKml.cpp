/*
 * Writes the live KML file from the shared receiver records in gTVS. WriteLiveKml checks that the
 * XML document is idle, stores the time, opens a CXmlWriter and lets CameraBlock add the viewpoint
 * and Placemarks the labelled points before CloseToKmz packs the archive; ExportLiveKml picks the
 * record for it. No lock spans the reads of a record, so one document can mix values from two
 * updates. The day range source is state of this code's own, guarded by g_csSource.
 */
#include "web/kml/LiveKml.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StringTable.h"
#include "core/platform/Paths.h"
#include "web/kml/XmlWriter.h"

namespace {

enum : int { IDS_WEB_HOST = 29602 };

std::mutex g_csSource;
std::function<int()> g_dayRangeIndex;

// Changes every comma, so a text whose commas separate values must not pass through as it is;
// Placemarks joins its numbers with '_' for that reason.
std::string Points(std::string s) {
    std::replace(s.begin(), s.end(), ',', '.');
    return s;
}

// Course truncated to whole degrees, folded above 180.
double FoldedCourse(double course) {
    // 190.7 becomes 190 and then -170, while 180.9 becomes 180 and stays.
    double c = std::trunc(course);
    if (c > 180)
        c -= 360;
    return c;
}

// A speed or altitude text by its decimals, at most 15 characters.
std::string UnitValue(double value, int decimals) {
    char text[64];
    if (decimals == 1)
        std::snprintf(text, sizeof text, "%0.1f", value);
    else if (decimals == 2)
        std::snprintf(text, sizeof text, "%0.2f", value);
    else
        std::snprintf(text, sizeof text, "%ld", std::lround(value));
    return std::string(text).substr(0, 15);
}

// The lock keeps the text from changing under the copy as long as its writers take it too. strnlen
// stops at 8, so a field filled to its end without a zero is not read past it.
std::string Text8(const SGPSReceiver& r, const char (&field)[8]) {
    std::lock_guard lock(r.mtx);
    return std::string(field, strnlen(field, sizeof field));
}

std::string ValueText(const SGPSReceiver& r, int kind) {
    char text[64];
    switch (kind) {
    case KIND_GPS_LONGITUDE:
        std::snprintf(text, sizeof text, "%0.5f \xC2\xB0", r.Longitude());
        break;
    case KIND_GPS_LATITUDE:
        std::snprintf(text, sizeof text, "%0.5f \xC2\xB0", r.Latitude());
        break;
    case KIND_GPS_ALTITUDE:
        return Points(
            UnitValue(r.Altitude() * SGPSReceiver::Load(r.dAltitudeFactor), LoadRelaxed(r.nAltitudeDecimals)) + " " +
            Text8(r, r.szAltitudeUnit));
    case KIND_GPS_COURSE:
        std::snprintf(text, sizeof text, "%0.2f \xC2\xB0", SGPSReceiver::Load(r.dCourse));
        break;
    case KIND_GPS_SATELLITES:
        std::snprintf(text, sizeof text, "%d", LoadRelaxed(r.nSatsInView));
        break;
    // Speed, and also each kind without a case above, such as the 0 that show mode lets through.
    default:
        return Points(UnitValue(SGPSReceiver::Load(r.dSpeed) * SGPSReceiver::Load(r.dSpeedFactor),
                                LoadRelaxed(r.nSpeedDecimals)) +
                      " " + Text8(r, r.szSpeedUnit));
    }
    return Points(text);
}

// Copies the source under the lock but calls it after releasing it, so the source may take its
// time or install another one without a deadlock. The clamp keeps a foreign index within 0 to 3.
int DayRangeIndex() {
    std::function<int()> source;
    {
        std::lock_guard lock(g_csSource);
        source = g_dayRangeIndex;
    }
    return std::clamp(source ? source() : 0, 0, 3);
}

// Speed moves the camera back and tilts it towards the horizon; the kind sets the distance and
// tilt it starts from. receiver indexes aGpsInfo unchecked here, so the caller must keep it within
// 0 to 4.
void CameraBlock(CXmlWriter& xml, int receiver, int kind, bool receiversFound) {
    const SGPSReceiver& r = gTVS.aGpsInfo[receiver];
    const SGPSReceiver& home = gTVS.aGpsInfo[0];
    const double v = SGPSReceiver::Load(r.dSpeed);
    const double a = r.Altitude();
    const double d = SGPSReceiver::Load(r.dPositionZoom);
    double lon = r.Longitude(), lat = r.Latitude();
    // A longitude that rounds to 0 at five decimals takes the position of record 0; speed,
    // altitude and course still come from the chosen record.
    if (std::lround(lon * 100000) == 0)
        lon = home.Longitude(), lat = home.Latitude();
    double range = v * v / 10;
    // For record 4 the length of the charted day range replaces the speed term: a difference of
    // 3600 between tStart and tEnd gives 3600 / 0.36 = 10000, plus altitude and zoom.
    if (receiver == 4 && receiversFound) {
        const SDayRange& dr = gTVS.g_DayRanges[DayRangeIndex()];
        const auto first =
            std::atomic_ref<std::int64_t>(const_cast<std::int64_t&>(dr.tStart)).load(std::memory_order_relaxed);
        const auto last =
            std::atomic_ref<std::int64_t>(const_cast<std::int64_t&>(dr.tEnd)).load(std::memory_order_relaxed);
        range = static_cast<double>(last - first) / 0.36 + a + d;
    } else {
        switch (kind) {
        case KIND_GPS_LONGITUDE:
            range += a + d + 6000;
            break;
        case KIND_GPS_LATITUDE:
            range += a + d + 20000;
            break;
        case KIND_GPS_ALTITUDE:
            range += a + d + 500;
            break;
        case KIND_GPS_SPEED:
            range += d;
            break;
        case KIND_GPS_COURSE:
            range += a + d + 1000;
            break;
        case KIND_GPS_PRECISION: {
            // Swings once a minute: +4000 at second 0, +0 at second 30.
            const std::time_t now = ProgramClock().Now();
            std::tm tm{};
            localtime_r(&now, &tm);
            // Second 15 gives s = 45 and t = 15, so +2000; the inner % 60 turns a leap second 60
            // into 0.
            const int s = (tm.tm_sec % 60 + 30) % 60;
            const int t = s < 30 ? s : 60 - s;
            range += a + d + 1000 + 4000.0 * t / 30;
            break;
        }
        case KIND_GPS_SATELLITES:
            range += a + d + 2000;
            break;
        default:
            range += a + d + 4500;
            break;
        }
    }
    struct STilt {
        int nKind, nBase, nCap;
        double dFactor;
    };
    // Base and cap add up to 75 in each row and in the default below, so with receivers found the
    // tilt stops at 75 degrees.
    constexpr STilt kTilts[] = {{242, 40, 35, 1.5}, {244, 45, 30, 2}, {245, 35, 40, 1}, {247, 30, 45, 1}};
    STilt tilt{0, 25, 50, 1};
    for (const STilt& t : kTilts)
        if (t.nKind == kind)
            tilt = t;
    // With receivers, speed 100 gives w = 37: the default row tilts 25 + 37 = 62, kind 244 stops
    // at 45 + 30 = 75. The rows' own factors count only without receivers, where the cap is 30 for
    // each kind.
    const int w = static_cast<int>(std::trunc(v * (receiversFound ? 0.3704 : tilt.dFactor)));
    const int tiltValue = tilt.nBase + std::min(w, receiversFound ? tilt.nCap : 30);

    xml.OpenElement("LookAt");
    xml.WriteElement("longitude", KmlNumber("%0.5f", lon));
    xml.WriteElement("latitude", KmlNumber("%0.5f", lat));
    xml.WriteElement("range", KmlNumber("%0.2f", range));
    xml.WriteElement("heading", KmlNumber("%0.2f", FoldedCourse(SGPSReceiver::Load(r.dCourse))));
    xml.WriteElement("tilt", std::to_string(tiltValue));
    xml.WriteElement("altitudeMode", "relativeToGround");
    xml.CloseElement();
}

void Placemarks(CXmlWriter& xml, int kind, bool receiversFound) {
    for (int i = 0; i < 5; ++i) {
        const SGPSReceiver& r = gTVS.aGpsInfo[i];
        // Record 4 is written in any case, the others only with a port; without receivers all five
        // are written.
        if (i != 4 && LoadRelaxed(r.nPort) < 1 && receiversFound)
            continue;
        xml.WriteElement("open", "1");
        xml.OpenElement("Placemark");
        xml.WriteElement("name", ValueText(r, kind == kFocusLineChart ? LoadRelaxed(r.nLineChartKind) : kind));
        if (i == 4) {
            // Must come right before OpenElement: a queued attribute goes to the next tag written.
            // The styleUrl below refers to this id.
            xml.AddAttribute("id", "rotateIcon4");
            xml.OpenElement("Style");
            xml.OpenElement("IconStyle");
            xml.WriteElement("heading", KmlNumber("%0.2f", FoldedCourse(SGPSReceiver::Load(r.dCourse))));
            xml.OpenElement("Icon");
            xml.WriteElement("href", "root://icons/palette-2.png");
            xml.WriteElement("x", "0");
            xml.WriteElement("y", "0");
            xml.WriteElement("w", "32");
            xml.WriteElement("h", "32");
            xml.CloseElement();
            xml.CloseElement();
            xml.CloseElement();
            xml.WriteElement("styleUrl", "#rotateIcon4");
        } else {
            char style[96];
            std::snprintf(style, sizeof style, "root://styles#default+nicon=0x%X+hicon=0x%X", 0x360 + i, 0x360 + i);
            xml.WriteElement("styleUrl", style);
        }
        xml.OpenElement("Point");
        char coordinates[128];
        // The '_' keeps separators apart from decimal commas: "9,12345_48,10000_510,00" becomes
        // "9.12345_48.10000_510.00" and then "9.12345,48.10000,510.00".
        std::snprintf(coordinates, sizeof coordinates, "%0.5f_%0.5f_%0.2f", r.Longitude(), r.Latitude(), r.Altitude());
        std::string c = Points(coordinates);
        std::replace(c.begin(), c.end(), '_', ',');
        xml.WriteElement("coordinates", c);
        xml.CloseElement();
        xml.CloseElement();
    }
}

} // namespace

// The format must take exactly one double; a text above 63 characters is cut.
std::string KmlNumber(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return Points(text);
}

std::string WebHostText() {
    return Str(IDS_WEB_HOST);
}

// A call that has already copied the old source may still run it after this returns, so what that
// source refers to must live on.
void SetDayRangeIndexSource(std::function<int()> source) {
    std::lock_guard lock(g_csSource);
    g_dayRangeIndex = std::move(source);
}

int WriteLiveKml(int receiver) {
    if (LoadRelaxed(gTVS.nWebPort) < 1 || !XmlDocumentIdle() || receiver < 0 || receiver > 4)
        return 0;
    // Stored before the document is opened, so the time moves on even if no file gets written
    // afterwards; calls refused by the checks above leave it alone.
    std::atomic_ref<dword>(gTVS.dwLastLiveKmlTick)
        .store(static_cast<dword>(ProgramClock().MonotonicMs()), std::memory_order_relaxed);
    std::string root = GetDataRootPath();
    if (root.empty() || root.back() != '/')
        root += '/';
    CXmlWriter xml;
    // Another thread may have taken the document since the check: then nothing is written.
    if (!xml.Open(root + "Protocol/Tarvelin.kml"))
        return 0;
    // Read once, so that the camera and the placemarks of one document agree on the mode.
    const int kind = LoadRelaxed(gTVS.nFocusKind);
    const bool receiversFound = LoadRelaxed(gTVS.nGpsDevices) >= 1;
    const bool showMode = IsOptionSet(OPT_GLOBE_FLY_TO) != 0;
    xml.AddAttribute("xmlns", "http://earth.google.com/kml/2.0");
    xml.OpenElement("kml");
    xml.OpenElement("Folder");
    xml.WriteElement("name", WebHostText() + "  Live");
    xml.WriteElement("open", "1");
    // Show mode writes placemarks without a camera; tracking writes both, or neither while kind is
    // 0. With the line chart focused the folder stays empty, yet the file is still written.
    if (!showMode && kind != 0 && kind != kFocusLineChart)
        CameraBlock(xml, receiver, kind, receiversFound);
    if ((showMode || kind != 0) && kind != kFocusLineChart)
        Placemarks(xml, kind, receiversFound);
    return xml.CloseToKmz(0);
}

// The row check comes first, so the line chart needs a selected row too. A group outside 0 to 4 is
// turned down by WriteLiveKml.
int ExportLiveKml(const SExportSnapshot& snap, const SExportParams&) {
    if (snap.nSelectedRow < 0)
        return 0;
    const int kind = LoadRelaxed(gTVS.nFocusKind);
    return WriteLiveKml(kind == kFocusLineChart ? 4 : snap.nSelectedGroup);
}

void InstallLiveKmlExport() {
    SetListExportKindHook(4, ExportLiveKml);
}
