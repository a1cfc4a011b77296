// The stored-day tree: the names of a day folder and what each kind of them gives, damaged day
// files, and that showing a stored day writes neither a file nor a setting.

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "StoredDayFixture.h"
#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/state/AdapterInfo.h"
#include "core/state/GsmInfo.h"
#include "core/state/PortInfo.h"
#include "core/state/WMBusRecords.h"
#include "core/store/Storage.h"
#include "devtree/DeviceRoots.h"
#include "devtree/DeviceRows.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/StoredDayNames.h"
#include "devtree/StoredDayTree.h"
#include "meters/MBusTexts.h"
#include "meters/WMBusDefaults.h"
#include "phone/GsmModem.h"

namespace fs = std::filesystem;

namespace {

using storeddaytest::Fmt;
using storeddaytest::StoredDayTreeTest;

// ---- names ----

TEST(StoredDayNamesTest, NamesAreTakenOnlyInTheProgramsForm) {
    // A day-file name carries its kind in the two characters before the underscore, DD for SK_AIR
    // or C0 for SK_GSM. The digits after it count too: 0000000000A1EC with _0 is SK_MODBUS, with
    // _00 it is SK_MODBUS2. The right length is not enough: 12345678901\C0_0.TLN has twelve
    // characters before C0 and is refused for its backslash.
    const struct {
        EStoredKind kind;
        const char* name;
        bool taken;
    } cases[] = {
        {SK_AIR, "0102030405A6DD_0.TLN", true},
        {SK_AIR, "0102030405A6DD_0.tln", true},  // the extension's case does not matter
        {SK_AIR, "0102030405a6DD_0.TLN", false}, // lower-case hex would be another key
        {SK_AIR, "..\\..\\..\\..DD_0.TLN", false},
        {SK_GSM, "123456789012C0_0.TLN", true},
        {SK_GSM, "12345678901\\C0_0.TLN", false},
        {SK_EDL, "AB-C_0122000F8_00.TLN", true}, // the meter file-name helper's characters
        {SK_EDL, "AB.C/0122000F8_00.TLN", false},
        {SK_MODBUS, "0000000000A1EC_0.TLN", true},
        {SK_MODBUS, "0000000000A1EC_00.TLN", false},
        {SK_MODBUS2, "0000000000A1EC_00.TLN", true},
        {SK_K8055, "000000000000E4_0.TLN", true},
        {SK_K8055, "000000000011E4_0.TLN", false}, // not the K8055 digit
        {SK_K8061, "000000000001E2_0.TLN", true},
        {SK_SERIAL_ADAPTER, "AA000000000109", true},
        {SK_SERIAL_ADAPTER, "AA00000000-109", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsStoredKindName(c.kind, c.name), c.taken) << c.name;

    // The flag beside a name says whether the entry is a folder, so AA000000000109 is taken once,
    // as the folder. Of the four entries left out only the lower-case one lands in refused; the
    // channel-1 air file, the adapter name on a file and notes.txt are passed over silently.
    const SDayFolderKinds kinds = ClassifyDayFolder({{"0102030405A6DD_0.TLN", false},
                                                     {"0102030405a6DD_0.TLN", false},
                                                     {"AA000000000109", true},
                                                     {"AA000000000109", false}, // a file is no adapter
                                                     {"000000000001DD_1.TLN", false},
                                                     {"notes.txt", false}});
    EXPECT_EQ(kinds.names[SK_AIR], std::vector<std::string>{"0102030405A6DD_0.TLN"});
    EXPECT_EQ(kinds.names[SK_SERIAL_ADAPTER], std::vector<std::string>{"AA000000000109"});
    EXPECT_EQ(kinds.refused, std::vector<std::string>{"0102030405a6DD_0.TLN"});
}

TEST(StoredDayNamesTest, RootCountsFromFileCounts) {
    // The kinds count in two ways. Some need a group of files for each root: four for SK_MFC, so 3
    // give 0; two for SK_K8055, so 5 / 2 = 2; eight for SK_K8061, so 63 / 8 = 7. The others count
    // one per file up to a limit: 10 adapters give 8, and 600 SK_WMBUS files give 512.
    const struct {
        EStoredKind kind;
        int files, roots;
    } cases[] = {
        {SK_SERIAL_ADAPTER, 10, 8},
        {SK_MFC, 3, 0},
        {SK_MFC, 4, 1},
        {SK_K8055, 9, 4},
        {SK_K8055, 5, 2},
        {SK_K8055, 1, 0},
        {SK_K8061, 63, 7},
        {SK_K8061, 64, 8},
        {SK_AIR, 9, 8},
        {SK_GPS, 5, 4},
        {SK_S0, 40, 32},
        {SK_MODBUS, 33, 32},
        {SK_WMBUS, 600, 512},
        {SK_EDL, 70, 63},
        {SK_GSM, 3, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StoredRootCount(c.kind, c.files), c.roots) << c.kind << " with " << c.files;
}

// ---- the build ----

TEST_F(StoredDayTreeTest, EveryKindOfDayFileGivesItsRoot) {
    for (int i = 0; i < 10; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%012X09", i + 1);
        fs::create_directories(m_day / name);
    }
    DayFile(m_day /
            "000000000001"
            "09" /
            "00000000000A28_0.TLN");
    DayFiles({"0102030405A6DD_0.TLN", "0102030405A6DD_1.TLN", "0102030405A7DD_0.TLN", "0102030405A7DD_1.TLN"});
    DayFiles({"000000000000E7_0.TLN", "000000000001E7_0.TLN", "000000000002E7_0.TLN"}); // three: no card
    // The first digit is the board and the second the counter, 4 or 5: i = 0 gives 04..., i = 3
    // gives 15..., and i = 8 gives 44..., the single file of board 4.
    for (int i = 0; i < 9; ++i) { // the two counters of boards 0..3, one of a board 4
        char name[32];
        std::snprintf(name, sizeof name, "%X%X0000000000E4_0.TLN", i / 2, 4 + i % 2);
        DayFile(m_day / name);
    }
    DayFiles({"000000000000C0_0.TLN", "123456789012C0_0.TLN"});
    // The channel stands twice in a meter's file name, as three hex digits before F8 and as two
    // decimal digits after the underscore: 021 is 0x21 = 33. Channel 0 carries the meter row, and
    // the others become its children 01.01 and 01.33.
    DayFiles({"AB-C01232000F8_00.TLN", "AB-C01232001F8_01.TLN", "AB-C01232021F8_33.TLN"});
    DayFiles({"0000000000A1EC_0.TLN", "0000000000A1EC_3.TLN", "0000000000B2EC_0.TLN"});
    DayFiles({"00000000000AFA_00.TLN", "00000000000AFA_03.TLN", "00000000000AFA_07.TLN"});
    DayFiles({"0000000000C1DE_0.TLN", "0000000000C1DE_1.TLN"});
    DayFiles({"0000000000D1EB_0.TLN"});
    DayFile(m_day / "00000000000aDE_0.TLN"); // not the program's form

    ASSERT_EQ(Build(), 1);
    EXPECT_EQ(RootCount("USB-I/O 0") + RootCount("USB-I/O 1") + RootCount("USB-I/O 2") + RootCount("USB-I/O 3"), 4)
        << "K8055 files of boards 0 to 4 give the four boards there are";
    EXPECT_EQ(RootCount("MFC-I/O 0"), 0);
    EXPECT_EQ(RootCount("Phone"), 2) << "a modem's rows named by their place give a root too";
    int adapters = 0;
    for (const std::string& t : RootTexts())
        adapters += t.rfind("Tarvelin", 0) == 0;
    EXPECT_EQ(adapters, 8) << "ten adapter folders: the first eight";

    CTreeItem* air = RootNamed("Air-Sensor");
    ASSERT_NE(air, nullptr);
    EXPECT_EQ(ChildTexts(air), (std::vector<std::string>{"01", "02"})) << "each channel-0 file is a sensor";
    EXPECT_EQ(Cell(Child(air, 1), COL_ID), "0102030405A7DD");
    EXPECT_EQ(ChildTexts(Child(air, 0)), std::vector<std::string>{"01.1"});

    CTreeItem* edl = RootNamed("EDL-I/O");
    ASSERT_NE(edl, nullptr);
    ASSERT_EQ(ChildTexts(edl), std::vector<std::string>{"01"});
    EXPECT_EQ(Cell(Child(edl, 0), COL_ID), "AB-C01232000F8");
    EXPECT_EQ(ChildTexts(Child(edl, 0)), (std::vector<std::string>{"01.01", "01.33"}));

    EXPECT_NE(RootNamed("Modbus-I/O 1"), nullptr);
    ASSERT_NE(RootNamed("Modbus-I/O 2"), nullptr);
    EXPECT_EQ(Cell(Child(RootNamed("Modbus-I/O 1"), 0), COL_ID), "0000000000A1EC");

    CTreeItem* wmbus = RootNamed("wM-Bus-I/O 1");
    ASSERT_NE(wmbus, nullptr);
    ASSERT_EQ(ChildTexts(wmbus), std::vector<std::string>{"001"});
    EXPECT_EQ(ChildTexts(Child(wmbus, 0)), (std::vector<std::string>{"001.03", "001.07"}));

    CTreeItem* s0 = RootNamed("S0-Counter");
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(Cell(s0, COL_NAME), "Impulsgeber");
    EXPECT_EQ(ChildTexts(s0), std::vector<std::string>{"01"}) << "the lower-case name is skipped";
    // The refused name costs one log line and nothing else: the build still succeeds, and the
    // valid file beside it gets its row.
    EXPECT_EQ(Logged("ERR|DayFolderName"), 1);

    CTreeItem* rs485 = RootNamed("RS485-I/O");
    ASSERT_NE(rs485, nullptr);
    EXPECT_EQ(ChildTexts(Child(rs485, 0)), (std::vector<std::string>{"01.1", "01.2", "01.3", "01.4", "01.5"}))
        << "every counter has its five channel rows";
    // A whole header gives the cells.
    EXPECT_EQ(Cell(Child(rs485, 0), COL_NAME), "Stored");
    EXPECT_EQ(m_settingsWrites, 0);
    EXPECT_TRUE(m_presenter.texts.empty());
}

TEST_F(StoredDayTreeTest, DayRecordedByLiveStoresComesBackRowByRow) {
    // Live owners on the fake clock name their channels and save the day's files.
    const struct {
        const char* adapter;
        const char* channelId;
        int type;
        int channel;
        const char* name;
    } channels[] = {
        {nullptr, "30331234ABCDFA_00", KIND_WMBUS_DEVICE, 0, "Rauchmelder"},
        {nullptr, "30331234ABCDFA_02", KIND_WMBUS_DEVICE, 2, "Batterie"},
        {nullptr, "0000000000C1DE_0", KIND_S0_INPUT, 0, "Wasser"},
        {nullptr, "0000000000D1EB_0", KIND_RS485_METER, 0, "Werkstatt"},
        {"00000000000109", "00000000000A28_0", KIND_THERMOMETER, 0, "Keller"},
    };
    for (const auto& c : channels) {
        // Each store lives for one pass of the loop only. It is gone before Build runs, so the
        // tree has to take the names from the files.
        CStorage store(nullptr, c.adapter, c.channelId, STORE_DAY_SLOTS, c.type, 0, c.channel, 1);
        ASSERT_TRUE(store.IsOwner()) << c.channelId;
        store.SetHeaderField(c.type, 0, 3, c.name);
        ASSERT_EQ(store.SaveMemFileToFile(), 1) << c.channelId;
    }
    // The stores choose their folder by the program clock, which stands one day after the empty
    // folder SetUp made. The other entry in Data is therefore theirs, and m_day is pointed at it
    // so that Build and Snapshot use it.
    fs::path recorded;
    for (const auto& e : fs::directory_iterator(m_root / "Data"))
        if (e.path() != m_day)
            recorded = e.path();
    ASSERT_FALSE(recorded.empty()) << "the live stores' day folder";
    m_day = recorded;
    const auto before = Snapshot();

    ASSERT_EQ(Build(), 1);
    CTreeItem* wmbus = RootNamed("wM-Bus-I/O 1");
    ASSERT_NE(wmbus, nullptr);
    ASSERT_EQ(wmbus->GetChildCount(), 1);
    EXPECT_EQ(Cell(Child(wmbus, 0), COL_NAME), "Rauchmelder");
    // Channel 0 is the device row itself and channel 2 its child, numbered by the channel and not
    // by its place: 001.02 although there is no 001.01.
    ASSERT_EQ(ChildTexts(Child(wmbus, 0)), std::vector<std::string>{"001.02"});
    EXPECT_EQ(Cell(Child(Child(wmbus, 0), 0), COL_NAME), "Batterie");
    for (const auto& [root, name] :
         {std::pair{"S0-Counter", "Wasser"}, std::pair{"RS485-I/O", "Werkstatt"}, std::pair{"Tarvelin 1", "Keller"}}) {
        CTreeItem* item = RootNamed(root);
        ASSERT_NE(item, nullptr) << root;
        ASSERT_GE(item->GetChildCount(), 1) << root;
        EXPECT_EQ(Cell(Child(item, 0), COL_NAME), name) << root;
    }
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(m_settingsWrites, 0);
    EXPECT_TRUE(m_presenter.texts.empty()) << "no damaged file";
}

// The Phone root of a stored day shows the modem its day files name, whatever modem is attached
// now: every row reads its own file.
TEST_F(StoredDayTreeTest, PhoneRowsReadTheFilesOfTheirModem) {
    // Writes one file for each kind, C0 to C6, with the kind in the stored name as well. A row
    // that opened another row's file would show the wrong number.
    for (int type = KIND_SMS_IN; type <= KIND_GSM_CHARGE; ++type)
        DayFile(m_day / Fmt("123456789012%02X_0.TLN", type), Fmt("Modem %02X", type).c_str());
    // These are no modem, a modem with another identity, and the modem of the files. The identity
    // is the twelve digits after the first two, so 35123456789012 gives 123456789012.
    for (const char* attached : {"", "35000000000000", "35123456789012"}) {
        SCOPED_TRACE(std::string("attached: ") + attached);
        SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szImei, attached);
        ASSERT_EQ(Build(), 1);
        CTreeItem* phone = RootNamed("Phone");
        ASSERT_NE(phone, nullptr);
        EXPECT_EQ(Cell(phone, COL_NAME), "123456789012");
        ASSERT_EQ(phone->GetChildCount(), KIND_GSM_CHARGE - KIND_SMS_IN + 1);
        for (int i = 0; i < phone->GetChildCount(); ++i) {
            CTreeItem* row = Child(phone, i);
            const int type = KIND_SMS_IN + i;
            EXPECT_EQ(Cell(row, COL_ID), Fmt("123456789012%02X", type));
            EXPECT_EQ(Cell(row, COL_NAME), Fmt("Modem %02X", type));
            const CStorage* store = row->GetInfo()->m_pStorage.get();
            ASSERT_NE(store, nullptr);
            // DayFile puts 1 in slot 0, so a sample there shows that the row's store has read a
            // file.
            EXPECT_TRUE(store->HoldsSampleAt(0));
        }
    }
    EXPECT_EQ(m_settingsWrites, 0);
}

// A modem answering with an IMEI of 15 digits names its rows, their day files and its settings
// by its identity, as one of 14 digits does; a day its rows recorded shows them again, and so does
// a day recorded by rows named by their place (every modem before it identified itself, and one
// of 15 digits until now). Every row reads its own file.
TEST_F(StoredDayTreeTest, ModemOfFifteenDigitsShowsItsDayNamedEitherWay) {
    // The identity is digits 3 to 14: after 35 come 678901234567, and the fifteenth digit, 8, is
    // dropped. The name therefore has the same twelve digits that a 14-digit IMEI gives.
    const std::string imei = "356789012345678";
    SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szImei, imei);
    std::tm today{};
    const std::time_t now = m_clock.Now();
    localtime_r(&now, &today);
    today.tm_hour = today.tm_min = today.tm_sec = 0;
    today.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&today);
    fs::path recorded;
    {
        // The enclosing block ends the live tree and its stores before Build opens the same day
        // from its files.
        CTabulorixTree live;
        CDeviceTreeRows rows(live);
        rows.InitColumns();
        CTreeItem* phone = rows.InsertPhoneRoot(nullptr, nullptr);
        ASSERT_NE(phone, nullptr);
        ASSERT_EQ(phone->GetChildCount(), 7);
        // GsmImeiKey gives the whole ID text of the first row, 678901234567C0, identity and kind
        // together.
        EXPECT_EQ(Cell(Child(phone, 0), COL_ID), GsmImeiKey(imei)) << "the first row is named as the settings";
        for (int i = 0; i < phone->GetChildCount(); ++i) {
            const int type = KIND_SMS_IN + i;
            EXPECT_EQ(Cell(Child(phone, i), COL_ID), Fmt("678901234567%02X", type));
            CStorage* store = Child(phone, i)->GetInfo()->m_pStorage.get();
            ASSERT_NE(store, nullptr);
            // Clock and sample agree on 10:00, which is second 36000 of the local day. One slot
            // covers ten seconds, so the value is found again below in slot 36000 / 10 = 3600.
            m_clock.Set(midnight + 36000);
            store->PutValue(36000, 5 + i);
            ASSERT_EQ(store->SaveMemFileToFile(), 1);
            recorded = fs::path(store->GetDayFileName()).parent_path();
        }
    }
    m_day = recorded;
    // The same day holds the files of rows named by their place ("0<i>0000000000C<i>").
    for (int i = 0; i < 7; ++i)
        DayFile(m_day / Fmt("%02X0000000000%02X_0.TLN", i, KIND_SMS_IN + i), Fmt("Alt %d", i).c_str());

