// Restarts and the live stores' memory: a clean stop leaves the day file as the record the next
// start goes on from (a change made to it on the disk is kept), and a program with a data root of
// its own never records into, nor takes over, the memory of another data root's program of the
// same user.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>

#include "ClockSteps.h"
#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"

using namespace tlnsys;

namespace {

// The filled slots of the thermometer's day file of that data root and day, by slot.
std::map<int, int> FilledSlots(const std::string& dataRoot, const std::string& day) {
    std::map<int, int> filled;
    const auto file = ReadStoredFile(FindRowFile(dataRoot + "Data/" + day, kOneWireRomIds[0]), kDaySlots);
    for (int i = 0; file && i < kDaySlots; ++i)
        if (file->slots[static_cast<std::size_t>(i)] != 0)
            filled[i] = file->slots[static_cast<std::size_t>(i)];
    return filled;
}

// The start of the programs' stepped clocks (TZ=UTC: the day's slots in UTC, as the parser reads
// them): a plain morning.
const std::time_t kClockStart = tlntest::UtcTime(2026, 3, 2, 10);

// Starts the program on its clock where the clock stands and steps in the start's slot until the
// list page shows the thermometer's temperature: as long as the program reads the thermometer,
// and a minute after its last read.
bool StartAndShowTemperature(CServiceHome& home, CClockSteps& clock, COneWireCorner& corner,
                             std::vector<std::string> env = {}) {
    for (std::string& e : clock.Environment())
        env.push_back(std::move(e));
    env.push_back("TZ=UTC");
    if (!home.Start(kSearchLimit, std::move(env)))
        return false;
    return StepUntilReadCycleShows(
        clock, corner.Thermometer(), COneWireCorner::kCelsius,
        [&] { return LinkedValue(home.Get("/").body, kThermometerRow) == ListValueText(COneWireCorner::kCelsius); },
        std::chrono::seconds(60));
}

// Lets the running program record the thermometer for a few ten-second slots, one step a slot;
// the first time in a run over its start-up first (the program rebuilds its rows only in the
// first three minutes of its wall time, which loses what it recorded). The thermometer's row
// stores once the program has read the thermometer in a settled read cycle: the steps follow
// a reading taken up.
bool RecordSomeSlots(CClockSteps& clock, COneWireCorner& corner, bool firstInTheRun = true) {
    if (firstInTheRun && !clock.Step(230))
        return false;
    if (!SetTemperatureTakenUp(corner.Thermometer(), COneWireCorner::kCelsius))
        return false;
    for (int slot = 0; slot < 3; ++slot)
        if (!clock.Step(10))
            return false;
    return true;
}

// The slot values at the given slots of a day file, written in place of what it held at the
// time `when` of the program's clock (the file's time stamp: an edit on that day).
bool ChangeSlots(const std::string& path, const std::map<int, int>& values, std::time_t when) {
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        for (const auto& [slot, value] : values) {
            const auto v = static_cast<std::uint16_t>(value);
            char bytes[2];
            std::memcpy(bytes, &v, 2);
            file.seekp(kHeaderBytes + 2 * slot);
            file.write(bytes, 2);
        }
        if (!file)
            return false;
    }
    const timespec times[2] = {{when, 0}, {when, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

TEST(Restart, ACleanStopLeavesTheDayFileAsTheRecordToGoOnFrom) {
    COneWireCorner oneWire;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(20, oneWire.Path(), kOneWireConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    CClockSteps clock(home.Home() + "/clock-steps", kClockStart);
    const std::string day = UtcDayFolder(kClockStart);
    ASSERT_TRUE(StartAndShowTemperature(home, clock, oneWire)) << clock.LastError() << home.Output() << home.EventLog();
    ASSERT_TRUE(RecordSomeSlots(clock, oneWire)) << clock.LastError() << home.Output();
    ASSERT_EQ(home.Stop(), 0) << home.Output();
    const auto recorded = FilledSlots(home.DataRoot(), day);
    ASSERT_FALSE(recorded.empty()) << "nothing recorded before the stop";

    // Ten empty slots before the recording get a value of their own on the disk, as an edit that
    // day would give them.
    const int first = recorded.begin()->first;
    std::map<int, int> changed;
    for (int i = 0; i < 10; ++i)
        changed[first >= 10 ? first - 10 + i : kDaySlots - 10 + i] = TemperatureSlot(5.0 + i);
    const std::string path = FindRowFile(home.DataRoot() + "Data/" + day, kOneWireRomIds[0]);
    ASSERT_TRUE(ChangeSlots(path, changed, clock.Now())) << path;

    clock.MoveOn(10); // the restart in a slot of its own
    ASSERT_TRUE(StartAndShowTemperature(home, clock, oneWire)) << clock.LastError() << home.Output() << home.EventLog();
    ASSERT_TRUE(RecordSomeSlots(clock, oneWire)) << clock.LastError() << home.Output();
    ASSERT_EQ(home.Stop(), 0) << home.Output();

    const auto after = FilledSlots(home.DataRoot(), day);
    for (const auto& [slot, value] : changed) {
        const auto it = after.find(slot);
        EXPECT_EQ(it == after.end() ? 0 : it->second, value) << "slot " << slot << " changed on the disk";
    }
    for (const auto& [slot, value] : recorded) {
        const auto it = after.find(slot);
        EXPECT_EQ(it == after.end() ? 0 : it->second, value) << "slot " << slot << " recorded before the stop";
    }
    EXPECT_GT(after.size(), recorded.size() + changed.size()) << "nothing recorded after the restart";
}

// Two homes of one user, each with its own data root and its own 1-Wire corner with the same
// devices (the same store names), under one segment prefix as two programs of a user share one.
TEST(Restart, ASecondDataRootHoldsNoSlotOfTheFirst) {
    COneWireCorner cornerA, cornerB;
    CServiceHome homeA, homeB;
    ASSERT_TRUE(homeA.MapCom(20, cornerA.Path(), kOneWireConverter));
    ASSERT_TRUE(homeA.LeaveOtherPortsOut());
    ASSERT_TRUE(homeB.MapCom(20, cornerB.Path(), kOneWireConverter));
    ASSERT_TRUE(homeB.LeaveOtherPortsOut());
    // Each program on a stepped clock of its own, the two kept to one time line: a program that
    // starts or records on begins 10 s after the last step the other took.
    CClockSteps clockA(homeA.Home() + "/clock-steps", kClockStart), clockB(homeB.Home() + "/clock-steps", kClockStart);
    const auto after = [](CClockSteps& clock, const CClockSteps& other) {
        clock.MoveOn(other.Now() + 10 - clock.Now());
    };
    const std::string day = UtcDayFolder(kClockStart);
    std::vector<std::string> envB;
    const auto segmentsOfA = [&] { return homeA.SharedSegments(); };
    ASSERT_TRUE(StartAndShowTemperature(homeA, clockA, cornerA))
        << clockA.LastError() << homeA.Output() << homeA.EventLog();
    ASSERT_FALSE(segmentsOfA().empty());
    // The prefix of A's segments: "tln-<uid>-<prefix>"; B's program is given the same prefix.
    const std::string segment = segmentsOfA().front();
    const std::string head = "tln-" + std::to_string(getuid()) + "-";
    const std::size_t prefixEnd = segment.find('-', head.size()) + 1;
    envB.push_back("TLN_TEST_SHM_PREFIX=" + segment.substr(head.size(), prefixEnd - head.size()));
    ASSERT_TRUE(RecordSomeSlots(clockA, cornerA)) << clockA.LastError() << homeA.Output();

    // B beside A: it records into its own stores.
    after(clockB, clockA);
    const std::time_t startB = clockB.Now();
    ASSERT_TRUE(StartAndShowTemperature(homeB, clockB, cornerB, envB))
        << clockB.LastError() << homeB.Output() << homeB.EventLog();
    ASSERT_TRUE(RecordSomeSlots(clockB, cornerB)) << clockB.LastError() << homeB.Output();
    ASSERT_EQ(homeB.Stop(), 0) << homeB.Output();
    const std::time_t stopB = clockB.Now();

    // A records on, and is killed: its memory holds slots of a time when B did not run.
    ASSERT_TRUE(clockA.Step(clockB.Now() + 10 - clockA.Now())) << clockA.LastError() << homeA.Output();
    ASSERT_TRUE(RecordSomeSlots(clockA, cornerA, false)) << clockA.LastError() << homeA.Output();
    homeA.Kill();
    const std::time_t killA = clockA.Now();
    after(clockB, clockA);
    const std::time_t restartB = clockB.Now();
    ASSERT_TRUE(StartAndShowTemperature(homeB, clockB, cornerB, envB))
        << clockB.LastError() << homeB.Output() << homeB.EventLog();
    ASSERT_TRUE(RecordSomeSlots(clockB, cornerB)) << clockB.LastError() << homeB.Output();
    ASSERT_EQ(homeB.Stop(), 0) << homeB.Output();
    // A starts again and takes over the memory its killed run left: only then does A's day file
    // hold what A recorded (the killed run may not have reached a five-minute write).
    after(clockA, clockB);
    ASSERT_TRUE(StartAndShowTemperature(homeA, clockA, cornerA))
        << clockA.LastError() << homeA.Output() << homeA.EventLog();
    ASSERT_EQ(homeA.Stop(), 0) << homeA.Output();

    const auto slotsA = FilledSlots(homeA.DataRoot(), day);
    const auto slotsB = FilledSlots(homeB.DataRoot(), day);
    std::printf("A's day file holds %zu slots, B's %zu\n", slotsA.size(), slotsB.size());
    const bool aKeptItsKilledRun = !slotsA.empty() && slotsA.begin()->first < DaySlotOf(killA);
    EXPECT_TRUE(aKeptItsKilledRun) << "A's day file holds nothing of the run that was killed";
    int inFirstRun = 0, inSecondRun = 0;
    for (const auto& [slot, value] : slotsB) {
        if (slot >= DaySlotOf(startB) && slot <= DaySlotOf(stopB))
            ++inFirstRun;
        else if (slot >= DaySlotOf(restartB))
            ++inSecondRun;
        else
            ADD_FAILURE() << "B's day file holds slot " << slot << " of a time B did not run";
    }
    EXPECT_GT(inFirstRun, 0) << "B recorded nothing beside A";
    EXPECT_GT(inSecondRun, 0) << "B recorded nothing after A's kill";
}

} // namespace
