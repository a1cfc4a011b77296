#pragma once
// Names and keys the exported pages carry: names built from row texts, the leading number of a
// text, and the key of the list page's switching links. The web server reads them too.

#include <string>
#include <string_view>

// Reads a signed decimal number from the leading characters (sign, digits; anything after the
// digits is ignored; no digits give 0), saturating at the range of long long.
long long LeadingNumber(std::string_view text);

// Characters kept in names built from row texts: [A-Za-z0-9._-] for file names, [A-Za-z0-9_-]
// for class names; every other byte becomes '_'.
std::string SafeFileName(std::string_view text);
std::string SafeClassName(std::string_view text);

// The key of the switching links of the list page ("K=" in "/tarvelin.set?"): 32 random hex
// digits made once per process. Empty when no random bytes could be had (switching then needs a
// configured access code).
const std::string& WebSetToken();
