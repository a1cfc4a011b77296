#pragma once
// The web server's view of the main grid: list exports, the value query (with the list filter)
// and switching through the UI thread.
//
// Page requests that come while the same page is being built wait for it and take the page
// that was begun after they arrived, instead of building it once more: under load one page is
// built at a time, and the tree lock is held by one web export at most.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "web/server/HttpServer.h"

class CTabulorixTree;

class CGridWebContent : public IWebContent {
public:
    // The wait for a switch command on the UI thread.
    static constexpr int kSetWaitMs = 5000;

    explicit CGridWebContent(CTabulorixTree& tree) : m_tree(tree) {}
    int ExportList(int kind, int accessCode, std::string& output) override;
    int GetValueByName(const std::string& pattern, bool publishedOnly, std::string& out) override;
    int SetControllableItems(const std::string& pattern, int subItem, const std::string& value,
                             const std::function<bool()>& cancelled) override;

private:
    struct SBuilt {
        std::uint64_t nStarted = 0; // sequence number when the build began
        int nResult = 0;
        std::string strText;
    };
    CTabulorixTree& m_tree;
    std::mutex m_csBuild; // one page build at a time
    std::mutex m_csSeq;
    std::uint64_t m_nSeq = 0;
    std::map<std::string, SBuilt> m_built; // by kind, access code and page settings
};
