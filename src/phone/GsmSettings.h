#pragma once
// The values of the GSM settings page apart from its widgets: reading them from GSM_Info and the
// settings when the page opens, checking and storing them when it is confirmed.

#include <optional>
#include <string>
#include <vector>

// The baud rates the page offers, in their order.
const std::vector<int>& GsmBaudRates();
constexpr int kGsmDefaultBaudIndex = 6; // 115200

struct SGsmPageValues {
    int nSimPin = 0;     // 0..9999
    int nSmsPause = 0;   // 0..9999 seconds
    int nAccessCode = 0; // 0..9999
    std::string strMail;
    int nCountry = 78; // 0..248
    std::string strSca;
    bool bStatusSms = true;
    bool bShorten = true;
    bool bFixed = false;
    int nPort = 1;      // 1..256
    int nBaudIndex = 6; // into GsmBaudRates()
    std::string strSmsNumbers;
    bool bImeiKnown = false; // SIM PIN, country and service centre belong to a known modem
};

// The values the page opens with.
SGsmPageValues LoadGsmPageValues();

// A value outside its range, named for the user: the field and the allowed range.
struct SGsmRangeError {
    std::string strField;
    int nMin, nMax;
};
std::optional<SGsmRangeError> CheckGsmPageValues(const SGsmPageValues& values);

// Stores confirmed values into GSM_Info and the settings; 1 when every value was written.
int StoreGsmPageValues(const SGsmPageValues& values);

// The text a country entry shows in the list: the ';' replaced by a blank.
std::string CountryListText(int index);
