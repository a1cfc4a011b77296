#pragma once
// One NMEA receiver (gTVS.aGpsInfo[0..4]): port, units, the values of the last accepted
// sentences and the satellites. Records 0..3 belong to receiver threads (each finds its record by
// port, see ReceiverRecordsLock); record 4 holds a replayed position of the line chart.
//
// Threads: the receiver's thread alone writes the values; row formatters, charts and exports
// read them. The numbers go through std::atomic_ref (relaxed), the texts under mtx. Zero bytes
// are a valid state of the record (glibc's mutex initializer is all zero bytes).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <type_traits>

#include "core/state/StaleRule.h"

// dwSentenceKinds bits: a sentence of the kind was accepted (or seen by the hardware search).
enum : std::uint32_t {
    GPS_KIND_GGA = 0x1,
    GPS_KIND_GSA = 0x2,
    GPS_KIND_RMC = 0x4,
    GPS_KIND_GSV = 0x10,
    GPS_KIND_GLL = 0x40, // hardware search only
    GPS_KIND_VTG = 0x80, // hardware search only
    GPS_KIND_MWV = 0x1000000,
    GPS_KIND_MTA = 0x4000000, // MTA or XDR
    GPS_KIND_MMB = 0x8000000,
};

// The rows a receiver's live root gets by the sentence kinds it decoded: the position rows once a
// position sentence (GGA) came, otherwise the NMEA weather rows once a wind sentence (MWV) came.
enum class EReceiverRows { None, Position, Weather };
constexpr EReceiverRows ReceiverRowsOf(std::uint32_t kinds) {
    return (kinds & GPS_KIND_GGA) ? EReceiverRows::Position
           : (kinds & GPS_KIND_MWV) ? EReceiverRows::Weather
                                    : EReceiverRows::None;
}

// dwValuesRead bits: the value came from the receiver since its thread cleared the values. Until
// then the field holds a zero of no reading, which no row may store or keep as an extreme.
enum : std::uint32_t {
    GPS_READ_LATITUDE = 0x1,
    GPS_READ_LONGITUDE = 0x2,
    GPS_READ_ALTITUDE = 0x4,
    GPS_READ_GEOID = 0x8,
    GPS_READ_SPEED = 0x10,
    GPS_READ_COURSE = 0x20,
    GPS_READ_HDOP = 0x40,
    GPS_READ_SATELLITES = 0x80,
    GPS_READ_WIND_SPEED = 0x100,
    GPS_READ_WIND_ANGLE = 0x200,
    GPS_READ_TEMPERATURE = 0x400,
};

constexpr int GPS_RECEIVERS = 4; // records with a receiver thread
constexpr int GPS_SATELLITE_SLOTS = 12;

// Fields of one satellite slot.
enum : int {
    GPS_SAT_PRN = 0,
    GPS_SAT_ELEVATION = 1,
    GPS_SAT_AZIMUTH = 2,
    GPS_SAT_SNR = 3,
    GPS_SAT_USED_PRN = 4, // the n-th PRN of the list of satellites used in the fix
};

