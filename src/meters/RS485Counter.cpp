/*
 * Reads RS485 counters over a serial port: a sign-on goes out, a fixed 255-byte frame comes back,
 * and its checked text fields end up in the counter's global record. The hardware search probes an
 * open port for such an answer; one thread then opens the port, polls it, and reopens it when the
 * counter falls silent. Decoding fills a local reading first, and the poll stores it field by
 * field with atomics, so a concurrent reader may see values of two frames side by side. The count
 * of registered counters gates both the probe and the thread start, and the thread lowers it at
 * its end.
 */
#include "meters/RS485Counter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DeviceThreads.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/log/DebugOut.h"
#include "core/system/ResourceMeters.h"
#include "ports/IrdaPort.h"
#include "ports/LineProfiles.h"
#include "ports/PortKeep.h"
#include "ports/PortRecords.h"

namespace {

constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;
constexpr int kEvent = 0xF182;
constexpr int kProfile = 7; // 1200 Bd 7E1
constexpr int kProbeWaitMs = 2800;
constexpr std::size_t kProbeAnswerLimit = 2048; // bytes of an answer before the probe gives up
constexpr int kProbeEmptyReadMs = 10;
constexpr int kMaxAttempts = 600;
constexpr dword kPortReserved = 0x08;
constexpr dword kPortThreadEnded = 0x10;

std::string_view Field(std::span<const std::uint8_t, RS485_FRAME_SIZE> frame, std::size_t at, std::size_t n) {
    return {reinterpret_cast<const char*>(frame.data()) + at, n};
}

// Digits read as a number with `decimals` digits after the point; what is no number reads 0.
double Decimal(std::string_view digits, int decimals) {
    std::string text(digits);
    // The digits carry no point, so one is put in: "2304" with 1 decimal becomes "230.4". The text
    // must hold at least `decimals` characters, or the insert position wraps around.
    if (decimals > 0)
        text.insert(text.size() - static_cast<std::size_t>(decimals), 1, '.');
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} ? value : 0.0;
}

std::int32_t Integer(std::string_view digits) {
    std::int32_t value = 0;
    // Parsing stops at the first character that is no digit, so "0012A456" gives 12, while a
    // leading blank gives 0. Eight digits reach 99999999 at most, which fits 32 bits.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc{} ? value : 0;
}

template <std::size_t N> void CopyText(char (&field)[N], const std::string& text) {
    // The zero-filled copy makes the stores below write the whole field: older, longer text leaves
    // no rest behind, and text cut at N - 1 characters still ends in a null.
    std::array<char, N> copy{};
    std::memcpy(copy.data(), text.data(), std::min(text.size(), N - 1));
    for (std::size_t i = 0; i < N; ++i)
        std::atomic_ref<char>(field[i]).store(copy[i], std::memory_order_relaxed);
}

// StartPortThread and Join find the thread by this name, so both must use the same constant.
constexpr char kRS485Thread[] = "RS485";
std::mutex g_threadMutex;

} // namespace

bool IsRS485AnswerEnd(std::string_view answer) {
    return answer.ends_with("\r\n\x03");
}

std::uint8_t CalcByteSum8(std::span<const std::uint8_t> bytes, std::size_t first, std::size_t end) {
    unsigned sum = 0;
    for (std::size_t i = first; i < std::min(end, bytes.size()); ++i)
        sum += bytes[i];
    // Only the low byte is kept: a sum of 300 gives 44.
    return static_cast<std::uint8_t>(sum);
}

int DecodeRS485Frame(std::span<const std::uint8_t, RS485_FRAME_SIZE> frame, int count, SRS485Reading& reading) {
    // The sum comes before the shape test, so a cut-off answer normally reports a bad checksum. A
    // silent line leaves the buffer all zero, where sum and check byte are both 0; it passes here
    // and becomes RS485_NO_FRAME below.
    if (frame[254] != CalcByteSum8(frame, 1, 254))
        return RS485_BAD_CHECKSUM;
    if (count != RS485_FRAME_SIZE || frame[0] != STX || frame[250] != '!' || frame[251] != '\r' || frame[252] != '\n' ||
        frame[253] != ETX)
        return RS485_NO_FRAME;
    reading.nEnergy = Integer(Field(frame, 16, 8));
    reading.nReactive = Integer(Field(frame, 56, 8));
    reading.dVoltage = Decimal(Field(frame, 96, 4), 1);
    // Two digits with one decimal: "16" is 1.6 A.
    reading.dCurrent = Decimal(Field(frame, 110, 2), 1);
    reading.dPower = Decimal(Field(frame, 120, 6), 0);
    const double cosPhi = Decimal(Field(frame, 145, 3), 2);
    // One number carries both the factor and the kind of load: "095" reads 0.95, and with a 'C'
    // before it 1.05.
    reading.dPowerFactor = frame[144] == 'C' ? 2.0 - cosPhi : cosPhi;
    const std::string_view date = Field(frame, 163, 6); // yymmdd
    reading.date = std::string(date.substr(4, 2)) + std::string(date.substr(2, 2)) + std::string(date.substr(0, 2));
    reading.time = std::string(Field(frame, 171, 6));
    char type[16];
    std::snprintf(type, sizeof type, "%x.%x", frame[1], frame[2]);
    reading.meterType = type;
    reading.firmware = frame[3];
    return RS485_FRAME_VALID;
}

