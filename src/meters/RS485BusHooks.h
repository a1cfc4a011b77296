#pragma once
// What the program installs of the RS485 meter buses and the USB I/O boards: the entries the
// hardware search calls (protocol probe, library search, bus threads), the start of the board
// threads from the main frame, and the end of all of them at program end.

// Fills the detection hooks DetectRS485Protocol, StartModbusThread, SearchModbusMeters and
// StartModbusLibAdapterThread (the other entries stay as they are).
void InstallRS485BusDetectionHooks();

// The main frame's start of the board threads (first instance only): K8055, then K8061.
void StartUsbIoBoards();

// Program end, after the window and its grids are gone: the bus and board threads are joined
// (the stop flag is set first if it is not yet) and the boards' channel blocks freed.
void EndRS485BusesAndBoards();
