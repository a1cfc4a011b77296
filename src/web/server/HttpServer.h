#pragma once
// CHTTPServer: the program's HTTP/1.0 web server over CGenericServer. It answers GET requests
// with files from the folders of the data root, with pages it generates just before serving
// them (list page, text list, live KML, screenshot, directory listing) and with the small
// get/set interface; a browser asking for "/" gets the list page.
//
// What anyone reaching the port can read: the files of the Protocol folder (event logs, text
// list, directory listing, live KML, overlay texts, meter protocol files, trace files), the
// Images folder, the Web folder and the Data folder (day and year files); the list page and,
// within the list filter, row values.
//
// Files the program keeps to its owner (crash reports, files of mode 0600) are not served.
//
// Safety: paths are never percent-decoded; "..", '\', control characters and empty components
// are refused; each component is looked up below its root (SafeOpen.h). ".set?" needs the access
// code when one is configured; without one it needs the key "K=" that only the program's own
// list page carries (WebSetToken; the list page is served without "Access-Control-Allow-Origin",
// so no page of another site can read it). It is refused from other sites, and is logged. Wrong
// codes lock the address out of coded requests for a while.
//
// The grid side is reached through IWebContent, which the program installs (tests install
// fakes); the screenshot is taken by a hook the UI installs.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "web/export/ExportNames.h"
#include "web/server/GenericServer.h"

// What the server asks of the grid.
class IWebContent {
public:
    virtual ~IWebContent() = default;
    // The list export of a kind for a web request (kinds 0, 4, 5, 6); its result. For kinds 0
    // and 5 the text built for this request comes back in output (empty: serve the file).
    virtual int ExportList(int kind, int accessCode, std::string& output) = 0;
    // Value and unit ("%s %s") of the first row whose name fits the pattern; with publishedOnly
    // only rows with their check box set count. 1 found, 0 none, -1 while the tree is rebuilt.
    virtual int GetValueByName(const std::string& pattern, bool publishedOnly, std::string& out) = 0;
    // Runs the value on every controllable row whose sub-item (2 name, 0 ID) fits the pattern;
    // the number of rows changed, -1 when it did not run (rebuild, stop, no answer in time). The
    // wait for the UI thread ends when cancelled() turns true (the server stops).
    virtual int SetControllableItems(const std::string& pattern, int subItem, const std::string& value,
                                     const std::function<bool()>& cancelled) = 0;
};

// The screenshot hook: asks the UI thread for a PNG of the grid and calls done with its bytes
// (empty when none could be taken). done may be called on any thread, also after the server
// stopped waiting.
using ScreenshotHook = std::function<void(std::function<void(std::vector<unsigned char> png)> done)>;
void SetScreenshotHook(ScreenshotHook hook);

// True while a web server counts as running.
bool IsWebServerRunning();

// The port rule of the Webserver root: 8082 for a second instance, else "TLN-PORT" of the
// Webserver section, else 80.
int ConfiguredWebServerPort();

class CHTTPServer : public CGenericServer {
public:
    CHTTPServer();
    ~CHTTPServer() override;

    // The content served (null: no generated content, get answers "Unknown").
    void SetListCtrl(IWebContent* content);
    // Startup, then nWebPort = port whatever the outcome; the result of Startup.
    int Start(int port, int clientTimeoutMs);
    // The port the server listens on (after a start with port 0, the one chosen).
    int ListeningPort() const { return Stats().nPort; }

    // Lock-out of wrong access codes: this many wrong codes within the window lock the address
    // out of coded requests for the window.
    static constexpr int kMaxWrongCodes = 5;
    static constexpr std::uint64_t kLockoutMs = 10 * 60 * 1000;

protected:
    int OnClientAccepted(const std::string& address, std::uint16_t port) override;
    int OnResponseSent(std::size_t bytes) override;
    bool IsRequestComplete(const std::string& request) override;
    bool ProcessRequest(const std::string& request, std::string& answer, int& keepAlive,
                        const SConnectionInfo& connection) override;
    std::string BuildRefusal(const std::string& status) override;

private:
    struct SAnswer;
    std::string RunExport(int kind, int accessCode);
    void WaitWhileRebuilding();
    void TakeScreenshot(const std::string& path);
    void MakeDirectoryListing();
    std::string GetOrSet(int type, const std::string& path, const std::string& request,
                         const SConnectionInfo& connection, std::string& status);
    bool IsLockedOut(std::uint32_t address);
    void CountWrongCode(const SConnectionInfo& connection);
    bool ReadPageQuery(const std::string& query, const SConnectionInfo& connection, int& accessCode);
    std::string GenerateContent(int type, const std::string& filePath, int accessCode);

    std::shared_mutex m_csContent; // shared while requests use the content
    IWebContent* m_pListCtrl = nullptr;

    struct SWrongCodes {
        std::vector<std::uint64_t> aTimes; // monotonic ms of the recent wrong codes
        std::uint64_t nLockedUntil = 0;
    };
    std::mutex m_csCodes;
    std::map<std::uint32_t, SWrongCodes> m_WrongCodes;
};
