/*
 * Converts between text and the hex PDUs a GSM modem exchanges. On the way out, BuildSubmitPdus
 * encodes the number, cuts the text into parts and turns each part into septets, packed octets and
 * then hex; SubmitPduLength gives the octet count without the centre address. On the way in,
 * DecodeSmsPdu reads the octets in their fixed order and decodes the text by its alphabet.
 * CSmsConcat holds the decoded parts of long messages between calls until Add completes them or
 * Expire drops them; the other functions keep no state.
 */
#include "phone/SmsPdu.h"

#include <algorithm>

#include "core/foundation/GsmSeptets.h"
#include "core/foundation/TextScan.h"

namespace {

// The GSM 03.38 default alphabet by code.
constexpr char32_t kReceiveAlphabet[128] = {
    U'@', U'£',  U'$', U'¥', U'è', U'é', U'ù', U'ì', U'ò', U'Ç', U'\n', U'Ø', U'ø', U'\r', U'Å', U'å', U'Δ', U'_', U'Φ',
    U'Γ', U'Λ',  U'Ω', U'Π', U'Ψ', U'Σ', U'Θ', U'Ξ', U' ', U'Æ', U'æ',  U'ß', U'É', U' ',  U'!', U'"', U'#', U'¤', U'%',
    U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/', U'0',  U'1', U'2', U'3',  U'4', U'5', U'6', U'7', U'8',
    U'9', U':',  U';', U'<', U'=', U'>', U'?', U'¡', U'A', U'B', U'C',  U'D', U'E', U'F',  U'G', U'H', U'I', U'J', U'K',
    U'L', U'M',  U'N', U'O', U'P', U'Q', U'R', U'S', U'T', U'U', U'V',  U'W', U'X', U'Y',  U'Z', U'Ä', U'Ö', U'Ñ', U'Ü',
    U'§', U'¿',  U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i',  U'j', U'k', U'l',  U'm', U'n', U'o', U'p', U'q',
    U'r', U's',  U't', U'u', U'v', U'w', U'x', U'y', U'z', U'ä', U'ö',  U'ñ', U'ü', U'à',
};

constexpr std::uint8_t kEscape = 0x1B;

// The code points of a UTF-8 text; a byte that starts no valid sequence is taken as itself.
std::vector<char32_t> CodePoints(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        // ASCII bytes (n is 1) also leave ok false and so share the branch for invalid bytes: one
        // byte in, the same value out.
        bool ok = n > 1 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k)
            ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (!ok) {
            out.push_back(b);
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. E2 82 AC gives 2, then 0x82, then 0x20AC, the euro sign.
        char32_t cp = b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The digits of semi-octets (low nibble first); 'F' ends them. 0xA..0xE are the BCD extras.
std::string SemiOctetDigits(std::span<const std::uint8_t> octets, int digits) {
    // Indexed by d - 10. 0xF has left the loop before, so the index stays within 0 to 4. The
    // caller must pass at least (digits + 1) / 2 octets, since the loop does not check the span.
    static constexpr char kExtra[] = "*#abc";
    std::string out;
    for (int i = 0; i < digits; ++i) {
        const std::uint8_t o = octets[static_cast<std::size_t>(i / 2)];
        const int d = i % 2 == 0 ? (o & 0x0F) : (o >> 4);
        if (d == 0xF)
            break;
        out += d < 10 ? static_cast<char>('0' + d) : kExtra[d - 10];
    }
    return out;
}

// Reads octets in order with bounds checks.
class CReader {
public:
    explicit CReader(std::span<const std::uint8_t> data) : m_data(data) {}
    // Byte and Take ask this first and leave the position unchanged when too little is left, so a
    // truncated PDU shows up as nullopt rather than a read past the end.
    bool Has(std::size_t n) const { return m_pos + n <= m_data.size(); }
    std::optional<std::uint8_t> Byte() {
        if (!Has(1))
            return std::nullopt;
        return m_data[m_pos++];
    }
    std::optional<std::span<const std::uint8_t>> Take(std::size_t n) {
        if (!Has(n))
            return std::nullopt;
        auto s = m_data.subspan(m_pos, n);
        m_pos += n;
        return s;
    }
    std::span<const std::uint8_t> Rest() const { return m_data.subspan(m_pos); }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
};

// An address: the number with '+' for international ones, or the text of an alphanumeric one.
std::string DecodeAddress(std::uint8_t toa, std::span<const std::uint8_t> octets, int semiOctets) {
    if ((toa & 0x70) == 0x50) { // alphanumeric, packed 7-bit
        // The length counts semi-octets of 4 bits, the text has 7 bits a character: 20 semi-octets
        // are 80 bits, so 11 characters, and the 3 spare bits are dropped by the division.
        const int septets = semiOctets * 4 / 7;
        auto text = SeptetsToUtf8(UnpackSeptets(octets, septets));
        return text;
    }
    std::string digits = SemiOctetDigits(octets, semiOctets);
    return (toa & 0x70) == 0x10 && !digits.empty() ? "+" + digits : digits;
}

enum class EAlphabet { Gsm7, Data8, Ucs2 };

// Picks how the user data is read and how its length is counted. For example, 0x00 gives Gsm7,
// 0x04 Data8 and 0x08 Ucs2 (bits 2 and 3 hold 2), while 0xF4 gives Data8. Values no test matches
// are read as Gsm7.
EAlphabet AlphabetOf(std::uint8_t dcs) {
    if ((dcs & 0xC0) == 0x00 || (dcs & 0xC0) == 0x40) { // general data coding (and auto deletion)
        switch ((dcs >> 2) & 0x3) {
        case 1:
            return EAlphabet::Data8;
        case 2:
            return EAlphabet::Ucs2;
        default:
            return EAlphabet::Gsm7;
        }
    }
    if ((dcs & 0xF0) == 0xE0)
        return EAlphabet::Ucs2;
    if ((dcs & 0xF0) == 0xF0)
        return (dcs & 0x04) ? EAlphabet::Data8 : EAlphabet::Gsm7;
    return EAlphabet::Gsm7; // message waiting groups 0xC0, 0xD0
}

std::string Ucs2ToUtf8(std::span<const std::uint8_t> octets) {
    std::string out;
    // An odd octet at the end is ignored, as it makes no full code unit.
    for (std::size_t i = 0; i + 1 < octets.size(); i += 2) {
        char32_t cp = static_cast<char32_t>(octets[i] << 8 | octets[i + 1]);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < octets.size()) {
            const char32_t low = static_cast<char32_t>(octets[i + 2] << 8 | octets[i + 3]);
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra step of 2 makes the loop pass over all four octets.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A surrogate still here had no partner; it has no valid UTF-8 form, so the replacement
        // character is stored instead.
        if (cp >= 0xD800 && cp < 0xE000)
            cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    return out;
}

// The concatenation element of a user data header (8- or 16-bit reference).
void ReadConcat(std::span<const std::uint8_t> udh, SSmsDeliver& sms) {
    std::size_t i = 0;
    while (i + 2 <= udh.size()) {
        const std::uint8_t iei = udh[i];
        const std::size_t len = udh[i + 1];
        // An element that claims more octets than the header has ends the walk; what earlier
        // elements stored in sms stays.
        if (i + 2 + len > udh.size())
            return;
        const auto* v = udh.data() + i + 2;
        // The sequence must lie in 1 to total. CSmsConcat::Add relies on this: it takes a message
        // as complete once it holds as many different sequence numbers as the total says. An
        // element that fails the test is passed over like an unknown one.
        if (iei == 0x00 && len == 3 && v[1] > 0 && v[2] > 0 && v[2] <= v[1]) {
            sms.nConcatRef = v[0];
            sms.nConcatTotal = v[1];
            sms.nConcatSeq = v[2];
        } else if (iei == 0x08 && len == 4 && v[2] > 0 && v[3] > 0 && v[3] <= v[2]) {
            sms.nConcatRef = v[0] << 8 | v[1];
            sms.nConcatTotal = v[2];
            sms.nConcatSeq = v[3];
        }
        i += 2 + len;
    }
}

} // namespace

char32_t Gsm7ReceiveChar(int code) {
    return code >= 0 && code < 128 ? kReceiveAlphabet[code] : U' ';
}

// Looks up the character that follows an escape septet; 0 means there is none, which SeptetsToUtf8
// turns into a space.
char32_t Gsm7ReceiveEscapeChar(int code) {
    static constexpr struct {
        int code;
        char32_t ch;
    } kTable[] = {{0x0A, U'\f'}, {0x14, U'^'}, {0x28, U'{'}, {0x29, U'}'}, {0x2F, U'\\'},
                  {0x3C, U'['},  {0x3D, U'~'}, {0x3E, U']'}, {0x40, U'|'}, {0x65, U'€'}};
    for (const auto& e : kTable)
        if (e.code == code)
            return e.ch;
    return 0;
}

std::vector<std::uint8_t> Utf8ToSeptets(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    for (char32_t cp : CodePoints(utf8)) {
        const int code = Gsm7SendCode(cp);
        const int escape = Gsm7EscapeCode(cp);
        // Gsm7SendCode answering '*' for some other character is taken as "not in the basic
        // alphabet", so the extension table is tried. Such a character costs two septets; one
        // without an escape code goes out as '*'.
        if (code == '*' && cp != U'*' && escape >= 0) {
            out.push_back(kEscape);
            out.push_back(static_cast<std::uint8_t>(escape));
        } else {
            out.push_back(static_cast<std::uint8_t>(code));
        }
    }
    return out;
}

std::string SeptetsToUtf8(std::span<const std::uint8_t> septets) {
    std::string out;
    for (std::size_t i = 0; i < septets.size(); ++i) {
        const int code = septets[i] & 0x7F;
        if (code == kEscape) {
            // An escape at the end, or before a code the extension table lacks, becomes a space.
            // The septet after it is not skipped then, so it is decoded on its own in the next
            // turn.
            const char32_t ch = i + 1 < septets.size() ? Gsm7ReceiveEscapeChar(septets[i + 1] & 0x7F) : 0;
            if (ch != 0) {
                AppendUtf8(out, ch);
                ++i;
            } else {
                out += ' ';
            }
            continue;
        }
        AppendUtf8(out, Gsm7ReceiveChar(code));
    }
    return out;
}

std::vector<std::uint8_t> PackSeptets(std::span<const std::uint8_t> septets, int fillBits) {
    // Rounds up to whole octets: 153 septets behind 1 fill bit are 1072 bits, so 134 octets, which
    // with a 6-octet header make 140.
    const std::size_t bits = static_cast<std::size_t>(fillBits) + septets.size() * 7;
    std::vector<std::uint8_t> out((bits + 7) / 8, 0);
    std::size_t pos = static_cast<std::size_t>(fillBits);
    for (std::uint8_t s : septets) {
        const unsigned v = s & 0x7Fu;
        out[pos / 8] = static_cast<std::uint8_t>(out[pos / 8] | (v << (pos % 8)));
        // Seven bits fit into one octet from bit 0 or 1 on; from bit 2 they spill over. At bit 7
        // the first octet takes one bit and the next one six. The size computed above covers that
        // next octet.
        if (pos % 8 > 1)
            out[pos / 8 + 1] = static_cast<std::uint8_t>(out[pos / 8 + 1] | (v >> (8 - pos % 8)));
        pos += 7;
    }
    return out;
}

// Reverses PackSeptets. The count must come from the caller, as the octets alone are ambiguous: 7
// septets fill 49 of 56 bits, and the 7 zero bits left would read as an eighth character, '@'. A
// count of 0 or less gives an empty result, and data that ends early gives the septets that were
// whole.
std::vector<std::uint8_t> UnpackSeptets(std::span<const std::uint8_t> octets, int count, int fillBits) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < count; ++i) {
        const std::size_t pos = static_cast<std::size_t>(fillBits) + static_cast<std::size_t>(i) * 7;
        if (pos / 8 >= octets.size())
            break;
        unsigned v = octets[pos / 8] >> (pos % 8);
        if (pos % 8 > 1) {
            if (pos / 8 + 1 >= octets.size())
                break;
            v |= static_cast<unsigned>(octets[pos / 8 + 1]) << (8 - pos % 8);
        }
        out.push_back(static_cast<std::uint8_t>(v & 0x7F));
    }
    return out;
}

