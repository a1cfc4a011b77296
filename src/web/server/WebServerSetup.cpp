/*
 * Connects one web server object to the grid's service callbacks and the list-export hook, and
 * starts it on the configured port. The callbacks hold the server by reference; a running server
 * is shut down before it is started on another port.
 */
#include "web/server/WebServerSetup.h"

#include "grid/RefreshScheduler.h"
#include "web/export/ListExport.h"
#include "web/server/HttpServer.h"

void InstallWebServerServices(CHTTPServer& server, SGridLiveServices& services) {
    services.WebServerPort = [&server] { return IsWebServerRunning() ? server.ListeningPort() : 0; };
    services.RestartWebServer = [&server](int port, int timeoutMs) {
        if (IsWebServerRunning())
            server.Shutdown();
        return server.Start(port, timeoutMs) == 1;
    };
}

void InstallListExportHook() {
    SetListExportHook([](int kind, const GridSnapshot& rows) {
        // Other kinds pass through the hook without any effect.
        if (kind == 1)
            ExportOverlayFiles(rows);
    });
}

int StartConfiguredWebServer(CHTTPServer& server) {
    const int port = ConfiguredWebServerPort();
    // Ports below 80 mean no start, reported as 0.
    if (port < 80)
        return 0;
    // Already listening there (the device tree's Webserver root started it): nothing to do.
    if (IsWebServerRunning() && server.ListeningPort() == port)
        return 1;
    if (IsWebServerRunning())
        server.Shutdown();
    return server.Start(port, 3000);
}
