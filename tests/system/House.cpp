#include "House.h"

#include <modbus.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <termios.h>
#include <unistd.h>

#include "NmeaLine.h"
#include "sim/HexFixture.h"

namespace tlnsys {

namespace {

// A pseudo-terminal does not carry a break, and the program sends one before it takes the
// adapter: the break resets the chip, which then takes the timing byte 0xC1 without an answer.
// The host sends that byte alone after a quiet line (it waits 50 ms after the break); in running
// operation its resets carry the speed bits (0xC5), so a lone 0xC1 after a pause stands for the
// break here.
void AttachWithBreaks(CSimDS2480B& chip, CPtyDevice& device) {
    device.Script().SetResponder([&chip, last = std::chrono::steady_clock::time_point{}](
                                     std::string_view pending, std::size_t& consumed) mutable {
        const auto now = std::chrono::steady_clock::now();
        if (pending == "\xC1" && now - last >= std::chrono::milliseconds(30))
            chip.Break();
        last = now;
        consumed = pending.size();
        return chip.Feed(pending);
    });
}

} // namespace

CThermometerOnClock::CThermometerOnClock(CSimDS18B20& thermometer, const IClock& clock,
                                         std::function<double(std::time_t)> celsiusAt)
    : m_follower([&thermometer, &clock, celsiusAt = std::move(celsiusAt)](std::stop_token stop) {
          std::mutex idle;
          std::condition_variable_any tick;
          while (!stop.stop_requested()) {
              thermometer.SetTemperature(celsiusAt(clock.Now()));
              std::unique_lock lock(idle);
              tick.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
          }
      }) {}

bool SetTemperatureTakenUp(CSimDS18B20& thermometer, double celsius, std::chrono::seconds limit) {
    thermometer.SetTemperature(celsius);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (thermometer.ReadsOfSetTemperature() < 2) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the program's read cycle
    }
    return true;
}

bool WaitForListPageWithinReads(const CServiceHome& home, const CSimDS18B20& thermometer, int reads,
                                const std::function<bool(const std::string&)>& ok, std::string* last,
                                std::chrono::seconds hangLimit) {
    // The count is taken before each page is asked for: a read that comes while the page is on
    // its way may not be in it yet.
    const int readsAtStart = thermometer.ReadsOfSetTemperature();
    int readsBefore = readsAtStart;
    bool shown = false;
    home.WaitForListPage(
        [&](const std::string& body) {
            shown = ok(body);
            if (shown || readsBefore - readsAtStart >= reads)
                return true;
            readsBefore = thermometer.ReadsOfSetTemperature();
            return false;
        },
        hangLimit, last);
    return shown;
}

bool StepUntilReadCycleShows(CClockSteps& clock, CSimDS18B20& thermometer, double celsius,
                             const std::function<bool()>& ok, std::chrono::seconds stall, std::string* pWhy) {
    thermometer.SetTemperature(celsius);
    int reads = 0;
    auto end = std::chrono::steady_clock::now() + stall;
    bool shown = false;
    // StepUntil's own limit is only a backstop: the wait ends by the stall.
    const bool stepped = clock.StepUntil(
        [&] {
            shown = ok();
            if (const int now = thermometer.ReadsOfSetTemperature(); now > reads && reads < 3) {
                reads = std::min(now, 3);
                end = std::chrono::steady_clock::now() + stall;
            }
            return shown || std::chrono::steady_clock::now() >= end;
        },
        std::chrono::hours(1));
    if (pWhy && !shown)
        *pWhy = !stepped ? clock.LastError()
                         : "not shown " + std::to_string(stall.count()) + " s after the thermometer's read " +
                               std::to_string(reads) + " at that temperature";
    return shown;
}

bool StartSteppedUntil(CServiceHome& home, CClockSteps& clock,
                       const std::function<bool(const std::string& page)>& shows, std::chrono::seconds limit,
                       std::string* pPage, std::vector<std::string> env) {
    for (std::string& e : clock.Environment())
        env.push_back(std::move(e));
    env.push_back("TZ=UTC");
    if (!home.Start(kSearchLimit, std::move(env)))
        return false;
    std::string page;
    const bool shown = clock.StepUntil(
        [&] {
            page = home.Get("/").body;
            return shows(page);
        },
        limit);
    if (pPage)
        *pPage = page;
    return shown;
}

std::string ListValueText(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string t = text;
    t.erase(t.find_last_not_of('0') + 1);
    if (!t.empty() && t.back() == '.')
        t.pop_back();
    return t;
}

std::string LinkedValue(const std::string& page, const std::string& key) {
    const std::string anchor = "?T=" + key + "'";
    const auto at = page.find(anchor);
    if (at == std::string::npos)
        return {};
    const auto start = page.find('>', at);
    const auto end = page.find('<', start);
    return start == std::string::npos || end == std::string::npos ? std::string()
                                                                  : page.substr(start + 1, end - start - 1);
}

