/*
 * Drives a GSM modem with AT commands: sets it up, watches that it still answers, receives and
 * sends SMS, and handles calls. Received bytes enter at GSM_OnReceive, are framed into lines, and
 * ParseLine turns each line into values in gTVS.GSM_Info, an answer for a waiting SMS dialogue, or
 * a job. Work that pauses or sends commands in reaction to a line is posted to one job thread, so
 * the reader can go on taking in the answers. CJob keeps the longer exchanges apart, while the
 * dialogue lock keeps a command from landing inside an SMS being sent. GSM_Open must come first,
 * because it starts the job thread and sets the port the writes go to, and GSM_Exit undoes both.
 */
#include "phone/GsmModem.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/codes/Categories.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "core/logfiles/Log.h"
#include "core/settings/Registry.h"
#include "core/settings/StartupSettings.h"
#include "core/system/KeyState.h"
#include "phone/GsmResponse.h"
#include "phone/ModemPort.h"
#include "phone/SmsPdu.h"

namespace {

constexpr int kPromptWaitMs = 5000;
constexpr int kSmsAnswerWaitMs = 60000;
constexpr int kWaitStepMs = 10;

SGsmInfo& Info() {
    return gTVS.GSM_Info;
}

// The unit of nearly all pauses here, in milliseconds. A stored delay of zero or less falls back
// to kGsmBaseDelayMs, so that the pauses cannot collapse to nothing.
int B() {
    const int b = GsmGet(Info().nBaseDelay);
    return b > 0 ? b : kGsmBaseDelayMs;
}

bool Running() {
    return GsmGet(Info().bRun) != 0 && !IsGsmStopping();
}

void AddAction(dword bits) {
    std::atomic_ref<dword>(gTVS.dwActionFlags).fetch_or(bits, std::memory_order_relaxed);
}

// The reader may store a newer start tick after the caller read now. The distance is then taken
// the other way round plus one, so now 5 and start 10 give 6 instead of a huge unsigned number
// that would look like a long silence.
std::uint32_t ModemTickDiff(std::uint32_t now, std::uint32_t start) {
    return now >= start ? now - start : start - now + 1;
}

std::string LocalTimeText() {
    const std::time_t t = ProgramClock().Now();
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// Polls pred every few milliseconds for at most limitMs of the program clock.
template <class Pred> bool WaitFor(Pred pred, int limitMs) {
    const std::uint32_t start = GsmTick();
    while (!pred()) {
        // The condition is tested once more after the time limit or a stop, so an answer that came
        // during the last pause still counts.
        if (static_cast<int>(GsmTick() - start) >= limitMs || !GsmPause(kWaitStepMs))
            return pred();
    }
    return true;
}

// The driver's state, shared by the reader, the job thread and callers from outside. Each group
// has its own lock or is atomic; the parser group has none and relies on being used by one thread
// at a time.
struct SDriver {
    std::mutex hookLock;
    SGsmHooks hooks;

    std::recursive_mutex dialogue; // one command or one SMS dialogue at a time
    // One modem job at a time: the slot is taken while a job runs.
    std::mutex jobSlotLock;
    std::condition_variable jobSlotCv;
    bool jobSlotTaken = false;

    // Parser state (reader thread only).
    std::unique_ptr<CGsmLineFramer> framer;
    // Says that the next line which is not ignored should be a PDU, and whether it came from a
    // numbered place in the modem's storage that has to be deleted afterwards.
    enum class EPdu { None, Indexed, Unindexed } pduExpected = EPdu::None;
    // Index into the poll commands of GSM_KeepAlive, running 0, 1, 2 and back to 0.
    int pollTurn = 0;

    // The SMS dialogue's answers.
    std::mutex answerLock;
    // Set by the sending thread and read by the reader when it begins a new line, hence atomic. It
    // tells the framer that a prompt may come.
    std::atomic<bool> promptAwaited{false};
    bool promptSeen = false;
    int smsResult = 0;      // 0 waiting, 1 "+CMGS", -1 refused
    std::string smsRefusal; // the modem's line that refused it

    std::mutex concatLock;
    CSmsConcat concat;

    // The job thread.
    std::mutex jobsLock;
    std::condition_variable jobsCv;
    std::deque<std::function<void()>> jobs;
    std::thread jobThread;
    bool jobStop = false;
    // Set in the same locked step that takes the job off the queue, so IsGsmJobThreadIdle cannot
    // see an empty queue while a job is about to run.
    bool jobBusy = false;

    std::atomic<int> port{0};
    // Reference number for the next SMS; being 8 bits wide it goes from 255 back to 0.
    std::atomic<std::uint8_t> smsRef{0};
    std::atomic<std::uint64_t> received{0}; // bytes parsed
    std::atomic<std::uint64_t> written{0};  // bytes written
};

SDriver& D() {
    static SDriver* d = new SDriver; // lives for the process: the modem threads may outlive main
    return *d;
}

// Returns a copy, so a hook runs without hookLock held and may itself set hooks without a
// deadlock.
SGsmHooks Hooks() {
    std::lock_guard lock(D().hookLock);
    return D().hooks;
}

// The modem's loss (2) or return (0): the event log entry and the alert carry its COM number, as
// every device's do.
void DeviceEvent(int state) {
    const SGsmHooks h = Hooks();
    if (h.deviceEvent)
        h.deviceEvent(state);
    else
        MyWinHelp(kGsmDeviceEvent, state, D().port.load());
}

void WakeScreen() {
    const SGsmHooks h = Hooks();
    if (h.wakeScreen)
        h.wakeScreen();
}

// A log hook gets the label as it is. The normal log gets it filled up with dots to 20 characters,
// so "SMS" is followed by 17 dots; a longer label is not cut.
void LogSms(const std::string& label, const std::string& text) {
    const SGsmHooks h = Hooks();
    if (h.log) {
        h.log(label, text);
        return;
    }
    std::string padded = label;
    if (padded.size() < 20)
        padded.append(20 - padded.size(), '.');
    WriteLogEntry("SMS", padded.c_str(), text.c_str(), 0);
}

// --- the job thread ---

void JobThreadProc() {
    SDriver& d = D();
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(d.jobsLock);
            d.jobsCv.wait(lock, [&] { return d.jobStop || !d.jobs.empty(); });
            if (d.jobStop)
                return;
            job = std::move(d.jobs.front());
            d.jobs.pop_front();
            d.jobBusy = true;
        }
        // Runs without jobsLock, so a job can post further jobs and the reader is not held up
        // while it pauses.
        job();
        std::lock_guard lock(d.jobsLock);
        d.jobBusy = false;
    }
}

