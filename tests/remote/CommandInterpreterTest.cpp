/*
 * Exercises the text command interpreter from parsing to effect. ParseCommand is checked on its
 * own; the fixture then feeds whole texts to CCommandInterpreter, whose services are lambdas that
 * append one line per effect to a shared recorder, and each test compares those lines. Access
 * codes, budget and paths live in the global gTVS, so tests set what they depend on before running
 * a command. A manual clock drives the SMS pause without real waiting. Further cases check the SMS
 * allowance, Base64 decoding, the program lookup and mail refusal, and the last ones start real
 * scripts.
 */
#include "phone/CommandInterpreter.h"
#include "control/CommandInstall.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/logfiles/Log.h"
#include "core/logfiles/RefusalLog.h"
#include "core/platform/Paths.h"
#include "core/state/GsmInfo.h"
#include "core/store/DayFiles.h"
#include "phone/MailSender.h"
#include "phone/SmsLimits.h"
#include "sim/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

// A positive code means the command is complete, and the same number negated means the word was
// known but an argument is missing: "Set Relais=ON" gives 20, "Set Relais=" gives -20. Unknown or
// blank text gives -1 and a leading quote gives -2. Start changes from 30 to 31 once arguments
// follow. Only the first '=' of a Set splits name from value, and runs of spaces shrink to one.
TEST(ParseCommand, CommandTable) {
    struct {
        const char* text;
        int code;
        const char* first;
        const char* second;
        const char* rest;
    } cases[] = {
        {"Get Temp", 10, "Temp", "", ""},
        {"get", -10, "", "", ""},
        {"Set Relais=ON", 20, "Relais", "", "ON"},
        {"Set Licht 2 = an  aus=x", 20, "Licht 2", "", "an aus=x"},
        {"Set Anzeige=Text = a=b  c d", 20, "Anzeige", "", "Text = a=b c d"},
        {"Set Relais", -20, "", "", ""},
        {"Set Relais=", -20, "", "", ""},
        {"Start prog", 30, "prog", "", ""},
        {"Start  prog a   b", 31, "prog", "", "a b"},
        {"Start", -30, "", "", ""},
        {"SMSto +4917012345 Hallo  Welt", 50, "+4917012345", "", "Hallo Welt"},
        {"smsto +4917012345", -50, "", "", ""},
        {"MMSto 0170 Bild", 60, "0170", "", "Bild"},
        {"Mailto a@b.de Alarm Wert zu hoch", 70, "a@b.de", "Alarm", "Wert zu hoch"},
        {"Mailto a@b.de", -70, "", "", ""},
        {"BEEP", 80, "", "", ""},
        {"Call 0170", 90, "0170;", "60", ""},
        {"DCall 0170 2", 91, "0170", "2", ""},
        {"Call", -90, "", "", ""},
        {"'SMSto 0170 x", -2, "", "", ""},
        {"Go x", -1, "", "", ""},
        {"   ", -1, "", "", ""},
        {"Hallo", -1, "", "", ""},
    };
    for (const auto& c : cases) {
        // Filled with "x" so that a successful parse has to clear the outputs it does not use; an
        // output left untouched would compare as "x" instead of "".
        std::string first = "x", second = "x", rest = "x";
        EXPECT_EQ(ParseCommand(c.text, first, second, rest), c.code) << c.text;
        // After a negative code the outputs are not checked, so nothing here promises what they
        // hold then.
        if (c.code > 0) {
            EXPECT_EQ(first, c.first) << c.text;
            EXPECT_EQ(second, c.second) << c.text;
            EXPECT_EQ(rest, c.rest) << c.text;
        }
    }
}

