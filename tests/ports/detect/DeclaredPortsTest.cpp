// Serial ports that udev does not describe, named in the COM map by their device path: a
// pseudo-terminal of a simulator or of a network serial link. The enumeration lists them under
// their numbers with the identity declared for them, bad entries are refused and logged, and the
// search probes them like any other port.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "SearchSupport.h"
#include "core/foundation/Clock.h"
#include "core/log/DebugOut.h"
#include "core/logfiles/Log.h"
#include "core/settings/SettingsStore.h"
#include "core/state/AdapterInfo.h"
#include "onewire/OwError.h"
#include "onewire/OwLinkDS2480.h"
#include "ports/ComMap.h"
#include "ports/DetectionHooks.h"
#include "ports/DetectionThread.h"
#include "ports/DeviceProbes.h"
#include "ports/PortRecords.h"
#include "ports/SerialEnum.h"

namespace {

// Gives each test its own data folder and a record of all trace text. Nothing is enumerated in
// SetUp, so a test first writes its map entries and identities, then calls the enumeration, and
// last reads the results, the traces and the event log.
class DeclaredPortsTest : public ::testing::Test {
protected:
    CPortTestEnv env;
    std::filesystem::path folder;
    // Held by the sink while it appends and by Traces() while it joins, so a line traced from
    // another thread cannot change the vector during the read.
    std::mutex traceLock;
    std::vector<std::string> traces;

    void SetUp() override {
        // The seed is the same for all tests of one run; the test name is what keeps their folders
        // apart.
        folder = std::filesystem::temp_directory_path() /
                 ("tln_declared_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", folder.c_str());
        // The sink captures this fixture, so it must be removed before the fixture's members are
        // destroyed; TearDown does that first.
        SetDebugSink([this](const std::string& line) {
            std::lock_guard guard(traceLock);
            traces.push_back(line);
        });
    }
    void TearDown() override {
        SetDebugSink(nullptr);
        std::filesystem::remove_all(folder);
    }

