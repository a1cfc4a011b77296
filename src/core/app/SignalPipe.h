#pragma once
// The program's signals as notes on a self-pipe: the handler only writes a note (async-signal
// safe, errno kept), the event loop reads the notes and acts on them.
//
// SIGTERM and SIGINT are the normal close; in service mode SIGUSR1 and SIGUSR2 pause and continue
// the service, or carry a control code sent with sigqueue().

// One signal as it travels through the pipe: the signal and the control code sent with
// sigqueue() (0 without one).
struct SSignalNote {
    int nSignal;
    int nCode;
};

// Makes the pipe and installs the handler for SIGTERM and SIGINT, with `service` for SIGUSR1 and
// SIGUSR2 too. False when the pipe or a handler could not be set up. Once per process; a second
// call only adds the service signals.
bool InstallSignalPipe(bool service);

// The end the event loop watches (non-blocking); -1 before InstallSignalPipe.
int SignalPipeReadEnd();

// Takes the next note; false when none waits.
bool ReadSignalNote(SSignalNote& note);
