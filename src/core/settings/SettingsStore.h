#pragma once
// The settings store: the program's registry. Hierarchical keys addressed by backslash paths
// ("Software\Brivantel\TarvelinNet\1.00\Application"), each holding named text values. Key and
// value names compare without regard to case (ASCII letters, as the key texts are). Empty path
// parts are ignored ("A\\B\" is "A\B"); the empty path is the root key, which always exists.
// Opening a key for writing creates it and its parents. Backends: SQLite (the real store,
// shared safely by several processes) and memory (tests). Every call is safe from any thread.
//
// The SQLite store keeps what it read and wrote in memory and answers reads from there while
// no other connection to the file (another process) has changed it since; the first read after
// such a change reads the file again.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CSettingsStore {
public:
    virtual ~CSettingsStore() = default;

    virtual bool IsReadOnly() const = 0;
    // Creates the key and its parents; true also when it exists. False when read-only or on failure.
    virtual bool CreateKey(std::string_view path) = 0;
    virtual bool KeyExists(std::string_view path) const = 0;
    // The value's text, or nothing when the key or the value is missing.
    virtual std::optional<std::string> GetValue(std::string_view path, std::string_view name) const = 0;
    // Writes the value, creating the key; false when read-only or on failure.
    virtual bool SetValue(std::string_view path, std::string_view name, std::string_view text) = 0;
    // False when the value (or its key) does not exist, when read-only or on failure.
    virtual bool DeleteValue(std::string_view path, std::string_view name) = 0;
    // Deletes a key with its values; fails while it has sub-keys, for the root and when missing.
    virtual bool DeleteKey(std::string_view path) = 0;
    // Names of the direct sub-keys, and the values of a key (name, text), both sorted by name
    // without regard to case. Names keep the case they were created with.
    virtual std::vector<std::string> EnumSubKeys(std::string_view path) const = 0;
    virtual std::vector<std::pair<std::string, std::string>> EnumValues(std::string_view path) const = 0;

    // Runs body as one write: the writes it makes through this store take effect together, or,
    // when body returns false or the store cannot commit, none of them. Other threads' calls wait
    // until it ends. False when body returned false or the writes were undone; false at once when
    // read-only.
    virtual bool WriteAll(const std::function<bool()>& body) = 0;
};

// An in-memory store (tests).
std::unique_ptr<CSettingsStore> CreateMemorySettingsStore(bool readOnly = false);

// The SQLite store at the given file; folders are created (mode 0700) and a new file gets the
// mode 0600. A file that cannot be written is opened read-only (as is any file when readOnly is
// true); nullptr when it cannot be opened at all.
std::unique_ptr<CSettingsStore> OpenSqliteSettingsStore(const std::string& file, bool readOnly = false);

// The error of this thread's last failed store call, errno style: EACCES for a refused write
// (read-only store), EBUSY when another process held the store too long, ENOENT for a missing
// key or value, ENOSPC, EIO for other failures; 0 after a call that succeeded.
int SettingsErrorCode();

// The normalised form of a key path: parts separated by one backslash, no leading or trailing
// backslash.
std::string NormaliseKeyPath(std::string_view path);

// The store the program uses (installed at start-up; tests install a memory store). Never null
// after SetSettingsStore: until then a read-only empty memory store answers. Install a store
// only while no other thread uses the settings: the store it replaces is destroyed.
CSettingsStore& Settings();
void SetSettingsStore(std::unique_ptr<CSettingsStore> store);

// Where the program keeps its settings.
enum class ESettingsScope { User, Machine };

// The store file of a scope: the user scope is $XDG_CONFIG_HOME/Brivantel/TarvelinNet/settings.db
// ($XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config, else the account's home
// folder); the machine scope is <machineDir>/settings.db.
std::string SettingsFilePath(ESettingsScope scope, const std::string& machineDir = "/var/lib/tarvelinnet");

// The scope a process uses: the machine scope for the service when it runs as a system service
// (the machine folder exists and the process may write to it, as the service unit's state
// directory is), otherwise the user scope, which the desktop program always uses.
ESettingsScope ChooseSettingsScope(bool service, const std::string& machineDir = "/var/lib/tarvelinnet");

// Opens the store of the chosen scope, installs it as Settings() and fixes the settings root in
// gTVS (hRegRoot, dwRegAccess, szRegBase). A store that cannot be written is opened read-only;
// when it cannot be opened at all an empty read-only memory store is installed. Returns the
// scope's file, or "" when no file could be opened.
std::string OpenProgramSettings(bool service, const std::string& machineDir = "/var/lib/tarvelinnet");
