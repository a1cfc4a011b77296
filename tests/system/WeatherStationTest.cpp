// The USB weather station: a station on USB (its 64 KB of memory in a file, served to the
// program's hidapi calls by a preloaded library, tests/sim/preload) is found at the start, its
// thread reads the newest record of the ring and the live tree shows the weather root with its
// rows; the list page (service and desktop) and the grid's text list (desktop) carry the values,
// and a record the station adds later replaces them. A weather file (".dat", named by its day)
// dropped onto the desktop program opens as that stored day, read by the weather importer in its
// two passes, and stays as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "House.h"
#include "ServiceUnderTest.h"
#include "VirtualScreen.h"

using namespace tlnsys;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The station's memory, shared with the preloaded library through a file.
class CStationMemory {
public:
    CStationMemory() : m_path(m_dir.Path() + "/station-memory") {
        const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        void* at = MAP_FAILED;
        if (::ftruncate(fd, kSize) == 0)
            at = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (at != MAP_FAILED)
            m_memory = static_cast<volatile std::uint8_t*>(at);
    }
    ~CStationMemory() {
        if (m_memory)
            ::munmap(const_cast<std::uint8_t*>(m_memory), kSize);
    }
    CStationMemory(const CStationMemory&) = delete;
    CStationMemory& operator=(const CStationMemory&) = delete;

    bool IsReady() const { return m_memory != nullptr; }
    void Poke(int address, const Bytes& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            m_memory[(static_cast<std::size_t>(address) + i) % kSize] = bytes[i];
    }
    std::uint8_t Peek(int address) const { return m_memory[static_cast<std::size_t>(address) % kSize]; }
    // The station writes its next record here: the newest one lies 16 bytes below.
    void SetPosition(int position) {
        Poke(0x1E, {static_cast<std::uint8_t>(position & 0xFF), static_cast<std::uint8_t>(position >> 8)});
    }
    // readDelayMs > 0: a slow station, each input report takes that long.
    std::vector<std::string> Environment(int readDelayMs = 0) const {
        std::string preload = TLN_HID_STATION_PRELOAD;
        if (const std::string runtime = SanitizerRuntime(); !runtime.empty())
            preload = runtime + ":" + preload;
        return {"LD_PRELOAD=" + preload, "TLN_SIM_HID_STATION=" + m_path,
                "TLN_SIM_HID_READ_DELAY_MS=" + std::to_string(readDelayMs)};
    }

private:
    static constexpr std::size_t kSize = 0x10000;
    tlntest::CTempDir m_dir{"tln-station"};
    std::string m_path;
    volatile std::uint8_t* m_memory = nullptr;
};

// A station with 16-byte records that logs every 5 minutes (the program sets it to every minute):
// its fixed block, and the newest record at 0x0300: indoor 45 % 21.5 °C, outdoor 60 % -3.2 °C,
// 1013.2 hPa, wind 2.5 m/s (gusts 4.1) from 112.5 degrees, rain counter 36.3 mm.
void FillStation(CStationMemory& station) {
    Bytes fixed(32, 0x00);
    fixed[0] = 0x55;
    fixed[1] = 0xAA;
    fixed[2] = 0x01;
    fixed[0x10] = 5;
    station.Poke(0, fixed);
    station.Poke(0x0300, {0x01, 45, 0xD7, 0x00, 60, 0x20, 0x80, 0x94, 0x27, 25, 41, 0x00, 5, 121, 0, 0x00});
    station.SetPosition(0x0310);
}

// The value of a weather row on the list page, by its value code ("8001F8": indoor temperature).
std::string WeatherValue(const std::string& page, const std::string& code) {
    return LinkedValueWhere(page, [&](std::string_view key) { return key.rfind("00000000" + code + "_", 0) == 0; });
}

bool Near(const std::string& text, double value) {
    char* end = nullptr;
    const double read = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::fabs(read - value) < 0.05;
}

bool ShowsFirstRecord(const std::string& page) {
    return Near(WeatherValue(page, "8001F8"), 21.5) && Near(WeatherValue(page, "8002F8"), 45) &&
           Near(WeatherValue(page, "8004F8"), -3.2) && Near(WeatherValue(page, "8007F8"), 1013.2) &&
           Near(WeatherValue(page, "800AF8"), 112.5);
}

bool PrepareHome(CServiceHome& home) {
    // The station is used without a question: the stored choice of the weather settings.
    return home.LeaveOtherPortsOut() && home.Preset("WEATHER-I/O", "02", "1");
}

