#pragma once
// CDeviceRoots: the roots of the I/O boards, the meters and counters, the wireless M-Bus
// receiver and the fine-dust sensors, on top of the device tree build. Each root inserter makes
// its root row and then its rows with the row inserters of CDeviceTreeRows; given a day folder
// it shows that day from the day files the folder holds (the stores open read-only copies and
// never write a file), without one it shows the live records the drivers fill.
//
// Runs on the UI thread; every inserter takes the tree's write lock. Records are read through
// their atomic accessors.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devtree/DeviceTree.h"

class CDeviceRoots : public CDeviceTree {
public:
    explicit CDeviceRoots(CTabulorixTree& tree) : CDeviceTree(tree) {}

    // ---- I/O boards (BoardRoots.cpp); board and card numbers count from 0 ----
    CTreeItem* InsertK8055Root(const char* dayFolder, int board);
    CTreeItem* InsertK8061Root(const char* dayFolder, int board);
    CTreeItem* InsertMfcIoRoot(const char* dayFolder, int card);

    // ---- meters and counters (MeterRoots.cpp) ----
    // The "EDL-I/O" root: on a stored day one meter row per meter day file of the folder (at
    // most 63) with a register row per register day file that exists.
    CTreeItem* InsertEDLRoot(const char* dayFolder);
    // One "Modbus-I/O %d" root of a stored meter (bus = the file's number, fileName its name).
    CTreeItem* InsertModbusRoot(const char* dayFolder, int bus, const std::string& fileName);
    // The "RS485-I/O" root: on a stored day one counter per counter day file (at most 31).
    CTreeItem* InsertRS485Root(const char* dayFolder);
    // The "S0-Counter" root: on a stored day one input per S0 day file (at most 32).
    CTreeItem* InsertS0Root(const char* dayFolder);

    // ---- wireless M-Bus (WMBusRoots.cpp) ----
    // The "wM-Bus-I/O %d" root of a stored day: one device row per device day file (at most
    // 512) with a value row per further day file of the device.
    CTreeItem* InsertWMBusRoot(const char* dayFolder, int receiver);

    // ---- fine dust (AirSerialRoots.cpp) ----
    // The "Air-Sensor" root: on a stored day one sensor per channel-0 day file (at most 8),
    // its ID from the file name.
    CTreeItem* InsertAirRoot(const char* dayFolder);
    // The "Serials" root of the live view: one row per serial device described by an INI file.
    CTreeItem* InsertSerialsRoot(const char* dayFolder);

protected:
    // A root row: flag word from the decimal "CB0" of key (kept when 0..65535), text, help id,
    // image, capability mask 0x4000; null when it cannot be inserted.
    CTreeItem* InsertRoot(const std::string& key, const std::string& text, int helpId, int image);

    // Column 15 of a root: the value "15" of the root's own key, where an edit of the cell is
    // saved; else that of the "Powerline" key of letter 'A' + letter, where it was kept before.
    static std::string RootLowerActionText(const std::string& rootKey, int letter);

    // A row of a kind without a node record of its own: its store (on a stored day a read-only
    // copy of the day file, live a recording store), cells from the header on a stored day
    // (defaults where it is unusable), else from the row key (only read on a stored day) or the
    // defaults. channelId names the store; keyPath the row key.
    struct SKindRow {
        EKind type = KIND_NONE;
        int variant = 0;
        int channel = 0;
        std::string id;        // ID text (column 1)
        std::string channelId; // store name
        std::string keyPath;
        std::string text;       // item text
        std::string name;       // default name (column 3)
        bool unitCombo = false; // unit cell chooses "W" / "KW" (or unitChoices when given)
        std::vector<std::string> unitChoices;
        // The kind's defaults of value numbers 7..16 ("" : none).
        std::function<std::string(int i)> numberDefault;
        // A default of any value number that differs from the kind's (nothing: the kind's).
        std::function<std::optional<std::string>(int i)> cellDefault;
    };
    CTreeItem* InsertKindRow(const char* dayFolder, CTreeItem* parent, const SKindRow& row);

    // The names of a day folder's files that have the form of a kind (StoredDayNames.h),
    // ascending. Empty when dayFolder is null.
    static std::vector<std::string> ListStoredFiles(const char* dayFolder, int kind);
};

// The texts of the wireless M-Bus root by the port kind of the receiver's port: the receiver
// kind (name cell) and the radio mode (group cell); "Serieller Port" for any other port kind.
int GetWMBusReceiverNameId(int portKind);
int GetWMBusModeTextId(int portKind, int mode);

// The ID text of a fine-dust sensor: "%02X%010X%02X" of 0, the base-36 value of its serial text
// from the 5th character (from the 7th when that does not fit 32 bits) and 0xDD.
std::string AirSensorIdText(std::string_view serial);

