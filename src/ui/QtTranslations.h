#pragma once
// Qt's own texts in the program's language: the standard buttons ("Ja", "Nein"), the print
// preview, the print and file dialogs. They come from Qt's translation catalogues (Debian's
// qt6-translations-l10n); English is Qt's own language and needs none.

#include <QString>

// The ISO 639 code of a Windows language id (1031 "de", 2057 "en", ...; by its primary
// language), or "" for a language the program does not know.
QString QtLanguageCode(int language);

// Puts Qt's catalogue of the language in place of the one installed before (none for English or
// when the catalogue is missing). `folder` is where the catalogues lie, Qt's translations folder
// when empty. True when a catalogue is in use afterwards.
bool InstallQtTranslations(int language, const QString& folder = {});
