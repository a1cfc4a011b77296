// The serial layer and the driver against the modem simulator. Time is the test's: every pause
// of the modem code advances a manual clock and then waits until both sides of the line have
// taken everything sent (no sleeping), and the keep-alive loop runs one round per Tick().
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "DeviceHolders.h"
#include "FakeSerialBackend.h"
#include "SimModem.h"
#include "core/codes/Categories.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/settings/StartupSettings.h"
#include "core/system/KeyState.h"
#include "phone/GsmModem.h"
#include "phone/ModemPort.h"
#include "phone/SmsPdu.h"
#include "ports/ComMap.h"
#include "ports/PortRecords.h"
#include "values/LiveRowStores.h"
#include "values/PhoneRows.h"

namespace {

constexpr int kPort = 7;
constexpr const char* kCaller = "+491701234567";

// A received SMS in PDU form (no service centre), as the modem gives it back on "at+cmgr".
std::string DeliverPdu(const std::string& sender, const std::string& text) {
    const auto septets = Utf8ToSeptets(text);
    const std::uint8_t udl[] = {static_cast<std::uint8_t>(septets.size())};
    return "0004" + *EncodeSubmitAddress(sender) + "0000" + "42205040302000" + ToHex(udl) + ToHex(PackSeptets(septets));
}

// The fake serial backend, except that purging drops nothing: the test counts every byte each
// side sent and received, which a real purge of the pseudo-terminal would upset.
class CCountingBackend final : public ISerialBackend {
public:
    explicit CCountingBackend(CFakeSerialBackend& fake) : m_fake(fake) { m_previous = SetSerialBackend(this); }
    ~CCountingBackend() override { SetSerialBackend(m_previous); }
    int Open(const std::string& path, bool exclusive) override { return m_fake.Open(path, exclusive); }
    int Close(int fd) override { return m_fake.Close(fd); }
    int SetLine(int fd, const SLineSettings& line) override { return m_fake.SetLine(fd, line); }
    int SetDtr(int fd, bool on) override { return m_fake.SetDtr(fd, on); }
    int SetRts(int fd, bool on) override { return m_fake.SetRts(fd, on); }
    int GetModemStatus(int fd, dword& status) override { return m_fake.GetModemStatus(fd, status); }
    int SetBreak(int fd, bool on) override { return m_fake.SetBreak(fd, on); }
    int Purge(int) override { return 0; }
    int Drain(int fd, int timeoutMs) override { return m_fake.Drain(fd, timeoutMs); }
    int QueuedBytes(int fd) override { return m_fake.QueuedBytes(fd); }
    int GetCounters(int fd, SLineCounters& counters) override { return m_fake.GetCounters(fd, counters); }

private:
    CFakeSerialBackend& m_fake;
    ISerialBackend* m_previous = nullptr;
};

template <class Pred> bool WaitUntil(Pred pred, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class GsmModemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        SetGsmStartValues(gTVS.GSM_Info);
        gTVS.nGsmDevices = 1;
        MapComPortPath(kPort, m_sim.SlavePath());
        ResetGsmDriver();
        m_sentBase = GsmWrittenBytes();
        m_receivedBase = GsmReceivedBytes();
        SGsmHooks hooks;
        hooks.runCommandSms = [this](const std::string& sender, const std::string& text) {
            std::lock_guard lock(m_lock);
            m_commandSms.push_back(sender + "|" + text);
            return m_commandAnswered;
        };
        hooks.statusSmsToCaller = [this] {
            std::lock_guard lock(m_lock);
            ++m_statusSms;
        };
        hooks.deviceEvent = [this](int state) {
            std::lock_guard lock(m_lock);
            m_events.push_back(state);
        };
        hooks.log = [this](const std::string& label, const std::string& text) {
            std::lock_guard lock(m_lock);
            m_log.push_back(label + "|" + text);
        };
        SetGsmHooks(hooks);
        m_clock.Take(EWaiter::Modem, [this](int ms) { return Pause(false, ms); });
        m_clock.Take(EWaiter::ModemKeepAlive, [this](int ms) { return Pause(true, ms); });
    }

    void TearDown() override {
        GSM_Exit();
        m_clock.Take(EWaiter::Modem, nullptr);
        m_clock.Take(EWaiter::ModemKeepAlive, nullptr);
        SetGsmHooks({});
        ClearComPortPaths();
        gTVS.nGsmDevices = 0;
    }

