#pragma once
// When a device record's values stop being readings of now: after kStaleReads failed reads in a
// row. The device threads count the failed reads in their records (a meter's nFailures, a node's
// nErrors, a receiver's nFailedReads); the rows turn stale by that count, and a receiver is
// reported lost by it.

constexpr int kStaleReads = 4;

// Fresh by the failed reads in a row that a device record counts (its age).
constexpr bool FreshAt(int failedReads) {
    return failedReads < kStaleReads;
}
