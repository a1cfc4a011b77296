#pragma once
// The simulated house: the devices of tests/sim on pseudo-terminals, running in the test process
// for as long as the object lives.

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ClockSteps.h"
#include "ServiceUnderTest.h"
#include "core/foundation/Clock.h"
#include "sim/ModeCMeterSim.h"
#include "sim/PtyDevice.h"
#include "sim/SimDS2480B.h"
#include "sim/SimOwBus.h"
#include "sim/SimOwSwitches.h"
#include "sim/SimOwThermo.h"
#include "sim/SimRS485Meters.h"

struct _modbus;
struct _modbus_mapping_t;

namespace tlnsys {

// The converter identity of the adapter's port, with the port kind the search takes for granted.
inline constexpr SComIdentity kOneWireConverter{"0403", "6001", "FTOW0001", "5"};
// A start with a serial port to search: the search passes the line tests and the meter waits
// before it reaches the 1-Wire probe (about 50 s under the sanitizers).
inline constexpr std::chrono::seconds kSearchLimit{150};

// A value as the list page shows it: four decimals at most (two for the meter register rows),
// trailing zeros and a bare point dropped ("21.5", "23", "11.5167").
std::string ListValueText(double value, int decimals = 4);
// The value cell of a row of the list page that links to its chart, by the row's key (ROM id and
// row index, "00000000100128_01"); "" when the page has no such row.
std::string LinkedValue(const std::string& page, const std::string& key);
// The value cell of the first row of the list page whose chart key (ROM or meter id, kind,
// "_", row text) matches; "" when none does.
std::string LinkedValueWhere(const std::string& page, const std::function<bool(std::string_view key)>& match);
// Starts the service on the stepped clock where it stands (TZ=UTC, the day's slots in UTC as the
// tests read them; env adds to the environment) and passes at that time (steps of 0 s) until the
// list page satisfies shows. False when it did not start, a step was not taken or the page did
// not show it within the limit; *pPage gets the page last read.
bool StartSteppedUntil(CServiceHome& home, CClockSteps& clock,
                       const std::function<bool(const std::string& page)>& shows, std::chrono::seconds limit,
                       std::string* pPage = nullptr, std::vector<std::string> env = {});
// The kind code of an electricity meter's register rows and files (0x2000F8 + register * 0x100),
// six hex digits.
std::string MeterRegisterKind(int reg);
// The value of an electricity meter's register row: its chart key starts with the last eight
// characters of the meter id and the register's kind code (0x2000F8 + register * 0x100).
std::string MeterRegister(const std::string& page, const std::string& meterId, int reg);
// The value cell of the first row of that name ("" when none). The page is ISO-8859-1: a name
// with umlauts is given in that code.
std::string NamedValue(const std::string& page, const std::string& name);

// A serial 1-Wire adapter (DS2480B behind an FTDI converter) with a thermometer, a humidity
// sensor (DS2438), a counter (DS2423), an eight-channel switch (DS2408) and a dual switch
// (DS2413) on its bus.
class COneWireCorner {
public:
    COneWireCorner();

    const std::string& Path() const { return m_device.SlavePath(); }
    CSimOwBus& Bus() { return m_bus; }
    CSimDS18B20& Thermometer() { return *m_thermometer; }
    CSimDS2423& Counter() { return *m_counter; }
    CSimDS2408& Switch() { return *m_switch; }
    CSimDS2413& DualSwitch() { return *m_dualSwitch; }

    // The adapter stops answering (the converter stays: the port path is kept in the settings and
    // a new pseudo-terminal would have another) and answers again.
    void Unplug();
    void Replug();
    // The converter is pulled out (its terminal goes away) and plugged in again under the same
    // path (see CPtyDevice::PullOut).
    void PullConverter() { m_device.PullOut(); }
    bool PlugConverterIn(std::chrono::steady_clock::duration limit) { return m_device.PlugIn(limit); }

