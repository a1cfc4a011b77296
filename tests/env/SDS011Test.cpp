// The fine-dust sensor: recorded frames through the frame check (tests/fixtures/sds011), and the
// sensor threads on pseudo-terminals: values stored, each sensor into its own record, a silent
// sensor's air row turning stale after four cycles and fresh again with the first good frame.
// Sensors found by the search one after the other: the records they take, the IDs of their rows
// in the live tree and what those rows store.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/codes/Columns.h"
#include "core/foundation/DeviceThreads.h"
#include "core/foundation/StopFlag.h"
#include "core/help/WinHelp.h"
#include "core/state/StaleRule.h"
#include "core/store/SharedMemory.h"
#include "core/store/Storage.h"
#include "core/store/StoreWriter.h"
#include "devtree/DeviceRoots.h"
#include "devtree/NodeKinds.h"
#include "grid/TabulorixTree.h"
#include "meters/line/AlertRecorder.h"
#include "phone/SDS011.h"
#include "ports/ComMap.h"
#include "ports/DetectionHooks.h"
#include "ports/DeviceProbes.h"
#include "ports/PortKeep.h"
#include "ports/PortRecords.h"
#include "sim/StoreSegments.h"
#include "values/DustRows.h"

namespace fs = std::filesystem;

namespace {

fs::path Fixtures() {
    return fs::path(TLN_SOURCE_DIR) / "tests" / "fixtures" / "sds011";
}

// Hex text to bytes; '#' comments to the end of the line.
std::vector<std::uint8_t> ReadHex(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::uint8_t> bytes;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        while (words >> word)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

std::string Describe(ESDS011Frame result, const SSDS011Values& v) {
    switch (result) {
    case ESDS011Frame::Ok:
        return "ok " + std::to_string(v.wPM25) + " " + std::to_string(v.wPM10);
    case ESDS011Frame::Short:
        return "short";
    case ESDS011Frame::BadFrame:
        return "bad-frame";
    case ESDS011Frame::BadChecksum:
        return "bad-checksum";
    }
    return "?";
}

TEST(SDS011Frame, RecordedFramesGiveTheirValues) {
    const std::vector<std::uint8_t> bytes = ReadHex(Fixtures() / "frames.hex");
    std::ifstream expected(Fixtures() / "frames.expected");
    std::vector<std::string> want;
    for (std::string line; std::getline(expected, line);)
        if (!line.empty() && line[0] != '#')
            want.push_back(line);
    ASSERT_EQ(bytes.size(), want.size() * SDS011_FRAME);
    for (std::size_t i = 0; i < want.size(); ++i) {
        SSDS011Values values;
        const auto frame = std::span<const std::uint8_t>(bytes).subspan(i * SDS011_FRAME, SDS011_FRAME);
        EXPECT_EQ(Describe(CheckSDS011Frame(frame, values), values), want[i]) << "frame " << i;
    }
    SSDS011Values values;
    EXPECT_EQ(CheckSDS011Frame(std::span<const std::uint8_t>(bytes).first(9), values), ESDS011Frame::Short);
}

// --- the threads ---

constexpr int kDustPort = 9;
// Two sensors' frames: PM2.5 123.6 and PM10 261.8 µg/m³ of sensor A160, PM2.5 12.3 and PM10 45.6
// µg/m³ of sensor 1234.
const std::string kFrame("\xAA\xC0\xD4\x04\x3A\x0A\xA1\x60\x1D\xAB", 10);
const std::string kOtherFrame("\xAA\xC0\x7B\x00\xC8\x01\x34\x12\x8A\xAB", 10);

bool WaitForSensor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int Age(int sensor) {
    return std::atomic_ref<std::int32_t>(gTVS.aAirNodes[sensor].nAge()).load();
}
int PM10(int sensor) {
    return std::atomic_ref<std::uint16_t>(gTVS.g_SDS011Sensors[sensor].wPM10).load();
}
int PM25(int sensor) {
    return std::atomic_ref<std::uint16_t>(gTVS.g_SDS011Sensors[sensor].wPM25).load();
}

// A sensor that sends its frame every 20 ms while it is on.
class CSensor {
public:
    explicit CSensor(std::string frame = kFrame)
        : m_frame(std::move(frame)), m_thread([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  if (m_on.load())
                      m_device.Send(m_frame);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    const std::string& Path() const { return m_device.SlavePath(); }
    void SetOn(bool on) { m_on = on; }

private:
    const std::string m_frame;
    CPtyDevice m_device;
    std::atomic<bool> m_on{true};
    std::jthread m_thread;
};

// Every test ends the sensor threads it started, also when it failed half-way.
class SDS011Thread : public ::testing::Test {
protected:
    void SetUp() override {
        // The threads' pauses (500 to 1800 ms) pass twenty times faster; the reads keep their
        // time-outs.
        env.Clock().Take(EWaiter::Port,
                         [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 20)); });
    }
    void TearDown() override {
        SetStop();
        JoinSDS011Threads();
    }
    // The sensor on port, entered into record slot as the hardware search does.
    static void EnterSensor(int slot, int port, const CSensor& sensor) {
        ASSERT_EQ(MapComPortPath(port, sensor.Path()), 1);
        SetPortUsed(port, true);
        gTVS.aPortInfo[port].nBaud = 9600;
        gTVS.g_SDS011Sensors[slot].nPort = port;
        ++gTVS.nAirSensors;
    }
    CPortTestEnv env;
};

TEST_F(SDS011Thread, StoresFramesAndAgesASilentSensor) {
    CSensor sensor;
    ASSERT_NO_FATAL_FAILURE(EnterSensor(0, kDustPort, sensor));

    ASSERT_EQ(StartSDS011Thread(0), 1);
    EXPECT_EQ(StartSDS011Thread(0), 0) << "a sensor's thread starts once";
    SSDS011Sensor& s = gTVS.g_SDS011Sensors[0];
    ASSERT_TRUE(WaitForSensor([] { return PM10(0) == 2618; }));
    EXPECT_EQ(PM25(0), 1236);
    EXPECT_EQ(std::atomic_ref<std::int32_t>(s.nBaud).load(), 9600);
    EXPECT_EQ(Age(0), 0);

    // Silent: one step per failed cycle; the row formatter shows it stale from 4 on.
    sensor.SetOn(false);
    ASSERT_TRUE(WaitForSensor([] { return Age(0) >= 4; }));
    std::atomic_ref<std::uint16_t>(s.wPM10).store(0);
    sensor.SetOn(true);
    ASSERT_TRUE(WaitForSensor([] { return Age(0) == 0 && PM10(0) == 2618; }));

    SetStop();
    JoinSDS011Threads();
    EXPECT_EQ(gTVS.nAirSensors, 0);
    EXPECT_NE(GetPortFlags(kDustPort) & PORTFLAG_THREAD_ENDED, 0u);
}

// Two sensors on two ports: each is read by a thread of its own into its own record, and ages its
// own channel record alone. The one that falls silent is lost once, at its stale point, and back
// once with its next frame; the other one is never lost.
TEST_F(SDS011Thread, EverySensorIsReadIntoItsOwnRecordAndLostAndBackOnItsOwn) {
    CAlertRecorder alerts;
    SetDeviceAlertSink(&alerts);
    struct SSinkBack { // the threads end before the recorder goes, also when the test fails
        ~SSinkBack() {
            SetStop();
            JoinSDS011Threads();
            SetDeviceAlertSink(nullptr);
        }
    } sinkBack;
    CSensor first(kFrame);
    CSensor second(kOtherFrame);
    ASSERT_NO_FATAL_FAILURE(EnterSensor(0, kDustPort, first));
    ASSERT_NO_FATAL_FAILURE(EnterSensor(1, kDustPort + 2, second));
    ASSERT_EQ(StartSDS011Thread(0), 1);
    ASSERT_EQ(StartSDS011Thread(1), 1);
    ASSERT_TRUE(WaitForSensor([] { return PM10(0) == 2618 && PM10(1) == 456; }));
    EXPECT_EQ(PM25(0), 1236);
    EXPECT_EQ(PM25(1), 123);

    second.SetOn(false);
    int ageWhenLost = 0;
    ASSERT_TRUE(WaitForSensor([&] {
        const bool lost = !alerts.Calls().empty(); // first: the age is stored before the loss is told
        ageWhenLost = Age(1);
        return lost;
    }));
    EXPECT_FALSE(FreshAt(ageWhenLost)) << "lost before its rows turned stale";
    ASSERT_TRUE(WaitForSensor([] { return Age(1) >= kStaleReads + 2; }));
    const std::string lost = "show 20918 2 15 " + std::to_string(kDustPort + 2);
    EXPECT_EQ(alerts.Calls(), std::vector<std::string>{lost}) << "lost once, the silent sensor alone";
    EXPECT_EQ(Age(0), 0) << "the first sensor aged with the second";
    EXPECT_EQ(PM10(0), 2618);

    second.SetOn(true);
    ASSERT_TRUE(WaitForSensor([] { return Age(1) == 0; }));
    ASSERT_TRUE(WaitForSensor([&] { return alerts.Calls().size() >= 2; }));
    EXPECT_EQ(alerts.Calls(), (std::vector<std::string>{lost, "hide " + std::to_string(kDustPort + 2)}));

    SetStop();
    JoinSDS011Threads();
    EXPECT_EQ(gTVS.nAirSensors, 0);
    for (int port : {kDustPort, kDustPort + 2})
        EXPECT_NE(GetPortFlags(port) & PORTFLAG_THREAD_ENDED, 0u) << port;
}

// --- sensors found by the search, and the tree's rows over them ---

// A third sensor's frame: PM2.5 8.0 and PM10 16.0 µg/m³ of sensor 5678.
const std::string kThirdFrame("\xAA\xC0\x50\x00\xA0\x00\x78\x56\xBE\xAB", 10);
// The sensors are on converters without a serial number: their serial texts give them one ID.
constexpr const char* kPlainId = "000000000000DD";

// The live tree's Air root over the sensor records, built as F9 builds it, with the rows' stores
// in a data root of the test's own, and the refresh passes of its rows.
class CAirTree {
public:
    CAirTree() : m_dir(fs::temp_directory_path() / ("tln-env-air-" + std::to_string(getpid()))) {
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_dir.c_str());
        gTVS.nStorageDays = 7;
        SetSharedSegmentPrefix("envair" + std::to_string(getpid()) + "-");
        InstallNodeKindCatalogue();
        CDeviceTree(m_tree).InitColumns();
    }
    ~CAirTree() {
        m_tree.DeleteAll(); // the stores hand their files to the writer before the data root goes
        FlushStoreWrites();
        tlntest::RemoveOwnSharedSegments();
        SetSharedSegmentPrefix("");
        fs::remove_all(m_dir);
    }
    CAirTree(const CAirTree&) = delete;
    CAirTree& operator=(const CAirTree&) = delete;

    void Build() {
        m_tree.DeleteAll();
        m_air = CDeviceRoots(m_tree).InsertAirRoot(nullptr);
    }
    // A refresh pass over the rows, into the next ten-second slot of now (a slot of its own).
    void Pass() {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        if (m_slot < 0)
            m_slot = std::min((local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 10, kLastFirstSlot);
        else
            ++m_slot;
        ASSERT_NE(m_air, nullptr);
        UpdateAirRows(m_tree, m_air, 0, m_slot * 10);
    }
    // Each sensor's rows (in the tree's order) with what the last pass stored under them.
    struct SRows {
        std::string id;
        int pm10 = 0, pm25 = 0;
        bool operator==(const SRows&) const = default;
    };
    std::vector<SRows> Rows() const {
        std::vector<SRows> rows;
        const auto stored = [this](const CTreeItem* row) {
            const CStorage* store = row->GetInfo()->m_pStorage.get();
            return store ? store->MemFileGetValueAt(m_slot) : -1;
        };
        for (const auto& group : m_air->m_Children) {
            const std::string id = group->GetInfo()->GetSubItem(COL_ID - 1);
            EXPECT_EQ(group->m_Children.at(0)->GetInfo()->GetSubItem(COL_ID - 1), id) << "the PM2.5 row";
            rows.push_back({id, stored(group.get()), stored(group->m_Children.at(0).get())});
        }
        return rows;
    }

private:
    static constexpr int kLastFirstSlot = 8640 - 20; // room for the passes of a test before midnight
    fs::path m_dir;
    CTabulorixTree m_tree;
    CTreeItem* m_air = nullptr;
    int m_slot = -1;
};

std::ostream& operator<<(std::ostream& out, const CAirTree::SRows& r) {
    return out << r.id << " " << r.pm10 << "/" << r.pm25;
}

// The search finds the sensors: the real probe with the real thread start behind it.
class FoundSensors : public SDS011Thread {
protected:
    void SetUp() override {
        SDS011Thread::SetUp();
        SDetectionHooks hooks;
        hooks.StartSDS011Thread = StartSDS011Thread;
        SetDetectionHooks(hooks);
    }
    void TearDown() override {
        SDS011Thread::TearDown();
        SetDetectionHooks({});
    }
    // The sensor on port as the search meets it (its port open, its frame seen): the probe's
    // result.
    static int Find(int port, const CSensor& sensor) {
        EXPECT_EQ(MapComPortPath(port, sensor.Path()), 1);
        SetPortUsed(port, true);
        gTVS.aPortInfo[port].nBaud = 9600;
        EXPECT_EQ(CIrdaPort().OpenCOM(port, 9600, kSensorLineProfile), 1);
        return FindAndStartSDS011(port, 1, 11);
    }
    static constexpr int kSensorLineProfile = 17;
};

// A sensor found after the tree showed another one takes no ID the other one has, also on a lower
// COM number: the first one's rows keep their ID and store its readings alone, the newcomer's rows
// have an ID of their own.
TEST_F(FoundSensors, ASensorFoundLaterOnALowerComNumberTakesNoIdOfAnother) {
    CSensor first(kFrame);
    CSensor later(kOtherFrame);
    CAirTree tree;
    ASSERT_EQ(Find(kDustPort + 2, first), 1);
    ASSERT_TRUE(WaitForSensor([] { return PM10(0) == 2618; }));
    tree.Build();
    ASSERT_NO_FATAL_FAILURE(tree.Pass());
    EXPECT_EQ(tree.Rows(), (std::vector<CAirTree::SRows>{{kPlainId, 2618, 1236}}));

    ASSERT_EQ(Find(kDustPort, later), 1);
    ASSERT_TRUE(WaitForSensor([] { return PM10(1) == 456; }));
    tree.Build();
    ASSERT_NO_FATAL_FAILURE(tree.Pass());
    EXPECT_EQ(tree.Rows(), (std::vector<CAirTree::SRows>{{kPlainId, 2618, 1236}, {"000900000000DD", 456, 123}}));
}

// One sensor's port leaves use, then another sensor is found: the newcomer takes a record without
// a running thread and gets a thread of its own; the sensor that runs keeps its record, its rows'
// ID and its readings; the rows of the one that left store nothing more.
TEST_F(FoundSensors, ASensorFoundAfterAnotherLeftTakesAFreeRecordAndAThread) {
    CSensor leaving(kFrame);
    CSensor staying(kOtherFrame);
    CSensor newcomer(kThirdFrame);
    CAirTree tree;
    ASSERT_EQ(Find(kDustPort, leaving), 1);
    ASSERT_EQ(Find(kDustPort + 2, staying), 1);
    ASSERT_TRUE(WaitForSensor([] { return PM10(0) == 2618 && PM10(1) == 456; }));
    tree.Build();
    ASSERT_NO_FATAL_FAILURE(tree.Pass());
    const CAirTree::SRows stayingRows{"000B00000000DD", 456, 123};
    EXPECT_EQ(tree.Rows(), (std::vector<CAirTree::SRows>{{kPlainId, 2618, 1236}, stayingRows}));

    SetPortUsed(kDustPort, false);
    ASSERT_TRUE(WaitForSensor([] { return std::atomic_ref<std::int32_t>(gTVS.nAirSensors).load() == 1; }));
    EXPECT_EQ(Find(kDustPort + 4, newcomer), 1) << "the newcomer got a thread";
    EXPECT_EQ(gTVS.g_SDS011Sensors[1].nPort, kDustPort + 2) << "the running sensor's record";
    ASSERT_TRUE(WaitForSensor([] { return PM10(2) == 160; }, std::chrono::seconds(20)))
        << "the newcomer's record is read";
    EXPECT_EQ(PM10(1), 456) << "the running sensor's record";
    ASSERT_NO_FATAL_FAILURE(tree.Pass());
    EXPECT_EQ(tree.Rows(), (std::vector<CAirTree::SRows>{{kPlainId, 0, 0}, stayingRows}));

    tree.Build();
    ASSERT_NO_FATAL_FAILURE(tree.Pass());
    EXPECT_EQ(tree.Rows(), (std::vector<CAirTree::SRows>{{kPlainId, 0, 0}, stayingRows, {"000D00000000DD", 160, 80}}));
}

// A sensor whose thread cannot be created holds neither its record nor the sensor count nor its
// port: the next one found (in the next free record) gets its thread.
TEST_F(FoundSensors, ASensorWhoseThreadCannotBeCreatedLeavesItsRecordFree) {
    CSensor refused(kFrame);
    CSensor next(kOtherFrame);
    DeviceThreads().SetStartRefusal([](const std::string&) { return true; });
    const int found = Find(kDustPort, refused);
    DeviceThreads().SetStartRefusal(nullptr);
    refused.SetOn(false); // nobody reads it: its frames would fill the line
    EXPECT_EQ(found, 0) << "no thread, yet reported as started";
    EXPECT_EQ(std::atomic_ref<std::int32_t>(gTVS.nAirSensors).load(), 0) << "a sensor counted without its thread";
    EXPECT_EQ(gTVS.g_SDS011Sensors[0].bThreadStarted, 0) << "the record stays taken";
    EXPECT_FALSE(IsPortKept(kDustPort)) << "the port stays held";

    ASSERT_EQ(Find(kDustPort + 2, next), 1);
    ASSERT_TRUE(WaitForSensor([] { return PM10(1) == 456; })) << "the next sensor is read";
}

TEST_F(SDS011Thread, StartRefusals) {
    EXPECT_EQ(StartSDS011Thread(0), 0) << "no sensor counted";
    gTVS.nAirSensors = 1;
    EXPECT_EQ(StartSDS011Thread(-1), 0);
    EXPECT_EQ(StartSDS011Thread(8), 0);
}

} // namespace
