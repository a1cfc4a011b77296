/*
 * Turns the search's latest progress line into the text list or a self-reloading HTML page, with a
 * mutex between the writer and the server's threads.
 */
#include "SearchWebPage.h"

#include "web/export/ListExport.h"

#include <utility>

void CSearchWebPage::SetProgress(std::string line) {
    std::lock_guard lock(m_mtx);
    // Must be read before the move below empties the parameter.
    m_bEnded = line.empty();
    m_line = std::move(line);
}

std::string CSearchWebPage::ProgressText() {
    std::lock_guard lock(m_mtx);
    // Tells the two empty states apart: ended, and not yet started.
    if (m_bEnded)
        return "Die Hardware-Suche ist beendet, die Liste wird aufgebaut.";
    return m_line.empty() ? std::string("Die Hardware-Suche beginnt.") : m_line;
}

// Kind 0 is the plain text and kind 5 the page; others return 0 and leave output untouched.
int CSearchWebPage::ExportList(int kind, int, std::string& output) {
    const std::string text = ProgressText();
    if (kind == 0) {
        output = text + "\r\n";
        return 1;
    }
    if (kind != 5)
        return 0;
    output =
        "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"refresh\" content=\"" +
        std::to_string(kReloadSeconds) +
        "\">"
        "<title>TarvelinNet - Hardware-Suche</title></head>\r\n<body>\r\n<h1>TarvelinNet</h1>\r\n<p id=\"search\">" +
        HtmlEscape(text) +
        "</p>\r\n<p>Die Liste der Ger\u00E4te erscheint hier, sobald die Suche beendet ist; die Seite l\u00E4dt "
        "sich bis dahin selbst neu.</p>\r\n</body></html>\r\n";
    return 1;
}
