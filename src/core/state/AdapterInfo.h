#pragma once
// A 1-Wire adapter record; the 1-Wire subsystem completes its fields.

#include <cstdint>

struct SNodeInfo;

struct SAdapterInfo {
    char szId[32];            // "NoAdapter" or the adapter id chip's text
    std::int16_t nPort;       // 1-Wire port number
    std::int32_t nIndex;      // position in its table
    std::int32_t nNodes;      // nodes found by the last enumeration
    // The two node buffers of 32 records each (null while the adapter has none): the online
    // nodes, and the nodes kept for the offline group. The grid reads a row's record from them.
    SNodeInfo* pNodes;
    SNodeInfo* pNodes2;
};