// Guards the upper bound on words joined into the rest. The words w0 to w59 are offered: SMSto
// keeps w0 to w50, which is 51 words, while Mailto keeps w0 to w49 because its subject S takes the
// first place. Words beyond the bound are dropped and the command still succeeds.
TEST(ParseCommand, JoinedRestIsBounded) {
    std::string text = "SMSto 0170";
    for (int i = 0; i < 60; ++i)
        text += " w" + std::to_string(i);
    std::string first, second, rest;
    ASSERT_EQ(ParseCommand(text, first, second, rest), 50);
    // "w50" is three characters long, so finding it at size minus 3 proves that the text ends with
    // it.
    EXPECT_EQ(rest.rfind("w50"), rest.size() - 3); // the next word and 50 more
    std::string mail = "Mailto a@b.de S";
    for (int i = 0; i < 60; ++i)
        mail += " w" + std::to_string(i);
    ASSERT_EQ(ParseCommand(mail, first, second, rest), 70);
    EXPECT_EQ(rest.rfind("w49"), rest.size() - 3);
}

// Fake services that record what the commands did.
struct SRecorder {
    // Guards calls, because services may be called from a thread other than the one running the
    // test.
    std::mutex m;
    std::vector<std::string> calls;
    void Add(std::string s) {
        std::lock_guard lock(m);
        calls.push_back(std::move(s));
    }
    // Returns a copy made under the lock, so a test can search it while later commands still add
    // entries.
    std::vector<std::string> Calls() {
        std::lock_guard lock(m);
        return calls;
    }
};

// Gives each test an interpreter environment without modem, mail server or real sleep. The service
// lambdas capture the fixture, so changing running, cell, area, mailResult or smsSent takes effect
// at the next command, even for an interpreter that was already built.
class InterpreterTest : public ::testing::Test {
protected:
    // The GSM state is global and outlives a test, so it is put back to known values here: access
    // code 1234, a pause of 60 and a burst of 0. No startProgram is set; tests that start programs
    // install the real one themselves.
    void SetUp() override {
        gTVS.GSM_Info.m_nPinCode = 1234;
        SetGsmStartValues(gTVS.GSM_Info);
        GsmSet(gTVS.GSM_Info.nSmsPause, 60);
        GsmSet(gTVS.GSM_Info.nSmsBurst, 0);
        // The comma operator records the call first and then yields the value after it as the
        // service's result; several of the lambdas below use the same form.
        s.statusSms = [this](const std::string& sel) { return rec.Add("Get " + sel), true; };
        s.setItems = [this](const std::string& n, const std::string& v) { return rec.Add("Set " + n + "=" + v), 1; };
        s.modemRunning = [this] { return running; };
        s.cellId = [this] { return cell; };
        s.locationArea = [this] { return area; };
        s.modemReady = [] { return true; };
        s.sendSms = [this](const std::string& n, const std::string& t) {
            return rec.Add("SMS " + n + " " + t), smsSent;
        };
        // Every SMS counts as one part, so in these tests one accepted SMS lowers the budget by
        // exactly one.
        s.smsParts = [](const std::string&, const std::string&) { return 1; };
        s.call = [this](const std::string& n, int secs) {
            return rec.Add("Call " + n + " " + std::to_string(secs)), 0;
        };
        s.sendMail = [this](const std::string& b, const std::string& sub, const std::string& to) {
            rec.Add("Mail " + to + " " + sub + " " + b);
            return mailResult;
        };
        s.beep = [this] { rec.Add("Beep"); };
        // The single allowed number: it decides both who may send command SMS and whom an SMS
        // started by an SMS may reach.
        s.isAllowedNumber = [](const std::string& n) { return n == "+4917012345"; };
        s.winHelp = [this](int code, int state) {
            rec.Add("Help " + std::to_string(code) + " " + std::to_string(state));
        };
        s.markAlarmFailed = [this](const SAlarmRowKey& key, int src) {
            rec.Add("Done " + std::to_string(key.nNode) + " " + std::to_string(src));
        };
        s.logError = [this](int cmd, int report) {
            rec.Add("Log " + std::to_string(cmd) + " " + std::to_string(report));
        };
        s.smsFolder = [] { return std::string(); };
        // Moves the manual clock on instead of waiting, so pauses between commands cost no test
        // time but still show up as "Sleep 200" entries.
        s.sleep = [this](int ms) {
            clock.AdvanceMs(static_cast<std::uint64_t>(ms));
            rec.Add("Sleep " + std::to_string(ms));
            return true;
        };
    }
    // Runs one text in a fresh interpreter and returns everything recorded so far. Entries of
    // earlier runs stay in the list, so a test that compares the whole list clears rec.calls
    // first.
    std::vector<std::string> Run(const std::string& text, int source, int* result, SAlarmRowKey key = {}) {
        CCommandInterpreter interp(s);
        *result = interp.ExecuteCommandText(text, 3, 2, source, 0, key);
        // Work may still be going on after ExecuteCommandText returns; reading the recorder before
        // this wait could miss entries.
        interp.WaitIdle();
        return rec.Calls();
    }