    static constexpr double kCelsius = 21.5;

private:
    CSimOwBus m_bus;
    CSimDS2480B m_chip{m_bus};
    CPtyDevice m_device; // after the chip: its thread ends before the chip goes
    CSimDS18B20* m_thermometer = nullptr;
    CSimDS2438* m_humidity = nullptr;
    CSimDS2423* m_counter = nullptr;
    CSimDS2408* m_switch = nullptr;
    CSimDS2413* m_dualSwitch = nullptr;
};

// Makes the corner's thermometer follow a clock: each tenth of a second of real time it takes the
// temperature the function gives for the clock's time (nothing waits for it).
class CThermometerOnClock {
public:
    CThermometerOnClock(CSimDS18B20& thermometer, const IClock& clock, std::function<double(std::time_t)> celsiusAt);

private:
    std::jthread m_follower;
};

// Sets the thermometer's temperature and waits until the program has taken it up: a second
// scratchpad read of it came (the first one's value was handled before the next read cycle).
// False when that did not happen within the limit.
bool SetTemperatureTakenUp(CSimDS18B20& thermometer, double celsius,
                           std::chrono::seconds limit = std::chrono::seconds(60));

// Polls the list page until ok holds on its body while the program reads the thermometer; false
// when a page taken after `reads` more reads of the temperature last set (counted from the call)
// still does not show it, or when the program read too little of it within the hang limit (as
// long as a start may take: only a program that stopped reading crosses it). The program's
// read cycle sets the pace, not the machine's speed: the page refreshes from the rows once a
// second, and a read cycle of the 1-Wire corner takes longer.
bool WaitForListPageWithinReads(const CServiceHome& home, const CSimDS18B20& thermometer, int reads,
                                const std::function<bool(const std::string&)>& ok, std::string* last,
                                std::chrono::seconds hangLimit = kStartLimit);

// Passes at the time the clock stands at (steps of 0 s) until ok holds after one, waiting on the
// program's 1-Wire read cycle rather than on the clock: sets the thermometer to celsius (which
// restarts its count of reads at that temperature), and while that count is below three (taken
// up, then read once more a cycle later) each read gives the wait another `stall`. So a slow
// machine's slow read cycle is waited for, a stopped one fails after `stall`, and what ok asks
// for besides the thermometer gets at least `stall` after the thermometer's last counted read.
// False when ok did not hold in time or a step was not taken (the reason in *pWhy).
bool StepUntilReadCycleShows(CClockSteps& clock, CSimDS18B20& thermometer, double celsius,
                             const std::function<bool()>& ok, std::chrono::seconds stall, std::string* pWhy = nullptr);

// The key of the thermometer's row on the list page.
inline constexpr const char* kThermometerRow = "00000000100128_01";
// The ROM ids the list page shows for the devices of the corner (serial, then family code).
inline constexpr const char* kOneWireRomIds[] = {"00000000100128", "00000000200126", "0000000030011D", "00000000400129",
                                                 "0000000050013A"};

// A device on a pseudo-terminal that sends by itself on its own clock, whatever the host sends:
// what next() gives, once every period.
class CPushingDevice {
public:
    CPushingDevice(std::function<std::string()> next, std::chrono::milliseconds period);

    const std::string& Path() const { return m_device.SlavePath(); }

    // The converter is pulled out (its terminal goes away) and plugged in again under the same
    // path: see CPtyDevice. Nothing is sent meanwhile.
    void Unplug();
    bool Replug(std::chrono::steady_clock::duration limit);

private:
    std::mutex m_plug; // held while sending, and while the terminal goes or comes
    CPtyDevice m_device;
    std::jthread m_sender; // last: it ends before the device goes
};

// An NMEA receiver: an RMC and a GGA sentence of its position once a second, moving at 22.4
// knots; no GSA while it has a fix. Without a fix it sends the short sentences of a receiver that
// has none: RMC status V, GGA quality 0 with 0 satellites and a precision of 99.99, GSA fix mode 1,
// their position fields empty.
class CNmeaReceiver {
public:
    CNmeaReceiver() = default;

    const std::string& Path() const { return m_device.Path(); }
    // The position from the next second on (degrees north and east, metres, satellites used).
    void MoveTo(double latitude, double longitude, double altitude, int satellites);
    // Whether the receiver has a fix, from the next second on.
    void SetFix(bool fix);
    // Whether it sends its GGA sentence, from the next second on (without, only its RMC).
    void SendGga(bool send);
    // The receiver's converter is pulled out and plugged in again (see CPushingDevice).
    void Unplug() { m_device.Unplug(); }
    bool Replug(std::chrono::steady_clock::duration limit) { return m_device.Replug(limit); }

    static constexpr double kLatitude = 48.1173;
    static constexpr double kLongitude = 11.5166666667;
    static constexpr double kAltitude = 545.4;
    static constexpr int kSatellites = 8;

private:
    std::string Sentences() const;

    mutable std::mutex m_lock;
    double m_latitude = kLatitude, m_longitude = kLongitude, m_altitude = kAltitude;
    int m_satellites = kSatellites;
    bool m_fix = true;
    bool m_gga = true;
    CPushingDevice m_device{[this] { return Sentences(); }, std::chrono::seconds(1)};
};

// A receiver replaying a log of NMEA sentences (a file below tests/fixtures): the sentences of
// one second (from one RMC sentence to the next) once a second, from the log's first second to
// its last and then again.
class CNmeaLogReceiver {
public:
    explicit CNmeaLogReceiver(const std::string& fixture);