    bool Pause(bool keepAliveTick, int ms) {
        if (keepAliveTick) {
            std::unique_lock lock(m_tickLock);
            m_keepAliveWaiting = true;
            m_tickCv.notify_all();
            while (m_ticks == 0) {
                if (IsGsmStopping() || GsmGet(gTVS.GSM_Info.bRun) == 0) {
                    m_keepAliveWaiting = false;
                    return false;
                }
                m_tickCv.wait_for(lock, std::chrono::milliseconds(10));
            }
            --m_ticks;
            m_keepAliveWaiting = false;
        }
        if (ms == 10000 && m_onTenSeconds)
            m_onTenSeconds();
        m_clock.AdvanceMs(static_cast<std::uint64_t>(ms));
        Quiet();
        return true;
    }

    // Waits until the simulator took every byte the driver wrote and the driver parsed every byte
    // the simulator sent.
    void Quiet() {
        WaitUntil([this] {
            return m_sim.ReceivedBytes() == GsmWrittenBytes() - m_sentBase &&
                   GsmReceivedBytes() - m_receivedBase == m_sim.SentBytes();
        });
    }

    // One round of the keep-alive loop.
    void Tick() {
        std::unique_lock lock(m_tickLock);
        ASSERT_TRUE(m_tickCv.wait_for(lock, std::chrono::seconds(10), [&] { return m_keepAliveWaiting; }));
        ++m_ticks;
        m_tickCv.notify_all();
        ASSERT_TRUE(
            m_tickCv.wait_for(lock, std::chrono::seconds(10), [&] { return m_ticks == 0 && m_keepAliveWaiting; }));
    }

    void Open() {
        GSM_Open(kPort, 115200);
        ASSERT_EQ(GsmGet(gTVS.GSM_Info.bRun), 1);
    }

    // An opened modem that counts as initialised (the keep-alive polls it).
    void OpenReady() {
        Open();
        // The keep-alive's first round (not ready yet) ends at its pause before the test goes on.
        std::unique_lock lock(m_tickLock);
        ASSERT_TRUE(m_tickCv.wait_for(lock, std::chrono::seconds(10), [&] { return m_keepAliveWaiting; }));
        lock.unlock();
        GsmSet(gTVS.GSM_Info.dwRecvTickStart, GsmTick());
        GsmSet(gTVS.GSM_Info.bReady, 1);
        GsmSet(gTVS.GSM_Info.gbInitReady, 1);
    }

    std::vector<std::string> Commands() const { return m_sim.Commands(); }
    bool Sent(const std::string& command) const {
        const auto c = m_sim.Commands();
        return std::find(c.begin(), c.end(), command) != c.end();
    }
    std::vector<int> Events() {
        std::lock_guard lock(m_lock);
        return m_events;
    }

    CManualClock m_clock{1700000000, 5000000};
    CProgramClockScope m_clockScope{m_clock};
    CFakeSerialBackend m_backend;
    CCountingBackend m_counting{m_backend};
    CSimModem m_sim;
    std::uint64_t m_sentBase = 0, m_receivedBase = 0;
    std::mutex m_tickLock;
    std::condition_variable m_tickCv;
    int m_ticks = 0;
    bool m_keepAliveWaiting = false;
    std::function<void()> m_onTenSeconds;

    std::mutex m_lock;
    std::vector<std::string> m_commandSms;
    int m_commandAnswered = 0; // what the command hook returns (1: ring back)
    int m_statusSms = 0;
    std::vector<int> m_events;
    std::vector<std::string> m_log;
};

TEST_F(GsmModemTest, InitialisationSendsItsSequenceAndReadsTheIdentity) {
    m_sim.SetImei("351234997654321");
    Open();
    GSM_Initialise();
    const std::vector<std::string> want = {"atz",
                                           "ate1",
                                           "at",
                                           "at^spst=1,1",
                                           "at+cgmi",
                                           "at+cgmm",
                                           "at+cgmr",
                                           "at+cgsn",
                                           "at+cops=3,0",
                                           "at+cops?",
                                           "at+creg=0",
                                           "at+creg=2",
                                           "at+clip=1",
                                           "at^spst=1,0",
                                           "at+csms=0",
                                           "at+cmgf=0",
                                           "at+cnmi=?",
                                           "at+cnmi=1,1,2,0,1",
                                           "at+cscb=1,\"\",\"221\"",
                                           "at+cimi",
                                           "ate0"};
    EXPECT_EQ(Commands(), want);
    const SGsmInfo& g = gTVS.GSM_Info;
    EXPECT_EQ(GsmText(g, g.szManufacturer), "SIMTEC");
    EXPECT_EQ(GsmText(g, g.szModel), "SM-1");
    EXPECT_EQ(GsmText(g, g.szRevision), "VR01.2");
    EXPECT_EQ(GsmText(g, g.szImei), "351234997654321");
    EXPECT_EQ(GsmText(g, g.szImsi), "262011234567890");
    EXPECT_EQ(GsmText(g, g.szCountryCode), "+49");
    EXPECT_EQ(GsmGet(g.bReady), 1);
    EXPECT_EQ(GsmGet(g.gbInitReady), 1);
    EXPECT_EQ(Events(), std::vector<int>{0});
    // No PIN stored: "GP" becomes -1 and the country index 78, in the modem's own key.
    EXPECT_EQ(GetRegIntValue(CAT_PHONE, "GP", "123499765432C0"), -1);
    EXPECT_EQ(GetRegIntValue(CAT_PHONE, "PX", "123499765432C0"), 78);
    std::string text;
    EXPECT_EQ(GetRegIntValue(CAT_PHONE, "GP", nullptr, 0, 0, &text), -1); // the "Phone" key itself: untouched
}