    SRecorder rec;
    SCommandServices s;
    // Must be declared before scope, which is built from it: members are constructed in this order
    // and destroyed in reverse, so the clock outlives its user.
    CManualClock clock{1700000000};
    CProgramClockScope scope{clock};
    bool running = true;
    std::uint32_t cell = 17, area = 4;
    int mailResult = 0;
    int smsSent = 1; // what the modem says to an SMS
};

// Checks which texts count as command SMS. RunCommandSms returns 1 only where the command ran. The
// same text given straight to ExecuteCommandText with source 8 never runs: "TLN 1234 Beep" yields
// -10 there even with the right code, while text without the prefix, such as "Beep", yields -1.
TEST_F(InterpreterTest, SmsPrefixAndAccess) {
    struct {
        const char* sender;
        const char* text;
        int pin;
        int result;
        bool runs;
    } cases[] = {
        {"+4917012345", "TLN 1234 Beep", 1234, 0, true},      {"+4917012345", "tln 1234 Beep", 1234, 0, true},
        {"+4917012345", "TLN 1235 Beep", 1234, -10, false},   {"+4917012345", "TLN Beep", 1234, -10, false},
        {"+4917099999", "TLN 1234 Beep", 1234, -10, false}, // not an allowed number
        {"+4917012345", "TLN 0000 Beep", 0, -10, false},    // no access code configured
        {"+4917012345", "#B#TLN 1234 Beep", 1234, -1, false}, {"+4917012345", "Beep", 1234, -1, false},
        {"+4917012345", "TLN 1234 ", 1234, -11, false},
    };
    for (const auto& c : cases) {
        rec.calls.clear();
        GsmSet(gTVS.GSM_Info.m_nPinCode, c.pin);
        CCommandInterpreter interp(s);
        const int ringBack = interp.RunCommandSms(c.sender, c.text, 5000);
        interp.WaitIdle();
        // Copied before the direct interpreter runs, so the count below covers RunCommandSms
        // alone.
        const auto calls = rec.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Beep") == 1, c.runs) << c.text;
        // Only a result of 0 in the table asks for a ring back; -1, -10 and -11 all expect 0.
        EXPECT_EQ(ringBack, c.result == 0 ? 1 : 0) << c.text;
        CCommandInterpreter direct(s);
        EXPECT_EQ(direct.ExecuteCommandText(c.text, -1, 0, 8, 0), c.result == -1 ? -1 : -10) << c.text;
        direct.WaitIdle();
    }
}

