/*
 * Runs UpdateInfoRows over a small tree and checks the texts, limits and alarm flags it leaves in
 * the cells and in gTVS.aInfoNodes. The fixture builds a private proc and sys tree in the temp
 * folder and points the formatter there, so a test changes the "system" by rewriting files,
 * g_nSoundLevel or the disk space query and running another pass. Drive sizes are measured in the
 * background: one full pass starts a measurement, the test waits for its end, and a later full
 * pass shows the result. The roots, the query and the sound level are process-wide, so TearDown
 * puts them back for the next test.
 */
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "ValuesFixture.h"
#include "core/system/ResourceMeters.h"
#include "phone/SoundIn.h"
#include "values/InfoRows.h"

namespace {

using namespace valuestest;
namespace fs = std::filesystem;

// Replaces an existing file. The stream is a temporary that closes at the end of its statement, so
// the text is complete before the next pass reads it.
void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class InfoRowsTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        // Process id and test name keep test processes that run side by side out of each other's
        // folders.
        m_root = fs::temp_directory_path() / ("tln-info-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        // Available memory is what the memory row shows. The two totals add up to the 10000000 kB
        // that the page file row takes as its range.
        WriteFile(m_root / "proc" / "meminfo",
                  "MemTotal:       8000000 kB\nMemAvailable:   2048000 kB\nSwapTotal:      2000000 kB\n"
                  "SwapFree:       1000000 kB\n");
        WriteFile(m_root / "proc" / "self" / "status", "Name:\ttarvelinnet\nVmRSS:\t   51200 kB\n");
        // The folder stays empty here, so a test has no battery until it calls Battery.
        fs::create_directories(m_root / "sys" / "class" / "power_supply");
        SetInfoSystemRoots((m_root / "proc").string(), (m_root / "sys").string());
        // The category bit of these rows; with it clear, UpdateInfoRows returns 0 and writes
        // nothing.
        gTVS.dwCategories = 0x8;
        gTVS.tStartTime = m_clock.Now() - 3600;
        gTVS.tRunTime = 1000;
        root = tree.InsertRootItem(Row("Info"));
    }
    void TearDown() override {
        SetInfoSystemRoots("/proc", "/sys");
        SetDiskSpaceQuery(nullptr);
        g_nSoundLevel = -1;
        fs::remove_all(m_root);
        CValuesFixture::TearDown();
    }
    // Inserts a row under the root and resets its record. The record's index comes from the tree
    // and follows the order of insertion: the first row added is aInfoNodes[0], the third
    // aInfoNodes[2]. Minimum and maximum begin at their start marks, so that the first sample can
    // become both.
    CTreeItem* Add(const std::string& text, const char* id, SRowCells cells = {}) {
        cells.id = id;
        CTreeItem* node = tree.InsertItem(root, CellsRow(text, cells), true);
        tree.Expand(root, root->m_nRow);
        const int n = tree.GetNodeIndex(node);
        gTVS.aInfoNodes[n].SetMin(0, kMinStart);
        gTVS.aInfoNodes[n].SetMax(0, kMaxStart);
        return node;
    }
    // Only capacity and status vary. The fixed energy figures give the times: 20000000 left at a
    // draw of 10000000 lasts 2 hours, or 7200 s, and a full 40000000 lasts 4 hours, or 14400 s.
    // The mains supply is always offline, also for a battery that says it is charging.
    void Battery(const std::string& capacity, const std::string& status) {
        const fs::path b = m_root / "sys" / "class" / "power_supply" / "BAT0";
        WriteFile(b / "type", "Battery\n");
        WriteFile(b / "capacity", capacity + "\n");
        WriteFile(b / "status", status + "\n");
        WriteFile(b / "energy_now", "20000000\n");
        WriteFile(b / "energy_full", "40000000\n");
        WriteFile(b / "power_now", "10000000\n");
        const fs::path ac = m_root / "sys" / "class" / "power_supply" / "AC";
        WriteFile(ac / "type", "Mains\n");
        WriteFile(ac / "online", "0\n");
    }
    // A full value of 1 also handles the drives, 0 is the ordinary pass between. The time argument
    // is the same for every pass.
    int Run(int full) { return UpdateInfoRows(tree, root, full, 36000); }
    const std::string& Cell(CTreeItem* node, int subItem) { return node->GetInfo()->GetSubItem(subItem); }

    fs::path m_root;
    CTreeItem* root = nullptr;
};