TEST_F(GsmModemTest, UnknownImeiKeepsTheSettingsInThePhoneKeyAndThePinNeverShows) {
    m_sim.SetImei("ERROR");
    SetRegIntValue(CAT_PHONE, "GP", nullptr, 4711 * kSmsAccessCodeFactor);
    SetRegIntValue(CAT_PHONE, "PX", nullptr, 248);
    std::vector<std::string> traces;
    std::mutex traceLock;
    SetDebugSink([&](const std::string& text) {
        std::lock_guard lock(traceLock);
        traces.push_back(text);
    });
    Open();
    GSM_Initialise();
    SetDebugSink(nullptr);
    EXPECT_TRUE(Sent("at+cpin=4711"));
    EXPECT_EQ(GsmGet(gTVS.GSM_Info.m_nSimPin), 4711);
    EXPECT_EQ(GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szCountryCode), ""); // "No country code"
    EXPECT_EQ(GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szPrevLine).find("4711"), std::string::npos);
    for (const std::string& t : traces)
        EXPECT_EQ(t.find("4711"), std::string::npos) << t;
}

TEST_F(GsmModemTest, NewMessageIndicationByModemType) {
    struct {
        const char* imei;
        const char* nmi; // stored "NMI", or null
        const char* want;
    } cases[] = {
        {"351234027654321", nullptr, "at+cnmi=2,3,0,1,0;+CMEE=1"},
        {"351234037654321", nullptr, "at+cnmi=1,1,2,0,1"},
        {"351234107654321", nullptr, "at+cnmi=1,1,0,0,1"},
        {"351234307654321", nullptr, "at+cnmi=1,1,0,0,1"},
        {"351234557654321", nullptr, "at+cnmi=1,1,2,0,1"},
        {"351234557654321", "2,1,0,0,0", "at+cnmi=2,1,0,0,0"}, // stored, sent without quotes
        {"351234557654321", "1;atd123", "at+cnmi=1,1,2,0,1"},  // not digits and commas: not sent
    };
    for (const auto& c : cases) {
        m_sim.SetImei(c.imei);
        m_sim.ClearLog();
        const std::string key = GsmImeiKey(c.imei);
        if (c.nmi)
            SetRegTextValue(CAT_PHONE, "NMI", key.c_str(), c.nmi);
        Open();
        GSM_Initialise();
        EXPECT_TRUE(Sent(c.want)) << c.imei << " " << (c.nmi ? c.nmi : "");
        const auto commands = Commands();
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                                [](const std::string& s) { return s.rfind("at+cnmi=", 0) == 0 && s != "at+cnmi=?"; }),
                  1);
        GSM_Exit();
    }
}

TEST_F(GsmModemTest, ServiceCentreIsSentOnlyInItsSafeForm) {
    struct {
        const char* sca;
        bool sent;
    } cases[] = {{"+491710760000", true}, {"+49171\";atd1", false}, {"0171076000", false}};
    for (const auto& c : cases) {
        m_sim.ClearLog();
        SetRegTextValue(CAT_PHONE, "SCA", GsmImeiKey("351234027654321").c_str(), c.sca);
        Open();
        GSM_Initialise();
        EXPECT_EQ(Sent(std::string("at+csca=\"") + c.sca + "\""), c.sent) << c.sca;
        const auto commands = Commands();
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                                [](const std::string& s) { return s.rfind("at+csca", 0) == 0; }),
                  c.sent ? 1 : 0);
        GSM_Exit();
    }
}