// Each refused command SMS leaves one entry naming sender, reason and command word, never the
// code; an accepted one leaves none.
TEST_F(InterpreterTest, RefusedSmsLeaveAnEntryWithoutTheCode) {
    // The log is written below the data path, so that path is pointed at a temporary folder and
    // the log and refusal state are reset before the first case.
    tlntest::CTempDir dir("tln-refused");
    const std::filesystem::path protocol = std::filesystem::path(dir.Path()) / "Protocol";
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", dir.Path().c_str());
    CLog::ResetProcessState();
    gTVS.dwLogFlags = LOGFLAG_STARTUP | LOGFLAG_END;
    ResetRefusals();
    struct {
        const char* sender;
        const char* text;
        int pin;
        const char* entry; // "" when nothing is refused
    } cases[] = {
        {"+4917012345", "TLN 4711 Beep", 4711, ""},
        {"+4917012345", "TLN 4712 Beep", 4711, "+4917012345 wrong access code Beep"},
        {"+4917012345", "TLN Beep", 4711, "+4917012345 no access code Beep"},
        {"+4917099999", "TLN 4711 Beep", 4711, "+4917099999 sender not allowed Beep"},
        {"+4917012345", "TLN 0000 Beep", 0, "+4917012345 no access code configured Beep"},
        {"+4917012345", "#B#TLN 4711 Beep", 4711, "+4917012345 blocked #B# form Beep"},
    };
    for (const auto& c : cases) {
        GsmSet(gTVS.GSM_Info.m_nPinCode, c.pin);
        CCommandInterpreter interp(s);
        interp.RunCommandSms(c.sender, c.text, 5000);
        interp.WaitIdle();
        // Forces out refusals still held back, so that the entry is on disk before the folder is
        // read.
        FlushRefusals(true);
        std::string log;
        if (std::filesystem::exists(protocol))
            for (const auto& e : std::filesystem::directory_iterator(protocol))
                log += tlntest::ReadFile(e.path());
        // Removed after each case; otherwise the next case would find the entries of this one, and
        // the accepted SMS could not be told from a refused one.
        std::filesystem::remove_all(protocol);
        if (*c.entry == 0) {
            EXPECT_EQ(log.find("Refused"), std::string::npos) << c.text;
            continue;
        }
        EXPECT_NE(log.find("[SMS]\t"), std::string::npos) << log;
        EXPECT_NE(log.find("Refused command.....\t[" + std::string(c.entry) + "]\t[1]"), std::string::npos) << log;
        // Both numbers are searched for in every refusal, so neither the configured code nor a
        // mistyped one may reach the log.
        EXPECT_EQ(log.find("4711"), std::string::npos) << "no code in " << log;
        EXPECT_EQ(log.find("4712"), std::string::npos) << "no code in " << log;
    }
    // The path is global and the temporary folder disappears with this test, so later tests must
    // not inherit it.
    gTVS.szData_Path_buffer[0] = 0;
}

// The doubled semicolons show that empty commands are skipped without being counted or paused for.
// Of 20 beeps 17 run, with 16 pauses of 200 between them, and the text then ends with -1.
TEST_F(InterpreterTest, SeventeenthCommandEndsTheText) {
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "Beep;;";
    int result = 0;
    const auto calls = Run(text, 0, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Beep"), 17);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Sleep 200"), 16);

    rec.calls.clear();
    text.clear();
    for (int i = 0; i < 16; ++i)
        text += "Beep;";
    // Sixteen commands stay within the limit: 16 beeps and 15 pauses, since no pause follows the
    // last command.
    EXPECT_EQ(Run(text, 0, &result).size(), 16u + 15u);
    EXPECT_EQ(result, 0);
}

// A ring back confirms a command that has no other answer. Set returns 1, whereas Get returns 0
// because its status reply already answers. The recorder is read without WaitIdle, so these
// commands must be finished when RunCommandSms returns.
TEST_F(InterpreterTest, SmsGetAnswersSoNoRingBack) {
    GsmSet(gTVS.GSM_Info.m_nPinCode, 1234);
    CCommandInterpreter interp(s);
    EXPECT_EQ(interp.RunCommandSms("+4917012345", "TLN 1234 Get Temp", 5000), 0);
    EXPECT_EQ(interp.RunCommandSms("+4917012345", "TLN 1234 Set Relais=ON", 5000), 1);
    // The value of a Set runs to the end of the command, with its '=' and all its words.
    EXPECT_EQ(interp.RunCommandSms("+4917012345", "TLN 1234 Set Anzeige=Text = a=b  c d", 5000), 1);
    // A failed mail is not confirmed either, so the same kind of call now returns 0.
    mailResult = 535;
    EXPECT_EQ(interp.RunCommandSms("+4917012345", "TLN 1234 Mailto a@b.de S x", 5000), 0);
    const auto calls = rec.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Get Temp"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Set Relais=ON"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Set Anzeige=Text = a=b c d"), calls.end());
}

