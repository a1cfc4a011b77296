/*
 * Drives the GSM options page without showing it: a test puts values into gTVS and the settings
 * store, calls OnInitDialog to fill the widgets, changes them and calls OnOK. Confirming is then
 * checked in two places, the stored settings and the running values in gTVS, because both have to
 * change together. Values outside their range are clamped when the page opens but refused when it
 * is confirmed.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "QtTestSupport.h"
#include "core/codes/Categories.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/settings/StartupSettings.h"
#include "phone/SmsPdu.h"
#include "phone/qt/GsmConfigDialog.h"

namespace {

constexpr const char* kImei = "351234027654321";
// Digits 3 to 14 of kImei followed by C0. The two constants have to be changed together.
constexpr const char* kKey = "123402765432C0";

class GsmConfigDialogTest : public ::testing::Test {
protected:
    // Global state and settings store are both replaced, so no test sees values left by an earlier
    // one. ConfirmStoresEveryValue calls this again for each of its cases for the same reason.
    void SetUp() override {
        TestApp();
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        SetGsmStartValues(gTVS.GSM_Info);
    }
    int App(const char* name) { return GetRegIntValue(REG_APPLICATION, name, nullptr); }
    // The marker keeps a missing entry apart from one stored as empty text.
    std::string Text(int kind, const char* name, const char* key) {
        std::string text;
        return GetRegIntValue(kind, name, key, 0, 0, &text) == 0 ? text : "<absent>";
    }
};

TEST_F(GsmConfigDialogTest, OpensWithTheStoredValuesAndClampsThem) {
    // A port is moved to the nearest end of 1 to 256, while an unsuitable rate such as 110 falls
    // back to 115200.
    struct {
        int baud, port;
        const char* baudShown;
        const char* portShown;
    } cases[] = {{110, 300, "115200", "256"}, {19200, 0, "19200", "1"}, {460800, 4, "460800", "4"}};
    for (const auto& c : cases) {
        GsmSet(gTVS.GSM_Info.nBaud, c.baud);
        gTVS.GSM_Info.nPort = c.port;
        CGSM_ConfigDialog page;
        page.OnInitDialog();
        EXPECT_EQ(page.m_pBaud->currentText().toStdString(), c.baudShown) << c.baud;
        EXPECT_EQ(page.m_pPort->text().toStdString(), c.portShown) << c.port;
    }
    CGSM_ConfigDialog page;
    page.OnInitDialog();
    EXPECT_EQ(page.m_pCountry->count(), 249);
    EXPECT_EQ(page.m_pCountry->currentIndex(), 78); // nothing stored: Germany
    EXPECT_EQ(page.m_pCountry->currentText().toStdString(), " +49 Germany");
    EXPECT_TRUE(page.m_pStatusSms->isChecked()); // "OP" and "SSMS" absent count as on
    EXPECT_TRUE(page.m_pShorten->isChecked());
}

TEST_F(GsmConfigDialogTest, EnablingFollowsTheCheckBoxesAndTypedEntriesStay) {
    CGSM_ConfigDialog page;
    page.OnInitDialog();
    EXPECT_FALSE(page.m_pPort->isEnabled());   // not fixed
    EXPECT_FALSE(page.m_pSimPin->isEnabled()); // no IMEI known
    EXPECT_FALSE(page.m_pCountry->isEnabled());
    EXPECT_FALSE(page.m_pSca->isEnabled());
    // Typed before the boxes are clicked: if the enabling code filled the page again from the
    // stored values, these entries would be lost.
    page.m_pMail->setText("typed@example.org");
    page.m_pSmsPause->setText("77");
    page.m_pFixed->click();
    EXPECT_TRUE(page.m_pPort->isEnabled());
    EXPECT_TRUE(page.m_pBaud->isEnabled());
    // The box starts checked, so this click switches status messages off, and the shortening
    // option goes grey together with its label.
    page.m_pStatusSms->click();
    EXPECT_FALSE(page.m_pShorten->isEnabled());
    EXPECT_FALSE(page.m_pShortenLabel->isEnabled());
    EXPECT_EQ(page.m_pMail->text().toStdString(), "typed@example.org");
    EXPECT_EQ(page.m_pSmsPause->text().toStdString(), "77");
}

TEST_F(GsmConfigDialogTest, ConfirmStoresEveryValue) {
    // With an IMEI, the values PX, GP and SCA are stored under a key made from it; without one
    // they go under no key. The other settings land in the application section in both cases.
    struct {
        const char* imei;
        const char* key; // where PX, GP and SCA go
    } cases[] = {{kImei, kKey}, {"", nullptr}};
    for (const auto& c : cases) {
        SetUp();
        SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szImei, c.imei);
        CGSM_ConfigDialog page;
        int confirmed = 0;
        page.SetConfirmedHook([&] { ++confirmed; });
        page.OnInitDialog();
        // setText also works on a disabled line edit, so both cases can fill the same fields.
        page.m_pSimPin->setText("1234");
        page.m_pSmsPause->setText("90");
        page.m_pAccessCode->setText("4321");
        page.m_pMail->setText("status@example.org");
        page.m_pCountry->setCurrentIndex(248); // "No country code"
        page.m_pSca->setText("+491710760000");
        page.m_pStatusSms->setChecked(false);
        page.m_pFixed->setChecked(true);
        page.m_pPort->setText("12");
        page.m_pBaud->setCurrentIndex(2);
        page.m_pSmsNumbers->setText("+491701234567; 0170 7654321");
        ASSERT_TRUE(page.OnOK()) << c.imei;
        EXPECT_EQ(confirmed, 1);
        EXPECT_EQ(GetRegIntValue(CAT_PHONE, "PX", c.key), 248) << c.imei;
        // Both codes are stored multiplied by kSmsAccessCodeFactor, while the running values below
        // hold the plain numbers. Code that reads the settings has to divide by the same factor.
        EXPECT_EQ(GetRegIntValue(CAT_PHONE, "GP", c.key), 1234 * kSmsAccessCodeFactor) << c.imei;
        EXPECT_EQ(Text(CAT_PHONE, "SCA", c.key), "+491710760000") << c.imei;
        EXPECT_EQ(App("SP"), 4321 * kSmsAccessCodeFactor);
        EXPECT_EQ(App("OP"), 0);
        // Switching status messages off clears OP only; the shortening box keeps its check mark
        // and is stored as 1.
        EXPECT_EQ(App("SSMS"), 1);
        EXPECT_EQ(App("GSM_Port"), 12);
        EXPECT_EQ(App("GSM_Baud"), 19200);
        EXPECT_EQ(App("GSM_Fixed"), 1);
        EXPECT_EQ(App("SMS_Pause"), 90);
        EXPECT_EQ(Text(REG_APPLICATION, "MR", nullptr), "status@example.org");
        EXPECT_EQ(Text(REG_APPLICATION, "SMS_NUMBERS", nullptr), "+491701234567; 0170 7654321");
        const SGsmInfo& g = gTVS.GSM_Info;
        EXPECT_EQ(GsmGet(g.m_nSimPin), 1234);
        EXPECT_EQ(GsmGet(g.m_nPinCode), 4321);
        EXPECT_EQ(gTVS.m_nPinCode, 4321) << "the web server's switching requests take the new code";
        EXPECT_EQ(GsmGet(g.nSmsPause), 90);
        EXPECT_EQ(GsmGet(g.nBaud), 19200);
        EXPECT_EQ(g.nPort, 12);
        // Index 248 is the last of the 249 list entries. The index itself is stored as PX, while
        // the running value becomes the matching code, here empty.
        EXPECT_EQ(GsmText(g, g.szCountryCode), "");
        // Without a country code national numbers stay as they are.
        EXPECT_EQ(NormalizePhoneNumber("01701234567", GsmText(g, g.szCountryCode)), "01701234567");
    }
}

TEST_F(GsmConfigDialogTest, ValuesOutsideTheirRangeAreRefused) {
    CGSM_ConfigDialog page;
    int confirmed = 0;
    page.SetConfirmedHook([&] { ++confirmed; });
    page.OnInitDialog();
    page.m_pFixed->setChecked(true);
    page.m_pPort->setText("300");
    // A refusal must have no side effects: the confirmed hook stays silent and no port is written,
    // so -1 is read back for the absent value. An empty field is refused too, not taken as 0.
    EXPECT_FALSE(page.OnOK());
    EXPECT_EQ(confirmed, 0);
    EXPECT_EQ(App("GSM_Port"), -1); // nothing stored
    EXPECT_NE(page.m_pError->text().toStdString().find("1 bis 256"), std::string::npos);
    page.m_pPort->setText("");
    EXPECT_FALSE(page.OnOK());
}

TEST_F(GsmConfigDialogTest, RegistersAsPageTwo) {
    const SOptionsPageEntry entry = GsmConfigPageEntry();
    EXPECT_EQ(entry.nPage, 2);
    EXPECT_EQ(entry.nDialogId, 502);
    // The parent owns the page made here and deletes it at the end of the test, so the test must
    // not delete it itself.
    QWidget parent;
    QWidget* page = entry.make(&parent);
    ASSERT_NE(dynamic_cast<CGSM_ConfigDialog*>(page), nullptr);
    EXPECT_EQ(page->parent(), &parent);
}

} // namespace
