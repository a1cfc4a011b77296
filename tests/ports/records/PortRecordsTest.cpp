// Port records, remembered kinds, the ports in use, the COM map and the enumeration rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "PortTestEnv.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "ports/ComMap.h"
#include "ports/PortRecords.h"
#include "ports/SerialEnum.h"

namespace {

// Googletest builds a new fixture object for each test, so the trace list starts empty every time.
// Debug lines are collected here from SetUp until TearDown, which lets a test check what was
// reported as well as what was returned.
class RecordsTest : public ::testing::Test {
protected:
    CPortTestEnv env;
    // Lines in the order they came in. Tests look at back() right after the call under test, since
    // a later call may add lines of its own.
    std::vector<std::string> traces;
    void SetUp() override {
        // The sink holds this fixture's address, so it must be taken out before the object goes.
        // TearDown does that, and googletest runs it even after a failed ASSERT in the test body.
        SetDebugSink([this](const std::string& line) { traces.push_back(line); });
    }
    void TearDown() override { SetDebugSink(nullptr); }
    // The settings key behind the number -202, which the tests also hand to GetRegPortType. Direct
    // writes through Settings() and lookups by port therefore meet at the same place.
    static std::string PortsKey() { return GetRegKeyName(-202); }
};

// --- remembered kinds ---

TEST_F(RecordsTest, RememberedKindNeedsASerialText) {
    Settings().SetValue(PortsKey(), "", "20");
    EXPECT_EQ(GetRegPortType(5, -202, 79), -1);
    EXPECT_EQ(RememberPortType(5, 20), 0);
    // With no kind remembered the port stays open to the meter probe. Only a stored kind can
    // refuse it.
    EXPECT_TRUE(AcceptsRememberedKind(5, EProbe::MeterSignOn));
}

TEST_F(RecordsTest, RememberedKindRoundTripsUnderTheSerialText) {
    SetPortSerial(5, "FT1A2B3C");
    EXPECT_EQ(GetRegPortType(5, -202, 20), -1);
    // Queries with 76 return a stored negative number as it is, so -1 here together with -1 for 20
    // means that nothing is stored yet.
    EXPECT_EQ(GetRegPortType(5, -202, 76), -1);
    // The result 1 reports a write and 0 reports that nothing was stored. The write shows in two
    // places: a flag in the port's record and a value named after the serial text.
    EXPECT_EQ(RememberPortType(5, 20), 1);
    EXPECT_NE(GetPortFlags(5) & PORTFLAG_KIND_STORED, 0u);
    EXPECT_EQ(Settings().GetValue(PortsKey(), "FT1A2B3C"), std::optional<std::string>("20"));
    EXPECT_EQ(GetRegPortType(5, -202, 20), 20);
    EXPECT_EQ(RememberPortType(5, -2), 0); // negative kinds are never stored
    // Asked again because the refused -2 must also leave the earlier 20 in place.
    EXPECT_EQ(GetRegPortType(5, -202, 20), 20);
}

TEST_F(RecordsTest, NegativeStoredKindCountsAsNoneExceptForTheRawQuery) {
    SetPortSerial(6, "A5B6C7D8");
    // Written straight into the settings because RememberPortType refuses negative kinds and could
    // not set this up.
    Settings().SetValue(PortsKey(), "A5B6C7D8", "-5");
    EXPECT_EQ(GetRegPortType(6, -202, 10), -1);
    // The last argument decides how a negative entry is seen: for the same stored -5, a query with
    // 10 gets -1 while a query with 76 gets -5.
    EXPECT_EQ(GetRegPortType(6, -202, 76), -5);
}

TEST_F(RecordsTest, ModemPortIsRefusedByTheMeterProbes) {
    SetPortSerial(5, "FT1A2B3C");
    RememberPortType(5, PORT_GSM);
    EXPECT_FALSE(AcceptsRememberedKind(5, EProbe::MeterSignOn));
    // back() on an empty vector is undefined, so the test has to stop here if no trace came.
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.back(), "RegPortType 5 20\n");
    // The same stored kind is accepted once the modem probe asks, so the refusal depends on the
    // pair of kind and probe and not on the port alone.
    EXPECT_TRUE(AcceptsRememberedKind(5, EProbe::Modem));
}

