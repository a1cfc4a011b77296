// A fine-dust sensor sending PM2.5 12.3 and PM10 45.6 µg/m³ (its frames carry tenths: 123 and
// 456), found by the service's search. The list page shows the readings in µg/m³, the bars their
// share of the rows' scale (0..500) as the grid's "Bargraph" column does, and today's sparklines
// in µg/m³; every row of the page has one cell under each heading. The day files keep the tenths
// under a header whose scale reads them as µg/m³. Two sensors on two ports each show and store
// their own readings, and each is lost and back on its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"

using namespace tlnsys;

// (A named namespace: the scenarios are compiled as one unit.)
namespace finedust {

// The table row of the page that links to the chart key ending in "DD_<row>" (the sensor's rows:
// "01" PM10, "01.1" PM2.5); "" when there is none.
std::string DustTableRow(const std::string& page, const std::string& row) {
    const std::string end = "DD_" + row + "'";
    for (auto at = page.find("?T="); at != std::string::npos; at = page.find("?T=", at + 3)) {
        const auto keyEnd = page.find('\'', at);
        if (keyEnd == std::string::npos || page.compare(keyEnd - end.size() + 1, end.size(), end) != 0)
            continue;
        const auto start = page.rfind("<tr ", at);
        const auto next = page.find("<tr ", at);
        return page.substr(start, next == std::string::npos ? std::string::npos : next - start);
    }
    return {};
}

// The label of a table row's bar cell ("9 %"), without the spaces that line it up.
std::string BarLabel(const std::string& tableRow) {
    const auto div = tableRow.find("<div title='Row");
    if (div == std::string::npos)
        return {};
    const auto start = tableRow.find('>', div) + 1;
    std::string label = tableRow.substr(start, tableRow.find("</div>", start) - start);
    for (std::size_t at; (at = label.find("&nbsp;")) != std::string::npos;)
        label.erase(at, 6);
    return label;
}

// The values of today's sparkline of a table row (the last sparkline cell).
std::vector<std::string> TodaysSparkline(const std::string& tableRow) {
    const auto span = tableRow.rfind("<span class='0_");
    std::vector<std::string> values;
    if (span == std::string::npos)
        return values;
    const auto start = tableRow.find('>', span) + 1;
    const std::string text = tableRow.substr(start, tableRow.find("</span>", start) - start);
    for (std::size_t from = 0;;) {
        const auto comma = text.find(',', from);
        values.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return values;
}

int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The value of the newest filled slot of a day (0 when none is filled).
int LastFilledSlot(const std::vector<int>& slots) {
    for (auto it = slots.rbegin(); it != slots.rend(); ++it)
        if (*it != 0)
            return *it;
    return 0;
}

// The running quarter of a sparkline: its last value that is not "null" (-1 when none is).
double RunningQuarter(const std::vector<std::string>& spark) {
    for (auto it = spark.rbegin(); it != spark.rend(); ++it)
        if (*it != "null")
            return std::strtod(it->c_str(), nullptr);
    return -1;
}

TEST(FineDust, ReadingsShowInMicrogramsOnThePageAndInTheStores) {
    CFineDustSensor dust;
    dust.Measure(123, 456);
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(25, dust.Path()));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    // Two sparkline days, today's quarters as they run (the running quarter shows its samples).
    ASSERT_TRUE(home.Preset("Webserver", "WebSparkDays", "2"));
    ASSERT_TRUE(home.Preset("Webserver", "LineFormat", "1"));
    ASSERT_TRUE(home.Start(kSearchLimit)) << home.Output() << home.EventLog();

    // The sensor's first frame may come seconds after the first refresh passes on a busy
    // machine; those passes store nothing, so the first stored sample is already the reading.
    // The page is taken once it shows the readings and the running quarter of today's sparkline
    // has a sample.
    std::string page;
    EXPECT_TRUE(home.WaitForListPage(
        [](const std::string& body) {
            return LinkedValueWhere(body, [](std::string_view key) { return key.ends_with("DD_01"); }) == "45.6" &&
                   LinkedValueWhere(body, [](std::string_view key) { return key.ends_with("DD_01.1"); }) == "12.3" &&
                   RunningQuarter(TodaysSparkline(DustTableRow(body, "01"))) > 0;
        },
        std::chrono::seconds(120), &page))
        << page << home.EventLog();

    // The bars: 45.6 and 12.3 of 0..500.
    const std::string pm10 = DustTableRow(page, "01");
    const std::string pm25 = DustTableRow(page, "01.1");
    ASSERT_FALSE(pm10.empty()) << page;
    ASSERT_FALSE(pm25.empty()) << page;
    EXPECT_EQ(BarLabel(pm10), "9 %") << pm10;
    EXPECT_NE(pm10.find("width:9%;"), std::string::npos) << pm10;
    EXPECT_EQ(BarLabel(pm25), "2 %") << pm25;

    // Today's sparkline holds µg/m³: every quarter so far shows the reading, never the tenths,
    // and none is pulled down by a zero from before the sensor's first frame.
    const std::vector<std::string> spark = TodaysSparkline(pm10);
    ASSERT_EQ(spark.size(), 96u) << pm10;
    for (const std::string& v : spark) {
        if (v != "null") {
            EXPECT_DOUBLE_EQ(std::strtod(v.c_str(), nullptr), 45.6) << pm10;
        }
    }

    // Every row has a cell under each heading (the bars of rows without sparklines, such as the
    // network addresses, stay under "Bargraph").
    const auto heading = page.find("<tr ");
    const auto firstRow = page.find("<tr ", heading + 1);
    ASSERT_NE(firstRow, std::string::npos);
    const int headingCells = CountOf(page.substr(heading, firstRow - heading), "<td");
    for (auto at = firstRow; at != std::string::npos;) {
        const auto next = page.find("<tr ", at + 1);
        const std::string row = page.substr(at, next == std::string::npos ? std::string::npos : next - at);
        EXPECT_EQ(CountOf(row, "<td"), headingCells) << row;
        at = next;
    }
    EXPECT_EQ(home.Stop(), 0) << home.Output();

    // The day files: the tenths, and a header that scales them by 1000 over 100.
    const std::string folder = home.DataRoot() + "Data/" + UtcDayFolder(std::time(nullptr));
    struct SFile {
        const char* suffix;
        int tenths;
    } files[] = {{"DD_0.TLN", 456}, {"DD_1.TLN", 123}};
    for (const SFile& f : files) {
        std::string path;
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
            if (e.path().filename().string().ends_with(f.suffix))
                path = e.path().string();
        ASSERT_FALSE(path.empty()) << f.suffix << " in " << folder;
        const auto stored = ReadStoredFile(path, kDaySlots);
        ASSERT_TRUE(stored) << path;
        EXPECT_EQ(stored->range, 1000u) << path;
        EXPECT_EQ(HeaderNumber(path, 128), 0.0) << "zero point of " << path;
        EXPECT_EQ(HeaderNumber(path, 136), 100.0) << "end value of " << path;
        // Every filled slot holds the reading: the passes before the first frame stored nothing.
        EXPECT_EQ(LastFilledSlot(stored->slots), f.tenths) << path;
        for (int v : stored->slots) {
            if (v != 0) {
                ASSERT_EQ(v, f.tenths) << path;
            }
        }
    }
}

// The ID of the rows of the sensor on the lowest COM number (a sensor alone has it too), and the
// ID of another sensor on a converter without a serial number: its COM number in the second byte.
constexpr const char* kFirstSensorId = "000000000000DD";
constexpr const char* kCom27SensorId = "001B00000000DD";
const std::string kDeviceLost = "\tDevice lost.........\t";
const std::string kDeviceBack = "\tDevice back.........\t";

// The list page's value of a sensor's PM10 (its group row) or PM2.5 row (the row below it).
std::string SensorValue(const std::string& page, const std::string& id, bool pm25) {
    return LinkedValueWhere(page, [&](std::string_view key) {
        return key.starts_with(id + "_") && (key.find('.') != std::string_view::npos) == pm25;
    });
}

// The event log's entries of that kind that name the port (the number "[port]" ends the entry).
int EntriesOfPort(const std::string& log, const std::string& kind, int port) {
    int n = 0;
    for (std::size_t at = log.find(kind); at != std::string::npos; at = log.find(kind, at + 1)) {
        std::string entry = log.substr(at, log.find('\n', at) - at);
        if (entry.ends_with('\r'))
            entry.pop_back();
        n += entry.ends_with("\t[" + std::to_string(port) + "]");
    }
    return n;
}

// Waits until the event log holds an entry of that kind for the port; the time it was seen.
std::optional<std::time_t> LoggedForPort(CServiceHome& home, const std::string& kind, int port,
                                         std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (EntriesOfPort(home.EventLog(), kind, port) == 0) {
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // polling the service's file
    }
    return std::time(nullptr);
}

// The slots in [first, end) that hold something, and those among them that differ from value.
struct SFilled {
    int filled = 0;
    int other = 0;
};
SFilled FilledSlots(const std::vector<int>& slots, int first, int end, int value) {
    SFilled f;
    for (int i = std::max(first, 0); i < end && i < static_cast<int>(slots.size()); ++i) {
        const int v = slots[static_cast<std::size_t>(i)];
        f.filled += v != 0;
        f.other += v != 0 && v != value;
    }
    return f;
}

// Two sensors on two ports, both on converters without a serial number, with readings and sensor
// ids of their own. Each sensor's group shows and stores its own readings alone, under an ID of
// its own. The sensor that falls silent is lost once at its stale point and its rows store nothing
// until it sends again; then it is back once. The other sensor is never lost.
TEST(FineDust, TwoSensorsShowAndStoreTheirOwnReadingsAndAreLostOnTheirOwn) {
    CFineDustSensor first(0x60A1);  // COM 25
    CFineDustSensor second(0x3412); // COM 27
    first.Measure(111, 222);
    second.Measure(333, 444);
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(25, first.Path()));
    ASSERT_TRUE(home.MapCom(27, second.Path()));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    ASSERT_TRUE(home.Start(kSearchLimit, {"TZ=UTC"})) << home.Output() << home.EventLog();
    const std::time_t started = std::time(nullptr);