    m_settingsWrites = 0; // the live rows wrote their keys
    ASSERT_EQ(Build(), 1);
    ASSERT_EQ(RootCount("Phone"), 2);
    // RootNamed would find only the first of the two Phone roots, so the loop visits both and
    // tells them apart by the name cell.
    for (int r = 0; r < m_tree->GetRootCount(); ++r) {
        CTreeItem* phone = m_tree->GetRoot(r);
        if (phone->GetInfo()->m_strText != "Phone")
            continue;
        const bool byIdentity = Cell(phone, COL_NAME) == "678901234567";
        SCOPED_TRACE(byIdentity ? "named by the identity" : "named by the place");
        ASSERT_EQ(phone->GetChildCount(), 7);
        for (int i = 0; i < 7; ++i) {
            CTreeItem* row = Child(phone, i);
            const int type = KIND_SMS_IN + i;
            EXPECT_EQ(Cell(row, COL_ID),
                      byIdentity ? Fmt("678901234567%02X", type) : Fmt("%02X0000000000%02X", i, type));
            const CStorage* store = row->GetInfo()->m_pStorage.get();
            ASSERT_NE(store, nullptr);
            if (byIdentity) {
                // Each live row saved its own number, from 5 for the first to 11 for the last, so
                // a row on the wrong file fails here.
                EXPECT_EQ(store->MemFileGetValueAt(3600), 5 + i) << Cell(row, COL_ID);
            } else {
                EXPECT_EQ(Cell(row, COL_NAME), Fmt("Alt %d", i));
                EXPECT_TRUE(store->HoldsSampleAt(0)) << Cell(row, COL_ID);
            }
        }
    }
    EXPECT_EQ(m_settingsWrites, 0);
}

