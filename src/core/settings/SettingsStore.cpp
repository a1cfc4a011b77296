#include "core/settings/SettingsStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"

namespace {

thread_local int t_lastError = 0;

bool Fail(int error) {
    t_lastError = error;
    return false;
}

bool Succeed() {
    t_lastError = 0;
    return true;
}

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive order of names, folding ASCII letters only, as SQLite's NOCASE does, so
// both backends treat every name alike.
struct CLessNoCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char x = static_cast<unsigned char>(FoldAscii(a[i]));
            const unsigned char y = static_cast<unsigned char>(FoldAscii(b[i]));
            if (x != y)
                return x < y;
        }
        return a.size() < b.size();
    }
};

// Splits a normalised path into (parent, last part).
std::pair<std::string, std::string> SplitLast(const std::string& path) {
    const std::size_t pos = path.rfind('\\');
    if (pos == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, pos), path.substr(pos + 1)};
}

// The path and every ancestor below the root, outermost first.
std::vector<std::string> PathChain(const std::string& path) {
    std::vector<std::string> chain;
    for (std::size_t pos = path.find('\\'); pos != std::string::npos; pos = path.find('\\', pos + 1))
        chain.push_back(path.substr(0, pos));
    if (!path.empty())
        chain.push_back(path);
    return chain;
}

// ---------------------------------------------------------------- memory backend

class CMemorySettingsStore final : public CSettingsStore {
public:
    explicit CMemorySettingsStore(bool readOnly) : m_readOnly(readOnly) { m_keys[""]; }

    bool IsReadOnly() const override { return m_readOnly; }

    bool CreateKey(std::string_view path) override {
        if (m_readOnly)
            return Fail(EACCES);
        std::lock_guard lock(m_mutex);
        CreateLocked(NormaliseKeyPath(path));
        return Succeed();
    }

    bool KeyExists(std::string_view path) const override {
        std::lock_guard lock(m_mutex);
        return m_keys.count(NormaliseKeyPath(path)) != 0;
    }

    std::optional<std::string> GetValue(std::string_view path, std::string_view name) const override {
        std::lock_guard lock(m_mutex);
        const auto key = m_keys.find(NormaliseKeyPath(path));
        if (key == m_keys.end()) {
            Fail(ENOENT);
            return std::nullopt;
        }
        const auto value = key->second.values.find(name);
        if (value == key->second.values.end()) {
            Fail(ENOENT);
            return std::nullopt;
        }
        Succeed();
        return value->second.second;
    }

    bool SetValue(std::string_view path, std::string_view name, std::string_view text) override {
        if (m_readOnly)
            return Fail(EACCES);
        std::lock_guard lock(m_mutex);
        SKey& key = CreateLocked(NormaliseKeyPath(path));
        auto it = key.values.find(name);
        if (it == key.values.end())
            key.values.emplace(std::string(name), std::pair(std::string(name), std::string(text)));
        else
            it->second.second = std::string(text); // the name keeps the case it was created with
        return Succeed();
    }

    bool DeleteValue(std::string_view path, std::string_view name) override {
        if (m_readOnly)
            return Fail(EACCES);
        std::lock_guard lock(m_mutex);
        const auto key = m_keys.find(NormaliseKeyPath(path));
        if (key == m_keys.end())
            return Fail(ENOENT);
        const auto value = key->second.values.find(name);
        if (value == key->second.values.end())
            return Fail(ENOENT);
        key->second.values.erase(value);
        return Succeed();
    }

    bool DeleteKey(std::string_view path) override {
        if (m_readOnly)
            return Fail(EACCES);
        std::lock_guard lock(m_mutex);
        const std::string p = NormaliseKeyPath(path);
        if (p.empty())
            return Fail(EACCES);
        const auto key = m_keys.find(p);
        if (key == m_keys.end())
            return Fail(ENOENT);
        if (HasChildren(p))
            return Fail(ENOTEMPTY);
        m_keys.erase(key);
        return Succeed();
    }

