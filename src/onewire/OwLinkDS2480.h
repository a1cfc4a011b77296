#pragma once
// Serial 1-Wire link layer: drives a DS2480B line driver behind a COM port through the port
// layer. Every function works on the COM number's record in gTVS.g_DS2480State, pushes its
// failures on that port's error ring and resynchronises a lost chip with DS2480Detect (a break
// resets it, then it is configured again). The line always runs at 9600 baud.
//
// Each COM port is served by one adapter thread only, so these functions take no lock.

// Resets and configures the chip: 1 when it answered correctly, else 0.
int DS2480Detect(int com);
// Opens the port (when not open) with the given line profile and detects the chip: 1 or 0.
int owAcquire(int com, int profile);
// Drops DTR and RTS and closes the port.
void owRelease_DS9097U(int com);