// A stored day's position and board roots are those of the receivers and boards whose files it
// holds, each root reading its own unit's files, whichever units recorded that day.
TEST_F(StoredDayTreeTest, PositionAndBoardRootsAreTheUnitsOfTheFiles) {
    // The first digit of a file name is the unit. Position roots show it one higher, so 1... gives
    // Position 2, while board roots show it as it is, so 2... gives USB-I/O 2. The first row need
    // not have a file: board 2 starts with 200000000000E1, though the day holds only its two E4
    // files.
    const struct {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> roots; // in the order built
        const char* firstId;            // the first row of the first root
    } cases[] = {
        {"receiver 1 alone",
         {"100000000000F0_0.TLN", "110000000000F1_0.TLN", "170000000000F7_0.TLN"},
         {"Position 2"},
         "100000000000F0"},
        {"receivers 0 and 3",
         {"000000000000F0_0.TLN", "300000000000F0_0.TLN"},
         {"Position 1", "Position 4"},
         "000000000000F0"},
        {"the wind of receiver 2", {"200000001000F8_0.TLN", "210000001001F8_0.TLN"}, {"Position 3"}, "200000001000F8"},
        {"a receiver 4 is none", {"400000000000F0_0.TLN"}, {}, ""},
        {"K8055 board 2 alone", {"240000000000E4_0.TLN", "250000000000E4_0.TLN"}, {"USB-I/O 2"}, "200000000000E1"},
        {"K8061 board 5 alone", {"511000000001E2_0.TLN", "512000000001E2_0.TLN"}, {"USB-I/O 5"}, "500000000001E1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_day);
        fs::create_directories(m_day);
        for (const std::string& f : c.files)
            DayFile(m_day / f);
        ASSERT_EQ(Build(), 1);
        // Compares the whole list, so a root left from the previous case or one for an unknown
        // unit fails as well. The case of receiver 4 still builds with result 1, only without
        // roots.
        EXPECT_EQ(RootTexts(), c.roots);
        if (c.roots.empty())
            continue;
        EXPECT_EQ(Cell(Child(m_tree->GetRoot(0), 0), COL_ID), c.firstId);
        // Every file of the day is read by its row.
        std::set<std::string> read;
        // Goes down through the children of an item and notes each row whose store has a sample in
        // slot 0. It is a std::function because the lambda calls itself by name. A row without a
        // store or sample is not noted, but its children are still visited.
        std::function<void(CTreeItem*)> visit = [&](CTreeItem* item) {
            for (const auto& child : item->m_Children) {
                const std::string file = Cell(child.get(), COL_ID) + "_0.TLN";
                const CStorage* store = child->GetInfo()->m_pStorage.get();
                if (store && store->HoldsSampleAt(0))
                    read.insert(file);
                visit(child.get());
            }
        };
        for (int r = 0; r < m_tree->GetRootCount(); ++r)
            visit(m_tree->GetRoot(r));
        // Equal sets check both directions: a file that its row did not read is missing on the
        // left, and a row that shows a sample without a file of its ID adds a surplus name there.
        EXPECT_EQ(read, std::set<std::string>(c.files.begin(), c.files.end()));
    }
}

TEST_F(StoredDayTreeTest, StoredAdapterRowsReadTheAdaptersNodeBuffer) {
    // The end of the folder name decides the adapter list: 09 is the serial adapter shown as
    // Tarvelin 1, 81 the USB adapter shown as Tarvelin A. Both take index 0 of their own list,
    // although the digits before are 1 and 2.
    fs::create_directories(m_day / "00000000000109");
    DayFile(m_day / "00000000000109" / "00000000000A28_0.TLN");
    fs::create_directories(m_day / "00000000000281");
    DayFile(m_day / "00000000000281" / "00000000000B28_0.TLN");
    // A live serial adapter that has its buffer keeps it.
    ASSERT_TRUE(AllocAdapterNodes(gTVS.g_TLNAdapters[0]));
    // Kept to compare addresses: the build must neither free nor replace a buffer that a live
    // adapter already uses.
    SNodeInfo* live = gTVS.g_TLNAdapters[0].pNodes;
    gTVS.g_TLNAdapters[0].nPort = 3;

    ASSERT_EQ(Build(), 1);
    EXPECT_EQ(gTVS.g_TLNAdapters[0].pNodes, live);
    ASSERT_NE(gTVS.g_USBAdapters[0].pNodes, nullptr) << "made for the stored day";
    EXPECT_EQ(gTVS.g_TLNAdapters[1].pNodes, nullptr) << "no second adapter folder";
    CTreeItem* serial = RootNamed("Tarvelin 1");
    CTreeItem* usb = RootNamed("Tarvelin A");
    ASSERT_TRUE(serial && usb);
    ASSERT_EQ(serial->GetChildCount(), 1);
    ASSERT_EQ(usb->GetChildCount(), 1);
    // The row's record is the address of element 0 and not a copy, so the row sees what changes in
    // the buffer. The buffers may therefore be freed only after the tree is gone.
    EXPECT_EQ(m_tree->GetChannelRecord(Child(serial, 0)), &live[0]);
    EXPECT_EQ(m_tree->GetChannelRecord(Child(usb, 0)), &gTVS.g_USBAdapters[0].pNodes[0]);
    EXPECT_EQ(Logged("APP|InsertHistoryOnlineRoot|0 3"), 1) << "index and port";
    EXPECT_EQ(Logged("APP|InsertHistoryOnlineRoot|0 0"), 1) << "the USB adapter";
    EXPECT_EQ(m_settingsWrites, 0);
}

TEST_F(StoredDayTreeTest, ANameThatIsNoDayShowsNothing) {
    DayFiles({"0000000000C1DE_0.TLN"});
    // Calls the tree directly because Build would pass m_day. The valid day folder beside this
    // path holds a file, so an empty tree shows that the build does not fall back to it.
    EXPECT_EQ(CStoredDayTree(*m_tree).InsertHistoryRoots((m_root / "Data" / "notaday").c_str()), 0);
    EXPECT_EQ(m_tree->GetRootCount(), 0);
}

// The calendar of a stored day is that day's, whatever today is: the root's weekday and week,
// the month timer's length of month and the year timer's year.
TEST_F(StoredDayTreeTest, CalendarRootShowsTheStoredDayNotToday) {
    gTVS.dwCategories |= 0x4;
    m_clock.Set(1781510400); // Mon 15 June 2026, week 25, a month of 30 days in a year of 365
    // The folder stays empty, so the calendar root needs no day file. Taken from the clock
    // instead, the cells would read 30, 30000 and 365, and the weekday and week would be those of
    // 15 June.
    const fs::path leapDay = m_root / "Data" / "20280229"; // Tue, week 9, 29 days, 366 days
    fs::create_directories(leapDay);
    ASSERT_EQ(CStoredDayTree(*m_tree).InsertHistoryRoots((leapDay.string() + "/").c_str()), 1);
    CTreeItem* root = RootNamed(Str(20315));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Cell(root, COL_BAR), "Di, KW09");
    // Finds a timer row by its kind, the last two hex digits of the ID cell in sub-item 0. It
    // gives null if there is none, so both results are checked before use.
    const auto timer = [&](int kind) -> CTreeItem* {
        for (const auto& c : root->m_Children)
            if (c->GetInfo()->GetSubItem(0).ends_with(Fmt("%02X", kind)))
                return c.get();
        return nullptr;
    };
    CTreeItem* month = timer(KIND_TIMER_MONTHLY);
    CTreeItem* year = timer(KIND_TIMER_YEARLY);
    ASSERT_TRUE(month && year);
    EXPECT_EQ(Cell(month, COL_SCALE_END), "29");
    EXPECT_EQ(Cell(month, COL_RANGE), "29000");
    EXPECT_EQ(Cell(year, COL_SCALE_END), "366");
    EXPECT_EQ(Cell(year, COL_LOWER_LIMIT), "01.01.2028 00:00");
    EXPECT_EQ(Cell(year, COL_UPPER_LIMIT), "31.12.2028 23:59");
}