// Days appear from 24 hours on, with "Tag" for one and "Tage" for more, and left-over seconds are
// cut off: 86399 s is still "23 Std 59 Min". 47 hours and 60 s split into 1 day, 23 hours and 1
// minute.
TEST(InfoRunTimeTest, HoursDaysAndMinutes) {
    struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "0 Std 0 Min"},
        {23 * 3600 + 59 * 60 + 59, "23 Std 59 Min"},
        {24 * 3600, "1 Tag 0 Std 0 Min"},
        {47 * 3600 + 60, "1 Tag 23 Std 1 Min"},
        {50 * 3600, "2 Tage 2 Std 0 Min"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunTimeText(c.seconds), c.text) << c.seconds;
}

TEST_F(InfoRowsTest, SystemValuesFromProcAndSys) {
    // An end value equal to the range scales by 1, so the cell shows the kB figure itself.
    CTreeItem* memory = Add("01", "000000000000B1", {.end = "100000", .range = "100000"});
    CTreeItem* sound = Add("02", "000000000000B3");
    CTreeItem* battery = Add("03", "000000000000B4");
    CTreeItem* mains = Add("04", "000000000000B5");
    CTreeItem* remaining = Add("05", "000000000000B6");
    CTreeItem* process = Add("06", "000000000000BE", {.end = "100000", .range = "100000"});
    CTreeItem* voltage = Add("07", "000000000000B8", {.zero = "5"});
    // The level counts in tenths of the displayed value: 123 gives 12.30.
    g_nSoundLevel = 123;
    Run(0);
    EXPECT_EQ(Cell(root, SUB_NAME), "1 Std 0 Min");
    EXPECT_EQ(Cell(memory, SUB_VALUE), "2048000") << "whole numbers from 100000 on";
    EXPECT_EQ(gTVS.aInfoNodes[0].Value(0), 2048000);
    EXPECT_EQ(Cell(sound, SUB_VALUE), "12.30");
    EXPECT_EQ(Cell(battery, SUB_VALUE), "100.00") << "no battery: unknown reads as full";
    EXPECT_EQ(Cell(mains, SUB_VALUE), "2.00") << "unknown mains status";
    EXPECT_EQ(Cell(remaining, SUB_VALUE), "0.00");
    EXPECT_EQ(Cell(process, SUB_VALUE), "51200.00");
    EXPECT_EQ(Cell(voltage, SUB_VALUE), "5.00") << "rows without a source show raw 0 scaled";

    Battery("80", "Discharging");
    Run(0);
    EXPECT_EQ(Cell(battery, SUB_VALUE), "80.00");
    EXPECT_EQ(Cell(mains, SUB_VALUE), "0.00");
    // The remaining time row takes the battery's full life time as range and end value, so its
    // value reads directly in seconds.
    EXPECT_EQ(Cell(remaining, SUB_RANGE), "14400");
    EXPECT_EQ(Cell(remaining, SUB_VALUE), "7200.00");
    EXPECT_EQ(Cell(remaining, SUB_END_VALUE), "14400");
}

TEST_F(InfoRowsTest, PowerSupplyParser) {
    // 255 stands for unknown, both with an empty supply folder and, at the end of this test, with
    // no sys tree at all.
    EXPECT_EQ(ReadPowerStatus((m_root / "sys").string()).nACLineStatus, 255);
    Battery("97", "Charging");
    const SPowerStatus charging = ReadPowerStatus((m_root / "sys").string());
    EXPECT_EQ(charging.nBatteryLifePercent, 97);
    EXPECT_EQ(charging.nACLineStatus, 0);
    EXPECT_EQ(charging.dwBatteryLifeTime, 0xFFFFFFFFu) << "no time while charging";
    Battery("97", "Discharging");
    const SPowerStatus discharging = ReadPowerStatus((m_root / "sys").string());
    EXPECT_EQ(discharging.dwBatteryLifeTime, 7200u);
    EXPECT_EQ(discharging.dwBatteryFullLifeTime, 14400u);
    EXPECT_EQ(ReadPowerStatus((m_root / "nothing").string()).nBatteryLifePercent, 255);
}

TEST_F(InfoRowsTest, PageFileRangeFollowsTheTotalAndKeepsUserCells) {
    CTreeItem* page = Add("01", "000000000000B2");
    Run(0);
    EXPECT_EQ(Cell(page, SUB_RANGE), "10000000") << "memory plus swap in KB";
    // 10000000 KB is 9765.6 MB; cut to 9765 and multiplied by 1024 this gives 9999360.
    EXPECT_EQ(Cell(page, SUB_END_VALUE), "9999360") << "whole MB in KB, plainly printed";
    EXPECT_EQ(Cell(page, SUB_SCALE_END), "9999360");
    page->GetInfo()->SetSubItem(SUB_END_VALUE, "100");
    Run(0);
    EXPECT_EQ(Cell(page, SUB_END_VALUE), "100") << "unchanged total: the user's end value stays";
}