// A second call while the thread exists does nothing. After StopJobThread has joined the old
// thread, a new one can be started here.
void StartJobThread() {
    SDriver& d = D();
    std::lock_guard lock(d.jobsLock);
    if (d.jobThread.joinable())
        return;
    d.jobStop = false;
    d.jobThread = std::thread(JobThreadProc);
}

// Drops the waiting jobs, but a job already running is waited for. It therefore ends quickly only
// if the stop flag was set before, which cuts the job's waiting short.
void StopJobThread() {
    SDriver& d = D();
    {
        std::lock_guard lock(d.jobsLock);
        d.jobStop = true;
        d.jobs.clear();
    }
    d.jobsCv.notify_all();
    // A thread cannot join itself, so a stop called from within a job leaves the thread unjoined.
    if (d.jobThread.joinable() && d.jobThread.get_id() != std::this_thread::get_id())
        d.jobThread.join();
}

// Hands work to the job thread. Without a running job thread, or after a stop, the job is silently
// dropped.
void Post(std::function<void()> job) {
    SDriver& d = D();
    {
        std::lock_guard lock(d.jobsLock);
        if (d.jobStop || !d.jobThread.joinable())
            return;
        d.jobs.push_back(std::move(job));
    }
    d.jobsCv.notify_one();
}

// A modem job: the ready flag is clear and GSM_Jobs counts it while it runs; jobs run one at a
// time (waiting as long as the caller's rule allows, then going on).
class CJob {
public:
    // waitLimitMs < 0: wait while the modem runs.
    explicit CJob(int waitLimitMs, bool readyOnlyWhenLast = false) : m_readyWhenLast(readyOnlyWhenLast) {
        // Clearing the flag and raising the count come before the wait for the slot, so
        // GSM_KeepAlive already holds back its polls while this job is still queued.
        GsmSet(Info().bReady, 0);
        GsmAdd(Info().GSM_Jobs, 1);
        // With no limit the slot is tried in slices of 200 ms, so that a modem that stops running
        // is noticed between them. The job then goes on without the slot, and m_locked stays
        // false.
        if (waitLimitMs < 0) {
            while (!(m_locked = TakeSlot(200)))
                if (!Running())
                    break;
        } else {
            m_locked = TakeSlot(waitLimitMs);
            if (!m_locked)
                DebugOut("GSM_Jobs > 1, Sleep(%d)\n", waitLimitMs);
        }
    }
    // Gives the slot back only if this job really took it; a job that went on after its time limit
    // must not free the slot of the one still running.
    ~CJob() {
        if (m_locked) {
            {
                std::lock_guard lock(D().jobSlotLock);
                D().jobSlotTaken = false;
            }
            D().jobSlotCv.notify_one();
        }
        const int left = GsmAdd(Info().GSM_Jobs, -1);
        // By default the ready flag comes back even if other jobs are counted. With
        // m_readyWhenLast it stays clear until the count shows no job left.
        if (!m_readyWhenLast || left <= 0)
            GsmSet(Info().bReady, 1);
    }
    CJob(const CJob&) = delete;
    CJob& operator=(const CJob&) = delete;

private:
    // Waits up to ms for the slot and takes it under the same lock, so two waiting jobs cannot
    // both get it. False means the time ran out.
    static bool TakeSlot(int ms) {
        std::unique_lock lock(D().jobSlotLock);
        if (!D().jobSlotCv.wait_for(lock, std::chrono::milliseconds(ms), [] { return !D().jobSlotTaken; }))
            return false;
        D().jobSlotTaken = true;
        return true;
    }

    bool m_locked = false;
    bool m_readyWhenLast;
};

// The wait grows with the jobs already counted: 2500 ms with none, 6500 ms with two. It is
// evaluated before the new CJob counts itself.
int SmsJobWaitMs() {
    const int others = GsmGet(Info().GSM_Jobs);
    return 500 * 4 * (others + 1) + 500;
}

// Counts the bytes before the write, so the total is of bytes handed to the port, whatever the
// result. It takes no lock: the caller must hold the dialogue lock.
int WriteRaw(const std::string& bytes) {
    D().written.fetch_add(bytes.size());
    return GSM_WritePort(D().port.load(), bytes.data(), static_cast<int>(bytes.size()));
}

// Reads a settings text of the modem's key.
std::string PhoneText(const char* name) {
    // As long as szImei holds no usable IMEI, the key is empty and a null key is passed instead.
    const std::string key = GsmImeiKey(GsmText(Info(), Info().szImei));
    std::string text;
    if (GetRegIntValue(CAT_PHONE, name, key.empty() ? nullptr : key.c_str(), 0, 0, &text) != 0)
        return {};
    return text;
}

int PhoneInt(const char* name) {
    const std::string key = GsmImeiKey(GsmText(Info(), Info().szImei));
    return GetRegIntValue(CAT_PHONE, name, key.empty() ? nullptr : key.c_str());
}

void SetPhoneInt(const char* name, int value) {
    const std::string key = GsmImeiKey(GsmText(Info(), Info().szImei));
    SetRegIntValue(CAT_PHONE, name, key.empty() ? nullptr : key.c_str(), value);
}

// The text is put into an AT command, where a semicolon would begin another command and a carriage
// return would end it, so just digits and commas pass, as in "2,1,0,0,0".
bool IsNmiText(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == ','; });
}

