#pragma once
// The per-port detection threads of a hardware search. Each thread takes the next port in the
// interleaved order (PortOfTest), tries the configured devices, then a series of line settings
// whose answers are classified, then the fixed sequence of probes; the first probe that
// recognises a device registers it, starts its driver and ends the thread, leaving the port open
// for the driver. A port where nothing answers is closed and counted in nPortsEmpty.

// The thread procedure: returns the port it tested (the thread's exit code).
int ComPortTestThreadFunction();

// Starts one detection thread. The threads are kept so that shut-down can join them.
void StartComPortTestThread();
// Joins every detection thread started so far (they end soon once bStop is set); returns the
// number joined.
int JoinComPortTestThreads();

// The serial device a description file names for the port (AdaptorType 17): its settings go into
// the next serial-device record and its thread is started. True when the port is served by it.
// The detection threads and the hardware manager's single-port probe both start with it.
bool StartDescribedSerialDevice(int port);