TEST(WeatherStation, TheServiceListPageShowsTheStationsRecords) {
    CStationMemory station;
    ASSERT_TRUE(station.IsReady());
    FillStation(station);
    CServiceHome home;
    ASSERT_TRUE(PrepareHome(home));
    // A slow station (a busy machine, a slow hub): its thread takes several seconds to set it up,
    // longer than the search over no ports takes, and the tree must still have its root.
    ASSERT_TRUE(home.Start(kSearchLimit, station.Environment(150))) << home.Output();

    // The thread reads the newest record once a minute, 20 s after the minute's start.
    std::string page;
    EXPECT_TRUE(home.WaitForListPage(ShowsFirstRecord, std::chrono::seconds(120), &page))
        << page << home.Output() << home.EventLog();
    EXPECT_NE(page.find("Wetterstation"), std::string::npos) << "the weather root";
    EXPECT_EQ(station.Peek(0x10), 1) << "the station logs every minute now";

    // The station adds a record: 23.0 °C indoors, 990.0 hPa.
    station.Poke(0x0310, {0x01, 45, 0xE6, 0x00, 60, 0x20, 0x80, 0xAC, 0x26, 25, 41, 0x00, 5, 121, 0, 0x00});
    station.SetPosition(0x0320);
    EXPECT_TRUE(home.WaitForListPage(
        [](const std::string& body) {
            return Near(WeatherValue(body, "8001F8"), 23.0) && Near(WeatherValue(body, "8007F8"), 990.0);
        },
        std::chrono::seconds(150), &page))
        << page;
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

TEST(WeatherStation, TheDesktopGridShowsTheStation) {
    if (!HaveProgram("Xvfb") || !HaveProgram("xwininfo"))
        GTEST_SKIP() << "Xvfb and xwininfo (packages xvfb, x11-utils) are needed";
    CStationMemory station;
    ASSERT_TRUE(station.IsReady());
    FillStation(station);
    CServiceHome home;
    ASSERT_TRUE(PrepareHome(home));
    CVirtualScreen screen;
    ASSERT_TRUE(screen.Ready());
    ASSERT_TRUE(home.StartDesktop(screen.Name(), kSearchLimit, station.Environment())) << home.Output();

    std::string page;
    EXPECT_TRUE(home.WaitForListPage(ShowsFirstRecord, std::chrono::seconds(120), &page))
        << page << home.Output() << home.EventLog();
    // The grid's own text list: the weather root and its indoor temperature row.
    const std::string list = home.Get("/Tarvelin.txt").body;
    EXPECT_NE(list.find("Wetterstation"), std::string::npos) << list;
    EXPECT_FALSE(screen.MappedWindow("TarvelinNet").empty());
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

TEST(WeatherStation, AWeatherFileDroppedOnTheDesktopIsReadAsItsDay) {
    if (!HaveProgram("Xvfb") || !HaveProgram("xwininfo"))
        GTEST_SKIP() << "Xvfb and xwininfo (packages xvfb, x11-utils) are needed";
    namespace fs = std::filesystem;
    tlntest::CTempDir files("tln-weather-file");
    const std::string file = files.Path() + "/20260614.dat";
    fs::copy_file(fs::path(TLN_SOURCE_DIR) / "tests/fixtures/weather/20260614.dat", file);
    const std::string before = tlntest::ReadFile(file);
    const auto written = fs::last_write_time(file);
    CServiceHome home;
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    CVirtualScreen screen;
    ASSERT_TRUE(screen.Ready());
    // The importer's passes are traced on standard error.
    ASSERT_TRUE(home.StartDesktop(screen.Name(), kSearchLimit, {"TLN_TRACE=1"})) << home.Output();
    const std::string window = screen.MappedWindow("TarvelinNet - Explorer");
    ASSERT_FALSE(window.empty());

    EXPECT_TRUE(screen.DropFile(window, 100, 300, file)) << "the window did not take the drop";
    // Four records: the counting pass stops at the third, the reading pass takes all four; the
    // out-value of the counting pass (0: a record was read whole) is kept.
    EXPECT_TRUE(home.WaitForOutput("WeatherImport 1 3 0\n", std::chrono::seconds(30)))
        << home.Output().substr(home.Output().size() > 4000 ? home.Output().size() - 4000 : 0);
    EXPECT_TRUE(home.WaitForOutput("WeatherImport 0 4 0\n", std::chrono::seconds(30)));
    EXPECT_EQ(tlntest::ReadFile(file), before);
    EXPECT_EQ(fs::last_write_time(file), written);
    EXPECT_EQ(home.Stop(), 0);
}

} // namespace