// --- the receive side ---

void ProcessSms(const SSmsDeliver& sms, int index);

// Decodes a PDU, joins the parts of a long message and passes the whole on. It runs in the
// reader's path, so deleting the modem's copy is posted as a job.
void OnSmsPdu(const std::string& pdu, bool indexed, bool centre14) {
    // The PDU itself does not name its storage place, so the index stored by OnNewSms is used.
    // Without one, -1 makes the later steps skip the deletion.
    const int index = indexed ? GsmGet(Info().nSmsIndex) : -1;
    const auto sms = DecodeSmsPdu(pdu);
    if (!sms) {
        DebugOut("GSM: PDU not understood\n");
        return;
    }
    WakeScreen();
    AddAction(ACTION_SMS_RECEIVED);
    if (!sms->strCentre.empty())
        SetGsmText(Info(), Info().szSmsCentre, sms->strCentre);
    std::optional<SSmsDeliver> whole;
    std::vector<SSmsDeliver> dropped;
    {
        std::lock_guard lock(D().concatLock);
        // Parts that waited too long are removed before the new one is added, and they are logged
        // only after concatLock is released.
        dropped = D().concat.Expire(ProgramClock().Now());
        whole = D().concat.Add(*sms, ProgramClock().Now());
    }
    for (const SSmsDeliver& p : dropped)
        LogSms("SMS part dropped", p.strSender + ": " + p.strText);
    if (!whole) {
        // A part: it is kept here, so the modem's copy can go.
        if (index >= 0)
            Post([index] { GSM_DeleteSMS(index); });
        return;
    }
    SetGsmText(Info(), Info().szSmsSender, whole->strSender);
    if (!whole->strTime.empty())
        SetGsmText(Info(), Info().szLastSms, whole->strTime);
    SetGsmText(Info(), Info().szSmsText, whole->strText);
    // A message of this kind is only kept in GSM_Info and deleted from the modem; it is neither
    // logged nor run as a command.
    if (centre14) {
        if (index >= 0)
            Post([index] { GSM_DeleteSMS(index); });
        return;
    }
    ProcessSms(*whole, index);
}

// An ordinary text is logged and deleted. A command text goes to the interpreter hook on the job
// thread, since running it may take long and may itself send to the modem.
void ProcessSms(const SSmsDeliver& sms, int index) {
    if (!IsCommandSmsText(sms.strText)) {
        LogSms("SMS", sms.strSender + ": " + sms.strText);
        if (index >= 0)
            Post([index] { GSM_DeleteSMS(index); });
        return;
    }
    const std::string country = GsmText(Info(), Info().szCountryCode);
    // A sender that cannot be brought into the normal form, such as a name instead of a number, is
    // kept as received.
    const std::string sender = NormalizePhoneNumber(sms.strSender, country).value_or(sms.strSender);
    const std::string text = sms.strText;
    Post([sender, text, index] {
        const SGsmHooks h = Hooks();
        // The interpreter decides on the ring-back: without it nobody is called back.
        const int ringBack = h.runCommandSms ? h.runCommandSms(sender, text) : 0;
        if (index >= 0)
            GSM_DeleteSMS(index);
        // Takes the command text out of GSM_Info once it was run.
        SetGsmText(Info(), Info().szSmsText, "");
        // A call back needs the interpreter's consent, a number that can be dialled and an entry
        // in the list of allowed numbers. The message is deleted before, because the call takes
        // more than 30 seconds.
        if (ringBack && IsDialNumber(sender) && IsAllowedSmsNumber(sender))
            GSM_Call(sender, 30, 0);
    });
}

// The notification carries just a storage and an index, so the message has to be fetched. The
// answer to "at+cmgr" comes back through ParseLine, which hands the PDU to OnSmsPdu.
void OnNewSms(const SGsmLine& l) {
    GsmAdd(Info().nSmsReceived, 1);
    GsmSet(Info().nSmsIndex, static_cast<std::int32_t>(l.nValue));
    const std::string storage = l.strText;
    const int index = l.nValue;
    Post([storage, index] {
        CJob job(SmsJobWaitMs());
        if (!GsmPause(10 * B()))
            return;
        // Selects the storage the notification named, because the index counts within the selected
        // storage.
        if (!storage.empty())
            GSM_SendCommand("at+cpms=\"" + storage + "\"\r");
        if (!GsmPause(10 * B()))
            return;
        GSM_SendCommand("at+cmgr=" + std::to_string(index) + "\r");
        // Keeps the job slot while the modem answers, so that the next job's commands do not mix
        // with the PDU.
        GsmPause(10 * B());
    });
}

// Decides by the gap since the previous caller line, whose tick is renewed each time. A gap of
// 3000 ms is the same call ringing on. At 20000 ms the call is counted and hung up, and an allowed
// caller gets the status SMS. At 90000 ms it is counted and left ringing.
void OnIncomingCall(const SGsmLine& l) {
    WakeScreen();
    SetGsmText(Info(), Info().szCaller, l.strText.empty() ? Str(20134).substr(0, 31) : l.strText);
    const std::uint32_t now = GsmTick();
    const std::uint32_t since = ModemTickDiff(now, GsmGet(Info().dwLastRingTick));
    GsmSet(Info().dwLastRingTick, now);
    if (since > 6000 && since < 60000) {
        SetGsmText(Info(), Info().szLastCall, LocalTimeText());
        GsmAdd(Info().nCalls, 1);
        const std::string caller = l.strText;
        Post([caller] {
            GSM_SendCommand("ath\r");
            const SGsmHooks h = Hooks();
            if (h.statusSmsToCaller && IsAllowedSmsNumber(caller))
                h.statusSmsToCaller();
        });
    } else if (since > 10000) {
        SetGsmText(Info(), Info().szLastCall, LocalTimeText());
        GsmAdd(Info().nCalls, 1);
    }
}