// Lists the exact order of effects: the attempt itself, the help message, the mark on the alarm
// row and then the log entry. The mark appears for sources 14 and 16 but not for source 0. Number
// checks come before the modem, so "SMSto 12 x" leaves no SMS entry. Call times are brought into 5
// to 60: 2 becomes 5 and 600 becomes 60.
TEST_F(InterpreterTest, FailuresAreReported) {
    struct {
        const char* text;
        int source;
        bool running;
        std::uint32_t cell, area;
        int mail;
        std::vector<std::string> want;
    } cases[] = {
        {"Mailto a@b.de Alarm hoch",
         16,
         true,
         1,
         1,
         535,
         {"Mail a@b.de Alarm hoch", "Help 39176 1", "Done 2 16", "Log 70 535"}},
        {"SMSto 0170123 x", 14, false, 0, 0, 0, {"Help 61744 1", "Done 2 14", "Log 50 1245"}},
        {"SMSto 0170123 x", 0, false, 1, 1, 0, {"Help 61744 1", "Log 50 29"}},
        {"SMSto 12 x", 0, true, 1, 1, 0, {"Help 39176 1", "Log 50 87"}},
        {"SMSto 0170123 x", 16, true, 1, 1, -1, {"SMS 0170123 x", "Help 39176 1", "Done 2 16", "Log 50 31"}},
        {"Call 0170 2", 0, true, 1, 1, 0, {"Call 0170 5"}},
        {"DCall +49170 600", 0, true, 1, 1, 0, {"Call +49170 60"}},
        {"Call abc", 0, true, 1, 1, 0, {"Help 39176 1", "Log 90 87"}},
        {"Start prog", 8, true, 1, 1, 0, {}},
    };
    for (const auto& c : cases) {
        rec.calls.clear();
        running = c.running;
        cell = c.cell;
        area = c.area;
        mailResult = c.mail;
        smsSent = c.mail < 0 ? 0 : 1; // -1: the modem refuses the SMS
        // Refilled for each case so that the budget check at the end sees the cost of this command
        // alone.
        GsmSet(gTVS.GSM_Info.nSmsBudget, 30);
        int result = 0;
        SAlarmRowKey key;
        // Shows up as the 2 in the "Done 2 16" entries, proving that the row key travels through
        // to the mark.
        key.nNode = 2;
        EXPECT_EQ(Run(c.text, c.source, &result, key), c.want) << c.text;
        // Only an SMS the modem took costs one of the day's budget.
        const bool sent = std::count(c.want.begin(), c.want.end(), "SMS 0170123 x") == 1 && smsSent == 1;
        EXPECT_EQ(GsmGet(gTVS.GSM_Info.nSmsBudget), sent ? 29 : 30) << c.text;
    }
}

// The last SMS of a day fails in the modem while midnight refills the budget: the refill has
// given it back already, so the new day sends its 30 and refuses the 31st.
TEST_F(InterpreterTest, AnSmsFailedOverMidnightLeavesTheNewDayItsAllowance) {
    // One SMS is left. Sending takes it, the refill sets 30 during the attempt, and the failure
    // must not add one on top; with 31 in the budget the last SMS of the loop below would go out
    // too.
    GsmSet(gTVS.GSM_Info.nSmsBudget, 1);
    const auto modem = s.sendSms;
    s.sendSms = [&](const std::string& n, const std::string& t) {
        SetSmsAllowance(gTVS.GSM_Info, 30); // the new day comes while the modem tries
        return modem(n, t), 0;
    };
    int result = 0;
    Run("SMSto 0170123 x", 0, &result);
    // The replacement refers to locals of this test and would refill the budget at each send, so
    // the recording service is put back before the new day is counted.
    s.sendSms = modem;
    rec.calls.clear();
    for (int i = 0; i < 31; ++i) {
        // Longer than the pause of 60 seconds, so that only the budget can refuse an SMS here.
        clock.AdvanceMs(61'000); // each after the SMS pause
        Run("SMSto 0170123 x", 0, &result);
    }
    const auto calls = rec.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SMS 0170123 x"), 30);
    EXPECT_EQ(GsmGet(gTVS.GSM_Info.nSmsBudget), 0);
}

// A sender with the right code still cannot use the program to write to arbitrary numbers. The
// refusal is logged with 87, the same report an invalid number gets, and no ring back follows.
TEST_F(InterpreterTest, SmsFromAnSmsReachesOnlyAllowedNumbers) {
    GsmSet(gTVS.GSM_Info.m_nPinCode, 1234);
    CCommandInterpreter interp(s);
    EXPECT_EQ(interp.RunCommandSms("+4917012345", "TLN 1234 SMSto 0170999 x", 5000), 0);
    EXPECT_EQ(interp.RunCommandSms("+4917012345", "TLN 1234 SMSto +4917012345 ok", 5000), 1);
    const auto calls = rec.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Log 50 87"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SMS +4917012345 ok"), calls.end());
    // Counts by prefix, so an SMS to any other number would be noticed as well.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("SMS ", 0) == 0; }),
              1);
}

