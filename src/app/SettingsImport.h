#pragma once
// `tarvelinnet --import-settings FILE.reg`: reads a ".reg" file (REGEDIT4 text, or the UTF-16
// files of the Windows registry editor) into the program's settings, all or nothing, and ends.
// The store is the desktop program's (the user's); with --service as well, the one the service
// uses. The outcome goes to standard error and to the event log of the data root the settings
// name; a refused file names the line and the reason and changes nothing.

#include <string>

// EXIT_SUCCESS when every value was written, EXIT_FAILURE when the file was refused.
int ImportSettingsCommand(const std::string& file, bool service);