TEST_F(InfoRowsTest, UpdateNoticeStaysAndLimitsNeedAChangedText) {
    CTreeItem* sound = Add("01", "000000000000B3", {.upper = "10", .upperAction = "Beep"});
    gTVS.bUpdateAvailable = 1;
    g_nSoundLevel = 200;
    Run(0);
    gTVS.bUpdateAvailable = 0;
    // The level is unchanged and still above the limit. The alarm must not run its command a
    // second time, and the notice must outlast the cleared flag.
    Run(0);
    EXPECT_EQ(Cell(root, SUB_BAR), "Update verfügbar");
    EXPECT_EQ(runner.commands, (std::vector<std::string>{"16:Beep"}));
    EXPECT_TRUE(gTVS.aInfoNodes[0].HasFlags(0, CF_UPPER_ALARM));
    g_nSoundLevel = 95; // 9.5: back, but not by more than one point of the scale
    Run(0);
    EXPECT_TRUE(gTVS.aInfoNodes[0].HasFlags(0, CF_UPPER_ALARM));
    // 8.5 lies more than one point below the limit of 10, so the alarm ends here.
    g_nSoundLevel = 85;
    Run(0);
    EXPECT_FALSE(gTVS.aInfoNodes[0].HasFlags(0, CF_UPPER_ALARM));
    EXPECT_EQ(Cell(sound, SUB_MAX), "20.00");
    EXPECT_EQ(Cell(sound, SUB_MIN), "8.50");
}

TEST_F(InfoRowsTest, DriveRowsOnFullPassesAndRemovableMedia) {
    const fs::path mount = m_root / "media";
    fs::create_directories(mount);
    // Atomic because the query reads them on the measuring thread while the test changes them.
    std::atomic<std::uint64_t> freeBytes{10ull << 30};
    std::atomic<std::uint64_t> totalBytes{100ull << 30};
    SetDiskSpaceQuery([&](const std::string&, std::uint64_t& f, std::uint64_t& t) {
        f = freeBytes;
        t = totalBytes;
        return true;
    });
    CTreeItem* drive =
        Add("01", "000000000000BF", {.name = mount.string(), .unit = "GB", .end = "50", .range = "1", .upper = "50"});
    // Waits until no measurement of this mount is running; it returns at once when the mount has
    // no query state yet.
    auto Finished = [&] {
        SDriveQueryState s;
        while (GetDriveQueryState(mount.string(), s) && s.running)
            std::this_thread::yield();
    };
    Run(1);
    Finished();
    Run(1);
    // The range of 1 given above is replaced by the measured size, 100 GB in MB.
    EXPECT_EQ(Cell(drive, SUB_RANGE), "102400");
    EXPECT_EQ(gTVS.aInfoNodes[0].Value(0), 10240);
    EXPECT_EQ(Cell(drive, SUB_VALUE), "5.00") << "10240 MB of 102400 on an end value of 50";
    EXPECT_EQ(Cell(drive, SUB_END_VALUE), "50") << "a fixed drive keeps the user's end value";
    freeBytes = 20ull << 30;
    Finished();
    // The measurement begun by the last full pass may already have seen 20 GB, yet an ordinary
    // pass must leave the cell alone.
    Run(0);
    EXPECT_EQ(Cell(drive, SUB_VALUE), "5.00") << "between full passes nothing is asked";

    // The same mount as a removable medium of 465 GB.
    WriteFile(m_root / "proc" / "self" / "mountinfo", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                                      "90 22 8:17 / " +
                                                          mount.string() +
                                                          " rw,nosuid shared:40 - vfat /dev/sdb1 rw\n");
    // The device number 8:17 from the mount's line in mountinfo names this folder.
    WriteFile(m_root / "sys" / "dev" / "block" / "8:17" / "removable", "1\n");
    totalBytes = 465ull << 30;
    // A full pass that meets a running measurement marks the drive slow, so the earlier one has to
    // end first.
    Finished();
    Run(1); // starts the measurement of the new medium
    Finished();
    Run(1);
    EXPECT_EQ(Cell(drive, SUB_SCALE_END), "465");
    EXPECT_EQ(Cell(drive, SUB_END_VALUE), "465");
    EXPECT_EQ(Cell(drive, SUB_UPPER), "465");
    // With the range emptied, the next full pass writes the size again, now in the new unit: 465
    // GB becomes 476160 MB.
    drive->GetInfo()->SetSubItem(SUB_UNIT, "MB");
    drive->GetInfo()->SetSubItem(SUB_RANGE, "");
    Finished();
    Run(1);
    EXPECT_EQ(Cell(drive, SUB_END_VALUE), std::to_string(465 * 1024));
}

