/*
 * Cuts readout text into tokens and reads the numbers inside their brackets. A token is first
 * split off, then its value text is taken from behind '(', and the number readers stop by
 * themselves at the first character that does not belong to the number. Tokens and value texts are
 * views into the caller's text, which must outlive them.
 */
#include "meters/EDLText.h"

#include <charconv>
#include <climits>
#include <string>

// Each pass jumps from a token's end to the next non-delimiter, so ":a::b:" cut at ':' gives "a"
// and "b".
std::vector<std::string_view> SplitEDLTokens(std::string_view text, std::string_view delimiters) {
    std::vector<std::string_view> tokens;
    std::size_t pos = text.find_first_not_of(delimiters);
    while (pos != std::string_view::npos) {
        const std::size_t end = text.find_first_of(delimiters, pos);
        tokens.push_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        pos = end == std::string_view::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return tokens;
}

// The closing bracket stays in the result: "1.8.0(12.5*kWh)" gives "12.5*kWh)".
std::string_view EDLValueText(std::string_view token) {
    const std::size_t open = token.find('(');
    return open == std::string_view::npos ? std::string_view() : token.substr(open + 1);
}

bool IsEDLValueClosed(std::string_view token) {
    const std::size_t open = token.find('(');
    const std::size_t close = token.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    const std::string_view tail = token.substr(close + 1);
    const std::size_t lineEnd = tail.find_first_not_of("\r\n");
    if (lineEnd == std::string_view::npos)
        return true;
    if (lineEnd == 0)
        return false; // something other than the line end right behind ')'
    const std::string_view next = tail.substr(lineEnd);
    if (next.front() == '!')
        return true;
    // Text cut at ':' leaves the next line's prefix on this token: ")\r\n1-0" passes with three
    // characters, a longer rest does not.
    return next.size() <= 3 && next.find_first_of("\r\n") == std::string_view::npos;
}

double ReadEDLNumber(std::string_view text) {
    std::string number(text.substr(0, text.find_first_of(")*\r\n")));
    // Only the first separator is changed, so "1.234,5" stops at the comma and reads as 1.234.
    const std::size_t separator = number.find_first_of(".,");
    if (separator != std::string::npos)
        number[separator] = '.';
    std::size_t start = number.find_first_not_of(" \t");
    if (start == std::string::npos)
        return 0.0;
    bool negative = false;
    // from_chars takes no leading '+', so the sign is read by hand.
    if (number[start] == '+' || number[start] == '-') {
        negative = number[start] == '-';
        ++start;
    }
    double value = 0.0;
    // A second sign is refused here, as from_chars would accept the minus in "--5".
    if (start >= number.size() || number[start] == '+' || number[start] == '-')
        return 0.0;
    // The fixed format leaves exponents unread: "1e5" gives 1.
    const auto result =
        std::from_chars(number.data() + start, number.data() + number.size(), value, std::chars_format::fixed);
    if (result.ec != std::errc())
        return 0.0;
    return negative ? -value : value;
}

long ReadEDLHex(std::string_view text) {
    std::size_t pos = text.find_first_not_of(" \t");
    if (pos == std::string_view::npos)
        return 0;
    bool negative = false;
    if (text[pos] == '+' || text[pos] == '-') {
        negative = text[pos] == '-';
        ++pos;
    }
    if (text.substr(pos, 2) == "0x" || text.substr(pos, 2) == "0X")
        pos += 2;
    long value = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // Tested before multiplying, so the value cannot overflow; once at LONG_MAX it stays
        // there. "079E" runs through 0, 7, 121 and 1950.
        value = value > (LONG_MAX - digit) / 16 ? LONG_MAX : value * 16 + digit;
    }
    return negative ? -value : value;
}
