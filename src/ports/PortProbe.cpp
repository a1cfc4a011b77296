#include "ports/PortProbe.h"

#include <mutex>
#include <thread>
#include <vector>

#include "core/foundation/DeviceThreads.h"
#include "core/system/ResourceMeters.h"
#include "ports/DetectionThread.h"
#include "ports/DeviceProbes.h"
#include "ports/MeterProbeRows.h"
#include "ports/PortKeep.h"
#include "ports/ProbeSupport.h"

using namespace probe;

namespace {

constexpr int kModemKind = 30;
constexpr int kFinalStep = 12;
constexpr int kFirstReplyMs = 3500;
constexpr int kLongReply = 150;
constexpr int kEchoedRequest = 95; // an S0 adapter on the modem lines echoes the SML request

constexpr char kProbeThreads[] = "port probe";

// A fine-dust frame: 0xAA, 0xC0, six data bytes, the check sum and 0xAB, ten bytes in all. The
// buffer is zeroed, so bytes beyond n read 0.
bool HasFineDustFrame(const unsigned char* b, int n, bool rtsRaised) {
    if (n <= 10 && b[0] == 0xAA && b[9] == 0xAB)
        return true;
    for (int i = 0; i < n - 10; ++i)
        if (b[i] == 0xAA && b[i + 1] == 0xC0 && b[i + 9] == 0xAB)
            return true;
    return rtsRaised && b[0] == 0xAA && b[1] == 0xC0 && b[9] == 0xAB;
}

// Kinds whose driver knows the device by the serial text of its converter.
bool KindHasSerialNumber(int kind) {
    switch (kind) {
    case 1:
    case 13:
    case 14:
    case 15:
    case 19:
    case 70:
    case 71:
    case 72:
    case 73:
    case 80:
        return true;
    default:
        return kind >= 82;
    }
}

class CPortProbe {
public:
    explicit CPortProbe(int port) : m_port(port) {}
    // searchable: false when a device thread of this program serves the port.
    void Run(bool searchable);

private:
    // Listens and classifies; false when a driver was started (the record stays as it is).
    bool Classify(int unitLength);
    // Starts the driver of a device whose own sending filled the n bytes of the reply.
    bool StartSendingDevice(int n);
    void Finish();

    int m_port;
    bool m_bOpened = false; // this probe opened the port (a driver's open port is never closed)
    CIrdaPort m_ports;
    AnswerBuffer m_answer{};
};

void CPortProbe::Run(bool searchable) {
    if (!searchable) {
        // The port's thread reads it (it may have closed the port between two of its reads): the
        // port is neither opened, read, written nor closed here, and its record is marked as for
        // a port a driver holds open.
        DebugOut("-COM%d served by a device thread, not probed\n", m_port);
        Finish();
        return;
    }
    if (StartDescribedSerialDevice(m_port))
        return;
    // A port that is open already belongs to a driver (or to another probe): it is not reopened.
    // A port whose last open failed is open for nobody: it is tried again, or a port another
    // program held at the start could never be searched once that program let it go.
    if (!m_ports.IsPortOpen(m_port) && !(GetPortFlags(m_port) & PORTFLAG_SERVED)) {
        m_bOpened = m_ports.OpenCOM(m_port, 9600, 2) != 0;
        if (!m_bOpened)
            SetPortType(m_port, PORT_OPEN_FAILED);
        else if (!Classify(0))
            return;
    }
    Finish();
}

bool CPortProbe::StartSendingDevice(int n) {
    // A device that sends by itself (a meter pushing its telegrams, a receiver its sentences)
    // filled the reply: it is told apart as the start-up search tells it apart on its first line
    // setting, and started the same way.
    dword sentenceKinds = 0;
    const int kind = DecodePortReply(m_port, m_answer, n, -1, 0, &sentenceKinds);
    if (kind == PORT_EDL_TEXT_PUSH || kind == PORT_EDL_SML_PUSH)
        return FindAndStartEDL(m_port, kind, 1, 6, 0) != 0;
    if (kind == PORT_GPS)
        return FindAndStartGPS(m_port, 1, 7, sentenceKinds) != 0;
    return false;
}

bool CPortProbe::Classify(int unitLength) {
    m_answer.fill(0);
    m_ports.FlushCOM(m_port);
    m_ports.SetDTR(m_port, true);
    const bool rtsRaised = m_ports.SetRTS(m_port, true) != 0;
    const int n = std::max(
        0, m_ports.WaitForCOMResponse(m_port, std::span<char>(m_answer.data(), m_answer.size() - 1), kFirstReplyMs));
    SetPortField(m_port, &SPortInfo::nRecvLen, n);
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_answer.data());
    if (HasFineDustFrame(bytes, n, rtsRaised) && FindAndStartSDS011(m_port, 1, 11))
        return false;
    if (StartSendingDevice(n)) {
        RequestRowsOfLateDevice();
        return true;
    }

