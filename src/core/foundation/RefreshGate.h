#pragma once
// The gate of the refresh pass: the pass asks it before it runs and tells it when it has run its
// row formatters. Without a gate installed every pass runs. The stepped test clock
// (core/foundation/SteppedClock.h) installs one and runs a pass only for a step of its test.

#include <ctime>

class IRefreshGate {
public:
    virtual ~IRefreshGate() = default;
    // False holds the pass back.
    virtual bool PassWanted() = 0;
    // The pass at wall time t has run its row formatters: the samples of t are recorded.
    virtual void PassDone(std::time_t t) = 0;
};

// Installs the gate for the whole program (null: none). It must outlive its use.
void SetRefreshGate(IRefreshGate* gate);
// Whether a gate is installed: the passes then run only when it asks for one, and the refresh
// timer runs each as soon as it is asked for instead of on its once-a-second pace.
bool RefreshPassesGated();
// What the refresh pass calls.
bool RefreshPassWanted();
void RefreshPassDone(std::time_t t);
