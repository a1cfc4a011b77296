/*
 * Picks the interface language and swaps its texts into the string table. A module file is
 * recognised by its name, which kLanguages turns into a language id, and its parsed rows go to
 * SetLanguageStrings. LoadUserLanguage sets m_nCurrentLanguage from the stored choice or a locale
 * and calls LoadLanguage, which tries related ids through TryLanguage, LoadLanguageDll and
 * FindModule. SetModuleFolders has to come first, since without a program name no module matches.
 * BuildLanguageMenu refreshes m_aLanguages, and SelectLanguage later reads a command as an index
 * into that same list.
 */
#include "core/app/Language.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log/DebugOut.h"
#include "core/foundation/MessageBox.h"
#include "core/settings/Registry.h"
#include "core/foundation/StringTable.h"

namespace {

// Abbreviations and own names of the languages a module may be made for.
struct SLanguageRow {
    int id;
    // Upper case, because the letters from a file name go through Upper before they are compared
    // with it.
    const char* abbreviation;
    const char* name;
};
// Ids and abbreviations are unique here, names are not: 1031, 2055 and 3079 all read "Deutsch".
constexpr SLanguageRow kLanguages[] = {
    {1031, "DEU", "Deutsch"},   {2055, "DES", "Deutsch"},   {3079, "DEA", "Deutsch"},    {2057, "ENG", "English"},
    {1033, "ENU", "English"},   {3081, "ENA", "English"},   {4105, "ENC", "English"},    {1036, "FRA", "Français"},
    {2060, "FRB", "Français"},  {3084, "FRC", "Français"},  {4108, "FRS", "Français"},   {1040, "ITA", "Italiano"},
    {3082, "ESN", "Español"},   {1034, "ESP", "Español"},   {1043, "NLD", "Nederlands"}, {2067, "NLB", "Nederlands"},
    {1045, "PLK", "Polski"},    {1029, "CSY", "Čeština"},   {1030, "DAN", "Dansk"},      {1053, "SVE", "Svenska"},
    {1044, "NOR", "Norsk"},     {1035, "FIN", "Suomi"},     {1038, "HUN", "Magyar"},     {1049, "RUS", "Русский"},
    {1046, "PTB", "Português"}, {2070, "PTG", "Português"}, {1055, "TRK", "Türkçe"},     {1032, "ELL", "Ελληνικά"},
};

// In bytes: a file of exactly 4194304 is still read, a larger one is refused before it is opened.
constexpr std::uintmax_t kMaxModuleSize = 4 * 1024 * 1024;

const SLanguageRow* FindRow(int id) {
    for (const auto& r : kLanguages)
        if (r.id == id)
            return &r;
    return nullptr;
}

// The first name with a non-empty value wins, so a variable set to "" is passed over like an unset
// one.
std::string Env(std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (const char* v = std::getenv(n); v && *v)
            return v;
    return {};
}

// A value of the system's locale file ("LANG=de_DE.UTF-8", quotes allowed).
std::string SystemLocaleValue(std::initializer_list<const char*> names) {
    for (const char* file : {"/etc/locale.conf", "/etc/default/locale"}) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            for (const char* n : names) {
                const std::string key = std::string(n) + "=";
                // The key must start the line and includes the "=", so neither "#LANG=..." nor
                // "LANGUAGE=..." passes for LANG.
                if (line.rfind(key, 0) != 0)
                    continue;
                std::string v = line.substr(key.size());
                v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
                // An empty value does not end the search: later lines and the second file still
                // count.
                if (!v.empty())
                    return v;
            }
        }
    }
    return {};
}

std::string Upper(std::string s) {
    // toupper needs a value in the range of unsigned char; a byte of a UTF-8 name could be
    // negative as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

} // namespace