int PollRS485CounterOn(IDeviceThreadHost& host, int index) {
    if (index < 0 || index > 7)
        return RS485_NO_FRAME;
    SRS485Counter& counter = gTVS.g_RS485Counters[index];
    const int port = LoadRelaxed(counter.nPort);
    std::array<std::uint8_t, RS485_FRAME_SIZE> frame{};
    const std::uint64_t start = ProgramClock().MonotonicMs();
    // The array's closing null is not part of the sign-on, hence the - 1.
    host.Write(port, {reinterpret_cast<const std::uint8_t*>(kRS485SignOn), sizeof kRS485SignOn - 1});
    const int count = host.Read(port, frame);
    StoreRelaxed(counter.nPollMs, static_cast<std::int32_t>(ProgramClock().MonotonicMs() - start));
    SRS485Reading reading;
    const int result = DecodeRS485Frame(frame, count, reading);
    if (result == RS485_FRAME_VALID) {
        StoreRelaxed(counter.dVoltage, reading.dVoltage);
        StoreRelaxed(counter.dCurrent, reading.dCurrent);
        StoreRelaxed(counter.dPower, reading.dPower);
        StoreRelaxed(counter.dPowerFactor, reading.dPowerFactor);
        StoreRelaxed(counter.nEnergy, reading.nEnergy);
        StoreRelaxed(counter.nReactive, reading.nReactive);
        CopyText(counter.szTime, reading.time);
        CopyText(counter.szDate, reading.date);
        // Every value of the counter's rows comes with each frame.
        gTVS.aRS485Nodes[index].SetHasReading(true);
    }
    return result;
}

int PollRS485Counter(int index) {
    const auto host = MakePortLayerDeviceHost();
    return PollRS485CounterOn(*host, index);
}

int ProbeRS485Counter(int port) {
    // One counter at most: once one is registered, no other port is asked.
    const auto registered = [] { return std::atomic_ref<std::int32_t>(gTVS.nRS485Adapters).load() > 0; };
    CIrdaPort com;
    if (com.WriteCOM(port, kRS485SignOn, static_cast<int>(sizeof kRS485SignOn - 1)) < 1) {
        DebugOut("-RS485 sign-on not sent %d\n", port);
        return 0;
    }
    // The answer is collected byte by byte up to its CR LF ETX. The port's line wait is no use
    // here: it keeps only printable text after a CR LF, and the counter's frame has none, so it
    // reported every answering counter as silent.
    const std::uint64_t start = ProgramClock().MonotonicMs();
    std::string answer;
    // The time limit runs from the sign-on over the whole answer, not between bytes. A counter
    // registered meanwhile also ends the wait.
    while (!ProgramStopping() && !registered() && ProgramClock().MonotonicMs() - start < kProbeWaitMs &&
           answer.size() < kProbeAnswerLimit) {
        std::uint8_t c = 0;
        const int n = com.ReadCOM(port, &c, 1, 1);
        if (n < 0)
            return 0;
        // Nothing has arrived yet; the pause keeps the loop from spinning until the time limit.
        if (n == 0) {
            PortPause(kProbeEmptyReadMs, true);
            continue;
        }
        answer += static_cast<char>(c);
        // The check byte after ETX is not awaited, so a full frame without an echo counts 254
        // bytes.
        if (IsRS485AnswerEnd(answer))
            return static_cast<int>(answer.size());
    }
    return 0;
}