std::string LinkedValueWhere(const std::string& page, const std::function<bool(std::string_view key)>& match) {
    for (auto at = page.find("?T="); at != std::string::npos; at = page.find("?T=", at + 3)) {
        const auto keyEnd = page.find('\'', at);
        if (keyEnd == std::string::npos)
            break;
        const std::string key = page.substr(at + 3, keyEnd - at - 3);
        if (match(key))
            return LinkedValue(page, key);
    }
    return {};
}

std::string MeterRegisterKind(int reg) {
    char kind[16];
    std::snprintf(kind, sizeof kind, "%06X", 0x2000F8 + reg * 0x100);
    return kind;
}

std::string MeterRegister(const std::string& page, const std::string& meterId, int reg) {
    const std::string start =
        meterId.substr(meterId.size() > 8 ? meterId.size() - 8 : 0) + MeterRegisterKind(reg) + "_";
    return LinkedValueWhere(page, [&](std::string_view key) { return key.starts_with(start); });
}

std::string NamedValue(const std::string& page, const std::string& name) {
    const auto at = page.find(">" + name + "</td>");
    if (at == std::string::npos)
        return {};
    const auto cell = page.find("<td", at + name.size());
    const auto end = page.find("</td>", cell);
    if (cell == std::string::npos || end == std::string::npos)
        return {};
    // The cell's text without its tags (a value may be a link).
    std::string text;
    bool inTag = true; // the cell's own <td ...>
    for (auto i = cell; i < end; ++i) {
        if (page[i] == '<')
            inTag = true;
        else if (page[i] == '>')
            inTag = false;
        else if (!inTag)
            text += page[i];
    }
    return text;
}

COneWireCorner::COneWireCorner() {
    m_thermometer = m_bus.Add<CSimDS18B20>(0x0000'0000'1001);
    m_thermometer->SetTemperature(kCelsius);
    m_humidity = m_bus.Add<CSimDS2438>(0x0000'0000'2001);
    m_humidity->SetTemperatureBytes(0x80, 0x16); // 22.5 °C
    m_humidity->SetVoltages(500, 200);           // 5.00 V supply, 2.00 V at the sensor
    m_counter = m_bus.Add<CSimDS2423>(0x0000'0000'3001);
    m_counter->SetCounter(14, 1234);
    m_counter->SetCounter(15, 77);
    m_switch = m_bus.Add<CSimDS2408>(0x0000'0000'4001);
    m_dualSwitch = m_bus.Add<CSimDS2413>(0x0000'0000'5001);
    AttachWithBreaks(m_chip, m_device);
}

void COneWireCorner::Unplug() {
    m_chip.SetSilent(true);
}

void COneWireCorner::Replug() {
    m_chip.SetSilent(false);
}

std::string NmeaSentence(const std::string& body) {
    return NmeaLine(body) + "\r\n";
}

namespace {

// Degrees as NMEA writes them: whole degrees (width digits), then minutes with four decimals.
std::string NmeaAngle(double degrees, int width) {
    const int whole = static_cast<int>(degrees);
    char text[32];
    std::snprintf(text, sizeof text, "%0*d%07.4f", width, whole, (degrees - whole) * 60.0);
    return text;
}

} // namespace

CPushingDevice::CPushingDevice(std::function<std::string()> next, std::chrono::milliseconds period) {
    m_sender = std::jthread([this, next = std::move(next), period](std::stop_token stop) {
        std::mutex idle;
        std::condition_variable_any tick;
        while (!stop.stop_requested()) {
            {
                std::lock_guard plug(m_plug);
                m_device.Send(next()); // nothing while unplugged
            }
            // The device's own clock, not a wait for the host.
            std::unique_lock lock(idle);
            tick.wait_for(lock, stop, period, [] { return false; });
        }
    });
}

void CPushingDevice::Unplug() {
    std::lock_guard plug(m_plug);
    m_device.PullOut();
}

bool CPushingDevice::Replug(std::chrono::steady_clock::duration limit) {
    std::lock_guard plug(m_plug);
    return m_device.PlugIn(limit);
}

bool ConfigureReceiver(CServiceHome& home, int com, const std::string& path) {
    return home.MapCom(com, path) && home.Preset("Application", "GPS_Fixed", "1") &&
           home.Preset("Application", "GPS_Port", std::to_string(com)) &&
           home.Preset("Application", "GPS_Baud", "4800");
}

namespace {

// The sentences of a log grouped by second: each group starts at an RMC sentence, with CR LF
// after every sentence.
std::vector<std::string> LogSeconds(const std::string& fixture) {
    std::ifstream in(std::string(TLN_SOURCE_DIR) + "/tests/fixtures/" + fixture, std::ios::binary);
    std::vector<std::string> seconds;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (seconds.empty() || line.rfind("$GPRMC", 0) == 0)
            seconds.emplace_back();
        seconds.back() += line + "\r\n";
    }
    return seconds;
}

} // namespace