TEST_F(StoredDayTreeTest, DamagedFilesStillGiveRowsAndChangeNothing) {
    DayFiles({"0000000000C1DE_0.TLN"});
    std::ofstream(m_day / "0000000000C2DE_0.TLN", std::ios::binary) << "";                    // 0 bytes
    std::ofstream(m_day / "0000000000C3DE_0.TLN", std::ios::binary) << std::string(100, 'x'); // 100 bytes
    {
        // Header whole, slots cut.
        DayFile(m_day / "0000000000C4DE_0.TLN", "Cut");
        // Keeps the 160 header bytes and the first 1000 bytes of slots, so the name stays readable
        // while the rest of the day is missing.
        fs::resize_file(m_day / "0000000000C4DE_0.TLN", 160 + 1000);
    }
    // The size is right and only the scale start is not a number. That is enough to make the whole
    // header unusable, so its name must not appear either.
    DayFile(m_day / "0000000000C5DE_0.TLN", "Garbage", std::numeric_limits<double>::quiet_NaN());
    fs::create_directories(m_day / "0000000000C6DE_0.TLN"); // a folder named like a day file
    // A FIFO named like a day file: opening it for reading would wait for a writer forever.
    ASSERT_EQ(mkfifo((m_day / "0000000000C7DE_0.TLN").c_str(), 0600), 0);
    const auto before = Snapshot();

    ASSERT_EQ(Build(), 1);
    CTreeItem* s0 = RootNamed("S0-Counter");
    ASSERT_NE(s0, nullptr);
    // The seven names C1 to C7 give six rows: C6 is skipped and C7 moves up to 06. Child index 5
    // is therefore the FIFO, index 3 the cut file, and indexes 1, 2 and 4 are the empty file, the
    // short one and the one with the bad scale.
    ASSERT_EQ(ChildTexts(s0), (std::vector<std::string>{"01", "02", "03", "04", "05", "06"}))
        << "the folder is no file; every file gives its row";
    EXPECT_EQ(Cell(Child(s0, 5), COL_SCALE_START), "0") << "the FIFO is unreadable: defaults";
    EXPECT_EQ(Cell(Child(s0, 0), COL_NAME), "Stored");
    EXPECT_EQ(Cell(Child(s0, 3), COL_NAME), "Cut") << "the header of a cut file still counts";
    for (int i : {1, 2, 4}) {
        EXPECT_EQ(Cell(Child(s0, i), COL_SCALE_START), "0") << "defaults where the header is unusable, row " << i;
        EXPECT_NE(Cell(Child(s0, i), COL_NAME), "Garbage");
    }
    EXPECT_EQ(Logged("ERR|DamagedDayFile"), 6);
    // Six log lines go with one notice, not six. Its text holds the same count and names at least
    // the empty file.
    ASSERT_EQ(m_presenter.texts.size(), 1u);
    EXPECT_NE(m_presenter.texts[0].find("6 "), std::string::npos) << m_presenter.texts[0];
    EXPECT_NE(m_presenter.texts[0].find("0000000000C2DE_0.TLN"), std::string::npos) << m_presenter.texts[0];

    // The second build drops the rows of the first, and DeleteAll those of the second, so the
    // comparison below also covers whatever closing a store might write. Log and notice are
    // checked earlier because their counts are for one build.
    Build();             // F9 on a stored day builds it again
    m_tree->DeleteAll(); // closing the day
    EXPECT_EQ(Snapshot(), before) << "no day file changed";
    EXPECT_EQ(m_settingsWrites, 0) << "no write reached the settings";
}

