/*
 * Works out which device sits on a serial port by opening it, listening and asking under several
 * line settings, and passing a match to the FindAndStart functions, which register the device and
 * start its driver. A detection thread takes one port number, keeps the port reserved through
 * CSearchPortKeep and runs one CPortTest on it. Its steps share one answer buffer, so an answer
 * has to be used before the next wait. A true result means that the port has found its device,
 * while the flag ended stops the search without one. Device counts and records in gTVS are shared
 * between threads, so a slot is claimed under _critSectionCPT.
 */
#include "ports/DetectionThread.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/foundation/DeviceThreads.h"
#include "core/logfiles/Log.h"
#include "core/system/KeyState.h"
#include "core/system/ResourceMeters.h"
#include "ports/DeviceProbes.h"
#include "ports/IniFile.h"
#include "ports/PortKeep.h"
#include "ports/ProbeSupport.h"

using namespace probe;

namespace {

// Start and Join go by this name, so both must use the same one or shut-down would not wait for
// the threads.
constexpr char kComPortTestThreads[] = "COM port test";

constexpr int kSerialDeviceFamily = 0xED;
constexpr int kSerialDeviceLimit = 4;
constexpr int kLongAnswer = 50;

// A fine-dust frame: 0xAA with 0xAB nine bytes later. Longer answers are searched at every start
// below length - 10, shorter ones only at the start.
bool IsFineDustFrame(const char* text, int length, bool onlyAtStart) {
    // The bound also rejects a zero or negative length. The casts matter because plain char may be
    // signed, and 0xAA would then compare as -86.
    const auto at = [&](int i) {
        return i + 9 < length && static_cast<unsigned char>(text[i]) == 0xAA &&
               static_cast<unsigned char>(text[i + 9]) == 0xAB;
    };
    // A 10-byte answer just suffices, as index 9 is its last byte; with 9 bytes the test fails.
    if (onlyAtStart || length <= 10)
        return at(0);
    for (int i = 0; i < length - 10; ++i)
        if (at(i))
            return true;
    return false;
}

bool IsCardBanner(const char* text) {
    return Contains(text, "OKOK") || Contains(text, "INTRONICO");
}

// The length is limited to the buffer, so a full one without a terminator is not overrun. The view
// points into the buffer and goes stale with the next wait.
std::string_view View(const AnswerBuffer& buffer) {
    return {buffer.data(), strnlen(buffer.data(), buffer.size())};
}

// One line setting of the series: baud, line profile, what is sent and how the answer is awaited.
enum class EWait { SML, EDL, Response };
// The field kind matters only for EWait::Response; the other two waits ignore it.
struct SLineTest {
    int baud;
    int profile;
    const char* send; // nullptr: nothing
    EWait wait;
    int timeoutMs;
    int kind;
};
// The row index is handed to DecodePortReply as the test number, so moving a row changes what the
// decoder is told. The time-outs add up to 22.5 s for a silent port, without the repeated waits.
constexpr SLineTest kLineTests[] = {
    {9600, 10, "reset:", EWait::SML, 10000, 0},    {9600, 9, nullptr, EWait::EDL, 5500, 0},
    {4800, 3, nullptr, EWait::Response, 3000, 0},  {9600, 5, nullptr, EWait::Response, 1000, PORT_ANY_TEXT},
    {38400, 2, nullptr, EWait::Response, 3000, 0},
};

// A port another program holds for a moment (a modem prober opens every new serial port for a
// few seconds when the system starts) is tried again every half second for this long before its
// device is given up; the search waits for the detection thread meanwhile.
constexpr int kBusyRetryMs = 500;
constexpr int kBusyLimitMs = 10000;

class CPortTest {
public:
    explicit CPortTest(int port) : m_port(port) {}
    void Run();

private:
    // The first open of the port, tried again while another program holds it.
    int OpenWhenFree(int baud, int profile);
    bool ConfiguredReceiverStep(int firstOpen, bool& ended);
    bool LineSeries(bool& ended);
    bool CounterCardStep();
    int Wait(const SLineTest& test);
    int Classify(int length, int testIndex) {
        return DecodePortReply(m_port, m_answer, length, 0, testIndex, &m_sentenceKinds);
    }
    void TraceLineErrors(const char* what);
    // Returns true so that a caller can mark the port and set its ended flag in one statement.
    bool Fail() {
        SetPortType(m_port, PORT_OPEN_FAILED);
        gTVS.nPortsFailed.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    int m_port;
    CIrdaPort m_ports;
    AnswerBuffer m_answer{};
    // Takes reads whose content is not wanted, so that m_answer still matches the length and kind
    // found for it.
    AnswerBuffer m_scratch{};
    int m_foundKind = 0; // kept across the line-setting series
    // The NMEA sentence kinds this port showed: a receiver found here gets them in its own record,
    // so the device tree builds its rows also before its thread read a sentence.
    dword m_sentenceKinds = 0;
};

} // namespace

// Reads the whole description first, makes the cheap refusals without the lock, then claims a slot
// under it. On false the caller goes on with the normal search.
bool StartDescribedSerialDevice(int port) {
    char text[64] = {};
    if (GetDeviceIniValue(port, text, 0, kSerialDeviceFamily, INI_ADAPTOR_TYPE) != PORT_SER)
        return false;
    SSerialDevice values{};
    values.nBaud = GetDeviceIniValue(port, text, 0, kSerialDeviceFamily, INI_BAUD);
    values.nParity = GetDeviceIniValue(port, text, 0, kSerialDeviceFamily, INI_PARITY);
    values.nData = GetDeviceIniValue(port, text, 0, kSerialDeviceFamily, INI_DATA);
    values.nStop = GetDeviceIniValue(port, text, 0, kSerialDeviceFamily, INI_STOP);
    values.nNewLine = GetDeviceIniValue(port, text, 0, kSerialDeviceFamily, INI_NEW_LINE1);
    GetDeviceIniValue(port, values.szKey, 0, kSerialDeviceFamily, INI_KEY);
    GetDeviceIniValue(port, values.szValForm, 0, kSerialDeviceFamily, INI_VAL_FORM1);
    // This one call yields two values: the unit text goes into the record, and the number returned
    // is the probe step.
    values.nProbeStep = GetDeviceIniValue(port, values.szValUnit, 0, kSerialDeviceFamily, INI_VAL_UNIT1);

    if (Count(gTVS.nSerialDevices) >= kSerialDeviceLimit || Stopping() || !IsPortUsed(port))
        return false;
    if (!AcceptsRememberedKind(port, EProbe::SerialDevice))
        return false;
    // A port already served counts as success, so it does not take a second slot.
    if (GetPortFlags(port) & PORTFLAG_SERVED)
        return true;
    SetPortType(port, Written(EProbe::SerialDevice, PORT_SER));
    gTVS.nLastSerialDevicePort.store(port, std::memory_order_relaxed);
    std::lock_guard lock(_critSectionCPT);
    // The limit is tested again because another thread may have registered since the first test:
    // with three devices, two threads can both pass above, but the second one here sees four.
    const int slot = Count(gTVS.nSerialDevices);
    if (slot >= kSerialDeviceLimit)
        return false;
    // The description goes into the record of the slot taken, before its thread starts.
    SSerialDevice& device = gTVS.g_SerialDevices[slot];
    // The first pair is spelled out because the element type of the list is deduced from it.
    for (auto [field, value] : {std::pair{&SSerialDevice::nBaud, values.nBaud},
                                {&SSerialDevice::nParity, values.nParity},
                                {&SSerialDevice::nData, values.nData},
                                {&SSerialDevice::nStop, values.nStop},
                                {&SSerialDevice::nNewLine, values.nNewLine},
                                {&SSerialDevice::nProbeStep, values.nProbeStep}})
        SetWord(device.*field, value);
    std::memcpy(device.szKey, values.szKey, sizeof device.szKey);
    std::memcpy(device.szValForm, values.szValForm, sizeof device.szValForm);
    std::memcpy(device.szValUnit, values.szValUnit, sizeof device.szValUnit);
    SetWord(device.nPort, port);
    // Raised only after the record is filled, so code that goes by the count finds a complete
    // description.
    AddCount(gTVS.nSerialDevices, 1);
    return CallHook(DetectionHooks().StartSerialDeviceThread, slot) != 0;
}

namespace {

int CPortTest::Wait(const SLineTest& test) {
    switch (test.wait) {
    case EWait::SML:
        // The last byte is held back from this binary read, which leaves a place for the
        // terminator when the answer is later searched as text.
        return m_ports.WaitForSMLResponse(
            m_port, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(m_answer.data()), m_answer.size() - 1),
            test.timeoutMs);
    case EWait::EDL:
        return m_ports.WaitForEDLResponse(m_port, m_answer, test.timeoutMs);
    case EWait::Response:
        break;
    }
    return m_ports.WaitForResponse(m_port, m_answer, test.timeoutMs, test.kind);
}

// For the trace only: neither an error nor a failed query changes the course of the search.
void CPortTest::TraceLineErrors(const char* what) {
    dword errors = 0;
    int queued = 0;
    if (m_ports.ClearLineErrors(m_port, &errors, &queued) && errors != 0)
        DebugOut("%s ClearCommError %d %08X\n", what, m_port, errors);
}

// Listens first for devices that send by themselves, then works through kLineTests. False with
// ended unset means that the later probes should still try the port.
bool CPortTest::LineSeries(bool& ended) {
    if (!m_ports.OpenCOM(m_port, 9600, 10)) {
        // The second attempt holds the lock under which devices are registered, so it cannot
        // coincide with a registration in another thread.
        std::lock_guard lock(_critSectionCPT);
        if (!m_ports.OpenCOM(m_port, 9600, 10)) {
            DebugOut("---OpenCOM-Error nTest %d ms COM%d Test %d Error %d\n", gTVS.nNextPortTest.load(), m_port, 0,
                     errno);
            ended = true;
            return false;
        }
    }
    // Nothing is sent before this wait, so a sensor or card that talks unasked is recognised
    // before "reset:" goes out.
    int n = m_ports.WaitForResponse(m_port, m_answer, 5500, PORT_SDS011);
    if (IsFineDustFrame(m_answer.data(), n, false)) {
        if (FindAndStartSDS011(m_port, 1, 11))
            return true;
    } else if (n > 0 && IsCardBanner(m_answer.data())) {
        if (FindAndStartMFC(m_port, 1, 11, View(m_answer)))
            return true;
    } else {
        m_ports.SetDTR(m_port, true);
        PortPause(100, true);
        m_ports.SetRTS(m_port, true);
    }

    for (int i = 0; i < static_cast<int>(std::size(kLineTests)); ++i) {
        if (Stopping()) {
            ended = true;
            return false;
        }
        const SLineTest& test = kLineTests[i];
        m_ports.ConfigureCOM(m_port, test.baud, test.profile);
        // A question that did not go out is traced; the wait still takes what the device sends
        // by itself.
        if (test.send && !m_ports.WriteCOMLine(m_port, test.send))
            DebugOut("-WriteCOMLine %d %s\n", m_port, test.send);
        n = Wait(test);
        // Leaves the remaining settings untried; the modem probe, which knows this message too,
        // gets its turn later in Run.
        if (Contains(m_answer.data(), "^BOOT:"))
            break;
        if (n > 0 && IsCardBanner(m_answer.data())) {
            if (FindAndStartMFC(m_port, 1, 11, View(m_answer)))
                return true;
        } else if (Contains(m_answer.data(), "$")) {
            // A "$" opens an NMEA sentence, and the read that caught it may hold only a part, so a
            // fresh answer is classified instead.
            n = m_ports.WaitForResponse(m_port, m_answer, 3000, 0);
            m_foundKind = Classify(n, i);
            PortPause(500, true);
            m_ports.WaitForResponse(m_port, m_scratch, 3000, 0);
        }
        // A positive kind from an earlier row is kept. If row 0 gave one below PORT_GPS, a 40-byte
        // answer in row 1 leaves it standing, while a 60-byte answer is waited for again and
        // classified anew below.
        if (m_foundKind <= 0)
            m_foundKind = Classify(n, i);
        if (n > kLongAnswer && m_foundKind < PORT_GPS) {
            n = Wait(test);
            m_foundKind = Classify(n, i);
        }
        if (m_foundKind == PORT_EDL_TEXT_PUSH || m_foundKind == PORT_EDL_SML_PUSH) {
            if (FindAndStartEDL(m_port, m_foundKind, 1, 6, 0))
                return true;
        } else if (m_foundKind == PORT_GPS) {
            if (FindAndStartGPS(m_port, 1, 7, m_sentenceKinds))
                return true;
        } else if (m_foundKind == PORT_MFC && Count(gTVS.nMfcCards) < 1) {
            if (FindAndStartMFC(m_port, 1, 11, View(m_answer)))
                return true;
        }
        m_ports.BreakCOM(m_port, 100);
    }
    TraceLineErrors("-PORT");
    return false;
}

// Asks for the counter card directly, on a freshly opened port. It runs late in Run because the
// pauses around the reopening alone take up to 5 s.
bool CPortTest::CounterCardStep() {
    if (Count(gTVS.nMfcCards) >= 1)
        return false;
    const int cards = Count(gTVS.nMfcCards);
    // Passes over a port that was the last one taken for a card while the thread of that record
    // runs.
    if (Count(gTVS.g_MFCCards[cards].bThreadStarted) && gTVS.nLastMfcPort.load() == m_port)
        return false;
    m_ports.CloseCOM(m_port);
    PortPause(4000, true);
    if (!m_ports.OpenCOM(m_port, 9600, 5))
        return false;
    PortPause(1000, true);
    if (!m_ports.WriteCOMLine(m_port, "echo_off:"))
        DebugOut("-WriteCOMLine %d echo_off\n", m_port);
    int n = m_ports.WaitForResponse(m_port, m_answer, 1000, PORT_ANY_TEXT);
    bool found = false;
    // A plain "OK" is enough here, unlike in IsCardBanner, because a command was sent first. With
    // step 11 FindAndStartMFC reads no banner of its own, so this match is the only evidence of a
    // card.
    if (n > 0 && (Contains(m_answer.data(), "OK") || Contains(m_answer.data(), "INTRONICO"))) {
        found = FindAndStartMFC(m_port, 1, 11, View(m_answer)) != 0;
    } else {
        if (!m_ports.WriteCOMLine(m_port, "echo_off:"))
            DebugOut("-WriteCOMLine %d echo_off\n", m_port);
        int kept = 0;
        m_ports.WaitForMFCResponse(m_port, m_answer, 1000, &kept);
        if (Contains(m_answer.data(), "OK"))
            found = FindAndStartMFC(m_port, 1, 11, View(m_answer)) != 0;
        // A fine-dust frame is binary: a reading below 25.6 has a 0 byte, so the frame is measured
        // by the bytes that came, not as a text.
        if (!found && IsFineDustFrame(m_answer.data(), kept, true))
            found = FindAndStartSDS011(m_port, 1, 11) != 0;
    }
    if (!found)
        TraceLineErrors("-MFC_PORT");
    return found;
}

// Three outcomes: true when the receiver was started, false with ended set when the port is
// finished, and false alone when the general search should go on, as for another port or a silent
// receiver.
bool CPortTest::ConfiguredReceiverStep(int firstOpen, bool& ended) {
    const SGPSReceiver& receiver = gTVS.aGpsInfo[0];
    if (!Count(receiver.bFixedPort) || Count(receiver.nPort) != m_port)
        return false;
    // The configured baud rate is used only when the port has to be opened here; otherwise the
    // result of the first open in Run counts.
    const int opened = m_ports.IsPortUnused(m_port) ? m_ports.OpenCOM(m_port, Count(receiver.nBaud), 3) : firstOpen;
    if (!opened) {
        ended = Fail();
        return false;
    }
    // Only shows whether anything arrives; the text is dropped and the loop reads anew. With three
    // more reads of 3 s, the step waits 12 s at most.
    if (m_ports.WaitForResponse(m_port, m_answer, 3000, PORT_GPS) <= 0)
        return false;
    for (int attempt = 0; attempt < 3 && !Stopping(); ++attempt) {
        const int n = m_ports.WaitForResponse(m_port, m_answer, 3000, PORT_GPS);
        if (DecodePortReply(m_port, m_answer, n, 0, attempt, &m_sentenceKinds) == PORT_GPS &&
            FindAndStartGPS(m_port, 1, 2, m_sentenceKinds))
            return true;
    }
    m_ports.CloseCOM(m_port);
    SetPortType(m_port, PORT_NOTHING);
    ended = true;
    return false;
}

int CPortTest::OpenWhenFree(int baud, int profile) {
    int waitedMs = 0;
    while (true) {
        if (m_ports.OpenCOM(m_port, baud, profile))
            return 1;
        // Only a busy port is worth another try; a different error or a stop request ends the wait
        // at once.
        if (CIrdaPort::LastOpenError(m_port) != EBUSY || Stopping())
            return 0;
        // Twenty pauses of 500 ms reach the limit, so the port is tried 21 times before it is
        // given up.
        if (waitedMs >= kBusyLimitMs) {
            DebugOut("-COM%d busy for %d ms, given up\n", m_port, waitedMs);
            WriteLogEntry("APP", "PortBusy............", ("COM" + std::to_string(m_port)).c_str(), waitedMs / 1000);
            return 0;
        }
        PortPause(kBusyRetryMs, true);
        waitedMs += kBusyRetryMs;
    }
}

// Goes from what is configured to what must be guessed, and the first probe that takes the port
// ends the search. Stop requests are checked between the long steps.
void CPortTest::Run() {
    if (StartDescribedSerialDevice(m_port))
        return;
    // A failure is not final yet: the result is kept and judged by the receiver step and by the
    // second open below.
    const int firstOpen = OpenWhenFree(4800, 3);

    const SGsmInfo& gsm = gTVS.GSM_Info;
    const bool gsmPort = GsmGet(gsm.bFixed) && GsmGet(gsm.nPort) == m_port;
    const bool nmeaPort = Count(gTVS.aGpsInfo[0].bFixedPort) && Count(gTVS.aGpsInfo[0].nPort) == m_port;
    // A port set aside for the modem or the receiver is spared the X10 probe, and holding Shift
    // skips it here as well.
    if (m_port == gTVS.nX10Port && !gsmPort && !nmeaPort && !IsModifierKeyDown(MODKEY_SHIFT))
        FindAndStartX10(m_port, 1, 1);

    bool ended = false;
    if (ConfiguredReceiverStep(firstOpen, ended) || ended)
        return;
    // Read afresh because the steps above may have changed it. A port that leaves here is counted
    // neither as failed nor as empty by this function.
    const int kind = GetPortType(m_port);
    if (kind == PORT_OPEN_FAILED || kind < PORT_PLAIN_SERIAL)
        return;
    if (!(m_ports.IsPortUnused(m_port) ? m_ports.OpenCOM(m_port, 4800, 3) : firstOpen)) {
        Fail();
        return;
    }
    if (Count(gTVS.nX10Devices) <= 0 && !gsmPort && !nmeaPort)
        FindAndStartX10(m_port, 1, 4);
    if (Stopping())
        return; // a stopped search ends here, before the port's lines are toggled

    // The pauses overlap so that each line is low for 400 ms: DTR from 0 to 400 ms, RTS from 100
    // to 500 ms.
    m_ports.SetDTR(m_port, false);
    PortPause(100, true);
    m_ports.SetRTS(m_port, false);
    PortPause(300, true);
    m_ports.SetDTR(m_port, true);
    PortPause(100, true);
    m_ports.SetRTS(m_port, true);

    // The port configured for the modem skips the series, so it gets neither "reset:" nor the
    // changing baud rates.
    if (!gsmPort && (LineSeries(ended) || ended))
        return;
    if (Stopping())
        return;

    if (RegisterEDLMeter(m_port, 1, 8, 1))
        return;
    // Tried this early only when the port is already typed as S0; other ports get the same probe
    // last, after the reopening.
    if (GetPortType(m_port) == PORT_S0 && FindAndStartS0(m_port, 1, 15))
        return;
    if (FindAndStartUniModbus(m_port, 1, 9))
        return;
    if (FindAndStartRS485(m_port, 1, 10))
        return;
    if (Stopping() || CounterCardStep())
        return;
    if (FindAndStartTLNAdapter(m_port, 1, 13))
        return;
    // Modem commands go out only while no modem is registered, and not on Bluetooth ports.
    if (Count(gTVS.nGsmDevices) < 1 && !(GetPortFlags(m_port) & PORTFLAG_BLUETOOTH) && FindAndStartGSM(m_port, 1, 14))
        return;
    if (Stopping())
        return;
    // Earlier probes may have left other line settings, so the port is reopened for the last one.
    // A failed open is only traced, and the probe is still called.
    m_ports.CloseCOM(m_port);
    if (!m_ports.OpenCOM(m_port, 4800, 3))
        DebugOut("-OpenCOM %d S0\n", m_port);
    if (FindAndStartS0(m_port, 1, 15))
        return;

    // A search cut short by a stop request returns earlier, so it does not count its port as
    // empty.
    gTVS.nPortsEmpty.fetch_add(1, std::memory_order_relaxed);
    SetPortType(m_port, PORT_NOTHING);
    if (m_ports.IsPortOpen(m_port))
        m_ports.CloseCOM(m_port);
}

} // namespace

