// Command SMS end to end: the modem driver reads the SMS from the modem simulator, the
// interpreter runs it, the driver deletes it and calls back only when the interpreter asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "FakeSerialBackend.h"
#include "SimModem.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "control/CommandInstall.h"
#include "phone/GsmModem.h"
#include "phone/ModemPort.h"
#include "phone/SmsPdu.h"
#include "ports/ComMap.h"

namespace {

constexpr int kPort = 7;

// Builds the hex text of a stored incoming SMS. The length byte counts septets, not packed bytes:
// "TLN 1234 Set Relais=ON" has 22 characters, so it holds 22 (hex 16) while the packed text takes
// only 20 bytes. The sender must be one that EncodeSubmitAddress accepts, because its result is
// dereferenced unchecked, and the text must stay below 256 septets to fit the one length byte.
std::string DeliverPdu(const std::string& sender, const std::string& text) {
    const auto septets = Utf8ToSeptets(text);
    const std::uint8_t udl[] = {static_cast<std::uint8_t>(septets.size())};
    return "0004" + *EncodeSubmitAddress(sender) + "0000" + "42205040302000" + ToHex(udl) + ToHex(PackSeptets(septets));
}

// The fake serial backend, except that purging drops nothing: the test counts every byte each
// side sent and received.
class CCountingBackend final : public ISerialBackend {
public:
    // Installs itself in place of the current backend and keeps the old one for the destructor to
    // put back. The wrapped fake is only referenced, so it must outlive this object.
    explicit CCountingBackend(CFakeSerialBackend& fake) : m_fake(fake) { m_previous = SetSerialBackend(this); }
    ~CCountingBackend() override { SetSerialBackend(m_previous); }
    int Open(const std::string& path, bool exclusive) override { return m_fake.Open(path, exclusive); }
    int Close(int fd) override { return m_fake.Close(fd); }
    int SetLine(int fd, const SLineSettings& line) override { return m_fake.SetLine(fd, line); }
    int SetDtr(int fd, bool on) override { return m_fake.SetDtr(fd, on); }
    int SetRts(int fd, bool on) override { return m_fake.SetRts(fd, on); }
    int GetModemStatus(int fd, dword& status) override { return m_fake.GetModemStatus(fd, status); }
    int SetBreak(int fd, bool on) override { return m_fake.SetBreak(fd, on); }
    // Reports success without passing the call on. A byte dropped here would count as sent on one
    // side and never as received on the other, and the comparison of counts in the modem waiter
    // could no longer come out equal.
    int Purge(int) override { return 0; }
    int Drain(int fd, int timeoutMs) override { return m_fake.Drain(fd, timeoutMs); }
    int QueuedBytes(int fd) override { return m_fake.QueuedBytes(fd); }
    int GetCounters(int fd, SLineCounters& counters) override { return m_fake.GetCounters(fd, counters); }

private:
    CFakeSerialBackend& m_fake;
    ISerialBackend* m_previous = nullptr;
};

// Polls until the condition holds or the time is up. The limit runs on the real steady clock, not
// on the program's clock, which stands still unless a test advances it. The condition is tried
// before the limit is looked at, so one that already holds succeeds at once.
template <class Pred> bool WaitUntil(Pred pred, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class CommandSmsModemTest : public ::testing::Test {
protected:
    // Brings the driver up in a fixed order: settings, start values and the port's path first,
    // then the hooks and waiters, then the interpreter, and GSM_Open last, since from then on the
    // driver's threads may use all of them.
    void SetUp() override {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        SetGsmStartValues(gTVS.GSM_Info);
        GsmSet(gTVS.GSM_Info.m_nPinCode, 1234);
        gTVS.nGsmDevices = 1;
        MapComPortPath(kPort, m_sim.SlavePath());
        ResetGsmDriver();
        // The byte counts are compared as differences from these two bases, so bytes counted
        // before this test do not matter, whether or not the reset clears the driver's counters.
        m_sentBase = GsmWrittenBytes();
        m_receivedBase = GsmReceivedBytes();
        SGsmHooks hooks;
        // Driver threads may log while the test body reads or clears the list, so both sides take
        // m_lock.
        hooks.log = [this](const std::string& label, const std::string& text) {
            std::lock_guard lock(m_lock);
            m_log.push_back(label + "|" + text);
        };
        hooks.deviceEvent = [](int) {};
        SetGsmHooks(hooks);
        // Pauses advance the test's clock; the keep-alive loop stays parked until the end.
        m_clock.Take(EWaiter::ModemKeepAlive, [this](int) {
            // Tells SetUp, which waits for this flag after opening the port, that the keep-alive
            // loop has reached its pause.
            m_parked = true;
            // Sleeps in real time until the driver stops or is no longer running, so the parked
            // thread is let go when TearDown closes the driver.
            while (!IsGsmStopping() && GsmGet(gTVS.GSM_Info.bRun) != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return false;
        });
        m_clock.Take(EWaiter::Modem, [this](int ms) {
            // The pause costs no real time: the test's clock jumps by its length, and the driver
            // goes on as soon as the line is quiet.
            m_clock.AdvanceMs(static_cast<std::uint64_t>(ms));
            // Both sides of the line have taken everything sent.
            WaitUntil([this] {
                // Compares both directions: what the simulator took against what the driver wrote,
                // and what the driver took against what the simulator sent. The outcome of the
                // wait is not used, so if the counts never meet, the pause still ends after ten
                // seconds.
                return m_sim.ReceivedBytes() == GsmWrittenBytes() - m_sentBase &&
                       GsmReceivedBytes() - m_receivedBase == m_sim.SentBytes();
            });
            return true;
        });
        // Starts from the default services and replaces only those whose effect the tests record
        // or must keep from happening; the others stay as they are.
        SCommandServices s = DefaultCommandServices();
        s.setItems = [this](const std::string& name, const std::string& value) {
            std::lock_guard lock(m_lock);
            m_set.push_back(name + "=" + value);
            return 1;
        };
        // Claims success and records nothing, so a "Get" command leaves no trace in m_set.
        s.statusSms = [](const std::string&) { return true; };
        s.sleep = [](int) { return true; };
        s.winHelp = [this](int code, int state) { Note("Help " + std::to_string(code) + " " + std::to_string(state)); };
        s.markAlarmFailed = [this](const SAlarmRowKey& key, int source) {
            Note("Done " + std::to_string(key.nNode) + " " + std::to_string(source));
        };
        s.logError = [this](int command, int report) {
            Note("Log " + std::to_string(command) + " " + std::to_string(report));
        };
        m_interp = std::make_unique<CCommandInterpreter>(s);
        // Hands the sender and text to the interpreter and returns its answer to the driver, which
        // uses it to decide on calling back. The hook uses m_interp, so it must be removed before
        // the interpreter is destroyed.
        SetGsmCommandSmsHook([this](const std::string& sender, const std::string& text) {
            return m_interp->RunCommandSms(sender, text, 10000);
        });
        GSM_Open(kPort, 115200);
        ASSERT_EQ(GsmGet(gTVS.GSM_Info.bRun), 1);
        // The ready flags below are set by hand only once the keep-alive loop is parked, so that
        // loop is not at work while the test fixes the modem's state.
        ASSERT_TRUE(WaitUntil([this] { return m_parked.load(); }));
        GsmSet(gTVS.GSM_Info.dwRecvTickStart, GsmTick());
        GsmSet(gTVS.GSM_Info.bReady, 1);
        GsmSet(gTVS.GSM_Info.gbInitReady, 1);
    }
    void TearDown() override {
        // The driver is closed first, while its hooks, waiters and interpreter still exist. Only
        // then are they taken away, the command hook before the interpreter it calls.
        GSM_Exit();
        SetGsmCommandSmsHook({});
        m_interp.reset();
        m_clock.Take(EWaiter::Modem, nullptr);
        m_clock.Take(EWaiter::ModemKeepAlive, nullptr);
        SetGsmHooks({});
        ClearComPortPaths();
        gTVS.nGsmDevices = 0;
    }
    // Joins the commands the simulator has seen into one line for failure messages.
    std::string Log() const {
        std::string all;
        for (const auto& c : m_sim.Commands())
            all += " [" + c + "]";
        return all;
    }
    void Note(const std::string& what) {
        std::lock_guard lock(m_lock);
        m_reports.push_back(what);
    }
    bool Sent(const std::string& command) const {
        // Keeps one copy of the list, so that begin and end belong to the same sequence even if
        // the simulator logs more meanwhile. A command must match as a whole, not in part.
        const auto c = m_sim.Commands();
        return std::find(c.begin(), c.end(), command) != c.end();
    }

    // The order of these members matters: the clock comes before the scope that installs it, and
    // the fake backend before the wrapper that refers to it. Destruction runs in reverse, so each
    // user goes before what it uses.
    CManualClock m_clock{1700000000, 5000000};
    CProgramClockScope m_clockScope{m_clock};
    CFakeSerialBackend m_backend;
    CCountingBackend m_counting{m_backend};
    CSimModem m_sim;
    std::uint64_t m_sentBase = 0, m_receivedBase = 0;
    std::atomic<bool> m_parked{false};
    std::unique_ptr<CCommandInterpreter> m_interp;
    std::mutex m_lock;
    std::vector<std::string> m_set;
    std::vector<std::string> m_log;     // the driver's event-log entries: label|text
    std::vector<std::string> m_reports; // what the interpreter reported
};

// Each case puts one SMS into slot 3 and announces it. Whatever the verdict, the SMS must be
// deleted; the item is set and the sender called only for an allowed number with the right code at
// the very start of the text.
TEST_F(CommandSmsModemTest, OnlyAllowedSendersWithTheCodeCommand) {
    struct {
        const char* sender;
        const char* text;
        bool runs;
        bool call;
    } cases[] = {
        {"+491701234567", "TLN 1234 Set Relais=ON", true, true},
        {"+491709999999", "TLN 1234 Set Relais=ON", false, false},
        {"+491701234567", "TLN Set Relais=ON", false, false},
        {"+491701234567", "TLN 0000 Set Relais=ON", false, false},
        {"+491701234567", "#B#TLN 1234 Set Relais=ON", false, false},
        {"+491701234567", "TLN 1234 Get Relais", false, false}, // answered by the status SMS
    };
    // The allowed number is stored in national form with a space. With country code +49, "0170
    // 1234567" has to match the sender +491701234567: the leading 0 gives way to +49 and the space
    // does not count.
    SetRegTextValue(REG_APPLICATION, "SMS_NUMBERS", nullptr, "0170 1234567;+4930123");
    SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szCountryCode, "+49");
    for (const auto& c : cases) {
        m_sim.ClearLog();
        {
            std::lock_guard lock(m_lock);
            m_set.clear();
        }
        // The SMS must be in its slot before the announcement is pushed, because that is what
        // makes the driver read slot 3.
        m_sim.StoreSms(3, DeliverPdu(c.sender, c.text));
        m_sim.Push("\r\n+CMTI: \"SM\",3\r\n");
        // Where a call is expected, the wait also covers the hang-up, so the dial command is
        // already in the log when it is checked.
        ASSERT_TRUE(WaitUntil([&] { return !m_sim.HasSms(3) && (!c.call || Sent("ath")); })) << c.text << Log();
        // The slot can be empty while the job is still finishing, so the results are compared only
        // once the job thread is idle and no job is left.
        ASSERT_TRUE(WaitUntil([&] { return IsGsmJobThreadIdle() && GsmGet(gTVS.GSM_Info.GSM_Jobs) == 0; })) << c.text;
        EXPECT_TRUE(Sent("at+cmgd=3")) << c.text;
        EXPECT_EQ(Sent(std::string("atd") + c.sender + ";"), c.call) << c.text;
        std::lock_guard lock(m_lock);
        EXPECT_EQ(m_set, c.runs ? std::vector<std::string>{"Relais=ON"} : std::vector<std::string>{}) << c.text;
    }
}

// An alarm's SMS that the modem refuses, with an error or by never asking for the text, is a
// failed command: the driver logs why, the alarm row is marked, the main window is told, and the
// day's SMS budget stays as it was. An SMS the modem takes costs one.
TEST_F(CommandSmsModemTest, RefusedAlarmSmsFailsAndCostsNothing) {
    GsmSet(gTVS.GSM_Info.dwCellId, 0x1234u);
    GsmSet(gTVS.GSM_Info.dwLocationArea, 0x56u);
    struct {
        const char* answer;
        // When false, the simulator never asks for the text. The second case therefore fails
        // although a good answer is set up for it.
        bool prompt;
        const char* reason; // "" when it goes out
    } cases[] = {
        {"+CMS ERROR: 500", true, "+CMS ERROR: 500"},
        {"+CMGS: 17", false, "no prompt"},
        {"+CMGS: 17", true, ""},
    };
    for (const auto& c : cases) {
        m_sim.SetSmsAnswer(c.answer);
        m_sim.SetPrompt(c.prompt);
        // The budget is set again for each case, because an SMS that goes out takes one: 30
        // becomes 29 in the last case and stays 30 in the others.
        GsmSet(gTVS.GSM_Info.nSmsBudget, 30);
        GsmSet(gTVS.GSM_Info.nSmsBurst, 0);
        {
            std::lock_guard lock(m_lock);
            m_log.clear();
            m_reports.clear();
        }
        SAlarmRowKey key;
        key.nNode = 2;
        // The return value is 0 even for an SMS that is refused later, so a failure shows only in
        // the reports, after WaitIdle. The node 2 in the key comes back as the first number of
        // "Done 2 16".
        ASSERT_EQ(m_interp->ExecuteCommandText("SMSto +491701234567 Kessel zu heiss", 3, 2, CMD_SOURCE_UPPER, 0, key),
                  0);
        m_interp->WaitIdle();
        const bool refused = *c.reason != 0;
        EXPECT_EQ(GsmGet(gTVS.GSM_Info.nSmsBudget), refused ? 30 : 29) << c.answer << c.prompt;
        std::lock_guard lock(m_lock);
        const std::vector<std::string> reports =
            refused ? std::vector<std::string>{"Help 39176 1", "Done 2 16", "Log 50 31"} : std::vector<std::string>{};
        EXPECT_EQ(m_reports, reports) << c.answer << c.prompt;
        const std::vector<std::string> log =
            refused ? std::vector<std::string>{"SMS not sent|+491701234567: " + std::string(c.reason)}
                    : std::vector<std::string>{};
        EXPECT_EQ(m_log, log) << c.answer << c.prompt;
    }
}

} // namespace