void OnIdentity(const SGsmLine& l) {
    switch (l.eIdentity) {
    case EGsmIdentity::Manufacturer:
        SetGsmText(Info(), Info().szManufacturer, l.strText);
        break;
    case EGsmIdentity::Model:
        SetGsmText(Info(), Info().szModel, l.strText);
        break;
    case EGsmIdentity::Revision:
        SetGsmText(Info(), Info().szRevision, l.strText);
        break;
    case EGsmIdentity::Imei: {
        SetGsmText(Info(), Info().szImei, l.strText);
        const std::string& imei = l.strText;
        int type = 0;
        // The seventh and eighth characters give the modem type, by which GSM_Initialise picks the
        // new-message command: '2' and '0' make 20. If either is missing or no digit, the type is
        // 0.
        if (imei.size() >= 8 && imei[6] >= '0' && imei[6] <= '9' && imei[7] >= '0' && imei[7] <= '9')
            type = (imei[6] - '0') * 10 + (imei[7] - '0');
        GsmSet(Info().nModemType, static_cast<std::int32_t>(type));
        break;
    }
    case EGsmIdentity::Imsi:
        SetGsmText(Info(), Info().szImsi, l.strText);
        break;
    // Asks for the IMSI once more after a pause, on the job thread so that the reader stays free
    // to receive the answer.
    case EGsmIdentity::ImsiAgain:
        Post([] {
            if (GsmPause(5 * B())) {
                GSM_SendCommand("at+cimi\r");
                GsmPause(15 * B());
            }
        });
        break;
    case EGsmIdentity::None:
        break;
    }
}

// Records what SendPdu waits for. The first result stands until SendPdu clears it, so an "ERROR"
// after a more telling refusal does not replace it.
void SetAnswer(bool prompt, int result, std::string_view line = {}) {
    SDriver& d = D();
    std::lock_guard lock(d.answerLock);
    if (prompt)
        d.promptSeen = true;
    if (result != 0 && d.smsResult == 0) {
        d.smsResult = result;
        if (result < 0)
            d.smsRefusal = std::string(line.substr(0, 64));
    }
}

// Takes one complete line from the modem. The PDU check comes before the kinds, since a PDU is
// plain hex digits and is known best by the line before it.
void ParseLine(std::string_view line) {
    SDriver& d = D();
    // Any line counts as a sign of life, also an echo or an error. The silence measured in
    // GSM_KeepAlive and GSM_Initialise starts here.
    GsmSet(Info().dwRecvTickStart, GsmTick());
    const std::string prev = GsmText(Info(), Info().szPrevLine);
    SGsmLine l = ParseGsmLine(line, prev);
    // The line after "+CMGR:" (with the SMS index) or "+CMT:" (without) is the PDU, whatever it
    // begins with.
    const auto expected = d.pduExpected;
    // Ignored lines between the header and the PDU leave the expectation standing. Any other line
    // ends it, and if that line is of a known kind it is handled as usual below.
    if (expected != SDriver::EPdu::None && l.kind != EGsmLine::Ignored) {
        d.pduExpected = SDriver::EPdu::None;
        if (l.kind == EGsmLine::Other || l.kind == EGsmLine::SmsPdu || l.kind == EGsmLine::SmsPduCentre14) {
            std::string_view pdu = line;
            while (!pdu.empty() && (pdu.back() == '\r' || pdu.back() == '\n'))
                pdu.remove_suffix(1);
            OnSmsPdu(std::string(pdu), expected == SDriver::EPdu::Indexed, l.kind == EGsmLine::SmsPduCentre14);
            return;
        }
    }
    if (line.size() >= 5 && (line.substr(0, 5) == "+CMGR" || line.substr(0, 5) == "+cmgr")) {
        d.pduExpected = SDriver::EPdu::Indexed;
        return;
    }
    if (line.size() >= 5 && (line.substr(0, 5) == "+CMT:" || line.substr(0, 5) == "+cmt:")) {
        d.pduExpected = SDriver::EPdu::Unindexed;
        return;
    }
    switch (l.kind) {
    case EGsmLine::Battery:
        SetGsmBattery(Info(), static_cast<std::int32_t>(l.nValue));
        break;
    case EGsmLine::Signal:
        SetGsmSignal(Info(), static_cast<std::int32_t>(l.nValue));
        break;
    case EGsmLine::Operator:
        SetGsmText(Info(), Info().szOperator, l.strText);
        break;
    case EGsmLine::NewSms:
        OnNewSms(l);
        break;
    case EGsmLine::IncomingCall:
        OnIncomingCall(l);
        break;
    case EGsmLine::Registration:
        if (l.bValid)
            SetGsmNetwork(Info(), l.dwArea, l.dwCell);
        break;
    case EGsmLine::SmsError:
        SetGsmText(Info(), Info().szSmsError, l.strText);
        // The refusal is stored without its line ending, as it ends up in the SMS log.
        SetAnswer(false, -1, line.substr(0, line.find_first_of("\r\n")));
        break;
    case EGsmLine::CellPosition:
        SetGsmText(Info(), Info().szCellPos, l.strText);
        break;
    case EGsmLine::SmsPdu:
        // A PDU without a header line has no known storage place, so nothing is deleted for it.
        OnSmsPdu(l.strText, false, false);
        break;
    case EGsmLine::SmsPduCentre14:
        OnSmsPdu(l.strText, false, true);
        break;
    case EGsmLine::SmsSent:
        SetAnswer(false, 1);
        break;
    case EGsmLine::Error:
        GsmAdd(Info().nErrorCount, 1);
        SetAnswer(false, -1, "ERROR");
        break;
    case EGsmLine::Prompt:
        SetAnswer(true, 0);
        break;
    case EGsmLine::Ok:
    case EGsmLine::Ring:
    case EGsmLine::Ignored:
        break;
    case EGsmLine::Identity:
        OnIdentity(l);
        // Kept because ParseGsmLine judges the next line together with the one before it.
        SetGsmText(Info(), Info().szPrevLine, PreviousLineText(line));
        break;
    case EGsmLine::Other:
        SetGsmText(Info(), Info().szPrevLine, PreviousLineText(line));
        break;
    }
}

