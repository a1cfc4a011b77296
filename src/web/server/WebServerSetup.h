#pragma once
// What the program installs of the web subsystem when it creates the main grid: the web server's
// services for the grid (the port it listens on, a restart on another port) and the refresh
// pass's list-export hook (kind 1, the webcam overlay files).

#include "grid/GridLiveServices.h"

class CHTTPServer;

// Fills WebServerPort and RestartWebServer of services with the given server, which must
// outlive them.
void InstallWebServerServices(CHTTPServer& server, SGridLiveServices& services);
// Installs the refresh pass's export hook.
void InstallListExportHook();
// Starts the server on the configured port (ConfiguredWebServerPort) with the client time-out of
// the Webserver root (3000 ms); the result of CHTTPServer::Start.
int StartConfiguredWebServer(CHTTPServer& server);