// ---- wireless M-Bus ----

TEST(WMBusRootTexts, ReceiverKindAndModeByPortKind) {
    // The code takes five bits for each letter, with A = 1: 1 * 1024 + 2 * 32 + 3 = 1091.
    EXPECT_EQ(PackManufacturerCode("ABC"), 1091) << "the maker code of a device row's ID text";
    // A mode number has a meaning only together with the port kind: 34 is T1C1 for PORT_QUERY_RAW
    // but unknown for PORT_WMBUS_IMS, and 17 is C1TFA for PORT_WMBUS_AMB but unknown for
    // PORT_WMBUS_WEP. An unknown mode gives "Mode ?", while a port kind that is no receiver gives
    // "Serieller Port" for both texts.
    const struct {
        int portKind;
        int mode;
        const char* name;
        const char* group;
    } cases[] = {
        {PORT_WMBUS_RAD, 0, "RAD wM-Bus Adapter", "Mode S1"},
        {PORT_WMBUS_WEP, 17, "WEP wM-Bus Adaptor", "Mode ?"},
        {PORT_WMBUS_AMB, 17, "AMB wM-Bus Adapter", "Mode C1TFA"},
        {PORT_QUERY_RAW, 34, "FRC wM-Bus Adapter", "Mode T1C1"},
        {PORT_WMBUS_IMS, 34, "IMS wM-Bus Adapter", "Mode ?"},
        {PORT_WMBUS_IMS, 2, "IMS wM-Bus Adapter", "Mode T1"},
        {PORT_WMBUS_AMB, 5, "AMB wM-Bus Adapter", "Mode ?"},
        {80, 0, "Serieller Port", "Serieller Port"},
        {0, 0, "Serieller Port", "Serieller Port"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Str(GetWMBusReceiverNameId(c.portKind)), c.name) << c.portKind;
        EXPECT_EQ(Str(GetWMBusModeTextId(c.portKind, c.mode)), c.group) << c.portKind << "/" << c.mode;
    }
}

