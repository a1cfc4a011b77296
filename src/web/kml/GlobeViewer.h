#pragma once
// The globe viewer's files: the start file "GPS-Trakka_StartGE.kmz", which opens the viewer
// with the program's list style and screen overlays, and the live file "GPS-Trakka_Live.kmz",
// which adds a network link that reloads the live KML from the built-in web server every
// second and switches between showing the positions and tracking them (option 18).
//
// When the viewer has not polled the live KML for 3,000 ms, a call for a receiver first opens
// the start file, waits for the viewer's window (30 polls of 500 ms), then 8,000 ms, and only
// then writes and opens the live file. The waits are timers on the UI thread: the call returns
// at once and the UI keeps running; a second call while a start sequence runs returns 0.

#include <functional>
#include <string>

struct SGlobeViewerHooks {
    // Runs fn on the UI thread after ms milliseconds.
    std::function<void(int ms, std::function<void()> fn)> schedule;
    // Whether the viewer's main window exists.
    std::function<bool()> findWindow;
    // False where other programs' windows cannot be found (no X11): the sequence then goes on
    // 8,000 ms after opening the start file.
    std::function<bool()> canFindWindows;
    // Opens a file with the program registered for its type.
    std::function<void(const std::string& path)> open;
    // Width of the desktop's work area in pixels.
    std::function<int()> workAreaWidth;
};
// Installs the hooks (members left empty keep the defaults: no timer, the desktop's window
// search and work area, ShellExecOpen).
void SetGlobeViewerHooks(SGlobeViewerHooks hooks);

// Index 0..4: the live file of that receiver (after the start sequence when the viewer is not
// connected); another index: the start file. Returns 1 when a file was written and handed to
// the viewer, or when the start sequence began (done then receives the final result); 0 when
// nothing was written, the document was in use or a start sequence is running.
int WriteGoogleEarthKmz(int receiver, std::function<void(int result)> done = {});

// Milliseconds of the start sequence.
constexpr int kGlobePollMs = 500;
constexpr int kGlobePolls = 30;
constexpr int kGlobeSettleMs = 8000;
constexpr int kGlobeConnectedMs = 3000;
