#pragma once
// Per view type: the visible-column mask and two collapsed-category masks.

#include <cstdint>

struct SViewState {
    std::uint32_t dwVisibleColumns; // "VCN%d"
    std::uint32_t dwCollapsed1;     // "CR1_%d": a set bit collapses that category when the tree is built
    std::uint32_t dwCollapsed2;     // "CR2_%d"
};
static_assert(sizeof(SViewState) == 12);

// A time range of the shown day.
struct SDayRange {
    std::int64_t tStart;
    std::int64_t tEnd;
};

// The operating-system version as the system-information code reads it.
struct SOsVersion {
    std::uint32_t dwMajorVersion;
    std::uint32_t dwMinorVersion;
    std::uint32_t dwBuildNumber;
    std::uint32_t dwPlatformId;
    char szCSDVersion[128];
};
