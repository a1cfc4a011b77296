#pragma once
// Services of the live values (row formatters and item value services) and of the device tree
// that the grid's edit commit, message handlers, instruments and tooltips call. They live in
// higher layers; the program installs them at start-up, tests install fakes. A missing service
// is skipped. The kind questions (hourly rate, counter, whole numbers, ...) are asked of the
// node-kind catalogue (grid/KindCatalogue.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class CTabulorixTree;
class CTreeItem;
class IGridView;

struct SGridLiveServices {
    // A timer text of a timer row of that type code ("12:30", "Mo, 00:00", "24.12.2026 18:00") as
    // its number; 0 when the type does not accept the text.
    std::function<double(int type, const std::string& text)> ParseTimerText;
    // The unit of a row changed: sub-item 6 already holds the new unit, oldUnit is the text it
    // had before the edit.
    std::function<void(CTabulorixTree&, CTreeItem*, const std::string& oldUnit)> ChangeItemUnit;
    std::function<void(CTabulorixTree&, CTreeItem*, const std::string& kind)> ApplyPowerlineModuleType;
    // Range statistics of a stored day or year.
    std::function<void(CTabulorixTree&)> UpdateRangeStatistics;
    // Minimum/maximum reset of rows (category or -2, list row or -9, what, value: 0 for a plain
    // reset, the negated wanted reading for a counter set to a value).
    std::function<void(CTabulorixTree&, int, int, int, double)> ResetItemValues;
    // The consumption factor of the meter device of a row.
    std::function<void(CTabulorixTree&, CTreeItem*, double factor)> SetConsumptionFactor;
    // The web server: the port it listens on (0 when it does not run), and a restart on a port
    // with a client time-out (true when it runs afterwards).
    std::function<int()> WebServerPort;
    std::function<bool(int port, int timeoutMs)> RestartWebServer;
    // Position of the first GPS receiver with a fix (longitude, latitude), if any.
    std::function<std::optional<std::pair<double, double>>()> GpsPosition;
    // Number of devices found (the setting "DEV").
    std::function<int()> CountDevices;
    // The wireless M-Bus device table: the logging bit of the entry with that ID text; false
    // when there is no entry.
    std::function<bool(const std::string& id, bool logging)> SetWMBusLogging;
    // Clock difference (PC minus receiver, seconds) and altitude of an NMEA receiver.
    std::function<std::optional<std::int64_t>(int receiver)> GpsClockDifference;
    std::function<std::optional<double>(int receiver)> GpsAltitude;
    // The serving cell's position text of the modem (12 digits or empty).
    std::function<std::string()> CellPositionText;
    // Composes and sends the status SMS of the rows the pattern selects (the live grid's key).
    std::function<bool(CTabulorixTree&, IGridView&, const std::string& pattern)> SendStatusSms;
};

// Installs the services (start-up and tests, before other threads use the grid).
void SetGridLiveServices(SGridLiveServices services);
const SGridLiveServices& GridLiveServices();

// Observer position of the sun items: from the GPS receiver (true) or from the place chosen
// in the calendar rows (false).
extern std::atomic<bool> g_bObserverFromGps;
