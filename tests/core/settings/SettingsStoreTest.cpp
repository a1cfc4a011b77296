// The settings store on both backends, and the SQLite store shared by several processes.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "core/settings/SettingsStore.h"

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

// The store belongs to the fixture here and is not installed behind Settings(), so these tests
// show the backends without the naming rules of the helpers.
class SettingsStoreTest : public testing::TestWithParam<EBackend> {
protected:
    void SetUp() override {
        m_store = MakeStore(GetParam(), m_dir);
        ASSERT_NE(m_store, nullptr);
    }
    // Declared before the store, so it is destroyed after it and the folder outlives the open
    // file.
    CTempDir m_dir;
    std::unique_ptr<CSettingsStore> m_store;
};

TEST_P(SettingsStoreTest, KeysAndValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
    CSettingsStore& s = *m_store;
    ASSERT_TRUE(s.SetValue("Software\\Brivantel\\Modbus-I/O", "Init", "1"));
    EXPECT_TRUE(s.KeyExists("SOFTWARE\\brivantel\\MODBUS-I/O"));
    EXPECT_TRUE(s.KeyExists("Software\\Brivantel")) << "parents are created with the key";

    // Writing under another spelling changes the same value and keeps the first names.
    ASSERT_TRUE(s.SetValue("software\\BRIVANTEL\\MODBUS-I/O", "INIT", "2"));
    EXPECT_EQ(s.GetValue("Software\\Brivantel\\modbus-i/o", "init"), "2");
    // A single pair shows that "INIT" replaced the text of "Init" and did not add a second value.
    EXPECT_EQ(s.EnumValues("Software\\Brivantel\\Modbus-I/O"), (Values{{"Init", "2"}}));
    EXPECT_EQ(s.EnumSubKeys("SOFTWARE\\BRIVANTEL"), (Names{"Modbus-I/O"}));
    EXPECT_EQ(s.EnumSubKeys(""), (Names{"Software"})) << "the root lists the top keys";
}

TEST_P(SettingsStoreTest, PathsIgnoreEmptyParts) {
    CSettingsStore& s = *m_store;
    // The path splits into A and B, and the empty parts at the start, middle and end are dropped.
    // An empty path has no parts left and so means the root.
    ASSERT_TRUE(s.SetValue("\\A\\\\B\\", "v", "x"));
    EXPECT_EQ(s.GetValue("A\\B", "v"), "x");
    EXPECT_EQ(s.EnumSubKeys("A"), (Names{"B"}));
    EXPECT_TRUE(s.KeyExists("")) << "the root always exists";
}

