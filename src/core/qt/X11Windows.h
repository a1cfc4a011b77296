#pragma once
// Windows of other programs on the X server named by $DISPLAY (an X session, or XWayland under
// Wayland): found by class and title, measured and moved. Every call opens its own short
// connection, so it works whatever platform plugin the program's own windows use.

#include <string>

#include "core/system/Desktop.h"

// The first top-level window (or the client window inside a window manager's frame) whose
// WM_CLASS class part is className and whose title (_NET_WM_NAME, else WM_NAME) is exactly
// title; 0 when there is none or no X server.
WindowId FindX11Window(const std::string& className, const std::string& title);

// The window's rectangle in root coordinates.
bool GetX11WindowRect(WindowId window, SRect& rc);

// Moves and sizes the window; its activation is left alone.
bool MoveX11Window(WindowId window, const SRect& rc);

// Whether CAPS LOCK is on: the Lock modifier of the pointer's state, which the keyboard keeps
// latched while the lock is on. False without an X server. Called on the UI thread only; it keeps
// one connection open for the next calls.
bool X11CapsLockOn();
