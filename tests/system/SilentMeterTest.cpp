// Meters that fall silent: an SML meter and a meter pushing its IEC 62056-21 text telegram, each
// sending once a second, and a mode-C meter that answers readouts stop sending while their read
// heads stay on their ports, and later send again. Each meter turns stale and is found lost at most
// two minutes after its silence; from then on its rows store nothing, and the list page keeps
// showing the last reading; the event log tells each loss once and no return while the meter says
// nothing, however often the program opens its port again. When the meters send again the event
// log tells each return once and the rows store again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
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
// The longest a silent meter may go on counting as read.
constexpr std::chrono::seconds kStaleWithin{120};

// The day files of a meter's register rows below a day folder, by store name: class 0x20 of the
// extended kind codes, kind 0xF8, named by the last eight characters of the meter id.
std::map<std::string, std::string> MeterRowFiles(const std::string& folder, const std::string& meterId) {
    const std::string idPart = meterId.substr(meterId.size() > 8 ? meterId.size() - 8 : 0);
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && name.size() >= 20 && name.ends_with(".TLN") && name.starts_with(idPart) &&
            name.substr(12, 2) == "F8" && name.substr(8, 2) == "20")
            files[name.substr(0, name.size() - 4)] = it->path().string();
    }
    return files;
}

// The event log's entries of that label for the device on COM number com (the entry ends with
// the port in brackets).
int Entries(const std::string& log, const std::string& label, int com) {
    const std::string port = "[" + std::to_string(com) + "]";
    std::istringstream lines(log);
    int found = 0;
    for (std::string line; std::getline(lines, line);)
        found += line.find(label) != std::string::npos && line.find(port) != std::string::npos;
    return found;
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

struct SSilentMeter {
    const char* name;
    int com;
    std::string meterId;
    std::string importShown; // the import register as the list page shows it
    std::function<void()> fallSilent;
    std::function<void()> sendAgain;
    // When the test saw the loss and the return in the event log.
    std::optional<std::time_t> lost;
    std::optional<std::time_t> back;
};

// Waits until every meter's entry of that label is in the event log, each within the limit from
// since; records when each was seen.
void WaitForEntries(CServiceHome& home, std::vector<SSilentMeter>& meters, const std::string& label,
                    std::optional<std::time_t> SSilentMeter::*seen, std::time_t since, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const std::string log = home.EventLog();
        bool all = true;
        for (SSilentMeter& m : meters) {
            if (!(m.*seen) && Entries(log, label, m.com) > 0) {
                m.*seen = std::time(nullptr);
                std::printf("%s: %s %ld s\n", m.name, label.c_str() + 1, static_cast<long>(*(m.*seen) - since));
            }
            all = all && (m.*seen).has_value();
        }
        if (all)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // polling the service's file
    }
}

