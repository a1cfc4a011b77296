#pragma once
// 1-Wire port numbers. A port number's high byte names the adapter kind (6 = USB adapter, any
// other value a serial adapter) and its low byte the USB or COM number. The setting
// gTVS.nOwAdapterKind, when not 0, overrides the high byte for every operation.

#include <cstdint>

enum EOwKind : int {
    OW_KIND_SERIAL = 0,
    OW_KIND_USB = 1,
};

constexpr int OW_USB_HIGH_BYTE = 6;

// The adapter kind that serves a port number, given the forced kind (0 = by port number).
constexpr EOwKind OwKindOf(int port, int forcedKind) {
    const int kind = forcedKind != 0 ? forcedKind : (port >> 8) & 0xFF;
    return kind == OW_USB_HIGH_BYTE ? OW_KIND_USB : OW_KIND_SERIAL;
}

// The index into the per-port tables: the port number's low byte.
constexpr int OwPortIndex(int port) {
    return port & 0xFF;
}

// The kind rule with the forced kind of gTVS.
EOwKind OwKind(int port);
