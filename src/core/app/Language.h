#pragma once
// Language modules. The German texts are built into the program; other languages are text
// files of rows "id<TAB>text" (UTF-8, see core/foundation/StringTable.h) named like the program with the
// language's three-letter abbreviation and ".lng" ("tarvelinnetENG.lng" holds the English
// texts), placed next to the program or in the data folder. CLNGS finds them, chooses one at
// start-up, lays its texts over the German ones, offers the list as a menu and keeps the user's
// choice in the Application value "LANGUAGE". A new choice takes effect at the next start.
//
// Languages are Windows language ids: 1031 German (the program's own), 2057 English (United
// Kingdom); a file of 1033 (English, United States) counts as 2057.

#include <functional>
#include <string>
#include <vector>

constexpr int LANG_GERMAN = 1031;
constexpr int LANG_ENGLISH_UK = 2057;
constexpr int LANG_ENGLISH_US = 1033;

// The language menu: item 32849 holds one entry per language with command 0x6F00 + index.
constexpr int ID_LANGUAGE_MENU = 32849;
constexpr int ID_LANGUAGE_FIRST = 0x6F00;
constexpr int ID_LANGUAGE_LAST = 0x6FFF;

constexpr const char* kLanguageFileExtension = ".lng";

// Where the user's and the system's languages come from. Each returns a locale name such as
// "de_DE.UTF-8", or "" when unknown. The defaults read the environment (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG for the interface; LC_ALL, LC_CTYPE, LANG for the formats) and the
// system's locale file (/etc/locale.conf, /etc/default/locale).
struct SLanguageSources {
    std::function<std::string()> userUiLocale;
    std::function<std::string()> systemUiLocale;
    std::function<std::string()> userLocale;
    std::function<std::string()> systemLocale;
};
SLanguageSources DefaultLanguageSources();

struct SLanguageMenuEntry {
    int nCommand;
    int nLanguage;
    std::string strText;
    bool bChecked;
};

class CLNGS {
public:
    CLNGS();
    // Restores the built-in texts when a module is loaded.
    ~CLNGS();
    CLNGS(const CLNGS&) = delete;
    CLNGS& operator=(const CLNGS&) = delete;

    // Where modules are looked for (in order) and the program's name they start with.
    void SetModuleFolders(std::vector<std::string> folders, std::string programName);
    void SetSources(SLanguageSources sources) { m_sources = std::move(sources); }

    // The language of a module file by its name; 1033 reads as 2057; 0 when the name does not
    // carry a known abbreviation before ".lng".
    int GetFileLanguage(const std::string& path) const;
    // The list becomes the own language followed by the language of every module found.
    void FindLanguageDlls();
    // The language's own name ("Deutsch", "English"), or "<id> - ???".
    static std::string GetLanguageName(int id);
    // The three-letter abbreviation of a language ("DEU", "ENG"), or "" when there is none.
    static std::string GetLanguageAbbreviation(int id);

    // Chooses and loads the language at start-up (the caller copies the result into wLanguage).
    void LoadUserLanguage();
    // Makes the current language the text source, trying its primary language too; true on success.
    bool LoadLanguage();
    // Loads the module of the current language; true on success (the own language always works).
    bool LoadLanguageDll();
    // Menu command 0x6F00 + index: stores the choice; with `now` it is loaded at once, otherwise
    // the restart message 22047 is shown in the chosen language and the current one stays.
    void SelectLanguage(int command, bool now);
    // Rebuilds the list and describes the language menu (the current language checked).
    std::vector<SLanguageMenuEntry> BuildLanguageMenu();

    int CurrentLanguage() const { return m_nCurrentLanguage; }
    const std::vector<int>& Languages() const { return m_aLanguages; }
    const std::string& LoadedModule() const { return m_strLoadedModule; }

private:
    int m_nCurrentLanguage = 0;
    std::vector<int> m_aLanguages;
    int m_nOwnLanguage = LANG_GERMAN;
    std::string m_strLoadedModule; // path of the loaded module, "" for the built-in texts
    std::vector<std::string> m_folders;
    std::string m_strProgramName;
    SLanguageSources m_sources;

    bool TryLanguage(int id);
    std::string FindModule(int id) const;
};

// 1031 for a German locale name ("de", "de_DE.UTF-8"), else 2057 (also for "").
int LanguageOfLocale(const std::string& locale);
