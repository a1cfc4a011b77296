/*
 * Carries the values of the GSM page between the page struct, gTVS.GSM_Info and the stored
 * settings. Loading forces each number into its range or onto a default, so that the page opens
 * with values the range check accepts. Checking names the first number out of range for the user.
 * Storing limits the values once more, changes GSM_Info first and then writes the settings, part
 * of them under a key made from the modem's IMEI.
 */
#include "phone/GsmSettings.h"

#include <algorithm>
#include <atomic>

#include "core/codes/Categories.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/StartupSettings.h"
#include "phone/GsmModem.h"

namespace {

SGsmInfo& GsmInfo() {
    return gTVS.GSM_Info;
}

int Clamp(int v, int lo, int hi) {
    return std::clamp(v, lo, hi);
}

std::string ImeiKey() {
    return GsmImeiKey(GsmText(GsmInfo(), GsmInfo().szImei));
}

// An empty key becomes a null pointer, the same argument the application-wide entries pass.
const char* KeyOrNull(const std::string& key) {
    return key.empty() ? nullptr : key.c_str();
}

// With a text target the return value is a status: 0 means the text was read; anything else gives
// "".
std::string AppText(const char* name) {
    std::string text;
    return GetRegIntValue(REG_APPLICATION, name, nullptr, 0, 0, &text) == 0 ? text : std::string();
}

} // namespace

const std::vector<int>& GsmBaudRates() {
    static const std::vector<int> kRates = {9600, 14400, 19200, 28800, 38400, 57600, 115200, 230400, 460800};
    return kRates;
}

std::string CountryListText(int index) {
    std::string text = CountryEntry(index);
    std::replace(text.begin(), text.end(), ';', ' ');
    return text;
}

SGsmPageValues LoadGsmPageValues() {
    SGsmPageValues v;
    const SGsmInfo& g = GsmInfo();
    v.nSimPin = Clamp(GsmGet(g.m_nSimPin), 0, 9999);
    v.nAccessCode = Clamp(GsmGet(g.m_nPinCode), 0, 9999);
    v.nSmsPause = Clamp(GsmGet(g.nSmsPause), 0, 9999);
    v.bFixed = GsmGet(g.bFixed) != 0;
    v.nPort = Clamp(GsmGet(g.nPort), 1, 256);
    v.strMail = AppText("MR");
    if (v.strMail.empty())
        v.strMail = AppText("UI");
    const auto& rates = GsmBaudRates();
    // A rate that is not in the list opens as the default: 4800 shows index 6, and confirming the
    // page then stores 115200.
    const auto it = std::find(rates.begin(), rates.end(), GsmGet(g.nBaud));
    v.nBaudIndex = it == rates.end() ? kGsmDefaultBaudIndex : static_cast<int>(it - rates.begin());
    const std::string key = ImeiKey();
    const int px = GetRegIntValue(CAT_PHONE, "PX", KeyOrNull(key));
    v.nCountry = px < 0 || px >= kGsmCountries ? kGsmDefaultCountry : px;
    v.bStatusSms = GetRegIntValue(REG_APPLICATION, "OP", nullptr) != 0;
    v.bShorten = GetRegIntValue(REG_APPLICATION, "SSMS", nullptr) != 0;
    std::string sca;
    if (GetRegIntValue(CAT_PHONE, "SCA", KeyOrNull(key), 0, 0, &sca) == 0)
        v.strSca = sca;
    v.strSmsNumbers = AppText("SMS_NUMBERS");
    // The modem counts as known from a key of seven characters on.
    v.bImeiKnown = key.size() > 6;
    return v;
}

// Stops at the first violation, so the order of the checks decides which field the user sees.
// Country and baud index are not checked here; StoreGsmPageValues replaces bad ones by their
// defaults.
std::optional<SGsmRangeError> CheckGsmPageValues(const SGsmPageValues& v) {
    if (v.nSimPin < 0 || v.nSimPin > 9999)
        return SGsmRangeError{"PIN SIM-Karte", 0, 9999};
    if (v.nSmsPause < 0 || v.nSmsPause > 9999)
        return SGsmRangeError{"SMS-Pause", 0, 9999};
    if (v.nAccessCode < 0 || v.nAccessCode > 9999)
        return SGsmRangeError{"PIN Remote-Zugriff (SMS)", 0, 9999};
    if (v.nPort < 1 || v.nPort > 256)
        return SGsmRangeError{"COM-Port", 1, 256};
    return std::nullopt;
}

