#pragma once
// The GSM modem driver: initialises the modem with its AT sequence, keeps it alive (polls
// signal, registration and battery; closes, re-opens and re-initialises it after a minute of
// silence), parses every line it sends (GSM_OnReceive), reads new SMS, hands command SMS to the
// command interpreter, sends SMS, places calls and deletes SMS. What it learns is kept in
// gTVS.GSM_Info.
//
// Threads: the serial layer's reader runs GSM_OnReceive and only parses; everything a line asks
// for (reading a new SMS, running a command SMS, deleting, the ring-back call, hanging up a
// second call) runs on the driver's one job thread, so answers keep being parsed meanwhile.
// Each command, and each SMS dialogue as a whole, holds the driver's dialogue lock, so no other
// write gets between "at+cmgs", the PDU and Ctrl-Z.

#include <cstdint>
#include <functional>
#include <string>

// What the driver reaches outside the phone subsystem. Each hook may be empty.
struct SGsmHooks {
    // Runs the text of a command SMS from sender (the command interpreter) and waits for its
    // commands; returns non-zero when the sender is to be called back (the text was run and no
    // command answered by SMS or reported a failure).
    std::function<int(const std::string& sender, const std::string& text)> runCommandSms;
    // Asks the main window for a status SMS to the last caller (the grid's F11).
    std::function<void()> statusSmsToCaller;
    // The device event of the modem: state 2 lost, 0 back (default: MyWinHelp 0xF130).
    std::function<void(int state)> deviceEvent;
    // Wakes the screen for an incoming call or SMS.
    std::function<void()> wakeScreen;
    // Writes an event-log entry (default: the event log, category "SMS").
    std::function<void(const std::string& label, const std::string& text)> log;
};
void SetGsmHooks(SGsmHooks hooks);
// Replaces only the command-SMS hook (the interpreter installs it at start-up).
void SetGsmCommandSmsHook(std::function<int(const std::string& sender, const std::string& text)> hook);

// The device event code of the modem.
constexpr int kGsmDeviceEvent = 0xF130;

// --- driver interface ---
void GSM_Open(int port, int baud);
void GSM_Initialise();
void GSM_OnReceive(std::uint8_t byte);
void GSM_KeepAlive();
int GSM_SendCommand(const std::string& command);
int GSM_Call(const std::string& number, int seconds, int flag);
int GSM_DeleteSMS(int index);
int GSM_Exit();

// Sends a text as SMS to a number ('+' or "00" and the digits, or a national number of 3..20
// digits). 1 when the modem confirmed every part with "+CMGS", 0 otherwise (the modem's error
// answer is kept in the SMS error text).
int SendSMSTo(const std::string& number, const std::string& text);

// The settings key of the modem in use: "Phone\" and the IMEI key when the IMEI is known (its
// third and fourth characters are digits: the 12 characters from the third and "C0"), else
// "" (the "Phone" key itself).
std::string GsmImeiKey(const std::string& imei);

// The calling code of a country list entry ("+49"); "" for index 248 or a text without code.
std::string CountryCodeOfEntry(const std::string& entry);

// The country list entry of an index 0..248 (string 24500 + index).
std::string CountryEntry(int index);
constexpr int kGsmCountries = 249;
constexpr int kGsmDefaultCountry = 78;

// Is the number one of "SMS_NUMBERS" (the numbers allowed to command, to be answered and to be
// called)? The list separates numbers by ',' or ';'; blanks inside a number are ignored, and
// numbers compare after normalising.
bool IsAllowedSmsNumber(const std::string& number);

// Bytes the driver parsed and wrote since the process started (tests wait for both sides of the
// line to be quiet).
std::uint64_t GsmReceivedBytes();
std::uint64_t GsmWrittenBytes();

// Is no job waiting or running on the job thread?
bool IsGsmJobThreadIdle();

// Tests: forgets the driver's parser state and the pending SMS parts.
void ResetGsmDriver();
