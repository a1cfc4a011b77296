/*
 * Holds a document's title and path in memory and finds a document's path among the program's
 * arguments.
 */
#include "ui/TabulorixDoc.h"

#include <algorithm>
#include <cctype>

int CTabulorixDoc::OnNewDocument() {
    m_strTitle.clear();
    m_strPath.clear();
    return 1;
}

int CTabulorixDoc::OnOpenDocument(const std::string& path) {
    m_strPath = path;
    return 1;
}

std::string FindDocumentArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i] ? argv[i] : "";
        // Five characters is the shortest name with something before the extension: "a.tln"
        // passes, ".tln" alone does not.
        if (a.size() < 5 || a.rfind("--", 0) == 0)
            continue;
        std::string ext = a.substr(a.size() - 4);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".tln")
            return a;
    }
    return {};
}
