#pragma once
// The modem's answers, apart from I/O: a byte-fed framer that assembles the lines the modem
// sends (and the "> " prompt of an SMS dialogue, while one is awaited), and a pure parser that
// says what one line means. The modem driver feeds the bytes, applies the meaning to GSM_Info
// and starts the jobs a line asks for.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ports/Framing.h"

// The longest line: 511 characters and the byte that ends it.
constexpr std::size_t kGsmLineMax = 512;

// Assembles one line: every byte but CR and LF is kept (a byte that is not printable as a
// blank) while the line holds at most 510 characters; CR or LF, or any byte that arrives when
// the line holds 511 characters, ends the line and is kept as its last byte. With the prompt
// awaited, the two bytes "> " at the start of a line make a frame of their own.
class CGsmLineFramer final : public IFramer {
public:
    explicit CGsmLineFramer(bool promptAwaited = false) : m_prompt(promptAwaited) {}
    EFrameStatus Feed(std::uint8_t byte) override;
    std::string_view Kept() const override { return m_line; }
    EFrameError Why() const override { return EFrameError::None; }

private:
    std::string m_line;
    bool m_prompt;
    bool m_done = false;
};

// The framers of the modem's answers, for the replay of captures ("gsm": lines; "gsm-prompt":
// lines with the prompt awaited).
std::span<const SFramerEntry> GsmFramers();

enum class EGsmLine {
    Battery,        // nValue = charge
    Signal,         // nValue = signal quality
    Operator,       // strText
    NewSms,         // strText = storage ("SM", "ME", "MT" or ""), nValue = index
    IncomingCall,   // strText = caller ("" when withheld)
    Registration,   // dwArea, dwCell (bValid false: nothing to store)
    SmsError,       // strText = the error text for the phone row
    CellPosition,   // strText = 12 digits or ""
    SmsPdu,         // a received SMS (strText = the PDU)
    SmsPduCentre14, // an SMS through a 14-digit service centre: decoded, deleted, never run
    SmsSent,        // "+CMGS: n"
    Error,          // "ERROR"
    Ok,             // "OK"
    Prompt,         // "> "
    Ring,           // "RING", "+CRING", "NO CARRIER", "BUSY", "NO DIALTONE", "NO ANSWER"
    Ignored,        // a known answer that changes nothing, or an empty line
    Identity,       // an answer to an identity command (eIdentity)
    Other,          // anything else: becomes the previous line
};

enum class EGsmIdentity { None, Manufacturer, Model, Revision, Imei, Imsi, ImsiAgain };

struct SGsmLine {
    EGsmLine kind = EGsmLine::Other;
    int nValue = 0;
    std::uint32_t dwArea = 0;
    std::uint32_t dwCell = 0;
    bool bValid = false;
    std::string strText;
    EGsmIdentity eIdentity = EGsmIdentity::None;
};

// What a line (with its ending byte) means; prevLine is the previous line of GSM_Info, which
// tells which command an identity answer belongs to.
SGsmLine ParseGsmLine(std::string_view line, std::string_view prevLine);

// The caller field of a "+CLIP" answer as stored: "00" becomes '+', a number beginning with a
// digit other than '0' and longer than 10 digits gets '+'; "" when the answer has no number.
std::string ClipCallerNumber(std::string_view field);

// Is the text a command SMS ("TLN" or "#B#TLN" at its start, any case)?
bool IsCommandSmsText(std::string_view text);

// The previous-line text of a line or a command: without its line end, at most 30 characters.
std::string PreviousLineText(std::string_view line);
