/*
 * Turns the bytes the modem sends into lines, and each line into an SGsmLine with a kind and the
 * values that belong to it. CGsmLineFramer collects bytes until a line end, the length limit or,
 * when asked for, the SMS prompt. ParseGsmLine then tests the start of the line in a fixed order
 * where the first match wins, and passes what is left to Identity. Identity answers have no prefix
 * of their own, so they are told apart by the line before them, which the caller supplies as prev.
 * Parsing keeps no state between calls; what is collected so far lives in the framer.
 */
#include "phone/GsmResponse.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "phone/SmsPdu.h"

namespace {

// The length test comes first so that s[i] stays in range; an empty prev therefore matches no
// command. The casts matter because tolower is undefined for negative char values.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view StripLineEnd(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// The fields after the answer's colon, split at commas outside quotes; each field trimmed, the
// flag says whether it was quoted (quotes removed).
struct SField {
    // A view into the line given to Fields, so it must not outlive that line's buffer.
    std::string_view text;
    bool quoted = false;
};
// For +CMTI: "SM",3 this gives SM (quoted) and 3. A line without a colon gives no fields, while
// one with nothing after the colon gives one empty field, so callers check the size before
// indexing.
std::vector<SField> Fields(std::string_view line) {
    std::vector<SField> fields;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return fields;
    std::string_view rest = StripLineEnd(line.substr(colon + 1));
    while (true) {
        rest = Trim(rest);
        SField f;
        if (!rest.empty() && rest.front() == '"') {
            // Without a closing quote the rest of the line becomes the field and the loop ends.
            // Anything between a closing quote and the next comma is dropped.
            const std::size_t end = rest.find('"', 1);
            f.quoted = true;
            f.text = rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            const std::size_t comma = rest.find(',');
            fields.push_back(f);
            if (comma == std::string_view::npos)
                break;
            rest = rest.substr(comma + 1);
            continue;
        }
        const std::size_t comma = rest.find(',');
        f.text = Trim(rest.substr(0, comma));
        fields.push_back(f);
        if (comma == std::string_view::npos)
            break;
        rest = rest.substr(comma + 1);
    }
    return fields;
}

// A decimal number at the start of s (leading blanks, digits, at most 9 of them); -1 for none.
int LeadingNumber(std::string_view s) {
    // Nine digits always fit an int; further digits are ignored, not rejected. "17,99" gives 17,
    // and a sign counts as no number.
    s = Trim(s);
    int v = 0, n = 0;
    while (n < static_cast<int>(s.size()) && IsDigit(s[static_cast<std::size_t>(n)]) && n < 9)
        v = v * 10 + (s[static_cast<std::size_t>(n++)] - '0');
    return n > 0 ? v : -1;
}

// A hexadecimal number at the start of s that ends at the first other character (at most 8
// digits); nullopt-like false when there is none.
bool LeadingHex(std::string_view s, std::uint32_t& out) {
    // Eight digits fill the 32 bits, and a ninth would push the first one out. "00C3" gives 195.
    // out is written even when the result is false, then with 0.
    std::uint32_t v = 0;
    int n = 0;
    for (char c : s) {
        const int d = IsDigit(c)               ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
        if (d < 0 || n == 8)
            break;
        v = v << 4 | static_cast<std::uint32_t>(d);
        ++n;
    }
    out = v;
    return n > 0;
}

SGsmLine Kind(EGsmLine kind) {
    SGsmLine l;
    l.kind = kind;
    return l;
}

SGsmLine Registration(std::string_view line) {
    SGsmLine l = Kind(EGsmLine::Registration);
    const std::vector<SField> f = Fields(line);
    std::vector<std::string_view> quoted;
    // Quoted fields are picked out first because the count of plain numbers before them varies:
    // 2,1,"00C3","1A2B" and 1,"00C3","1A2B" give the same area and cell. Without quotes the
    // position decides: four or more fields mean two leading numbers, exactly three mean one.
    for (const SField& x : f)
        if (x.quoted)
            quoted.push_back(x.text);
    std::string_view area, cell;
    if (quoted.size() >= 2) {
        area = quoted[0];
        cell = quoted[1];
    } else if (quoted.empty() && f.size() >= 4) {
        area = f[2].text;
        cell = f[3].text;
    } else if (quoted.empty() && f.size() == 3) {
        area = f[1].text;
        cell = f[2].text;
    } else {
        return l;
    }
    l.bValid = LeadingHex(area, l.dwArea) && LeadingHex(cell, l.dwCell);
    return l;
}

SGsmLine Identity(std::string_view line, std::string_view prev) {
    const std::string_view text = StripLineEnd(line);
    SGsmLine l = Kind(EGsmLine::Other);
    // The kind stays Other unless a branch below calls this.
    auto set = [&](EGsmIdentity id, std::string value) {
        l.kind = EGsmLine::Identity;
        l.eIdentity = id;
        l.strText = std::move(value);
    };
    // The test for "at+" keeps the echo of a following command from being stored as the answer to
    // the previous one.
    if (StartsWithNoCase(prev, "at+cgmi") && !StartsWithNoCase(text, "at+")) {
        set(EGsmIdentity::Manufacturer, std::string(text.substr(0, 30)));
    } else if (StartsWithNoCase(prev, "at+cgmm") && !StartsWithNoCase(text, "at+")) {
        set(EGsmIdentity::Model, std::string(text.substr(0, 30)));
    } else if (StartsWithNoCase(prev, "at+cgmr") && !StartsWithNoCase(text, "at+")) {
        set(EGsmIdentity::Revision, "V" + std::string(text.substr(0, 5)));
    } else if (StartsWithNoCase(prev, "at+cgsn")) {
        if (text.size() >= 3 && IsDigit(text[1]) && IsDigit(text[2])) {
            std::string imei(text.substr(0, 30));
            // A digit in the 16th place replaces the 15th character, which drops a separator
            // before the last digit: "12345678901234-5" becomes "123456789012345".
            if (imei.size() >= 16 && IsDigit(imei[15])) {
                imei[14] = imei[15];
                imei.resize(15);
            }
            set(EGsmIdentity::Imei, imei);
        }
    } else if (StartsWithNoCase(prev, "at+cimi")) {
        // Text that is neither a number nor an echoed command is reported as ImsiAgain, with no
        // value. OK and ERROR never get here, since ParseGsmLine takes them first.
        if (text.size() >= 2 && IsDigit(text[0]) && IsDigit(text[1]))
            set(EGsmIdentity::Imsi, std::string(text.substr(0, 15)));
        else if (!StartsWithNoCase(text, "at+"))
            set(EGsmIdentity::ImsiAgain, {});
    }
    return l;
}

} // namespace

