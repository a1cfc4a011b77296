// Remote control: commands reach the service by SMS through the GSM modem and by the web
// server's switching request, and act on the house. A command SMS with the access code from a
// number the user allowed switches the dual switch's output (the simulated chip sees the latch
// change); a wrong code, an unknown sender and a switching request without the code change
// nothing and leave an entry in the event log.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "House.h"
#include "ServiceUnderTest.h"
#include "sim/SimModem.h"

using namespace tlnsys;

namespace {

constexpr int kAccessCode = 1234;
// The stored form of the access code: the code times the settings factor (7).
constexpr int kStoredAccessCode = kAccessCode * 7;
constexpr const char* kAllowedNumber = "+491701234567";
constexpr const char* kUnknownNumber = "+491709999999";
// The modem's converter, with the port kind of a GSM modem so that no other probe takes it.
constexpr SComIdentity kModemConverter{"0403", "6001", "FTGS0001", "20"};
// The name of the dual switch's first output row ("Relais_1"), with '?' for the '_': the packer
// below writes only characters the GSM alphabet has where ASCII has them.
constexpr const char* kOutputPattern = "Relais?1";

// An SMS-DELIVER PDU as a modem stores it: no service centre, the sender in international form,
// the text in the GSM default alphabet (only characters that it shares with ASCII), packed seven
// bits to the octet.
std::string DeliverPdu(const std::string& sender, const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string pdu = "0004";
    const std::string digits = sender.substr(sender[0] == '+' ? 1 : 0);
    pdu += hex[digits.size() >> 4];
    pdu += hex[digits.size() & 15];
    pdu += "91";
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        pdu += i + 1 < digits.size() ? digits[i + 1] : 'F';
        pdu += digits[i];
    }
    pdu += "0000";           // protocol, 7-bit alphabet
    pdu += "42205040302000"; // time stamp
    pdu += hex[text.size() >> 4];
    pdu += hex[text.size() & 15];
    std::uint32_t bits = 0;
    int count = 0;
    for (unsigned char c : text) {
        bits |= static_cast<std::uint32_t>(c & 0x7F) << count;
        count += 7;
        while (count >= 8) {
            pdu += hex[(bits >> 4) & 15];
            pdu += hex[bits & 15];
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0) {
        pdu += hex[(bits >> 4) & 15];
        pdu += hex[bits & 15];
    }
    return pdu;
}

// The page for the access code has no chart links: the thermometer's row is the first one named
// "Temperatur" (the humidity sensor's comes later in the same root).
std::string ThermometerValue(const std::string& page) {
    return NamedValue(page, "Temperatur");
}

bool OutputAOn(CSimDS2413& chip) {
    return chip.Writes() > 0 && (chip.LastWrite() & 1) == 0;
}

// Polls a condition of the simulators (they run in this process, the program outside it).
template <class Pred> bool WaitFor(Pred pred, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // another process answers
    }
    return true;
}

class CRemoteHouse {
public:
    CRemoteHouse() {
        ok = home.MapCom(20, oneWire.Path(), kOneWireConverter) &&
             home.MapCom(21, modem.SlavePath(), kModemConverter) && home.LeaveOtherPortsOut() &&
             home.Preset("Application", "GSM_Fixed", "1") && home.Preset("Application", "GSM_Port", "21") &&
             home.Preset("Application", "GSM_Baud", "9600") &&
             home.Preset("Application", "SP", std::to_string(kStoredAccessCode)) &&
             home.Preset("Application", "SMS_NUMBERS", kAllowedNumber);
        // With an access code the list page shows its rows only to a request that carries it.
        home.SetListPagePath("/Listview.htm?C=" + std::to_string(kStoredAccessCode));
    }

    // The modem takes the SMS, and the program reads and deletes it.
    bool DeliverSms(const std::string& sender, const std::string& text) {
        const int index = ++m_index;
        modem.StoreSms(index, DeliverPdu(sender, text));
        modem.Push("\r\n+CMTI: \"SM\"," + std::to_string(index) + "\r\n");
        return WaitFor([&] { return !modem.HasSms(index); }, std::chrono::seconds(60));
    }

    // One full pass of the house after everything sent so far: a new temperature goes through
    // the adapter's read cycle and the refresh pass to the list page.
    bool NextPass() {
        m_celsius += 0.5;
        oneWire.Thermometer().SetTemperature(m_celsius);
        const std::string text = ListValueText(m_celsius);
        return home.WaitForListPage([&](const std::string& body) { return ThermometerValue(body) == text; },
                                    std::chrono::seconds(60));
    }

