#pragma once
// SMS in PDU mode as pure functions: the GSM 7-bit alphabet with its escape table, septet
// packing, SMS-SUBMIT PDUs to send, SMS-DELIVER PDUs received (bounds-checked, with the type of
// address, the data coding scheme and the user data header), the joining of concatenated parts
// and the normalising of phone numbers. No I/O, no clock: the modem driver owns those.

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// --- alphabet and packing ---

// The character of a GSM default-alphabet code 0..127 (GSM 03.38), as a code point.
char32_t Gsm7ReceiveChar(int code);
// The character of an escape-table code (the septet after 0x1B); 0 when the table has none.
char32_t Gsm7ReceiveEscapeChar(int code);

// The septets of a UTF-8 text as the program sends it: the send alphabet, the escape table
// (0x1B and the code), '*' for anything else.
std::vector<std::uint8_t> Utf8ToSeptets(std::string_view utf8);
// UTF-8 text of septets; 0x1B followed by an escape code gives its character, a 0x1B that no
// escape code follows gives a blank.
std::string SeptetsToUtf8(std::span<const std::uint8_t> septets);

// Packs septets into octets (septet i at bits 7i.. after fillBits leading zero bits).
std::vector<std::uint8_t> PackSeptets(std::span<const std::uint8_t> septets, int fillBits = 0);
// Unpacks count septets after fillBits bits; stops early where the octets end.
std::vector<std::uint8_t> UnpackSeptets(std::span<const std::uint8_t> octets, int count, int fillBits = 0);

// Octets as upper-case hex text, and hex text (either case) as octets; nullopt for an odd
// length or a character that is no hex digit.
std::string ToHex(std::span<const std::uint8_t> octets);
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view hex);

// --- sending ---

// Septets of one SMS, and of one part of a concatenated SMS (the header takes the rest).
constexpr int kSmsSinglePartSeptets = 160;
constexpr int kSmsConcatPartSeptets = 153;
constexpr int kSmsMaxParts = 4;

// The destination address field of a SUBMIT PDU as hex: the digit count, 0x91 for a number
// given with '+' (else 0x81), the digits as semi-octets with an 'F' filler. nullopt unless the
// number is an optional '+' and 3..20 digits.
std::optional<std::string> EncodeSubmitAddress(std::string_view number);

// The texts of the parts a text is sent in: with shorten, the longest prefix that fits one SMS;
// without, up to 4 parts of 153 septets (one part when it fits 160). Never cuts an escape pair.
std::vector<std::string> SplitSmsText(std::string_view utf8, bool shorten);

// The SUBMIT PDUs (hex text, "00" for the stored service centre first) of a text: one per part;
// parts carry a concatenation header with the reference ref. Empty when the number is refused.
std::vector<std::string> BuildSubmitPdus(std::string_view number, std::string_view utf8, bool shorten,
                                         std::uint8_t ref = 0);

// The length "at+cmgs=" names for a PDU: its octets after the service-centre field.
int SubmitPduLength(std::string_view pduHex);

// --- receiving ---

struct SSmsDeliver {
    std::string strCentre; // service centre ("+..." for an international number), "" when none
    std::string strSender; // "+digits", digits, or the text of an alphanumeric sender
    std::string strTime;   // "DD.MM.20YY hh:mm:ss"
    std::string strText;   // UTF-8; 8-bit data as upper-case hex
    int nConcatRef = -1;   // concatenation reference, -1 for a whole SMS
    int nConcatTotal = 0;
    int nConcatSeq = 0;
};

// Decodes one SMS-DELIVER PDU line (hex text; a line end and blanks around it are ignored).
// nullopt when the line is no complete SMS-DELIVER.
std::optional<SSmsDeliver> DecodeSmsPdu(std::string_view line);

// "DD.MM.20YY hh:mm:ss" from the 12 semi-octet characters YYMMDDhhmmss with each pair exchanged;
// "" when they are not 12 digits.
std::string FormatPduTimeStamp(std::string_view semiOctets);

// Joins concatenated parts per sender and reference. Add returns the whole SMS once its last
// part came (a whole SMS comes back at once); Expire returns the parts of SMS that missed a part
// for longer than the limit and forgets them.
class CSmsConcat {
public:
    static constexpr std::time_t kLimitSeconds = 600;
    std::optional<SSmsDeliver> Add(const SSmsDeliver& part, std::time_t now);
    std::vector<SSmsDeliver> Expire(std::time_t now);
    bool Empty() const { return m_pending.empty(); }

private:
    struct SPending {
        std::time_t tFirst = 0;
        std::map<int, SSmsDeliver> parts;
    };
    std::map<std::tuple<std::string, int, int>, SPending> m_pending;
};

// --- numbers ---

// A number in international form with the country code ("+49", "" for none): a number with a
// leading '0' (not "00") gets the country code in place of the '0'; a national number of at
// most 11 characters without it gets the code in front; "00" becomes '+'; a number of more than
// 11 characters gets '+'. nullopt when the result has more than 15 characters.
std::optional<std::string> NormalizePhoneNumber(std::string_view number, std::string_view countryCode);

// A dial number: an optional '+' and 3..20 digits.
bool IsDialNumber(std::string_view number);