TEST_F(GsmModemTest, RunFlagClearedDuringInitialisationStopsTheSequence) {
    m_sim.OnCommand([](const std::string& command) {
        if (command == "at+cgmm")
            GsmSet(gTVS.GSM_Info.bRun, 0);
    });
    Open();
    GSM_Initialise();
    EXPECT_EQ(Commands().back(), "at+cgmm");
    EXPECT_EQ(GsmGet(gTVS.GSM_Info.gbInitReady), 0);
}

TEST_F(GsmModemTest, RingBetweenCommandAndAnswerKeepsTheIdentityAnswer) {
    for (bool echo : {true, false}) {
        SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szImei, "");
        Open();
        GSM_SendCommand(echo ? "ate1\r" : "ate0\r");
        GsmPause(500);
        // Without echo the answer is recognised by the command the driver recorded.
        m_sim.InjectBeforeAnswer("at+cgsn", "\r\nRING\r\n\r\n+CRING: VOICE\r\n");
        GSM_SendCommand("at+cgsn\r");
        GsmPause(500);
        EXPECT_EQ(GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szImei), "351234027654321") << echo;
        GSM_Exit();
    }
}

TEST_F(GsmModemTest, SendingReportsWhatTheModemSaid) {
    struct {
        const char* answer;
        bool prompt;
        int result;
        int sent;
        const char* error;
    } cases[] = {
        {"+CMGS: 17", true, 1, 1, ""},
        {"+CMS ERROR: 500", true, 0, 0, "+CMS ERROR: 500"},
        {"ERROR", true, 0, 0, ""},
        {"+CMGS: 17", false, 0, 0, ""}, // no prompt
    };
    OpenReady();
    for (const auto& c : cases) {
        m_sim.SetSmsAnswer(c.answer);
        m_sim.SetPrompt(c.prompt);
        m_sim.ClearLog();
        GsmSet(gTVS.GSM_Info.nSmsSent, 0);
        SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szSmsError, "");
        SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szLastRecipient, "");
        EXPECT_EQ(SendSMSTo("00491701234567", "Hallo [Welt]"), c.result) << c.answer << c.prompt;
        EXPECT_EQ(GsmGet(gTVS.GSM_Info.nSmsSent), c.sent) << c.answer;
        EXPECT_EQ(GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szLastRecipient), c.sent ? kCaller : "") << c.answer;
        EXPECT_NE(GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szSmsError).find(c.error), std::string::npos) << c.answer;
        if (c.prompt) {
            ASSERT_EQ(m_sim.Pdus().size(), 1u);
            EXPECT_EQ(m_sim.Pdus()[0], BuildSubmitPdus(kCaller, "Hallo [Welt]", true)[0]);
        }
    }
    EXPECT_EQ(SendSMSTo("12", "x"), 0); // refused number: nothing written
}

TEST_F(GsmModemTest, NoOtherCommandGetsIntoAnSmsDialogue) {
    OpenReady();
    std::thread poller([&] {
        for (int i = 0; i < 50; ++i)
            GSM_SendCommand("at+cbc\r");
    });
    const int result = SendSMSTo(kCaller, "Status");
    poller.join();
    EXPECT_EQ(result, 1);
    ASSERT_EQ(m_sim.Pdus().size(), 1u);
    EXPECT_EQ(m_sim.Pdus()[0], BuildSubmitPdus(kCaller, "Status", true)[0]);
}