    const std::string& Path() const { return m_device.Path(); }

private:
    std::string NextSecond();

    const std::vector<std::string> m_seconds;
    std::size_t m_next = 0; // the sender's own
    CPushingDevice m_device{[this] { return NextSecond(); }, std::chrono::seconds(1)};
};

// The receiver on the pseudo-terminal at path on COM number com, set as a user sets a fixed
// receiver port in the options (4800 baud).
bool ConfigureReceiver(CServiceHome& home, int com, const std::string& path);
inline bool ConfigureReceiver(CServiceHome& home, int com, const CNmeaReceiver& receiver) {
    return ConfigureReceiver(home, com, receiver.Path());
}

// A fine-dust sensor (SDS011) on a USB serial adapter without a serial number: one measurement
// frame a second with PM2.5 and PM10 in tenths of a microgram per cubic metre and the sensor's
// id; it may fall silent with its adapter on the port.
class CFineDustSensor {
public:
    explicit CFineDustSensor(int sensorId = 0x60A1) : m_sensorId(sensorId) {}

    const std::string& Path() const { return m_device.Path(); }
    // The readings from the next frame on (tenths of a microgram per cubic metre).
    void Measure(int pm25, int pm10);
    // No frame from the next second on, or frames again.
    void Silence(bool silent);

    static constexpr int kPM25 = 124;
    static constexpr int kPM10 = 263;

private:
    std::string Frame() const;

    mutable std::mutex m_lock;
    const int m_sensorId;
    int m_pm25 = kPM25, m_pm10 = kPM10;
    bool m_silent = false;
    CPushingDevice m_device{[this] { return Frame(); }, std::chrono::seconds(1)};
};

// "$<body>*<checksum>" with CR LF: the checksum is the XOR of the body's bytes.
std::string NmeaSentence(const std::string& body);

// The converter identity of the SML meter's port (an FTDI read head; the search finds the kind).
inline constexpr SComIdentity kSmlReadHead{"0403", "6001", "FTSML001", ""};

// An SML meter that pushes its file once a second, as a meter's optical interface does: a
// captured file with an open response (its server id names the meter), the import and export
// energy and the momentary power.
class CSmlPushingMeter {
public:
    CSmlPushingMeter();

    const std::string& Path() const { return m_device.Path(); }
    // The meter falls silent (its read head stays on the port, nothing comes) and sends again.
    void FallSilent() { m_silent = true; }
    void SendAgain() { m_silent = false; }

    // The meter id the file's server id gives, and the file's readings.
    static constexpr const char* kMeterId = "0A01454D480000123456";
    static constexpr double kImportKWh = 10;
    static constexpr double kExportKWh = 0.01;
    static constexpr double kPowerW = -100;

private:
    std::string m_file;
    std::atomic<bool> m_silent{false};
    CPushingDevice m_device{[this] { return m_silent ? std::string() : m_file; }, std::chrono::seconds(1)};
};

// The converter identity of the mode-C meter's port (an FTDI read head).
inline constexpr SComIdentity kModeCReadHead{"0403", "6001", "FTIEC001", ""};

// An electricity meter that answers a mode-C readout (IEC 62056-21): sign-on, identification
// offering 9600 baud, then the data block at the speed the acknowledgement selected. The readout
// is the captured one of tests/fixtures/iec62056/modec-three-phase.txt.
class CModeCMeter {
public:
    CModeCMeter();

    const std::string& Path() const { return m_device.SlavePath(); }
    // True once the meter has sent its data block for a readout.
    bool BlockSent() const { return m_meter.BlockSent(); }
    // Sign-ons received and data blocks sent so far (equal between two readouts that went well),
    // and the opens of the meter's terminal by any program (see CPtyDevice::HostOpens).
    int SignOns() const { return m_meter.SignOns(); }
    int BlocksSent() const { return m_meter.BlocksSent(); }
    int Opens() { return m_device.HostOpens(); }
    // The meter falls silent (its read head stays on the port, no request is answered) and
    // answers again.
    void FallSilent() { m_meter.SetSilent(true); }
    void SendAgain() { m_meter.SetSilent(false); }

    // The meter number the readout carries (0.0.0), and some of its readings.
    static constexpr const char* kMeterId = "12345678";
    static constexpr double kImportKWh = 1234.567;
    static constexpr double kExportKWh = 12.5;
    static constexpr double kHertz = 49.98;

private:
    CPtyDevice m_device;
    CModeCMeterSim m_meter; // after the device: it takes its responder back first
};

// The converter identity of the pushing text meter's read head (an FTDI read head; the search
// finds the kind).
inline constexpr SComIdentity kTextPushReadHead{"0403", "6001", "FTIEC002", ""};

// An electricity meter that pushes its IEC 62056-21 telegram by itself once a second, as a
// meter's optical interface does: the captured telegram of
// tests/fixtures/iec62056/push-three-phase.txt.
class CTextPushingMeter {
public:
    CTextPushingMeter();