// Uses its own SGsmInfo, apart from the global one, and passes the time in, so neither a clock nor
// a modem is involved.
TEST(SmsLimits, BudgetAndPause) {
    SGsmInfo info{};
    SetGsmStartValues(info);
    GsmSet(info.nSmsPause, 60);
    std::time_t now = 1700000000;
    // Three within one pause, the fourth refused; after the pause the count restarts.
    EXPECT_EQ(TakeSmsAllowance(info, now, 1), 0);
    EXPECT_EQ(TakeSmsAllowance(info, now + 1, 1), 0);
    EXPECT_EQ(TakeSmsAllowance(info, now + 2, 1), 0);
    EXPECT_EQ(TakeSmsAllowance(info, now + 3, 1), kSmsLimitRefused);
    EXPECT_EQ(TakeSmsAllowance(info, now + 62, 1), 0);
    // The budget: 30 a day, a part costs one; the 31st is refused.
    SetSmsAllowance(info, 30);
    // Steps of 100 seconds exceed the pause, which leaves the budget as the only limit being
    // tested.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(TakeSmsAllowance(info, now += 100, 1), 0) << i;
    EXPECT_EQ(TakeSmsAllowance(info, now += 100, 1), kSmsLimitRefused);
    SetSmsAllowance(info, 2);
    // A message is taken whole or not at all: three parts do not fit into 2, and the refusal must
    // leave those 2 untouched, since the two-part message after it still succeeds.
    EXPECT_EQ(TakeSmsAllowance(info, now += 100, 3), kSmsLimitRefused);
    EXPECT_EQ(TakeSmsAllowance(info, now += 100, 2), 0);
}

// Checking and lowering the budget has to be one indivisible step. If two threads could both see
// the last SMS before either took it, sent would become 2. The race is repeated 50 times because a
// single round could miss it.
TEST(SmsLimits, LastSmsOfTheBudgetGoesOnce) {
    for (int round = 0; round < 50; ++round) {
        SGsmInfo info{};
        SetGsmStartValues(info);
        SetSmsAllowance(info, 1);
        std::atomic<int> sent{0};
        std::thread a([&] { sent += TakeSmsAllowance(info, 1700000000, 1) == 0; });
        std::thread b([&] { sent += TakeSmsAllowance(info, 1700000000, 1) == 0; });
        a.join();
        b.join();
        ASSERT_EQ(sent.load(), 1);
    }
}