CNmeaLogReceiver::CNmeaLogReceiver(const std::string& fixture) : m_seconds(LogSeconds(fixture)) {}

std::string CNmeaLogReceiver::NextSecond() {
    if (m_seconds.empty())
        return {};
    return m_seconds[m_next++ % m_seconds.size()];
}

void CNmeaReceiver::MoveTo(double latitude, double longitude, double altitude, int satellites) {
    std::lock_guard lock(m_lock);
    m_latitude = latitude;
    m_longitude = longitude;
    m_altitude = altitude;
    m_satellites = satellites;
}

void CNmeaReceiver::SetFix(bool fix) {
    std::lock_guard lock(m_lock);
    m_fix = fix;
}

void CNmeaReceiver::SendGga(bool send) {
    std::lock_guard lock(m_lock);
    m_gga = send;
}

void CFineDustSensor::Measure(int pm25, int pm10) {
    std::lock_guard lock(m_lock);
    m_pm25 = pm25;
    m_pm10 = pm10;
}

void CFineDustSensor::Silence(bool silent) {
    std::lock_guard lock(m_lock);
    m_silent = silent;
}

std::string CFineDustSensor::Frame() const {
    std::lock_guard lock(m_lock);
    if (m_silent)
        return {};
    // Head, command, PM2.5 and PM10 low byte first, the sensor id low byte first, the sum of the
    // six data bytes, tail.
    std::string frame{'\xAA',
                      '\xC0',
                      static_cast<char>(m_pm25 & 0xFF),
                      static_cast<char>(m_pm25 >> 8),
                      static_cast<char>(m_pm10 & 0xFF),
                      static_cast<char>(m_pm10 >> 8),
                      static_cast<char>(m_sensorId & 0xFF),
                      static_cast<char>((m_sensorId >> 8) & 0xFF)};
    unsigned sum = 0;
    for (std::size_t i = 2; i < frame.size(); ++i)
        sum += static_cast<unsigned char>(frame[i]);
    frame += static_cast<char>(sum & 0xFF);
    frame += '\xAB';
    return frame;
}

CSmlPushingMeter::CSmlPushingMeter() : m_file(FixtureBytes("sml-decode/open-getlist-close.hex")) {}

namespace {

// A mode-C meter's configuration from a captured readout: its first line is the identification,
// the lines after the blank line the data of the block.
CModeCMeterSim::SConfig ModeCReadout(const std::string& relative) {
    std::ifstream in(std::string(TLN_SOURCE_DIR) + "/tests/fixtures/" + relative, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto identEnd = text.find("\r\n");
    const auto dataStart = text.find("\r\n\r\n");
    CModeCMeterSim::SConfig config;
    if (identEnd == std::string::npos || dataStart == std::string::npos)
        return config;
    config.ident = text.substr(0, identEnd + 2);
    config.block = ModeCBlock(text.substr(dataStart + 4));
    return config;
}

} // namespace

CModeCMeter::CModeCMeter() : m_meter(m_device, ModeCReadout("iec62056/modec-three-phase.txt")) {}

CTextPushingMeter::CTextPushingMeter() {
    std::ifstream in(std::string(TLN_SOURCE_DIR) + "/tests/fixtures/iec62056/push-three-phase.txt", std::ios::binary);
    m_telegram.assign(std::istreambuf_iterator<char>(in), {});
}

CModbusMeter::CModbusMeter() {
    // Input registers as the meter's own frames address them.
    m_meter.SetRegister(kPowerRegister, kPowerW);
    m_meter.SetRegister(16, kVolts);
    m_meter.SetRegister(88, kAmperes);
    m_meter.SetRegister(78, kHertz);
    m_meter.SetRegister(2034, kEnergyKWh);
    m_meter.Attach(m_device.Script());
}

bool CModbusMeter::SetPowerTakenUp(float watts, std::chrono::seconds limit) {
    const int before = m_meter.Answered(kPowerRegister);
    m_meter.SetRegister(kPowerRegister, watts);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (m_meter.Answered(kPowerRegister) < before + 2) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the program's poll of the bus
    }
    return true;
}