TEST_P(SettingsStoreTest, EnumerationIsSortedAndListsOnlyDirectChildren) {
    CSettingsStore& s = *m_store;
    // "Rx\other" begins with the same letter as "R" but is no child of it, so a plain comparison
    // of path beginnings would list too much. "gamma\deep" may contribute just "gamma".
    for (const char* key : {"R\\beta", "R\\Alpha", "R\\gamma\\deep", "Rx\\other"})
        ASSERT_TRUE(s.CreateKey(key));
    for (const char* name : {"b", "A", "c"})
        ASSERT_TRUE(s.SetValue("R", name, name));
    EXPECT_EQ(s.EnumSubKeys("R"), (Names{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(s.EnumValues("R"), (Values{{"A", "A"}, {"b", "b"}, {"c", "c"}}));
    // A missing key gives the same empty lists as a key without content; KeyExists tells the two
    // apart.
    EXPECT_TRUE(s.EnumSubKeys("missing").empty());
    EXPECT_TRUE(s.EnumValues("missing").empty());
}

TEST_P(SettingsStoreTest, MissingValuesAndKeysAreNotFound) {
    CSettingsStore& s = *m_store;
    EXPECT_FALSE(s.GetValue("No\\Such", "v"));
    // The code belongs to the last failure, so it has to be read right after the call.
    EXPECT_EQ(SettingsErrorCode(), ENOENT);
    // From here on the key exists, so what is missing is the value alone.
    ASSERT_TRUE(s.CreateKey("K"));
    EXPECT_FALSE(s.GetValue("K", "v"));
    ASSERT_TRUE(s.SetValue("K", "empty", ""));
    EXPECT_EQ(s.GetValue("K", "empty"), "") << "an empty text is a value, not a missing one";
    EXPECT_FALSE(s.KeyExists("No"));
    EXPECT_FALSE(s.KeyExists("K\\Sub"));
}

TEST_P(SettingsStoreTest, DeleteValueAndDeleteKey) {
    CSettingsStore& s = *m_store;
    ASSERT_TRUE(s.SetValue("P\\C", "v", "1"));
    ASSERT_TRUE(s.SetValue("P", "w", "2"));

    // DeleteKey does not work recursively: a caller has to remove the sub-keys first. The refusal
    // must also leave the key's own values in place.
    EXPECT_FALSE(s.DeleteKey("P")) << "a key with sub-keys stays";
    EXPECT_EQ(SettingsErrorCode(), ENOTEMPTY);
    EXPECT_EQ(s.GetValue("P", "w"), "2");

    EXPECT_TRUE(s.DeleteValue("p\\c", "V"));
    EXPECT_FALSE(s.GetValue("P\\C", "v"));
    EXPECT_FALSE(s.DeleteValue("P\\C", "v")) << "deleting a missing value fails";
    EXPECT_EQ(SettingsErrorCode(), ENOENT);

    // Stores the value again, so that deleting the key has something to take along.
    ASSERT_TRUE(s.SetValue("P\\C", "v", "1"));
    EXPECT_TRUE(s.DeleteKey("P\\C"));
    EXPECT_FALSE(s.KeyExists("P\\C"));
    // The key is created anew because leftover values would not show while it is gone; they would
    // reappear under the new key.
    ASSERT_TRUE(s.CreateKey("P\\C"));
    EXPECT_TRUE(s.EnumValues("P\\C").empty()) << "the values went with the key";

    EXPECT_TRUE(s.DeleteKey("P\\C"));
    EXPECT_TRUE(s.DeleteKey("P"));
    EXPECT_FALSE(s.DeleteKey("P")) << "a missing key cannot be deleted";
    EXPECT_FALSE(s.DeleteKey("")) << "the root stays";
}

TEST_P(SettingsStoreTest, ReadOnlyStoreRefusesEveryWrite) {
    ASSERT_TRUE(m_store->SetValue("K", "v", "1"));
    m_store.reset();
    // SQLite opens the file written above, while the memory backend starts empty. That is why the
    // value is read back for SQLite alone.
    std::unique_ptr<CSettingsStore> s = MakeStore(GetParam(), m_dir, true);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->IsReadOnly());
    EXPECT_FALSE(s->CreateKey("New"));
    EXPECT_EQ(SettingsErrorCode(), EACCES);
    // The refused value differs from the stored "1", so a write that slipped through would show in
    // the read below.
    EXPECT_FALSE(s->SetValue("K", "v", "2"));
    EXPECT_EQ(SettingsErrorCode(), EACCES);
    EXPECT_FALSE(s->DeleteValue("K", "v"));
    EXPECT_FALSE(s->DeleteKey("K"));
    EXPECT_FALSE(s->KeyExists("New"));
    if (GetParam() == EBackend::Sqlite) {
        EXPECT_EQ(s->GetValue("K", "v"), "1") << "reading still works";
    }
}

TEST_P(SettingsStoreTest, TextsKeepEveryByte) {
    // The zero byte is appended as a counted string. A store that took the text up to its first
    // zero byte would lose "end".
    const std::string text = std::string("Zeile 1\nZeile 2\t\"äöü\" \\ %s ") + std::string(1, '\0') + "end";
    ASSERT_TRUE(m_store->SetValue("K", "v", text));
    EXPECT_EQ(m_store->GetValue("K", "v"), text);
}

INSTANTIATE_TEST_SUITE_P(Backends, SettingsStoreTest, testing::Values(EBackend::Memory, EBackend::Sqlite), BackendName);

// --- the SQLite file ---

TEST(SqliteSettingsStore, CreatesItsFoldersAndAPrivateFile) {
    CTempDir dir;
    const std::string file = dir.Path() + "/a/b/settings.db";
    // The store is a temporary and closes at the end of the statement; what is examined next is
    // the file and folders it leaves behind.
    ASSERT_NE(OpenSqliteSettingsStore(file), nullptr);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir.Path() + "/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SqliteSettingsStore, TightensAFileOthersCouldRead) {
    CTempDir dir;
    ASSERT_NE(OpenSqliteSettingsStore(dir.File("s.db")), nullptr);
    // Opens the file to other readers. The next opening must set it back to 0600, so the mode is
    // applied to existing files too and not just to new ones.
    ASSERT_EQ(chmod(dir.File("s.db").c_str(), 0644), 0);
    ASSERT_NE(OpenSqliteSettingsStore(dir.File("s.db")), nullptr);
    struct stat st {};
    ASSERT_EQ(stat(dir.File("s.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SqliteSettingsStore, KeepsValuesAcrossOpenings) {
    CTempDir dir;
    // Each statement opens and closes a connection of its own, so the second one can know the
    // value from the file alone. The other spelling must still match after reopening.
    ASSERT_TRUE(OpenSqliteSettingsStore(dir.File("s.db"))->SetValue("A\\B", "x", "42"));
    EXPECT_EQ(OpenSqliteSettingsStore(dir.File("s.db"))->GetValue("a\\b", "X"), "42");
}

TEST(SqliteSettingsStore, UnwritableFileOpensReadOnly) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write every file";
    CTempDir dir;
    ASSERT_TRUE(OpenSqliteSettingsStore(dir.File("s.db"))->SetValue("K", "v", "1"));
    ASSERT_EQ(chmod(dir.File("s.db").c_str(), 0400), 0);
    // The folder is closed as well as the file, since SQLite creates its journal files beside the
    // database. The store then falls back to read-only without being asked to.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0500), 0);
    auto s = OpenSqliteSettingsStore(dir.File("s.db"));
    // Restored before the first check, because a fatal failure would leave the test with the
    // folder still locked.
    chmod(dir.Path().c_str(), 0700);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->IsReadOnly());
    EXPECT_EQ(s->GetValue("K", "v"), "1");
    EXPECT_FALSE(s->SetValue("K", "v", "2"));
}

TEST(SqliteSettingsStore, MissingFileInUnwritablePlaceCannotBeOpened) {
    // With no file to read there is nothing to fall back to, so the result is null and not a
    // read-only store.
    EXPECT_EQ(OpenSqliteSettingsStore("/proc/tln-no-such-folder/settings.db"), nullptr);
    EXPECT_EQ(OpenSqliteSettingsStore(""), nullptr);
}

// Runs fn in a child process with its own connection; the child's exit code is fn's result.
template <class F> int InChild(F fn) {
    const pid_t pid = fork();
    // _exit skips the exit handlers and destructors, so the child does not clean up objects it
    // shares with the parent, such as its temporary folder or open store.
    if (pid == 0)
        _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(SqliteSettingsStore, TwoProcessesShareOneFile) {
    CTempDir dir;
    const std::string file = dir.File("s.db");
    auto parent = OpenSqliteSettingsStore(file);
    ASSERT_TRUE(parent->SetValue("App", "fromParent", "1"));

    // The result tells the steps apart: 1 means the child could not open the file or did not see
    // the parent's value, 2 that its own write failed.
    const int rc = InChild([&] {
        auto child = OpenSqliteSettingsStore(file);
        if (!child || child->GetValue("APP", "FROMPARENT") != "1")
            return 1;
        return child->SetValue("App\\Child", "fromChild", "2") ? 0 : 2;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(parent->GetValue("App\\Child", "fromChild"), "2") << "the open connection sees the other's write";
    EXPECT_EQ(parent->EnumSubKeys("App"), (Names{"Child"}));
}

TEST(SqliteSettingsStore, WritersInTwoProcessesLoseNothing) {
    CTempDir dir;
    const std::string file = dir.File("s.db");
    auto parent = OpenSqliteSettingsStore(file);
    ASSERT_NE(parent, nullptr);
    constexpr int kWrites = 200;
    // Forks directly, because InChild waits for the child to end and the two sides have to write
    // at the same time here.
    const pid_t pid = fork();
    if (pid == 0) {
        auto child = OpenSqliteSettingsStore(file);
        int failed = child ? 0 : 1;
        for (int i = 0; i < kWrites && child; ++i)
            failed += !child->SetValue("Shared\\Child", std::to_string(i), "c");
        _exit(failed ? 1 : 0);
    }
    int failed = 0;
    // Both sides compete for the lock on the file, so a write has to wait for the other process
    // and not fail when it finds the file busy.
    for (int i = 0; i < kWrites; ++i)
        failed += !parent->SetValue("Shared\\Parent", std::to_string(i), "p");
    int status = 0;
    // The child must have finished before its values are counted.
    waitpid(pid, &status, 0);
    EXPECT_EQ(failed, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Each process writes 200 different names under its own key, so a lost write shows as a
    // smaller count.
    EXPECT_EQ(parent->EnumValues("Shared\\Parent").size(), static_cast<std::size_t>(kWrites));
    EXPECT_EQ(parent->EnumValues("Shared\\Child").size(), static_cast<std::size_t>(kWrites));
}

// Reads are answered from memory while the file is unchanged; what another process writes is
// read at the next call, whatever this connection read or wrote before.
TEST(SqliteSettingsStore, NextReadSeesWhatAnotherProcessWrote) {
    const struct {
        const char* name;
        bool bReadOnly; // a read-only store opened before any writer counted a change
    } cases[] = {{"writable", false}, {"read-only without a change count", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        const std::string file = dir.File("s.db");
        {
            // The writer closes at the end of this block, so the values are in the file before the
            // connection under test is opened.
            auto writer = OpenSqliteSettingsStore(file);
            ASSERT_TRUE(writer->SetValue("App", "changed", "1"));
            ASSERT_TRUE(writer->SetValue("App", "deleted", "1"));
            ASSERT_TRUE(writer->SetValue("App\\Gone", "v", "1"));
            ASSERT_TRUE(writer->CreateKey("App\\Old"));
        }
        // Without the "-changes" file the read-only store starts with no count to compare with,
        // and still has to notice the writes that follow.
        if (c.bReadOnly)
            std::filesystem::remove(file + "-changes");
        auto parent = OpenSqliteSettingsStore(file, c.bReadOnly);
        ASSERT_EQ(parent->IsReadOnly(), c.bReadOnly);
        // Read once, so each is known to this connection (the added value as missing).
        EXPECT_EQ(parent->GetValue("App", "changed"), "1");
        EXPECT_EQ(parent->GetValue("App", "deleted"), "1");
        // The answer "missing" may be remembered just like a value, so it too must be dropped once
        // another process adds the value.
        EXPECT_EQ(parent->GetValue("App", "added"), std::nullopt);
        EXPECT_EQ(parent->GetValue("App\\Gone", "v"), "1");
        EXPECT_TRUE(parent->KeyExists("App\\Old"));

        // The child covers each kind of change: a new text under another spelling, a deleted
        // value, an added one and two deleted keys. "Gone" loses its value first.
        ASSERT_EQ(InChild([&] {
                      auto child = OpenSqliteSettingsStore(file);
                      const bool ok = child && child->SetValue("APP", "CHANGED", "2") &&
                                      child->DeleteValue("App", "deleted") && child->SetValue("App", "added", "3") &&
                                      child->DeleteValue("App\\Gone", "v") && child->DeleteKey("App\\Gone") &&
                                      child->DeleteKey("App\\Old");
                      return ok ? 0 : 1;
                  }),
                  0);
        EXPECT_EQ(parent->GetValue("App", "changed"), "2");
        EXPECT_EQ(parent->GetValue("App", "deleted"), std::nullopt);
        // A missing value must leave ENOENT behind even after this connection had once found it.
        EXPECT_EQ(SettingsErrorCode(), ENOENT);
        EXPECT_EQ(parent->GetValue("App", "added"), "3");
        EXPECT_EQ(parent->GetValue("App\\Gone", "v"), std::nullopt);
        EXPECT_FALSE(parent->KeyExists("App\\Old"));
        // This connection has seen the key before. If it still trusted that, CreateKey would
        // report success without writing and the listing below would lack "Old". "Gone" must not
        // come back with it.
        if (!c.bReadOnly) {
            // Opening a key that another process deleted creates it again.
            EXPECT_TRUE(parent->CreateKey("App\\Old"));
            EXPECT_EQ(parent->EnumSubKeys("App"), (Names{"Old"}));
        }
    }
}

TEST_P(SettingsStoreTest, WriteAllTakesEffectWholeOrNotAtAll) {
    ASSERT_TRUE(m_store->SetValue("A", "kept", "1"));
    // The result of the body decides: true keeps its writes together, false takes them back, and
    // WriteAll passes the outcome on.
    EXPECT_TRUE(m_store->WriteAll(
        [&] { return m_store->SetValue("A", "kept", "2") && m_store->SetValue("A\\B", "new", "3"); }));
    EXPECT_EQ(m_store->GetValue("A", "kept"), "2");
    EXPECT_EQ(m_store->GetValue("A\\B", "new"), "3");

    // A body that gives up after writing: everything it wrote is undone, reads included.
    EXPECT_FALSE(m_store->WriteAll([&] {
        EXPECT_TRUE(m_store->SetValue("A", "kept", "4"));
        EXPECT_TRUE(m_store->CreateKey("A\\C"));
        EXPECT_TRUE(m_store->DeleteValue("A\\B", "new"));
        EXPECT_EQ(m_store->GetValue("A", "kept"), "4") << "the body reads its own writes";
        return false;
    }));
    // The values are those of the first, successful call and not the "4" the body had already read
    // back. Anything remembered from inside the body must be dropped with the writes.
    EXPECT_EQ(m_store->GetValue("A", "kept"), "2");
    EXPECT_EQ(m_store->GetValue("A\\B", "new"), "3");
    EXPECT_FALSE(m_store->KeyExists("A\\C"));
}

TEST(SettingsStoreGlobal, AnswersReadOnlyUntilAStoreIsInstalled) {
    // Settings() stays callable with no store installed: it answers with one that refuses writes,
    // so callers need no null check.
    SetSettingsStore(nullptr);
    EXPECT_TRUE(Settings().IsReadOnly());
    EXPECT_FALSE(Settings().SetValue("K", "v", "1"));
    SetSettingsStore(CreateMemorySettingsStore());
    EXPECT_TRUE(Settings().SetValue("K", "v", "1"));
    // Takes the store out again, so a later test does not find this one's value.
    SetSettingsStore(nullptr);
}

} // namespace