SLanguageSources DefaultLanguageSources() {
    SLanguageSources s;
    s.userUiLocale = [] {
        // LANGUAGE is a list ("de:en"); its first entry counts.
        std::string v = Env({"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
        return v.substr(0, v.find(':'));
    };
    s.systemUiLocale = [] { return SystemLocaleValue({"LC_MESSAGES", "LANG"}); };
    s.userLocale = [] { return Env({"LC_ALL", "LC_CTYPE", "LANG"}); };
    s.systemLocale = [] { return SystemLocaleValue({"LC_CTYPE", "LANG"}); };
    return s;
}

int LanguageOfLocale(const std::string& locale) {
    // The third character must end the language part: "de-AT" is German, "den" is not.
    return locale.size() >= 2 && (locale[0] == 'd' || locale[0] == 'D') && (locale[1] == 'e' || locale[1] == 'E') &&
                   (locale.size() == 2 || locale[2] == '_' || locale[2] == '.' || locale[2] == '@' || locale[2] == '-')
               ? LANG_GERMAN
               : LANG_ENGLISH_UK;
}

CLNGS::CLNGS() : m_sources(DefaultLanguageSources()) {}

CLNGS::~CLNGS() {
    if (!m_strLoadedModule.empty())
        SetLanguageStrings(CStringTable{});
}

void CLNGS::SetModuleFolders(std::vector<std::string> folders, std::string programName) {
    m_folders = std::move(folders);
    m_strProgramName = std::move(programName);
}

std::string CLNGS::GetLanguageAbbreviation(int id) {
    const SLanguageRow* r = FindRow(id);
    return r ? r->abbreviation : "";
}

std::string CLNGS::GetLanguageName(int id) {
    if (const SLanguageRow* r = FindRow(id))
        return r->name;
    return std::to_string(static_cast<unsigned>(id)) + " - ???";
}

int CLNGS::GetFileLanguage(const std::string& path) const {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string ext = kLanguageFileExtension;
    // The exact length comes first, so the substr and compare positions below are within the name.
    // For "tarvelinnetENG.lng" it is 11 + 3 + 4 = 18. Program name and extension are compared
    // case-sensitively, the abbreviation is not.
    if (m_strProgramName.empty() || name.size() != m_strProgramName.size() + 3 + ext.size() ||
        name.compare(0, m_strProgramName.size(), m_strProgramName) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        return 0;
    const std::string abbreviation = Upper(name.substr(m_strProgramName.size(), 3));
    for (const auto& r : kLanguages)
        if (abbreviation == r.abbreviation)
            return r.id == LANG_ENGLISH_US ? LANG_ENGLISH_UK : r.id;
    return 0;
}

void CLNGS::FindLanguageDlls() {
    m_aLanguages.clear();
    // The own language needs no file and takes index 0, the first menu command.
    if (m_nOwnLanguage)
        m_aLanguages.push_back(m_nOwnLanguage);
    for (const auto& folder : m_folders) {
        std::error_code ec;
        std::vector<std::string> names;
        // With ec, a folder that cannot be opened gives an empty range instead of an exception.
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            if (e.is_regular_file(ec))
                names.push_back(e.path().string());
        // Directory order is unspecified. Menu commands are positions in the list, so sorting
        // gives the same files the same commands.
        std::sort(names.begin(), names.end());
        for (const auto& n : names) {
            const int id = GetFileLanguage(n);
            // A language found in two folders, or as both ENG and ENU, gets one entry.
            if (id && std::find(m_aLanguages.begin(), m_aLanguages.end(), id) == m_aLanguages.end())
                m_aLanguages.push_back(id);
        }
    }
}

// Compares abbreviations rather than ids, so 2057 finds an ENG file and 1033 an ENU file although
// GetFileLanguage reports 2057 for both. The first folder with a match wins.
std::string CLNGS::FindModule(int id) const {
    const std::string abbreviation = GetLanguageAbbreviation(id);
    if (abbreviation.empty() || m_strProgramName.empty())
        return {};
    for (const auto& folder : m_folders) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
            // The abbreviation may be written in any case ("tarvelinnetEng.lng").
            if (e.is_regular_file(ec) && GetFileLanguage(e.path().string()) &&
                Upper(e.path().filename().string().substr(m_strProgramName.size(), 3)) == abbreviation)
                return e.path().string();
        }
    }
    return {};
}

// Every failure returns before SetLanguageStrings, so the loaded texts and m_strLoadedModule stay
// as they were.
bool CLNGS::LoadLanguageDll() {
    if (m_nCurrentLanguage == m_nOwnLanguage) {
        if (!m_strLoadedModule.empty())
            SetLanguageStrings(CStringTable{});
        m_strLoadedModule.clear();
        return true;
    }
    const std::string path = FindModule(m_nCurrentLanguage);
    if (path.empty())
        return false;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxModuleSize)
        return false;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in)
        return false;
    CStringTable table;
    if (table.Parse(text.str()) == 0)
        return false; // nothing usable: keep what is loaded
    SetLanguageStrings(std::move(table));
    m_strLoadedModule = path;
    return true;
}