// A live fine-dust sensor whose rows get their ID: the ID of its serial text (AirSensorIdText),
// its COM number and the ID its rows were given earlier in the run ("" while none; a pending mark
// followed by the ID of the sensor whose record it took, which it must not get).
struct SAirSensorIds {
    std::string serialId;
    int port = 0;
    std::string given;
};
// The IDs of the sensors' rows, in their order, each one of its own: a sensor keeps the ID it was
// given. The others, by COM number, take the ID of their serial text while no sensor has it, else
// that ID with the COM number as its second byte, else with a count in its first byte as well.
std::vector<std::string> GiveAirSensorIds(const std::vector<SAirSensorIds>& sensors);

// The eight characters a meter id names its rows and files by (see MeterRoots.cpp).
std::string MeterRowIdPart(const std::string& id);
// A live meter whose rows get their ID: its id text, its COM number, the whole id its name is
// remembered by when its id text is a part of it ("": the id text), and the id its rows were
// named by in earlier versions when that differs and those rows exist ("" for none).
struct SLiveMeterName {
    std::string meterId;
    int port = 0;
    std::string key;
    std::string earlierId;
};
// A live meter of any kind whose rows get their ID: the whole text it is known by (the key of the
// ID the settings remember for it), its COM number, the ID its rows get by that text or its id
// (its plain ID) and the ID earlier versions gave them when that differs ("" for none).
struct SLiveRowName {
    std::string meterId;
    int port = 0;
    std::string plainId;
    std::string earlierId;
};
// A row ID given to a meter in this run.
struct SGivenMeterRowId {
    std::string meterId;
    int port = 0;
    std::string rowId;
};
// The row IDs of the meters (of one kind), in their order, each one of its own: a meter keeps the
// row ID given to its text on its COM number before in the run, else takes the one remembered
// for its text (from the settings: the ID it was first given), also when it had it in this run on
// another COM number. The others, by COM number, take their plain ID (their earlier one when that
// is free) while no meter of the run was given it and none is remembered with it, else, as a
// fine-dust sensor (GiveAirSensorIds), that ID with their COM number as its third and fourth
// characters, else with a count in its first two as well. The IDs of meters not named in the run
// before are added to given.
std::vector<std::string> GiveRowIds(const std::vector<SLiveRowName>& meters, std::vector<SGivenMeterRowId>& given,
                                    const std::map<std::string, std::string>& remembered);
// The same for electricity meters, whose plain and earlier IDs are the eight characters of
// MeterRowIdPart.
SLiveRowName EDLRowName(const SLiveMeterName& meter);
std::vector<std::string> GiveMeterRowIds(const std::vector<SLiveMeterName>& meters,
                                         std::vector<SGivenMeterRowId>& given,
                                         const std::map<std::string, std::string>& remembered = {});
// The row IDs the settings remember for the meters of one kind ("EDL", "Modbus", "RS485",
// "SDS011"), by the whole text each one is known by; IDs that are not idLength letters, digits,
// '_' or '-' are passed over. RememberRowId keeps the ID a meter was given when first named.
std::map<std::string, std::string> ReadRememberedRowIds(std::string_view kind, std::size_t idLength);
void RememberRowId(std::string_view kind, std::string_view key, std::string_view rowId);
// Before GiveAirSensorIds: an entry without an ID of the run (given empty or the pending mark)
// whose key (keys[i], "" for none) has a remembered ID that no entry has takes it; every other
// remembered ID is added as an entry of its own, so no other meter is given it.
void TakeRememberedIds(std::vector<SAirSensorIds>& entries, const std::vector<std::string>& keys,
                       const std::map<std::string, std::string>& remembered);
// The plain ID of a Modbus or RS485 meter (kind KIND_MODBUS_METER or KIND_RS485_METER) read from
// the serial or id text it is known by: the text from its third character in base 36 (from its
// fourth when that exceeds 32 bits), as ten hex digits between "00" and the kind. Texts that end
// alike give one ID.
std::string BusMeterIdText(std::string_view text, int kind);

// The live tree's roots of this file in the build's order: the board roots of the boards in the
// board masks, the MFC-I/O root with a card, the RS485 root with a counter, a Modbus root per bus
// when a Modbus meter exists, the Serials root with a described serial device (category bit 8),
// the S0 root with an S0 adapter (category bit 31 tells whether it was inserted) and the Air root
// with a fine-dust sensor (category bit 7).
void InsertLiveDeviceRoots(CTabulorixTree& tree);
// The live EDL root, when category bit 23 is set and a meter exists.
void InsertLiveEDLRoot(CTabulorixTree& tree);
