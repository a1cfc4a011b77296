// A search again while the devices are read: the desktop program reads a mode-C meter on COM23
// and an S0 adapter on COM241 that counts an electricity meter's pulses; once both are read, the
// user opens the COM-port manager (Alt+F11) and has the ports searched again ("Gerät erneut
// suchen" on the S0 adapter's row; the meter's row offers no search while its driver runs). The
// program passes the S0 adapter's port over (its trace says so): the input thread counts every
// pulse given meanwhile, the meter's readouts go on with none left unanswered, neither device is
// lost, and the meter's import row stores every slot through the search.
//
// Keys are typed as a user types them (xdotool on the test's own X display): the manager's rows
// are the COM ports in order, the S0 adapter's the last (the machine's own serial ports take the
// lowest free numbers), and its context menu (the menu key) holds "Hilfe", a separator, then
// "Gerät erneut suchen".

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "House.h"
#include "S0Adapter.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"
#include "VirtualScreen.h"

using namespace tlnsys;
using namespace std::chrono_literals;

// (A named namespace: the scenarios are compiled as one unit.)
namespace searchagain {

namespace fs = std::filesystem;

constexpr int kMeterCom = 23;
constexpr int kS0Com = 241;
constexpr auto kReadoutLimit = 60s;

// DISPLAY of this process for the scope (xdotool takes its display from there).
class CDisplayScope {
public:
    explicit CDisplayScope(const std::string& display) {
        if (const char* old = std::getenv("DISPLAY"))
            m_old = old;
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    ~CDisplayScope() {
        if (m_old.empty())
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", m_old.c_str(), 1);
    }
    CDisplayScope(const CDisplayScope&) = delete;
    CDisplayScope& operator=(const CDisplayScope&) = delete;

private:
    std::string m_old;
};

// xdotool on the test's X display (DISPLAY of this process); what it printed.
std::string XDo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return RunProgram("xdotool", std::move(args));
}

// Gives the window the keyboard focus and types the keys into it.
void TypeInto(const std::string& window, const std::string& keys) {
    XDo({"windowfocus", "--sync", window});
    XDo({"key", "--clearmodifiers", keys});
}

// A mapped window whose title starts with the text, waited for; "" when none came in time.
std::string WaitForWindow(const CVirtualScreen& screen, const std::string& title, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string window = screen.MappedWindow(title);
    while (window.empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(200ms); // polling the X server
        window = screen.MappedWindow(title);
    }
    return window;
}

// The window's place on the screen, as xwininfo gives it.
struct SArea {
    int x = 0, y = 0, width = 0, height = 0;
};
SArea WindowArea(const CVirtualScreen& screen, const std::string& window) {
    const std::string info = RunProgram("xwininfo", {"xwininfo", "-display", screen.Name(), "-id", window});
    const auto number = [&](const std::string& label) {
        const auto at = info.find(label);
        return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + label.size());
    };
    return {number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"), number("Height:")};
}

// True when the two pictures differ within the area.
bool AreaChanged(const SPicture& before, const SPicture& after, const SArea& area) {
    if (before.width != after.width || before.height != after.height)
        return true;
    for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, before.height); ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(before.width) * 3;
        const std::size_t from = row + static_cast<std::size_t>(std::max(area.x, 0)) * 3;
        const std::size_t to = row + static_cast<std::size_t>(std::min(area.x + area.width, before.width)) * 3;
        if (!std::equal(before.rgb.begin() + static_cast<std::ptrdiff_t>(from),
                        before.rgb.begin() + static_cast<std::ptrdiff_t>(to),
                        after.rgb.begin() + static_cast<std::ptrdiff_t>(from)))
            return true;
    }
    return false;
}

// Types keys into the manager and waits until its window shows what they did (nothing else
// changes there while no search runs): false when it shows nothing new in time.
bool TypeAndSee(const CVirtualScreen& screen, const std::string& manager, const std::string& keys) {
    const SArea area = WindowArea(screen, manager);
    const SPicture before = screen.Picture();
    TypeInto(manager, keys);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        if (AreaChanged(before, screen.Picture(), area))
            return true;
        std::this_thread::sleep_for(50ms); // the keys reach the program's event loop
    }
    return false;
}

// Opens the COM-port manager from the main window with Alt+F11 (typed again while the manager
// does not come: the main window may not take keys yet); the manager's window, "" when none came.
std::string OpenManager(const CVirtualScreen& screen) {
    const std::string frame = WaitForWindow(screen, "TarvelinNet - Explorer", 60s);
    std::string manager;
    for (int attempt = 0; attempt < 5 && !frame.empty() && manager.empty(); ++attempt) {
        TypeInto(frame, "alt+F11");
        manager = WaitForWindow(screen, "TarvelinNet - Ger", 20s);
    }
    return manager;
}