TEST_F(StoredDayTreeTest, WMBusRowsOfAStoredDay) {
    // Device 0: a smoke detector (type 26) whose stored name is still its ID text.
    DayFile(m_day / "30331234ABCDFA_00.TLN", "30331234ABCDFA", 0, 26);
    DayFile(m_day / "30331234ABCDFA_01.TLN", "Energie", 0, 26);
    DayFiles({"40000000000BFA_00.TLN", "50000000000CFA_00.TLN"});
    m_settings->Inner().SetValue(RowFolderPath("wM-Bus-I/O 1"), "CB0", "70000");
    const auto before = Snapshot();

    ASSERT_EQ(Build(), 1);
    CTreeItem* root = RootNamed("wM-Bus-I/O 1");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetInfo()->m_nFlags, 0u) << "a CB0 above 65535 counts as 0";
    EXPECT_EQ(Cell(root, COL_NAME), "Serieller Port") << "no receiver recorded";
    ASSERT_EQ(ChildTexts(root), (std::vector<std::string>{"001", "002", "003"}));
    CTreeItem* smoke = Child(root, 0);
    // The descriptor holds type 26 and no value code. If the table has no text for it, the row
    // falls back to the default name of its kind, so the expected name is chosen the same way.
    const std::string name = GetWMBusValueName({26, 0, 0, 0, 0});
    EXPECT_EQ(Cell(smoke, COL_NAME), name.empty() ? GetKindDefaultName(KIND_WMBUS_DEVICE, 26, 0) : name)
        << "a name equal to the ID text becomes the descriptor's";
    EXPECT_EQ(Cell(smoke, COL_VALUE), "");
    ASSERT_EQ(ChildTexts(smoke), std::vector<std::string>{"001.01"});
    CTreeItem* value = Child(smoke, 0);
    EXPECT_EQ(Cell(value, COL_NAME), "Energie") << "from the header";
    EXPECT_EQ(Cell(value, COL_VALUE), "0.0000");
    EXPECT_NE(value->GetInfo()->m_nImage, 0);
    std::vector<std::string> units;
    ASSERT_TRUE(smoke->GetInfo()->GetColumnList(COL_UNIT - 1, units));
    EXPECT_EQ(units, (std::vector<std::string>{"W", "KW"}));
    EXPECT_FALSE(value->GetInfo()->GetColumnList(COL_UNIT - 1, units));
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(m_settingsWrites, 0);
}