std::string ToHex(std::span<const std::uint8_t> octets) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(octets.size() * 2);
    for (std::uint8_t o : octets) {
        out += kDigits[o >> 4];
        out += kDigits[o & 0xF];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> FromHex(std::string_view hex) {
    // Each octet needs two digits, so an odd length is refused; an empty text is accepted and
    // gives an empty vector.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]);
        const int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

// Builds length, type and swapped digit pairs as hex. For "+49171" that is 05 (digits without the
// '+', not octets), 91, then 94 71 F1, where F fills the half left over by an odd count.
std::optional<std::string> EncodeSubmitAddress(std::string_view number) {
    if (!IsDialNumber(number))
        return std::nullopt;
    const bool international = number.front() == '+';
    const std::string_view digits = international ? number.substr(1) : number;
    std::vector<std::uint8_t> octets;
    octets.push_back(static_cast<std::uint8_t>(digits.size()));
    octets.push_back(international ? 0x91 : 0x81);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int lo = digits[i] - '0';
        const int hi = i + 1 < digits.size() ? digits[i + 1] - '0' : 0xF;
        octets.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return ToHex(octets);
}

std::vector<std::string> SplitSmsText(std::string_view utf8, bool shorten) {
    // One part is returned here even for an empty text, so an empty SMS still yields a PDU; with
    // shorten set, a longer text is cut to a single part.
    if (Gsm7SeptetCount(utf8) <= kSmsSinglePartSeptets || shorten)
        return {Gsm7Truncate(utf8, kSmsSinglePartSeptets)};
    std::vector<std::string> parts;
    std::string_view rest = utf8;
    // Each part is cut from the front of what remains, which needs Gsm7Truncate to return an
    // unchanged prefix, as its byte length moves rest on. The test for an empty part prevents an
    // endless loop, and text beyond kSmsMaxParts parts is left out.
    while (!rest.empty() && static_cast<int>(parts.size()) < kSmsMaxParts) {
        std::string part = Gsm7Truncate(rest, kSmsConcatPartSeptets);
        if (part.empty())
            break;
        rest.remove_prefix(part.size());
        parts.push_back(std::move(part));
    }
    return parts;
}

std::vector<std::string> BuildSubmitPdus(std::string_view number, std::string_view utf8, bool shorten,
                                         std::uint8_t ref) {
    // A number that IsDialNumber refuses gives no PDUs at all, so the caller must treat an empty
    // result as a failure.
    const auto address = EncodeSubmitAddress(number);
    if (!address)
        return {};
    const std::vector<std::string> texts = SplitSmsText(utf8, shorten);
    const bool concat = texts.size() > 1;
    std::vector<std::string> pdus;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::vector<std::uint8_t> septets = Utf8ToSeptets(texts[i]);
        std::vector<std::uint8_t> ud;
        int udl = static_cast<int>(septets.size());
        if (concat) {
            // Header of 6 octets (length 5, element 0: reference, total, sequence): 7 septets
            // with one fill bit.
            const std::uint8_t udh[] = {
                0x05, 0x00, 0x03, ref, static_cast<std::uint8_t>(texts.size()), static_cast<std::uint8_t>(i + 1)};
            const std::vector<std::uint8_t> packed = PackSeptets(septets, 1);
            ud.assign(std::begin(udh), std::end(udh));
            ud.insert(ud.end(), packed.begin(), packed.end());
            // The user data length counts septets, and the header with its fill bit takes the room
            // of 7.
            udl += 7;
        } else {
            ud = PackSeptets(septets);
        }
        // The leading 00 is an empty centre address, which leaves the choice to the modem. The
        // next octet marks a submit, 41 with the header flag that DecodeSmsPdu tests as 0x40, 01
        // without it.
        std::string pdu = concat ? "0041" : "0001";
        pdu += "00" + *address + "0000";
        const std::uint8_t len[] = {static_cast<std::uint8_t>(udl)};
        pdu += ToHex(len) + ToHex(ud);
        pdus.push_back(std::move(pdu));
    }
    return pdus;
}

// Gives the length the modem's send command expects, which leaves out the centre address and its
// length octet: 15 octets starting with 00 give 14. A PDU shorter than its centre address claims
// gives 0.
int SubmitPduLength(std::string_view pduHex) {
    if (pduHex.size() < 2)
        return 0;
    const int sca = HexDigit(pduHex[0]) * 16 + HexDigit(pduHex[1]);
    const int total = static_cast<int>(pduHex.size() / 2);
    return sca < 0 || total < 1 + sca ? 0 : total - 1 - sca;
}

// Reads the fields strictly in order, since the position of each depends on the lengths before it.
// A field that is cut short or out of range refuses the whole PDU instead of returning a partly
// filled message.
std::optional<SSmsDeliver> DecodeSmsPdu(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    const auto bytes = FromHex(line);
    if (!bytes)
        return std::nullopt;
    CReader r(*bytes);
    SSmsDeliver sms;

    const auto scaLen = r.Byte();
    if (!scaLen || *scaLen > 12)
        return std::nullopt;
    if (*scaLen > 0) {
        const auto toa = r.Byte();
        // The centre's length counts octets and includes the type octet, hence the minus one; the
        // sender's length below counts semi-octets without it.
        const auto digits = r.Take(*scaLen - 1u);
        if (!toa || !digits)
            return std::nullopt;
        sms.strCentre = DecodeAddress(*toa, *digits, (*scaLen - 1) * 2);
    }
    const auto first = r.Byte();
    if (!first || (*first & 0x03) != 0x00) // SMS-DELIVER only
        return std::nullopt;
    const auto oaLen = r.Byte();
    const auto oaToa = r.Byte();
    if (!oaLen || !oaToa || *oaLen > 20)
        return std::nullopt;
    // An odd digit count still fills its last octet: 11 digits take 6 octets.
    const auto oa = r.Take((*oaLen + 1u) / 2);
    if (!oa)
        return std::nullopt;
    sms.strSender = DecodeAddress(*oaToa, *oa, *oaLen);
    const auto pid = r.Byte();
    const auto dcs = r.Byte();
    const auto scts = r.Take(7);
    const auto udl = r.Byte();
    if (!pid || !dcs || !scts || !udl)
        return std::nullopt;
    // The time stamp as hex text: each octet's semi-octets in the order they are sent.
    std::string stamp;
    // The seventh octet, the time zone, is read but not used. A semi-octet above 9 becomes a
    // character past '9', which FormatPduTimeStamp refuses; the message then has an empty time but
    // is still delivered.
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t o = (*scts)[static_cast<std::size_t>(i)];
        stamp += static_cast<char>('0' + (o >> 4));
        stamp += static_cast<char>('0' + (o & 0xF));
    }
    sms.strTime = FormatPduTimeStamp(stamp);

    const EAlphabet alphabet = AlphabetOf(*dcs);
    const std::span<const std::uint8_t> ud = r.Rest();
    // For 7-bit text the length counts septets, otherwise octets: 160 septets need (1120 + 7) / 8
    // = 140 octets. The check after it lets the cuts below rely on that size; extra octets at the
    // end are tolerated.
    const std::size_t udOctets = alphabet == EAlphabet::Gsm7 ? (*udl * 7u + 7u) / 8u : *udl;
    if (ud.size() < udOctets)
        return std::nullopt;
    std::size_t headerOctets = 0;
    if (*first & 0x40) {
        // The header's length octet does not count itself, hence the + 1. A header longer than the
        // user data is refused before it is cut out, as subspan does no bounds check of its own.
        if (ud.empty() || ud[0] + 1u > udOctets)
            return std::nullopt;
        headerOctets = ud[0] + 1u;
        ReadConcat(ud.subspan(1, ud[0]), sms);
    }
    switch (alphabet) {
    case EAlphabet::Gsm7: {
        // Text after a header starts on a septet border: a 6-octet header has 48 bits, which round
        // up to 7 septets, so 1 fill bit is skipped. The length includes the header's septets, so
        // they are taken off the count.
        const int headerSeptets = static_cast<int>((headerOctets * 8 + 6) / 7);
        const int fill = headerSeptets * 7 - static_cast<int>(headerOctets * 8);
        const auto septets = UnpackSeptets(ud.subspan(headerOctets), *udl - headerSeptets, fill);
        sms.strText = SeptetsToUtf8(septets);
        break;
    }
    case EAlphabet::Data8:
        // Binary data has no character set to decode, so it is handed on as hex text.
        sms.strText = ToHex(ud.subspan(headerOctets, udOctets - headerOctets));
        break;
    case EAlphabet::Ucs2:
        sms.strText = Ucs2ToUtf8(ud.subspan(headerOctets, udOctets - headerOctets));
        break;
    }
    return sms;
}

