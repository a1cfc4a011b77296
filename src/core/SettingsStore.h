#pragma once
// The settings store: the program's registry. Hierarchical keys addressed by backslash paths
// ("Software\Brivantel\TarvelinNet\1.00\Application"), each holding named text values. Key and
// value names compare without regard to case. Opening a key for writing creates it and its
// parents. Backends: SQLite (the real store, shared safely by several processes) and memory
// (tests).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CSettingsStore {
public:
    virtual ~CSettingsStore() = default;

    virtual bool IsReadOnly() const = 0;
    // Creates the key and its parents; false when read-only or on failure.
    virtual bool CreateKey(std::string_view path) = 0;
    virtual bool KeyExists(std::string_view path) const = 0;
    // The value's text, or nothing when the key or the value is missing.
    virtual std::optional<std::string> GetValue(std::string_view path, std::string_view name) const = 0;
    // Writes the value, creating the key; false when read-only or on failure.
    virtual bool SetValue(std::string_view path, std::string_view name, std::string_view text) = 0;
    virtual bool DeleteValue(std::string_view path, std::string_view name) = 0;
    // Deletes a key with its values; fails while it has sub-keys.
    virtual bool DeleteKey(std::string_view path) = 0;
    // Names of the direct sub-keys, and the values of a key (name, text).
    virtual std::vector<std::string> EnumSubKeys(std::string_view path) const = 0;
    virtual std::vector<std::pair<std::string, std::string>> EnumValues(std::string_view path) const = 0;
};

// An in-memory store (tests).
std::unique_ptr<CSettingsStore> CreateMemorySettingsStore(bool readOnly = false);

// The SQLite store at the given file; folders are created, the file gets mode 0600. A file that
// cannot be written is opened read-only; nullptr when it cannot be opened at all.
std::unique_ptr<CSettingsStore> OpenSqliteSettingsStore(const std::string& file);

// The store the program uses (installed at start-up; tests install a memory store). Never null
// after SetSettingsStore: until then a read-only empty memory store answers.
CSettingsStore& Settings();
void SetSettingsStore(std::unique_ptr<CSettingsStore> store);