// The command as the previous line and in traces: the SIM PIN never shows.
std::string CommandForTrace(const std::string& command) {
    // The first eight characters stay and the rest is replaced, so "at+cpin=1234" becomes
    // "at+cpin=****".
    std::string text = PreviousLineText(command);
    if (text.size() >= 8 && (text.compare(0, 8, "at+cpin=") == 0 || text.compare(0, 8, "AT+CPIN=") == 0))
        text = text.substr(0, 8) + "****";
    return text;
}

// One SMS part: "at+cmgs", the prompt, the PDU and Ctrl-Z, the modem's answer. Under the
// dialogue lock. Empty when the modem took it, else why not.
std::string SendPdu(const std::string& pdu) {
    SDriver& d = D();
    {
        // The answers must be cleared before the command is written; otherwise a leftover prompt
        // or error would end the wait at once.
        std::lock_guard lock(d.answerLock);
        d.promptSeen = false;
        d.smsResult = 0;
        d.smsRefusal.clear();
    }
    // Set before the command goes out, so that the framer of the answering line already knows a
    // prompt may come.
    d.promptAwaited.store(true);
    GsmSet(Info().nErrorCount, 0);
    const bool written = WriteRaw("at+cmgs=" + std::to_string(SubmitPduLength(pdu)) + "\r") != 0;
    bool ok = written && WaitFor(
                             [&] {
                                 // Ends on the prompt or on a refusal, so a modem that answers
                                 // with an error does not cost the full five seconds.
                                 std::lock_guard lock(d.answerLock);
                                 return d.promptSeen || d.smsResult < 0;
                             },
                             kPromptWaitMs);
    std::string refusal;
    {
        std::lock_guard lock(d.answerLock);
        ok = ok && d.promptSeen && d.smsResult >= 0;
        if (!written)
            refusal = "not written";
        else if (d.smsResult < 0)
            refusal = d.smsRefusal;
        else if (!d.promptSeen)
            refusal = "no prompt";
    }
    d.promptAwaited.store(false);
    if (!ok) {
        WriteRaw("\x1B"); // leaves the modem's text entry
        return refusal.empty() ? "no prompt" : refusal;
    }
    // Ctrl-Z ends the text entry and makes the modem send the message.
    if (!WriteRaw(pdu + "\x1A"))
        return "not written";
    WaitFor(
        [&] {
            std::lock_guard lock(d.answerLock);
            return d.smsResult != 0;
        },
        kSmsAnswerWaitMs);
    std::lock_guard lock(d.answerLock);
    // The result is read again because the wait may have run out, which leaves it at 0 and gives
    // "no answer".
    if (d.smsResult == 1)
        return {};
    return d.smsResult < 0 && !d.smsRefusal.empty() ? d.smsRefusal : std::string("no answer");
}

} // namespace

// Replaces the whole set, including a command hook set by SetGsmCommandSmsHook, so that one has to
// be set afterwards.
void SetGsmHooks(SGsmHooks hooks) {
    std::lock_guard lock(D().hookLock);
    D().hooks = std::move(hooks);
}

void SetGsmCommandSmsHook(std::function<int(const std::string& sender, const std::string& text)> hook) {
    std::lock_guard lock(D().hookLock);
    D().hooks.runCommandSms = std::move(hook);
}

// Forgets half-received lines and message parts, but keeps the hooks, the port, the jobs and the
// byte counts. The framer has no lock, so no byte may be arriving during the call.
void ResetGsmDriver() {
    SDriver& d = D();
    d.framer.reset();
    d.pduExpected = SDriver::EPdu::None;
    d.pollTurn = 0;
    d.promptAwaited.store(false);
    std::lock_guard lock(d.concatLock);
    d.concat = CSmsConcat();
}