EFrameStatus CGsmLineFramer::Feed(std::uint8_t byte) {
    // A finished line is frozen: further bytes are dropped and the answer stays Complete.
    if (m_done)
        return EFrameStatus::Complete;
    // The ending byte is kept in the line, so the lengths ParseGsmLine tests include it. At the
    // limit the current byte ends the line whatever it is, which bounds the buffer when no line
    // end arrives.
    if (byte == '\r' || byte == '\n' || m_line.size() >= kGsmLineMax - 1) {
        m_line += static_cast<char>(byte);
        m_done = true;
        return EFrameStatus::Complete;
    }
    // Bytes outside printable ASCII become blanks instead of vanishing, so character positions
    // stay as sent.
    m_line += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : ' ';
    // The prompt comes without a line end and would otherwise wait for more bytes. It can match
    // only as the first two characters of a line.
    if (m_prompt && m_line == "> ") {
        m_done = true;
        return EFrameStatus::Complete;
    }
    return EFrameStatus::NeedMore;
}

std::span<const SFramerEntry> GsmFramers() {
    // Static storage keeps the returned span valid after the call; each call of an entry's
    // function makes a new framer owned by the caller.
    static const SFramerEntry kEntries[] = {
        {"gsm", [] { return std::unique_ptr<IFramer>(new CGsmLineFramer(false)); }},
        {"gsm-prompt", [] { return std::unique_ptr<IFramer>(new CGsmLineFramer(true)); }},
    };
    return kEntries;
}

