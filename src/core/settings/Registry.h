#pragma once
// The settings helpers every subsystem calls: values addressed by a key kind (a CATEGORYTYPE
// code, or a negative kind for the other sections), an optional sub-key (a grid row's key) and
// an index, so callers never build key paths themselves. Paths are the registry paths below the
// base key gTVS.szRegBase (the built-in "Software\Brivantel\TarvelinNet\1.00" while it is
// empty). Every value is stored as text. The helpers keep no state; any thread may call them.
//
// Names that come from outside (meter ids, adapter ids, USB serial texts) are escaped with
// EscapeRegName() on their way into a path or a value name, so they can never reach another
// key. The helpers below do that for the sub-key, the adapter id and the value name.

#include <string>
#include <string_view>

#include "core/foundation/GlobalState.h"

// Key kinds of the sections that are no category of root rows (those use their CAT_ code).
enum ERegSection : int {
    REG_USB_ADAPTER = -100, // "Tarvelin\<id of a USB 1-Wire adapter>"
    REG_COLUMNS = -2,       // "Columns\<nn>"
    REG_GRAPH = -8,         // "Graph"
    REG_CUSTOM_COLORS = -9, // "Application\CustomColors"
    REG_APPLICATION = -10,  // "Application"
    REG_GL_GRAPH = -11,     // "GL_Graph"
    REG_3D_GRAPH = -12,     // "3D_Graph"
    REG_3D_METER = -13,     // "3D_Meter"
    REG_PORTS = -202,       // "Application\Ports"
};

// The settings root in gTVS.hRegRoot and the access mask in gTVS.dwRegAccess, with the values
// the program's traces and the settings export know.
inline void* const HKEY_CURRENT_USER_ROOT = reinterpret_cast<void*>(0x80000001u);
inline void* const HKEY_LOCAL_MACHINE_ROOT = reinterpret_cast<void*>(0x80000002u);
constexpr dword KEY_READ_ACCESS = 0x20019;
constexpr dword KEY_ALL_ACCESS_MASK = 0xF003F;

// A name that came from outside, made safe as one key or value name: '\' and the control
// characters (below 0x20, and 0x7F) become "%XX" (two upper-case hex digits). Other text is
// kept as it is, so names without those characters are unchanged and escaping twice changes
// nothing more.
std::string EscapeRegName(std::string_view name);

// The key path of a kind, or "" when the kind has no path in that form (an unknown kind, a
// kind without a sub-key form called with a sub-key, an adapter index outside its table). A
// null or empty sub-key means none.
std::string GetRegKeyName(int kind, const char* subKey = nullptr, int n = 0);

// Reads a value as a decimal number (leading blanks, an optional sign and the leading digits:
// "12abc" reads 12, "" reads 0); -1 when the key or value is missing. Value name: the given
// name when not empty, else "Init" for index -3, else for kind 37 with index 1 the text passed
// in *text followed by "02", else index + 1 as two digits ("01" for index 0). The key is
// created when missing and the store can be written. With text given, the value's text is
// copied into it (at most 259 characters) and the result is 0; *text is cleared first.
int GetRegIntValue(int kind, const char* name, const char* subKey, int index = 0, int adapterIndex = 0,
                   std::string* text = nullptr);

// As GetRegIntValue, read as hexadecimal text; a missing key or value gives 0xFFFFFFFF. The
// value name is the given name or index + 1 as two digits.
dword GetRegHexValue(int kind, const char* name, const char* subKey, int index = 0, int adapterIndex = 0,
                     std::string* text = nullptr);

// Writes a value as decimal text ("%d") or hexadecimal text ("%06X"); returns 1 on success, 0
// on failure (the user is told through NotifyUser, never with a dialog from the calling
// thread). Kind -202 never writes a negative value: the call returns 0 at once and tells
// nobody. A null or empty name writes the index-1 name "01".
int SetRegIntValue(int kind, const char* name, const char* subKey, int value, int adapterIndex = 0);
int SetRegHexValue(int kind, const char* name, const char* subKey, dword value, int adapterIndex = 0);

// Writes a text value (row cells and other texts); 1 on success, 0 on failure (told as above).
int SetRegTextValue(int kind, const char* name, const char* subKey, const std::string& value, int adapterIndex = 0);

// The number rules of the readers, for callers that read texts themselves: leading blanks, an
// optional sign, the leading digits (clamped to the int range); no digits give 0.
int RegTextToInt(std::string_view text);
// Leading blanks, an optional "0x", the leading hex digits (0xFFFFFFFF when they need more than
// 32 bits); no digits give 0.
dword RegTextToHex(std::string_view text);