    std::string page;
    const auto ownReadings = [](const std::string& body) {
        return SensorValue(body, kFirstSensorId, false) == "22.2" &&
               SensorValue(body, kFirstSensorId, true) == "11.1" &&
               SensorValue(body, kCom27SensorId, false) == "44.4" && SensorValue(body, kCom27SensorId, true) == "33.3";
    };
    EXPECT_TRUE(home.WaitForListPage(ownReadings, std::chrono::seconds(120), &page)) << page << home.EventLog();
    // A few slots of both sensors' readings.
    while (DaySlotOf(std::time(nullptr)) < DaySlotOf(started) + 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const std::time_t silent = std::time(nullptr);
    second.Silence(true);
    const auto lost = LoggedForPort(home, kDeviceLost, 27, std::chrono::seconds(150));
    ASSERT_TRUE(lost) << "the silent sensor was not found lost: " << home.EventLog();
    std::printf("Loss logged %ld s after the sensor fell silent\n", static_cast<long>(*lost - silent));
    // Silent for a few slots more; the other sensor goes on.
    while (DaySlotOf(std::time(nullptr)) < DaySlotOf(*lost) + 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(ownReadings(home.Get("/").body)) << "the stale rows keep their last readings on show";
    const std::time_t answering = std::time(nullptr);
    second.Silence(false);
    const auto back = LoggedForPort(home, kDeviceBack, 27, std::chrono::seconds(60));
    EXPECT_TRUE(back) << "the sensor's return was not logged: " << home.EventLog();
    while (DaySlotOf(std::time(nullptr)) < DaySlotOf(back.value_or(answering)) + 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string log = home.EventLog();
    EXPECT_EQ(CountOf(log, kDeviceLost), 1) << log;
    EXPECT_EQ(CountOf(log, kDeviceBack), 1) << log;
    EXPECT_EQ(EntriesOfPort(log, kDeviceLost, 27), 1) << log;
    const std::time_t stopped = std::time(nullptr);
    ASSERT_EQ(home.Stop(), 0) << home.Output();
    if (UtcDayFolder(started) != UtcDayFolder(stopped))
        GTEST_SKIP() << "the run crossed midnight: its slots are in two day files";

    // Each row's day file holds its own sensor's reading alone; the silent sensor's rows nothing
    // from its stale point (before the loss was seen; that second's pass may fall into the next
    // slot) until it sent again.
    struct SRowFile {
        const char* id;
        int channel;
        int tenths;
        bool silenced;
    } rows[] = {{kFirstSensorId, 0, 222, false},
                {kFirstSensorId, 1, 111, false},
                {kCom27SensorId, 0, 444, true},
                {kCom27SensorId, 1, 333, true}};
    const std::string folder = home.DataRoot() + "Data/" + UtcDayFolder(started);
    for (const SRowFile& row : rows) {
        const std::string name = std::string(row.id) + "_" + std::to_string(row.channel) + ".TLN";
        SCOPED_TRACE(name);
        std::string path;
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
            if (e.path().filename() == name)
                path = e.path().string();
        ASSERT_FALSE(path.empty()) << "no day file in " << folder;
        const auto stored = ReadStoredFile(path, kDaySlots);
        ASSERT_TRUE(stored) << path;
        const SFilled all = FilledSlots(stored->slots, 0, kDaySlots, row.tenths);
        EXPECT_GT(all.filled, 0);
        EXPECT_EQ(all.other, 0) << "slots of another sensor's reading";
        if (row.silenced) {
            EXPECT_EQ(FilledSlots(stored->slots, DaySlotOf(*lost) + 2, DaySlotOf(answering), row.tenths).filled, 0)
                << "slots stored while the sensor was silent (lost at slot " << DaySlotOf(*lost)
                << ", sending again at " << DaySlotOf(answering) << ")";
            EXPECT_GT(FilledSlots(stored->slots, DaySlotOf(back.value_or(answering)) + 1, kDaySlots, row.tenths).filled,
                      0)
                << "no slot stored after the sensor sent again";
        }
    }
}

} // namespace finedust
