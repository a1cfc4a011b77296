// Devices the start-up search meets late. An S0 adapter (on the modem lines of a USB serial
// converter, see S0Adapter.h) on a port held by another program for 3 s just as the search comes
// to it, as a modem prober holds every new serial port at a boot: the search tries the port again
// and finds the adapter. And an S0 adapter whose kind no earlier search stored: every other probe
// of its port comes first, so it is found after the search's time-out, while the program already
// runs; it gets its rows, its line in the event log and its day files in that same run.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "House.h"
#include "S0Adapter.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"

using namespace tlnsys;
using namespace std::chrono_literals;

// (A named namespace: the scenarios are compiled as one unit.)
namespace latedevice {

constexpr int kCom = 26;

// Another program that holds the device at path (opened, its lock taken) from its construction
// until `hold` after Release was called.
class CPortHolder {
public:
    explicit CPortHolder(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        m_bHolding = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~CPortHolder() {
        m_releaser = {};
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CPortHolder(const CPortHolder&) = delete;
    CPortHolder& operator=(const CPortHolder&) = delete;

    bool Holding() const { return m_bHolding; }
    void ReleaseAfter(std::chrono::milliseconds hold) {
        m_releaser = std::jthread([this, hold](std::stop_token stop) {
            std::mutex lock;
            std::unique_lock guard(lock);
            std::condition_variable_any().wait_for(guard, stop, hold, [] { return false; });
            ::close(m_fd);
            m_fd = -1;
        });
    }

private:
    int m_fd;
    bool m_bHolding = false;
    std::jthread m_releaser;
};

TEST(LateDevice, ADevicesPortHeldForAMomentAtTheStartIsSearchedOnceFree) {
    CS0Adapter adapter;
    ASSERT_TRUE(adapter.IsReady());
    CPortHolder holder(adapter.Path());
    ASSERT_TRUE(holder.Holding());
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(kCom, adapter.Path(), kS0Converter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    std::vector<std::string> env = adapter.Environment();
    env.push_back("TLN_TRACE=1");
    ASSERT_TRUE(home.StartSearching(kSearchLimit, env)) << home.Output();
    // The search finds the port held: the open is refused as busy (EBUSY). The other program lets
    // it go 3 s later.
    ASSERT_TRUE(home.WaitForOutput("Error 16 in CF Port " + std::to_string(kCom), kSearchLimit))
        << home.Output().substr(0, 4000);
    holder.ReleaseAfter(3s);
    ASSERT_TRUE(home.WaitForOutput("tarvelinnet: service running", kSearchLimit)) << home.EventLog();
    EXPECT_TRUE(LogsS0AdapterOn(home.EventLog(), kCom)) << home.EventLog();
    std::string page;
    EXPECT_TRUE(home.WaitForListPage([](const std::string& body) { return S0Row(body, "01.1") == "0"; }, 30s, &page))
        << page;
    EXPECT_EQ(home.Stop(), 0) << home.Output().substr(0, 4000);
}

// The S0 input's day files below the data folder's day folders: the files of its power and
// energy rows ("<id>DE_0.TLN", "<id>DE_1.TLN").
int S0DayFiles(const std::string& data) {
    int files = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(data, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && (name.ends_with("DE_0.TLN") || name.ends_with("DE_1.TLN")))
            ++files;
    }
    return files;
}

TEST(LateDevice, AnS0AdapterFoundAfterTheSearchsTimeOutGetsRowsAndFilesInThatRun) {
    CS0Adapter adapter;
    ASSERT_TRUE(adapter.IsReady());
    CServiceHome home;
    // No kind stored for the port: the search tries every other probe there first.
    SComIdentity converter = kS0Converter;
    converter.kind = "";
    ASSERT_TRUE(home.MapCom(kCom, adapter.Path(), converter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    ASSERT_TRUE(home.Preset("Application", "VT", "2")); // values with four decimals
    std::vector<std::string> env = adapter.Environment();
    env.insert(env.end(), {"TLN_TRACE=1", "TZ=UTC"});
    ASSERT_TRUE(home.Start(kSearchLimit, env)) << home.Output().substr(0, 4000);
    // The search ended before the adapter was found: its loop tests come later.
    const std::string found = "Loopback PORT_S0 " + std::to_string(kCom);
    if (home.Output().find(found) != std::string::npos)
        GTEST_SKIP() << "the search found the adapter before its time-out: nothing late to see";
    ASSERT_TRUE(home.WaitForOutput(found, 180s)) << home.Output().substr(0, 4000);

    // Its rows come with a build of the tree; its input thread counts the meter's pulses.
    std::string page;
    ASSERT_TRUE(home.WaitForListPage([](const std::string& body) { return S0Row(body, "01.1") == "0"; }, 60s, &page))
        << page << home.EventLog();
    EXPECT_TRUE(LogsS0AdapterOn(home.EventLog(), kCom)) << home.EventLog();
    ASSERT_TRUE(adapter.WaitFed(1500ms, 60s)) << "DTR " << adapter.Dtr() << " RTS " << adapter.Rts();
    const bool counted = PulsesCounted(home, adapter, page);
    EXPECT_TRUE(counted) << adapter.Given() << " pulses given, the energy row shows " << S0Row(page, "01.1");
    EXPECT_EQ(home.Stop(), 0) << home.Output().substr(0, 4000);
    EXPECT_GT(S0DayFiles(home.DataRoot() + "Data/"), 0) << "no day file of the S0 input";
}

} // namespace latedevice