    static void Map(const std::string& name, const std::string& key) { Settings().SetValue(GetComMapKey(), name, key); }
    // Values are stored as the text given, with no check here, so a test can also declare
    // malformed ones such as a Vendor of "xyz".
    static void Declare(int port, const std::vector<std::pair<std::string, std::string>>& values) {
        for (const auto& [name, value] : values)
            Settings().SetValue(GetComIdentityKey(port), name, value);
    }
    std::string Traces() {
        std::lock_guard guard(traceLock);
        std::string all;
        for (const auto& t : traces)
            all += t;
        return all;
    }
    // The file name is derived from the program clock's present time. If the file cannot be
    // opened, the result is an empty string, and a search in it then fails the test.
    static std::string EventLog() {
        std::ifstream in(CLog::LogFileName(ProgramClock().Now()));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Good and bad entries go into the same map before the single enumeration, which shows that a
// refusal does not stop the others from being listed.
TEST_F(DeclaredPortsTest, GoodEntriesAreEnumeratedWithTheirIdentityAndBadOnesRefused) {
    CPtyDevice a, b, c;
    Map("COM205", a.SlavePath());
    // The two number forms are deliberate: "0403" and "0x6015" are both expected to be read as
    // hexadecimal, giving 0x0403 and 0x6015 below.
    Declare(205,
            {{"Vendor", "0403"}, {"Product", "0x6015"}, {"Serial", "FTGOOD01"}, {"Interface", "0"}, {"Kind", "10"}});
    Map("COM206", b.SlavePath());
    Map("COM207", c.SlavePath());
    Declare(207, {{"Vendor", "0403"}}); // a vendor alone: no serial text, still a converter

    // Each bad entry, with the reason its refusal names. The entries above must survive them.
    const struct {
        // A row's reason can lie in the number, the path or the identity. COM212 starts with /dev/
        // but its ".." leads out again, COM213 repeats the device of COM205, COM214 names a
        // directory, and COM216 has a real character device, so only its Vendor is at fault.
        const char* name;
        std::string key;
        std::vector<std::pair<std::string, std::string>> identity;
        const char* refused; // what the trace names
        const char* why;
    } bad[] = {
        {"COM0", a.SlavePath(), {}, "COM0", "outside 1..255"},
        {"COM256", a.SlavePath(), {}, "COM256", "outside 1..255"},
        {"COM211", "/srv/ttyFake", {}, "COM211", "outside /dev"},
        {"COM212", "/dev/../srv/ttyFake", {}, "COM212", "outside /dev"},
        {"COM213", a.SlavePath(), {}, "COM213", "mapped as COM205"},
        {"COM214", "/dev/pts", {}, "COM214", "not a character device"},
        {"COM215", b.SlavePath() + "x", {{"Colour", "red"}}, "COM215", "unknown value Colour"},
        {"COM216", "/dev/null", {{"Vendor", "xyz"}}, "COM216", "bad value Vendor"},
        {"COM217", "/dev/zero", {{"Kind", "5"}}, "COM217", "Kind needs a Serial"},
    };
    // The path is mapped for every row, but an identity is written only for numbers from 1 to 255,
    // so no identity key is requested for COM0 or COM256.
    for (const auto& entry : bad) {
        Map(entry.name, entry.key);
        int port = 0;
        if (std::sscanf(entry.name, "COM%d", &port) == 1 && port >= 1 && port <= 255)
            Declare(port, entry.identity);
    }

    std::vector<SSerInfo> list;
    EnumSerialPorts(list);

    const auto listed = [&](int port) {
        return std::any_of(list.begin(), list.end(), [&](const SSerInfo& s) { return s.nComNumber == port; });
    };
    EXPECT_TRUE(listed(205) && listed(206) && listed(207));
    EXPECT_EQ(GetComDevicePath(205), a.SlavePath());
    EXPECT_EQ(GetComDevicePath(206), b.SlavePath());
    EXPECT_EQ(GetPortField(205, &SPortInfo::nVendorId), 0x0403);
    EXPECT_EQ(GetPortField(205, &SPortInfo::nProductId), 0x6015);
    EXPECT_EQ(GetPortSerial(205), "FTGOOD01");
    EXPECT_EQ(GetRegPortType(205, -202, 10), 10) << "the declared kind is remembered";
    EXPECT_EQ(GetPortField(206, &SPortInfo::nVendorId), 0) << "no identity declared: no USB identity";
    EXPECT_EQ(GetPortSerial(206), "");
    EXPECT_EQ(GetPortField(207, &SPortInfo::nVendorId), 0x0403);

    const std::string traced = Traces();
    const std::string logged = EventLog();
    for (const auto& entry : bad) {
        SCOPED_TRACE(entry.name);
        // The added space ends the number, so a longer number that begins with the same digits
        // cannot satisfy the search.
        EXPECT_NE(traced.find(std::string(entry.refused) + " "), std::string::npos);
        EXPECT_NE(traced.find(entry.why), std::string::npos);
        EXPECT_NE(logged.find(std::string(entry.refused) + " "), std::string::npos);
    }
    // Refused entries name no device; an entry whose identity was refused keeps its path.
    for (int port : {211, 212, 213, 214})
        EXPECT_EQ(GetComDevicePath(port), "") << port;
    // A bad identity costs the entry only its identity: COM216 still resolves to its device, while
    // its vendor stays 0.
    EXPECT_EQ(GetComDevicePath(216), "/dev/null");
    EXPECT_EQ(GetPortField(216, &SPortInfo::nVendorId), 0);
}

// The search on a declared pseudo-terminal (COM200, test number 125 of the interleaved order).
class DeclaredSearchTest : public DeclaredPortsTest {
protected:
    CBreakRouter breaks;
    CThreadClock clock;
    std::unique_ptr<CProgramClockScope> clockScope;
    // Raised by the hooks below, so a test can tell how far the search got: whether it tried to
    // acquire an adapter, and which kind of thread it asked for.
    std::atomic<int> adapters{0}, receivers{0}, acquires{0};

    // The base part runs first. The test counter is then set to 124, one before the number of
    // COM200, so a single call of the search function reaches that port.
    void SetUp() override {
        DeclaredPortsTest::SetUp();
        g_breaks = &breaks;
        clockScope = std::make_unique<CProgramClockScope>(clock);
        gTVS.nMaxPort = 255;
        gTVS.nNextPortTest = 124;
        g_PortTimings.nByteReadCapMs = 0;
        g_PortTimings.nBlockReadCapMs = 0;
        // A wait in the port code moves this clock on by the requested milliseconds, so time
        // limits pass in program time.
        clock.Take(EWaiter::Port, [](int ms) { CThreadClock::Advance(ms); });
        SDetectionHooks hooks;
        // Counts the attempt and then calls the real function, so the 1-Wire exchange with the
        // simulated device still takes place.
        hooks.owAcquire = [this](int port, int profile) { return ++acquires, owAcquire(port, profile); };
        hooks.owGetErrorNum = [](int port) { return owGetErrorNum(port); };
        // Only counts the request and returns 1; no adapter thread is started. The GPS hook does
        // the same.
        hooks.StartTLNThread = [this](int) { return ++adapters, 1; };
        hooks.StartGPSThread = [this](int) { return ++receivers, 1; };
        SetDetectionHooks(hooks);
        SetPortUsed(200, true);
    }
    // Undoes SetUp before the base part runs. The hooks capture this fixture and g_breaks points
    // to one of its members, so neither may outlive the test.
    void TearDown() override {
        SetDetectionHooks({});
        CIrdaPort().CloseCOM(200);
        FreeAdapterNodes();
        g_breaks = nullptr;
        clockScope.reset();
        DeclaredPortsTest::TearDown();
    }
    // Refreshes the port list from the map and must run before the search. A failed ASSERT here
    // leaves only this helper; the test is marked as failed but goes on.
    void Enumerate() {
        std::vector<SSerInfo> list;
        EnumSerialPorts(list);
        ASSERT_TRUE(std::any_of(list.begin(), list.end(), [](const SSerInfo& s) { return s.nComNumber == 200; }));
    }
};

TEST_F(DeclaredSearchTest, OneWireAdapterBehindADeclaredFtdiConverterIsFound) {
    // The reader and the simulator are both built on the device, so it is declared first and
    // destroyed last.
    CPtyDevice device;
    CDeviceReads reads(device);
    SOneWire sim(device);
    Map("COM200", device.SlavePath());
    Declare(200, {{"Vendor", "0403"}, {"Product", "6001"}, {"Serial", "FTSIM001"}});
    Enumerate();
    // The return value is the number of the port that was tested, not a sign of success; the next
    // test also gets 200 where nothing is found.
    EXPECT_EQ(ComPortTestThreadFunction(), 200);
    EXPECT_EQ(GetPortType(200), PORT_DS9097U_9);
    EXPECT_EQ(gTVS.nTLNAdapters, 1);
    EXPECT_EQ(adapters.load(), 1);
}

// Both parts use COM200 without an identity, one after the other, so the second has to reset what
// the first search left behind.
TEST_F(DeclaredSearchTest, WithoutIdentityOnlyProbesThatNeedNoneFindTheirDevice) {
    {
        SCOPED_TRACE("1-Wire adapter");
        CPtyDevice device;
        CDeviceReads reads(device);
        SOneWire sim(device);
        Map("COM200", device.SlavePath());
        Enumerate();
        EXPECT_EQ(ComPortTestThreadFunction(), 200);
        EXPECT_EQ(GetPortType(200), PORT_NOTHING);
        EXPECT_EQ(acquires.load(), 0) << "the converter filter refuses a port without identity";
        EXPECT_EQ(gTVS.nTLNAdapters, 0);
        EXPECT_EQ(gTVS.nPortsEmpty.load(), 1);
    }
    {
        SCOPED_TRACE("NMEA receiver");
        CPtyDevice device;
        CDeviceReads reads(device);
        CStreamer receiver(device, "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
        Map("COM200", device.SlavePath());
        // The first search moved the counter on and left the type PORT_NOTHING. Setting back both
        // makes COM200 the next port again, with no earlier result.
        gTVS.nNextPortTest = 124;
        SetPortType(200, 0);
        Enumerate();
        EXPECT_EQ(ComPortTestThreadFunction(), 200);
        EXPECT_EQ(GetPortType(200), PORT_GPS);
        EXPECT_EQ(receivers.load(), 1);
        // Closes the port while its pseudo-terminal still exists, as the device is destroyed at
        // the end of this block and TearDown comes later.
        CIrdaPort().CloseCOM(200);
    }
}

} // namespace
