/*
 * Keeps the menu bar, the key-only commands, a tool bar and the tray menu as constant tables and
 * hands each out as a span. Menu rows belong to their title through a letter, and the tables refer
 * to commands by id. Nothing is computed or changed at run time, so the spans stay valid for the
 * whole run and can be read in any order.
 */
#include "ui/CommandTable.h"

namespace {

// The letter joins a title to its rows in kEntries and need not be the key: the help menu has the
// letter H but opens with '?'. Only that title carries an ampersand.
constexpr SMenuTitle kTitles[] = {
    {'D', "Datei", 'D'}, {'A', "Ansicht", 'A'}, {'E', "Extras", 'E'}, {'P', "Produkte", 'P'}, {'H', "&?", '?'},
};

// Rows stand in display order, grouped by menu in the order of kTitles. A separator carries its
// menu's letter as well, so it can be placed by the same test as a command; its text is null and
// must not be read as a string. Where a row has a shortcut, the key is written twice: as the
// German label after the tab and in Qt's form in the last field, for example Strg+D and Ctrl+D.
// Change both together.
constexpr SMenuEntry kEntries[] = {
    {'D', 32832, "&Heute anzeigen\tF2", "F2"},
    {'D', 32833, "&Vortag anzeigen\tF3", "F3"},
    {'D', 32834, "&Folgetag anzeigen\tF4", "F4"},
    {'D', 0, nullptr, ""},
    {'D', 32854, "&Jahr öffnen...", ""},
    {'D', 32831, "&Tag öffnen...\tF10", "F10"},
    {'D', 32851, "&Arbeitsverzeichnis öffnen\tAlt+F10", "Alt+F10"},
    {'D', 32861, "COM-Port-&Manager öffnen\tAlt+F11", "Alt+F11"},
    {'D', 0, nullptr, ""},
    {'D', 57609, "Dr&uckvorschau\tAlt+D", "Alt+D"},
    {'D', 57607, "&Drucken...\tStrg+D", "Ctrl+D"},
    {'D', 32821, "&Linien-Diagramm drucken...\tAlt+L", "Alt+L"},
    {'D', 32827, "&Klassen-Diagramm drucken...\tAlt+K", "Alt+K"},
    {'D', 32828, "&3D-Diagramm drucken...\tAlt+3", "Alt+3"},
    {'D', 0, nullptr, ""},
    {'D', 57665, "Be&enden", ""},
    {'A', 32800, "&Minimal-Ansicht\tF5", "F5"},
    {'A', 32801, "&Basis-Ansicht\tF6", "F6"},
    {'A', 32802, "&Detail-Ansicht\tF7", "F7"},
    {'A', 32803, "K&onfigurations-Ansicht\tF8", "F8"},
    {'A', 32855, "&Verbrauchs-Ansicht", ""},
    {'A', 32859, "Nachtdesign\tStrg+N", "Ctrl+N"},
    {'A', 0, nullptr, ""},
    {'A', 32787, "Neu einlesen\tF9", ""},
    {'A', 0, nullptr, ""},
    {'A', 32804, "&Linien-Diagramm\tStrg+L", "Ctrl+L"},
    {'A', 32825, "&Klassen-Diagramm\tStrg+K", "Ctrl+K"},
    {'A', 32826, "&3D-Diagramm\tStrg+3", "Ctrl+3"},
    {'A', 32858, "&Instrument\tStrg+A", "Ctrl+A"},
    {'A', 32813, "Instrumenten-&Anordnung laden\tAlt+I", "Alt+I"},
    {'A', 32814, "&Instrumenten-Anordnung speichern\tStrg+I", "Ctrl+I"},
    {'A', 32818, "Alle I&nstrumente schließen\tAlt+X", "Alt+X"},
    {'A', 0, nullptr, ""},
    {'A', 59392, "&Symbolleiste", ""},
    {'A', 59393, "Status&zeile", ""},
    {'A', 112, "Verkleinern in den System-Tray", ""},
    {'E', 32860, "&Optionen...\tAlt+O", "Alt+O"},
    {'E', 32874, "Support", ""},
    {'E', 32807, "Einstellun&gen &sichern\tStrg+E", "Ctrl+E"},
    {'E', 32809, "&Fensterkopie speichern...\tStrg+F", "Ctrl+F"},
    {'E', 32810, "Fensterkopie &öffnen\tAlt+F", "Alt+F"},
    {'E', 32850, "&Web-Vorlage erzeugen\tStrg+H", "Ctrl+H"},
    {'E', 0, nullptr, ""},
    {'E', 32812, "Min / Ma&x zurücksetzen\tStrg+M", "Ctrl+M"},
    {'E', 32847, "&Zähler zurücksetzen\tAlt+Z", "Alt+Z"},
    {'E', 32848, "&Werte für MS Excel™ exportieren...\tStrg+T", "Ctrl+T"},
    {'E', 0, nullptr, ""},
    {'E', 32805, "&Protokoll öffnen\tStrg+P", "Ctrl+P"},
    {'E', 32862, "&Im Browser öffnen\tStrg+J", "Ctrl+J"},
    {'P', 32839, "&Produktübersicht\tAlt+P", "Alt+P"},
    {'P', 32824, "&Eigenschaften\tAlt+E", "Alt+E"},
    {'P', 0, nullptr, ""},
    {'P', 32838, "&Starter-Set bestellen...\tStrg+B", "Ctrl+B"},
    {'P', 32840, "&Zubehör bestellen...\tAlt+B", "Alt+B"},
    {'H', 57670, "&Hilfe\tF1", "F1"},
    {'H', 32871, "Hilfe&themen\tStrg+F1", "Ctrl+F1"},
    {'H', 57669, "&Kontexthilfe\tUmschalt+F1", "Shift+F1"},
    {'H', 32836, "&Autohilfe", ""},
    {'H', 32823, "Hilfe &zur Hilfe\tAlt+H", "Alt+H"},
    {'H', 32841, "&Beispiele\tAlt+A", "Alt+A"},
    {'H', 0, nullptr, ""},
    {'H', 32816, "Update-&Check...\tStrg+U", "Ctrl+U"},
    {'H', 32815, "&GSM/Standort-Check\tStrg+G", "Ctrl+G"},
    {'H', 32817, "Support-Seite\tStrg+W", "Ctrl+W"},
    {'H', 0, nullptr, ""},
    {'H', 57664, "Inf&o ...\tStrg+O", "Ctrl+O"},
};

// These rows have no menu letter and a null text. An id may also stand in kEntries: 32831 has F10
// there and gets Ctrl+F10 here, so one command can have two keys.
constexpr SMenuEntry kKeyOnly[] = {
    {0, 32831, nullptr, "Ctrl+F10"}, {0, 32842, nullptr, "Alt+R"}, {0, 32843, nullptr, "Alt+T"},
    {0, 32844, nullptr, "Alt+M"},    {0, 32845, nullptr, "Alt+W"}, {0, 32846, nullptr, "Alt+G"},
    {0, 32872, nullptr, "Alt+F12"},
};

// Apart from the separators and the day selector 32830, each id here also has a row in kEntries,
// where its text and shortcut are found. An id added without such a row would have neither.
constexpr int kToolBar129[] = {32800, 32801, 32802, 32803, 32855, 0,     32830, 0, 32833, 32834, 0,
                               32858, 32804, 32825, 32826, 0,     57609, 57607, 0, 32871, 57669};

// ID_TRAY_RESTORE stands in neither of the entry tables, so its text has to come from elsewhere;
// the other three commands have rows in kEntries.
constexpr int kTrayMenu132[] = {ID_TRAY_RESTORE, 57664, 0, ID_MINIMIZE_TO_TRAY, ID_APP_EXIT};

} // namespace

// The span takes its length from the array, so a new row needs no count to be changed, here or in
// the functions below.
std::span<const SMenuTitle> MenuTitles() {
    return kTitles;
}
std::span<const SMenuEntry> MenuEntries() {
    return kEntries;
}
// Kept apart from MenuEntries, so a walk over the menu rows meets only rows with a menu letter.
// Whoever collects shortcuts has to walk both.
std::span<const SMenuEntry> KeyOnlyCommands() {
    return kKeyOnly;
}
std::span<const int> ToolBar129() {
    return kToolBar129;
}
std::span<const int> TrayMenu132() {
    return kTrayMenu132;
}
