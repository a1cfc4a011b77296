#pragma once
// How the start-up hardware search starts the About dialog when it ends: through a hook the UI
// installs, so the search needs no widget of the About dialog. Holding CTRL at that moment skips
// the dialog.

#include <functional>

// The UI's starter (StartAboutDlgThread); null removes it.
void SetAboutStarter(std::function<int()> start);
// The starter's result, or 0 when CTRL is held or no starter is installed.
int StartAboutAfterSearch();
