/*
 * Copies the text byte by byte in one pass, so the '&' of an entity just written is not escaped
 * again.
 */
#include "core/foundation/MarkupEscape.h"

std::string EscapeMarkup(std::string_view text, EMarkup dialect) {
    const bool xml = dialect == EMarkup::Xml;
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += xml ? "&apos;" : "&#39;";
            break;
        default:
            // The cast keeps UTF-8 bytes from 0x80 up, which a signed char would turn negative and
            // so below 0x20.
            if (!xml || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) || c == '\t')
                out += c;
        }
    }
    return out;
}