// Handles a single port per thread. A port that is out of range or left out returns before
// SearchThreads is raised, so that count covers only real searches.
int ComPortTestThreadFunction() {
    PinThreadToCpu0();
    const int port = TakeNextPortTest();
    if (port > gTVS.nMaxPort || GetPortType(port) < PORT_SKIPPED_BELOW || IsPortLeftOut(port) || gTVS.bOtherInstance)
        return port;
    gTVS.SearchThreads.fetch_add(1, std::memory_order_relaxed);
    {
        // The port stays this program's from the first probe on, and for the device found on it.
        // A port a device thread of this program serves is passed over untouched.
        const CSearchPortKeep keep(port);
        if (keep.Searchable())
            CPortTest(port).Run();
        else
            DebugOut("-COM%d served by a device thread, not searched\n", port);
    }
    // The block above has closed by now, so the hold on the port is given up before the count of
    // running searches drops.
    gTVS.SearchThreads.fetch_sub(1, std::memory_order_relaxed);
    DebugOut("-COM%d searched, kind %d\n", port, GetPortType(port));
    return port;
}

void StartComPortTestThread() {
    DeviceThreads().Start(kComPortTestThreads, [] { ComPortTestThreadFunction(); });
}

int JoinComPortTestThreads() {
    return DeviceThreads().Join(kComPortTestThreads);
}