namespace {

// Holding and input registers 0..399 (the input energy registers 342 and 344 included).
constexpr int kLibMeterRegisters = 400;
// A request on the line comes whole; bytes that stop for longer are line noise, not a frame.
constexpr int kLibMeterByteTimeoutUs = 100000;

void PutFloat(std::uint16_t* table, int address, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    table[address] = static_cast<std::uint16_t>(bits >> 16);
    table[address + 1] = static_cast<std::uint16_t>(bits);
}

// libmodbus's RTU server as slave 1. Its context never opens a device: it reads and writes the
// pseudo-terminal's master side, which stays ours.
modbus_t* ServerContext(int master) {
    modbus_t* ctx = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    modbus_set_slave(ctx, 1);
    modbus_set_socket(ctx, master);
    modbus_set_byte_timeout(ctx, 0, kLibMeterByteTimeoutUs);
    // A frame with a bad check sum: the rest of the line is dropped, as a meter resynchronises.
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_PROTOCOL);
    return ctx;
}

} // namespace

CModbusLibMeter::CModbusLibMeter() {
    m_map = modbus_mapping_new(0, 0, kLibMeterRegisters, kLibMeterRegisters);
    PutFloat(m_map->tab_registers, 12, kHertz);
    PutFloat(m_map->tab_input_registers, 0, kVolts);
    PutFloat(m_map->tab_input_registers, 6, kAmperes);
    PutFloat(m_map->tab_input_registers, 12, kPowerL1W);
    PutFloat(m_map->tab_input_registers, kPowerRegister, kPowerW);
    PutFloat(m_map->tab_input_registers, 62, kPowerFactor);
    PutFloat(m_map->tab_input_registers, 70, kHertz);
    PutFloat(m_map->tab_input_registers, 342, kEnergyKWh);
    PutFloat(m_map->tab_input_registers, 344, kReactiveKvarh);

    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        return;
    termios raw{};
    tcgetattr(m_master, &raw);
    cfmakeraw(&raw);
    tcsetattr(m_master, TCSANOW, &raw);
    m_slavePath = name;
    m_ctx = ServerContext(m_master);
    m_server = std::jthread([this](std::stop_token stop) { Serve(stop); });
}

CModbusLibMeter::~CModbusLibMeter() {
    m_server.request_stop();
    if (m_server.joinable())
        m_server.join();
    if (m_ctx)
        modbus_free(m_ctx);
    modbus_mapping_free(m_map);
    if (m_master >= 0)
        close(m_master);
    if (m_slave >= 0)
        close(m_slave);
}

void CModbusLibMeter::SetInput(int address, float value) {
    std::lock_guard lock(m_lock);
    if (address >= 0 && address + 1 < kLibMeterRegisters)
        PutFloat(m_map->tab_input_registers, address, value);
}

int CModbusLibMeter::Answered() const {
    std::lock_guard lock(m_lock);
    return m_answered;
}

// libmodbus frames the requests: it ignores those of other slaves, drops a frame whose bytes
// stop coming, and answers function 03 and 04 from the maps (an exception outside them). What
// the program's other probes send on the line is noise to it, as to a meter.
//
// After a request for another slave the server takes the next frame for that slave's answer and
// ignores it, as on a line where every slave answers. On this line no other slave answers, and
// noise may look like such a request; a frame starts after a quiet line (RTU's silence between
// frames), so the server starts afresh then.
void CModbusLibMeter::Serve(std::stop_token stop) {
    std::uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
    bool quiet = false;
    while (!stop.stop_requested()) {
        // Waits for the first byte here, so that a stop is seen within a poll.
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
            quiet = true;
            continue;
        }
        if (quiet && m_ctx) {
            modbus_free(m_ctx);
            m_ctx = ServerContext(m_master);
            quiet = false;
        }
        const int length = modbus_receive(m_ctx, request);
        if (length <= 0)
            continue;
        std::lock_guard lock(m_lock);
        if (modbus_reply(m_ctx, request, length, m_map) > 0)
            ++m_answered;
    }
}

std::string CNmeaReceiver::Sentences() const {
    std::lock_guard lock(m_lock);
    if (!m_fix)
        return kNoFixRmc + "\r\n" + kNoFixGga + "\r\n" + kNoFixGsa + "\r\n";
    const std::string lat = NmeaAngle(m_latitude, 2) + ",N";
    const std::string lon = NmeaAngle(m_longitude, 3) + ",E";
    char altitude[32];
    std::snprintf(altitude, sizeof altitude, "%.1f", m_altitude);
    char satellites[8];
    std::snprintf(satellites, sizeof satellites, "%02d", m_satellites);
    const std::string rmc = NmeaSentence("GPRMC,123519,A," + lat + "," + lon + ",022.4,084.4,230394,003.1,W");
    if (!m_gga)
        return rmc;
    return rmc +
           NmeaSentence("GPGGA,123519," + lat + "," + lon + ",1," + satellites + ",0.9," + altitude + ",M,46.9,M,,");
}

double HeaderNumber(const std::string& path, int offset) {
    std::ifstream in(path, std::ios::binary);
    char bytes[8] = {};
    in.seekg(offset);
    in.read(bytes, sizeof bytes);
    double v = 0;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

} // namespace tlnsys
