// A serial port the running program uses is left alone by every other program, also by one that
// runs as root, which the kernel lets past an exclusive terminal: while the program reads a
// mode-C meter, a viewer of the same data root and then a program of another data root search
// their ports, the meter's among them. Neither opens the meter's terminal (the simulated meter
// counts the opens of its terminal by any process), and the first program's readouts go on
// with none failed.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <unistd.h>

#include "House.h"
#include "ServiceUnderTest.h"

using namespace tlnsys;

namespace {

constexpr auto kReadoutLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(90);

// Waits for the meter's next data block; the sign-ons it answered with no block so far, read as
// the new block is seen (a readout starts 1.5 s after the last one at the earliest, so none is
// half done then), or -1 when no block came in time. A readout that fails where the meter can
// see it (no acknowledgement, or the line not at the speed the acknowledgement chose) leaves one
// more sign-on without a block.
int UnansweredAfterNextBlock(CModeCMeter& meter) {
    const int before = meter.BlocksSent();
    const auto end = std::chrono::steady_clock::now() + kReadoutLimit;
    while (std::chrono::steady_clock::now() < end) {
        const int signOns = meter.SignOns(); // before the blocks: the next sign-on is not in it
        const int blocks = meter.BlocksSent();
        if (blocks > before)
            return signOns - blocks;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the meter's thread counts
    }
    return -1;
}

bool MeterRowsShown(const std::string& page) {
    return MeterRegister(page, CModeCMeter::kMeterId, 0) == ListValueText(CModeCMeter::kImportKWh, 2);
}

TEST(HeldPort, AViewerAndAProgramOfAnotherDataRootLeaveTheMetersPortAlone) {
    CModeCMeter meter;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(23, meter.Path(), kModeCReadHead));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    ASSERT_TRUE(home.Preset("Application", "SINGLE_INSTANCE", "0")); // a second start runs on as a viewer
    ASSERT_TRUE(home.Start(kSearchLimit)) << home.Output() << home.EventLog();
    std::string page;
    ASSERT_TRUE(home.WaitForListPage(MeterRowsShown, kReadoutLimit, &page)) << page << home.EventLog();
    // What the search left unanswered (its probes of other kinds send sign-ons too); from here on
    // every readout is the meter thread's.
    const int unanswered = UnansweredAfterNextBlock(meter);
    ASSERT_GE(unanswered, 0) << "the meter thread reads no more";
    const int opens = meter.Opens(); // the first program's own: its search and its meter thread
    RecordProperty("first_program_opens", opens);

    // A viewer of the same data root: its search ends, and the first program reads on beside it.
    tlntest::SChild viewer = home.StartAnother({"tarvelinnet", "--service"});
    ASSERT_GT(viewer.pid, 0);
    const tlntest::CEndChildOnExit endViewer(viewer.pid);
    EXPECT_TRUE(tlntest::WaitForText(viewer, "this one is a viewer", kSearchLimit)) << viewer.seen;
    EXPECT_TRUE(tlntest::WaitForText(viewer, "service running", kSearchLimit)) << viewer.seen;
    for (int readout = 0; readout < 2; ++readout)
        EXPECT_EQ(UnansweredAfterNextBlock(meter), unanswered) << "a readout beside the viewer failed";
    EXPECT_EQ(meter.Opens(), opens) << "the viewer opened the meter's terminal";
    kill(viewer.pid, SIGTERM);
    tlntest::WaitForText(viewer, "\n\n\n", kStopLimit); // all it writes, to its end
    EXPECT_EQ(tlntest::WaitForExit(viewer.pid, kStopLimit), 0) << viewer.seen;
    close(viewer.out);

    // A program of another data root, with the meter's terminal as a port of its own.
    CServiceHome other;
    ASSERT_TRUE(other.MapCom(23, meter.Path(), kModeCReadHead));
    ASSERT_TRUE(other.LeaveOtherPortsOut());
    EXPECT_TRUE(other.Start(kSearchLimit)) << other.Output() << other.EventLog();
    for (int readout = 0; readout < 2; ++readout)
        EXPECT_EQ(UnansweredAfterNextBlock(meter), unanswered) << "a readout beside the other program failed";
    EXPECT_EQ(meter.Opens(), opens) << "the program of the other data root opened the meter's terminal";
    EXPECT_FALSE(MeterRowsShown(other.Get("/").body)) << "the other program read the meter";
    EXPECT_EQ(other.Stop(kStopLimit), 0) << other.Output();

    EXPECT_TRUE(home.WaitForListPage(MeterRowsShown, kReadoutLimit, &page)) << page;
    EXPECT_EQ(home.Stop(kStopLimit), 0) << home.Output();
}

} // namespace
