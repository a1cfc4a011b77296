// A meter that falls silent: an SML meter pushing its file once a second stops sending while its
// read head stays on the port, and later sends again. Once the program has found it lost (after
// the failed reads that make its rows stale) its rows store nothing more, and the list page keeps
// showing the last reading; the event log tells the loss once and no return while the meter says
// nothing, however often the program opens its port again. When the meter sends again the event
// log tells its return once and the rows store again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"

using namespace tlnsys;

// (A named namespace: the scenarios are compiled as one unit.)
namespace silentmeter {

namespace fs = std::filesystem;

const std::string kDeviceLost = "\tDevice lost.........\t";
const std::string kDeviceBack = "\tDevice back.........\t";

// The day files of the electricity meter's register rows below a day folder, by store name
// (class 0x20 of the extended kind codes, kind 0xF8).
std::map<std::string, std::string> MeterRowFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && name.size() >= 20 && name.ends_with(".TLN") && name.substr(12, 2) == "F8" &&
            name.substr(8, 2) == "20")
            files[name.substr(0, name.size() - 4)] = it->path().string();
    }
    return files;
}

// Waits until the event log holds the entry; the time it was seen, or nothing after the limit.
std::optional<std::time_t> LoggedWithin(CServiceHome& home, const std::string& entry, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (CountOf(home.EventLog(), entry) == 0) {
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // polling the service's file
    }
    return std::time(nullptr);
}

// Lets the program run until the wall clock has reached the day slot (the rows store one value a
// ten-second slot, so only time passing fills slots).
void RunUntilSlot(int slot) {
    while (DaySlotOf(std::time(nullptr)) < slot)
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the program's passes
}

// The slots in [first, end) that hold something.
int FilledSlots(const std::vector<int>& slots, int first, int end) {
    int filled = 0;
    for (int i = std::max(first, 0); i < end && i < static_cast<int>(slots.size()); ++i)
        filled += slots[static_cast<std::size_t>(i)] != 0;
    return filled;
}

TEST(SilentMeter, StoresNothingWhileStaleAndIsLostOnceUntilItAnswers) {
    CSmlPushingMeter meter;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(21, meter.Path(), kSmlReadHead));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    ASSERT_TRUE(home.Start(kSearchLimit, {"TZ=UTC"})) << home.Output() << home.EventLog();
    const std::time_t started = std::time(nullptr);
    const auto importShown = [](const std::string& page) {
        return MeterRegister(page, CSmlPushingMeter::kMeterId, 0) == ListValueText(CSmlPushingMeter::kImportKWh);
    };
    std::string page;
    ASSERT_TRUE(home.WaitForListPage(importShown, std::chrono::seconds(60), &page)) << page << home.EventLog();
    // A few slots of readings.
    RunUntilSlot(DaySlotOf(std::time(nullptr)) + 3);

    const std::time_t silent = std::time(nullptr);
    meter.FallSilent();
    const auto lost = LoggedWithin(home, kDeviceLost, std::chrono::seconds(120));
    ASSERT_TRUE(lost) << "the silent meter was not found lost: " << home.EventLog();
    std::printf("Loss logged %ld s after the meter fell silent\n", static_cast<long>(*lost - silent));
    // Silent for eight slots more, long enough for the program to open the port again several
    // times; the cell keeps the last reading meanwhile.
    RunUntilSlot(DaySlotOf(*lost) + 8);
    EXPECT_TRUE(importShown(home.Get("/").body)) << "the stale row does not show its last reading";
    std::string log = home.EventLog();
    EXPECT_EQ(CountOf(log, kDeviceLost), 1) << log;
    EXPECT_EQ(CountOf(log, kDeviceBack), 0) << "back while the meter sends nothing: " << log;

    const std::time_t answering = std::time(nullptr);
    meter.SendAgain();
    const auto back = LoggedWithin(home, kDeviceBack, std::chrono::seconds(60));
    EXPECT_TRUE(back) << "the meter's return was not logged: " << home.EventLog();
    RunUntilSlot(DaySlotOf(back.value_or(answering)) + 4);
    log = home.EventLog();
    EXPECT_EQ(CountOf(log, kDeviceLost), 1) << log;
    EXPECT_EQ(CountOf(log, kDeviceBack), 1) << log;
    const std::time_t stopped = std::time(nullptr);
    ASSERT_EQ(home.Stop(), 0) << home.Output();
    if (UtcDayFolder(started) != UtcDayFolder(stopped))
        GTEST_SKIP() << "the run crossed midnight: its slots are in two day files";

    // The stale point lies before the loss was seen; the pass of that second may still fall into
    // the next slot.
    const int lastStoredAtMost = DaySlotOf(*lost) + 1;
    const auto files = MeterRowFiles(home.DataRoot() + "Data/" + UtcDayFolder(started));
    ASSERT_FALSE(files.empty()) << "no day file of the meter's rows";
    int rowsWithReadings = 0;
    for (const auto& [row, path] : files) {
        SCOPED_TRACE(row);
        const auto day = ReadStoredFile(path, kDaySlots);
        ASSERT_TRUE(day) << path;
        if (FilledSlots(day->slots, 0, DaySlotOf(silent) + 1) == 0)
            continue; // a register without readings (an empty row)
        ++rowsWithReadings;
        EXPECT_EQ(FilledSlots(day->slots, lastStoredAtMost + 1, DaySlotOf(answering)), 0)
            << "slots stored while the meter was silent (lost at slot " << DaySlotOf(*lost) << ", answering again at "
            << DaySlotOf(answering) << ")";
        EXPECT_GT(FilledSlots(day->slots, DaySlotOf(back.value_or(answering)) + 1, kDaySlots), 0)
            << "no slot stored after the meter answered again";
    }
    EXPECT_GE(rowsWithReadings, 2) << "the import and the power row";
}

} // namespace silentmeter