int RS485_ThreadProc(int index, IDeviceThreadHost& host) {
    // A negative index falls to counter 0, while one above 7 becomes 8 and leaves before a port or
    // the adapter count is touched.
    index = std::clamp(index, 0, 8);
    if (index > 7)
        return 0;
    SRS485Counter& counter = gTVS.g_RS485Counters[index];
    const int port = LoadRelaxed(counter.nPort);
    SetPortFlags(port, kPortReserved);
    const auto baud = [&] { return LoadRelaxed(counter.nBaud); };
    if (!host.HasHandle(port))
        host.Open(port, baud(), kProfile);

    int attempts = 0;
    int result = RS485_NO_FRAME;
    // A checksum error keeps the run going but counts as a failure of the counter; only a valid
    // frame clears the age counter, so a counter that sends only damaged frames turns stale. A
    // counter is lost at its stale point and back with its first valid frame, not when its port
    // opens again.
    CDeviceHealth health = PortDeviceHealth(host, kEvent, port, &gTVS.aRS485Nodes[index].nAge());
    // Silence is not reported here: it counts as one failure when the connection is given up,
    // after the retry, rather than once per poll.
    const auto poll = [&] {
        result = PollRS485CounterOn(host, index);
        if (result == RS485_FRAME_VALID)
            health.Answered();
        else if (result == RS485_BAD_CHECKSUM)
            health.Failed();
        return result > 0;
    };
    const auto inUse = [&] { return !ProgramStopping() && host.IsPortUsed(port); };

    do {
        // Connection: (re)open the port until it stays open.
        do {
            // Each turn does half of a reopen: a missing handle is opened, an existing one closed.
            // The loop goes on while the port is marked closed.
            if (!host.HasHandle(port)) {
                if (!host.Open(port, baud(), kProfile)) {
                    health.Failed();
                    ++attempts;
                } else {
                    attempts = 0;
                }
                PortPause(200, true);
            } else {
                host.Close(port);
                // Failed opens and closes both add to attempts, while a successful open or an
                // answered repeat poll sets it back to 0.
                if (++attempts > kMaxAttempts)
                    host.ForgetHandle(port);
                PortPause(100, true);
            }
        } while (IsComPortNumber(port) && !ProgramStopping() && host.IsMarkedClosed(port));

        if (!ProgramStopping() && !host.IsMarkedClosed(port)) {
            host.BreakAndFlush(port);
            int polls = 0;
            do {
                host.BreakAndFlush(port);
                bool good = poll();
                ++polls;
                // The normal run stays in this loop. A damaged frame also counts as good here,
                // since RS485_BAD_CHECKSUM is above 0; only silence or the end of use leaves it.
                while (inUse() && good) {
                    good = poll();
                    ++polls;
                    PortPause(LoadRelaxed(counter.nPollPauseMs), true);
                    if (good)
                        attempts = 0;
                }
                if (!ProgramStopping())
                    PortPause(1000, true);
                if (!good) {
                    // A silent counter gets a second try after the 1000 ms pause. This poll sets
                    // `result`, which decides below between another round on the open port and
                    // closing it; `good` keeps the older answer.
                    poll();
                    ++polls;
                    if (!ProgramStopping())
                        PortPause(2800, true);
                }
                DebugOut("RS485 %d Sentences %d\n", index, polls);
            } while (inUse() && result > 0);
            host.Close(port);
            if (result <= 0)
                health.Failed();
        }
        if (!ProgramStopping())
            PortPause(1000, true);
    } while (inUse());

    if (host.HasHandle(port))
        host.Close(port);
    // Once the count is back at 0, ProbeRS485Counter waits for answers again and StartRS485Thread
    // refuses to start.
    std::atomic_ref<std::int32_t>(gTVS.nRS485Adapters).fetch_sub(1);
    SetPortFlags(port, kPortThreadEnded);
    DebugOut("-RS485 %d ThreadProc nComPort %d\n", index, port);
    return port;
}

int StartRS485Thread(int index) {
    if (IsOptionSet(OPT_RS485_STARTED) || std::atomic_ref<std::int32_t>(gTVS.nRS485Adapters).load() <= 0)
        return 0;
    std::lock_guard lock(g_threadMutex);
    // Asked again under the lock, because two callers can both pass the check above before either
    // sets the option.
    if (IsOptionSet(OPT_RS485_STARTED))
        return 0;
    SetOption(OPT_RS485_STARTED);
    const int port = LoadRelaxed(gTVS.g_RS485Counters[std::clamp(index, 0, 7)].nPort);
    // The index is captured by value because this function returns while the thread may still run.
    // The host is made inside the thread and lives as long as its loop.
    const bool started = StartPortThread(kRS485Thread, port, [index] {
        PinThreadToCpu0();
        const auto host = MakePortLayerDeviceHost();
        RS485_ThreadProc(index, *host);
    });
    if (!started)
        ClearOption(OPT_RS485_STARTED); // no thread runs: a later start may try again
    return started ? 1 : 0;
}

void JoinRS485Thread() {
    // The thread leaves its loops on the stop flag, so that must be set first or the join can wait
    // without end.
    DeviceThreads().Join(kRS485Thread);
}
