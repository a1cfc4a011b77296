#pragma once
// What the service's web server serves while the start-up hardware search runs (a minute or two
// on a machine with silent ports): the list page is a page with the search's progress that
// reloads itself, the text list is the progress line; the program's files are served as always.
// The live grid takes over once the device tree is built.

#include <mutex>
#include <string>

#include "web/server/HttpServer.h"

class CSearchWebPage : public IWebContent {
public:
    // The search's progress line; "" once the search has ended (the list is being built).
    // Called on the UI thread, read by the server's threads.
    void SetProgress(std::string line);

    int ExportList(int kind, int accessCode, std::string& output) override;
    // No rows yet: answered as while the tree is rebuilt.
    int GetValueByName(const std::string&, bool, std::string&) override { return -1; }
    int SetControllableItems(const std::string&, int, const std::string&, const std::function<bool()>&) override {
        return -1;
    }

    // Seconds between the page's reloads.
    static constexpr int kReloadSeconds = 2;

private:
    std::string ProgressText();

    std::mutex m_mtx;
    std::string m_line;
    bool m_bEnded = false;
};