TEST_F(InfoRowsTest, RemovableFlagOfTheMountedDevice) {
    const std::string proc = (m_root / "proc").string();
    const std::string sys = (m_root / "sys").string();
    // The kernel writes a space in a mount point as \040, and the lookup is made with the plain
    // path. The third line has a device field that must not be used as a folder name.
    WriteFile(m_root / "proc" / "self" / "mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                      "90 22 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
                                                      "91 22 ../x / /media/odd rw - vfat /dev/sdc1 rw\n");
    WriteFile(m_root / "sys" / "dev" / "block" / "8:17" / "removable", "1\n");
    WriteFile(m_root / "sys" / "dev" / "block" / "8:1" / "removable", "0\n");
    EXPECT_TRUE(IsRemovableMount("/media/usb stick", proc, sys));
    EXPECT_FALSE(IsRemovableMount("/", proc, sys));
    EXPECT_FALSE(IsRemovableMount("/media", proc, sys)) << "no mount point";
    EXPECT_FALSE(IsRemovableMount("/media/odd", proc, sys)) << "a device text that is no number pair";
}

TEST_F(InfoRowsTest, ADriveThatStillAnswersAtTheNextFullPassIsMarkedSlow) {
    const fs::path mount = m_root / "hung";
    fs::create_directories(mount);
    std::promise<void> release;
    // A shared future can be copied into the query, and it stays ready once released, so
    // measurements after the first no longer block.
    std::shared_future<void> released = release.get_future().share();
    SetDiskSpaceQuery([released](const std::string&, std::uint64_t& f, std::uint64_t& t) {
        released.wait();
        f = 1ull << 30;
        t = 2ull << 30;
        return true;
    });
    Add("01", "000000000000BF", {.name = mount.string()});
    Run(1);
    EXPECT_EQ(gTVS.aInfoNodes[0].adwFlags[3], 0u);
    Run(1);
    EXPECT_EQ(gTVS.aInfoNodes[0].adwFlags[3], 1u) << "still measuring at the next full pass";
    // Has to come before the wait below, which would otherwise never end.
    release.set_value();
    SDriveQueryState s;
    while (GetDriveQueryState(mount.string(), s) && s.running)
        std::this_thread::yield();
    Run(1);
    EXPECT_EQ(gTVS.aInfoNodes[0].adwFlags[3], 0u) << "a fast answer clears the mark";
    SetDiskSpaceQuery(nullptr);
}

TEST_F(InfoRowsTest, RealSystemFillsMemoryLoadAndTheRootDrive) {
    SetInfoSystemRoots("/proc", "/sys");
    CTreeItem* memory = Add("01", "000000000000B1", {.end = "1000000000", .range = "1000000000"});
    // A raw load of 10000 stands for 100, so 2500 would show as 25.00.
    CTreeItem* load = Add("02", "000000000000B0", {.end = "100", .range = "10000"});
    CTreeItem* drive = Add("03", "000000000000BF", {.name = "C:", .end = "1", .range = "1"});
    Run(1);
    SDriveQueryState s;
    while (GetDriveQueryState("C:", s) && s.running)
        std::this_thread::yield();
    Run(1);
    // The load is measured over an interval of 200 ms or more after the first call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The cell stays empty until there is a load to show. Ordinary passes are enough to get it,
    // and the deadline keeps a failure from hanging the test.
    while (Cell(load, SUB_VALUE).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Run(0);
    }
    EXPECT_GT(gTVS.aInfoNodes[0].Value(0), 0) << "available memory in KB";
    EXPECT_NE(Cell(memory, SUB_VALUE), "");
    EXPECT_NE(Cell(load, SUB_VALUE), "");
    EXPECT_NE(Cell(drive, SUB_RANGE), "") << "the root file system's size in MB";
    EXPECT_GT(std::stoll(Cell(drive, SUB_RANGE)), 0);
    // Free space may be 0 on a full disk, while the size above must be positive.
    EXPECT_GE(gTVS.aInfoNodes[2].Value(0), 0);
}

TEST_F(InfoRowsTest, SwitchedOffCategoryReturnsZero) {
    CTreeItem* sound = Add("01", "000000000000B3");
    gTVS.dwCategories = 0;
    // Even a full pass leaves the tree untouched, including the run time that otherwise stands in
    // the root's name cell.
    EXPECT_EQ(Run(1), 0);
    EXPECT_EQ(Cell(sound, SUB_VALUE), "");
    EXPECT_EQ(Cell(root, SUB_NAME), "");
}

} // namespace
