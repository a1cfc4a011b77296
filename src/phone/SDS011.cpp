#include "phone/SDS011.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DeviceThreads.h"
#include "core/foundation/RelaxedWord.h"
#include "core/foundation/StopFlag.h"
#include "core/help/DeviceHealth.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "core/settings/StartupSettings.h"
#include "core/state/StaleRule.h"
#include "core/system/ResourceMeters.h"
#include "core/system/Utilities.h"
#include "ports/IrdaPort.h"
#include "ports/PortKeep.h"
#include "ports/PortRecords.h"

namespace {

constexpr int kSensorEvent = 0xF197;
constexpr int kLineProfile = 17; // 8N1

// Each sensor's thread is kept by the device-thread owner in a group of its own (the sensor's
// index names it, so a sensor has at most one); the lock makes a start or a join one step.
struct SSensorThreads {
    std::mutex lock;
};
SSensorThreads& SensorThreads() {
    static SSensorThreads t;
    return t;
}
std::string SensorThreadGroup(int index) {
    return "fine-dust sensor " + std::to_string(index + 1);
}

bool Running(int port) {
    return !IsStopping() && IsPortUsed(port);
}

void Discard(CIrdaPort& ports, int port) {
    ports.FlushCOM(port);
    ports.PurgeCOM(port);
}

// The end of sensor index's thread: its record is free for the next sensor found and the sensor
// is no longer counted. When its port left use (not at a stop) nobody reads the sensor any more:
// its rows turn stale, so they store nothing of its last readings.
void ReleaseSensor(int index) {
    {
        std::lock_guard records(AirSensorRecordsLock());
        if (!IsStopping())
            StoreRelaxed(gTVS.aAirNodes[index].nAge(), kStaleReads);
        StoreRelaxed(gTVS.g_SDS011Sensors[index].bThreadStarted, 0);
    }
    std::atomic_ref<std::int32_t>(gTVS.nAirSensors).fetch_sub(1);
}

} // namespace

ESDS011Frame CheckSDS011Frame(std::span<const std::uint8_t> f, SSDS011Values& values) {
    if (f.size() < SDS011_FRAME)
        return ESDS011Frame::Short;
    if (f[0] != 0xAA || f[9] != 0xAB)
        return ESDS011Frame::BadFrame;
    unsigned sum = 0;
    for (std::size_t i = 2; i <= 7; ++i)
        sum += f[i];
    if ((sum & 0xFF) != f[8])
        return ESDS011Frame::BadChecksum;
    values.wPM25 = static_cast<std::uint16_t>(f[2] | (f[3] << 8));
    values.wPM10 = static_cast<std::uint16_t>(f[4] | (f[5] << 8));
    return ESDS011Frame::Ok;
}

int ReadSDS011Frame(int index) {
    if (index < 0 || index >= SDS011_SENSORS)
        return 0;
    SSDS011Sensor& sensor = gTVS.g_SDS011Sensors[index];
    const int port = LoadRelaxed(sensor.nPort);
    if (!IsComPortNumber(port))
        return 0;
    CIrdaPort ports;
    const std::uint64_t start = ProgramClock().MonotonicMs();
    if (ports.IsRxCharEventSet(port))
        Discard(ports, port); // wait for a fresh frame, not a stale one
    std::array<std::uint8_t, 2048> buffer{};
    const int got = ports.ReadCOM(port, buffer.data(), SDS011_FRAME, static_cast<int>(buffer.size()));
    const auto took = static_cast<std::uint32_t>(ProgramClock().MonotonicMs() - start);
    StoreRelaxed(sensor.dwReadMs, took);
    if (got != SDS011_FRAME)
        return 0;
    SSDS011Values values;
    switch (CheckSDS011Frame(std::span<const std::uint8_t>(buffer.data(), SDS011_FRAME), values)) {
    case ESDS011Frame::Ok:
        break;
    case ESDS011Frame::BadFrame:
        Discard(ports, port);
        return 0;
    case ESDS011Frame::Short:
    case ESDS011Frame::BadChecksum:
        return 0;
    }
    StoreRelaxed(sensor.wPM25, values.wPM25);
    StoreRelaxed(sensor.wPM10, values.wPM10);
    std::atomic_ref<std::uint32_t>(sensor.dwFrames).fetch_add(1, std::memory_order_relaxed);
    if (port == g_StartupSettings.nTestPort)
        DebugOut("PORT_SDS011 %d %d %d %d\n", port, static_cast<int>(took), values.wPM25, values.wPM10);
    return SDS011_FRAME;
}

