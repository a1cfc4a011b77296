// A fine-dust sensor sending PM2.5 12.3 and PM10 45.6 µg/m³ (its frames carry tenths: 123 and
// 456), found by the service's search. The list page shows the readings in µg/m³, the bars their
// share of the rows' scale (0..500) as the grid's "Bargraph" column does, and today's sparklines
// in µg/m³; every row of the page has one cell under each heading. The day files keep the tenths
// under a header whose scale reads them as µg/m³.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"

using namespace tlnsys;

namespace {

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

double HeaderNumber(const std::string& path, int offset) {
    std::ifstream in(path, std::ios::binary);
    char bytes[8] = {};
    in.seekg(offset);
    in.read(bytes, sizeof bytes);
    double v = 0;
    std::memcpy(&v, bytes, sizeof v);
    return v;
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

} // namespace
