// The fine-dust sensor: recorded frames through the frame check (tests/fixtures/sds011), and the
// sensor thread on a pseudo-terminal: values stored, a silent sensor's air row turning stale
// after four cycles and fresh again with the first good frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/foundation/StopFlag.h"
#include "phone/SDS011.h"
#include "ports/ComMap.h"
#include "ports/PortRecords.h"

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

// --- the thread ---

constexpr int kDustPort = 9;
const std::string kFrame("\xAA\xC0\xD4\x04\x3A\x0A\xA1\x60\x1D\xAB", 10);

bool WaitForSensor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int Age() {
    return std::atomic_ref<std::int32_t>(gTVS.aAirNodes[0].nAge()).load();
}

// A sensor that sends a frame every 20 ms while it is on.
class CSensor {
public:
    CSensor()
        : m_thread([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  if (m_on.load())
                      m_device.Send(kFrame);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    const std::string& Path() const { return m_device.SlavePath(); }
    void SetOn(bool on) { m_on = on; }

private:
    CPtyDevice m_device;
    std::atomic<bool> m_on{true};
    std::jthread m_thread;
};

// Every test ends the sensor thread it started, also when it failed half-way.
class SDS011Thread : public ::testing::Test {
protected:
    void TearDown() override {
        SetStop();
        JoinSDS011Thread();
    }
    CPortTestEnv env;
};

TEST_F(SDS011Thread, StoresFramesAndAgesASilentSensor) {
    // The thread's pauses (500 to 1800 ms) pass twenty times faster; the reads keep their
    // time-outs.
    env.Clock().Take(EWaiter::Port, [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 20)); });
    CSensor sensor;
    ASSERT_EQ(MapComPortPath(kDustPort, sensor.Path()), 1);
    SetPortUsed(kDustPort, true);
    gTVS.aPortInfo[kDustPort].nBaud = 9600;
    gTVS.g_SDS011Sensors[0].nPort = kDustPort;
    gTVS.g_SDS011Sensors[1].nPort = kDustPort + 1;
    gTVS.nAirSensors = 2;

    ASSERT_EQ(StartSDS011Thread(0), 1);
    EXPECT_EQ(StartSDS011Thread(1), 0) << "one fine-dust thread per process";
    SSDS011Sensor& s = gTVS.g_SDS011Sensors[0];
    ASSERT_TRUE(WaitForSensor([&] { return std::atomic_ref<std::uint16_t>(s.wPM10).load() == 2618; }));
    EXPECT_EQ(std::atomic_ref<std::uint16_t>(s.wPM25).load(), 1236);
    EXPECT_EQ(std::atomic_ref<std::int32_t>(s.nBaud).load(), 9600);
    EXPECT_EQ(Age(), 0);

    // Silent: one step per failed cycle; the row formatter shows it stale from 4 on.
    sensor.SetOn(false);
    ASSERT_TRUE(WaitForSensor([] { return Age() >= 4; }));
    std::atomic_ref<std::uint16_t>(s.wPM10).store(0);
    sensor.SetOn(true);
    ASSERT_TRUE(WaitForSensor([&] { return Age() == 0 && std::atomic_ref<std::uint16_t>(s.wPM10).load() == 2618; }));

    SetStop();
    JoinSDS011Thread();
    EXPECT_EQ(gTVS.nAirSensors, 1);
    EXPECT_NE(GetPortFlags(kDustPort) & PORTFLAG_THREAD_ENDED, 0u);
}

TEST_F(SDS011Thread, StartRefusals) {
    EXPECT_EQ(StartSDS011Thread(0), 0) << "no sensor counted";
    gTVS.nAirSensors = 1;
    EXPECT_EQ(StartSDS011Thread(8), 0);
    SetOption(OPT_FINE_DUST_STARTED);
    EXPECT_EQ(StartSDS011Thread(0), 0);
}

} // namespace
