#pragma once
// The settings tree as ".reg" text (REGEDIT4 syntax) and back: the settings export command
// writes it, and the copy of the settings for the service reads it into the machine store.
//
// Written form: the line "REGEDIT4", then for every key (the start key and every key below it,
// depth first, sub-keys sorted) an empty line, "[<root name>\<key path>]" and one line per value:
// "name"="text", or @="text" for the value without a name. In names and texts '\' and '"' are
// written as \\ and \"; a text with control characters is written as hex(1): its UTF-8 bytes
// and a closing 00, so every text comes back unchanged. Lines end with CR LF.
//
// Read form: the same, also with LF line ends, comment lines (';'), a UTF-8 byte order mark, and
// the files of the registry editor: UTF-16LE with a byte order mark and the header "Windows
// Registry Editor Version 5.00", whose hex texts are UTF-16LE. Besides texts ("..." and hex(1)),
// texts with variables (hex(2), kept as written) and numbers (dword:, hex(4), hex(b); stored as
// decimal text, the form the settings keep numbers in) are read; hex data may go on over lines
// ending in '\'. Any root name (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKCU, ...) is dropped:
// keys go to the same path in the target store. Kinds the settings cannot hold (binary data,
// lists of texts) and deletions ("[-...]", "name"=-) are refused.

#include <optional>
#include <string>
#include <string_view>

class CSettingsStore;

// The root name the settings export uses for a settings root of gTVS.hRegRoot.
const char* RegRootName(const void* hRegRoot);

// The text of the key at keyPath and everything below it; nothing when the key does not exist
// or a key name holds a line break (it could not be read back).
// With leaveOutSecrets (the settings backup) the values that hold secrets (mail login and
// password, access codes, SIM PINs) are not written; a comment line after "REGEDIT4" names them.
// An import of such a text leaves the secrets the settings have as they are.
std::optional<std::string> ExportRegText(const CSettingsStore& store, std::string_view keyPath,
                                         std::string_view rootName = "HKEY_CURRENT_USER", bool leaveOutSecrets = false);

// Writes that text to the file (through a temporary name in the same folder, mode 0600, then
// renamed). 1 on success, 0 on failure.
[[nodiscard]] int ExportRegFile(const CSettingsStore& store, const std::string& file, std::string_view keyPath,
                                std::string_view rootName = "HKEY_CURRENT_USER", bool leaveOutSecrets = false);

// Reads ".reg" text into the store, all or nothing. The whole text is checked first: on a
// malformed line nothing is written, the result is -1 and *error says which line and why.
// Otherwise the keys and values are written in one write of the store (CSettingsStore::WriteAll);
// the result is the number of values written, or -1 when the store refused a write (*error says
// so, and the settings are as they were).
int ImportRegText(CSettingsStore& store, std::string_view text, std::string* error = nullptr);
int ImportRegFile(CSettingsStore& store, const std::string& file, std::string* error = nullptr);