    std::vector<std::string> EnumSubKeys(std::string_view path) const override {
        std::lock_guard lock(m_mutex);
        const std::string p = NormaliseKeyPath(path);
        std::vector<std::string> names;
        for (const auto& [keyPath, key] : m_keys)
            if (!keyPath.empty() && IsChildOf(keyPath, p))
                names.push_back(key.name);
        return names; // the map's order is already case-insensitive
    }

    std::vector<std::pair<std::string, std::string>> EnumValues(std::string_view path) const override {
        std::lock_guard lock(m_mutex);
        std::vector<std::pair<std::string, std::string>> values;
        const auto key = m_keys.find(NormaliseKeyPath(path));
        if (key != m_keys.end())
            for (const auto& [folded, value] : key->second.values)
                values.push_back(value);
        return values;
    }

    bool WriteAll(const std::function<bool()>& body) override {
        if (m_readOnly)
            return Fail(EACCES);
        std::lock_guard lock(m_mutex);
        auto before = m_keys;
        if (body())
            return true;
        m_keys = std::move(before);
        return false;
    }

private:
    struct SKey {
        std::string name; // last part, as first created
        std::map<std::string, std::pair<std::string, std::string>, CLessNoCase> values;
    };

    SKey& CreateLocked(const std::string& path) {
        SKey* last = &m_keys[""];
        for (const std::string& part : PathChain(path)) {
            auto [it, added] = m_keys.try_emplace(part);
            if (added)
                it->second.name = SplitLast(part).second;
            last = &it->second;
        }
        return *last;
    }

    static bool IsChildOf(const std::string& keyPath, const std::string& parent) {
        const auto [head, tail] = SplitLast(keyPath);
        return !CLessNoCase{}(head, parent) && !CLessNoCase{}(parent, head);
    }

    bool HasChildren(const std::string& p) const {
        // Children sort right after "<p>\" in the case-insensitive order.
        const std::string prefix = p + '\\';
        const auto it = m_keys.lower_bound(prefix);
        if (it == m_keys.end() || it->first.size() < prefix.size())
            return false;
        return !CLessNoCase{}(it->first.substr(0, prefix.size()), prefix) &&
               !CLessNoCase{}(prefix, it->first.substr(0, prefix.size()));
    }

    const bool m_readOnly;
    mutable std::recursive_mutex m_mutex; // recursive: WriteAll holds it around its body
    std::map<std::string, SKey, CLessNoCase> m_keys;
};

// ---------------------------------------------------------------- SQLite backend

int ErrnoOf(int sqliteCode) {
    switch (sqliteCode & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return EACCES;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return EBUSY;
    case SQLITE_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

// The statements of the SQLite store, prepared once per connection.
enum EQuery : int {
    Q_DATA_VERSION,
    Q_GET_VALUE,
    Q_KEY_EXISTS,
    Q_INSERT_KEY,
    Q_SET_VALUE,
    Q_DELETE_VALUE,
    Q_FIRST_CHILD,
    Q_DELETE_KEY,
    Q_DELETE_KEY_VALUES,
    Q_SUB_KEYS,
    Q_VALUES,
    Q_COUNT
};

constexpr const char* kQueries[Q_COUNT] = {
    "PRAGMA data_version",
    "SELECT data FROM vals WHERE path = ?1 AND name = ?2",
    "SELECT 1 FROM keys WHERE path = ?1",
    "INSERT INTO keys(path, parent, name) VALUES(?1, ?2, ?3) ON CONFLICT(path) DO NOTHING",
    "INSERT INTO vals(path, name, data) VALUES(?1, ?2, ?3) ON CONFLICT(path, name) DO UPDATE SET data = excluded.data",
    "DELETE FROM vals WHERE path = ?1 AND name = ?2",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    "DELETE FROM keys WHERE path = ?1",
    "DELETE FROM vals WHERE path = ?1",
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY name COLLATE NOCASE",
    "SELECT name, data FROM vals WHERE path = ?1 ORDER BY name",
};

// One use of a prepared statement: resets it and clears its bindings when done, so the next use
// starts afresh and no read transaction stays open.
class CStatement {
public:
    CStatement(sqlite3_stmt* stmt, int rc) : m_stmt(stmt), m_rc(rc) {}
    ~CStatement() {
        if (m_stmt) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
    }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    bool Ok() const { return m_rc == SQLITE_OK && m_stmt; }
    int PrepareCode() const { return m_rc; }
    CStatement& Bind(int i, std::string_view text) {
        sqlite3_bind_text(m_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    int Step() { return sqlite3_step(m_stmt); }
    std::string Column(int i) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, i))) : std::string();
    }
    long long ColumnInt(int i) const { return sqlite3_column_int64(m_stmt, i); }

private:
    sqlite3_stmt* m_stmt;
    int m_rc;
};

constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS keys("
                                " path TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,"
                                " parent TEXT NOT NULL COLLATE NOCASE,"
                                " name TEXT NOT NULL);"
                                "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent);"
                                "CREATE TABLE IF NOT EXISTS vals("
                                " path TEXT NOT NULL COLLATE NOCASE,"
                                " name TEXT NOT NULL COLLATE NOCASE,"
                                " data TEXT NOT NULL,"
                                " PRIMARY KEY(path, name));";

// A name with its ASCII letters folded, as NOCASE compares it.
std::string Folded(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = FoldAscii(c);
    return out;
}

// The count of writes committed to a store file by any process, kept in a small file beside it
// ("<store>-changes") that every process maps into memory. A writer adds one after each commit;
// a reader compares it with the count it saw when it filled its mirror. Reading it costs no
// system call, unlike asking SQLite (its read transaction takes file locks).
class CChangeCounter {
public:
    // Writable: the file is created when missing (mode 0600, like the store). Read-only: an
    // existing file only. Nothing when the file cannot be opened or mapped.
    static std::unique_ptr<CChangeCounter> Open(const std::string& storeFile, bool bWritable) {
        const std::string path = storeFile + "-changes";
        // Created in place, not written under another name and renamed: every process maps this
        // one file, and a rename would leave the others counting in a file nobody reads. A file
        // left shorter than the count by a kill is grown here (a count of 0 only makes readers
        // fill their mirrors once more).
        const int fd = bWritable ? open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)
                                 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return nullptr;
        struct stat st {};
        bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (ok && st.st_size < static_cast<off_t>(sizeof(std::uint64_t)))
            ok = bWritable && ftruncate(fd, sizeof(std::uint64_t)) == 0;
        void* p =
            ok ? mmap(nullptr, sizeof(std::uint64_t), bWritable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0)
               : MAP_FAILED;
        close(fd);
        if (p == MAP_FAILED)
            return nullptr;
        return std::unique_ptr<CChangeCounter>(new CChangeCounter(static_cast<std::uint64_t*>(p)));
    }
    ~CChangeCounter() { munmap(m_p, sizeof(std::uint64_t)); }
    CChangeCounter(const CChangeCounter&) = delete;
    CChangeCounter& operator=(const CChangeCounter&) = delete;

    std::uint64_t Load() const { return std::atomic_ref<std::uint64_t>(*m_p).load(); }
    // Counts one commit; returns the count after it.
    std::uint64_t Add() { return std::atomic_ref<std::uint64_t>(*m_p).fetch_add(1) + 1; }

private:
    explicit CChangeCounter(std::uint64_t* p) : m_p(p) {}
    std::uint64_t* m_p;
};

// The mirror is emptied when it grows past this many values (names read once and never again
// must not make it grow for ever).
constexpr std::size_t kMirrorLimit = 100000;

class CSqliteSettingsStore final : public CSettingsStore {
public:
    CSqliteSettingsStore(sqlite3* db, bool readOnly, std::unique_ptr<CChangeCounter> counter)
        : m_db(db), m_readOnly(readOnly), m_pCounter(std::move(counter)) {}
    ~CSqliteSettingsStore() override {
        for (sqlite3_stmt* stmt : m_statements)
            sqlite3_finalize(stmt);
        sqlite3_close_v2(m_db);
    }

    bool IsReadOnly() const override { return m_readOnly; }

