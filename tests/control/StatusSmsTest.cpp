/*
 * Turns ticked or pattern-matched sensor rows into a status SMS and checks its text, recipient and
 * log entry. AddSensor stores raw values in a buffer that gTVS points to, ComposeStatusText
 * renders the rows at a detail level from 0 to 8, PrepareStatusSMS chooses level and recipient,
 * and DeliverStatusSMS hands the result to the phone and logs it. SendStatusSMS runs that whole
 * path. Buffer, phone and log hook are reached through global state, so the fixture installs them
 * before a test and takes them out afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "GridFakes.h"
#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GsmSeptets.h"
#include "control/ControlCommands.h"
#include "grid/GridLog.h"
#include "control/StatusSms.h"

namespace {

// Lengths count septets as sent, not bytes: "Größe ß€" is seven single characters plus two septets
// for the escaped euro sign, 9 in all. A byte that is not valid UTF-8 still costs one septet.
TEST(GsmSeptets, SeptetsAsTheEncoderSendsThem) {
    struct {
        const char* text;
        int septets;
    } cases[] = {{"", 0},        {"abc", 3},   {"21.5°C", 6},   {"Größe ß€", 9},
                 {"[a]{b}", 10}, {"^\\|~", 8}, {"\xFF\xFE", 2}, {"\xC3", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(Gsm7SeptetCount(c.text), c.septets) << c.text;
    EXPECT_EQ(Gsm7Truncate("°C°C", 3), "°C°");
    EXPECT_EQ(Gsm7Truncate("ab€", 3), "ab"); // never half an escape pair
    EXPECT_EQ(Gsm7Truncate("ab€", 4), "ab€");
    EXPECT_EQ(Gsm7SendCode(U'@'), 0);
    EXPECT_EQ(Gsm7SendCode(U'$'), 2);
    EXPECT_EQ(Gsm7SendCode(U'·'), 16);
    EXPECT_EQ(Gsm7SendCode(U'ü'), 126);
    EXPECT_EQ(Gsm7SendCode(U'°'), '*');
    EXPECT_EQ(Gsm7SendCode(U'¤'), '*');
}

// Each SMS attempt is recorded before the modem's answer is chosen, so a refused message still
// shows up in sms.
class CFakePhone : public IStatusSmsPhone {
public:
    bool IsModemFound() override { return found; }
    std::string LastReceivedNumber() override { return last; }
    std::string CallBackNumber() override { return callBack; }
    bool IsLoggedIn() override { return loggedIn; }
    std::string NormalizePhoneNumber(const std::string& n) override { return n; }
    bool IsConfiguredNumber(const std::string& n) override { return n == "+491701234567"; }
    bool IsSmsSendingEnabled() override { return enabled; }
    int SendSMSTo(const std::string& n, const std::string& t) override {
        sms.push_back(n + "|" + t);
        return modemTakes ? 1 : 0;
    }
    int SendMail(const std::string& subject, const std::string& body) override {
        mails.push_back(subject + "|" + body);
        return 0;
    }
    bool found = true, loggedIn = true, enabled = true, modemTakes = true;
    std::string last = "+491701234567", callBack = "+491701234567";
    std::vector<std::string> sms, mails;
};

class StatusSmsTest : public CGridFixture {
protected:
    void SetUp() override {
        CGridFixture::SetUp();
        std::memset(buffer, 0, sizeof buffer);
        gTVS.nTLNAdapters = 1;
        gTVS.g_TLNAdapters[0].pNodes = buffer;
        SetStatusSmsPhone(&phone);
        SetGridLogHook([this](const char* cat, const char* label, const char* text, int n) {
            log.push_back(std::string(cat) + "|" + label + "|" + (text ? text : "") + "|" + std::to_string(n));
            return 1;
        });
        SetOption(OPT_SORT_ASCENDING);
        root = tree.InsertRootItem(Row("Tarvelin 1", {"", "", "", "", "COM1"}));
    }
    void TearDown() override {
        gTVS.g_TLNAdapters[0].pNodes = nullptr;
        SetStatusSmsPhone(nullptr);
        SetGridLogHook(nullptr);
        CGridFixture::TearDown();
    }
    // A ticked temperature row showing raw / 10 (zero 0, end 100, range 1000).
    CTreeItem* AddSensor(int node, const std::string& name, int raw, bool ticked = true) {
        CTreeItem* item = tree.InsertItem(root, Row(std::to_string(node), {"11111111000028", "0", name, "", "EG", "",
                                                                           "°C", "", "", "", "0", "100", "1000"}));
        if (ticked)
            item->GetInfo()->m_nFlags |= CItemInfo::kCheckFlag;
        // Node numbers start at 1 and buffer slots at 0, so node has to stay within 1 to 32. With
        // the scale 0 to 100 over 1000 steps, raw 215 becomes 215 x 100 / 1000 = 21.5.
        buffer[node - 1].SetValue(0, raw);
        return item;
    }
    CFakePhone phone;
    SNodeInfo buffer[32];
    std::vector<std::string> log;
    CTreeItem* root;
};

TEST_F(StatusSmsTest, LevelIsTheMostDetailedThatFits160SeptetsWithDegreeSigns) {
    for (int n = 1; n <= 8; ++n)
        AddSensor(n, "Wohnzimmer", 215);
    auto sms = PrepareStatusSMS(tree, view, "");
    ASSERT_TRUE(sms);
    // Level 0 lines take 24 septets and level 1 lines 21, so 8 rows need level 2: 8 x 20 septets
    // = 160, although the text is 168 bytes long.
    EXPECT_EQ(sms->level, 2);
    EXPECT_EQ(Gsm7SeptetCount(sms->text), 160);
    EXPECT_EQ(sms->text.size(), 168u);
    EXPECT_EQ(sms->text.substr(0, 21), "1 Wohnzimmer 21.5°C\n");
    EXPECT_EQ(sms->number, "+491701234567");

    std::string text;
    // The result is the room left over and goes negative when the text is too long: 160 - 192 =
    // -32. The text is still built, which the next check relies on.
    EXPECT_EQ(ComposeStatusText(tree, 0, 160, text, ""), 160 - 8 * 24);
    EXPECT_EQ(text.substr(0, 26), "1 Wohnzimmer EG 21.5 °C\n2");
    text.clear();
    ComposeStatusText(tree, 8, 160, text, "");
    // Level 8 keeps the value and unit alone, so the 2 after the line break is the start of the
    // next 21.5 and not row number 2.
    EXPECT_EQ(text.substr(0, 9), "21.5°C\n2");
}

// The name is cut to 5, 4 and 3 characters, level 6 drops the unit, level 7 drops the name but
// brings the unit back, and level 8 drops the row number too. This row shrinks from 13 septets at
// level 3 to 5 at level 8, line break included.
TEST_F(StatusSmsTest, LevelsCutTheCells) {
    AddSensor(1, "Wohnzimmer", 200);
    struct {
        int level;
        const char* line;
    } cases[] = {
        {3, "1 Wohnz 20°C\n"}, {4, "1 Wohn 20°C\n"}, {5, "1 Woh 20°C\n"},
        {6, "1 Woh 20\n"},     {7, "1 20°C\n"},      {8, "20°C\n"},
    };
    for (const auto& c : cases) {
        std::string text;
        ComposeStatusText(tree, c.level, 160, text, "");
        EXPECT_EQ(text, c.line) << c.level;
    }
}

// The pattern ignores case and picks the unticked Keller row, whose columns 17 to 20 form the
// second line. The row under Offline is both ticked and matched by the pattern, so its absence
// from both texts shows that neither is enough there.
TEST_F(StatusSmsTest, PatternRowsGetMinMaxLineAndOfflineRowsNeverAppear) {
    CTreeItem* row = AddSensor(1, "Keller", 100, false);
    for (int s = 17; s <= 20; ++s)
        row->GetInfo()->SetSubItem(s, "m" + std::to_string(s));
    CTreeItem* offline = tree.InsertRootItem(Row("Offline"));
    tree.InsertItem(offline, Row("2", {"22222222000028", "0", "Keller 2"}))->GetInfo()->m_nFlags |=
        CItemInfo::kCheckFlag;
    std::string text;
    ComposeStatusText(tree, 1, 160, text, "kell*");
    EXPECT_EQ(text, "1 Keller 10 °C\nm17 m18 m19 m20\n");
    text.clear();
    ComposeStatusText(tree, 0, 160, text, "");
    EXPECT_EQ(text, "") << "no row ticked, the offline row never counts";
}

TEST_F(StatusSmsTest, RowsWithoutValueGiveNoValueAndNoBlank) {
    CTreeItem* edl = tree.InsertRootItem(Row("EDL-1"));
    // The 123 in the cell before the unit does not reach the text, and the blank that would follow
    // a value is left out with it, so name and unit stand one blank apart.
    tree.InsertItem(edl, Row("1", {"00000000002000F8", "0", "Strom", "", "", "123", "kWh"}))->GetInfo()->m_nFlags |=
        CItemInfo::kCheckFlag;
    std::string text;
    ComposeStatusText(tree, 1, 160, text, "");
    EXPECT_EQ(text, "1 Strom kWh\n");
}

TEST_F(StatusSmsTest, DeliveryChecksAndTheTrueOutcomeInTheLog) {
    // A message refused by the login, number or text checks never reaches the phone, makes no mail
    // and costs no wait. With sending switched off there is no SMS call either, but a mail is
    // still written and the log shows number and text, as when the modem refuses. The 3 given as
    // level comes back as the last log field.
    struct {
        const char* name;
        bool loggedIn, enabled, modemTakes;
        std::string number, text;
        int sent;
        const char* logged;
        int smsCalls;
    } cases[] = {
        {"sent", true, true, true, "+491701234567", "T", 1, "SMS|SMS sent to.........|+491701234567\nT\n(1)|3", 1},
        {"no login", false, true, true, "+491701234567", "T", 0, "SMS|SMS Not sent to.....|No GSM LogIn|3", 0},
        {"ten digits", true, true, true, "0170123456", "T", 0, "SMS|SMS Not sent to.....|No_TEL_NUMBER|3", 0},
        {"stranger", true, true, true, "+491709999999", "T", 0, "SMS|SMS Not sent to.....|NOT_CONFIGURED|3", 0},
        {"empty", true, true, true, "+491701234567", "", 0, "SMS|SMS Not sent to.....|EMPTY_TEXT|3", 0},
        {"modem refuses", true, true, false, "+491701234567", "T", 0,
         "SMS|SMS Not sent to.....|+491701234567\nT\n(1)|3", 1},
        {"OP off", true, false, true, "+491701234567", "T", 0, "SMS|SMS Not sent to.....|+491701234567\nT\n(1)|3", 0},
    };
    for (const auto& c : cases) {
        phone.sms.clear();
        phone.mails.clear();
        log.clear();
        phone.loggedIn = c.loggedIn;
        phone.enabled = c.enabled;
        phone.modemTakes = c.modemTakes;
        CWaitsClock clock;
        CProgramClockScope clockScope(clock);
        int waited = 0;
        clock.Take(EWaiter::Modem, [&](int ms) { waited += ms; });
        EXPECT_EQ(DeliverStatusSMS({c.number, c.text, 3}), c.sent) << c.name;
        ASSERT_EQ(log.size(), 1u) << c.name;
        EXPECT_EQ(log[0], c.logged) << c.name;
        EXPECT_EQ(static_cast<int>(phone.sms.size()), c.smsCalls) << c.name;
        EXPECT_EQ(phone.mails.size(), c.smsCalls || !c.enabled ? 1u : 0u) << c.name;
        EXPECT_EQ(waited, phone.mails.empty() ? 0 : 2000) << c.name;
    }
}

TEST_F(StatusSmsTest, RecipientShiftAndModem) {
    AddSensor(1, "Keller", 100);
    // An empty pattern answers the last number received, so without one there is no recipient; a
    // pattern uses the call-back number instead.
    phone.last.clear();
    EXPECT_FALSE(PrepareStatusSMS(tree, view, "")) << "nobody to answer";
    EXPECT_TRUE(PrepareStatusSMS(tree, view, "Kel*")) << "a pattern answers the call-back number";
    view.shift = true;
    EXPECT_FALSE(PrepareStatusSMS(tree, view, "Kel*"));
    view.shift = false;
    phone.found = false;
    EXPECT_FALSE(PrepareStatusSMS(tree, view, "Kel*"));
    EXPECT_TRUE(log.empty());
}

TEST_F(StatusSmsTest, SecondRingFromTheUiThreadSendsOnAWorker) {
    AddSensor(1, "Keller", 100);
    CWaitsClock clock;
    CProgramClockScope clockScope(clock);
    std::atomic<int> waited{0};
    clock.Take(EWaiter::Modem, [&](int ms) { waited += ms; });
    SetGridUiThread(std::this_thread::get_id());
    SendStatusSMS(tree, view, "");
    // The wait has to come before the results are read and before clock and waited go out of
    // scope, as the sending may still use them on another thread.
    WaitForStatusSMS();
    SetGridUiThread({});
    EXPECT_EQ(waited.load(), 2000);
    ASSERT_EQ(phone.sms.size(), 1u);
    EXPECT_EQ(phone.sms[0], "+491701234567|1 Keller EG 10 °C\n");
}

} // namespace