int StoreGsmPageValues(const SGsmPageValues& in) {
    SGsmPageValues v = in;
    v.nSimPin = Clamp(v.nSimPin, 0, 9999);
    v.nAccessCode = Clamp(v.nAccessCode, 0, 9999);
    v.nSmsPause = Clamp(v.nSmsPause, 0, 9999);
    v.nPort = Clamp(v.nPort, 1, 256);
    const int country = v.nCountry < 0 || v.nCountry >= kGsmCountries ? kGsmDefaultCountry : v.nCountry;
    const auto& rates = GsmBaudRates();
    const int baud = v.nBaudIndex >= 0 && v.nBaudIndex < static_cast<int>(rates.size())
                         ? rates[static_cast<std::size_t>(v.nBaudIndex)]
                         : rates[kGsmDefaultBaudIndex];
    SGsmInfo& g = GsmInfo();
    // The last entry of the country list stands for no country code and stores an empty text.
    SetGsmText(g, g.szCountryCode,
               country == kGsmCountries - 1 ? std::string() : CountryCodeOfEntry(CountryEntry(country)));
    GsmSet(g.nBaud, static_cast<std::int32_t>(baud));
    GsmSet(g.bFixed, static_cast<std::int32_t>(v.bFixed ? 1 : 0));
    GsmSet(g.nPort, static_cast<std::int32_t>(v.nPort));
    GsmSet(g.m_nSimPin, static_cast<std::int32_t>(v.nSimPin));
    GsmSet(g.nSmsPause, static_cast<std::int32_t>(v.nSmsPause));
    GsmSet(g.m_nPinCode, static_cast<std::int32_t>(v.nAccessCode));
    // The web server's switching requests take the same code, from now on.
    std::atomic_ref<std::int32_t>(gTVS.m_nPinCode).store(v.nAccessCode, std::memory_order_relaxed);

    // The key is read once, so that country, SIM PIN and service centre of one call land under the
    // same modem.
    const std::string key = ImeiKey();
    int ok = 1;
    // &= does not short-circuit: after a failed write the remaining ones are still tried, and a
    // single 0 makes the result 0.
    ok &= SetRegIntValue(CAT_PHONE, "PX", KeyOrNull(key), country);
    // The settings hold both PINs multiplied by the factor, GSM_Info holds them plain; a reader of
    // the entry has to divide.
    ok &= SetRegIntValue(CAT_PHONE, "GP", KeyOrNull(key), v.nSimPin * kSmsAccessCodeFactor);
    ok &= SetRegIntValue(REG_APPLICATION, "SP", nullptr, v.nAccessCode * kSmsAccessCodeFactor);
    ok &= SetRegIntValue(REG_APPLICATION, "OP", nullptr, v.bStatusSms ? 1 : 0);
    ok &= SetRegIntValue(REG_APPLICATION, "SSMS", nullptr, v.bShorten ? 1 : 0);
    ok &= SetRegIntValue(REG_APPLICATION, "GSM_Port", nullptr, v.nPort);
    ok &= SetRegIntValue(REG_APPLICATION, "GSM_Baud", nullptr, baud);
    ok &= SetRegIntValue(REG_APPLICATION, "GSM_Fixed", nullptr, v.bFixed ? 1 : 0);
    ok &= SetRegIntValue(REG_APPLICATION, "SMS_Pause", nullptr, v.nSmsPause);
    ok &= SetRegTextValue(CAT_PHONE, "SCA", KeyOrNull(key), v.strSca);
    ok &= SetRegTextValue(REG_APPLICATION, "MR", nullptr, v.strMail);
    ok &= SetRegTextValue(REG_APPLICATION, "SMS_NUMBERS", nullptr, v.strSmsNumbers);
    return ok;
}
