#pragma once
// The read cycle of one adapter: walks the bus once with the search, reads every node it reaches
// by its family rule (OwReadRules.h), keeps each channel's minimum and maximum, marks nodes that
// were not reached or whose adapter was lost, and paces the cycle to at least 800 ms. The adapter
// threads call it back to back and judge the adapter's health by its result.

struct SAdapterInfo;
struct SNodeInfo;

// Serial adapters: the nodes walked, 0 when the cycle failed or took 4000 ms or more per node.
int ReadTLNAdapterNodes(SAdapterInfo& adapter);
// USB adapters: the nodes walked; -1 when the stop bit was set at the start.
int ReadUSBAdapterNodes(SAdapterInfo& adapter);

// The minimum and maximum upkeep after a node was read: every channel up to the family's last
// min/max channel, skipping the DS2760's channels 0 and 1 and a thermometer's power-on value.
// Nothing before the node's first reading.
void KeepNodeMinMax(SNodeInfo& node, bool usb);
