// A serial port the running program uses is left alone by every other program, also by one that
// runs as root, which the kernel lets past an exclusive terminal: while the program reads a
// mode-C meter, a viewer of the same data root and then a program of another data root search
// their ports, the meter's among them. Neither opens the meter's terminal (the simulated meter
// counts the opens of its terminal by any process), and the first program's readouts go on
// with none failed.
//
// The same while the program still searches: viewers of its data root, started every few
// seconds during its search (as a desktop login starts one beside a service at boot), take none
// of the meters' ports, and the program finds and records every meter.
//
// And only while it uses it: a device the search finds but no thread of the program serves (a
// plain data modem) has its port given back when the search ends, so another program can open
// it, lock it and talk to the device, while the meter's port stays held.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "DeviceHolders.h"
#include "House.h"
#include "ServiceUnderTest.h"
#include "sim/PtyDevice.h"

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

// A viewer started beside the program, ended with the scope.
struct SViewer {
    tlntest::SChild child;
    std::unique_ptr<tlntest::CEndChildOnExit> end;
};

// Asks the viewer to stop and waits for its end: its exit status (-1 when it did not end).
int StopViewer(SViewer& viewer) {
    kill(viewer.child.pid, SIGTERM);
    tlntest::WaitForText(viewer.child, "\n\n\n", kStopLimit); // all it writes, to its end
    const int code = tlntest::WaitForExit(viewer.child.pid, kStopLimit);
    close(viewer.child.out);
    return code;
}

bool BothMetersShown(const std::string& page) {
    return MeterRowsShown(page) &&
           MeterRegister(page, CSmlPushingMeter::kMeterId, 0) == ListValueText(CSmlPushingMeter::kImportKWh);
}

// One search with viewers starting beside it; the number of viewers started.
int SearchBesideViewers() {
    constexpr auto kViewerEvery = std::chrono::seconds(2);
    constexpr std::size_t kViewersAtOnce = 4; // the oldest is stopped when a fifth starts
    CSmlPushingMeter sml;
    CModeCMeter modeC;
    CServiceHome home;
    EXPECT_TRUE(home.MapCom(21, sml.Path(), kSmlReadHead));
    EXPECT_TRUE(home.MapCom(23, modeC.Path(), kModeCReadHead));
    EXPECT_TRUE(home.LeaveOtherPortsOut());
    EXPECT_TRUE(home.Preset("Application", "SINGLE_INSTANCE", "0")); // later starts run as viewers
    if (!home.StartSearching(kSearchLimit)) {
        ADD_FAILURE() << home.Output();
        return 0;
    }
    std::deque<SViewer> viewers;
    int started = 0;
    const auto searchEnd = std::chrono::steady_clock::now() + kSearchLimit;
    // A viewer every few seconds until the program's search has ended.
    while (!home.WaitForOutput("tarvelinnet: service running\n", kViewerEvery)) {
        if (std::chrono::steady_clock::now() > searchEnd) {
            ADD_FAILURE() << "the search did not end: " << home.Output();
            break;
        }
        SViewer viewer{home.StartAnother({"tarvelinnet", "--service"}), nullptr};
        EXPECT_GT(viewer.child.pid, 0);
        viewer.end = std::make_unique<tlntest::CEndChildOnExit>(viewer.child.pid);
        viewers.push_back(std::move(viewer));
        ++started;
        if (viewers.size() > kViewersAtOnce) {
            EXPECT_EQ(StopViewer(viewers.front()), 0) << viewers.front().child.seen;
            viewers.pop_front();
        }
    }
    std::string page;
    EXPECT_TRUE(home.WaitForListPage(BothMetersShown, kReadoutLimit, &page))
        << "the program did not record every meter\n"
        << page << home.Output() << home.EventLog();
    for (SViewer& viewer : viewers)
        EXPECT_EQ(StopViewer(viewer), 0) << viewer.child.seen;
    EXPECT_EQ(home.Stop(kStopLimit), 0) << home.Output();
    return started;
}

