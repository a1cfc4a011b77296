#pragma once
// The status SMS: the "Get" command of the remote command language and a second ring on the GSM
// modem make the grid send a short text listing rows with their values to the person who asked,
// with a copy by mail. The grid refreshes and sorts its rows, composes the text at the most
// detailed of nine levels that fits one SMS (160 septets as the SMS encoder counts them), and
// hands it to the modem and the mailer on a worker thread.
//
// Only numbers the user configured get an answer, an empty text is never sent, and the log
// says "SMS sent" only when the modem took the SMS.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class CTabulorixTree;
class CTreeItem;
class IGridView;
struct SNodeInfo;

// The phone subsystem as the status SMS uses it. Called on a worker thread.
class IStatusSmsPhone {
public:
    virtual ~IStatusSmsPhone() = default;
    virtual bool IsModemFound() = 0;
    virtual std::string LastReceivedNumber() = 0; // last SMS sender or caller
    virtual std::string CallBackNumber() = 0;
    virtual bool IsLoggedIn() = 0; // both login flags of the modem
    virtual std::string NormalizePhoneNumber(const std::string& number) = 0;
    // Whether the user configured this (normalised) number as one that may ask for the status.
    virtual bool IsConfiguredNumber(const std::string& number) = 0;
    virtual bool IsSmsSendingEnabled() = 0; // the setting "OP"
    // 1 when the modem took the SMS, else a failure.
    virtual int SendSMSTo(const std::string& number, const std::string& text) = 0;
    // Mails the text to the configured recipient; 0 on success.
    virtual int SendMail(const std::string& subject, const std::string& body) = 0;
};
void SetStatusSmsPhone(IStatusSmsPhone* phone);

// Values of rows that the grid cannot compute itself (services of the live values and the
// positioning code); without them such rows show no value.
struct SStatusValueServices {
    // The raw value (quarter kelvin) of a thermocouple row, from its device's channel record.
    std::function<std::int32_t(const SNodeInfo& record)> ThermocoupleQuarterKelvin;
    // The value of a position row type (240..247) of the receiver of group.
    std::function<std::optional<double>(int group, int type)> GpsValue;
};
void SetStatusValueServices(SStatusValueServices services);

// Appends one cell of a row (subItem -1 the item text, 5 the value computed from the channel
// record) cut to width characters when 0 < width < its length, then the separator; returns
// limit minus the septets of text. A row without a value appends nothing, not even the separator.
int AppendCellText(const CTabulorixTree& grid, CTreeItem* node, int width, int subItem, int limit, std::string& text,
                   const char* separator);
// Composes the lines of the rows (ticked rows for an empty pattern, else rows whose name
// matches) at level 0..8; returns limit minus the septets of the text.
int ComposeStatusText(const CTabulorixTree& grid, int level, int limit, std::string& text, const std::string& pattern);

// What SendStatusSMS composed and to whom it goes.
struct SStatusSms {
    std::string number; // normalised; empty when there is nobody to answer
    std::string text;
    int level = 0;
};

// The UI-thread part: refresh, sort, compose, choose the recipient. None when no modem was
// found or SHIFT is held in view, the widget that shows grid (the cells are refreshed then,
// nothing is sent).
std::optional<SStatusSms> PrepareStatusSMS(CTabulorixTree& grid, IGridView& view, const std::string& pattern);
// The sending part (checks, the 2-second wait of the program clock, SMS, mail, log); blocking,
// for a worker thread. Returns 1 when the SMS was sent.
int DeliverStatusSMS(const SStatusSms& sms);

// From the UI thread (the second ring) or from a command thread ("Get"): prepares on the UI
// thread and delivers on a worker thread (the command thread itself, or one started here).
// A command thread must hold no tree lock: it waits for the UI thread, which needs the lock
// exclusively. Such a call is refused (a debug build stops at an assertion); false when the
// status was not handed on (refused, or the program stopped while waiting).
bool SendStatusSMS(CTabulorixTree& grid, IGridView& view, const std::string& pattern);
// Waits for deliveries started from the UI thread (shut-down and tests); they are kept by the
// program's thread owner, whose end joins them too.
void WaitForStatusSMS();