// Selects the manager's last row, opens its menu and picks "Gerät erneut suchen".
bool SearchLastRowAgain(const CVirtualScreen& screen, const std::string& manager) {
    if (!TypeAndSee(screen, manager, "End") || !TypeAndSee(screen, manager, "Menu"))
        return false;
    XDo({"key", "Down", "Down", "Return"});
    return true;
}

// Waits for the meter's next data block; the sign-ons it answered with no block so far (a failed
// readout leaves one more), or -1 when no block came in time.
int UnansweredAfterNextBlock(CModeCMeter& meter) {
    const int before = meter.BlocksSent();
    const auto end = std::chrono::steady_clock::now() + kReadoutLimit;
    while (std::chrono::steady_clock::now() < end) {
        const int signOns = meter.SignOns(); // before the blocks: the next sign-on is not in it
        const int blocks = meter.BlocksSent();
        if (blocks > before)
            return signOns - blocks;
        std::this_thread::sleep_for(20ms); // the meter's thread counts
    }
    return -1;
}

// The day file of the meter's import register row below a day folder, named by the last eight
// characters of the meter id and the register's kind code 0x2000F8; "" when there is none.
std::string ImportRowFile(const std::string& folder) {
    const std::string id = CModeCMeter::kMeterId;
    const std::string idPart = id.substr(id.size() > 8 ? id.size() - 8 : 0);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && name.size() >= 20 && name.ends_with(".TLN") && name.starts_with(idPart) &&
            name.substr(8, 6) == "2000F8")
            return it->path().string();
    }
    return "";
}

// Lets the program run until the wall clock has reached the day slot.
void RunUntilSlot(int slot) {
    while (DaySlotOf(std::time(nullptr)) < slot)
        std::this_thread::sleep_for(200ms); // the program's passes
}

TEST(SearchAgain, TheDevicesAreReadOnWhileTheManagerSearchesTheirPortsAgain) {
    if (!HaveProgram("xdotool"))
        GTEST_SKIP() << "xdotool (package xdotool) is needed";
    CS0Adapter adapter;
    ASSERT_TRUE(adapter.IsReady());
    CModeCMeter meter;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(kS0Com, adapter.Path(), kS0Converter));
    ASSERT_TRUE(home.MapCom(kMeterCom, meter.Path(), kModeCReadHead));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    ASSERT_TRUE(home.Preset("Application", "VT", "2")); // the detailed view: values with four decimals
    CVirtualScreen screen;
    ASSERT_TRUE(screen.Ready());
    const CDisplayScope display(screen.Name());
    std::vector<std::string> env = adapter.Environment();
    env.insert(env.end(), {"TLN_TRACE=1", "TZ=UTC"});
    ASSERT_TRUE(home.StartDesktop(screen.Name(), kSearchLimit, env)) << home.EventLog();

    std::string page;
    ASSERT_TRUE(home.WaitForListPage(
        [](const std::string& body) {
            return MeterRegister(body, CModeCMeter::kMeterId, 0) == ListValueText(CModeCMeter::kImportKWh) &&
                   S0Row(body, "01.1") == "0";
        },
        kReadoutLimit, &page))
        << page << home.EventLog();
    ASSERT_TRUE(adapter.WaitFed(1500ms, 60s)) << "DTR " << adapter.Dtr() << " RTS " << adapter.Rts();
    adapter.StartPulses(1000ms);
    const int unanswered = UnansweredAfterNextBlock(meter);
    ASSERT_GE(unanswered, 0) << "the meter thread reads no more";

    // The manager, and the search again on the S0 adapter's row.
    const std::string manager = OpenManager(screen);
    ASSERT_FALSE(manager.empty()) << "no main window, or Alt+F11 opened no manager";
    const std::time_t searched = std::time(nullptr);
    ASSERT_TRUE(SearchLastRowAgain(screen, manager)) << "the last row's search again was not started";
    const std::string passedOver = "COM" + std::to_string(kS0Com) + " served by a device thread, not probed";
    EXPECT_TRUE(home.WaitForOutput(passedOver, 60s)) << "the search did not pass the S0 adapter's port over";
    // The manager closes by itself ten seconds after the search (its "Autostart" box is checked).
    const auto managerOpen = std::chrono::steady_clock::now() + 60s;
    while (!screen.MappedWindow("TarvelinNet - Ger").empty() && std::chrono::steady_clock::now() < managerOpen)
        std::this_thread::sleep_for(200ms); // polling the X server
    WritePng(std::string(TLN_SYSTEM_ARTEFACTS) + "/search-again-screen.png", screen.Picture());
    EXPECT_TRUE(screen.MappedWindow("TarvelinNet - Ger").empty()) << "the manager stayed open";

    // The meter was read through the search and after it.
    for (int readout = 0; readout < 2; ++readout)
        EXPECT_EQ(UnansweredAfterNextBlock(meter), unanswered) << "a readout beside the search failed";
    // Every pulse was counted: the meter gives one more after a quiet while, which closes the
    // input's counting window.
    adapter.StopPulses();
    const bool counted = PulsesCounted(home, adapter, page);
    EXPECT_TRUE(counted) << adapter.Given() << " pulses given, the energy row shows " << S0Row(page, "01.1");
    std::printf("%d pulses given, the energy row shows %s kWh; %d readouts of the meter since the start\n",
                adapter.Given(), S0Row(page, "01.1").c_str(), meter.BlocksSent());
    const std::time_t stopped = std::time(nullptr);
    RunUntilSlot(DaySlotOf(stopped) + 1); // the slot of the last check is whole
    const std::string log = home.EventLog();
    EXPECT_EQ(CountOf(log, "Device lost"), 0) << log;
    EXPECT_EQ(home.Stop(), 0) << home.Output().substr(0, 4000);

    // The meter's import row stored every slot from the search on (a day change in between leaves
    // the check out).
    if (UtcDayFolder(searched) != UtcDayFolder(stopped))
        GTEST_SKIP() << "the day changed during the run";
    const std::string file = ImportRowFile(home.DataRoot() + "Data/" + UtcDayFolder(searched));
    ASSERT_FALSE(file.empty()) << "no day file of the meter's import row";
    const auto day = ReadStoredFile(file, kDaySlots);
    ASSERT_TRUE(day.has_value()) << file;
    for (int slot = DaySlotOf(searched); slot <= DaySlotOf(stopped); ++slot)
        EXPECT_NE(day->slots[static_cast<std::size_t>(slot)], 0) << "slot " << slot << " of " << file << " is empty";
}

