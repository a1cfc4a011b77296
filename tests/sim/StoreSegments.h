#pragma once
// Removes the live-store segments a test made under its own segment prefix.

#include "TestSupport.h"
#include "core/store/SharedMemory.h"

namespace tlntest {

// Unlinks every segment of the prefix set now (SetSharedSegmentPrefix), of whatever data root. A
// store keeps its segment after it closes, as a killed program leaves it; segments a test left
// would make every later start of the program scan them. Without a prefix nothing is removed:
// the segments would be those of the user's own program.
inline void RemoveOwnSharedSegments() {
    RemoveSharedSegmentsOf(SharedSegmentPrefix());
}

} // namespace tlntest