// Swaps each pair, because the PDU sends the low digit first: "42" becomes 24 and is written as
// the year 2024. Characters after the twelfth are ignored; a short or non-digit stamp gives an
// empty string.
std::string FormatPduTimeStamp(std::string_view s) {
    if (s.size() < 12)
        return {};
    char p[12];
    for (int i = 0; i < 12; i += 2) {
        p[i] = s[static_cast<std::size_t>(i + 1)];
        p[i + 1] = s[static_cast<std::size_t>(i)];
    }
    for (char c : p)
        if (c < '0' || c > '9')
            return {};
    std::string out;
    out +=
        {p[4], p[5], '.', p[2], p[3], '.', '2', '0', p[0], p[1], ' ', p[6], p[7], ':', p[8], p[9], ':', p[10], p[11]};
    return out;
}

std::optional<SSmsDeliver> CSmsConcat::Add(const SSmsDeliver& part, std::time_t now) {
    if (part.nConcatRef < 0 || part.nConcatTotal <= 1)
        return part;
    // Sender, reference and total together name a message, so two senders using the same reference
    // do not mix.
    auto key = std::make_tuple(part.strSender, part.nConcatRef, part.nConcatTotal);
    SPending& pending = m_pending[key];
    if (pending.parts.empty())
        pending.tFirst = now;
    // A part that arrives twice replaces its earlier copy and does not raise the count, so a
    // repeat cannot complete a message.
    pending.parts[part.nConcatSeq] = part;
    if (static_cast<int>(pending.parts.size()) < part.nConcatTotal)
        return std::nullopt;
    // The remaining fields, such as the time, come from the part with the highest number; the
    // texts are joined by sequence number, whatever order they arrived in.
    SSmsDeliver whole = pending.parts.rbegin()->second;
    whole.strText.clear();
    for (const auto& [seq, p] : pending.parts)
        whole.strText += p.strText;
    // Marks the result as a single SMS, which Add would pass straight through.
    whole.nConcatRef = -1;
    whole.nConcatTotal = 0;
    whole.nConcatSeq = 0;
    // The erase ends the life of pending, so it must come after the parts have been copied into
    // whole.
    m_pending.erase(key);
    return whole;
}

