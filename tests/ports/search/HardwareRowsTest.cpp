// The rows of the hardware manager as a function of the port records: texts and icons by kind,
// baud letters, device ids, status texts, and the follow-up of a port under test, including
// which kinds are remembered.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/foundation/StringTable.h"
#include "ports/HardwareRows.h"

namespace {

// The text alone does not tell the kind: "Serieller Port" goes with icons 150, 167, 6, 21 and 22
// depending on the kind. Text and icon are therefore both checked for each kind, and the last
// three rows show the fallback pair that kinds without an entry of their own get.
TEST(HardwareRows, KindTextsAndIcons) {
    const struct {
        int kind;
        const char* text;
        int icon;
    } cases[] = {
        {1, "TarvelinNet", 6},
        {2, "TarvelinNet", 6},
        {5, "TarvelinNet", 6},
        {10, "NMEA-Gerät", 110},
        {11, "NMEA-Gerät", 110},
        {12, "Mirelda-Adapter", 147},
        {13, "RS485-Zähler", 150},
        {14, "Modbus-Zähler", 150},
        {15, "Serieller Port", 150},
        {19, "Modbus-Gerät", 150},
        {20, "GSM-Gerät", 51},
        {30, "Modem", 31},
        {40, "X10-Interface", 122},
        {50, "OBD-Steuergerät", 130},
        {60, "MFC-I/O-Karte", 142},
        {70, "S0-Adapter", 149},
        {71, "S0+ Adapter", 162},
        {72, "RAD wM-Bus Adapter", 145},
        {73, "AMB wM-Bus Adapter", 145},
        {74, "IMS wM-Bus Adapter", 145},
        {75, "WEP wM-Bus Adaptor", 22},
        {76, "FRC wM-Bus Adapter", 145},
        {79, "IEC1107-Zähler Pull", 164},
        {80, "EDL-Zähler", 161},
        {81, "EDL-Zähler Pull", 164},
        {82, "SML-Zähler", 165},
        {83, "SML-Zähler Pull", 166},
        {84, "IEC1107-Zähler Push", 164},
        {90, "Serieller Port", 167},
        {-15, "Sony Ericsson-Gerät", 31},
        {-6, "Serieller Port", 6},
        {-5, "Serieller Port", 6},
        {-4, "Serieller BT-Port", 142},
        {-2, "Serieller Port", 21},
        {0, "Serieller Port", 22},
        {-1, "Serieller Port", 22},
        {16, "Serieller Port", 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(PortKindText(c.kind, true), c.text);
        EXPECT_EQ(PortKindLook(c.kind).nIcon, c.icon);
    }
    EXPECT_EQ(PortKindText(-15, false), "SE") << "the build writes the short text";
}

TEST(HardwareRows, BaudLettersAndDeviceIds) {
    // A is the fallback letter: 300, 0 and 19200 have no letter of their own and all give it. 1920
    // is a separate entry with C, so it must not be confused with 19200.
    const std::pair<int, const char*> bauds[] = {{1200, "B"}, {1920, "C"}, {2400, "D"}, {4800, "E"},
                                                 {9600, "F"}, {300, "A"},  {0, "A"},    {19200, "A"}};
    for (const auto& [baud, letter] : bauds)
        EXPECT_EQ(BaudLetter(baud), letter) << baud;
    // "FT" skipped, "A1B2C3" in base 36 = 606857619 = 0x242BE993.
    EXPECT_EQ(PortDeviceId("FTA1B2C3", false), "0000242BE993F8");
    // Bluetooth: from the fifth character in base 16.
    EXPECT_EQ(PortDeviceId("BT:01A2B3", true), "00000001A2B3F9");
    // Two characters after the prefix are too few for an id. The result is then empty, not a small
    // number padded with zeros, so users of the id have to expect an empty text.
    EXPECT_EQ(PortDeviceId("FTAB", false), "");
    // Longer texts saturate at 32 bits.
    EXPECT_EQ(PortDeviceId("FTZZZZZZZZZZ", false), "0000FFFFFFFFF8");
}

// The cells are, in order, port name, baud letter, kind text, output and status. A served port
// shows its device id as output at once, without an update pass.
TEST(HardwareRows, BuildRow) {
    SPortState r;
    r.nKind = 80, r.nBaud = 9600, r.strSerial = "FTA1B2C3", r.dwFlags = PORTFLAG_SERVED;
    SPortRow row = BuildPortRow(5, r, true);
    // The number is right-aligned in four places, so COM 5 and COM 200 give names of equal length.
    EXPECT_EQ(row.cells[0], "COM   5");
    EXPECT_EQ(row.cells[1], "F");
    EXPECT_EQ(row.cells[2], "EDL-Zähler");
    EXPECT_EQ(row.cells[3], "0000242BE993F8");
    EXPECT_EQ(row.cells[4], "Gestartet");
    EXPECT_TRUE(row.bChecked);
    EXPECT_EQ(row.nCapabilities, 6);

    r = {};
    r.nKind = 30;
    // True is handed in as the checked state, yet kind 30 overrides it and the row comes out
    // unchecked and without capabilities.
    row = BuildPortRow(200, r, true);
    EXPECT_EQ(row.cells[0], "COM 200");
    EXPECT_EQ(row.cells[2], "Modem");
    EXPECT_FALSE(row.bChecked) << "a modem is never searched";
    EXPECT_EQ(row.nCapabilities, 0);
    r.nKind = -15;
    EXPECT_EQ(BuildPortRow(3, r, false).cells[2], "SE");
}

// A port under test, pass by pass, as the probe thread changes its record.
TEST(HardwareRows, UpdateFollowsAProbeAndRemembersOnlyFoundKindsOnChange) {
    std::vector<std::pair<int, int>> stored;
    // Records every call instead of only the last one, so a repeated store of the same kind would
    // show up as a second entry.
    const auto remember = [&](int port, int kind) { stored.emplace_back(port, kind); };
    SPortState r;
    r.nKind = 0, r.strSerial = "FTA1B2C3";
    SPortRow row = BuildPortRow(4, r, true);

    // The row carries its state from pass to pass, so the order of the entries matters. Kind 0
    // shows the step but no time, kind -1 shows the elapsed seconds as status, and a found kind
    // replaces the step with the byte count although the step is still 12. Once the port is
    // served, the device id replaces the byte count.
    const struct {
        const char* name;
        int kind, recvLen, step, baud;
        dword flags;
        int elapsed;
        const char* type;
        const char* output;
        const char* status;
    } passes[] = {
        {"nothing found at start", 0, 0, 12, 0, 0, 1, "Serieller Port", "Test 12", ""},
        {"nothing found, again", 0, 0, 12, 0, 0, 2, "Serieller Port", "Test 12", ""},
        {"probe pending", -1, 0, 0, 0, 0, 3, "Serieller Port", "Test 0", "3 s"},
        {"probe reads", -1, 0, 5, 9600, 0, 4, "Serieller Port", "Test 5", "4 s"},
        {"bytes came", 83, 40, 12, 9600, 0, 5, "SML-Zähler Pull", "40 Zeichen gelesen", "OK"},
        {"driver started", 83, 40, 12, 9600, PORTFLAG_SERVED | PORTFLAG_KIND_STORED, 6, "SML-Zähler Pull",
         "0000242BE993F8", "Gestartet"},
    };
    for (const auto& p : passes) {
        SCOPED_TRACE(p.name);
        r.nKind = p.kind, r.nRecvLen = p.recvLen, r.nProbeStep = p.step, r.nBaud = p.baud, r.dwFlags = p.flags;
        UpdatePortRow(row, r, p.elapsed, remember);
        EXPECT_EQ(row.cells[2], p.type);
        EXPECT_EQ(row.cells[3], p.output);
        EXPECT_EQ(row.cells[4], p.status);
    }
    // Only the found kind was stored, once, although the row was updated six times.
    EXPECT_EQ(stored, (std::vector<std::pair<int, int>>{{4, 83}}));
}

TEST(HardwareRows, StatusTexts) {
    // A missing serial matters by kind: 13 reports it before the start, 70 reports it together
    // with the start, and 10 runs without one and shows the plain text.
    const struct {
        const char* name;
        int kind;
        dword flags;
        bool checked;
        const char* serial;
        const char* status;
    } cases[] = {
        {"counter without serial", 13, 0, true, "", "Keine Seriennummer!"},
        {"counter with serial", 13, 0, true, "FTA1B2C3", "OK"},
        {"started without serial", 70, PORTFLAG_SERVED, true, "", "Gestartet ohne Seriennummer!"},
        {"receiver started", 10, PORTFLAG_SERVED, true, "", "Gestartet"},
        {"excluded, thread ended", 10, PORTFLAG_THREAD_ENDED, false, "", "Beendet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SPortState r;
        // All cases have received bytes, so the status differs only through kind, flags, serial
        // and checked state.
        r.nKind = c.kind, r.dwFlags = c.flags, r.strSerial = c.serial, r.nRecvLen = 10;
        SPortRow row = BuildPortRow(9, r, c.checked);
        UpdatePortRow(row, r, 1, [](int, int) {});
        EXPECT_EQ(row.cells[4], c.status);
    }
    SPortState failed;
    failed.nKind = -2;
    SPortRow row = BuildPortRow(9, failed, true);
    // The record still has the kind the row was built with, so there is no change to remember and
    // a null callback is enough.
    UpdatePortRow(row, failed, 1, nullptr);
    EXPECT_EQ(row.cells[3], "Nicht verfügbar");
    EXPECT_EQ(row.nCapabilities, 0);
    // The arguments are the total and what is still open: (4 - 1) / 4 gives 75 %. A total of 0 has
    // no ratio and shows "#inf" instead of a number.
    EXPECT_EQ(RootProgressText(4, 1), "75 %");
    EXPECT_EQ(RootProgressText(4, 0), "100 %");
    EXPECT_EQ(RootProgressText(0, 0), "#inf");
}

} // namespace