    bool CreateKey(std::string_view path) override {
        if (m_readOnly)
            return Fail(EACCES);
        std::lock_guard lock(m_mutex);
        const std::string p = NormaliseKeyPath(path);
        // Readers open their keys this way too: a key that exists costs no write transaction.
        if (ExistsLocked(p))
            return Succeed();
        return Write([&] { return CreateLocked(p); });
    }

    bool KeyExists(std::string_view path) const override {
        std::lock_guard lock(m_mutex);
        return ExistsLocked(NormaliseKeyPath(path));
    }

    std::optional<std::string> GetValue(std::string_view path, std::string_view name) const override {
        std::lock_guard lock(m_mutex);
        const std::string p = NormaliseKeyPath(path);
        const bool bMirror = MirrorIsCurrent();
        const std::string mirrorKey = bMirror ? ValueKey(p, name) : std::string();
        if (bMirror) {
            if (const auto it = m_mirrorValues.find(mirrorKey); it != m_mirrorValues.end()) {
                if (!it->second) {
                    Fail(ENOENT);
                    return std::nullopt;
                }
                Succeed();
                return it->second;
            }
        }
        CStatement q = Query(Q_GET_VALUE);
        if (!q.Ok()) {
            Fail(ErrnoOf(q.PrepareCode()));
            return std::nullopt;
        }
        const int rc = q.Bind(1, p).Bind(2, name).Step();
        if (rc == SQLITE_ROW) {
            std::string text = q.Column(0);
            if (bMirror)
                m_mirrorValues[mirrorKey] = text;
            Succeed();
            return text;
        }
        if (rc == SQLITE_DONE && bMirror)
            m_mirrorValues[mirrorKey] = std::nullopt;
        Fail(rc == SQLITE_DONE ? ENOENT : ErrnoOf(rc));
        return std::nullopt;
    }

    bool SetValue(std::string_view path, std::string_view name, std::string_view text) override {
        if (m_readOnly)
            return Fail(EACCES);
        std::lock_guard lock(m_mutex);
        const std::string p = NormaliseKeyPath(path);
        return Write([&] {
            if (!CreateLocked(p))
                return false;
            CStatement q = Query(Q_SET_VALUE);
            if (!q.Ok() || q.Bind(1, p).Bind(2, name).Bind(3, text).Step() != SQLITE_DONE)
                return false;
            m_mirrorValues[ValueKey(p, name)] = std::string(text);
            return true;
        });
    }

    bool DeleteValue(std::string_view path, std::string_view name) override {
        if (m_readOnly)
            return Fail(EACCES);
        std::lock_guard lock(m_mutex);
        bool found = false;
        const std::string p = NormaliseKeyPath(path);
        if (!Write([&] {
                CStatement q = Query(Q_DELETE_VALUE);
                if (!q.Ok() || q.Bind(1, p).Bind(2, name).Step() != SQLITE_DONE)
                    return false;
                found = sqlite3_changes(m_db) > 0;
                m_mirrorValues[ValueKey(p, name)] = std::nullopt;
                return true;
            }))
            return false;
        return found ? Succeed() : Fail(ENOENT);
    }

    bool DeleteKey(std::string_view path) override {
        if (m_readOnly)
            return Fail(EACCES);
        const std::string p = NormaliseKeyPath(path);
        if (p.empty())
            return Fail(EACCES);
        std::lock_guard lock(m_mutex);
        int refusal = 0;
        if (!Write([&] {
                CStatement child = Query(Q_FIRST_CHILD);
                if (!child.Ok())
                    return false;
                const int rc = child.Bind(1, p).Step();
                if (rc == SQLITE_ROW) {
                    refusal = ENOTEMPTY;
                    return true;
                }
                if (rc != SQLITE_DONE)
                    return false;
                CStatement delKey = Query(Q_DELETE_KEY);
                if (!delKey.Ok() || delKey.Bind(1, p).Step() != SQLITE_DONE)
                    return false;
                if (sqlite3_changes(m_db) == 0) {
                    refusal = ENOENT;
                    return true;
                }
                CStatement delValues = Query(Q_DELETE_KEY_VALUES);
                if (!delValues.Ok() || delValues.Bind(1, p).Step() != SQLITE_DONE)
                    return false;
                ForgetMirror(); // the key's values, whatever their names
                return true;
            }))
            return false;
        return refusal ? Fail(refusal) : Succeed();
    }

