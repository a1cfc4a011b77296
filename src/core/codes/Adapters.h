#pragma once
// The kinds of 1-Wire adapter a Tarvelin root and its rows stand at (stored in row settings
// and passed to the row inserters).

enum EAdapterKind : int {
    ADAPTER_NONE = 0,   // no adapter (the placeholder root, rows of other roots)
    ADAPTER_SERIAL = 5, // a serial adapter on a COM port
    ADAPTER_USB = 6,    // a USB adapter
};