TEST_F(RecordsTest, SerialTextsFromDevicesCannotReachAnotherKey) {
    // The text reads AB\..\X once the C++ escapes are resolved. The backslash separates the parts
    // of a settings key, so it must not reach the settings unchanged.
    SetPortSerial(7, "AB\\..\\X");
    EXPECT_EQ(RememberPortType(7, 10), 1);
    EXPECT_FALSE(Settings().KeyExists(GetRegKeyName(-10) + "\\X"));
    // Storing and looking up must change the serial text in the same way, or a kind saved under
    // such a text would never be found again.
    EXPECT_EQ(GetRegPortType(7, -202, 10), 10);
    const auto values = Settings().EnumValues(PortsKey());
    ASSERT_EQ(values.size(), 1u);
    // One value exists and its name has no backslash, so the text was altered before it became a
    // name, not split into keys.
    EXPECT_EQ(values[0].first.find('\\'), std::string::npos);
}

TEST_F(RecordsTest, TextsAreCutToTheirFields) {
    SetPortSerial(5, std::string(40, 'S'));
    // A text that is too long is shortened, not refused: 40 characters leave 31 here, and 300
    // leave 255 for the device id below.
    EXPECT_EQ(GetPortSerial(5).size(), 31u);
    SetPortDeviceId(5, std::string(300, 'D'));
    EXPECT_EQ(GetPortDeviceId(5).size(), 255u);
    SetPortSerial(257, "x"); // outside the table: nothing
    EXPECT_EQ(GetPortSerial(257), "");
}

// --- ports left out, ports in use ---

TEST_F(RecordsTest, UnusedComSettingLeavesThePortOut) {
    SetRegIntValue(-10, "UnusedCOM3", nullptr, 1);
    // Only the value 1 leaves a port out. A 2 counts the same as the missing entry of port 5.
    SetRegIntValue(-10, "UnusedCOM4", nullptr, 2);
    EXPECT_TRUE(IsPortLeftOut(3));
    EXPECT_FALSE(IsPortLeftOut(4));
    EXPECT_FALSE(IsPortLeftOut(5));
}

TEST_F(RecordsTest, UsedBlockBitsByPort) {
    // Port p sits in word p / 32 at bit p % 32: ports 1 and 31 share word 0, and port 32 is bit 0
    // of word 1. The list takes in both sides of that border and the highest port, 255.
    for (int p : {1, 31, 32, 200, 255})
        SetPortUsed(p, true);
    // Numbers outside 1 to 255 must change nothing. Port 0 would otherwise set bit 0 of the first
    // word, which the exact comparison below would show.
    for (int p : {0, 256, -1, 300})
        SetPortUsed(p, true);
    EXPECT_EQ(gTVS.UsedBlock[0].load(), (1u << 1) | (1u << 31));
    EXPECT_EQ(gTVS.UsedBlock[1].load(), 1u);
    for (int p : {1, 31, 32, 200, 255})
        EXPECT_EQ(IsPortUsed(p), 1) << p;
    // Port 2 is a valid number that was never set. The others are out of range and read as not in
    // use.
    for (int p : {0, 2, 256, -1})
        EXPECT_EQ(IsPortUsed(p), 0) << p;
    // Clearing 31 must leave port 1 alone, whose bit is in the same word.
    SetPortUsed(31, false);
    EXPECT_EQ(IsPortUsed(31), 0);
    EXPECT_EQ(IsPortUsed(1), 1);
}

TEST_F(RecordsTest, UsedBlockSurvivesConcurrentChanges) {
    // Eight threads each own one word's bits and flip them many times; no update may be lost.
    std::vector<std::jthread> threads;
    // Thread t takes ports t, t + 8, t + 16 and so on, so all eight threads write to every 32-bit
    // word, with four ports each: thread 3 has 3, 11, 19 and 27 in the first. No two threads share
    // a port, so a bit missing at the end means that one thread's write undid another's.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int round = 0; round < 500; ++round)
                for (int p = t; p < 256; p += 8) {
                    // Each round ends with the bit set, so whatever the interleaving, every port
                    // must be in use when the threads are done.
                    SetPortUsed(p, false);
                    SetPortUsed(p, true);
                }
        });
    // Destroying a jthread joins it, so all changes are finished before the bits are read.
    threads.clear();
    // Starts at 1 because thread 0 also passes port 0, which is never recorded.
    for (int p = 1; p < 256; ++p)
        EXPECT_EQ(IsPortUsed(p), 1) << p;
}

