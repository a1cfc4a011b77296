#pragma once
// The remote command interpreter in the running program: its services and its installation as
// the runner of the limit alarms' and the status SMS's commands.

#include <functional>
#include <string>

#include "phone/CommandInterpreter.h"

// The services of the running program (modem, mailer, store paths, the main window's log);
// statusSms and setItems stay empty until the application sets them.
SCommandServices DefaultCommandServices();

// Start-up: installs the interpreter as the alarm runner, the new-day command, the modem's
// command-SMS hook, the daily SMS allowance, the status-SMS phone and the crash-report mailer.
// Get and Set reach the grid through the two functions (may be empty: those commands then do
// nothing); beep plays the warning sound (empty in service mode). RemoveRemoteCommands
// uninstalls them and joins the threads (shut-down).
void InstallRemoteCommands(std::function<bool(const std::string& selector)> statusSms,
                           std::function<int(const std::string& name, const std::string& value)> setItems,
                           std::function<void()> beep);
void RemoveRemoteCommands();
