#pragma once
// Escaping text for HTML pages and XML documents: one writer of the five special characters,
// with the two dialects' differences (the apostrophe's entity, control characters) as a choice.

#include <string>
#include <string_view>

enum class EMarkup {
    Html, // ' as "&#39;"; every other character as it is
    Xml,  // ' as "&apos;"; control characters other than TAB (and DEL) dropped
};

// `text` with & < > " ' written as entities for the given dialect.
std::string EscapeMarkup(std::string_view text, EMarkup dialect);

// Escaping for HTML text and attribute values.
inline std::string HtmlEscape(std::string_view text) {
    return EscapeMarkup(text, EMarkup::Html);
}

// Text with XML's five special characters escaped and control characters (other than TAB)
// dropped.
inline std::string XmlEscape(std::string_view text) {
    return EscapeMarkup(text, EMarkup::Xml);
}
