#pragma once
// Refused remote attempts in the event log: a command SMS from a number that may not send
// commands, with a wrong or missing access code or in the blocked "#B#" form, and a web
// switching request without the code, with a wrong one, during a lock-out, from another site or
// (with no code configured) without the key of the program's own list page.
// Whoever looks after the house sees afterwards that someone tried.
//
// An entry names the source (the sender's number as received or the client's address), the
// reason in a few words and the command word; never the access code nor the rest of the text
// (a wrong code may be the right one mistyped). Bursts stay readable: the attempts of one source
// for one reason are gathered for a minute from the first one and then written as one entry
// whose number is the count of attempts. In service mode the entry also goes to syslog as a
// warning event.

#include <string>
#include <string_view>

enum class ERefusal {
    SenderNotAllowed, // the SMS sender is not in the list of numbers that may send commands
    WrongCode,        // an access code that is not the configured one
    MissingCode,      // no access code where one is needed
    NoCodeConfigured, // commands by SMS need a configured access code
    BlockedForm,      // the "#B#TLN" form of a command SMS
    LockedOut,        // the address is locked out after wrong codes
    OtherSite,        // a switching request sent by a page of another site
    NotOwnPage,       // a switching request without the key of the program's own list page
};

// The few words an entry gives for the reason.
const char* RefusalReasonText(ERefusal reason);

// The command word of a command SMS text for the entry: the first word after "TLN" (or
// "#B#TLN") that is not the access code, at most 20 printable characters; "" when none.
std::string SmsCommandWord(std::string_view text);

// Notes one refused attempt. category is the log's category of the channel ("SMS", "WEB").
// Entries whose minute has passed are written first.
void ReportRefusal(const char* category, std::string_view source, ERefusal reason, std::string_view commandWord);

// Writes the gathered entries whose minute has passed (all of them with all: at shut-down).
void FlushRefusals(bool all = false);

// A thread that writes due entries once a second while the program runs; Stop writes the rest.
void StartRefusalFlusher();
void StopRefusalFlusher();

// Forgets gathered attempts without writing them (tests only).
void ResetRefusals();
