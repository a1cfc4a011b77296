#pragma once
// Windows-1252 at the boundaries that need it (store header texts, generated web pages); the
// program's own texts are UTF-8.

#include <cstddef>
#include <string>

// Decodes at most maxLen bytes (stopping at a zero byte); bytes the code page leaves undefined
// become '?'.
std::string Cp1252ToUtf8(const char* p, std::size_t maxLen);
// Encodes UTF-8; characters the code page lacks become '?'.
std::string Utf8ToCp1252(const std::string& in);
// Encodes UTF-8; characters the code page lacks become HTML numeric references ("&#8364;"
// is never needed, the euro sign is in the code page; "&#9731;" for a snowman).
std::string Utf8ToCp1252Html(const std::string& in);
