#include "widgets/LinkTarget.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>

#include "core/foundation/StringTable.h"
#include "core/foundation/TextScan.h"

namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// Percent-decodes the path of a file URL; false on a bad escape or an embedded NUL.
bool DecodePath(std::string_view in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%') {
            if (i + 2 >= in.size())
                return false;
            const int hi = HexDigitValue(in[i + 1]);
            const int lo = HexDigitValue(in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            const char c = static_cast<char>(hi * 16 + lo);
            if (c == '\0')
                return false;
            out += c;
            i += 2;
        } else {
            out += in[i];
        }
    }
    return true;
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && StartsWithNoCase(s.substr(s.size() - suffix.size()), suffix);
}

SLinkTarget Refuse(int code) {
    SLinkTarget t;
    t.kind = ELinkKind::Refused;
    t.nError = code;
    return t;
}

// A local path may be opened when it exists and is not a program: a regular file with an
// execute bit or a launcher entry (".desktop") would start something in the opener.
SLinkTarget CheckLocalPath(const std::string& path, std::string url) {
    if (path.empty() || path[0] != '/')
        return Refuse(LINK_PATH_NOT_FOUND);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == EACCES)
            return Refuse(LINK_ACCESS_DENIED);
        // Tell a missing file in an existing folder from a missing folder.
        const auto slash = path.find_last_of('/');
        const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
        struct stat sd {};
        if (stat(dir.c_str(), &sd) == 0 && S_ISDIR(sd.st_mode))
            return Refuse(LINK_FILE_NOT_FOUND);
        return Refuse(LINK_PATH_NOT_FOUND);
    }
    if (S_ISREG(st.st_mode)) {
        if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || EndsWithNoCase(path, ".desktop"))
            return Refuse(LINK_ACCESS_DENIED);
    } else if (!S_ISDIR(st.st_mode)) {
        return Refuse(LINK_ACCESS_DENIED);
    }
    SLinkTarget t;
    t.kind = ELinkKind::OpenUrl;
    t.url = std::move(url);
    return t;
}

std::string PercentEncodePath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool HasControlChars(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

} // namespace

SLinkTarget ClassifyLinkTarget(const std::string& target) {
    if (!target.empty() && target[0] >= '0' && target[0] <= '9') {
        SLinkTarget t;
        t.kind = ELinkKind::HelpTopic;
        t.nHelpTopic = std::atoi(target.c_str());
        return t;
    }
    if (target.empty() || HasControlChars(target))
        return Refuse(LINK_FILE_NOT_FOUND);

    if (StartsWithNoCase(target, "http://") || StartsWithNoCase(target, "https://") ||
        StartsWithNoCase(target, "mailto:")) {
        SLinkTarget t;
        t.kind = ELinkKind::OpenUrl;
        t.url = target;
        return t;
    }
    if (StartsWithNoCase(target, "file:")) {
        std::string_view rest = std::string_view(target).substr(5);
        // file:///path and file://localhost/path name a local file; other hosts are not ours.
        if (rest.starts_with("//")) {
            rest.remove_prefix(2);
            if (StartsWithNoCase(rest, "localhost/"))
                rest.remove_prefix(9);
            else if (!rest.starts_with("/"))
                return Refuse(LINK_PATH_NOT_FOUND);
        }
        // Query and fragment are not part of the file's name.
        rest = rest.substr(0, rest.find_first_of("?#"));
        std::string path;
        if (!DecodePath(rest, path))
            return Refuse(LINK_FILE_NOT_FOUND);
        return CheckLocalPath(path, PercentEncodePath(path));
    }
    if (target[0] == '/')
        return CheckLocalPath(target, PercentEncodePath(target));

    // Any other scheme (or a relative name) could start a program through its handler.
    return Refuse(LINK_NO_ASSOCIATION);
}

int LinkErrorStringId(int result) {
    switch (result) {
    case 2:
        return 13002;
    case 3:
        return 13003;
    case 5:
        return 13005;
    case 8:
        return 13013;
    case 11:
        return 13004;
    case 26:
        return 13015;
    case 27:
        return 13006;
    case 28:
        return 13009;
    case 29:
        return 13008;
    case 30:
        return 13007;
    case 31:
        return 13012;
    case 32:
        return 13010;
    default:
        return 13016;
    }
}

std::string LinkErrorMessage(int result) {
    const int id = LinkErrorStringId(result);
    std::string text = Str(13000);
    if (id == 13016) {
        // "Unbekannter Fehler (%d) aufgetreten.": the number goes where the table puts "%d".
        std::string fmt = Str(13016);
        const auto pos = fmt.find("%d");
        if (pos != std::string::npos)
            fmt.replace(pos, 2, std::to_string(result));
        text += fmt;
    } else {
        text += Str(id);
    }
    return text;
}
