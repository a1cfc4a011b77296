#include "phone/WeatherThread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DeviceThreads.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StopFlag.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/help/DeviceHealth.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/system/ResourceMeters.h"
#include "phone/WeatherDecode.h"
#include "phone/WeatherStation.h"
#include "ports/IrdaPort.h"

namespace {

constexpr int kStationEvent = 0xF145;
constexpr int kMaxMisses = 12; // record reads without a new record before the station is set up again

template <class T> std::atomic_ref<T> A(T& field) {
    return std::atomic_ref<T>(field);
}

// The device the station thread works with (also published in the record).
std::unique_ptr<IHidDevice> g_device;

// The station's thread is kept by the device-thread owner; the lock makes a start or a join
// one step.
constexpr char kStationThread[] = "weather station";
struct SStationThread {
    std::mutex lock;
};
SStationThread& StationThread() {
    static SStationThread t;
    return t;
}

SWeatherState& Station() {
    return gTVS.g_WeatherStation;
}

bool OpenDevice() {
    if (!g_device)
        g_device = HidBackend().Open(Station().wVendorId, Station().wProductId);
    Station().pDevice = g_device.get();
    return g_device != nullptr;
}

void CloseDevice() {
    Station().pDevice = nullptr;
    g_device.reset();
}

int ElapsedMs(std::uint64_t start) {
    return static_cast<int>(ProgramClock().MonotonicMs() - start);
}

std::tm LocalNow() {
    const std::time_t now = ProgramClock().Now();
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// A minute's read failed: the record step, kind and last address are cleared and the station is
// set up again.
void SetUpAgain(TWh1080Device& station) {
    OpenDevice();
    ResetStation(g_device.get());
    A(Station().nStationKind).store(0);
    A(Station().nRecordStep).store(0);
    A(Station().nLastAddress).store(0);
    if (g_device)
        station.ReadBlock(*g_device);
    CloseDevice();
}

// The station's set-up counts as a search thread, from its start until the station is marked
// present or the thread gives up: the hardware search does not end, and the tree is not built,
// while a found station is still being set up (a slow station took longer than a search over few
// ports, and its root was then missing for the whole run).
class CSetupAsSearchThread {
public:
    CSetupAsSearchThread() = default;
    ~CSetupAsSearchThread() { Done(); }
    CSetupAsSearchThread(const CSetupAsSearchThread&) = delete;
    CSetupAsSearchThread& operator=(const CSetupAsSearchThread&) = delete;
    void Done() {
        if (!m_bDone.exchange(true))
            gTVS.SearchThreads.fetch_sub(1);
    }

private:
    std::atomic<bool> m_bDone{false};
};

// The station's health (DeviceHealth.h): its age is the rows' age, its loss mark the flag word of
// port 0, which no serial device uses.
CDeviceHealth StationHealth() {
    return CDeviceHealth([](int state) { MyWinHelp(kStationEvent, state, 0); },
                         CLossMark(gTVS.g_PortFlags[0], PF_LOSS_REPORTED), &Station().nAge);
}

// The rows' age of the station: failed reads in a row (the rows turn stale after four, and the
// station is lost there). A published record clears it, and a lost station is back with it; a read
// that found no new record leaves it, as the station answered and its last record is still its
// newest.
void CountStationRead(int result) {
    if (result == 1)
        StationHealth().Answered();
    else if (result == 0)
        StationHealth().Failed();
}

int ReadNewestRecord(TWh1080Device& station) {
    SWeatherState& ws = Station();
    const std::uint64_t start = ProgramClock().MonotonicMs();
    if (!OpenDevice()) {
        DebugOut("--- hid_open RSD %d %03d\n", A(ws.nFailedReads).load(), ElapsedMs(start));
        return 0;
    }
    std::array<std::uint8_t, 32> fixed{};
    if (station.ReadValidatedBlock(*g_device, 0, fixed) < WEATHER_BLOCK) {
        CloseDevice();
        return 0;
    }
    const int position = fixed[0x1E] | (fixed[0x1F] << 8);
    const int kind = A(ws.nStationKind).load();
    const std::optional<int> address = RecordAddressOf(position, kind);
    if (!address) {
        CloseDevice();
        return 0;
    }
    const int last = A(ws.nLastAddress).load();
    const int step = A(ws.nRecordStep).load();
    if (const int skip = RecordSkipCase(*address, last, step)) {
        const std::tm t = LocalNow();
        DebugOut("%02d:%02d:%02d n=%05d %02d ", t.tm_hour, t.tm_min, t.tm_sec, *address, step);
        DebugOut("-currentPosition %d %d %03d\n", *address, skip, ElapsedMs(start));
        CloseDevice();
        if (A(ws.nFailedReads).fetch_add(1) + 1 > kMaxMisses)
            return 0;
        WeatherPause(5000);
        return 2;
    }

    std::array<std::uint8_t, 32> record{};
    const SBlockRead read = station.ReadBlockChecked(*g_device, *address, record);
    CloseDevice();
    // Only a whole record is decoded; one whose leading pair failed only because the station
    // logs at a longer interval (first byte = minutes since the previous record) still is.
    if (read.nReceived < WEATHER_BLOCK)
        return 0;
    std::memcpy(ws.abRecord, record.data(), sizeof ws.abRecord);
    if (record[0] != 1)
        DebugOut("--- recordBlock[0] %d %03d\n", record[0], ElapsedMs(start));

    SWeatherRecord decoded = DecodeWeatherRecord(record, kind);
    for (int i = 0; i < decoded.nFields; ++i)
        if (!(decoded.dwValid & (1u << i)))
            DebugOut("--- Bad sensor data %d %03d Index %d\n", read.nReceived, ElapsedMs(start), i);
    for (int i = 0; i < WEATHER_FIELDS; ++i)
        A(ws.afWorking[i]).store(decoded.afValues[static_cast<std::size_t>(i)]);
    if (!IsPlausibleRecord(decoded))
        return 0;
    if (IsOptionSet(OPT_PRESSURE_SEA_LEVEL)) {
        const double h = std::atomic_ref<double>(gTVS.aGpsInfo[0].dAltitude).load();
        decoded.afValues[WF_PRESSURE] = static_cast<float>(decoded.afValues[WF_PRESSURE] + SeaLevelAddition(h));
        A(ws.afWorking[WF_PRESSURE]).store(decoded.afValues[WF_PRESSURE]);
    }
    A(ws.nFailedReads).store(0);
    if (step == 0 && last != 0 && *address - last >= 1 && *address - last <= 20) {
        A(ws.nRecordStep).store(*address - last);
        if (GetRegIntValue(REG_APPLICATION, "WMR_ReInit", nullptr) != -1) {
            gTVS.dwReInitRequest.fetch_or(REINIT_TREE);
            DebugOut("ReInit 22\n");
        }
    }
    A(ws.nLastAddress).store(*address);
    {
        std::lock_guard lock(station.StationLock());
        for (int i = 0; i < WEATHER_FIELDS; ++i)
            A(ws.afValues[i]).store(decoded.afValues[static_cast<std::size_t>(i)]);
        A(ws.dwValidMask).store(decoded.dwValid);
    }
    if (record[15] != 0)
        DebugOut("RSS %d\n", record[15]);
    return 1;
}

} // namespace

int ReadStationData(TWh1080Device& station) {
    const int result = ReadNewestRecord(station);
    CountStationRead(result);
    return result;
}

int WH1080_ThreadProc(int index) {
    CSetupAsSearchThread setup; // counted by StartWeatherThread
    index = std::clamp(index, 0, 256);
    PinThreadToCpu0();
    WeatherPause(100);
    SWeatherState& ws = Station();
    if (OpenDevice())
        g_device->IndexedString(1);
    CloseDevice();
    std::memset(ws.abFixedBlock, 0, sizeof ws.abFixedBlock);
    std::memset(ws.abRecord, 0, sizeof ws.abRecord);
    if (!OpenDevice()) {
        DebugOut("unable to open Weather device\n");
        return 0;
    }
    TWh1080Device station;
    std::array<std::uint8_t, 32> block{};
    station.ReadRawBlock(*g_device, 0, block);
    CloseDevice();
    if (!OpenDevice()) {
        DebugOut("unable to open Weather device\n");
        return 0;
    }
    if (station.ReadBlock(*g_device) < 1) {
        const std::string text = FormatText("Unable to Setup Wheatherstation %d\r\n", index);
        DebugOut("%s", text.c_str());
        NotifyUser(text, Str(39104), MB_ICONWARNING, 10000);
    }
    A(gTVS.nWeatherStations).fetch_add(1);
    A(gTVS.nWeatherStations).store(1);
    setup.Done();
    station.ReadRawBlock(*g_device, 0, block);

    int lastMinute = -1;
    for (;;) {
        WeatherPause(1000);
        OpenDevice();
        // A station that opens again is not back yet: it is back with its first answer below.
        if (g_device) {
            ResetStation(g_device.get());
        } else {
            CountStationRead(0); // a station that cannot be opened is a failed read, and lost
            StationHealth().Lost();
        }
        if (!g_device) {
            if (IsStopping())
                break;
            continue;
        }
        bool failed = false;
        do {
            const std::tm now = LocalNow();
            if (now.tm_min != lastMinute && now.tm_sec >= 20) {
                int result = ReadStationData(station);
                if (result != 1) {
                    WeatherPause(3000);
                    OpenDevice();
                    result = ReadStationData(station);
                    if (result == 0) {
                        OpenDevice();
                        ResetStation(g_device.get());
                        result = ReadStationData(station);
                        failed = result == 0;
                        if (result != 1)
                            result = 0;
                    }
                }
                if (result == 1 || result == 2)
                    lastMinute = now.tm_min;
            }
            WeatherPause(1000);
        } while (!IsStopping() && !failed);
        SetUpAgain(station);
        if (IsStopping())
            break;
        WeatherPause(1000);
        WeatherPause(100);
    }
    CloseDevice();
    A(gTVS.nWeatherStations).fetch_sub(1);
    return 0;
}

int StartWeatherThread(int index) {
    SStationThread& t = StationThread();
    std::lock_guard lock(t.lock);
    DeviceThreads().Join(kStationThread); // a thread of an earlier run (tests reset the global state)
    gTVS.SearchThreads.fetch_add(1);
    DeviceThreads().Start(kStationThread, [index] { WH1080_ThreadProc(index); });
    return 1;
}

void JoinWeatherThread() {
    SStationThread& t = StationThread();
    std::lock_guard lock(t.lock);
    DeviceThreads().Join(kStationThread);
}

int GetWeatherState() {
    return A(Station().nRecordStep).load();
}

double GetWeatherValue(std::uint32_t code, int unitCode, double base, bool* valid) {
    std::array<float, WEATHER_FIELDS> values{};
    SWeatherState& ws = Station();
    for (int i = 0; i < WEATHER_FIELDS; ++i)
        values[static_cast<std::size_t>(i)] = A(ws.afValues[i]).load();
    bool has = false;
    const double value = WeatherValueOf(values, A(ws.dwValidMask).load(), code, base, has);
    if (valid)
        *valid = has;
    return has ? ConvertWeatherUnit(value, unitCode) : 0.0;
}

double ResetRainCounter() {
    return GetWeatherValue(WEATHER_CODE_FIRST + 10 * WEATHER_CODE_STEP, -1, 0.0);
}

int ImportWeatherFile(int flag, const char* fileName, int* out) {
    if (!fileName || !*fileName)
        return -1;
    // Reading never writes: a missing file is not created but read as an empty one.
    std::string text;
    std::error_code ec;
    if (std::filesystem::exists(fileName, ec) || ec) {
        std::ifstream in(fileName, std::ios::binary);
        if (!in)
            return -1;
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const int b = out ? *out : 0;
    int remembered = -1;
    int count = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t slash = text.find('/', pos);
        const std::string record =
            text.substr(pos, std::min<std::size_t>(slash == std::string::npos ? text.size() - pos : slash - pos, 1023));
        ++count;
        if (record.size() < 8)
            break;
        if (flag == 1 && count >= 3)
            break;
        if (remembered < 0)
            remembered = b;
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }
    if (out)
        *out = b - remembered;
    return count;
}

namespace {

// The import area of a weather file opened as a stored day: the out-value of the counting pass.
struct SWeatherImportArea {
    std::mutex lock;
    int nCount = 0;
    int nOut = 0;
};
SWeatherImportArea& ImportArea() {
    static SWeatherImportArea area;
    return area;
}

} // namespace

int ImportStoredWeatherFile(const std::string& path, int mode) {
    SWeatherImportArea& area = ImportArea();
    std::lock_guard lock(area.lock);
    if (mode == 1) {
        area.nCount = 0;
        area.nOut = 0;
    }
    int out = 0;
    const int count = ImportWeatherFile(mode, path.c_str(), &out);
    if (mode == 1) {
        area.nCount = count;
        area.nOut = out;
    }
    DebugOut("WeatherImport %d %d %d\n", mode, count, area.nOut);
    return count;
}
