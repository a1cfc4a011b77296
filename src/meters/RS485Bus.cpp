#include "meters/RS485Bus.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/foundation/Clock.h"
#include "core/foundation/DeviceThreads.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/help/DeviceHealth.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "core/system/ResourceMeters.h"
#include "meters/DLT645Frames.h"
#include "meters/MeterFramers.h"
#include "meters/ModbusMeterFrames.h"
#include "ports/IrdaPort.h"
#include "ports/PortKeep.h"
#include "ports/PortRecords.h"

namespace {

constexpr dword kPortReserved = 0x08;
constexpr dword kPortThreadEnded = 0x10;
constexpr int kMaxCloses = 600;
constexpr int kMaxRead = 1024;

std::mutex g_sinkMutex;
ModbusEventSink g_sink;
constexpr char kModbusThreads[] = "Modbus";

std::uint64_t NowMs() {
    return ProgramClock().MonotonicMs();
}

SModbusMeter& MeterOfBus(int bus) {
    const int first = LoadRelaxed(gTVS.g_ModbusBuses[bus].nFirstMeter);
    return gTVS.g_ModbusMeters[std::clamp(first, 0, kModbusTableSize - 1)];
}

// Reads single bytes 50 ms apart until nothing comes or limit bytes were taken: what is left of
// an earlier answer must not be taken for the next one.
void Drain(CIrdaPort& com, int port, int limit) {
    std::uint8_t byte = 0;
    for (int taken = 0; taken < limit; ++taken) {
        if (com.ReadCOM(port, &byte, 1, 1) <= 0)
            break;
        PortPause(50, true);
    }
}

// Reads an answer into its framer until the framer has the frame or refuses the bytes. Each read
// asks for the bytes the frame still misses, so it ends as soon as they are there. A read that
// brings nothing costs a short pause; once waitMs have passed, the next read that brings nothing
// ends the wait (NeedMore), so a meter that answers late still has the whole wait and the port's
// read time-outs after it. A read that fails ends the wait at once. Empty reads are also counted,
// so that the wait ends even where pauses take no time.
EFrameStatus ReadFrame(CIrdaPort& com, int port, ICountedFramer& framer, int waitMs) {
    constexpr int kIdleMs = 50;
    const std::uint64_t start = NowMs();
    std::uint8_t bytes[kMaxRead];
    for (int emptyReads = 0;;) {
        const bool last = ProgramStopping() || NowMs() - start >= static_cast<std::uint64_t>(waitMs) ||
                          emptyReads >= waitMs / kIdleMs;
        const int got = com.ReadCOM(port, bytes, std::clamp(framer.Missing(), 1, kMaxRead), kMaxRead);
        if (got < 0)
            return EFrameStatus::NeedMore;
        for (int i = 0; i < got; ++i)
            if (const EFrameStatus status = framer.Feed(bytes[i]); status != EFrameStatus::NeedMore)
                return status;
        if (got > 0)
            continue;
        if (last)
            return EFrameStatus::NeedMore;
        ++emptyReads;
        PortPause(kIdleMs, true);
    }
}

// An energy in 0.01 kWh that fits the record, or nothing.
std::optional<std::int32_t> EnergyOf(double hundredths) {
    if (!std::isfinite(hundredths) || std::fabs(hundredths) > 2147483647.0)
        return std::nullopt;
    return static_cast<std::int32_t>(hundredths);
}

void StoreReadMs(int bus, std::uint64_t start) {
    StoreRelaxed(gTVS.g_ModbusBuses[bus].nReadMs, static_cast<std::int32_t>(NowMs() - start));
}

bool ClosedBit(int port) {
    return port > 0 && port < MAX_PORT_FLAGS && (gTVS.g_PortFlags[port].load() & PF_CLOSED) != 0;
}

// One row of the kind-1 poll: identifier wire bytes, divisor, and where the value goes.
enum EDrtTarget { T_POWER, T_VOLTAGE, T_CURRENT, T_PHASE_POWER, T_POWER_FACTOR, T_FREQUENCY, T_ENERGY, T_ENERGY2 };
struct SDrtRow {
    std::uint8_t di0, di1;
    int divisor;
    EDrtTarget target;
    int index;
};
constexpr SDrtRow kDrtRows[] = {
    {0x63, 0xE9, 10, T_POWER, 0},       {0x44, 0xE9, 1, T_VOLTAGE, 0},         {0x45, 0xE9, 1, T_VOLTAGE, 1},
    {0x46, 0xE9, 1, T_VOLTAGE, 2},      {0x54, 0xE9, 100, T_CURRENT, 0},       {0x55, 0xE9, 100, T_CURRENT, 1},
    {0x56, 0xE9, 100, T_CURRENT, 2},    {0x64, 0xE9, 10, T_PHASE_POWER, 0},    {0x65, 0xE9, 10, T_PHASE_POWER, 1},
    {0x66, 0xE9, 10, T_PHASE_POWER, 2}, {0x83, 0xE9, 1000, T_POWER_FACTOR, 0}, {0x97, 0xE9, 100, T_FREQUENCY, 0},
    {0x43, 0xC3, 1, T_ENERGY, 0},       {0x43, 0xC7, 1, T_ENERGY2, 0},
};

// Stores the value and marks it read.
bool StoreDrt(SModbusMeter& m, const SDrtRow& row, double v) {
    const auto store = [&m](double& field, double value, std::uint32_t mark) {
        StoreRelaxed(field, value);
        m.MarkRead(mark);
        return true;
    };
    switch (row.target) {
    case T_POWER:
        return store(m.dPower, v, MODBUS_READ_POWER);
    case T_VOLTAGE:
        return store(m.adVoltage[row.index], v, kModbusReadVoltage[row.index]);
    case T_CURRENT:
        return store(m.adCurrent[row.index], v, kModbusReadCurrent[row.index]);
    case T_PHASE_POWER:
        return store(m.adPower[row.index], v, kModbusReadPhasePower[row.index]);
    case T_POWER_FACTOR:
        return store(m.dPowerFactor, v, MODBUS_READ_POWER_FACTOR);
    case T_FREQUENCY:
        return store(m.dFrequency, v, MODBUS_READ_FREQUENCY);
    case T_ENERGY:
    case T_ENERGY2: {
        const auto energy = EnergyOf(v);
        if (!energy)
            return false;
        StoreRelaxed(row.target == T_ENERGY ? m.nEnergy : m.nEnergy2, *energy);
        m.MarkRead(row.target == T_ENERGY ? MODBUS_READ_ENERGY : MODBUS_READ_ENERGY2);
        return true;
    }
    }
    return false;
}

// The bus thread.
class CModbusBusThread {
public:
    explicit CModbusBusThread(int bus)
        : m_bus(bus), m_port(LoadRelaxed(gTVS.g_ModbusBuses[bus].nPort)),
          m_health([port = m_port](int state) { ReportModbusEvent(state, port); }, PortLossMark(m_port),
                   &gTVS.aModbusNodes[bus].nAge()) {}
    int Run();

private:
    // A good poll of a bus reported lost reports it back at once; the cycle goes on as long as
    // the meter answers.
    int Poll() {
        const int kind = LoadRelaxed(gTVS.g_ModbusBuses[m_bus].nKind);
        const int r = kind == 1 ? ReadDRT_301M(m_bus) : ReadModbusOwnMeter(m_bus);
        if (r > 0)
            m_health.Answered();
        return r;
    }
    void Connect();
    int PollCycle();

