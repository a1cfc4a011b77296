#include "ports/DeviceProbes.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/foundation/Clock.h"
#include "core/settings/Registry.h"
#include "core/system/ResourceMeters.h"
#include "ports/FoundDevices.h"
#include "ports/MeterProbeRows.h"
#include "ports/ProbeSupport.h"

using namespace probe;

namespace {

constexpr int kMeterLimit = 64;
constexpr int kGpsLimit = 4;
constexpr int kSDS011Limit = 8;
constexpr int kMinSerialText = 5;
constexpr int kSignOnLineMs = 15000; // the meter sign-on's read of one pushed line

bool HasSerialText(int port) {
    return static_cast<int>(GetPortSerial(port).size()) >= kMinSerialText;
}

bool UseCRCSetting() {
    return GetRegIntValue(-10, "UseCRC", "EDL-I/O") >= 1;
}

// Fills the meter record of slot for a meter found on port, registered with state
// (MeterRecordStateFor). A meter found after the tree was built asks for its rows.
void FillMeterRecord(int slot, int port, int kind, int useFlag, int state) {
    SEDLMeter& meter = gTVS.g_EDLMeters[slot];
    SetWord(meter.nRecordState, state);
    SetWord(meter.nPortType, kind);
    SetWord(meter.nPort, port);
    SetWord(meter.nBaud, 9600);
    const dword use = useFlag ? dword{EDL_FLAG_SEND_SML_REQUEST} : dword{0};
    std::atomic_ref<dword>(meter.dwFlags).fetch_and(~dword{EDL_FLAG_SEND_SML_REQUEST}, std::memory_order_relaxed);
    std::atomic_ref<dword>(meter.dwFlags).fetch_or(use, std::memory_order_relaxed);
    if (const std::string serial = GetPortSerial(port); !serial.empty()) {
        {
            std::lock_guard lock(meter.mtx);
            CopyText(meter.szPortSerial, serial);
        }
        RememberPortType(port, kind);
    }
    SetWord(meter.nUsbVendorId, GetPortField(port, &SPortInfo::nVendorId));
    SetWord(meter.nUsbProductId, GetPortField(port, &SPortInfo::nProductId));
    SetWord(meter.nFtdiChannel, GetPortField(port, &SPortInfo::nFtdiChannel));
    // A telegram the search decoded before the meter was taken may have given the record its id
    // without the transformer factors the readouts multiply by: they start at 1, or every value
    // of the meter would read 0.
    for (std::int32_t* factor : {&meter.nUFactor, &meter.nIFactor})
        if (std::atomic_ref<std::int32_t>(*factor).load(std::memory_order_relaxed) <= 0)
            SetWord(*factor, 1);
    StartSlotMinMax(meter.adSlotMin, meter.adSlotMax);
    RequestRowsOfLateDevice();
}

// What came back after one command was sent to a modem.
struct SModemAnswer {
    bool bModemLike = false; // a final result line or the echo of the command came
    std::string text;        // the first line that is not the echo: the answer proper
    std::string received;    // every byte that came, up to the answer size
};

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool StartsNoCase(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && EqualsNoCase(text.substr(0, start.size()), start);
}

// A line that ends a modem's answer: "OK", "ERROR", "+CME ERROR: n" or "+CMS ERROR: n".
bool IsFinalResultLine(std::string_view line) {
    return EqualsNoCase(line, "OK") || EqualsNoCase(line, "ERROR") || StartsNoCase(line, "+CME ERROR:") ||
           StartsNoCase(line, "+CMS ERROR:");
}

std::string_view TrimBlanks(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

// Reads the answer to command (sent just now) line by line, until a final result line, the
// time-out, the stop flag, or a full answer buffer. Only a modem answers with a final result
// line or echoes the command: a device that sends by itself (a meter's telegram, a receiver's
// sentences) sends lines too, but none of these.
SModemAnswer ReadModemAnswer(CIrdaPort& ports, int port, std::string_view command, int timeoutMs) {
    SModemAnswer answer;
    while (!command.empty() && command.back() == '\r')
        command.remove_suffix(1);
    const std::uint64_t start = ProgramClock().MonotonicMs();
    int emptyReads = timeoutMs / 100; // the budget of empty reads, as the protocol waits keep it
    std::string line;
    // One line has come: true when it ends the answer.
    const auto endLine = [&] {
        const std::string text(TrimBlanks(line));
        line.clear();
        if (text.empty())
            return false;
        if (EqualsNoCase(text, command)) {
            answer.bModemLike = true;
            return false;
        }
        if (answer.text.empty())
            answer.text = text;
        if (!IsFinalResultLine(text))
            return false;
        answer.bModemLike = true;
        return true;
    };
    while (!Stopping() && Count(gTVS.nGsmDevices) < 1 && answer.received.size() < kAnswerSize && emptyReads > 0 &&
           ProgramClock().MonotonicMs() - start <= static_cast<std::uint64_t>(timeoutMs)) {
        char c = 0;
        if (ports.ReadCOM(port, &c, 1, 1) != 1) {
            PortPause(g_PortTimings.nWaitEmptyReadMs, true);
            --emptyReads;
            continue;
        }
        answer.received += c;
        if (c == '\r' || c == '\n') {
            if (endLine())
                break;
        } else {
            line += c;
        }
    }
    return answer;
}

} // namespace

int FindAndStartEDL(int port, int kind, int start, int step, int useFlag, int probeRow) {
    CIrdaPort ports;
    if (!HasSerialText(port) || Count(gTVS.nMeters) >= kMeterLimit || Stopping() || !IsPortUsed(port) ||
        !ports.IsPortOpen(port))
        return 0;
    // The kind comes from the caller: only a meter kind this probe sets is taken.
    if (!ProbeWrites(EProbe::MeterTelegram, kind) || !AcceptsRememberedKind(port, EProbe::MeterTelegram))
        return 0;
    SetStep(port, step);
    if (!start) {
        SetPortType(port, kind);
        ports.CloseCOM(port);
        return 1;
    }
    std::lock_guard lock(_critSectionCPT);
    const int slot = Count(gTVS.nMeters) < kMeterLimit ? TakeMeterRecordLocked(port, probeRow) : -1;
    if (slot < 0)
        return 0;
    const int state = MeterRecordStateFor(slot, port);
    AddCount(gTVS.nMeters, 1);
    SetPortType(port, kind);
    MoveMeterProbeRowLocked(probeRow, slot);
    FillMeterRecord(slot, port, kind, useFlag, state);
    SetFact(0x400000);
    SetWord(gTVS.g_EDLMeters[slot].nUseCRC, UseCRCSetting() ? 1 : 0);
    DebugOut("++PORT_EDL Port %d %d Baud, %d ms, %d Threads\n", port, 9600, 0, gTVS.SearchThreads.load());
    CallHook(DetectionHooks().StartEDLMeterThread, slot);
    return 1;
}

int RegisterEDLMeter(int port, int start, int step, int useFlag) {
    CIrdaPort ports;
    if (Count(gTVS.nMeters) >= kMeterLimit || GetPortField(port, &SPortInfo::nVendorId) != 0x0403 ||
        !HasSerialText(port) || Stopping() || !IsPortUsed(port) || !ports.IsPortOpen(port))
        return 0;
    if (!AcceptsRememberedKind(port, EProbe::MeterSignOn))
        return 0;
    SetStep(port, step);
    const auto& hooks = DetectionHooks();
    // The meter is read into a row of this probe's own until it is registered.
    const CMeterProbeRow probeRow;
    const int slot = probeRow.Row();
    if (slot < 0)
        return 0;
    int kind = 0;
    const int sml = CallHook(hooks.GetSMLStatusC, port, slot);
    if (sml > 0) {
        kind = Written(EProbe::MeterSignOn, PORT_EDL_SML_REQUEST);
    } else {
        if (GetPortField(port, &SPortInfo::nRecvLen) == 95) {
            const int rts = CallHook(hooks.TestRtsCtsLoop, port);
            PortPause(100, true);
            const int dtr = CallHook(hooks.TestDtrDsrLoop, port);
            if (rts > 0 && dtr > 0)
                return 0; // an S0 adapter on the modem lines
        }
        if (sml < 0)
            return 0;
        // A pushing meter sends by itself: one line read shows whether anything comes at all.
        bool bytesCame = false;
        if (ports.OpenCOM(port, 9600, 12)) {
            AnswerBuffer line{};
            const int n = ports.ReadLine(CIrdaPort::GetPortContext(port), line, kSignOnLineMs);
            int queued = 0;
            bytesCame = n > 0 || (ports.ClearLineErrors(port, nullptr, &queued) && queued > 0);
            if (n > 0) {
                CallHook(hooks.DecodeEDLStringModeC, slot,
                         std::string_view(line.data(), strnlen(line.data(), line.size())));
                kind = Written(EProbe::MeterSignOn, PORT_EDL_BLOCK_PUSH);
            }
        }
        if (Stopping())
            return 0;
        // A mode-C meter sends nothing until it is asked: on a port where the line read brought
        // no byte the pushed read would only wait out its time, so the readout is tried at once.
        // Where bytes came, a pushing meter repeats its telegram well within twice that read.
        if (bytesCame && CallHook(hooks.ReadIEC1107Pushed, port, slot, 2 * kSignOnLineMs) > 0)
            kind = Written(EProbe::MeterSignOn, PORT_EDL_BLOCK_PUSH);
        else if (!Stopping() && CallHook(hooks.ReadIEC1107ModeC, port, slot) > 0)
            kind = Written(EProbe::MeterSignOn, PORT_EDL);
        else
            return 0;
    }
    SetPortType(port, kind);
    if (!start) {
        if (ports.IsPortOpen(port))
            ports.CloseCOM(port);
        return 1;
    }
    std::lock_guard lock(_critSectionCPT);
    const int taken = Count(gTVS.nMeters) < kMeterLimit ? TakeMeterRecordLocked(port, slot) : -1;
    if (taken < 0)
        return 0;
    const int state = MeterRecordStateFor(taken, port);
    OrBits(gTVS.dwCategories, CATS_EDL);
    AddCount(gTVS.nMeters, 1);
    MoveMeterProbeRowLocked(slot, taken);
    FillMeterRecord(taken, port, kind, useFlag, state);
    SetFact(0x400000);
    CallHook(hooks.StartEDLMeterThread, taken);
    return 1;
}

int FindAndStartGPS(int port, int start, int step, dword sentenceKinds) {
    CIrdaPort ports;
    if (Count(gTVS.nGpsDevices) >= kGpsLimit || Stopping() || !IsPortUsed(port) || !ports.IsPortOpen(port))
        return 0;
    if (!AcceptsRememberedKind(port, EProbe::Receiver))
        return 0;
    if (GetPortFlags(port) & PORTFLAG_SERVED)
        return 1;
    SetStep(port, step);
    SetPortType(port, Written(EProbe::Receiver, PORT_GPS));
    gTVS.nLastGpsPort.store(port, std::memory_order_relaxed);
    DebugOut("-PORT_GPS %d %d %d\n", port, step, Count(gTVS.nGpsDevices));
    if (!start) {
        ports.CloseCOM(port);
        return 1;
    }
    std::lock_guard lock(_critSectionCPT);
    // The first record without a thread: the count alone may name the record of a receiver that
    // runs, when one before it ended.
    const int slot = TakeFreeReceiverRecord(port);
    if (slot < 0)
        return 0;
    AddCount(gTVS.nGpsDevices, 1);
    std::atomic_ref<dword>(gTVS.aGpsInfo[slot].dwSentenceKinds).fetch_or(sentenceKinds, std::memory_order_relaxed);
    if (CallHook(DetectionHooks().StartGPSThread, slot) != 0)
        return 1;
    // No thread reads the receiver (the system could not create it): it is not counted, so it
    // takes none of the places of the receivers the program reads, and its record stays free.
    AddCount(gTVS.nGpsDevices, -1);
    return 0;
}

int FindAndStartGSM(int port, int start, int step) {
    CIrdaPort ports;
    SGsmInfo& gsm = gTVS.GSM_Info;
    if (Count(gTVS.nGsmDevices) >= 1 || Stopping() || !IsPortUsed(port))
        return 0;
    if (!AcceptsRememberedKind(port, EProbe::Modem))
        return 0;
    SetStep(port, step);
    int baud = 9600;
    if (GsmGet(gsm.bFixed) && GsmGet(gsm.nPort) == port) {
        baud = GsmGet(gsm.nBaud);
        baud = baud < 110 ? 9600 : std::min(baud, 460800);
    }
    ports.CloseCOM(port);
    PortPause(2000, true);
    if (!ports.OpenCOM(port, baud, 0))
        return 0;
    PortPause(1000, true);
    // What the device sends before it is asked anything is no answer: it is read and dropped, and
    // each command's write drops what is still queued.
    {
        AnswerBuffer unasked{};
        ports.WaitForResponse(port, unasked, 2000, PORT_GSM);
    }

    SModemAnswer answer; // the last modem-like answer
    const auto beginsWithError = [&] { return StartsNoCase(answer.text, "ERROR"); };
    bool checkErrors = false;
    if (!ports.WriteCOMLine(port, "atz")) {
        if (!start)
            return 0;
        checkErrors = true;
    } else {
        PortPause(1000, true);
        const bool sent = ports.WriteCOMLine(port, "at+cgmi=?") != 0;
        const SModemAnswer first = sent ? ReadModemAnswer(ports, port, "at+cgmi=?", 2000) : SModemAnswer{};
        if (first.bModemLike) {
            PortPause(1000, true);
            const bool sent2 = ports.WriteCOMLine(port, "at+cgmr\r") != 0;
            if (sent2) {
                if (SModemAnswer second = ReadModemAnswer(ports, port, "at+cgmr", 2000); second.bModemLike)
                    answer = std::move(second);
            }
            const int n2 = static_cast<int>(answer.text.size());
            if (answer.bModemLike && !beginsWithError()) {
                SetPortField(port, &SPortInfo::nRecvLen, n2);
                SetPortType(port, Written(EProbe::Modem, PORT_GSM));
                DebugOut("***PORT_GSM %d %d %d\n", port, step, n2);
            } else {
                SetPortType(port, Written(EProbe::Modem, PORT_MODEM));
                DebugOut("***PORT_MODEM %d %d %d\n", port, step, n2);
            }
            if (!start) {
                SetPortField(port, &SPortInfo::nRecvLen, n2);
                ports.CloseCOM(port);
                return 1;
            }
        } else if (!start && first.received.find("^BOOT:") != std::string::npos) {
            // A modem of the kind that reports its state unasked, but did not answer in time.
            SetPortType(port, Written(EProbe::Modem, PORT_MODEM));
            SetPortField(port, &SPortInfo::nRecvLen, static_cast<int>(first.received.size()));
            ports.CloseCOM(port);
            return 1;
        }
    }
    if (!checkErrors && start && GetPortType(port) == PORT_GSM) {
        // Registration. The counter is taken back when the modem cannot be opened, so that later
        // ports are not refused because of a modem that is not there.
        AddCount(gTVS.nGsmDevices, 1);
        ports.CloseCOM(port);
        GsmSet(gsm.nBaud, baud);
        GsmSet(gsm.bRun, 1);
        GsmSet(gsm.bReady, 1);
        GsmSet(gsm.nPort, port);
        PortPause(1000, true);
        CallHook(DetectionHooks().GSM_Open, port, baud);
        if (GsmGet(gsm.nPort) != 0 && DetectionHooks().GSM_Open) {
            ports.SetDTR(port, true);
            CallHook(DetectionHooks().GSM_Initialise);
            SetFact(0x8);
            return 1;
        }
        AddCount(gTVS.nGsmDevices, -1);
        ClearFact(0x8);
        for (SViewState& view : gTVS.g_ViewState)
            std::atomic_ref<std::uint32_t>(view.dwCollapsed1).fetch_or(0x10, std::memory_order_relaxed);
        GsmSet(gsm.nPort, 0);
        return 0;
    }
    if (beginsWithError()) {
        SetPortType(port, Written(EProbe::Modem, PORT_MODEM));
        gTVS.nPortsEmpty.fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
    const int kind = GetPortType(port);
    return kind == PORT_GSM || kind == PORT_MODEM ? 1 : 0;
}

int FindAndStartMFC(int port, int start, int step, std::string_view answer) {
    CIrdaPort ports;
    if (Count(gTVS.nMfcCards) >= 1 || Stopping() || !IsPortUsed(port))
        return 0;
    if (!AcceptsRememberedKind(port, EProbe::CounterCard))
        return 0;
    SetStep(port, step);
    AnswerBuffer banner{};
    bool recognised = false;
    if (step >= 20) {
        ports.CloseCOM(port);
        PortPause(1000, true);
        if (ports.OpenCOM(port, 9600, 5)) {
            const int n = ports.WaitForResponse(port, banner, 2500, PORT_MFC);
            recognised = n > 20 && Contains(banner.data(), "INTRONICO");
            answer = std::string_view(banner.data(), strnlen(banner.data(), banner.size()));
        }
    } else {
        recognised = ports.IsPortOpen(port) && ports.ConfigureCOM(port, 9600, 10);
    }
    if (!recognised)
        return 0;
    DebugOut("*PORT_MFC %d %d %s\n", port, step, EscapeAnswer(answer).c_str());
    int slot = 0;
    {
        // The slot is taken under the lock with the limit tested again: two threads that both saw
        // a banner must not share the card record.
        std::lock_guard lock(_critSectionCPT);
        if (Count(gTVS.nMfcCards) >= 1)
            return 0;
        slot = AddCount(gTVS.nMfcCards, 1) - 1;
        OrBits(gTVS.dwCategories, CATS_MFCIO);
        SetPortType(port, Written(EProbe::CounterCard, PORT_MFC));
        SetWord(gTVS.g_MFCCards[slot].nPort, port);
        gTVS.nLastMfcPort.store(port, std::memory_order_relaxed);
    }
    DebugOut("-PORT_MFC %d %d %d\n", port, step, slot);
    int type = CallHook(DetectionHooks().DetectMFCCardType, port);
    if (type < 0) {
        PortPause(1000, true);
        type = CallHook(DetectionHooks().DetectMFCCardType, port);
    }
    SetWord(gTVS.g_MFCCards[slot].nCardType, type < 0 ? 2 : type);
    if (!start && ports.IsPortOpen(port)) {
        SetPortType(port, Written(EProbe::CounterCard, PORT_MFC));
        ports.CloseCOM(port);
        return 1;
    }
    return CallHook(DetectionHooks().StartMFCThread, slot);
}

int FindAndStartSDS011(int port, int start, int step) {
    (void)start; // a fine-dust sensor is always started
    CIrdaPort ports;
    if (Count(gTVS.nAirSensors) >= kSDS011Limit || Stopping() || !IsPortUsed(port) || !ports.IsPortOpen(port))
        return 0;
    if (!AcceptsRememberedKind(port, EProbe::FineDust))
        return 0;
    SetStep(port, step);
    const std::string serial = GetPortSerial(port);
    DebugOut("*PORT_SDS011 %d %d %s\n", port, step, EscapeAnswer(serial).c_str());
    // The slot is taken under the lock with the limit tested again, so two threads never share a
    // record or write past the table. It is a record without a running thread: the count alone
    // may name the record of a sensor that runs, when one before it ended.
    std::lock_guard lock(_critSectionCPT);
    if (Count(gTVS.nAirSensors) >= kSDS011Limit)
        return 0;
    const int slot = TakeFreeAirSensorRecord(port, serial);
    if (slot < 0)
        return 0;
    AddCount(gTVS.nAirSensors, 1);
    OrBits(gTVS.dwCategories, CATS_AIR);
    SetPortType(port, Written(EProbe::FineDust, PORT_SDS011));
    gTVS.nLastSDS011Port.store(port, std::memory_order_relaxed);
    RememberPortType(port, Written(EProbe::FineDust, PORT_SDS011));
    DebugOut("-PORT_SDS011 %d %d %d\n", port, step, slot);
    return CallHook(DetectionHooks().StartSDS011Thread, slot);
}

int FindAndStartX10(int port, int start, int step) {
    (void)start;
    CIrdaPort ports;
    if (Count(gTVS.nX10Devices) > 0 || Stopping() || !IsPortUsed(port) || !ports.IsPortOpen(port))
        return 0;
    if (!AcceptsRememberedKind(port, EProbe::X10))
        return 0;
    SetStep(port, step);
    ports.ConfigureCOM(port, 4800, 3);
    if (GetRegIntValue(-10, "TESTPORT", nullptr) == port)
        DebugOut("***GetCM11Status %d %d\n", port, step);
    return 0; // the interface is not recognised here: the detection goes on
}
