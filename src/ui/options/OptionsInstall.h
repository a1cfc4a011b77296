#pragma once
// Wires the options dialog and the About dialog into the application: the About command opens the
// options dialog on its information page, the start page lists and chooses the application's
// languages, and the start-up search starts the About dialog.

class CTabulorixApp;

void InstallOptionsDialog(CTabulorixApp& app);