    int m_bus;
    int m_port;
    // The bus's age is its failed opens and poll cycles in a row: lost at its stale point, back
    // with its next good poll.
    CDeviceHealth m_health;
    int m_failures = 0;
    CIrdaPort m_com;
};

void CModbusBusThread::Connect() {
    const int baud = GetPortField(m_port, &SPortInfo::nBaud);
    while (m_port < TCP_PORT_FIRST && !ProgramStopping() && ClosedBit(m_port)) {
        if (m_com.IsPortUnused(m_port)) {
            if (!m_com.OpenCOM(m_port, baud, LINE_PROFILE_MODBUS_RTU)) {
                m_health.Failed();
                ++m_failures;
            } else {
                // The back event waits for a good poll: an adapter that opens again may still
                // have a meter that does not answer.
                m_failures = 0;
                StoreRelaxed(gTVS.g_ModbusBuses[m_bus].tLastOpen, static_cast<std::int64_t>(ProgramClock().Now()));
            }
            PortPause(200, true);
        } else {
            m_com.CloseCOM(m_port);
            if (++m_failures > kMaxCloses && m_port > 0 && m_port < MAX_PORTS)
                gTVS.ahComPort[m_port].store(0);
            PortPause(100, true);
        }
    }
}

int CModbusBusThread::PollCycle() {
    int r = 0;
    do {
        m_com.BreakCOM(m_port, 100);
        m_com.FlushCOM(m_port);
        r = Poll();
        int sentences = 1;
        while (!ProgramStopping() && IsPortUsed(m_port) && r > 0) {
            r = Poll();
            ++sentences;
            if (r > 0)
                m_failures = 0;
        }
        if (!ProgramStopping())
            PortPause(1000, true);
        if (r <= 0) {
            r = Poll();
            ++sentences;
            if (!ProgramStopping())
                PortPause(2800, true);
        }
        DebugOut("MODBUS %d Sentences %d\n", m_bus, sentences);
    } while (!ProgramStopping() && IsPortUsed(m_port) && r > 0);
    return r;
}

int CModbusBusThread::Run() {
    PinThreadToCpu0();
    SetPortFlags(m_port, kPortReserved);
    // A port that does not open is opened again by Connect, which counts the failures.
    if (!m_com.IsPortOpen(m_port) &&
        !m_com.OpenCOM(m_port, GetPortField(m_port, &SPortInfo::nBaud), LINE_PROFILE_MODBUS_RTU))
        DebugOut("-MODBUS %d OpenCOM %d\n", m_bus, m_port);
    while (true) {
        Connect();
        m_com.BreakCOM(m_port, 100);
        m_com.FlushCOM(m_port);
        if (!ClosedBit(m_port)) {
            const int r = PollCycle();
            m_com.CloseCOM(m_port);
            if (r <= 0)
                m_health.Failed();
            else
                m_health.Answered();
        }
        if (!ProgramStopping())
            PortPause(1000, true);
        if (ProgramStopping() || !IsPortUsed(m_port))
            break;
    }
    if (m_com.IsPortOpen(m_port))
        m_com.CloseCOM(m_port);
    // The bus keeps its records and its place in the table: the count is also the next free
    // index, and lowering it would let a later search overwrite this bus.
    SetPortFlags(m_port, kPortThreadEnded);
    DebugOut("-MODBUS %d ThreadProc nComPort %d\n", m_bus, m_port);
    return m_port;
}

} // namespace