// An SML meter that pushes its file once a second, found at an earlier start (its kind is
// stored), silent while the start-up search tries its port (the meter's interface not yet
// sending): once it sends, the user has its port searched again from the manager. The search
// finds the meter from what it sends, and the meter gets its rows in the same run.
TEST(SearchAgain, TheManagersSearchFindsAMeterThatPushesItsTelegrams) {
    if (!HaveProgram("xdotool"))
        GTEST_SKIP() << "xdotool (package xdotool) is needed";
    CSmlPushingMeter meter;
    meter.FallSilent();
    CServiceHome home;
    SComIdentity readHead = kSmlReadHead;
    readHead.kind = "82";                                     // a pushing SML meter
    ASSERT_TRUE(home.MapCom(kS0Com, meter.Path(), readHead)); // the manager's last row
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    CVirtualScreen screen;
    ASSERT_TRUE(screen.Ready());
    const CDisplayScope display(screen.Name());
    ASSERT_TRUE(home.StartDesktop(screen.Name(), kSearchLimit, {"TLN_TRACE=1", "TZ=UTC"})) << home.EventLog();
    const auto meterRows = [](const std::string& body) {
        return MeterRegister(body, CSmlPushingMeter::kMeterId, 0) == ListValueText(CSmlPushingMeter::kImportKWh);
    };
    std::string page;
    ASSERT_FALSE(meterRows(home.Get("/").body)) << "the start-up search found the silent meter";
    // The manager lists the ports once the search's last detection thread has ended.
    ASSERT_TRUE(home.WaitForOutput("-COM" + std::to_string(kS0Com) + " searched", 120s)) << home.EventLog();
    meter.SendAgain();

    const std::string manager = OpenManager(screen);
    ASSERT_FALSE(manager.empty()) << "no main window, or Alt+F11 opened no manager";
    ASSERT_TRUE(SearchLastRowAgain(screen, manager)) << "the last row's search again was not started";
    EXPECT_TRUE(home.WaitForListPage(meterRows, 90s, &page)) << "no rows of the meter\n" << page << home.EventLog();
    WritePng(std::string(TLN_SYSTEM_ARTEFACTS) + "/search-again-meter-screen.png", screen.Picture());
    EXPECT_EQ(home.Stop(), 0) << home.Output().substr(0, 4000);
}

} // namespace searchagain