    const std::string& Path() const { return m_device.Path(); }
    // The meter falls silent (its read head stays on the port, nothing comes) and sends again.
    void FallSilent() { m_silent = true; }
    void SendAgain() { m_silent = false; }

    // The meter number the telegram carries (0.0.0), and its import energy.
    static constexpr const char* kMeterId = "1ESY1160123456";
    static constexpr double kImportKWh = 12345.6789;

private:
    std::string m_telegram;
    std::atomic<bool> m_silent{false};
    CPushingDevice m_device{[this] { return m_silent ? std::string() : m_telegram; }, std::chrono::seconds(1)};
};

// The converter identity of the Modbus meter's RS485 converter (an FTDI chip).
inline constexpr SComIdentity kModbusConverter{"0403", "6001", "FTMB0001", ""};

// A Modbus meter (slave 1 on an RS485 line) answering input-register reads of floats: power,
// voltage, current, mains frequency and energy.
class CModbusMeter {
public:
    CModbusMeter();

    const std::string& Path() const { return m_device.SlavePath(); }
    CSimModbusOwnMeter& Meter() { return m_meter; }
    // Sets the meter's power and waits until the program has read it: a second read of the
    // register came after the change, so the first one's value was handled. False when the reads
    // did not come within the limit.
    bool SetPowerTakenUp(float watts, std::chrono::seconds limit = std::chrono::seconds(60));

    // The meter id the list page names it by: the converter serial from its third character on,
    // read in base 36, and the Modbus meter kind.
    static constexpr const char* kMeterId = "000050640301EC";
    static constexpr int kPowerRegister = 352;
    static constexpr float kPowerW = 1234.5F;
    static constexpr float kVolts = 230.25F;
    static constexpr float kAmperes = 5.5F;
    static constexpr float kHertz = 50.0F;
    static constexpr float kEnergyKWh = 4321.25F;

private:
    CPtyDevice m_device;
    CSimModbusOwnMeter m_meter; // after the device: it takes its responder back first
};

// The converter identity of the second Modbus line's RS485 converter (an FTDI chip).
inline constexpr SComIdentity kModbusLibConverter{"0403", "6001", "FTMB0002", ""};

// A Modbus meter of the standard kind on its own RS485 line: libmodbus's own RTU server as slave
// 1 on a pseudo-terminal of its own, with register maps as such a meter keeps them (0-based
// addresses, a float in two registers, the more significant first). Holding register 12 holds
// the mains frequency, by which the library search knows the model; the readings are in input
// registers: voltage 0, current 6, power of L1 12, power 52, power factor 62, frequency 70,
// energy 342 and reactive energy 344. Input register 78, where the program's own frames look for
// a frequency, holds 0, so only the library master's search finds this meter. Other addresses
// get no answer, as on a line with one meter.
class CModbusLibMeter {
public:
    CModbusLibMeter();
    ~CModbusLibMeter();
    CModbusLibMeter(const CModbusLibMeter&) = delete;
    CModbusLibMeter& operator=(const CModbusLibMeter&) = delete;

    const std::string& Path() const { return m_slavePath; }
    // The float in input registers address and address + 1 from the next request on.
    void SetInput(int address, float value);
    // Requests the server answered so far (those of slave 1 with a good check sum).
    int Answered() const;

    // The meter id the list page names it by: the converter serial from its third character on,
    // read in base 36, and the Modbus meter kind.
    static constexpr const char* kMeterId = "000050640302EC";
    static constexpr int kPowerRegister = 52;
    static constexpr float kPowerW = 2345.5F;
    static constexpr float kVolts = 231.5F;
    static constexpr float kAmperes = 10.25F;
    static constexpr float kPowerL1W = 2300.0F;
    static constexpr float kPowerFactor = 0.75F;
    static constexpr float kHertz = 50.0F;
    static constexpr float kEnergyKWh = 1520.75F;
    static constexpr float kReactiveKvarh = 12.5F;

private:
    void Serve(std::stop_token stop);

    int m_master = -1;
    int m_slave = -1; // kept open so the line stays up between the program's opens
    std::string m_slavePath;
    mutable std::mutex m_lock; // the maps, the count
    _modbus* m_ctx = nullptr;
    _modbus_mapping_t* m_map = nullptr;
    int m_answered = 0;
    std::jthread m_server; // last: it ends before the rest goes
};

// The 8-byte number at the offset of a store file's header (the zero point at 128, the end value
// at 136); 0 when the file is shorter.
double HeaderNumber(const std::string& path, int offset);

} // namespace tlnsys
