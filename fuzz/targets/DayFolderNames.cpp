// The names of a stored day's folder (adapter folders and day files) as the stored-day tree reads
// them: pieces separated by NUL bytes, the first byte of each piece marks a folder (odd) or a
// file. A name that is taken must be in the program's own form, so it can add no settings-key
// level and no path part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "devtree/StoredDayNames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CFuzzInput in(data, size);
    std::vector<SDayFolderEntry> entries;
    while (!in.Rest().empty() && entries.size() < 4096) {
        const std::string_view piece = in.Piece();
        if (piece.empty())
            continue;
        entries.push_back({std::string(piece.substr(1)), (piece[0] & 1) != 0});
    }
    const SDayFolderKinds kinds = ClassifyDayFolder(entries);
    for (int kind = 0; kind < SK_COUNT; ++kind) {
        for (const std::string& name : kinds.names[kind]) {
            if (!IsStoredKindName(static_cast<EStoredKind>(kind), name))
                std::abort();
            for (const char c : name.substr(0, 14))
                if (c == '/' || c == '\\' || c == '.' || static_cast<unsigned char>(c) < 0x20)
                    std::abort();
        }
        StoredRootCount(static_cast<EStoredKind>(kind), static_cast<int>(kinds.names[kind].size()));
    }
    for (const SDayFolderEntry& e : entries) {
        IsInfoDayFileName(e.name);
        IsYearFolderPath(e.name);
    }
    return 0;
}
