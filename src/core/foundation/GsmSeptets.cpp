#include "core/foundation/GsmSeptets.h"

namespace {

// Characters of the codes 0..127 that differ from their own code (0 = the code's own ASCII
// character; the table below is searched in code order, so '$' finds code 2 before 36).
constexpr char32_t kSendAlphabet[128] = {
    U'@', U'£',  U'$', U'¥', U'è', U'é', U'ù', U'ì', U'ò', U'Ç', U'\n', U'Ø', U'ø', U'\r', U'Å', U'å', U'·', U'_', U'·',
    U'·', U'·',  U'·', U'·', U'·', U'·', U'·', U'·', U'·', U'Æ', U'æ',  U'ß', U'É', U' ',  U'!', U'"', U'#', U'$', U'%',
    U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/', U'0',  U'1', U'2', U'3',  U'4', U'5', U'6', U'7', U'8',
    U'9', U':',  U';', U'<', U'=', U'>', U'?', U'¡', U'A', U'B', U'C',  U'D', U'E', U'F',  U'G', U'H', U'I', U'J', U'K',
    U'L', U'M',  U'N', U'O', U'P', U'Q', U'R', U'S', U'T', U'U', U'V',  U'W', U'X', U'Y',  U'Z', U'Ä', U'Ö', U'Ñ', U'Ü',
    U'§', U'¿',  U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i',  U'j', U'k', U'l',  U'm', U'n', U'o', U'p', U'q',
    U'r', U's',  U't', U'u', U'v', U'w', U'x', U'y', U'z', U'ä', U'ö',  U'ñ', U'ü', U'à',
};

// The escape table: the character and the code that follows 0x1B.
struct SEscape {
    char32_t ch;
    int code;
};
constexpr SEscape kEscapes[] = {
    {U'^', 0x14}, {U'{', 0x28}, {U'}', 0x29}, {U'\\', 0x2F}, {U'[', 0x3C},
    {U'~', 0x3D}, {U']', 0x3E}, {U'|', 0x40}, {U'€', 0x65},
};

// Length of the UTF-8 character at text[i] (1 for a byte that starts no valid sequence).
std::size_t CharLength(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (n == 1 || i + n > text.size())
        return 1;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
            return 1;
    return n;
}

// The code point of the character at text[i] of length n (the byte itself for length 1).
char32_t CodePoint(std::string_view text, std::size_t i, std::size_t n) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (n == 1)
        return b;
    char32_t cp = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return cp;
}

} // namespace

int Gsm7SendCode(char32_t ch) {
    for (int code = 0; code < 128; ++code)
        if (kSendAlphabet[code] == ch)
            return code;
    return '*';
}

int Gsm7EscapeCode(char32_t ch) {
    for (const SEscape& e : kEscapes)
        if (e.ch == ch)
            return e.code;
    return -1;
}

int Gsm7CharSeptets(char32_t ch) {
    return Gsm7SendCode(ch) == '*' && ch != U'*' && Gsm7EscapeCode(ch) >= 0 ? 2 : 1;
}

int Gsm7SeptetCount(std::string_view utf8) {
    int count = 0;
    for (std::size_t i = 0, n = 0; i < utf8.size(); i += n) {
        n = CharLength(utf8, i);
        count += Gsm7CharSeptets(CodePoint(utf8, i, n));
    }
    return count;
}

std::string Gsm7Truncate(std::string_view utf8, int maxSeptets) {
    std::size_t i = 0;
    for (int count = 0; i < utf8.size();) {
        const std::size_t n = CharLength(utf8, i);
        const int septets = Gsm7CharSeptets(CodePoint(utf8, i, n));
        if (count + septets > maxSeptets)
            break;
        count += septets;
        i += n;
    }
    return std::string(utf8.substr(0, i));
}