TEST(WMBusDeviceTable, FindByManufacturerCodeAndId) {
    ResetWMBusRecords();
    const struct {
        std::uint32_t id, manufacturer;
    } records[] = {{0x1234ABCD, 0x0443}, {0x1234ABCD, 0x0442}, {0x1234ABCD, 0x0442}, {0x99999999, 0x0442}};
    for (int i = 0; i < 4; ++i) {
        g_WMBusDevices[i].dwId = records[i].id;
        g_WMBusDevices[i].dwManufacturer = records[i].manufacturer;
    }
    // The text is read as hex, four digits of manufacturer and then eight of id: 04421234ABCD asks
    // for 0x0442 and 0x1234ABCD and finds record 1, the lowest index that fits.
    const struct {
        int devices;
        const char* text;
        int found;
    } cases[] = {
        {0, "04421234ABCD", -1},     // no devices: nothing is searched
        {3, "04421234ABCD", 1},      // the first of two equal records
        {3, "04421234ABCDFA_00", 1}, // a row's ID text: after the twelfth character nothing counts
        {3, "04431234ABCD", 0},      // the manufacturer code tells the devices apart
        {3, "04421234ABCE", -1},     // another id
        {3, "044299999999", -1},     // only records below the device count are valid
        {4, "044299999999", 3},
        {3, "0442", -1}, // no id: id 0 is no device here
        {3, "", -1},
    };
    for (const auto& c : cases) {
        g_WMBusReceiver.nDevices = c.devices;
        EXPECT_EQ(FindWMBusDevice(c.text), c.found) << c.text << " with " << c.devices;
    }

    // The logging bit of the device a row names; the marked bit stays.
    g_WMBusReceiver.nDevices = 3;
    // Starting with the marked bit set shows that the call changes the logging bit alone. Record 2
    // has the same id and manufacturer but stays at 0, because only the first match is changed.
    g_WMBusDevices[1].dwFlags = WMBUS_DEVICE_MARKED;
    EXPECT_TRUE(SetWMBusDeviceLogging("04421234ABCDFA", true));
    EXPECT_EQ(g_WMBusDevices[1].dwFlags, WMBUS_DEVICE_MARKED | WMBUS_DEVICE_LOGGED);
    EXPECT_EQ(g_WMBusDevices[2].dwFlags, 0u);
    EXPECT_TRUE(SetWMBusDeviceLogging("04421234ABCDFA", false));
    EXPECT_EQ(g_WMBusDevices[1].dwFlags, WMBUS_DEVICE_MARKED);
    EXPECT_FALSE(SetWMBusDeviceLogging("0000000000FFFA", true));
    ResetWMBusRecords();
}

TEST_F(StoredDayTreeTest, WMBusRowsTakeTheReceiverAndTheDeviceAtTheirFilesPosition) {
    constexpr int kSmoke = 26;
    // The records below get no id, so the rows are matched by position: the first device file
    // takes record 0, the second record 1 and the third record 2.
    DayFile(m_day / "00000000000AFA_00.TLN", "00000000000AFA", 0, kSmoke);
    DayFile(m_day / "00000000000AFA_01.TLN", "Batterie", 0, kSmoke);
    DayFile(m_day / "00000000000BFA_00.TLN", "Zweiter", 0, 7);
    DayFile(m_day / "00000000000CFA_00.TLN", "Dritter", 0, 7);
    // The receiver on a port of kind 74 in mode 34.
    gTVS.aPortInfo[5].PortType = PORT_WMBUS_IMS;
    // The values are port index 5, mode 34 and three devices. The index has to point at the entry
    // set just above, since the receiver's name comes from that entry's kind.
    g_WMBusReceiver = {5, 34, 3};
    // Device 0: its VIF names the device row; its own maker code (not the one it hands the
    // descriptors) picks the image of the smoke detector's battery row.
    constexpr int kBatteryOk = 22570;
    g_WMBusDevices[0].dwManufacturer = MBUS_MAKER_EIE;
    g_WMBusDevices[0].nDescriptorManufacturer = 0;
    g_WMBusDevices[0].anValueCodes[0][0] = 0x13;
    g_WMBusDevices[0].anValueCodes[0][1] = kBatteryOk;
    const SWMBusValue battery{kSmoke, 1, kBatteryOk, 0, MBUS_MAKER_EIE};
    const SWMBusValue batteryOfOtherMaker{kSmoke, 1, kBatteryOk, 0, 0};
    // These two checks guard the test itself: if both makers had the same image, or code 0x13 did
    // not change the name, the checks after the build would pass whichever record field was used.
    ASSERT_NE(GetWMBusValueImage(battery), GetWMBusValueImage(batteryOfOtherMaker));
    ASSERT_NE(GetWMBusValueName({kSmoke, 0, 0x13, 0, 0}), GetWMBusValueName({kSmoke, 0, 0, 0, 0}));
    // Bit 28 of a row's "CB0" marks its device; a "CB0" without it clears the mark; no "CB0"
    // leaves the record alone.
    const std::string folder = RowKeyFolder(CAT_WMBUS, 0, "");
    // The text is hexadecimal, 10000000 being 1 << 28. It stands on the row of channel 1 and still
    // marks the device as a whole.
    m_settings->Inner().SetValue(RowKeyPath(folder, "00000000000AFA", 1), "CB0", "10000000");
    m_settings->Inner().SetValue(RowKeyPath(folder, "00000000000BFA", 0), "CB0", "1");
    // Device 1 starts with both flags and loses just the mark; device 2 has no setting and keeps
    // its mark; device 0 starts without flags and gains the mark.
    g_WMBusDevices[1].dwFlags = WMBUS_DEVICE_MARKED | WMBUS_DEVICE_LOGGED;
    g_WMBusDevices[2].dwFlags = WMBUS_DEVICE_MARKED;
    const int writesBefore = m_settingsWrites;

    ASSERT_EQ(Build(), 1);
    CTreeItem* root = RootNamed("wM-Bus-I/O 1");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Cell(root, COL_NAME), "IMS wM-Bus Adapter");
    EXPECT_EQ(Cell(root, COL_GROUP), "Mode ?");
    ASSERT_EQ(ChildTexts(root), (std::vector<std::string>{"001", "002", "003"}));
    CTreeItem* smoke = Child(root, 0);
    // The stored name equals the ID text, so the name comes from the descriptor, now with code
    // 0x13 from record 0. "Zweiter" differs from its ID and is kept.
    EXPECT_EQ(Cell(smoke, COL_NAME), GetWMBusValueName({kSmoke, 0, 0x13, 0, 0}));
    ASSERT_EQ(ChildTexts(smoke), std::vector<std::string>{"001.01"});
    EXPECT_EQ(Child(smoke, 0)->GetInfo()->m_nImage, GetWMBusValueImage(battery));
    EXPECT_EQ(Cell(Child(root, 1), COL_NAME), "Zweiter") << "a stored name stays";

    EXPECT_EQ(g_WMBusDevices[0].dwFlags, WMBUS_DEVICE_MARKED);
    EXPECT_EQ(g_WMBusDevices[1].dwFlags, WMBUS_DEVICE_LOGGED);
    EXPECT_EQ(g_WMBusDevices[2].dwFlags, WMBUS_DEVICE_MARKED);
    EXPECT_EQ(m_settingsWrites, writesBefore);
}