// LoadLanguageDll reads the id from m_nCurrentLanguage, so it is set for the attempt and put back
// on failure.
bool CLNGS::TryLanguage(int id) {
    const int saved = m_nCurrentLanguage;
    m_nCurrentLanguage = id;
    if (LoadLanguageDll()) {
        DebugOut("LoadLanguageDll ok: m_nCurrentLanguage %d loaded\n", id);
        return true;
    }
    DebugOut("LoadLanguageDll error: m_nCurrentLanguage %d\n", id);
    m_nCurrentLanguage = saved;
    return false;
}

bool CLNGS::LoadLanguage() {
    const int id = m_nCurrentLanguage;
    if (!id)
        return false;
    if (TryLanguage(id))
        return true;
    // The low 10 bits are the primary language, the bits above it the variant. 3079 (DEA) tries
    // 3079, then 7, then 7 | 0x400 = 1031, which is built in. An id with variant 1 stops earlier,
    // as the last step would repeat it.
    if (id >= 1024) {
        if (TryLanguage(id & 0x3FF))
            return true;
        if ((id >> 10) == 1)
            return false;
    }
    return TryLanguage((id & 0x3FF) | 0x400);
}

void CLNGS::LoadUserLanguage() {
    const int stored = GetRegIntValue(-10, "LANGUAGE", nullptr);
    // Language ids have 16 bits; 0 or anything outside that range counts as no stored choice.
    if (stored > 0 && stored <= 0xFFFF) {
        m_nCurrentLanguage = stored;
        if (LoadLanguage())
            return;
    }
    m_nCurrentLanguage = LANG_GERMAN;
    for (const auto& source :
         {m_sources.userUiLocale, m_sources.systemUiLocale, m_sources.userLocale, m_sources.systemLocale}) {
        // An unset source or an empty locale counts as English. If no English module loads, the
        // next source is asked, and a German one succeeds with the built-in texts.
        m_nCurrentLanguage = LanguageOfLocale(source ? source() : std::string{});
        if (LoadLanguage())
            return;
    }
    // The own language needs no file, so this last attempt succeeds.
    m_nCurrentLanguage = m_nOwnLanguage;
    LoadLanguage();
}

void CLNGS::SelectLanguage(int command, bool now) {
    const int index = command - ID_LANGUAGE_FIRST;
    // The index belongs to the list of the last FindLanguageDlls; a command past its end is
    // ignored.
    if (command < ID_LANGUAGE_FIRST || command > ID_LANGUAGE_LAST || index >= static_cast<int>(m_aLanguages.size()))
        return;
    const int chosen = m_aLanguages[static_cast<std::size_t>(index)];
    SetRegIntValue(-10, "LANGUAGE", nullptr, chosen);
    if (now) {
        LoadUserLanguage();
        return;
    }
    // Loads the chosen language just long enough to fetch the two message texts. They are copied
    // into strings before the previous language is loaded again, so the box can show them
    // afterwards.
    const int previous = m_nCurrentLanguage;
    m_nCurrentLanguage = chosen;
    LoadLanguage();
    const std::string text = Str(22047);
    const std::string caption = Str(57344);
    m_nCurrentLanguage = previous;
    LoadLanguage();
    MessageBox(text, caption, MB_OK | MB_ICONINFORMATION);
}

std::vector<SLanguageMenuEntry> CLNGS::BuildLanguageMenu() {
    FindLanguageDlls();
    std::vector<SLanguageMenuEntry> menu;
    // The command range has room for 256 entries (0x6F00 to 0x6FFF); languages beyond that are
    // left out.
    for (std::size_t i = 0; i < m_aLanguages.size() && i <= ID_LANGUAGE_LAST - ID_LANGUAGE_FIRST; ++i)
        menu.push_back({ID_LANGUAGE_FIRST + static_cast<int>(i), m_aLanguages[i], GetLanguageName(m_aLanguages[i]),
                        m_aLanguages[i] == m_nCurrentLanguage});
    return menu;
}
