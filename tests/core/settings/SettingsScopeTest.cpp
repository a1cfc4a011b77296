// Where the program keeps its settings, and opening them at start-up.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/stat.h>

#include "TestSupport.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"

namespace {

// Sets or removes an environment variable for the life of the object.
class CEnvOverride {
public:
    // Keeps the pointer and not a copy of the name, so the name must outlive the object, as a
    // literal does. The old value is copied before the change, because setenv may invalidate what
    // getenv returned.
    CEnvOverride(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~CEnvOverride() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    // Empty when the variable was not set at all. That differs from a variable set to an empty
    // text, and the destructor restores either state.
    std::optional<std::string> m_old;
};

TEST(SettingsScope, UserFileFollowsXdgThenHome) {
    // XDG_CONFIG_HOME counts only as an absolute path; unset, empty or relative, it gives way to
    // .config under HOME. A slash at its end is not doubled.
    const struct {
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/cfg", "/home/u", "/cfg/Brivantel/TarvelinNet/settings.db"},
        {"/cfg/", "/home/u", "/cfg/Brivantel/TarvelinNet/settings.db"},
        {nullptr, "/home/u", "/home/u/.config/Brivantel/TarvelinNet/settings.db"},
        {"", "/home/u", "/home/u/.config/Brivantel/TarvelinNet/settings.db"},
        {"relative/cfg", "/home/u", "/home/u/.config/Brivantel/TarvelinNet/settings.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        // Both overrides end with the loop round, so no case sees the variables of the one before.
        CEnvOverride xdg("XDG_CONFIG_HOME", c.xdg);
        CEnvOverride home("HOME", c.home);
        EXPECT_EQ(SettingsFilePath(ESettingsScope::User), c.expected);
    }
    EXPECT_EQ(SettingsFilePath(ESettingsScope::Machine), "/var/lib/tarvelinnet/settings.db");
}

TEST(SettingsScope, MachineScopeOnlyForAServiceWithItsStateFolder) {
    CTempDir dir;
    const std::string missing = dir.Path() + "/missing";
    // The machine scope needs both the service flag and a folder that exists and can be written;
    // if either fails, the choice falls back to the user scope.
    EXPECT_EQ(ChooseSettingsScope(true, dir.Path()), ESettingsScope::Machine);
    EXPECT_EQ(ChooseSettingsScope(false, dir.Path()), ESettingsScope::User)
        << "the desktop program is always the user's";
    EXPECT_EQ(ChooseSettingsScope(true, missing), ESettingsScope::User);
    // Root is not held back by permission bits, so for root the folder would still count as
    // writable.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(dir.Path().c_str(), 0500), 0);
        EXPECT_EQ(ChooseSettingsScope(true, dir.Path()), ESettingsScope::User) << "a folder the service cannot write";
        chmod(dir.Path().c_str(), 0700);
    }
}

class OpenProgramSettingsTest : public testing::Test {
protected:
    void SetUp() override { ResetGlobalState(); }
    void TearDown() override {
        SetSettingsStore(nullptr);
        ResetGlobalState();
    }
};

TEST_F(OpenProgramSettingsTest, ServiceOpensTheMachineStore) {
    CTempDir machine;
    // Besides returning the file path, the call installs the store behind Settings() and fills the
    // root, access mask and base key in gTVS.
    const std::string file = OpenProgramSettings(true, machine.Path());
    EXPECT_EQ(file, machine.Path() + "/settings.db");
    EXPECT_EQ(gTVS.hRegRoot, HKEY_LOCAL_MACHINE_ROOT);
    EXPECT_EQ(gTVS.dwRegAccess, KEY_ALL_ACCESS_MASK);
    EXPECT_STREQ(gTVS.szRegBase, "Software\\Brivantel\\TarvelinNet\\1.00");
    EXPECT_FALSE(Settings().IsReadOnly());
    // The Application key is there before a value is written, so opening a writable store creates
    // it.
    EXPECT_TRUE(Settings().KeyExists("Software\\Brivantel\\TarvelinNet\\1.00\\Application"));
    EXPECT_EQ(SetRegIntValue(-10, "DAYS", nullptr, 2), 1);
    // Closes the program's store first, so the value found below comes from the file through a new
    // connection.
    SetSettingsStore(nullptr);
    EXPECT_EQ(OpenSqliteSettingsStore(file)->GetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Application", "DAYS"),
              "2");
}

TEST_F(OpenProgramSettingsTest, DesktopOpensTheUserStore) {
    CTempDir config, machine;
    CEnvOverride xdg("XDG_CONFIG_HOME", config.Path().c_str());
    // The machine folder exists and is writable, yet the desktop program must not use it.
    const std::string file = OpenProgramSettings(false, machine.Path());
    EXPECT_EQ(file, config.Path() + "/Brivantel/TarvelinNet/settings.db");
    EXPECT_EQ(gTVS.hRegRoot, HKEY_CURRENT_USER_ROOT);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(OpenProgramSettingsTest, UnopenableStoreLeavesAReadOnlyEmptyOne) {
    // No folder can be created under /proc, not even by root, so opening fails for whoever runs
    // the test.
    CEnvOverride xdg("XDG_CONFIG_HOME", "/proc/tln-no-such-folder");
    // The empty path reports the failure, but a store is installed all the same. The helpers stay
    // usable and answer that values are missing.
    EXPECT_EQ(OpenProgramSettings(false, "/nonexistent"), "");
    EXPECT_TRUE(Settings().IsReadOnly());
    EXPECT_EQ(gTVS.dwRegAccess, KEY_READ_ACCESS);
    EXPECT_EQ(GetRegIntValue(-10, "DAYS", nullptr), -1);
}

} // namespace
