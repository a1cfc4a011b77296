#pragma once
// The NMEA receiver threads: one thread per receiver record (gTVS.aGpsInfo[0..3]) keeps the
// receiver's port open, reads one line after the other and applies the accepted sentences to
// the record (Nmea.h). A receiver that cannot be opened is reported lost (event 0xF140) once,
// and back when an open succeeds again.

#include "core/settings/StartupSettings.h"

// Start values of the receiver records: the time-zone bias (minutes east of UTC) into the four
// receiver records, the units and display start values into all five, and into record 0 the
// start tick, the fixed position and the fixed port from the start-up settings.
void InitGPSReceivers(int timeZoneBias, const SStartupSettings& settings);

// Starts the thread of receiver index (0..3): 0 when its thread was started before, the index is
// out of range or gTVS.nGpsDevices is 0 or less; otherwise 1. The caller has entered the port
// into the record and counted the receiver in nGpsDevices.
int StartGPSThread(int index);

// The thread body of receiver index; returns the port number. Ends when the program stops or
// the port leaves the set of ports in use, and then counts nGpsDevices down.
int GPS_ThreadProc(int index);

// Reads one line from the receiver's port and applies its sentences: the length of the line, or
// 0 when no line came, the port is not open or the program is stopping. Only the receiver's own
// thread calls it.
int ReadNMEASentence(int index);

// Joins the receiver threads that were started (after SetStop(), or once they have ended).
void JoinGPSThreads();