TEST_F(GsmModemTest, NewSmsIsReadRunDeletedAndAnsweredByRingBack) {
    struct {
        const char* text;
        bool listed;  // the sender is one of "SMS_NUMBERS"
        int ringBack; // the interpreter asks for the ring-back call
        bool command, call, logged;
    } cases[] = {
        {"TLN Get 1", true, 1, true, true, false},
        {"tln Get 1", true, 0, true, false, false},
        {"TLN Get 1", false, 1, true, false, false},
        {"Hallo", true, 0, false, false, true},
    };
    OpenReady();
    for (const auto& c : cases) {
        m_sim.ClearLog();
        {
            std::lock_guard lock(m_lock);
            m_commandSms.clear();
            m_log.clear();
            m_commandAnswered = c.ringBack;
        }
        SetRegTextValue(REG_APPLICATION, "SMS_NUMBERS", nullptr, c.listed ? "0170 1234567;+4930123" : "");
        SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szCountryCode, "+49");
        m_sim.StoreSms(3, DeliverPdu(kCaller, c.text));
        m_sim.Push("\r\n+CMTI: \"SM\",3\r\n");
        ASSERT_TRUE(WaitUntil([&] { return !m_sim.HasSms(3) && (!c.call || Sent("ath")); })) << c.text;
        ASSERT_TRUE(WaitUntil([&] { return IsGsmJobThreadIdle() && GsmGet(gTVS.GSM_Info.GSM_Jobs) == 0; })) << c.text;
        Quiet();
        EXPECT_TRUE(Sent("at+cpms=\"SM\"")) << c.text;
        EXPECT_TRUE(Sent("at+cmgr=3")) << c.text;
        EXPECT_TRUE(Sent("at+cmgd=3")) << c.text;
        EXPECT_EQ(Sent(std::string("atd") + kCaller + ";"), c.call) << c.text;
        std::lock_guard lock(m_lock);
        EXPECT_EQ(m_commandSms, c.command ? std::vector<std::string>{std::string(kCaller) + "|" + c.text}
                                          : std::vector<std::string>{})
            << c.text;
        EXPECT_EQ(m_log, c.logged ? std::vector<std::string>{std::string("SMS|") + kCaller + ": " + c.text}
                                  : std::vector<std::string>{})
            << c.text;
    }
    EXPECT_EQ(GsmGet(gTVS.GSM_Info.nSmsReceived), 4);
}

TEST_F(GsmModemTest, SecondCallWithinAMinuteAsksForTheStatusSms) {
    struct {
        int gapSeconds;
        int calls;
        int status;
    } cases[] = {{20, 2, 1}, {90, 2, 0}, {3, 1, 0}};
    SetRegTextValue(REG_APPLICATION, "SMS_NUMBERS", nullptr, kCaller);
    OpenReady();
    for (const auto& c : cases) {
        m_sim.ClearLog();
        GsmSet(gTVS.GSM_Info.nCalls, 0);
        {
            std::lock_guard lock(m_lock);
            m_statusSms = 0;
        }
        m_clock.Advance(120);
        const std::string clip = "\r\nRING\r\n\r\n+CLIP: \"+491701234567\",145\r\n";
        m_sim.Push(clip);
        ASSERT_TRUE(WaitUntil([&] { return GsmGet(gTVS.GSM_Info.nCalls) == 1; }));
        m_clock.Advance(c.gapSeconds);
        m_sim.Push(clip);
        ASSERT_TRUE(WaitUntil([&] { return GsmReceivedBytes() - m_receivedBase == m_sim.SentBytes(); }));
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard lock(m_lock);
            return m_statusSms == c.status && (!c.status || Sent("ath"));
        })) << c.gapSeconds;
        ASSERT_TRUE(WaitUntil([] { return IsGsmJobThreadIdle(); }));
        EXPECT_EQ(GsmGet(gTVS.GSM_Info.nCalls), c.calls) << c.gapSeconds;
        EXPECT_EQ(GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szCaller), kCaller);
    }
}

TEST_F(GsmModemTest, KeepAlivePollsSignalRegistrationAndBattery) {
    struct {
        int layout;
        const char* cell;
    } cases[] = {{0, "01C3"}, {1, "01C3"}, {2, "01C3"}, {3, "0001C3F"}};
    OpenReady();
    for (const auto& c : cases) {
        m_sim.SetRegistration(c.layout, "1A2B", c.cell);
        GsmSet(gTVS.GSM_Info.dwCellId, 0u);
        for (int i = 0; i < 3; ++i)
            Tick();
        Quiet();
        EXPECT_EQ(GsmGet(gTVS.GSM_Info.dwLocationArea), 0x1A2Bu) << c.layout;
        EXPECT_EQ(GsmGet(gTVS.GSM_Info.dwCellId), std::stoul(c.cell, nullptr, 16)) << c.layout;
    }
    EXPECT_EQ(GsmGet(gTVS.GSM_Info.nSignal), 21);
    EXPECT_EQ(GsmGet(gTVS.GSM_Info.nBattery), 80);
}

