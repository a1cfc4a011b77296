#pragma once
// The NMEA receiver threads: one thread per receiver keeps the receiver's port open, reads one
// line after the other and applies the accepted sentences to the receiver's record (Nmea.h), the
// record in gTVS.aGpsInfo[0..3] that names its port (the search may reorder the records while the
// thread runs). The record counts the receiver's failed reads (read periods without an accepted
// sentence), by which its rows turn stale. A receiver that cannot be opened, or turns stale with
// its port open, is reported lost (event 0xF140) once, and back with its next accepted sentence.

#include "core/settings/StartupSettings.h"

// Start values of the receiver records: the time-zone bias (minutes east of UTC) into the four
// receiver records, the units and display start values into all five, and into record 0 the
// start tick, the fixed position and the fixed port from the start-up settings.
void InitGPSReceivers(int timeZoneBias, const SStartupSettings& settings);

// Starts the thread of receiver index (0..3): 0 when the record has a thread, the index is out
// of range or gTVS.nGpsDevices is 0 or less; otherwise 1. The caller has entered the port into
// the record and counted the receiver in nGpsDevices; the thread serves that port.
int StartGPSThread(int index);

// The thread body of the receiver on the port of record index; returns the port number. Ends
// when the program stops or the port leaves the set of ports in use, and then frees its record
// for the next receiver found (bThreadStarted 0), leaves it stale (nFailedReads at the stale
// point: nobody reads the receiver any more) and counts nGpsDevices down.
int GPS_ThreadProc(int index);

// Joins the receiver threads that were started (after SetStop(), or once they have ended).
void JoinGPSThreads();