struct SGPSReceiver {
    std::int32_t bFixedPort;       // receiver 0: the settings fix the port ("GPS_Fixed")
    std::int32_t bThreadStarted;   // set by StartGPSThread, cleared when that thread ends
    std::int32_t bRegPosition;     // receiver 0: the stored position is used ("GPS_LonLat" = 1)
    std::int32_t bRmcValid;        // status of the last accepted RMC was "A"
    std::int32_t bManualSelect;    // mode of the last accepted GSA was "M"
    std::int32_t bSubtractGeoid;   // "SG" of "Position %d": altitude reduced by the geoid separation
    std::int32_t nPort;            // COM number
    std::int32_t nBaud;            // line speed in use
    std::int32_t nSatsUsed;        // satellites used (0..16); -1 while (re)opening until a line came
    std::int32_t nSatsInView;      // satellites in view
    std::int32_t nFixQuality;      // GGA fix quality
    std::int32_t nFixMode;         // GSA fix mode: 1 none, 2 two-, 3 three-dimensional
    std::int32_t nLocalTimeOffset; // minutes to add to UTC for local time
    std::int32_t nSpeedDecimals;
    std::int32_t nAltitudeDecimals;
    // --- display and export state, kept by the position rows and the KML export ---
    std::int32_t nValid;        // the record is in use when above 0
    std::int32_t nIconStep;     // icon animation step of the position rows
    std::int32_t nDisplayParam; // display parameter of the position rows, 55 at start
    std::int64_t tClockDiff;    // seconds: the PC's time minus the receiver's time of day
    // --- events ---
    std::uint32_t dwLastEventTick; // millisecond tick of the last RMC, MMB, MTA or MWV
    std::int32_t nEventInterval;   // milliseconds between the last two such events
    std::uint32_t dwSentenceKinds; // GPS_KIND_... bits, never cleared
    std::int32_t nExportState;     // kept by the KML export
    std::int32_t nLineChartKind;   // record 4: GPS type code (240..247) of the line chart's series
    std::uint32_t dwValuesRead;    // GPS_READ_... bits, set (release) after the value was stored
    std::int32_t nFailedReads;     // read periods in a row without an accepted sentence (StaleRule.h)
    std::int32_t bFix;             // the receiver's sentences tell of a fix now (ReceiverHasFix)
    // --- values ---
    double dLatitude;  // decimal degrees, south negative
    double dLongitude; // decimal degrees, west negative
    double dAltitude;  // metres above mean sea level
    double dGeoidSeparation;
    double dSpeed;  // knots
    double dCourse; // degrees true
    double dPDOP;
    double dHDOP;
    double dVDOP;
    double dMagVariation;   // degrees as sent, without sign
    double dWindAngle;      // degrees
    double dWindSpeed;      // knots
    double dAirTemperature; // degrees Celsius
    double dFurtherWeather; // no sentence fills it
    double dPressure;       // bar
    double adScale[4][2];   // scale start and end of the four position channel rows
    double dSpeedFactor;    // knots to the shown speed unit
    double dAltitudeFactor; // metres to the shown altitude unit
    double dPositionZoom;   // view distance (m) added to the globe camera's; 500.0 at start
    // --- texts (under mtx) ---
    char szLatHemisphere[8]; // "N" or "S"
    char szLonHemisphere[8]; // "E" or "W"
    char szVariationDir[8];  // "E" or "W"
    char szUtcTime[16];      // hhmmss
    char szUtcDate[16];      // ddmmyy
    char szSpeedUnit[8];     // "km/h", "mph" or "kn"
    char szAltitudeUnit[8];  // "ft" or "m"
    char szAltitudeUnit2[8];
    char szAltitudeLetter[8];                         // as sent in GGA
    char szGeoidLetter[8];                            // as sent in GGA
    std::int32_t aSatellites[GPS_SATELLITE_SLOTS][5]; // GPS_SAT_... per slot
    mutable std::mutex mtx;                           // guards the texts

    // Word accessors for the UI side (scale limits and the program's position, record 0): the
    // UI thread writes them, the receiver thread and the formatters read them.
    static double Load(const double& d) {
        return std::atomic_ref<double>(const_cast<double&>(d)).load(std::memory_order_relaxed);
    }
    static void Store(double& d, double v) { std::atomic_ref<double>(d).store(v, std::memory_order_relaxed); }
    // Scale start and end of the position rows: pair 0 speed, 1 altitude, 2 longitude, 3 latitude.
    void SetScaleLimits(int pair, double start, double end) {
        if (pair < 0 || pair > 3)
            return;
        Store(adScale[pair][0], start);
        Store(adScale[pair][1], end);
    }
    double ScaleLimit(int pair, int which) const {
        return pair >= 0 && pair < 4 && (which == 0 || which == 1) ? Load(adScale[pair][which]) : 0.0;
    }
    void SetPosition(double longitude, double latitude, double altitude) {
        Store(dLongitude, longitude);
        Store(dLatitude, latitude);
        Store(dAltitude, altitude);
    }
    double Longitude() const { return Load(dLongitude); }
    double Latitude() const { return Load(dLatitude); }
    double Altitude() const { return Load(dAltitude); }
    // Integer fields read by other threads (port, satellites, decimals, chart kind).
    static std::int32_t LoadInt(const std::int32_t& n) {
        return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(n)).load(std::memory_order_relaxed);
    }
    static void StoreInt(std::int32_t& n, std::int32_t v) {
        std::atomic_ref<std::int32_t>(n).store(v, std::memory_order_relaxed);
    }
};

// Whether the receiver has a fix now, as its thread keeps it from the sentences (phone/Nmea.h):
// the position, height and motion values are of now only while it has one. Set (release) after
// the values of the sentence that brought the fix back were stored.
inline bool ReceiverHasFix(const SGPSReceiver& r) {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(r.bFix)).load(std::memory_order_acquire) != 0;
}

// Whether the receiver's fix is one of now: it has a fix and is not stale (its reads have not
// timed out kStaleReads times in a row since its last accepted sentence). A receiver that fell
// silent or was pulled out gives no position, height or clock as the current one, whatever its
// last sentence said.
inline bool ReceiverHasFreshFix(const SGPSReceiver& r) {
    return ReceiverHasFix(r) && FreshAt(std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(r.nFailedReads))
                                            .load(std::memory_order_relaxed));
}

// A receiver thread reaches its record by the port the record names, under this lock (shared):
// the hardware search puts the records in port order at its end, while the threads run, and it
// moves them alone under the lock. So a thread writes its own receiver's record, whatever place
// the search gives it.
inline std::shared_mutex& ReceiverRecordsLock() {
    static std::shared_mutex lock;
    return lock;
}

static_assert(offsetof(SGPSReceiver, tClockDiff) % 8 == 0);
static_assert(offsetof(SGPSReceiver, dLatitude) % 8 == 0);
static_assert(std::is_trivially_destructible_v<std::mutex>);