    COneWireCorner oneWire;
    CSimModem modem;
    CServiceHome home;
    bool ok = false;

private:
    int m_index = 0;
    double m_celsius = COneWireCorner::kCelsius;
};

TEST(RemoteControl, OnlyTheCodeFromAnAllowedNumberSwitches) {
    CRemoteHouse house;
    ASSERT_TRUE(house.ok);
    CServiceHome& home = house.home;
    const auto t0 = std::chrono::steady_clock::now();
    const auto at = [t0](const char* what) {
        std::printf("%6.1f s %s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), what);
    };
    ASSERT_TRUE(home.Start(kSearchLimit)) << home.Output() << home.EventLog();
    at("search ended");
    std::string page;
    // The 1-Wire rows are read and the modem is set up (its last set-up command is "ate0").
    ASSERT_TRUE(home.WaitForListPage(
        [](const std::string& body) { return ThermometerValue(body) == ListValueText(COneWireCorner::kCelsius); },
        std::chrono::seconds(60), &page))
        << page << home.EventLog();
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const auto& c : house.modem.Commands())
                if (c == "ate0")
                    return true;
            return false;
        },
        std::chrono::seconds(90)))
        << home.EventLog();
    at("modem set up");
    CSimDS2413& output = house.oneWire.DualSwitch();
    ASSERT_FALSE(OutputAOn(output));

    const std::string on = std::string("Set ") + kOutputPattern + "=ON";
    const std::string off = std::string("Set ") + kOutputPattern + "=OFF";
    const std::string code = "TLN " + std::to_string(kAccessCode) + " ";
    const std::string codeQuery = "C=" + std::to_string(kStoredAccessCode);

    // Refused while the output is off: a wrong code, an unknown sender, a request without code.
    ASSERT_TRUE(house.DeliverSms(kAllowedNumber, "TLN 4321 " + on));
    ASSERT_TRUE(house.DeliverSms(kUnknownNumber, code + on));
    const SHttpAnswer uncoded = home.Get(std::string("/Tarvelin.set?N=") + kOutputPattern + "&V=ON");
    EXPECT_EQ(uncoded.status, "HTTP/1.0 403 Forbidden") << uncoded.body;
    ASSERT_TRUE(house.NextPass());
    EXPECT_FALSE(OutputAOn(output)) << "a refused command switched";
    at("two SMS and a request refused");

    // The web request with the code switches the output on.
    const SHttpAnswer coded = home.Get(std::string("/Tarvelin.set?N=") + kOutputPattern + "&" + codeQuery + "&V=ON");
    EXPECT_EQ(coded.body, "1 Item changed") << coded.status;
    EXPECT_TRUE(WaitFor([&] { return OutputAOn(output); }, std::chrono::seconds(60))) << home.EventLog();
    at("switched on by the request");

    // Refused while the output is on: nothing switches it off.
    ASSERT_TRUE(house.DeliverSms(kAllowedNumber, "TLN " + off));
    EXPECT_EQ(home.Get(std::string("/Tarvelin.set?N=") + kOutputPattern + "&V=OFF").status, "HTTP/1.0 403 Forbidden");
    ASSERT_TRUE(house.NextPass());
    EXPECT_TRUE(OutputAOn(output)) << "a refused command switched";
    at("an SMS and a request refused");

    // The right code from the allowed number switches it off (the program then rings back).
    ASSERT_TRUE(house.DeliverSms(kAllowedNumber, code + off));
    EXPECT_TRUE(WaitFor([&] { return !OutputAOn(output); }, std::chrono::seconds(60))) << home.EventLog();
    at("switched off by the SMS");

    // The refusals are gathered for a minute; the normal end writes what is gathered. The web
    // entry names the client's address in the log's own padded form.
    EXPECT_EQ(home.Stop(), 0) << home.Output();
    at("stopped");
    const std::string log = home.EventLog();
    for (const std::string& refusal :
         {std::string(kAllowedNumber) + " wrong access code Set",
          std::string(kUnknownNumber) + " sender not allowed Set", std::string(kAllowedNumber) + " no access code Set",
          std::string(" no access code set")})
        EXPECT_NE(log.find(refusal), std::string::npos) << refusal << "\n" << log;
    EXPECT_EQ(CountOf(log, "Refused command"), 4) << log;
    for (const std::string& secret : {code, std::to_string(kStoredAccessCode)})
        EXPECT_EQ(log.find(secret), std::string::npos) << "the access code is in the log";
}

} // namespace