TEST_F(GsmModemTest, SilentModemIsClosedReopenedEveryTenSecondsAndReinitialised) {
    OpenReady();
    m_sim.SetSilent(true);
    m_backend.FailOpen(true);
    const int opensBefore = m_backend.OpenCount();
    int retries = 0;
    m_onTenSeconds = [&] {
        if (++retries == 3)
            m_backend.FailOpen(false);
    };
    m_clock.Advance(61);
    Tick(); // a minute of silence: lost, closed, re-opened after three failures, initialised
    EXPECT_EQ(retries, 3);
    EXPECT_EQ(m_backend.OpenCount() - opensBefore, 1);
    EXPECT_EQ(GsmGet(gTVS.GSM_Info.bRun), 1);
    EXPECT_EQ(GsmGet(gTVS.GSM_Info.gbInitReady), 0); // still silent
    EXPECT_EQ(GsmGet(gTVS.GSM_Info.bReady), 1);
    EXPECT_EQ(Events().back(), 2);

    m_sim.SetSilent(false);
    m_sim.ClearLog();
    m_clock.Advance(61);
    Tick(); // the next minute: closed, re-opened, answered
    EXPECT_EQ(GsmGet(gTVS.GSM_Info.gbInitReady), 1);
    EXPECT_EQ(Events().back(), 0);
    EXPECT_EQ(Commands().front(), "atz");
}

// The modem's loss and return as the program tells them (no event hook: the device event of the
// help module, with its alert and its event log entry): they name the modem's COM number, as
// every other device's do, so its entries are told apart from those of another device kind's.
TEST_F(GsmModemTest, LossAndReturnNameTheModemsComNumber) {
    class CAlerts final : public IDeviceAlertSink {
    public:
        bool IsMainWindowVisible() override { return true; }
        void ShowAlert(int, int, int, int extra) override { Add("show " + std::to_string(extra)); }
        void HideAlert(int extra) override { Add("hide " + std::to_string(extra)); }
        void PlaySound(const std::string&) override {}
        std::vector<std::string> Calls() {
            std::lock_guard lock(m_lock);
            return m_calls;
        }

    private:
        void Add(const std::string& call) {
            std::lock_guard lock(m_lock);
            m_calls.push_back(call);
        }
        std::mutex m_lock;
        std::vector<std::string> m_calls;
    } alerts;
    SetDeviceAlertSink(&alerts);
    struct SSinkBack {
        ~SSinkBack() { SetDeviceAlertSink(nullptr); }
    } sinkBack;
    SGsmHooks hooks;
    hooks.log = [](const std::string&, const std::string&) {};
    SetGsmHooks(hooks);
    OpenReady();
    m_sim.SetSilent(true);
    m_clock.Advance(61);
    Tick(); // a minute of silence: lost, closed, re-opened, still silent
    const std::string port = std::to_string(kPort);
    ASSERT_FALSE(alerts.Calls().empty());
    EXPECT_EQ(alerts.Calls().front(), "show " + port);

    m_sim.SetSilent(false);
    m_clock.Advance(61);
    Tick(); // answered again: back
    EXPECT_EQ(alerts.Calls().back(), "hide " + port);
}

// The phone rows through a re-initialisation of the modem (after a minute without an answer it is
// closed, opened and initialised again, which zeroes signal and charge). The rows take nothing of
// the zeros: they show, store and keep none until the modem answers the polls again; its first
// poll after the initialisation brings the signal back, the third the charge.
TEST_F(GsmModemTest, AReinitialisedModemsZerosReachNoPhoneRow) {
    gTVS.dwCategories |= CATS_PHONE;
    gTVS.nReadCycles = 2;
    valuestest::CLiveRowStores rows("modem-reinit");
    CTreeItem* root = rows.AddRoot("Phone");
    CTreeItem* signal = rows.AddRow(root, "06", {.id = "000000000000C5"});
    CTreeItem* charge = rows.AddRow(root, "07", {.id = "000000000000C6"});
    const auto pass = [&](int secondOfDay) { UpdatePhoneRows(rows.tree, root, 0, secondOfDay); };
    m_sim.SetImei("351234027654321");
    OpenReady();
    // The modem the rows connect to at their first pass (its initialisation reads it again).
    SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szImei, "351234027654321");
    for (int i = 0; i < 3; ++i)
        Tick(); // signal, registration and charge polled
    Quiet();
    pass(36000);
    ASSERT_EQ(rows.Slot(signal, 3600), 21);
    ASSERT_EQ(rows.Slot(charge, 3600), 80);

    m_clock.Advance(61);
    Tick(); // a minute without an answer: closed, re-opened, initialised, the signal polled
    Quiet();
    ASSERT_EQ(GsmGet(gTVS.GSM_Info.gbInitReady), 1);
    ASSERT_EQ(GsmGet(gTVS.GSM_Info.nBattery), 0) << "the initialisation zeroes the charge";
    pass(36005);
    EXPECT_EQ(rows.Slot(signal, 3600), 21);
    EXPECT_EQ(rows.Slot(charge, 3600), 80) << "a zero of no reading stored with the charge";
    EXPECT_EQ(gTVS.aPhoneNodes[6].Min(0), 80) << "a zero of no reading kept as the minimum";
    EXPECT_EQ(charge->GetInfo()->GetSubItem(SUB_VALUE), "") << "a zero of no reading shown";
    EXPECT_EQ(signal->GetInfo()->GetSubItem(SUB_VALUE), "21");

    m_sim.SetBattery(60);
    Tick();
    Tick(); // registration and charge polled
    Quiet();
    pass(36010);
    EXPECT_EQ(rows.Slot(charge, 3601), 60);
    EXPECT_EQ(charge->GetInfo()->GetSubItem(SUB_VALUE), "60");
}

