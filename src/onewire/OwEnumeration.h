#pragma once
// Node enumeration: walks an adapter's bus, fills its node buffer with the ROMs found (32 at
// most), takes the adapter's id text from its id chip, pairs the switches of barometer modules
// and prepares converters, potentiometers and battery monitors for the read cycle.

struct SAdapterInfo;

// Serial adapters: the nodes found, 0 when stopped, the port is not in use, or nothing answers.
int InitNodesOnTLNAdapter(SAdapterInfo& adapter);
// USB adapters, with the latency tuning of the adapter's port: the nodes found.
int InitNodesOnUSBAdapter(SAdapterInfo& adapter);
// Starts a temperature conversion on every thermometer of the bus and waits 1000 ms: 1.
int ConvertAllTemperatures(int port);
