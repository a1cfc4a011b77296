#pragma once
// The start-up hardware search of the running program: the dialog on the desktop, the headless
// machine in a service, with the real detection threads and USB adapter searches; and the join
// of those threads at program end.

#include <functional>
#include <string>

class QWidget;

// The frame's runSearchDialog hook for the run mode. A service's search reports its status line
// to progress at every tick and "" once it has ended.
std::function<int(QWidget* parent)> ProgramSearchDialog(bool service,
                                                        std::function<void(const std::string& line)> progress = {});

// The view's hook of the COM-port manager; Esc in the manager calls leaveWithEsc (the program
// then ends after its normal shut-down).
std::function<void(QWidget* parent)> ProgramHardwareManager(std::function<void()> leaveWithEsc);

// Program end, after the stop flag is set: joins the detection threads and USB adapter searches
// the search started and the manager's port probes (they end soon once the program stops).
void JoinSearchThreads();

// "Start abbrechen": every thread is asked to stop, the program's log gets its end entries, the
// program's shut-down installed below runs, and the process ends with exitCode (the search's
// -301, seen as 211) without running static destructors.
[[noreturn]] void EndProgramAfterCancel(int exitCode);
// The shut-down the cancel runs before the process ends (it may end the process itself).
void SetProgramEndAfterCancel(std::function<void(int exitCode)> end);