    if (n < kLongReply) {
        const auto& hooks = DetectionHooks();
        // A meter is read into a row of this probe's own until it is registered.
        const CMeterProbeRow probeRow;
        const auto meterFound = [&](int kind) {
            SetPortType(m_port, kind);
            FindAndStartEDL(m_port, kind, 1, unitLength, 1, probeRow.Row());
        };
        const auto smlMeter = [&] {
            return probeRow.Row() >= 0 && CallHook(hooks.GetSMLStatusC, m_port, probeRow.Row()) > 0;
        };
        if (smlMeter()) {
            meterFound(Written(EProbe::MeterTelegram, PORT_EDL_SML_REQUEST));
        } else if (n == kEchoedRequest) {
            const int rts = CallHook(hooks.TestRtsCtsLoop, m_port);
            PortPause(100, false);
            const int dtr = CallHook(hooks.TestDtrDsrLoop, m_port);
            if (rts > 0 && dtr > 0 && FindAndStartS0(m_port, 1, 1))
                SetPortType(m_port, Written(EProbe::S0Adapter, PORT_S0));
        } else if (smlMeter()) {
            meterFound(Written(EProbe::MeterTelegram, PORT_EDL_SML_REQUEST));
        } else if (probeRow.Row() >= 0 && CallHook(hooks.ReadIEC1107ModeC, m_port, probeRow.Row()) > 0) {
            meterFound(Written(EProbe::MeterTelegram, PORT_EDL));
        }
    }
    const int kind = GetPortType(m_port);
    if (kind > 0)
        RequestRowsOfLateDevice();
    else if (kind >= -19 && m_ports.IsPortOpen(m_port))
        m_ports.CloseCOM(m_port);
    return true;
}

void CPortProbe::Finish() {
    SetStep(m_port, kFinalStep);
    const int kind = GetPortType(m_port);
    if (KindHasSerialNumber(kind)) {
        ClearPortFlags(m_port, PORTFLAG_KIND_STORED);
        if (!GetPortSerial(m_port).empty()) {
            OrBits(gTVS.dwCategories, CATS_S0 | CATS_EDL);
            RememberPortType(m_port, kind); // sets the stored flag
        }
    }
    if (kind <= 0 && m_bOpened && m_ports.IsPortOpen(m_port))
        m_ports.CloseCOM(m_port);
    SetPortFlags(m_port, PORTFLAG_SINGLE_PROBE);
}

} // namespace

int PortProbe_ThreadProc(int port) {
    PinThreadToCpu0();
    if (port < 1 || port > 255 || GetPortType(port) == kModemKind || gTVS.bOtherInstance)
        return 1;
    gTVS.SearchThreads.fetch_add(1, std::memory_order_relaxed);
    {
        const CSearchPortKeep keep(port);
        CPortProbe(port).Run(keep.Searchable());
    }
    gTVS.SearchThreads.fetch_sub(1, std::memory_order_relaxed);
    return 1;
}

int StartPortProbe(int port) {
    if (!IsPortUsed(port))
        return 0;
    DeviceThreads().Start(kProbeThreads, [port] { PortProbe_ThreadProc(port); });
    return 1;
}

int JoinPortProbeThreads() {
    return DeviceThreads().Join(kProbeThreads);
}