std::vector<SSmsDeliver> CSmsConcat::Expire(std::time_t now) {
    std::vector<SSmsDeliver> dropped;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        // Age runs from the first part received, and later parts do not extend it. The parts given
        // up are returned one by one with their own texts, so the caller can still use them.
        if (now - it->second.tFirst > kLimitSeconds) {
            for (const auto& [seq, p] : it->second.parts)
                dropped.push_back(p);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    return dropped;
}

bool IsDialNumber(std::string_view number) {
    if (!number.empty() && number.front() == '+')
        number.remove_prefix(1);
    // The limits of 3 and 20 digits apply after the '+' is taken off. EncodeSubmitAddress relies
    // on the digit test when it subtracts '0'.
    return number.size() >= 3 && number.size() <= 20 &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> NormalizePhoneNumber(std::string_view number, std::string_view countryCode) {
    std::string n(number);
    const bool plus = !n.empty() && n[0] == '+';
    const bool zeroZero = n.size() >= 2 && n[0] == '0' && n[1] == '0';
    // Adds the country code to national numbers: with "+49", "0171..." becomes "+49171...", the
    // leading zero giving way to the code. Without that zero, up to 11 characters get the code put
    // in front, and longer ones are taken to hold it already.
    if (!countryCode.empty() && !plus && !zeroZero) {
        if (!n.empty() && n[0] == '0')
            n = std::string(countryCode) + n.substr(1);
        else if (n.size() <= 11)
            n = std::string(countryCode) + n;
    }
    // Brings longer numbers to the '+' form, so a country code given as "+49", "0049" or "49"
    // leads to the same result. Numbers of up to 11 characters, such as short service numbers
    // without a country code, stay as they are.
    if (n.size() > 11) {
        if (n[0] == '0' && n[1] != '0')
            n = "+" + n.substr(1);
        else if (n[0] == '0' && n[1] == '0')
            n = "+" + n.substr(2);
        else if (n[0] != '+' && n[1] != '0')
            n = "+" + n;
    }
    // The limit counts characters, including the '+'.
    if (n.size() > 15)
        return std::nullopt;
    return n;
}