// Brings a caller number to the "+" form where it can be recognised as international:
// "004915112345" gives "+4915112345", and "4915112345678" gets a "+" because it has more than 10
// digits and no leading 0. "015112345678" stays as it is. Reading stops at the first non-digit,
// and a field without digits gives an empty string.
std::string ClipCallerNumber(std::string_view f) {
    f = Trim(f);
    std::string digits;
    const bool plus = !f.empty() && f.front() == '+';
    for (char c : plus ? f.substr(1) : f) {
        if (!IsDigit(c))
            break;
        digits += c;
    }
    std::string out;
    if (digits.empty())
        return out;
    if (plus)
        out = "+" + digits;
    else if (digits.size() >= 2 && digits[0] == '0' && digits[1] == '0')
        out = "+" + digits.substr(2);
    else if (digits[0] != '0' && digits.size() > 10)
        out = "+" + digits;
    else
        out = digits;
    return out.substr(0, 31);
}

bool IsCommandSmsText(std::string_view text) {
    return StartsWithNoCase(text, "TLN") || StartsWithNoCase(text, "#B#TLN");
}

std::string PreviousLineText(std::string_view line) {
    return std::string(StripLineEnd(line).substr(0, 30));
}

// The order of the tests is part of the logic: several prefixes overlap, and Identity must come
// last because it accepts nearly any text after an identity command.
SGsmLine ParseGsmLine(std::string_view line, std::string_view prev) {
    const std::size_t count = line.size();
    if (line == "> ")
        return Kind(EGsmLine::Prompt);
    if (StartsWithNoCase(line, "+CBC")) {
        SGsmLine l = Kind(EGsmLine::Battery);
        const auto f = Fields(line);
        // The charge is the second field: "+CBC: 0,85" gives 85. Without a number there the line
        // is ignored, so -1 is never reported as a battery level.
        l.nValue = f.size() >= 2 ? LeadingNumber(f[1].text) : -1;
        if (l.nValue < 0)
            l.kind = EGsmLine::Ignored;
        return l;
    }
    // The length counts the line end: "+CSQ: 5,0" has 10 characters with it and "+CSQ: 17,99" has
    // 12. Other +CSQ lengths are ignored by the next test.
    if ((StartsWithNoCase(line, "+CSQ") && count >= 10 && count <= 12) || StartsWithNoCase(line, "^RSSI:")) {
        SGsmLine l = Kind(EGsmLine::Signal);
        const std::size_t colon = line.find(':');
        l.nValue = LeadingNumber(line.substr(colon + 1));
        if (l.nValue < 0)
            l.kind = EGsmLine::Ignored;
        return l;
    }
    if (StartsWithNoCase(line, "+CSQ"))
        return Kind(EGsmLine::Ignored);
    if (StartsWithNoCase(line, "+COPS")) {
        const std::size_t q1 = line.find('"');
        if (q1 == std::string_view::npos)
            return Kind(EGsmLine::Ignored);
        const std::size_t q2 = line.find('"', q1 + 1);
        SGsmLine l = Kind(EGsmLine::Operator);
        l.strText = std::string(line.substr(q1 + 1, q2 == std::string_view::npos ? 30 : q2 - q1 - 1)).substr(0, 30);
        return l;
    }
    if (StartsWithNoCase(line, "+CMGS")) {
        SGsmLine l = Kind(EGsmLine::SmsSent);
        const auto f = Fields(line);
        // A confirmation without a readable number still counts as SmsSent, with -1 as its value.
        l.nValue = f.empty() ? -1 : LeadingNumber(f[0].text);
        return l;
    }
    for (std::string_view p : {"+CMGC", "+CMGF", "+CNMI", "+CMGR", "+CMGL"})
        if (StartsWithNoCase(line, p))
            return Kind(EGsmLine::Ignored);
    if (StartsWithNoCase(line, "+CMTI")) {
        const auto f = Fields(line);
        if (f.size() < 2)
            return Kind(EGsmLine::Ignored);
        SGsmLine l = Kind(EGsmLine::NewSms);
        // The storage index must lie in 0..9999, otherwise the message is not announced at all. An
        // unknown storage name only leaves strText empty.
        l.nValue = LeadingNumber(f[1].text);
        if (l.nValue < 0 || l.nValue > 9999)
            return Kind(EGsmLine::Ignored);
        std::string storage(f[0].text.substr(0, 2));
        for (char& c : storage)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        l.strText = storage == "ME" || storage == "MT" || storage == "SM" ? storage : "";
        return l;
    }
    if (StartsWithNoCase(line, "+CPAS"))
        return Kind(EGsmLine::Ignored);
    if (StartsWithNoCase(line, "+CLIP")) {
        SGsmLine l = Kind(EGsmLine::IncomingCall);
        const auto f = Fields(line);
        // A call with a withheld number is still an IncomingCall, with an empty text.
        l.strText = f.empty() ? "" : ClipCallerNumber(f[0].text);
        return l;
    }
    if (StartsWithNoCase(line, "+CRING"))
        return Kind(EGsmLine::Ring);
    if (StartsWithNoCase(line, "+CREG"))
        return Registration(line);
    if (StartsWithNoCase(line, "+CBM"))
        return Kind(EGsmLine::Ignored);
    if (StartsWithNoCase(line, "+CMS ER")) {
        SGsmLine l = Kind(EGsmLine::SmsError);
        // The length goes into the text and includes the line end: "+CMS ERROR: 500" gives "...16
        // +CMS ERROR: 500".
        std::string text = "..." + std::to_string(count) + " " + std::string(StripLineEnd(line));
        l.strText = text.substr(0, 30);
        return l;
    }
    for (std::string_view p : {"+CSCB", "+CSMS", "+CPIN", "^SRTC", "+CRMP"})
        if (StartsWithNoCase(line, p))
            return Kind(EGsmLine::Ignored);
    // Must come before the PDU test below, which would also take a long line starting with "00".
    if (StartsWithNoCase(line, "001000DD")) {
        SGsmLine l = Kind(EGsmLine::CellPosition);
        // Twelve characters are skipped and the next 24 hex digits are unpacked as 7-bit
        // characters; the length test keeps substr in range. Unless this yields exactly 12 digits,
        // strText stays empty.
        if (line.size() >= 12 + 24) {
            if (const auto octets = FromHex(line.substr(12, 24))) {
                const auto septets = UnpackSeptets(*octets, 12);
                std::string pos;
                for (std::uint8_t s : septets)
                    pos += static_cast<char>(s);
                if (pos.size() == 12 && std::all_of(pos.begin(), pos.end(), IsDigit))
                    l.strText = pos;
            }
        }
        return l;
    }
    // The first octet of a PDU is the length of the service centre address, including its type
    // octet 91. 08 leaves seven octets, up to 14 digits; 07 leaves six, up to 12.
    if (StartsWithNoCase(line, "0891")) {
        SGsmLine l = Kind(EGsmLine::SmsPduCentre14);
        l.strText = std::string(StripLineEnd(line));
        return l;
    }
    // "00" means a PDU without a centre address. The length test keeps short answers that begin
    // with 00, such as a serial number, from being taken for one.
    if (StartsWithNoCase(line, "0791") || StartsWithNoCase(line, "0691") || StartsWithNoCase(line, "040") ||
        (StartsWithNoCase(line, "00") && count > 30)) {
        SGsmLine l = Kind(EGsmLine::SmsPdu);
        l.strText = std::string(StripLineEnd(line));
        return l;
    }
    if (StartsWithNoCase(line, "ERROR"))
        return Kind(EGsmLine::Error);
    // Messages about the end or failure of a call share the kind Ring with the ring itself, so the
    // kind alone does not say that a call is coming in.
    for (std::string_view p : {"RING", "NO CARRIER", "NO DIALTONE", "BUSY", "NO ANSWER"})
        if (StartsWithNoCase(line, p))
            return Kind(EGsmLine::Ring);
    if (StartsWithNoCase(line, "OK"))
        return Kind(EGsmLine::Ok);
    // The LF left over from a CR LF pair arrives as a line of its own and ends here.
    if (line.empty() || line.front() == '\r' || line.front() == '\n')
        return Kind(EGsmLine::Ignored);
    return Identity(line, prev);
}
