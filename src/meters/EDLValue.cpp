#include "meters/EDLValue.h"

#include <charconv>
#include <string>

namespace {

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Power units are scaled to W, VA and var; their energy forms, tested first, stay as they are.
double UnitFactor(std::string_view text) {
    if (Contains(text, "kWh"))
        return 1.0;
    if (Contains(text, "kW"))
        return 1000.0;
    if (Contains(text, "kVAh"))
        return 1.0;
    if (Contains(text, "kVA"))
        return 1000.0;
    if (Contains(text, "kvarh"))
        return 1.0;
    if (Contains(text, "kvar"))
        return 1000.0;
    return 1.0;
}

} // namespace

int ParseEDLValue(std::string_view text, double& value) {
    if (text.empty())
        return 0;

    // Work on a copy with the first separator turned into '.', so the number reads the same in
    // every locale and the caller's text stays as received.
    std::string number(text);
    const std::size_t separator = number.find_first_of(".,");
    if (separator != std::string::npos)
        number[separator] = '.';

    std::size_t start = number.find_first_not_of(" \t");
    if (start == std::string::npos)
        start = number.size();
    bool negative = false;
    if (start < number.size() && (number[start] == '+' || number[start] == '-')) {
        negative = number[start] == '-';
        ++start;
    }

    // A text without a number reads as 0, and the check below looks at its first character.
    double parsed = 0.0;
    std::size_t end = 0;
    const char* first = number.data() + start;
    const char* last = number.data() + number.size();
    if (first < last && *first != '-' && *first != '+') {
        const auto result = std::from_chars(first, last, parsed, std::chars_format::fixed);
        if (result.ec == std::errc())
            end = static_cast<std::size_t>(result.ptr - number.data());
        else
            parsed = 0.0;
    }
    value = negative ? -parsed : parsed;

    const char behind = end < number.size() ? number[end] : '\0';
    if (behind != '*' && behind != ')' && behind != ',')
        return -1;

    value *= UnitFactor(text);
    return static_cast<int>(separator != std::string::npos ? separator : end);
}