// Input must come in complete groups of four with padding only at the very end: "Zm9" lacks its
// padding, and "Zg==Zg==" goes on after it.
TEST(DecodeBase64, Vectors) {
    struct {
        const char* in;
        int ok;
        const char* out;
    } cases[] = {
        {"", 1, ""},
        {"Zg==", 1, "f"},
        {"Zm8=", 1, "fo"},
        {"Zm9v", 1, "foo"},
        {"Zm9vYg==", 1, "foob"},
        {"Zm9vYmE=", 1, "fooba"},
        {"Zm9vYmFy", 1, "foobar"},
        {"Zm9", 0, ""},
        {"Zm9v!A==", 0, ""},
        {"Z===", 0, ""},
        {"Zg==Zg==", 0, ""},
    };
    for (const auto& c : cases) {
        // Zeroed and larger than the longest result of six bytes, so the decoded bytes end in a
        // zero and can be compared as a string.
        unsigned char out[16] = {};
        EXPECT_EQ(DecodeBase64(c.in, out, sizeof out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_STREQ(reinterpret_cast<const char*>(out), c.out) << c.in;
        }
    }
    // "Zm9v" decodes to three bytes, one more than fits, and must be refused instead of cut short.
    unsigned char small[2] = {};
    EXPECT_EQ(DecodeBase64("Zm9v", small, sizeof small), 0);
    EXPECT_EQ(DecodeBase64(nullptr, small, sizeof small), 0);
}

// A name may omit its extension if exactly one file matches: "run" finds run.sh, but "two" fails
// because two.a and two.b both fit. Files writable by the group, files that are not executable and
// links leading out of the folder are refused. A link that stays inside is accepted and returned
// under its own name.
TEST(FindSmsProgram, OnlyCheckedProgramsInTheFolder) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tln_sms_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Set explicitly because the mode of a newly created folder depends on the umask, and the
    // folder's own permissions are part of the check.
    chmod(dir.c_str(), 0700);
    auto make = [&](const std::string& name, mode_t mode) {
        std::ofstream(dir / name) << "#!/bin/sh\n";
        chmod((dir / name).c_str(), mode);
    };
    make("run.sh", 0700);
    make("two.a", 0700);
    make("two.b", 0700);
    make("gw.sh", 0770);
    make("plain", 0600);
    fs::create_symlink("/bin/sh", dir / "out.sh");
    fs::create_symlink(dir / "run.sh", dir / "in.sh");
    const std::string d = dir.string() + "/";
    struct {
        const char* name;
        std::string want;
    } cases[] = {
        {"run", d + "run.sh"},
        {"run.sh", d + "run.sh"},
        {"in", d + "in.sh"},
        {"two", ""},
        {"gw", ""},
        {"plain", ""},
        {"out", ""},
        {"../x", ""},
        {"/bin/sh", ""},
        {".run", ""},
        {"-run", ""},
        {"nix", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindSmsProgram(dir.string(), c.name), c.want) << c.name;
    // Once the group can write to the folder, even run.sh, accepted a moment ago, is refused.
    chmod(dir.c_str(), 0770);
    EXPECT_EQ(FindSmsProgram(dir.string(), "run"), "");
    fs::remove_all(dir);
}

TEST(SendMail, RefusedBeforeAnyServer) {
    // No recipient, two recipients and header injection are refused without a connection.
    EXPECT_EQ(SendMailViaBlat("b", "s", ""), MAIL_BAD_REQUEST);
    EXPECT_EQ(SendMailViaBlat("b", "s", "a@b.de,c@d.de"), MAIL_BAD_REQUEST);
    // The line break would end the recipient's header line and turn the remainder into a Bcc
    // header of its own.
    EXPECT_EQ(SendMailViaBlat("b", "s", "a@b.de\r\nBcc: x@y.de"), MAIL_BAD_REQUEST);
}

} // namespace

namespace {

// A program started from an SMS gets its parameters as separate arguments, unchanged, with no
// shell between; anything but a checked program in the SMS folder is refused with report 5.
TEST_F(InterpreterTest, StartFromSmsPassesArgumentsUnchanged) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tln_start_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    chmod(dir.c_str(), 0700);
    // The pipe is also the synchronisation: opening it for reading below waits until the script
    // opens it for writing, and reading ends when the script closes it, so no polling is needed.
    const fs::path fifo = dir / "args.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        // The inner block closes the stream, so the whole script is on disk before it is started.
        std::ofstream script(dir / "echoargs.sh");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << fifo.string() << "'\n";
    }
    chmod((dir / "echoargs.sh").c_str(), 0700);
    s.smsFolder = [dir] { return dir.string() + "/"; };
    s.startProgram = DefaultCommandServices().startProgram;
    GsmSet(gTVS.GSM_Info.m_nPinCode, 1234);
    CCommandInterpreter interp(s);
    EXPECT_EQ(interp.RunCommandSms("+4917012345", "TLN 1234 Start echoargs a\"b $(id) 'x' `id`", 5000), 1);
    std::ifstream in(fifo);
    std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One line per argument: four lines mean the text was split at spaces only. A shell in between
    // would have replaced $(id) and removed the quotes.
    EXPECT_EQ(args, "a\"b\n$(id)\n'x'\n`id`\n");
    // Two of these name a path and the third names nothing in the folder. All leave the same two
    // entries and give no ring back.
    for (const char* text : {"TLN 1234 Start ../x", "TLN 1234 Start /bin/sh", "TLN 1234 Start sh"}) {
        rec.calls.clear();
        EXPECT_EQ(interp.RunCommandSms("+4917012345", text, 5000), 0) << text;
        EXPECT_EQ(rec.Calls(), (std::vector<std::string>{"Help 39176 1", "Log 30 5"})) << text;
    }
    fs::remove_all(dir);
}

