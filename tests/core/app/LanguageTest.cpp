// Language modules: finding them, the fallback chain at start-up, and the menu choice.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/foundation/GlobalState.h"
#include "core/app/Language.h"
#include "core/foundation/MessageBox.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/foundation/StringTable.h"
#include "sim/ShownTexts.h"

namespace {

using tlntest::CShownTexts;

// Builds the four locale sources in the order of the arguments: user interface, system interface,
// user, system. The lambdas copy the strings, so they can be kept after this call.
SLanguageSources Sources(std::string userUi, std::string systemUi = "", std::string user = "", std::string sys = "") {
    return {[=] { return userUi; }, [=] { return systemUi; }, [=] { return user; }, [=] { return sys; }};
}

class Language : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        std::strcpy(gTVS.szRegBase, "Software\\Brivantel\\TarvelinNet\\1.00");
        SetSettingsStore(CreateMemorySettingsStore());
        SetMessagePresenter(&presenter);
        dir = std::filesystem::temp_directory_path() / ("tln-lang-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "prog");
        std::filesystem::create_directories(dir / "data");
        lngs.SetModuleFolders({(dir / "prog").string(), (dir / "data").string()}, "tarvelinnet");
    }
    // The presenter and the loaded strings are global; without this the presenter pointer would
    // outlive the fixture and later tests would see the texts of a module.
    void TearDown() override {
        SetMessagePresenter(nullptr);
        SetLanguageStrings(CStringTable{});
        std::filesystem::remove_all(dir);
    }
    // A module is a text file of rows made of number, tab and text; a line that starts with # does
    // no harm. The stream closes at the end of the statement, so the file is complete before a
    // test looks for it.
    void Module(const std::string& folder, const std::string& name, const std::string& text) {
        std::ofstream(dir / folder / name) << text;
    }
    std::filesystem::path dir;
    CShownTexts presenter;
    CLNGS lngs;
};

// The name must be the program's prefix, a known three-letter code in either case and .lng. ENG
// and ENU both map to 2057; a wrong length, prefix or ending gives 0. The file itself need not
// exist.
TEST_F(Language, FileLanguageByName) {
    struct Case {
        const char* name;
        int id;
    };
    for (const Case c :
         {Case{"tarvelinnetENG.lng", 2057}, Case{"tarvelinnetENU.lng", 2057}, Case{"tarvelinneteng.lng", 2057},
          Case{"tarvelinnetFRA.lng", 1036}, Case{"tarvelinnetXYZ.lng", 0}, Case{"tarvelinnetEN.lng", 0},
          Case{"otherENG.lng", 0}, Case{"tarvelinnetENG.dll", 0}, Case{"tarvelinnetENGL.lng", 0}})
        EXPECT_EQ(lngs.GetFileLanguage("/x/" + std::string(c.name)), c.id) << c.name;
}

TEST_F(Language, ListAndMenuHoldOwnLanguageThenModules) {
    Module("prog", "tarvelinnetENG.lng", "57344\tTarvelinNet - Explorer\n");
    Module("data", "tarvelinnetFRA.lng", "57344\tTarvelinNet - Explorer\n");
    Module("data", "tarvelinnetENU.lng", "57344\tTarvelinNet - Explorer\n"); // English again: once
    Module("data", "notes.txt", "");
    lngs.SetSources(Sources("de_DE.UTF-8"));
    lngs.LoadUserLanguage();
    const auto menu = lngs.BuildLanguageMenu();
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].nLanguage, 1031);
    EXPECT_EQ(menu[0].strText, "Deutsch");
    EXPECT_TRUE(menu[0].bChecked);
    EXPECT_EQ(menu[1].nLanguage, 2057);
    // The command number carries the position in the menu, counted from 0x6F00, so 0x6F01 is the
    // second entry.
    EXPECT_EQ(menu[1].nCommand, 0x6F01);
    EXPECT_EQ(menu[2].nLanguage, 1036);
    EXPECT_FALSE(menu[1].bChecked);
    EXPECT_EQ(CLNGS::GetLanguageName(1234), "1234 - ???");
}