int SDS011_ThreadProc(int index) {
    index = std::clamp(index, 0, 8);
    if (index >= SDS011_SENSORS)
        return 0;
    PinThreadToCpu0();
    SSDS011Sensor& sensor = gTVS.g_SDS011Sensors[index];
    const int port = LoadRelaxed(sensor.nPort);
    if (!IsComPortNumber(port)) {
        ReleaseSensor(index);
        return port;
    }
    StoreRelaxed(sensor.nBaud, GetPortField(port, &SPortInfo::nBaud));
    SetPortFlags(port, PORTFLAG_SERVED);
    std::atomic<dword>& flags = gTVS.g_PortFlags[port];
    // The sensor's age is the age counter of its air channel record, which its rows read: a port
    // cycle whose reads failed counts one; the loss is told once at the stale point, the return
    // once with the next good frame.
    CDeviceHealth health([port](int state) { MyWinHelp(kSensorEvent, state, port); }, PortLossMark(port),
                         &gTVS.aAirNodes[index].nAge());
    const auto read = [&] {
        if (ReadSDS011Frame(index) <= 0)
            return false;
        health.Answered();
        return true;
    };

    CIrdaPort ports;
    while (Running(port)) {
        if (!ports.IsPortOpen(port)) {
            // A port that does not open is tried again on the next turn.
            if (!ports.OpenCOM(port, LoadRelaxed(sensor.nBaud), kLineProfile))
                DebugOut("-OpenCOM SDS011 %d\n", port);
            ports.BreakCOM(port, 100);
            ports.FlushCOM(port);
        }
        bool ok = false;
        if (!(flags.load() & PF_CLOSED)) {
            int frames = 0;
            do {
                ports.BreakCOM(port, 100);
                ports.FlushCOM(port);
                ok = read();
                frames = 1;
                while (!IsStopping() && IsPortUsed(port) && ok) {
                    ok = read();
                    if (!ok && !IsStopping()) {
                        PortPause(500, true);
                        ok = read();
                    }
                    if (ok) {
                        ++frames;
                        if (!IsStopping())
                            PortPause(900, true);
                    }
                }
                if (!IsStopping())
                    PortPause(900, true);
                if (!ok) {
                    ok = read();
                    if (!IsStopping())
                        PortPause(1800, true);
                }
                DebugOut("SDS011 %d Sentences %d\n", index, frames);
            } while (!IsStopping() && IsPortUsed(port) && ok);
        }
        ports.CloseCOM(port);
        // A cycle that a stop cut short counts no failed read.
        if (!ok && !IsStopping())
            health.Failed();
        if (!IsStopping())
            PortPause(1000, true);
    }

    if (gTVS.ahComPort[port].load() > 0)
        ports.CloseCOM(port);
    SetPortFlags(port, PORTFLAG_THREAD_ENDED);
    DebugOut("-SDS011 %d ThreadProc nComPort %d\n", index, port);
    ReleaseSensor(index);
    return port;
}

int StartSDS011Thread(int index) {
    if (index < 0 || index >= SDS011_SENSORS)
        return 0;
    if (std::atomic_ref<std::int32_t>(gTVS.nAirSensors).load() <= 0)
        return 0;
    SSensorThreads& t = SensorThreads();
    std::lock_guard lock(t.lock);
    SSDS011Sensor& sensor = gTVS.g_SDS011Sensors[index];
    if (LoadRelaxed(sensor.bThreadStarted) != 0)
        return 0;
    // The thread of the record's sensor before, whose port left use, has freed the record: it is
    // at its end and joined first, so it writes nothing of the record after the new one starts.
    const std::string group = SensorThreadGroup(index);
    DeviceThreads().Join(group);
    StoreRelaxed(sensor.bThreadStarted, 1);
    if (!StartPortThread(group, LoadRelaxed(sensor.nPort), [index] { SDS011_ThreadProc(index); })) {
        ReleaseSensor(index); // no thread reads the sensor: released as at a thread's end
        return 0;
    }
    SetOption(OPT_FINE_DUST_STARTED);
    return 1;
}

void JoinSDS011Threads() {
    SSensorThreads& t = SensorThreads();
    std::lock_guard lock(t.lock);
    for (int i = 0; i < SDS011_SENSORS; ++i)
        DeviceThreads().Join(SensorThreadGroup(i));
}
