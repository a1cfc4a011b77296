#pragma once
// Removes the live-store segments a test made under its own segment prefix.

#include <string>
#include <unistd.h>

#include "core/store/SharedMemory.h"

namespace tlntest {

// Unlinks every segment of the prefix set now (SetSharedSegmentPrefix). A store keeps its
// segment after it closes, as a killed program leaves it; segments a test left would make every
// later start of the program scan them. Without a prefix nothing is removed: the segments would
// be those of the user's own program.
inline void RemoveOwnSharedSegments() {
    if (SharedSegmentSystemName("x") == "/tln-" + std::to_string(getuid()) + "-x")
        return;
    for (const std::string& name : ListSharedSegments())
        RemoveSharedSegment(name);
}

} // namespace tlntest
