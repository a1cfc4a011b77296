#pragma once
// The start-up hardware search of the running program: the dialog on the desktop, the headless
// machine in a service, with the real detection threads and USB adapter searches; and the join
// of those threads at program end.

#include <functional>

class QWidget;

// The frame's runSearchDialog hook for the run mode.
std::function<int(QWidget* parent)> ProgramSearchDialog(bool service);

// The view's hook of the COM-port manager; Esc in the manager calls leaveWithEsc (the program
// then ends after its normal shut-down).
std::function<void(QWidget* parent)> ProgramHardwareManager(std::function<void()> leaveWithEsc);

// Program end, after the stop flag is set: joins the detection threads and USB adapter searches
// the search started and the manager's port probes (they end soon once the program stops).
void JoinSearchThreads();

// "Start abbrechen": every thread is asked to stop, the program's log gets its end entries and
// the process ends with exitCode (the search's -301).
[[noreturn]] void EndProgramAfterCancel(int exitCode);
