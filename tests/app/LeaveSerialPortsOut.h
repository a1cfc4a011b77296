#pragma once
// The program searches every serial port at start. A machine that runs the tests may have a
// built-in serial port with nothing on it, whose detection takes about a minute; the tests here
// are about start-up and shut-down, so their homes leave every COM port out of the search (the
// user's own "UnusedCOM<n>" setting), and the search ends within a few ticks.

#include <string>

#include "core/settings/SettingsStore.h"

inline bool LeaveSerialPortsOut(const std::string& home) {
    auto store = OpenSqliteSettingsStore(home + "/.config/Brivantel/TarvelinNet/settings.db");
    if (!store)
        return false;
    for (int port = 1; port <= 255; ++port)
        if (!store->SetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Application", "UnusedCOM" + std::to_string(port),
                             "1"))
            return false;
    return true;
}