void SetModbusEventSink(ModbusEventSink sink) {
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

void ReportModbusEvent(int state, int port) {
    ModbusEventSink sink;
    {
        std::lock_guard lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink)
        sink(kRS485BusEvent, state, port);
    else
        MyWinHelp(kRS485BusEvent, state, port);
}

int ReadModbusInputRegs(int port, int slave, int registerNumber, int byteCount, double& value) {
    CIrdaPort com;
    const auto request = BuildModbusReadInputRequest(slave, registerNumber, byteCount);
    const int length = ModbusReplyLength(byteCount);
    // The request is sent once more when fewer bytes than a reply came, at once when it did not
    // go out; a whole reply with a bad CRC is a failed read, and so is a second request that does
    // not go out.
    CModbusReplyFramer reply(byteCount);
    Drain(com, port, length);
    EFrameStatus status = EFrameStatus::NeedMore;
    if (com.WriteCOM(port, request.data(), static_cast<int>(request.size())) > 0)
        status = ReadFrame(com, port, reply, 900);
    if (status == EFrameStatus::NeedMore) {
        reply = CModbusReplyFramer(byteCount);
        Drain(com, port, length);
        if (com.WriteCOM(port, request.data(), static_cast<int>(request.size())) < 1) {
            DebugOut("-ReadInputRegs %d: request not sent\n", port);
            return 0;
        }
        status = ReadFrame(com, port, reply, 650);
    }
    if (status != EFrameStatus::Complete)
        return 0;
    const auto decoded = DecodeModbusFloatReply(FrameBytes(reply), byteCount);
    if (!decoded)
        return 0;
    value = *decoded;
    return 1;
}

int ReadDLT645Value(int port, int wireDI0, int wireDI1, double& value, int divisor) {
    CIrdaPort com;
    const auto request = BuildDLT645ReadRequest(static_cast<std::uint8_t>(wireDI0), static_cast<std::uint8_t>(wireDI1));
    if (com.WriteCOM(port, request.data(), static_cast<int>(request.size())) < 1) {
        DebugOut("-DRT_ANSWER\n");
        return 0;
    }
    CDLT645ReplyFramer reply;
    switch (ReadFrame(com, port, reply, 450 + 100)) {
    case EFrameStatus::Complete:
        break;
    case EFrameStatus::NeedMore:
        if (reply.Kept().size() < kDLT645HeadLength)
            DebugOut("--DRT_ANSWER %d %d\n", static_cast<int>(reply.Kept().size()), port);
        return 0;
    case EFrameStatus::Error:
        DebugOut(reply.Why() == EFrameError::BadCheck ? "Lrc error \n" : "--MB RR\n\n");
        return 0;
    }
    const auto frame = FrameBytes(reply);
    const bool frequency = wireDI0 == 0x97 && wireDI1 == 0xE9;
    const SDLT645Value decoded =
        DecodeDLT645Reply(frame.first(kDLT645HeadLength), frame.subspan(kDLT645HeadLength), divisor, frequency);
    if (decoded.error == EDLT645Error::CheckSum)
        DebugOut("Lrc error \n");
    if (decoded.error != EDLT645Error::None)
        return 0;
    value = decoded.dValue;
    return 1;
}

int ReadModbusOwnMeter(int bus) {
    bus = std::clamp(bus, 0, kModbusTableSize - 1);
    const std::uint64_t start = NowMs();
    SModbusMeter& m = MeterOfBus(bus);
    const int port = LoadRelaxed(gTVS.g_ModbusBuses[bus].nPort);
    int count = 0;
    double v = 0;
    // Each value is marked read once it is stored.
    const auto read = [&](int reg, double& field, std::uint32_t mark) {
        if (ReadModbusInputRegs(port, 1, reg, 4, v)) {
            StoreRelaxed(field, v);
            m.MarkRead(mark);
            ++count;
        }
    };
    read(352, m.dPower, MODBUS_READ_POWER);
    read(16, m.adVoltage[0], kModbusReadVoltage[0]);
    read(88, m.adCurrent[0], kModbusReadCurrent[0]);
    read(78, m.dFrequency, MODBUS_READ_FREQUENCY);
    if (ReadModbusInputRegs(port, 1, 2034, 4, v)) {
        if (const auto energy = EnergyOf(std::round(v * 100.0))) {
            StoreRelaxed(m.nEnergy, *energy);
            m.MarkRead(MODBUS_READ_ENERGY);
            ++count;
        }
    }
    StoreReadMs(bus, start);
    return count;
}

int ReadDRT_301M(int bus) {
    bus = std::clamp(bus, 0, kModbusTableSize - 1);
    const std::uint64_t start = NowMs();
    SModbusMeter& m = MeterOfBus(bus);
    const int port = LoadRelaxed(gTVS.g_ModbusBuses[bus].nPort);
    int count = 0;
    try {
        for (const SDrtRow& row : kDrtRows) {
            double v = 0;
            if (ReadDLT645Value(port, row.di0, row.di1, v, row.divisor) && StoreDrt(m, row, v))
                ++count;
        }
    } catch (const std::exception&) {
        DebugOut("Error %ld in ReadDRT_301M(%d)\n", static_cast<long>(errno), bus);
    }
    StoreReadMs(bus, start);
    return count;
}

namespace {

constexpr int kTimeAnswerLength = 17; // head, identifier, three time bytes, sum, end byte

// The answer to the time request, read as the bus reads its replies (wake-up bytes before it are
// skipped) for as long as bytes come: the frame's length, 0 when no whole frame came.
int ReadTimeAnswer(CIrdaPort& com, int port) {
    CDLT645ReplyFramer reply;
    return ReadFrame(com, port, reply, 0) == EFrameStatus::Complete ? static_cast<int>(reply.Kept().size()) : 0;
}

} // namespace

int DetectRS485Protocol(int port) {
    CIrdaPort com;
    if (!com.IsPortOpen(port))
        return 0;
    com.ConfigureCOM(port, 1200, LINE_PROFILE_MODBUS_RTU);
    double f = 0;
    if (ReadModbusInputRegs(port, 1, 78, 4, f)) {
        const double whole = std::trunc(f);
        if (whole > 48 && whole < 52)
            return 2;
    }
    std::vector<std::uint8_t> answer(2048);
    const bool written = com.WriteCOM(port, kDLT645TimeRequest.data(), static_cast<int>(kDLT645TimeRequest.size())) > 0;
    PortPause(200, true);
    int count = ReadTimeAnswer(com, port);
    const int baud = GetPortField(port, &SPortInfo::nBaud);
    if (count != kTimeAnswerLength || !written) {
        DebugOut("-ReadHoldReg Port %d Baud %d: dwCount %d\n", port, baud, count);
        return 0;
    }
    if (com.WriteCOM(port, kDLT645TimeRequest.data(), static_cast<int>(kDLT645TimeRequest.size())) < 1) {
        DebugOut("--RDrt_Time P %d B %d: not sent\n", port, baud);
        return 0;
    }
    PortPause(200, true);
    count = ReadTimeAnswer(com, port);
    if (count != kTimeAnswerLength) {
        DebugOut("--RDrt_Time P %d B %d: C %d\n", port, baud, count);
        return 0;
    }
    count = com.ReadCOM(port, answer.data(), 17, 2048);
    if (count > 0) {
        DebugOut("-RDrt_Time P %d B %d: C %d\n", port, baud, count);
        return 0;
    }
    return 1;
}

int MODBUS_ThreadProc(int bus) {
    bus = std::clamp(bus, 0, kModbusTableSize);
    if (bus > kModbusTableSize - 1)
        return 0;
    return CModbusBusThread(bus).Run();
}

bool StartModbusBusThread(int bus, std::function<void()> body) {
    const int port = LoadRelaxed(gTVS.g_ModbusBuses[std::clamp(bus, 0, kModbusTableSize - 1)].nPort);
    return StartPortThread(kModbusThreads, port, std::move(body));
}

int StartModbusThread(int bus) {
    if (LoadRelaxed(gTVS.nModbusBuses) <= 0)
        return 0;
    return StartModbusBusThread(bus, [bus] { MODBUS_ThreadProc(bus); }) ? 1 : 0;
}

void JoinModbusThreads() {
    DeviceThreads().Join(kModbusThreads);
}
