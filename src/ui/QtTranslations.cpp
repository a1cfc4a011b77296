/*
 * Chooses and installs the Qt message catalogue that matches a Windows language id. The id is
 * reduced to a language code, and that code picks the catalogue file to load; one global pointer
 * holds the single installed translator.
 */
#include "ui/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

QTranslator* g_pQtTranslator = nullptr; // owned by the application object

} // namespace

// The sublanguage bits above the low ten are masked off, so regional variants share one code:
// 0x0807 & 0x3FF is 0x07, which gives "de" just as 0x0407 does.
QString QtLanguageCode(int language) {
    // Windows language ids: the low ten bits are the primary language.
    switch (language & 0x3FF) {
    case 0x05:
        return "cs";
    case 0x06:
        return "da";
    case 0x07:
        return "de";
    case 0x08:
        return "el";
    case 0x09:
        return "en";
    case 0x0A:
        return "es";
    case 0x0B:
        return "fi";
    case 0x0C:
        return "fr";
    case 0x0E:
        return "hu";
    case 0x10:
        return "it";
    case 0x13:
        return "nl";
    case 0x14:
        return "nb";
    case 0x15:
        return "pl";
    case 0x16:
        return "pt";
    case 0x19:
        return "ru";
    case 0x1D:
        return "sv";
    case 0x1F:
        return "tr";
    default:
        return {};
    }
}

bool InstallQtTranslations(int language, const QString& folder) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    // The old catalogue goes before the new one is tried, so a switch to English or a failed load
    // leaves Qt's built-in English texts.
    if (g_pQtTranslator) {
        QCoreApplication::removeTranslator(g_pQtTranslator);
        delete g_pQtTranslator;
        g_pQtTranslator = nullptr;
    }
    const QString code = QtLanguageCode(language);
    if (code.isEmpty() || code == "en")
        return false;
    auto translator = new QTranslator(app);
    const QString where = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    if (!translator->load(QLocale(code), "qtbase", "_", where) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    g_pQtTranslator = translator;
    return true;
}