TEST(SilentMeter, EachMeterStoresNothingWhileStaleAndIsLostOnceUntilItAnswers) {
    CSmlPushingMeter sml;
    CModeCMeter modeC;
    CTextPushingMeter textPush;
    std::vector<SSilentMeter> meters = {
        {"SML meter", 21, CSmlPushingMeter::kMeterId, ListValueText(CSmlPushingMeter::kImportKWh),
         [&] { sml.FallSilent(); }, [&] { sml.SendAgain(); }},
        {"mode-C meter", 23, CModeCMeter::kMeterId, ListValueText(CModeCMeter::kImportKWh, 2),
         [&] { modeC.FallSilent(); }, [&] { modeC.SendAgain(); }},
        // A register above 9999 shows without decimals.
        {"text pushing meter", 27, CTextPushingMeter::kMeterId, ListValueText(CTextPushingMeter::kImportKWh, 0),
         [&] { textPush.FallSilent(); }, [&] { textPush.SendAgain(); }},
    };
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(21, sml.Path(), kSmlReadHead) && home.MapCom(23, modeC.Path(), kModeCReadHead) &&
                home.MapCom(27, textPush.Path(), kTextPushReadHead) && home.LeaveOtherPortsOut());
    ASSERT_TRUE(home.Start(kSearchLimit, {"TZ=UTC"})) << home.Output() << home.EventLog();
    const std::time_t started = std::time(nullptr);
    const auto importsShown = [&](const std::string& page) {
        return std::all_of(meters.begin(), meters.end(),
                           [&](const SSilentMeter& m) { return MeterRegister(page, m.meterId, 0) == m.importShown; });
    };
    std::string page;
    ASSERT_TRUE(home.WaitForListPage(importsShown, std::chrono::seconds(90), &page)) << page << home.EventLog();
    // A few slots of readings.
    RunUntilSlot(DaySlotOf(std::time(nullptr)) + 3);

    const std::time_t silent = std::time(nullptr);
    for (SSilentMeter& m : meters)
        m.fallSilent();
    WaitForEntries(home, meters, kDeviceLost, &SSilentMeter::lost, silent, kStaleWithin);
    std::time_t lastLost = silent;
    for (const SSilentMeter& m : meters) {
        EXPECT_TRUE(m.lost) << m.name << " was not found lost within two minutes of its silence: " << home.EventLog();
        lastLost = std::max(lastLost, m.lost.value_or(silent));
    }
    // Silent for eight slots more, long enough for the program to open the ports again several
    // times, and past the latest stale point allowed; the cells keep the last readings meanwhile.
    const std::time_t staleBy = silent + kStaleWithin.count();
    RunUntilSlot(std::max(DaySlotOf(lastLost) + 8, DaySlotOf(staleBy) + 3));
    EXPECT_TRUE(importsShown(home.Get("/").body)) << "a stale row does not show its last reading";
    std::string log = home.EventLog();
    for (const SSilentMeter& m : meters) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(Entries(log, kDeviceLost, m.com), 1) << log;
        EXPECT_EQ(Entries(log, kDeviceBack, m.com), 0) << "back while the meter sends nothing: " << log;
    }

    const std::time_t answering = std::time(nullptr);
    for (SSilentMeter& m : meters)
        m.sendAgain();
    WaitForEntries(home, meters, kDeviceBack, &SSilentMeter::back, answering, std::chrono::seconds(90));
    std::time_t lastBack = answering;
    for (const SSilentMeter& m : meters) {
        EXPECT_TRUE(m.back) << m.name << "'s return was not logged: " << home.EventLog();
        lastBack = std::max(lastBack, m.back.value_or(answering));
    }
    RunUntilSlot(DaySlotOf(lastBack) + 4);
    log = home.EventLog();
    for (const SSilentMeter& m : meters) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(Entries(log, kDeviceLost, m.com), 1) << log;
        EXPECT_EQ(Entries(log, kDeviceBack, m.com), 1) << log;
    }
    const std::time_t stopped = std::time(nullptr);
    ASSERT_EQ(home.Stop(), 0) << home.Output();
    if (UtcDayFolder(started) != UtcDayFolder(stopped))
        GTEST_SKIP() << "the run crossed midnight: its slots are in two day files";

    const std::string folder = home.DataRoot() + "Data/" + UtcDayFolder(started);
    for (const SSilentMeter& m : meters) {
        SCOPED_TRACE(m.name);
        // The stale point lies before the loss was seen and two minutes after the silence at the
        // latest; the pass of that second may still fall into the next slot.
        const int lastStoredAtMost = DaySlotOf(std::min(m.lost.value_or(staleBy), staleBy)) + 1;
        const auto files = MeterRowFiles(folder, m.meterId);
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
                << "slots stored while the meter was silent (silent at slot " << DaySlotOf(silent) << ", stale by slot "
                << lastStoredAtMost << " at the latest, answering again at " << DaySlotOf(answering) << ")";
            EXPECT_GT(FilledSlots(day->slots, DaySlotOf(m.back.value_or(answering)) + 1, kDaySlots), 0)
                << "no slot stored after the meter answered again";
        }
        EXPECT_GE(rowsWithReadings, 2) << "the import row and another";
    }
}

} // namespace silentmeter