    std::vector<std::string> EnumSubKeys(std::string_view path) const override {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> names;
        CStatement q = Query(Q_SUB_KEYS);
        if (!q.Ok())
            return names;
        q.Bind(1, NormaliseKeyPath(path));
        while (q.Step() == SQLITE_ROW)
            names.push_back(q.Column(0));
        return names;
    }

    std::vector<std::pair<std::string, std::string>> EnumValues(std::string_view path) const override {
        std::lock_guard lock(m_mutex);
        std::vector<std::pair<std::string, std::string>> values;
        CStatement q = Query(Q_VALUES);
        if (!q.Ok())
            return values;
        q.Bind(1, NormaliseKeyPath(path));
        while (q.Step() == SQLITE_ROW)
            values.emplace_back(q.Column(0), q.Column(1));
        return values;
    }

    bool WriteAll(const std::function<bool()>& body) override {
        if (m_readOnly)
            return Fail(EACCES);
        std::lock_guard lock(m_mutex);
        if (m_bInWriteAll)
            return body(); // inside another WriteAll: part of that one
        m_bInWriteAll = true;
        const bool ok = Write([&] { return body(); });
        m_bInWriteAll = false;
        return ok;
    }

private:
    CStatement Query(EQuery query) const {
        sqlite3_stmt*& stmt = m_statements[query];
        int rc = SQLITE_OK;
        if (!stmt)
            rc = sqlite3_prepare_v3(m_db, kQueries[query], -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        return CStatement(stmt, rc);
    }

    static std::string ValueKey(const std::string& path, std::string_view name) {
        std::string key = Folded(path);
        key += '\0';
        key += Folded(name);
        return key;
    }

    void ForgetMirror() const {
        m_mirrorValues.clear();
        m_mirrorKeys.clear();
    }

    // True when the mirror may answer: no other connection has committed a change to the file
    // since the mirror was filled. A change empties the mirror. The change counter tells; without
    // it, SQLite's data version of this connection does (commits of this connection do not
    // change it).
    bool MirrorIsCurrent() const {
        if (m_mirrorValues.size() > kMirrorLimit)
            ForgetMirror();
        if (m_pCounter) {
            const std::uint64_t count = m_pCounter->Load();
            if (count != m_nSeenChanges) {
                ForgetMirror();
                m_nSeenChanges = count;
            }
            return true;
        }
        CStatement q = Query(Q_DATA_VERSION);
        if (!q.Ok() || q.Step() != SQLITE_ROW) {
            ForgetMirror();
            m_nDataVersion = -1;
            return false;
        }
        const long long version = q.ColumnInt(0);
        if (version != m_nDataVersion) {
            ForgetMirror();
            m_nDataVersion = version;
        }
        return true;
    }

    bool ExistsLocked(const std::string& p) const {
        if (p.empty())
            return true;
        const bool bMirror = MirrorIsCurrent();
        const std::string key = bMirror ? Folded(p) : std::string();
        if (bMirror && m_mirrorKeys.count(key))
            return true;
        CStatement q = Query(Q_KEY_EXISTS);
        const bool exists = q.Ok() && q.Bind(1, p).Step() == SQLITE_ROW;
        if (exists && bMirror)
            m_mirrorKeys.insert(key);
        return exists;
    }

    // Inserts the key and its missing parents (inside a transaction).
    bool CreateLocked(const std::string& p) {
        for (const std::string& part : PathChain(p)) {
            const auto [parent, name] = SplitLast(part);
            CStatement q = Query(Q_INSERT_KEY);
            if (!q.Ok() || q.Bind(1, part).Bind(2, parent).Bind(3, name).Step() != SQLITE_DONE)
                return false;
            m_mirrorKeys.insert(Folded(part));
        }
        return true;
    }

    // Runs body in one write transaction. BEGIN IMMEDIATE takes the write lock at once, so two
    // processes never dead-lock upgrading a read lock; the busy timeout lets one wait for the
    // other. Inside a transaction already (WriteAll), body runs in a savepoint: a failed write
    // undoes only its own part, and the caller decides about the whole. Whatever is undone
    // leaves the mirror empty, so it never holds a write that did not happen.
    template <class F> bool Write(F&& body) {
        const bool nested = !sqlite3_get_autocommit(m_db);
        int rc = sqlite3_exec(m_db, nested ? "SAVEPOINT w" : "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            return Fail(ErrnoOf(rc));
        if (!body()) {
            const int err = ErrnoOf(sqlite3_extended_errcode(m_db));
            sqlite3_exec(m_db, nested ? "ROLLBACK TO w; RELEASE w" : "ROLLBACK", nullptr, nullptr, nullptr);
            ForgetMirror();
            return Fail(err);
        }
        rc = sqlite3_exec(m_db, nested ? "RELEASE w" : "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            const int err = ErrnoOf(rc);
            sqlite3_exec(m_db, nested ? "ROLLBACK TO w; RELEASE w" : "ROLLBACK", nullptr, nullptr, nullptr);
            ForgetMirror();
            return Fail(err);
        }
        // Other processes learn of the commit. When another one committed since this mirror was
        // checked, its changes are not in the mirror: it starts again.
        if (!nested && m_pCounter) {
            const std::uint64_t count = m_pCounter->Add();
            if (count != m_nSeenChanges + 1)
                ForgetMirror();
            m_nSeenChanges = count;
        }
        t_lastError = 0;
        return true;
    }

    sqlite3* m_db;
    const bool m_readOnly;
    bool m_bInWriteAll = false;
    mutable std::recursive_mutex m_mutex; // recursive: WriteAll holds it around its body
    mutable sqlite3_stmt* m_statements[Q_COUNT] = {};
    // What this connection read or wrote: values (nothing: known to be missing) by folded key
    // path and value name, and keys known to exist.
    mutable std::unordered_map<std::string, std::optional<std::string>> m_mirrorValues;
    mutable std::unordered_set<std::string> m_mirrorKeys;
    mutable long long m_nDataVersion = -1;
    std::unique_ptr<CChangeCounter> m_pCounter;
    mutable std::uint64_t m_nSeenChanges = 0;
};

// Creates the folders of a file's path (mode 0700 for new ones).
bool MakeParentFolders(const std::string& file) {
    for (std::size_t pos = file.find('/', 1); pos != std::string::npos; pos = file.find('/', pos + 1)) {
        const std::string dir = file.substr(0, pos);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// The file as an SQLite URI, so a read-only file in a folder we cannot write still opens.
std::string FileUri(const std::string& file, const char* query) {
    std::string uri = "file:";
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char c : file) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + query;
}

sqlite3* OpenConnection(const std::string& target, int flags) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(target.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    return db;
}

bool CanRead(sqlite3* db) {
    return sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::unique_ptr<CSettingsStore> OpenReadOnly(const std::string& file) {
    if (sqlite3* db = OpenConnection(FileUri(file, "?mode=ro"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI)) {
        if (CanRead(db))
            return std::make_unique<CSqliteSettingsStore>(db, true, CChangeCounter::Open(file, false));
        sqlite3_close_v2(db);
    }
    // A store in WAL mode needs its shared-memory file; when the folder cannot be written it may
    // not exist. Then read the file as it stands, without locks.
    if (sqlite3* db = OpenConnection(FileUri(file, "?immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI)) {
        if (CanRead(db))
            return std::make_unique<CSqliteSettingsStore>(db, true, CChangeCounter::Open(file, false));
        sqlite3_close_v2(db);
    }
    return nullptr;
}

std::mutex g_storeMutex;
std::unique_ptr<CSettingsStore> g_store;

CSettingsStore& EmptyStore() {
    static const std::unique_ptr<CSettingsStore> empty = CreateMemorySettingsStore(true);
    return *empty;
}

} // namespace

int SettingsErrorCode() {
    return t_lastError;
}

std::string NormaliseKeyPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start) {
            if (!out.empty())
                out += '\\';
            out.append(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

std::unique_ptr<CSettingsStore> CreateMemorySettingsStore(bool readOnly) {
    return std::make_unique<CMemorySettingsStore>(readOnly);
}

std::unique_ptr<CSettingsStore> OpenSqliteSettingsStore(const std::string& file, bool readOnly) {
    if (file.empty())
        return nullptr;
    if (!readOnly) {
        if (!MakeParentFolders(file))
            return OpenReadOnly(file);
        // Create the file ourselves so it is private from the first byte; SQLite gives its
        // journal files the same mode. An empty file is an empty database to SQLite, which keeps
        // the file whole through its own journal from then on (a rename would cut off the
        // connections of other processes).
        const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return OpenReadOnly(file);
        struct stat st {};
        if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
            fchmod(fd, 0600); // an older file others could read: it holds secrets
        close(fd);
        sqlite3* db = OpenConnection(file, SQLITE_OPEN_READWRITE);
        if (!db)
            return OpenReadOnly(file);
        // WAL lets readers in other processes go on while one process writes.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK)
            return std::make_unique<CSqliteSettingsStore>(db, false, CChangeCounter::Open(file, true));
        sqlite3_close_v2(db);
    }
    return OpenReadOnly(file);
}

CSettingsStore& Settings() {
    std::lock_guard lock(g_storeMutex);
    return g_store ? *g_store : EmptyStore();
}

void SetSettingsStore(std::unique_ptr<CSettingsStore> store) {
    std::unique_ptr<CSettingsStore> old;
    {
        std::lock_guard lock(g_storeMutex);
        old = std::move(g_store);
        g_store = std::move(store);
    }
}

std::string SettingsFilePath(ESettingsScope scope, const std::string& machineDir) {
    if (scope == ESettingsScope::Machine)
        return machineDir + "/settings.db";
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else {
        std::string home;
        if (const char* h = std::getenv("HOME"); h && h[0] == '/')
            home = h;
        else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
        if (home.empty())
            return std::string();
        config = home + "/.config";
    }
    while (config.size() > 1 && config.back() == '/')
        config.pop_back();
    return config + "/Brivantel/TarvelinNet/settings.db";
}

ESettingsScope ChooseSettingsScope(bool service, const std::string& machineDir) {
    struct stat st {};
    if (service && stat(machineDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        access(machineDir.c_str(), W_OK | X_OK) == 0)
        return ESettingsScope::Machine;
    return ESettingsScope::User;
}

std::string OpenProgramSettings(bool service, const std::string& machineDir) {
    const ESettingsScope scope = ChooseSettingsScope(service, machineDir);
    const std::string file = SettingsFilePath(scope, machineDir);
    std::unique_ptr<CSettingsStore> store = OpenSqliteSettingsStore(file);
    const bool opened = store != nullptr;
    if (!store)
        store = CreateMemorySettingsStore(true);

    gTVS.hRegRoot = scope == ESettingsScope::Machine ? HKEY_LOCAL_MACHINE_ROOT : HKEY_CURRENT_USER_ROOT;
    gTVS.dwRegAccess = store->IsReadOnly() ? KEY_READ_ACCESS : KEY_ALL_ACCESS_MASK;
    const std::string base = Str(20178);
    std::snprintf(gTVS.szRegBase, sizeof gTVS.szRegBase, "%s", base.c_str());
    if (!opened)
        DebugOut("--settings store %s cannot be opened %d\n", file.c_str(), errno);
    // Open the application section at once: it tests the access, and a new store holds the
    // program's tree from the first start on.
    if (!store->IsReadOnly() && !store->CreateKey(base + "\\Application"))
        DebugOut("--settings store %s not writable %d\n", file.c_str(), SettingsErrorCode());
    SetSettingsStore(std::move(store));
    return opened ? file : std::string();
}
