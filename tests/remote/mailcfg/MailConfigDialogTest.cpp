// The mail settings dialog: reading, checking and storing its values without widgets, the
// result texts, the set-up program's path, and one offscreen run of the dialog with a fake mail
// sender.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <atomic>
#include <latch>
#include <optional>
#include <thread>

#include "QtTestSupport.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "phone/MailSender.h"
#include "phone/qt/MailConfigDialog.h"
#include "phone/qt/MailConfigDialogValues.h"

namespace {

// Tells a value that was never stored from one stored as empty text; a removed password, for
// instance, must read as "" and not as "<absent>".
std::string Stored(const char* name) {
    std::string text;
    return GetRegIntValue(REG_APPLICATION, name, nullptr, 0, 0, &text) == 0 ? text : "<absent>";
}

class MailConfigValuesTest : public ::testing::Test {
protected:
    void SetUp() override { SetSettingsStore(CreateMemorySettingsStore()); }
    static void Put(const char* name, const char* text) {
        // A null text leaves the value unset, which is not the same as storing an empty one; the
        // first row of the reading test depends on this.
        if (text)
            SetRegTextValue(REG_APPLICATION, name, nullptr, text);
    }
};

// Stored numbers outside their ranges read as the defaults the mail sender uses, so the dialog
// shows what the sender would do.
TEST_F(MailConfigValuesTest, ReadsStoredValuesAsTheMailSenderDoes) {
    // Port and mode are given as text, so a row can leave them out or hold numbers beyond their
    // ranges.
    struct {
        const char* port;
        const char* tls;
        const char* login;
        int nPort, nTls;
        const char* shownLogin;
    } cases[] = {
        {nullptr, nullptr, nullptr, 587, 1, ""},
        {"465", "2", "bWVzc3dhcnQ=", 465, 2, "messwart"},
        {"0", "0", "", 587, 0, ""},
        {"70000", "3", "bWVzc3dhcnQ", 587, 1, ""}, // length not a multiple of 4: not Base64
        {"25", "-1", "w7xiZXI=", 25, 1,
         "\xC3\xBC"
         "ber"},
    };
    for (const auto& c : cases) {
        // Each row gets a new store, so a value it leaves out is really absent and not left over
        // from the row before.
        SetSettingsStore(CreateMemorySettingsStore());
        Put("MailPort", c.port);
        Put("MailTls", c.tls);
        Put("MailLogin", c.login);
        // Ports outside 1 to 65535 read as 587 and modes outside 0 to 2 as 1. The row with "70000"
        // and "3" gives 587 and 1, while "465" and "2" are kept. A login that is not valid Base64
        // is shown as empty.
        const SMailConfigValues v = ReadMailConfig();
        EXPECT_EQ(v.nPort, c.nPort) << (c.port ? c.port : "-");
        EXPECT_EQ(v.nTls, c.nTls) << (c.tls ? c.tls : "-");
        EXPECT_EQ(v.strLogin, c.shownLogin);
        EXPECT_FALSE(v.bPasswordStored);
    }
    Put("MailPwd", "R2VoZWlt");
    // The values only say that a password is stored; the password itself is not handed to the
    // dialog.
    EXPECT_TRUE(ReadMailConfig().bPasswordStored);
}

// The typed password has three states: no value means the field was not touched, empty text means
// the password is to be removed, and other text replaces it. Each faulty row breaks one rule only,
// so its error number is unambiguous.
TEST_F(MailConfigValuesTest, ChecksPortControlCharactersAndLoginPairs) {
    const std::optional<std::string> unchanged;
    struct {
        int port;
        const char* server;
        const char* login;
        bool stored;
        std::optional<std::string> typed;
        int error;
    } cases[] = {
        {587, "mail.example.org", "wart", true, unchanged, 0},
        {587, "mail.example.org", "", false, unchanged, 0},    // no login at all
        {587, "mail.example.org", "", true, std::string(), 0}, // login and password both removed
        {0, "mail.example.org", "", false, unchanged, 39753},
        {65536, "mail.example.org", "", false, unchanged, 39753},
        {587, "mail.example.org\r\nX", "", false, unchanged, 39754},
        {587, "mail.example.org", "wart", false, std::string("a\nb"), 39754},
        {587, "mail.example.org", "wart", false, unchanged, 39755},    // login, no password
        {587, "mail.example.org", "wart", true, std::string(), 39755}, // password being removed
        {587, "mail.example.org", "", true, unchanged, 39755},         // password left without login
        {587, "mail.example.org", "", false, std::string("pw"), 39755},
    };
    for (const auto& c : cases) {
        SMailConfigValues v;
        v.nPort = c.port;
        v.strServer = c.server;
        v.strLogin = c.login;
        v.bPasswordStored = c.stored;
        // What counts is the password as it would be after storing. A login "wart" passes with a
        // stored password left alone, but fails with 39755 once that password is being emptied; a
        // stored password without a login fails the same way.
        EXPECT_EQ(CheckMailConfig(v, c.typed), c.error) << c.port << " " << c.login << " " << c.stored;
    }
}

TEST_F(MailConfigValuesTest, StoresThePasswordOnlyWhenTyped) {
    Put("MailPwd", "R2VoZWlt"); // "Geheim"
    SMailConfigValues v;
    v.strServer = "mail.example.org";
    v.nPort = 465;
    v.nTls = 2;
    v.strSender = "anlage@example.org";
    v.strLogin = "wart";
    // Without a typed password every other value is written and "MailPwd" keeps its old text. The
    // login is stored as Base64, so "wart" becomes "d2FydA==".
    ASSERT_EQ(StoreMailConfig(v, std::nullopt), 1);
    EXPECT_EQ(Stored("MS"), "mail.example.org");
    EXPECT_EQ(Stored("MailPort"), "465");
    EXPECT_EQ(Stored("MailTls"), "2");
    EXPECT_EQ(Stored("UI"), "anlage@example.org");
    EXPECT_EQ(Stored("MailLogin"), "d2FydA==");
    EXPECT_EQ(Stored("MailPwd"), "R2VoZWlt");
    ASSERT_EQ(StoreMailConfig(v, std::string("Neu\"$(id)")), 1);
    const std::string coded = Stored("MailPwd");
    // The buffer starts out as zeros, so the nine decoded characters are followed by the
    // terminator that the string comparison needs.
    unsigned char plain[32] = {};
    ASSERT_EQ(DecodeBase64(coded.c_str(), plain, sizeof plain), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(plain), "Neu\"$(id)");
    // Empty text does count as typed: it overwrites the password with an empty value, which stays
    // in the store.
    ASSERT_EQ(StoreMailConfig(v, std::string()), 1);
    EXPECT_EQ(Stored("MailPwd"), "");
    // What was stored reads back the same.
    const SMailConfigValues back = ReadMailConfig();
    EXPECT_EQ(back.strServer, v.strServer);
    EXPECT_EQ(back.nPort, 465);
    EXPECT_EQ(back.nTls, 2);
    EXPECT_EQ(back.strLogin, "wart");
}

// Some results have a text of their own, such as 1060 and 1064. A mail server's reply code is
// quoted as it is, as with 535, while 1007 appears as connection error 7, its distance from 1000.
// A number that fits nowhere, like 77, gets the general text.
TEST_F(MailConfigValuesTest, ResultTexts) {
    struct {
        int result;
        const char* text;
    } cases[] = {
        {0, "Die Testmail wurde gesendet."},
        {2, "Nicht gesendet: kein Mailserver eingetragen."},
        {13, "Nicht gesendet: Absender, Empfänger oder Anmeldung fehlt oder ist ungültig."},
        {258, "Nicht gesendet: der Mailserver antwortet nicht."},
        {535, "Nicht gesendet: der Mailserver lehnte ab (535)."},
        {1064, "Nicht gesendet: ohne Verschlüsselung nur zu einem lokalen Server."},
        {1060, "Nicht gesendet: das Zertifikat des Servers ist nicht vertrauenswürdig."},
        {1007, "Nicht gesendet: Verbindungsfehler (7)."},
        {77, "Nicht gesendet (Fehler 77)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MailResultText(c.result), c.text) << c.result;
}

// The set-up program's name comes from the settings: it may name a file in the SMS folder only.
TEST_F(MailConfigValuesTest, SetupToolStaysInTheSmsFolder) {
    // An empty path means the name is refused. That applies to either kind of slash, to control
    // characters and to a leading dot or hyphen, which would name a hidden file or look like an
    // option. Dots and hyphens further inside a name are allowed.
    struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"mailsetup", "/opt/tln/SMS/mailsetup"},
        {"mail-setup.sh", "/opt/tln/SMS/mail-setup.sh"},
        {"../mailsetup", ""},
        {"sub/mailsetup", ""},
        {"/bin/sh", ""},
        {"..", ""},
        {".hidden", ""},
        {"-rf", ""},
        {"a\\b", ""},
        {"a\nb", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MailSetupToolPath(c.name, "/opt/tln"), c.path) << c.name;
    // A program folder that already ends in a slash does not get a second one.
    EXPECT_EQ(MailSetupToolPath("x", "/opt/tln/"), "/opt/tln/SMS/x");
}

// Begins with a complete stored configuration, so that each test can tell the values it changes
// from those that must stay as they were.
class MailConfigDialogTest : public CQtTest {
protected:
    void SetUp() override {
        SetSettingsStore(CreateMemorySettingsStore());
        SetRegTextValue(REG_APPLICATION, "MS", nullptr, "mail.example.org");
        SetRegIntValue(REG_APPLICATION, "MailPort", nullptr, 465);
        SetRegIntValue(REG_APPLICATION, "MailTls", nullptr, 2);
        SetRegTextValue(REG_APPLICATION, "UI", nullptr, "anlage@example.org");
        SetRegTextValue(REG_APPLICATION, "MailLogin", nullptr, "d2FydA=="); // "wart"
        SetRegTextValue(REG_APPLICATION, "MailPwd", nullptr, "R2VoZWlt");   // "Geheim"
    }
};

// The test mail goes out on a thread of its own while the dialog stays responsive; the stored
// password is never shown; Cancel puts back what the test mail stored.
TEST_F(MailConfigDialogTest, TestMailRunsOffTheUiThreadAndCancelRestores) {
    // Holds the fake sender inside its call until the test has checked how the dialog looks while
    // a mail is under way.
    std::latch release(1);
    std::atomic<bool> called{false};
    // Thread id, recipient and subject need no lock: the sender's thread writes them before it
    // sets the atomic flag, and the test reads them only after it has seen the flag.
    std::thread::id senderThread;
    std::string to, subject;
    CMailConfigDialog dialog(nullptr, [&](const std::string&, const std::string& s, const std::string& t) {
        senderThread = std::this_thread::get_id();
        subject = s;
        to = t;
        called = true;
        release.wait();
        return 535;
    });
    EXPECT_EQ(dialog.m_pServer->text().toStdString(), "mail.example.org");
    EXPECT_EQ(dialog.m_pPort->value(), 465);
    EXPECT_EQ(dialog.m_pTls->currentIndex(), 2);
    EXPECT_EQ(dialog.m_pSender->text().toStdString(), "anlage@example.org");
    EXPECT_EQ(dialog.m_pLogin->text().toStdString(), "wart");
    // The field stays empty although a password is stored, as SetUp wrote one.
    EXPECT_TRUE(dialog.m_pPassword->text().isEmpty());
    EXPECT_EQ(dialog.m_pPassword->echoMode(), QLineEdit::Password);

    // These entries are changed but not confirmed with OK; the test mail still has to use them,
    // and Cancel has to undo them.
    dialog.m_pServer->setText("smtp.example.net");
    dialog.m_pTls->setCurrentIndex(1);
    dialog.m_pSender->setText("messwart@example.net");
    dialog.m_pTest->click();
    // Keeps the event loop running while it waits, since the test itself occupies the UI thread.
    ASSERT_TRUE(PumpUntil([&] { return called.load(); }));
    // The UI thread is free while the mail is under way.
    EXPECT_NE(senderThread, std::this_thread::get_id());
    EXPECT_FALSE(dialog.m_pTest->isEnabled());
    EXPECT_EQ(dialog.m_pMessage->text().toStdString(), "Testmail wird gesendet...");
    // The test mail goes to the sender address just entered, not to the stored one.
    EXPECT_EQ(to, "messwart@example.net");
    EXPECT_EQ(subject, "TarvelinNet Testmail");
    EXPECT_EQ(Stored("MS"), "smtp.example.net"); // the test mail uses the entries
    EXPECT_EQ(Stored("MailTls"), "1");
    EXPECT_EQ(Stored("MailPwd"), "R2VoZWlt"); // not typed: not written
    release.count_down();
    // The result reaches the dialog through the UI thread, so events must be processed again until
    // the button is enabled. The 535 returned by the fake then shows up in the message.
    ASSERT_TRUE(PumpUntil([&] { return dialog.m_pTest->isEnabled(); }));
    EXPECT_EQ(dialog.m_pMessage->text().toStdString(), "Nicht gesendet: der Mailserver lehnte ab (535).");

    // Cancel has to bring back the values that the test mail had already written to the store, not
    // merely drop the entries on screen.
    dialog.reject();
    EXPECT_EQ(Stored("MS"), "mail.example.org");
    EXPECT_EQ(Stored("MailTls"), "2");
    EXPECT_EQ(Stored("UI"), "anlage@example.org");
    EXPECT_EQ(Stored("MailPwd"), "R2VoZWlt");
}

// The same dialog is first refused and then accepted, which shows that a refusal leaves it open
// for correction.
TEST_F(MailConfigDialogTest, OkStoresATypedPasswordAndRefusesBadEntries) {
    CMailConfigDialog dialog(nullptr, [](const std::string&, const std::string&, const std::string&) { return 0; });
    // Removing the login alone would leave a password the mail sender refuses to use.
    dialog.m_pLogin->clear();
    dialog.accept();
    // Rejected is also the result a new dialog starts with, so this shows that the refused
    // accept() did not close it as accepted. The login in the store must be untouched as well.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.m_pMessage->text().toStdString(),
              "Anmeldename und Passwort gehören zusammen: bitte beide angeben oder beide leeren.");
    EXPECT_EQ(Stored("MailLogin"), "d2FydA==");

    dialog.m_pLogin->setText("wart2");
    // The password is entered through insert() because setText() does not report textEdited, and
    // the dialog would take the password as not typed.
    dialog.m_pPassword->setFocus();
    dialog.m_pPassword->insert("Neu 1"); // as typed: insert() reports textEdited
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Stored("MailLogin"), "d2FydDI=");
    // The five bytes of "Neu 1" become eight characters, the last one padding.
    EXPECT_EQ(Stored("MailPwd"), "TmV1IDE=");
    // After storing, the field is emptied, so the typed password does not remain in the widget.
    EXPECT_TRUE(dialog.m_pPassword->text().isEmpty());
}

} // namespace
