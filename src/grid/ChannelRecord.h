#pragma once
// The channel record (SNodeInfo) a row shows, found from the row's category, its root's group,
// its node index and, for 1-Wire rows, the adapter kind. Every index is checked against the
// real size of the table or buffer it selects: the texts the indexes come from may come from
// stored-day files, so a row outside its table simply has no record.

#include <cstdint>

struct SNodeInfo;

// Sizes of the buffers that live outside the global state record; the device code allocates
// them with these sizes.
constexpr int kAdapterNodeRecords = 32; // each of the two node buffers of a 1-Wire adapter
constexpr int kX10NodeRecords = 16;     // node buffer of an X10 house code
constexpr int kK8055Records = 19;       // block of a K8055 board
constexpr int kK8061Records = 33;       // block of a K8061 board
constexpr int kMfcRecords = 16;         // block of a counter card

struct SChannelKey {
    int nCategory;     // CATEGORYTYPE of the row's root
    int nGroup;        // group index of the root
    int nNode;         // node index of the row
    int nAdapterKind;  // 1-Wire roots: 6 USB, else serial
    int nRootChildren; // USB-I/O roots: the number of child rows
};

// The record, or null when the category has none or an index lies outside its table.
SNodeInfo* LookupChannelRecord(const SChannelKey& key);
