#pragma once
// The settings helpers every subsystem calls: values addressed by a key kind (a CATEGORYTYPE
// code, or a negative kind for the other sections), an optional sub-key (a grid row's key) and
// an index, so callers never build key paths themselves. Paths are the registry paths below the
// base key gTVS.szRegBase.

#include <string>

#include "core/GlobalState.h"

// The key path of a kind, or "" when the kind has no path (in that form).
std::string GetRegKeyName(int kind, const char* subKey = nullptr, int n = 0);

// Reads a value as a decimal number; -1 when the key or value is missing. Value name: the given
// name when not empty, else "Init" for index -3, else for kind 37 with index 1 the text passed in
// *text followed by "02", else index + 1 as two digits ("01" for index 0). With text given, the
// value's text is copied into it (at most 259 characters) and the result is 0.
int GetRegIntValue(int kind, const char* name, const char* subKey, int index = 0, int adapterIndex = 0,
                   std::string* text = nullptr);

// As GetRegIntValue, read as hexadecimal text; a missing key or value gives 0xFFFFFFFF.
dword GetRegHexValue(int kind, const char* name, const char* subKey, int index = 0, int adapterIndex = 0,
                     std::string* text = nullptr);

// Writes a value as decimal text ("%d") or hexadecimal text ("%06X"); returns 1 on success, 0
// on failure (the user is told through the message hook). Kind -202 never writes a negative value.
int SetRegIntValue(int kind, const char* name, const char* subKey, int value, int adapterIndex = 0);
int SetRegHexValue(int kind, const char* name, const char* subKey, dword value, int adapterIndex = 0);

// Writes a text value (row cells and other texts); 1 on success, 0 on failure.
int SetRegTextValue(int kind, const char* name, const char* subKey, const std::string& value, int adapterIndex = 0);