// Makes a settings key of twelve characters from the third on, plus "C0": "123456789012345" gives
// "345678901234C0". Text without digits at the third and fourth place gives an empty key. Other
// characters than letters and digits become '_'.
std::string GsmImeiKey(const std::string& imei) {
    if (imei.size() < 4 || imei[2] < '0' || imei[2] > '9' || imei[3] < '0' || imei[3] > '9')
        return {};
    std::string key = imei.substr(2, 12);
    for (char& c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            c = '_';
    return key + "C0";
}

std::string CountryEntry(int index) {
    if (index < 0 || index >= kGsmCountries)
        index = kGsmDefaultCountry;
    return Str(24500 + index);
}

// Takes the part before the semicolon without leading spaces, so " +49;Germany" gives "+49". An
// entry without a semicolon or a '+' gives an empty code, and the result is cut to 7 characters.
std::string CountryCodeOfEntry(const std::string& entry) {
    const std::size_t semi = entry.find(';');
    if (semi == std::string::npos)
        return {};
    std::string code = entry.substr(0, semi);
    std::size_t skip = 0;
    while (skip < code.size() && code[skip] == ' ')
        ++skip;
    code = code.substr(skip);
    if (code.size() < 2 || code[0] != '+')
        return {};
    return code.substr(0, 7);
}

// Looks the number up in the "SMS_NUMBERS" list, whose entries are separated by commas or
// semicolons and may contain spaces. Both sides are normalised with the same country code, so
// different spellings of one number match. A missing list or a number that cannot be normalised
// allows nobody.
bool IsAllowedSmsNumber(const std::string& number) {
    std::string list;
    if (GetRegIntValue(REG_APPLICATION, "SMS_NUMBERS", nullptr, 0, 0, &list) != 0)
        return false;
    const std::string country = GsmText(Info(), Info().szCountryCode);
    const auto wanted = NormalizePhoneNumber(number, country);
    if (!wanted || wanted->empty())
        return false;
    std::size_t i = 0;
    while (i <= list.size()) {
        std::size_t j = list.find_first_of(",;", i);
        if (j == std::string::npos)
            j = list.size();
        std::string entry;
        for (char c : list.substr(i, j - i))
            if (c != ' ')
                entry += c;
        if (!entry.empty() && NormalizePhoneNumber(entry, country) == wanted)
            return true;
        i = j + 1;
    }
    return false;
}

bool IsGsmJobThreadIdle() {
    std::lock_guard lock(D().jobsLock);
    return D().jobs.empty() && !D().jobBusy;
}

std::uint64_t GsmReceivedBytes() {
    return D().received.load();
}

std::uint64_t GsmWrittenBytes() {
    return D().written.load();
}

void GSM_OnReceive(std::uint8_t byte) {
    SDriver& d = D();
    d.received.fetch_add(1);
    // The framer is created with the first byte of a line and learns at that moment whether a
    // prompt is awaited.
    if (!d.framer)
        d.framer = std::make_unique<CGsmLineFramer>(d.promptAwaited.load());
    if (d.framer->Feed(byte) == EFrameStatus::NeedMore)
        return;
    // The text is copied before the framer is destroyed, and the framer is gone before the line is
    // parsed, so the next byte starts afresh.
    const std::string line(d.framer->Kept());
    d.framer.reset();
    ParseLine(line);
}

void GSM_Open(int port, int baud) {
    GsmSet(Info().gbInitReady, 0);
    GsmSet(Info().bReady, 0);
    // The stop flag of an earlier GSM_Exit must be cleared before the threads start, as they would
    // end or cut their pauses short otherwise. The port number is stored before opening, because
    // the callbacks write to it.
    SetGsmStopping(false);
    StartJobThread();
    D().port.store(port);
    GSM_OpenPort(port, GSM_OnReceive, GSM_KeepAlive, baud);
    GsmSet(Info().nBaud, static_cast<std::int32_t>(baud));
    GsmSet(Info().nPort, static_cast<std::int32_t>(port));
}

// Writes the command and returns the result of the write; it does not wait for the modem's answer,
// so callers pause afterwards. It blocks while an SMS dialogue holds the lock.
int GSM_SendCommand(const std::string& command) {
    SDriver& d = D();
    // While a job or the initialisation has cleared the ready flag, the command is noted as the
    // previous line for the parser. Polls sent in the ready state leave that line alone.
    if (GsmGet(Info().bReady) == 0) {
        const std::string prev = CommandForTrace(command) + " " + std::to_string(GsmGet(Info().dwRecvTickStart));
        SetGsmText(Info(), Info().szPrevLine, prev.substr(0, 30));
    }
    std::lock_guard lock(d.dialogue);
    GsmSet(Info().nErrorCount, 0);
    GsmAdd(Info().nWriters, 1);
    const int result = WriteRaw(command);
    GsmAdd(Info().nWriters, -1);
    return result;
}

// Sets the modem up step by step and leaves the ready flag clear if it is stopped on the way. The
// order matters: the modem must answer first, then identify itself, and only then can its own
// settings be read.
void GSM_Initialise() {
    if (gTVS.nGsmDevices <= 0)
        return;
    SGsmInfo& g = Info();
    const int b = B();
    SetGsmText(g, g.szLastCall, Str(20153));
    SetGsmText(g, g.szCaller, Str(20142));
    SetGsmText(g, g.szLastSms, Str(20103));
    SetGsmText(g, g.szSmsCentre, Str(20045));
    SetGsmText(g, g.szSmsSender, Str(20110));
    SetGsmText(g, g.szImei, Str(20133));
    SetGsmText(g, g.szManufacturer, "GSM");
    SetGsmText(g, g.szModel, "GSM");
    SetGsmText(g, g.szRevision, "");
    GsmSet(g.gbInitReady, 0);
    GsmSet(g.bReady, 0);
    // Throws away what is left in the port, so that old bytes are not taken for answers to the
    // commands below.
    GSM_PurgePort(D().port.load());
    // What the modem gave before is no reading of the modem now. The calls are counted since the
    // program's start: a re-initialisation keeps them.
    ForgetGsmReadings(g);
    // Each step: the command, then its pause; the sequence ends when the modem stops running.
    auto step = [&](const char* command, int pauseMs) {
        if (!Running())
            return false;
        if (command)
            GSM_SendCommand(command);
        return GsmPause(pauseMs) && Running();
    };
    if (!GsmPause(2 * b) || !step("atz\r", 5 * b) || !step("ate1\r", 2 * b))
        return;

    const std::uint32_t silent = ModemTickDiff(GsmTick(), GsmGet(g.dwRecvTickStart));
    GsmSet(g.dwRecvTickCount, silent);
    // Both commands above should have brought some line. A silence of more than a minute in spite
    // of them means the modem is not there.
    if (silent > 60000) {
        DeviceEvent(2);
        // GSM_KeepAlive checks the silence only while this flag is set, so it can close and reopen
        // the port later. gbInitReady stays 0, which holds back the polls.
        GsmSet(g.bReady, 1);
        if (IsModifierKeyDown(MODKEY_SHIFT))
            GsmSet(g.nBaseDelay, static_cast<std::int32_t>(b + 100));
        if (silent > 65000 && D().port.load() > 0) {
            GSM_PurgePort(D().port.load());
            GSM_BreakPort(D().port.load(), 300);
        }
        return;
    }
    DeviceEvent(0);

    // The answer to "at+cgsn" fills szImei and nModemType. The settings below are stored under a
    // key made from that IMEI, hence the long pause before they are read.
    if (!step("at\r", 2 * b) || !step("at^spst=1,1\r", 2 * b) || !step("at+cgmi\r", 6 * b) ||
        !step("at+cgmm\r", 7 * b) || !step("at+cgmr\r", 3 * b) || !step("at+cgsn\r", 10 * b))
        return;

    // SIM PIN of the modem's key.
    const int gp = PhoneInt("GP");
    if (gp > 0) {
        const int pin = gp / kSmsAccessCodeFactor;
        GsmSet(g.m_nSimPin, static_cast<std::int32_t>(pin));
        char command[24];
        // The PIN is always sent with four digits, so 42 goes out as "0042". The ten seconds give
        // the SIM time to become usable.
        std::snprintf(command, sizeof command, "at+cpin=%04d\r", pin % 10000);
        if (!step(command, 10000))
            return;
    } else {
        SetPhoneInt("GP", -1);
    }
    // Country code of the ring-back.
    int px = PhoneInt("PX");
    if (px < 0 || px >= kGsmCountries) {
        SetPhoneInt("PX", kGsmDefaultCountry);
        px = kGsmDefaultCountry;
    }
    // The last entry of the country list stands for no country code.
    SetGsmText(g, g.szCountryCode, px == kGsmCountries - 1 ? std::string() : CountryCodeOfEntry(CountryEntry(px)));
    // Mail recipient of status copies.
    std::string mail;
    if (GetRegIntValue(REG_APPLICATION, "MR", nullptr, 0, 0, &mail) != 0)
        GetRegIntValue(REG_APPLICATION, "UI", nullptr, 0, 0, &mail);
    // A recipient of fewer than three characters counts as none.
    SetGsmText(g, g.szMailRecipient, mail.size() < 3 ? std::string() : mail);
    if (!step(nullptr, 3 * b))
        return;

    // Pauses are in base delays. "at+creg=2" adds area and cell to the registration lines,
    // "at+clip=1" shows the caller's number, and "at+cmgf=0" selects PDU mode, on which both the
    // receiving and the sending of SMS here depend.
    for (const auto& [command, pause] : {std::pair{"at+cops=3,0\r", 3},
                                         {"at+cops?\r", 3},
                                         {"at+creg=0\r", 3},
                                         {"at+creg=2\r", 3},
                                         {"at+clip=1\r", 3},
                                         {"at^spst=1,0\r", 6},
                                         {"at+csms=0\r", 3},
                                         {"at+cmgf=0\r", 3},
                                         {"at+cnmi=?\r", 5}})
        if (!step(command, pause * b))
            return;

    // Service centre: '+' and 3..20 digits only.
    const std::string sca = PhoneText("SCA");
    if (sca.size() > 6) {
        if (sca[0] == '+' && IsDialNumber(sca)) {
            SetGsmText(g, g.szSmsCentre, sca);
            if (!step(("at+csca=\"" + sca + "\"\r").c_str(), 5 * b))
                return;
        } else {
            DebugOut("GSM: SCA not sent\n");
        }
    }
    // New-message indication: the stored parameters (digits and commas), else by modem type.
    const std::string nmi = PhoneText("NMI");
    bool sent = false;
    if (nmi.size() > 3) {
        if (IsNmiText(nmi)) {
            SetGsmText(g, g.szNmi, nmi);
            GSM_SendCommand("at+cnmi=" + nmi + "\r");
            sent = true;
        } else {
            DebugOut("GSM: NMI not sent\n");
        }
    }
    if (!sent) {
        const int type = GsmGet(g.nModemType);
        // In the commands other than that of type 02, the second parameter 1 makes the modem
        // announce a message by storage and index, which is what OnNewSms works on.
        if (type == GSM_MODEM_TYPE_02) {
            GSM_SendCommand("at+cnmi=2,3,0,1,0;+CMEE=1\r");
        } else if (type == GSM_MODEM_TYPE_03) {
            GSM_SendCommand("at+cnmi=1,1,2,0,1\r");
            if (!GsmPause(3 * b))
                return;
        } else if (type == GSM_MODEM_TYPE_10 || type == GSM_MODEM_TYPE_20 || type == GSM_MODEM_TYPE_30) {
            GSM_SendCommand("at+cnmi=1,1,0,0,1\r");
        } else {
            GSM_SendCommand("at+cnmi=1,1,2,0,1\r");
        }
    }
    // The echo is switched off last, after the identity answers are in. Only when this whole chain
    // is through are both flags set and the polls allowed.
    if (!step(nullptr, 6 * b) || !step("at+cscb=1,\"\",\"221\"\r", 5 * b) || !step("at+cimi\r", 3000) ||
        !step("ate0\r", 6 * b))
        return;
    GsmSet(g.bReady, 1);
    GsmSet(g.gbInitReady, 1);
}

// One round of watching the modem: it polls while the modem answers, and closes, reopens and
// initialises again after a minute of silence. Nothing is judged or polled while a job runs, since
// a job has its own pauses.
void GSM_KeepAlive() {
    SGsmInfo& g = Info();
    const int b = B();
    if (GsmGet(g.bReady) == 1 && GsmGet(g.GSM_Jobs) < 1) {
        const std::uint32_t silent = ModemTickDiff(GsmTick(), GsmGet(g.dwRecvTickStart));
        GsmSet(g.dwRecvTickCount, silent);
        if (silent <= 4000) {
            if (GsmGet(g.gbInitReady) && GsmText(g, g.szImei).starts_with('N'))
                SetGsmText(g, g.szManufacturer, "GSM");
        } else if (silent > 60000) {
            DeviceEvent(2);
            // Stays clear during the whole reopening, until GSM_Initialise sets it again.
            GsmSet(g.bReady, 0);
            GsmPause(b);
            const int port = D().port.load();
            GSM_ClosePort(port);
            // Gives the old reader up to 60 seconds to end before the port is opened with a new
            // one, as the parser state is meant for a single reader.
            for (int i = 0; i < 60 && IsGsmReaderRunning(); ++i)
                if (!GsmPause(1000))
                    return;
            // Re-open every 10 s until the port opens or the program stops.
            while (!IsGsmStopping()) {
                if (GSM_OpenPort(port, GSM_OnReceive, GSM_KeepAlive, GsmGet(g.nBaud)))
                    break;
                DeviceEvent(2);
                if (!GsmPause(10000))
                    return;
            }
            if (IsGsmStopping())
                return;
            GSM_Initialise();
        }
        // Everything is tested again, because the reopening above may have taken long and
        // GSM_Initialise may have given up.
        if (IsGsmReaderRunning() && GsmGet(g.gbInitReady) && GsmGet(g.bReady) == 1 && GsmGet(g.GSM_Jobs) < 1) {
            static constexpr const char* kPolls[] = {"at+csq\r", "at+creg?\r", "at+cbc\r"};
            // One poll each round, in turn signal, registration and battery, so each value is
            // refreshed every third poll.
            GSM_SendCommand(kPolls[D().pollTurn]);
            D().pollTurn = (D().pollTurn + 1) % 3;
        }
    }
    GsmPause(10 * b, EWaiter::ModemKeepAlive);
    // Message parts are expired here too, so an incomplete message is logged even if no further
    // SMS comes.
    std::lock_guard lock(D().concatLock);
    for (const SSmsDeliver& p : D().concat.Expire(ProgramClock().Now()))
        LogSms("SMS part dropped", p.strSender + ": " + p.strText);
}

// Rings a number and hangs up after the given seconds, counted from the dial command. The result
// is 0 in every case, so it tells nothing about success.
int GSM_Call(const std::string& number, int seconds, int /*flag*/) {
    if (!IsDialNumber(number)) {
        DebugOut("GSM: no call to an invalid number\n");
        return 0;
    }
    // Waits for the slot without a limit as long as the modem runs.
    CJob job(-1);
    if (!GsmPause(500) || !GsmPause(10 * B()))
        return 0;
    // The semicolon makes it a voice call; without it the modem would try a data connection.
    GSM_SendCommand("atd" + number + ";\r");
    AddAction(ACTION_CALL_MADE);
    GsmPause(seconds * 1000);
    GSM_SendCommand("ath\r");
    GsmPause(2000);
    return 0;
}

// An index outside 0 to 9999, such as the -1 for no stored copy, is refused before a job is begun.
// The result is that of the write, not the modem's answer.
int GSM_DeleteSMS(int index) {
    if (index < 0 || index > 9999)
        return 0;
    CJob job(SmsJobWaitMs());
    if (!GsmPause(5 * B()))
        return 0;
    const int result = GSM_SendCommand("at+cmgd=" + std::to_string(index) + "\r");
    GsmPause(5 * B());
    return result;
}

// Sends a text as one or more PDUs and returns 1 only if the modem accepted each of them. It
// blocks for the whole exchange, which can take up to a minute per part for the answer alone.
int SendSMSTo(const std::string& number, const std::string& text) {
    SGsmInfo& g = Info();
    // An international prefix of two zeros becomes a plus, so "0049123" is sent to "+49123".
    std::string working = number;
    if (working.size() >= 2 && working[0] == '0' && working[1] == '0')
        working = "+" + working.substr(2, 31);
    if (!IsDialNumber(working)) {
        DebugOut("GSM: SMS to an invalid number refused\n");
        LogSms("SMS not sent", "invalid number");
        return 0;
    }
    // Numbers are packed two digits to a byte, so an odd count needs a filler: "+49123" has five
    // digits and sets bFiller to 1.
    const std::size_t digits = working.size() - (working[0] == '+' ? 1 : 0);
    GsmSet(g.bFiller, static_cast<std::int32_t>(digits % 2));
    const int shorten = GetRegIntValue(REG_APPLICATION, "SSMS", nullptr);
    // One reference number is used for the whole text, however many parts it has.
    const std::vector<std::string> pdus = BuildSubmitPdus(working, text, shorten != 0, D().smsRef.fetch_add(1));
    if (pdus.empty()) {
        LogSms("SMS not sent", working + ": no text to send");
        return 0;
    }
    CJob job(SmsJobWaitMs(), true);
    std::string refusal;
    {
        // Held over all the parts, so no other command can come between a prompt and its PDU or
        // between two parts.
        std::lock_guard lock(D().dialogue);
        GsmAdd(g.nWriters, 1);
        // Stops at the first refused part. Parts sent before it are already out, yet the message
        // counts as not sent.
        for (const std::string& pdu : pdus)
            if (!(refusal = SendPdu(pdu)).empty())
                break;
        GsmAdd(g.nWriters, -1);
    }
    const bool ok = refusal.empty();
    if (!ok)
        LogSms("SMS not sent", working + ": " + refusal);
    if (ok) {
        SetGsmText(g, g.szLastRecipient, working);
        GsmAdd(g.nSmsSent, 1);
        SetGsmText(g, g.szLastSmsSent, LocalTimeText());
        AddAction(ACTION_SMS_SENT);
    }
    GsmPause(20 * B());
    GsmSet(g.dwRecvTickCount, ModemTickDiff(GsmTick(), GsmGet(g.dwRecvTickStart)));
    return ok ? 1 : 0;
}

// Shuts the driver down: resets the modem if it still answers, closes the port, then ends the job
// thread and the keep-alive. The result is that of closing the port, or 0 if no port was set.
int GSM_Exit() {
    SGsmInfo& g = Info();
    GsmSet(g.bReady, 0);
    GsmPause(B());
    const int port = D().port.load();
    int result = 0;
    if (port > 0) {
        // The reset is tried only if a line came within the last two seconds, so that a dead modem
        // does not delay the exit.
        if (ModemTickDiff(GsmTick(), GsmGet(g.dwRecvTickStart)) < 2000 && Running()) {
            GSM_SendCommand("ate1\r");
            GsmPause(5 * B());
            if (Running())
                GSM_SendCommand("atz\r");
            GSM_PurgePort(port);
            GsmPause(21 * B());
        }
        SetGsmStopping(true);
        result = GSM_ClosePort(port);
    }
    // Needed again for the case without a port. It must stand before StopJobThread, which waits
    // for a running job, and that job's wait for the slot ends only through this flag or bRun.
    SetGsmStopping(true);
    GsmSet(g.bRun, 0);
    StopJobThread();
    GSM_StopKeepAlive();
    return result;
}
