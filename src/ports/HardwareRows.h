#pragma once
// What the hardware manager's grid shows of each COM port, as a pure function of the port
// records: the baud letter, the device type text and icon by the port's kind, the device id of
// converters with a serial number, the status texts, and the follow-up of a port under test.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/foundation/Types.h"
#include "core/state/PortInfo.h"

// 1200 "B", 1920 "C", 2400 "D", 4800 "E", 9600 "F", any other "A".
std::string BaudLetter(int baud);

struct SPortKindLook {
    int nTextId = 0; // string id of the device type
    int nIcon = 0;   // row icon
};
// The look of a kind; -15 is "SE" when the rows are built and 20397 when they are updated.
SPortKindLook PortKindLook(int kind);
std::string PortKindText(int kind, bool update);

// The device id "%02X%010X%02X": 0, the serial text from its third character read as a base-36
// number, 0xF8; for a Bluetooth port the text from its fifth character read as a hexadecimal
// number and 0xF9. Empty for a serial text shorter than 6 characters.
std::string PortDeviceId(const std::string& serial, bool bluetooth);

// One row of the grid: its five cells, icon, check state and editable cells.
struct SPortRow {
    int nPort = 0;
    std::array<std::string, 5> cells; // "COM %3d", baud, type, output, status
    int nIcon = 0;
    bool bChecked = false;
    int nCapabilities = 0;
    int nRememberedKind = 0; // the kind this grid stored last for the port (0: none)
};

// What a row needs of a port record (read once per pass).
struct SPortState {
    int nKind = 0, nRecvLen = 0, nProbeStep = 0, nBaud = 0;
    dword dwFlags = 0;
    std::string strSerial;
};
SPortState ReadPortState(int port);

// The row as the grid is built. used: the port is in the set of included ports.
SPortRow BuildPortRow(int port, const SPortState& r, bool used);

// One pass of the 500 ms update over a row; elapsed is the seconds since the search started.
// remember(port, kind) stores a remembered kind: only for kinds above 0, and only when the kind
// differs from the one this row stored last (a stored 0 would refuse the port to every later
// probe). Returns true when a cell, the icon or the check changed.
bool UpdatePortRow(SPortRow& row, const SPortState& r, int elapsed, const std::function<void(int, int)>& remember);

// The root's progress "%2d %%" of the rows and the running searches, and its "%d s".
std::string RootProgressText(int rows, int searchThreads);