// --- COM map ---

TEST_F(RecordsTest, ComMapKeepsNumbersAndGivesNewDevicesTheLowestFree) {
    // Each entry pairs the device node of this run with the key that is remembered. The second
    // device has no better key than its own path.
    std::vector<SComDevice> first = {{"/dev/ttyUSB0", "usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0"},
                                     {"/dev/ttyS0", "/dev/ttyS0"}};
    EXPECT_EQ(AssignComNumbers(first), (std::vector<int>{1, 2}));
    EXPECT_EQ(GetComDevicePath(1), "/dev/ttyUSB0");

    // Next start: the converter shows up under another name, a new one comes first.
    ClearComPortPaths();
    std::vector<SComDevice> second = {{"/dev/ttyUSB0", "usb-serial:NEW12345-if00"},
                                      {"/dev/ttyUSB1", "usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0"},
                                      {"/dev/ttyS0", "/dev/ttyS0"}};
    // The key decides, not the node or the place in the list. The converter keeps 1 although it is
    // now ttyUSB1, ttyS0 keeps 2, and the new device gets 3 despite coming first. Numbers come
    // back in the order of the input.
    EXPECT_EQ(AssignComNumbers(second), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(GetComDevicePath(1), "/dev/ttyUSB1");

    // Without this run's paths the stored key still names the device.
    ClearComPortPaths();
    // A stored key without a slash is taken as a name below /dev/serial/by-id/, while a key that
    // is already a /dev path is used as it stands.
    EXPECT_EQ(GetComDevicePath(1), "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0");
    EXPECT_EQ(GetComDevicePath(2), "/dev/ttyS0");
    EXPECT_EQ(GetComDevicePath(3), ""); // a serial text needs the enumeration
    EXPECT_EQ(GetComDevicePath(9), "");
}

TEST_F(RecordsTest, ComMapRefusesKeysThatLeaveTheDeviceFolder) {
    const std::pair<std::string, bool> keys[] = {
        {"usb-FTDI_FT232R_A1-if00-port0", true},
        {"/dev/ttyS0", true},
        {"/dev/pts/3", true},
        {"usb-serial:A1B2C3D4-if01", true},
        {"/etc/passwd", false},
        {"/dev/../etc/passwd", false},
        {"../../etc/passwd", false},
        {"a/b", false},
        {"", false},
        {"usb-serial:..", false},
        {"usb-serial:a b", false},
        {"..", false},
    };
    for (const auto& [key, valid] : keys)
        EXPECT_EQ(IsValidComMapKey(key), valid) << key;
    // A tampered map entry names no device.
    Settings().SetValue(GetComMapKey(), "COM4", "../../etc/shadow");
    // The entry went into the settings directly, so this shows that keys are checked when they are
    // read and not only when numbers are assigned.
    EXPECT_EQ(GetComDevicePath(4), "");
}

TEST_F(RecordsTest, ComMapTakesAnyPathForThisRun) {
    EXPECT_EQ(MapComPortPath(12, "/dev/pts/9"), 1);
    EXPECT_EQ(GetComDevicePath(12), "/dev/pts/9");
    // Only numbers from 1 to 255 can be mapped. 0 and 256 lie just outside and give the result 0.
    EXPECT_EQ(MapComPortPath(0, "/dev/pts/9"), 0);
    EXPECT_EQ(MapComPortPath(256, "/dev/pts/9"), 0);
    std::vector<SComDevice> devices = {{"/dev/ttyUSB0", "/dev/ttyUSB0"}};
    EXPECT_EQ(AssignComNumbers(devices), std::vector<int>{1}); // 12 stays taken by the test path
}

// --- enumeration rules ---

TEST(EnumRules, ComNumberFromTheNames) {
    EXPECT_EQ(ParseComSuffix("USB Serial Port (COM5)"), 5);
    EXPECT_EQ(ParseComSuffix("Port (COM123)"), 123);
    EXPECT_EQ(ParseComSuffix("(COM5)"), 0); // not longer than 6
    EXPECT_EQ(ParseComSuffix("USB Serial Port (COM5"), 0);
    EXPECT_EQ(ParseComSuffix("USB Serial Port (COMx)"), 0);
    // Unlike ParseComSuffix, this one also finds a number without brackets. It turns to the second
    // name when the first has none, as with "Link (COM9)" below.
    EXPECT_EQ(ParseComNumberFromNames("USB Serial Converter COM7", ""), 7);
    EXPECT_EQ(ParseComNumberFromNames("Modem (COM3)", "x"), 3);
    EXPECT_EQ(ParseComNumberFromNames("Modem", "Link (COM9)"), 9);
    EXPECT_EQ(ParseComNumberFromNames("Modem", "Link"), 0);
}

TEST(EnumRules, UsbIdsAndSerialTextFromTheDevicePath) {
    struct Case {
        std::string path;
        int vendor, product;
        std::string serial;
        int channel;
    };
    // With product 6001 the last of nine characters is dropped, so A1B2C3D4A gives A1B2C3D4. With
    // 6011 that last letter is also the channel: B is 2, D is 4, and E or ? gives -1 while the
    // serial text is kept. With 6015 eight characters are kept whole and seven give none. In the
    // usb# paths 0001 and a part with & are no serial text, and vendor 1a86 leaves both ids at 0.
    const Case cases[] = {
        {"\\\\?\\ftdibus#vid_0403+pid_6001+A1B2C3D4A#0000#{g}", 0x0403, 0x6001, "A1B2C3D4", 0},
        {"\\\\?\\FTDIBUS#VID_0403+PID_6001+A1B2C3D4#0000#{g}", 0x0403, 0x6001, "", 0}, // 8: none
        {"\\\\?\\ftdibus#vid_0403+pid_6015+DN01ABCD#0000#{g}", 0x0403, 0x6015, "DN01ABCD", 0},
        {"\\\\?\\ftdibus#vid_0403+pid_6015+DN01ABC#0000#{g}", 0x0403, 0x6015, "", 0},
        {"\\\\?\\ftdibus#vid_0403+pid_6011+FT4XYZ12B#0000#{g}", 0x0403, 0x6011, "FT4XYZ12", 2},
        {"\\\\?\\ftdibus#vid_0403+pid_6011+FT4XYZ12D#0000#{g}", 0x0403, 0x6011, "FT4XYZ12", 4},
        {"\\\\?\\ftdibus#vid_0403+pid_6011+FT4XYZ12E#0000#{g}", 0x0403, 0x6011, "FT4XYZ12", -1},
        {"\\\\?\\ftdibus#vid_0403+pid_6011+FT4XYZ12?#0000#{g}", 0x0403, 0x6011, "FT4XYZ12", -1},
        {"\\\\?\\usb#vid_10c4&pid_ea60#0123ABCD#{g}", 0x10C4, 0xEA60, "0123ABCD", 0},
        {"\\\\?\\usb#vid_10c4&pid_ea60#0001#{g}", 0x10C4, 0xEA60, "", 0},
        {"\\\\?\\usb#vid_067b&pid_2303#5&1234#{g}", 0x067B, 0x2303, "", 0},
        {"\\\\?\\usb#vid_1a86&pid_7523#5&1234#{g}", 0, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const SPathIds ids = ParseDevicePath(c.path);
        EXPECT_EQ(ids.nVendorId, c.vendor);
        EXPECT_EQ(ids.nProductId, c.product);
        EXPECT_EQ(ids.strSerial, c.serial);
        EXPECT_EQ(ids.nChannel, c.channel);
    }
}

TEST(EnumRules, BluetoothAddressAndLocation) {
    // The address is the part after the last & and before the underscore. Twelve zeros there, or a
    // part that is no address, give an empty text.
    EXPECT_EQ(ParseBluetoothAddress("BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&00010075_PID&A013\\7&2A8B&0&"
                                    "001A7DDA7113_C00000000"),
              "001A7DDA7113");
    EXPECT_EQ(ParseBluetoothAddress("BTHENUM\\{00001101}_VID&0001_PID&A013\\7&2A8B&0&000000000000_00000000"), "");
    EXPECT_EQ(ParseBluetoothAddress("BTHENUM\\x&y&z"), "");
    int port = 0, hub = 0;
    // The digits are read as decimal numbers, so #0003 becomes 3. Failure is told by the return
    // value, as the last check shows.
    EXPECT_TRUE(ParseLocation("Port_#0003.Hub_#0004", port, hub));
    EXPECT_EQ(port, 3);
    EXPECT_EQ(hub, 4);
    EXPECT_FALSE(ParseLocation("USB Serial", port, hub));
}

TEST(EnumRules, KindGuessesFromTheFriendlyName) {
    struct Case {
        std::string name;
        int vendor;
        int kind;
        bool bluetooth;
    };
    // Kind and Bluetooth flag are separate results: "Bluetooth link" sets the flag but leaves the
    // kind at 0. The vendor alone proves nothing, as "Something" with 0x0403 stays 0, and neither
    // does the word port in "Infrared port".
    const Case cases[] = {
        {"USB Modem (COM3)", 0, PORT_MODEM, false},
        {"HUAWEI MODEM (COM4)", 0x12D1, PORT_MODEM, false},
        {"Standard Serial over Bluetooth link (COM8)", 0, PORT_BLUETOOTH_SERIAL, true},
        {"Bluetooth link (COM8)", 0, 0, true},
        {"Communications Port (COM1)", 0, PORT_PLAIN_SERIAL, false},
        {"USB Serial Port (COM5)", 0x0403, PORT_PLAIN_SERIAL, false},
        {"Something (COM5)", 0x0403, 0, false},
        {"FT232R USB UART (COM5)", 0x0403, PORT_PLAIN_SERIAL, false},
        {"Serielle Schnittstelle", 0, PORT_PLAIN_SERIAL, false},
        {"Infrared port", 0, 0, false},
        {"Seriell (COM2)", 0x0403, PORT_PLAIN_SERIAL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SKindGuess guess = GuessPortKind(c.name, c.vendor);
        EXPECT_EQ(guess.nKind, c.kind);
        EXPECT_EQ(guess.bBluetooth, c.bluetooth);
    }
}

TEST_F(RecordsTest, FourChannelConverterFillsItsPortRecord) {
    SLinuxSerialDevice d;
    d.strNode = "/dev/ttyUSB1";
    d.strSysName = "ttyUSB1";
    d.bUsb = true;
    d.nVendorId = 0x0403;
    d.nProductId = 0x6011;
    d.nInterface = 1;
    d.strUsbSerial = "FT4XYZ12";
    SSerInfo info = MakeSerInfo(d, 6);
    EXPECT_TRUE(ApplySerInfo(info, false));
    EXPECT_EQ(info.strFriendlyName, "USB Serial Port (COM6)");
    // The interface counts from 0 and the channel from 1, so interface 1 is channel 2.
    EXPECT_EQ(info.nChannel, 2);
    EXPECT_EQ(GetPortSerial(6), "FT4XYZ12");
    EXPECT_EQ(gTVS.aPortInfo[6].nVendorId, 0x0403);
    EXPECT_EQ(gTVS.aPortInfo[6].nProductId, 0x6011);
    EXPECT_EQ(gTVS.aPortInfo[6].nFtdiChannel, 2);
    EXPECT_EQ(gTVS.aPortInfo[6].PortType, PORT_PLAIN_SERIAL);
    // The id is put together in the Windows form from the vendor, product and serial text that
    // Linux reports.
    EXPECT_EQ(GetPortDeviceId(6), "USB\\VID_0403&PID_6011\\FT4XYZ12");

    // A channel that cannot be read leaves the port out with a trace; the program goes on.
    d.nInterface = -1;
    SSerInfo broken = MakeSerInfo(d, 7);
    EXPECT_FALSE(ApplySerInfo(broken, false));
    // The device still carries its serial text, so the empty record shows that a refused port is
    // not written even in part.
    EXPECT_EQ(GetPortSerial(7), "");
    ASSERT_FALSE(traces.empty());
    EXPECT_NE(traces.back().find("channel"), std::string::npos);
}

TEST_F(RecordsTest, ModemAndBluetoothPortsAreGuessedAndCounted) {
    SLinuxSerialDevice modem;
    modem.strNode = "/dev/ttyACM0";
    modem.strSysName = "ttyACM0";
    modem.bUsb = true;
    modem.nVendorId = 0x1519;
    modem.nProductId = 0x0020;
    modem.strProduct = "USB Modem";
    SSerInfo info = MakeSerInfo(modem, 3);
    EXPECT_TRUE(ApplySerInfo(info, false));
    EXPECT_EQ(gTVS.aPortInfo[3].PortType, PORT_MODEM);
    EXPECT_EQ(info.bModem, 1);

    SLinuxSerialDevice bt;
    bt.strNode = "/dev/rfcomm0";
    bt.strSysName = "rfcomm0";
    bt.bBluetooth = true;
    info = MakeSerInfo(bt, 4);
    EXPECT_TRUE(ApplySerInfo(info, false));
    EXPECT_EQ(gTVS.aPortInfo[4].PortType, PORT_BLUETOOTH_SERIAL);
    EXPECT_NE(gTVS.aPortInfo[4].dwFlags & PORTFLAG_BLUETOOTH, 0u);

    // While the hardware manager is open the kinds stay, the Bluetooth flag is still set.
    gTVS.aPortInfo[5].PortType = 0;
    info = MakeSerInfo(bt, 5);
    EXPECT_TRUE(ApplySerInfo(info, true));
    EXPECT_EQ(gTVS.aPortInfo[5].PortType, 0);
    EXPECT_NE(gTVS.aPortInfo[5].dwFlags & PORTFLAG_BLUETOOTH, 0u);

    // An unusable port is not counted.
    gTVS.aPortInfo[8].PortType = -20;
    SLinuxSerialDevice plain;
    plain.strNode = "/dev/ttyS1";
    plain.strSysName = "ttyS1";
    info = MakeSerInfo(plain, 8);
    // Passing true keeps the -20 set above, since kinds are not replaced in that mode. With it the
    // port is refused, so the caller does not count it.
    EXPECT_FALSE(ApplySerInfo(info, true));
}

TEST(EnumRules, DevicesAreOrderedByKindThenNumber) {
    std::vector<SLinuxSerialDevice> devices(6);
    const char* names[] = {"rfcomm0", "ttyS1", "ttyACM0", "ttyUSB10", "ttyS0", "ttyUSB2"};
    for (int i = 0; i < 6; ++i)
        devices[i].strSysName = names[i];
    SortSerialDevices(devices);
    std::vector<std::string> order;
    for (const auto& d : devices)
        order.push_back(d.strSysName);
    // Numbers are compared as numbers: ttyUSB2 comes before ttyUSB10, which plain text order would
    // reverse. The kinds have a fixed order of their own, USB first and rfcomm last, which is not
    // alphabetical.
    EXPECT_EQ(order, (std::vector<std::string>{"ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS0", "ttyS1", "rfcomm0"}));
}

TEST_F(RecordsTest, EnumerationListsTheRealSerialPortsOfThisMachine) {
    // Real 8250-type ports per sysfs (read only; nothing is opened).
    std::vector<std::string> expected;
    std::error_code ec;
    // With the error code a missing folder gives an empty loop instead of an exception. On a
    // machine without such ports the list stays empty and the remaining checks still run.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", ec)) {
        const std::string name = entry.path().filename();
        if (name.rfind("ttyS", 0) != 0)
            continue;
        std::ifstream type(entry.path() / "type");
        int uart = 0;
        // A type file that cannot be read or that holds 0 means no port is expected under that
        // name.
        if (type >> uart && uart != 0)
            expected.push_back("/dev/" + name);
    }
    std::vector<SSerInfo> list;
    const int counted = EnumSerialPorts(list);
    // At least, not exactly: converters and other devices found on the machine are counted too.
    EXPECT_GE(counted, static_cast<int>(expected.size()));
    for (const std::string& node : expected) {
        const auto found = std::find_if(list.begin(), list.end(), [&](const SSerInfo& s) { return s.strNode == node; });
        // Stops the test before the end iterator would be dereferenced below.
        ASSERT_NE(found, list.end()) << node;
        EXPECT_GE(found->nComNumber, 1);
        // The number must lead back to the same node through the COM map, and the friendly name
        // must end in that number too.
        EXPECT_EQ(GetComDevicePath(found->nComNumber), node);
        EXPECT_EQ(ParseComSuffix(found->strFriendlyName), found->nComNumber);
    }
    // A second enumeration gives every port the same number.
    std::vector<SSerInfo> again;
    EnumSerialPorts(again);
    // Equal sizes are needed before indexing both lists. Comparing by position also requires the
    // order to stay the same.
    ASSERT_EQ(again.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(again[i].nComNumber, list[i].nComNumber);
}

} // namespace
