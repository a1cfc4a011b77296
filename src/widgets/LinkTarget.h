#pragma once
// What a hyperlink target may do, decided without any window code. A target beginning with a
// decimal digit is a help topic number. Anything else is opened in the desktop's opener, but
// only as an http, https, mailto or file URL (a bare absolute path counts as a file URL); a
// file target must be an existing file or folder that is not a program (an executable file or a
// launcher entry), so a link never starts anything.

#include <string>

enum class ELinkKind { HelpTopic, OpenUrl, Refused };

// Result codes of a failed open, with the numbers of the classic shell results, so each maps to
// its message text.
enum : int {
    LINK_OK = 0,
    LINK_FILE_NOT_FOUND = 2,
    LINK_PATH_NOT_FOUND = 3,
    LINK_ACCESS_DENIED = 5,
    LINK_NO_ASSOCIATION = 31,
};

struct SLinkTarget {
    ELinkKind kind = ELinkKind::Refused;
    int nHelpTopic = 0; // HelpTopic: the number read from the target
    std::string url;    // OpenUrl: the URL to hand to the opener
    int nError = 0;     // Refused: the result code to report
};

SLinkTarget ClassifyLinkTarget(const std::string& target);

// String id of the message for a failed open (shown after string 13000), or 13016 for codes
// without a text of their own ("Unbekannter Fehler (%d) aufgetreten.", formatted by the caller).
int LinkErrorStringId(int result);

// The full message text: string 13000 followed by the text of the result.
std::string LinkErrorMessage(int result);