// The desktop opener as the program installs it, recording instead of opening.
struct CRecordingOpener : IDocumentOpener {
    // Claims to handle everything, so a missing program stays away from the opener only if the
    // interpreter never passes it on.
    bool HasHandler(const std::string&) override { return true; }
    bool OpenDocument(const std::string& target) override {
        std::lock_guard lock(m);
        opened.push_back(target);
        return true;
    }
    std::mutex m;
    std::vector<std::string> opened;
};

// The new-day command (each midnight, and F10 in the grid) names a program "NewDate" in the SMS
// folder, which most folders do not hold. A command whose program is not there is neither started
// nor handed to the desktop opener (which would only say that the file does not exist); the log
// says so once, not each midnight. Once the program is there, it runs with the day's arguments.
TEST_F(InterpreterTest, TheNewDayCommandRunsOnlyWhereItsProgramIs) {
    namespace fs = std::filesystem;
    const tlntest::CTempDir dir("tln-newdate");
    const std::string sms = dir.Path() + "/SMS/";
    fs::create_directories(sms);
    // The folder must not be writable by others, or the program would be refused even after it has
    // been created.
    chmod(sms.c_str(), 0700);
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", dir.Path().c_str());
    s.smsFolder = [sms] { return sms; };
    s.startProgram = DefaultCommandServices().startProgram;
    CRecordingOpener opener;
    SetDocumentOpener(&opener);
    CCommandInterpreter interp(s);
    // Holds a reference to interp, a local, so the hook has to be removed before this test
    // returns.
    SetCommandTextHook(
        [&interp](const std::string& text) { return interp.ExecuteCommandText(text, -1, 0, CMD_SOURCE_NEWDAY, 0); });
    // Two different days with no program present; the second one must add no log entry.
    for (int day : {10, 11}) {
        RunNewDayCommand(2024, 3, day);
        interp.WaitIdle();
    }
    EXPECT_TRUE(opener.opened.empty()) << opener.opened.front();
    EXPECT_EQ(rec.Calls(), std::vector<std::string>{"Log 31 2"}) << "logged once (Start with arguments, no such file)";

    const std::string done = dir.Path() + "/ran.txt";
    // Writes to a .part file and renames it, so the loop below never sees a half-written result.
    tlntest::WriteFile(sms + "NewDate", "#!/bin/sh\nprintf '%s ' \"$2\" \"$3\" > '" + done + ".part' && mv '" + done +
                                            ".part' '" + done + "'\n");
    chmod((sms + "NewDate").c_str(), 0700);
    // Sent through the same interpreter, showing that the failures already logged do not stop a
    // later start.
    RunNewDayCommand(2024, 3, 12);
    interp.WaitIdle();
    // Uses real time, because the started program runs on its own and the manual clock would never
    // reach the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(done) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // waiting for another process
    // The script prints its second and third arguments, each followed by a space: the date as
    // 20240312 and the year.
    EXPECT_EQ(tlntest::ReadFile(done), "20240312 2024 ");
    EXPECT_TRUE(opener.opened.empty());
    // Both globals still refer to locals of this test and are cleared while those are alive.
    SetCommandTextHook({});
    SetDocumentOpener(nullptr);
    gTVS.szData_Path_buffer[0] = '\0';
}

} // namespace