// The search is run again (TLN_SYSTEM_VIEWER_ROUNDS, 2 by default): a viewer that takes a port
// does so only when it searches in one of the program's gaps.
TEST(HeldPort, ViewersStartedDuringTheSearchLeaveEveryMeterToTheProgram) {
    const char* rounds = std::getenv("TLN_SYSTEM_VIEWER_ROUNDS");
    const int n = rounds ? std::max(1, std::atoi(rounds)) : 2;
    for (int round = 0; round < n && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        const int viewers = SearchBesideViewers();
        RecordProperty("viewers_round_" + std::to_string(round), viewers);
        EXPECT_GT(viewers, 0) << "the search ended before a viewer started";
    }
}

// A plain data modem on a USB serial port without a converter identity: "OK" to every AT command,
// "ERROR" to those of the GSM command set ("AT+C..."), nothing to other lines.
class CPlainModem {
public:
    CPlainModem() {
        m_device.Script().SetResponder([](std::string_view pending, std::size_t& consumed) {
            std::string answer;
            for (std::size_t end = pending.find('\r'); end != std::string_view::npos;
                 end = pending.find('\r', consumed)) {
                std::string line;
                for (const char c : pending.substr(consumed, end - consumed))
                    if (c != '\n' && c != ' ')
                        line += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                consumed = end + 1;
                if (line.starts_with("at+c"))
                    answer += "\r\nERROR\r\n";
                else if (line.starts_with("at"))
                    answer += "\r\nOK\r\n";
            }
            return answer;
        });
    }
    const std::string& Path() const { return m_device.SlavePath(); }
    // What the program (or another) sent to the modem.
    std::string Received() { return m_device.Script().Received(); }

private:
    CPtyDevice m_device;
};

// Another program opens the port at path, takes its lock and asks the device there "AT": true
// when all of it worked and "OK" came back. The port is given back afterwards.
bool AnotherProgramTalksToTheModem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string answer;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::write(fd, "AT\r", 3) == 3) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (answer.find("OK") == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[64];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer.find("OK") != std::string::npos;
}

TEST(HeldPort, APortIsGivenBackWhenNoThreadOfTheProgramUsesIt) {
    CPlainModem modem;
    CModeCMeter meter;
    CServiceHome home;
    // The modem's port is set in the options, as a user sets a modem's port.
    ASSERT_TRUE(home.MapCom(21, modem.Path()));
    ASSERT_TRUE(home.Preset("Application", "GSM_Fixed", "1") && home.Preset("Application", "GSM_Port", "21") &&
                home.Preset("Application", "GSM_Baud", "9600"));
    ASSERT_TRUE(home.MapCom(23, meter.Path(), kModeCReadHead));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    ASSERT_TRUE(home.Start(kSearchLimit)) << home.Output() << home.EventLog();
    // The search has ended: it asked the modem for the GSM command set and found a plain modem,
    // which no thread of the program serves.
    EXPECT_NE(modem.Received().find("at+cgmr"), std::string::npos) << modem.Received();
    EXPECT_TRUE(AnotherProgramTalksToTheModem(modem.Path())) << "the program still holds the modem's port";
    std::string page;
    ASSERT_TRUE(home.WaitForListPage(MeterRowsShown, kReadoutLimit, &page)) << page << home.EventLog();
    for (int readout = 0; readout < 2; ++readout) {
        EXPECT_FALSE(DeviceLockFree(meter.Path())) << "another program can take the meter's port";
        EXPECT_GE(UnansweredAfterNextBlock(meter), 0) << "the meter thread reads no more";
    }
    EXPECT_TRUE(AnotherProgramTalksToTheModem(modem.Path()));
    EXPECT_EQ(home.Stop(kStopLimit), 0) << home.Output();
}

} // namespace
