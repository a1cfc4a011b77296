#pragma once
// The web server's view of the main grid: list exports, the value query (with the list filter)
// and switching through the UI thread.

#include "web/server/HttpServer.h"

class CTabulorixTree;

class CGridWebContent : public IWebContent {
public:
    // The wait for a switch command on the UI thread.
    static constexpr int kSetWaitMs = 5000;

    explicit CGridWebContent(CTabulorixTree& tree) : m_tree(tree) {}
    int ExportList(int kind, int accessCode) override;
    int GetValueByName(const std::string& pattern, bool publishedOnly, std::string& out) override;
    int SetControllableItems(const std::string& pattern, int subItem, const std::string& value,
                             const std::function<bool()>& cancelled) override;

private:
    CTabulorixTree& m_tree;
};