// ---- meter protocol files ----

TEST_F(StoredDayTreeTest, MeterProtocolFileGivesItsMeterWithTheReadouts) {
    // The protocol file carries its day in its name and lies next to the day folder of the same
    // date. It is passed by its own path, so Build is not used for the first pass.
    const fs::path file = m_root / "Data" / "20260614.dat";
    fs::copy_file(fs::path(TLN_SOURCE_DIR) / "tests/fixtures/iec62056/protocol-five-readouts.dat", file);
    const auto writeTime = fs::last_write_time(file);

    ASSERT_EQ(CStoredDayTree(*m_tree).InsertHistoryRoots(file.c_str()), 1);
    CTreeItem* edl = RootNamed("EDL-I/O");
    ASSERT_NE(edl, nullptr);
    ASSERT_EQ(ChildTexts(edl), std::vector<std::string>{"01"});
    CTreeItem* meter = Child(edl, 0);
    // The first eight characters belong to the meter and are left open; the rest is 2, channel 000
    // and F8, the same form as in the day-file names.
    EXPECT_EQ(Cell(meter, COL_ID).substr(8), "2000F8");
    // The registers the readouts hold, although no day file exists for them.
    ASSERT_EQ(ChildTexts(meter), (std::vector<std::string>{"01.01", "01.02", "01.09", "01.12", "01.19", "01.26"}));
    const CStorage* power = meter->GetInfo()->m_pStorage.get();
    ASSERT_NE(power, nullptr);
    ASSERT_NE(power->GetSlots16(), nullptr);
    // At ten seconds a slot, 4413 is second 44130 or 12:15:30, and 4431 is 18 slots or three
    // minutes later, at 12:18:30.
    EXPECT_EQ(power->GetSlots16()[4413], 1001) << "the second pass filled the meter row's store";
    EXPECT_EQ(power->GetSlots16()[4431], 1004);
    const CStorage* reg9 = Child(meter, 2)->GetInfo()->m_pStorage.get();
    ASSERT_NE(reg9, nullptr);
    EXPECT_EQ(reg9->GetSlots16()[4413], 5000);
    EXPECT_EQ(gTVS.g_EDLHistory.szMeterId[0], '\0') << "the history record is empty again";
    EXPECT_TRUE(gTVS.g_EDLHistory.apSlotDay[0].empty());

    Build();
    m_tree->DeleteAll();
    EXPECT_EQ(fs::last_write_time(file), writeTime);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root / "Data"), fs::directory_iterator()), 2)
        << "nothing written beside the file";
    EXPECT_EQ(m_settingsWrites, 0);
}

TEST_F(StoredDayTreeTest, WeatherProtocolFileGivesOneRootReadInTwoPasses) {
    const fs::path file = m_root / "Data" / "20260614.dat";
    // The same file gave an EDL-I/O root in the test before. Here an import is installed, and a
    // WEATHER-I/O root is expected.
    fs::copy_file(fs::path(TLN_SOURCE_DIR) / "tests/fixtures/iec62056/protocol-five-readouts.dat", file);
    std::vector<std::pair<std::string, int>> passes;
    // The lambda refers to the local passes, so it is valid only inside this test, and TearDown
    // takes it out. Its result 0 does not keep the second pass from running.
    SetStoredWeatherImport([&](const std::string& path, int mode) {
        passes.emplace_back(path, mode);
        return 0;
    });

    ASSERT_EQ(CStoredDayTree(*m_tree).InsertHistoryRoots(file.c_str()), 1);
    ASSERT_EQ(RootCount("WEATHER-I/O"), 1);
    EXPECT_EQ(RootNamed("WEATHER-I/O")->GetChildCount(), 0) << "the import fills the root, no day-file rows";
    EXPECT_EQ(passes, (std::vector<std::pair<std::string, int>>{{file.string(), 1}, {file.string(), 0}}))
        << "counting, then reading";
}

} // namespace