// The signal row over the modem's answers to "at+csq": a level of 0..31 is a reading, shown and
// stored, 0 as well; "+CSQ: 99" says the modem knows no level, so the row shows and stores
// nothing (and keeps no minimum) until the modem knows one again.
TEST_F(GsmModemTest, ASignalOfNinetyNineIsNoReading) {
    gTVS.dwCategories |= CATS_PHONE;
    gTVS.nReadCycles = 2;
    valuestest::CLiveRowStores rows("modem-signal");
    CTreeItem* root = rows.AddRoot("Phone");
    CTreeItem* signal = rows.AddRow(root, "06", {.id = "000000000000C5"});
    m_sim.SetImei("351234027654321");
    OpenReady();
    SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szImei, "351234027654321");
    const struct {
        int level;
        const char* shown;
        bool stored;
    } cases[] = {{21, "21", true}, {99, "", false}, {0, "0", true}, {99, "", false}, {31, "31", true}};
    int slot = 3600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        m_sim.SetSignal(c.level);
        for (int i = 0; i < 3; ++i)
            Tick(); // signal, registration and charge polled
        Quiet();
        UpdatePhoneRows(rows.tree, root, 0, slot * 10);
        EXPECT_EQ(signal->GetInfo()->GetSubItem(SUB_VALUE), c.shown);
        EXPECT_EQ(signal->GetInfo()->m_pStorage->HoldsSampleAt(slot), c.stored);
        if (c.stored) {
            EXPECT_EQ(rows.Slot(signal, slot), c.level);
        }
        ++slot;
    }
    EXPECT_EQ(gTVS.aPhoneNodes[5].Max(0), 31) << "no level kept as the maximum";
}

// Calls are counted since the program's start: a re-initialisation of the modem (after a minute
// without an answer it is closed, opened and initialised again) keeps the count, and the calls
// row stores it on, the next call counting from it.
TEST_F(GsmModemTest, CallsAreCountedAcrossReinitialisations) {
    gTVS.dwCategories |= CATS_PHONE;
    gTVS.nReadCycles = 2;
    valuestest::CLiveRowStores rows("modem-calls");
    CTreeItem* root = rows.AddRoot("Phone");
    CTreeItem* calls = rows.AddRow(root, "03", {.id = "000000000000C2"});
    m_sim.SetImei("351234027654321");
    OpenReady();
    SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szImei, "351234027654321");
    enum EStep { CALL, REINITIALISE };
    const struct {
        EStep step;
        int calls;
    } steps[] = {{CALL, 1}, {REINITIALISE, 1}, {CALL, 2}, {REINITIALISE, 2}, {REINITIALISE, 2}, {CALL, 3}};
    int slot = 3600;
    for (const auto& s : steps) {
        SCOPED_TRACE(slot);
        if (s.step == CALL) {
            m_clock.Advance(120); // no second call within a minute
            const std::size_t before = m_sim.SentBytes();
            m_sim.Push("\r\nRING\r\n\r\n+CLIP: \"+491701234567\",145\r\n");
            ASSERT_TRUE(WaitUntil([&] {
                return m_sim.SentBytes() > before && GsmReceivedBytes() - m_receivedBase == m_sim.SentBytes();
            }));
        } else {
            m_clock.Advance(61);
            Tick(); // a minute without an answer: closed, re-opened, initialised
            Quiet();
            ASSERT_EQ(GsmGet(gTVS.GSM_Info.gbInitReady), 1);
        }
        EXPECT_EQ(GsmGet(gTVS.GSM_Info.nCalls), s.calls);
        UpdatePhoneRows(rows.tree, root, 0, slot * 10);
        EXPECT_EQ(calls->GetInfo()->GetSubItem(SUB_VALUE), std::to_string(s.calls));
        EXPECT_EQ(rows.Slot(calls, slot), s.calls);
        ++slot;
    }
}

