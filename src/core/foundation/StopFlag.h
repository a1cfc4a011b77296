#pragma once
// The global stop flag gTVS.bStop and the interruptible waits every thread uses: a thread that
// waits with WaitForStop() wakes as soon as SetStop() is called, so shut-down never waits for
// a sleep to run out and no thread ever has to be killed.

#include <chrono>

// Sets gTVS.bStop (once; it is never cleared) and wakes every WaitForStop().
void SetStop();

// True once the stop flag is set.
bool IsStopping();

// Waits up to the given time; returns true when the program is stopping (at once if it already
// is), false when the time ran out.
bool WaitForStop(std::chrono::milliseconds timeout);
