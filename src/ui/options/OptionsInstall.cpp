/*
 * Gives the dialogs callbacks that hold the application by reference, so it must outlive them;
 * routeCommand stays empty, which sends page commands to the main frame instead.
 */
#include "ui/options/OptionsInstall.h"

#include "core/app/AboutStarter.h"
#include "core/app/App.h"
#include "ui/options/AboutDlg.h"
#include "ui/options/OptionsPages.h"
#include "ui/options/SettingsDlg.h"

void InstallOptionsDialog(CTabulorixApp& app) {
    app.SetAboutHandler([] { OpenSettingsDialog(nullptr, kPageInfo); });
    SOptionsHooks hooks;
    hooks.languages = [&app] { return app.Languages().BuildLanguageMenu(); };
    hooks.selectLanguage = [&app](int command) { app.Languages().SelectLanguage(command, false); };
    SetOptionsHooks(std::move(hooks));
    SetAboutStarter([] { return StartAboutDlgThread(); });
}
