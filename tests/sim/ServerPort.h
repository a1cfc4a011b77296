#pragma once
// A TCP port for a server a test starts (the program's web server, a peer program).
//
// A port the kernel hands out for a bind to port 0 lies in the ephemeral range, from which it also
// takes the local ports of outgoing connections. Between the pick and the server's bind (minutes,
// when a scenario starts a second program later or restarts one) a connection of any test on the
// machine may take that port, and the server's bind then fails. So the port is taken from below
// the ephemeral range, where no connection is given a port, and it is checked to be free on every
// address, as a server that listens on all of them binds it.
int FreeServerPort();
