#pragma once
// The keyboard's modifier state at the moment of asking, for lookups that change with a held key.
// The desktop program installs the source (the windowing system's live state); without one no
// key counts as held (the service, tests).

#include <functional>

// True while the Shift key is held down now (not as queued with an input event).
bool IsShiftKeyHeld();
// Installs the source of the state (empty: none).
void SetShiftKeySource(std::function<bool()> source);