// A stored value beats the locale. Without one a German locale gives German and the others ask for
// English, and when the English module is missing the built-in German stays. So stored 2057 with a
// French locale and no module ends at 1031.
TEST_F(Language, StartupChoice) {
    struct Case {
        const char* what;
        int stored; // "LANGUAGE", -1 none
        const char* userUi;
        bool englishModule;
        int expected;
        const char* title;
    };
    const Case cases[] = {
        {"German system, no value", -1, "de_DE.UTF-8", true, 1031, "TarvelinNet - Explorer"},
        {"French system, English module", -1, "fr_FR.UTF-8", true, 2057, "TarvelinNet - Explorer (EN)"},
        {"unknown locale counts as non-German", -1, "", true, 2057, "TarvelinNet - Explorer (EN)"},
        {"stored English without module: German", 2057, "fr_FR.UTF-8", false, 1031, "TarvelinNet - Explorer"},
        {"stored German beats the English system", 1031, "en_GB.UTF-8", true, 1031, "TarvelinNet - Explorer"},
        {"stored English", 2057, "de_DE", true, 2057, "TarvelinNet - Explorer (EN)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Module file and stored value outlive a loop pass, so both are removed before each case
        // sets up its own.
        std::filesystem::remove(dir / "prog" / "tarvelinnetENG.lng");
        if (c.englishModule)
            Module("prog", "tarvelinnetENG.lng", "# English\n57344\tTarvelinNet - Explorer (EN)\n");
        Settings().DeleteValue(GetRegKeyName(-10), "LANGUAGE");
        if (c.stored > 0)
            SetRegIntValue(-10, "LANGUAGE", nullptr, c.stored);
        CLNGS l;
        l.SetModuleFolders({(dir / "prog").string()}, "tarvelinnet");
        l.SetSources(Sources(c.userUi));
        l.LoadUserLanguage();
        EXPECT_EQ(l.CurrentLanguage(), c.expected);
        EXPECT_EQ(Str(57344), c.title);
        // German texts the module lacks still come from the built-in table.
        EXPECT_EQ(Str(22047), "Die Einstellungen werden nach Neustart des Programms wirksam");
    }
}

// A module without a readable row counts as not loaded: the English locale asks for it, yet the
// language stays 1031 and no module name is recorded.
TEST_F(Language, EmptyOrBrokenModuleKeepsTheBuiltInTexts) {
    Module("prog", "tarvelinnetENG.lng", "not a row\n\n");
    lngs.SetSources(Sources("en_GB.UTF-8"));
    lngs.LoadUserLanguage();
    EXPECT_EQ(lngs.CurrentLanguage(), 1031);
    EXPECT_EQ(lngs.LoadedModule(), "");
}

TEST_F(Language, MenuChoiceIsStoredAndShowsTheRestartTextInTheChosenLanguage) {
    Module("prog", "tarvelinnetENG.lng", "22047\tThe settings take effect after a restart\n");
    lngs.SetSources(Sources("de_DE"));
    lngs.LoadUserLanguage();
    // The menu has two entries here, German at 0x6F00 and English at 0x6F01, so 0x6F02 and 0x6EFF
    // used below lie one past each end.
    lngs.BuildLanguageMenu();
    lngs.SelectLanguage(0x6F01, false);
    EXPECT_EQ(GetRegIntValue(-10, "LANGUAGE", nullptr), 2057);
    ASSERT_EQ(presenter.shown.size(), 1u);
    // The message is in English while the running texts stay German, so it must be taken from the
    // chosen module without installing that module's strings.
    EXPECT_EQ(presenter.shown[0], "The settings take effect after a restart");
    // German until the restart.
    EXPECT_EQ(lngs.CurrentLanguage(), 1031);
    EXPECT_EQ(Str(22047), "Die Einstellungen werden nach Neustart des Programms wirksam");
    // Out of range: ignored.
    lngs.SelectLanguage(0x6F02, false);
    lngs.SelectLanguage(0x6EFF, false);
    EXPECT_EQ(presenter.shown.size(), 1u);
    // With "now" the choice is loaded at once.
    lngs.SelectLanguage(0x6F01, true);
    EXPECT_EQ(lngs.CurrentLanguage(), 2057);
    EXPECT_EQ(Str(22047), "The settings take effect after a restart");
}

TEST(LanguageOfLocale, GermanOnlyForGermanLocales) {
    // The language part must be exactly de, in either case. The country part does not count, so
    // dsb_DE is not German, and neither is deu, which merely begins with de.
    for (const char* de : {"de", "de_DE.UTF-8", "de_AT", "de_CH.UTF-8", "DE_de", "de.UTF-8"})
        EXPECT_EQ(LanguageOfLocale(de), 1031) << de;
    for (const char* other : {"", "C", "POSIX", "en_GB.UTF-8", "fr_FR", "dsb_DE", "deu"})
        EXPECT_EQ(LanguageOfLocale(other), 2057) << other;
}

} // namespace
