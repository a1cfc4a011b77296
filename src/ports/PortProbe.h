#pragma once
// The search of one COM port on the user's request (the hardware manager's "Gerät erneut
// suchen"). Unlike the start-up detection thread it probes only the port given, never touches a
// port that is open already, listens once at 9600 Bd and classifies what arrives (fine-dust
// sensor, SML meter, S0 loop adapter, mode-C meter); at its end the port record gets probe step
// 12 and the probed flag, and a kind with a serial number is remembered.

// The thread procedure for port 1..255 (the caller reset the port's record first); returns 1.
// Counted in SearchThreads while it runs.
int PortProbe_ThreadProc(int port);

// Starts the probe thread for a port in the set of included ports: 1 when started, else 0.
int StartPortProbe(int port);

// Joins the probe threads started (they end within their bounded waits); the number joined.
int JoinPortProbeThreads();