// The modem's port stays this program's across a re-initialisation: the modem gives its port's
// descriptor back when it closes it, and its next open takes it again, so no other program can
// take the port in between (a new open of the device would fail here). Once the modem ends,
// the port is free.
TEST_F(GsmModemTest, ASilentModemsPortStaysHeldAcrossItsReinitialisation) {
    SetPortUsed(kPort, true);
    OpenReady();
    ASSERT_FALSE(DeviceLockFree(m_sim.SlavePath()));
    m_sim.SetSilent(true);
    m_backend.FailOpen(true);
    const int opensBefore = m_backend.OpenCount();
    bool freeBetween = false;
    m_onTenSeconds = [&] { // only a failed re-open waits ten seconds
        freeBetween = freeBetween || DeviceLockFree(m_sim.SlavePath());
        m_backend.FailOpen(false);
    };
    m_clock.Advance(61);
    Tick(); // a minute of silence: lost, closed, re-opened, initialised
    EXPECT_FALSE(freeBetween) << "the port was free between the modem's close and its next open";
    EXPECT_EQ(m_backend.OpenCount(), opensBefore) << "the modem opened its device anew";
    EXPECT_EQ(GsmGet(gTVS.GSM_Info.bRun), 1);
    EXPECT_FALSE(DeviceLockFree(m_sim.SlavePath()));
    EXPECT_EQ(GSM_Exit(), 1);
    EXPECT_TRUE(WaitUntil([&] { return DeviceLockFree(m_sim.SlavePath()); })) << "the ended modem holds its port";
}

// Holding SHIFT while a silent modem is initialised lengthens the base delay by 100 ms. The keys
// are asked for only on the thread that installed the query (the UI thread in the program), never
// on the keep-alive thread that re-initialises the modem.
TEST_F(GsmModemTest, ShiftHeldLengthensTheBaseDelayOfASilentModem) {
    std::mutex lock;
    std::set<std::thread::id> askedOn;
    SetModifierKeyQuery([&](int vk) {
        std::lock_guard guard(lock);
        askedOn.insert(std::this_thread::get_id());
        return vk == MODKEY_SHIFT;
    });
    struct SUninstall {
        ~SUninstall() { SetModifierKeyQuery(nullptr); }
    } uninstall;
    OpenReady();
    m_sim.SetSilent(true);
    const int before = GsmGet(gTVS.GSM_Info.nBaseDelay);
    m_clock.Advance(61);
    Tick(); // a minute of silence: closed, re-opened and initialised by the keep-alive thread
    EXPECT_EQ(GsmGet(gTVS.GSM_Info.gbInitReady), 0);
    EXPECT_EQ(GsmGet(gTVS.GSM_Info.nBaseDelay), before + 100);
    std::lock_guard guard(lock);
    EXPECT_EQ(askedOn, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(GsmModemTest, ShutDownWithASilentModemEndsWithinTheBoundedWaits) {
    OpenReady();
    m_sim.SetSilent(true);
    m_clock.Advance(30);
    EXPECT_EQ(GSM_Exit(), 1);
    EXPECT_FALSE(IsGsmReaderRunning());
    EXPECT_EQ(GsmGet(gTVS.GSM_Info.bRun), 0);
    EXPECT_FALSE(Sent("atz")); // no final commands to a modem that does not answer
}

TEST_F(GsmModemTest, ClosingTwiceAndHighPorts) {
    OpenReady();
    EXPECT_EQ(GSM_ClosePort(kPort), 1);
    EXPECT_EQ(GSM_ClosePort(kPort), 0);
    // A port above 255 opens without a device: writes are dropped, nothing is read.
    EXPECT_EQ(GSM_OpenPort(
                  256, GSM_OnReceive, [] { GsmPause(1000, EWaiter::ModemKeepAlive); }, 9600),
              1);
    EXPECT_EQ(GSM_WritePort(256, "at\r", 3), 1);
    char buffer[8];
    EXPECT_EQ(GSM_ReadPort(256, buffer, 8), 0);
    EXPECT_EQ(GSM_ClosePort(256), 1);
}

TEST_F(GsmModemTest, OpenDrivesTheLinesAndSendsABreak) {
    Open();
    EXPECT_TRUE(m_backend.Dtr());
    EXPECT_TRUE(m_backend.Rts());
    EXPECT_EQ(m_backend.Breaks().size(), 1u);
    const SLineSettings line = m_backend.LastLine();
    EXPECT_EQ(line.nBaud, 115200);
    EXPECT_EQ(line.nDataBits, 8);
    EXPECT_EQ(line.nParity, PARITY_NONE);
    EXPECT_FALSE(line.bCtsFlow);
}

} // namespace
