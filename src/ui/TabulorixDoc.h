#pragma once
// CTabulorixDoc: the program's document. All data lives in the global state, the stores and the
// grids, so the document holds only its title. A ".tln" file handed over on the command line is
// accepted as the opened document and never read or written.

#include <string>

class CTabulorixDoc {
public:
    // 1: a new (empty) document.
    int OnNewDocument();
    // Accepts a document path without touching the file; 1.
    int OnOpenDocument(const std::string& path);
    const std::string& GetTitle() const { return m_strTitle; }
    void SetTitle(std::string title) { m_strTitle = std::move(title); }
    const std::string& GetPathName() const { return m_strPath; }

private:
    std::string m_strTitle;
    std::string m_strPath;
};

// The ".tln" argument of a command line (the first argument ending in ".tln", any case), or "".
std::string FindDocumentArgument(int argc, char** argv);
