// The roots of the live tree built from filled records: I/O boards, counter cards, meters,
// fine-dust sensors and serial devices.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "StoredDayFixture.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/store/StoreWriter.h"
#include "devtree/DeviceRoots.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "meters/SMLDecoder.h"
#include "sim/HexFixture.h"
#include "sim/SmlServerIdFile.h"

namespace {

using storeddaytest::Fmt;
using storeddaytest::StoredDayTreeTest;

// ---- live roots from filled records ----

TEST_F(StoredDayTreeTest, LiveBoardRootsFromTheirRecords) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    m_settings->Inner().SetValue(RowFolderPath("USB-I/O 7"), "15", "'SendSMS edited");
    m_settings->Inner().SetValue(RowFolderPath("Powerline A"), "15", "old place");

    CTreeItem* k8061 = roots.InsertK8061Root(nullptr, 7);
    ASSERT_NE(k8061, nullptr);
    EXPECT_EQ(k8061->GetInfo()->m_strText, "USB-I/O 7");
    ASSERT_EQ(k8061->GetChildCount(), 33);
    EXPECT_EQ(Cell(Child(k8061, 0), COL_ID), "700000000001E1") << "board 7 of the second board kind";
    EXPECT_EQ(Cell(k8061, COL_LOWER_ACTION), "'SendSMS edited") << "the root's own key holds the edit";

    gTVS.g_MFCCards[0].nCardType = 0;
    gTVS.g_MFCCards[0].nPort = 5;
    CTreeItem* mfc = roots.InsertMfcIoRoot(nullptr, 0);
    ASSERT_NE(mfc, nullptr);
    EXPECT_EQ(Cell(mfc, COL_GROUP), "MFC 4400");
    EXPECT_EQ(Cell(mfc, COL_VALUE), "8");
    EXPECT_EQ(Cell(mfc, COL_LOCATION), "COM   5");
    EXPECT_EQ(Cell(mfc, COL_LOWER_ACTION), "old place") << "without an edit the old place";
    ASSERT_EQ(mfc->GetChildCount(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(m_tree->GetItemType(Child(mfc, i)), i < 4 ? KIND_MFC_DIGITAL_IN : KIND_MFC_DIGITAL_OUT) << i;
    EXPECT_EQ(gTVS.g_MFCCards[0].nPollDelayMs, 100);
}

// The flag word of every USB board root comes from the key of board 0, whatever the board and
// kind; the rows follow the board kind's channel table.
TEST_F(StoredDayTreeTest, LiveUsbBoardRootsTakeTheFlagWordOfBoardZero) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    const std::vector<int> k8055 = {
        KIND_K8055_ANALOG_IN,   KIND_K8055_ANALOG_IN,   KIND_K8055_ANALOG_OUT,  KIND_K8055_ANALOG_OUT,
        KIND_K8055_COUNTER,     KIND_K8055_COUNTER,     KIND_K8055_DIGITAL_IN,  KIND_K8055_DIGITAL_IN,
        KIND_K8055_DIGITAL_IN,  KIND_K8055_DIGITAL_IN,  KIND_K8055_DIGITAL_IN,  KIND_K8055_DIGITAL_OUT,
        KIND_K8055_DIGITAL_OUT, KIND_K8055_DIGITAL_OUT, KIND_K8055_DIGITAL_OUT, KIND_K8055_DIGITAL_OUT,
        KIND_K8055_DIGITAL_OUT, KIND_K8055_DIGITAL_OUT, KIND_K8055_DIGITAL_OUT};
    const struct {
        const char* boardZeroCB0; // nullptr: no value
        std::uint32_t flags;
    } words[] = {{"1234", 1234u}, {"65536", 0u}, {nullptr, 0u}};
    m_settings->Inner().SetValue(RowFolderPath("USB-I/O 1"), "CB0", "77"); // the board's own key: not read
    for (const auto& w : words) {
        SCOPED_TRACE(w.boardZeroCB0 ? w.boardZeroCB0 : "(none)");
        if (w.boardZeroCB0)
            m_settings->Inner().SetValue(RowFolderPath("USB-I/O 0"), "CB0", w.boardZeroCB0);
        else
            m_settings->Inner().DeleteValue(RowFolderPath("USB-I/O 0"), "CB0");
        m_tree->DeleteAll();
        CTreeItem* board = roots.InsertK8055Root(nullptr, 1);
        ASSERT_NE(board, nullptr);
        EXPECT_EQ(board->GetInfo()->m_strText, "USB-I/O 1");
        EXPECT_EQ(board->GetInfo()->m_nFlags, w.flags);
        std::vector<int> types;
        for (int i = 0; i < board->GetChildCount(); ++i)
            types.push_back(m_tree->GetItemType(Child(board, i)));
        EXPECT_EQ(types, k8055);
        for (int i : {4, 5})
            EXPECT_EQ(ChildTexts(Child(board, i)).size(), 1u) << "a counter has its child row, row " << i;
    }
    m_settings->Inner().SetValue(RowFolderPath("USB-I/O 0"), "CB0", "1234");
    m_tree->DeleteAll();
    CTreeItem* k8061 = roots.InsertK8061Root(nullptr, 2);
    ASSERT_NE(k8061, nullptr);
    EXPECT_EQ(k8061->GetInfo()->m_nFlags, 1234u) << "a K8061 board too";
}

// Counter cards by their type: group and count cells and the rows in order (counters with their
// child row).
TEST_F(StoredDayTreeTest, LiveMfcRootsByCardType) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    constexpr int I = KIND_MFC_DIGITAL_IN, O = KIND_MFC_DIGITAL_OUT, A = KIND_MFC_ANALOG_IN, Q = KIND_MFC_ANALOG_OUT,
                  C = KIND_MFC_COUNTER;
    const struct {
        int type;
        const char* group;
        const char* count;
        std::vector<int> rows;
        const char* delay; // "DELAY" of the card's key; nullptr: none
        int pauseMs;
    } cases[] = {
        {1, "MFC 8800", "20", {I, I, I, I, I, I, I, I, O, O, O, O, O, O, O, O}, "100", 100},
        {2, "MFC 4422", "16", {A, Q, A, Q, I, C, I, C, I, C, I, C, O, O, O, O}, "101", 101},
        {3, "DLC 0020", "2", {A, A}, "60000", 100},
        {0, "MFC 4400", "8", {I, I, I, I, O, O, O, O}, "59999", 59999},
        {7, "MFC 4422", "16", {A, Q, A, Q, I, C, I, C, I, C, I, C, O, O, O, O}, nullptr, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        gTVS.g_MFCCards[1].nCardType = c.type;
        gTVS.g_MFCCards[1].nPort = 12;
        if (c.delay)
            m_settings->Inner().SetValue(RowFolderPath("MFC-I/O 1"), "DELAY", c.delay);
        else
            m_settings->Inner().DeleteValue(RowFolderPath("MFC-I/O 1"), "DELAY");
        m_tree->DeleteAll();
        CTreeItem* card = roots.InsertMfcIoRoot(nullptr, 1);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->GetInfo()->m_strText, "MFC-I/O 1");
        EXPECT_EQ(Cell(card, COL_NAME), "MFC-I/O-Karte");
        EXPECT_EQ(Cell(card, COL_GROUP), c.group);
        EXPECT_EQ(Cell(card, COL_VALUE), c.count);
        EXPECT_EQ(Cell(card, COL_LOCATION), "COM  12");
        std::vector<int> types;
        for (int i = 0; i < card->GetChildCount(); ++i) {
            CTreeItem* row = Child(card, i);
            types.push_back(m_tree->GetItemType(row));
            EXPECT_EQ(row->GetChildCount(), types.back() == C ? 1 : 0) << "row " << i;
        }
        EXPECT_EQ(types, c.rows);
        EXPECT_EQ(gTVS.g_MFCCards[1].nPollDelayMs, c.pauseMs);
    }
}

TEST_F(StoredDayTreeTest, LiveMeterRootsFromTheirRecords) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();

    // Bus 1 with two model-16 meters, records 2 and 3; record 0 belongs to bus 0.
    gTVS.g_ModbusBuses[1] = SModbusBus{};
    gTVS.g_ModbusBuses[1].nPort = 4;
    gTVS.g_ModbusBuses[1].nBaud = 9600;
    gTVS.g_ModbusBuses[1].nFirstMeter = 2;
    gTVS.g_ModbusBuses[1].nMeters = 2;
    std::strcpy(gTVS.g_ModbusBuses[1].szPortId, "A1B2C3");
    for (int m : {2, 3}) {
        gTVS.g_ModbusMeters[m].nModel = 16;
        std::snprintf(gTVS.g_ModbusMeters[m].szMeterId, sizeof gTVS.g_ModbusMeters[m].szMeterId, "XYZ%d", m);
    }
    gTVS.aModbusNodes[0].SetMin(0, 5.0); // a reading of bus 0's meter
    CTreeItem* bus = roots.InsertModbusRoot(nullptr, 1, "");
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->GetInfo()->m_strText, "Modbus-I/O 2");
    EXPECT_EQ(Cell(bus, COL_VALUE), "9600 bd");
    ASSERT_EQ(ChildTexts(bus), (std::vector<std::string>{"01", "02"}));
    EXPECT_EQ(Child(bus, 0)->GetChildCount(), 14) << "model 16 has every channel";
    EXPECT_NE(Cell(Child(bus, 0), COL_ID), Cell(Child(bus, 1), COL_ID));
    EXPECT_EQ(gTVS.aModbusNodes[0].Min(0), 5.0) << "the first bus's meter keeps its reading";
    EXPECT_EQ(gTVS.aModbusNodes[3].Min(14), 2147483647.0);

    // RS485: a counter with a five-character id forms no ID and is skipped.
    gTVS.nRS485Adapters = 2;
    std::strcpy(gTVS.g_RS485Counters[0].szId, "ABCDE");
    std::strcpy(gTVS.g_RS485Counters[1].szId, "ABCDEF");
    CTreeItem* rs485 = roots.InsertRS485Root(nullptr);
    ASSERT_NE(rs485, nullptr);
    ASSERT_EQ(ChildTexts(rs485), std::vector<std::string>{"02"})
        << "numbered by its record, which its values come from";
    CTreeItem* counter = Child(rs485, 0);
    EXPECT_EQ(ChildTexts(counter), (std::vector<std::string>{"02.1", "02.2", "02.3", "02.4", "02.5"}));
    EXPECT_EQ(Cell(counter, COL_NAME), "Momentanleistung");
    EXPECT_EQ(Cell(counter, COL_UNIT), "W");
    EXPECT_EQ(Cell(counter, COL_SCALE_START), "0");
    EXPECT_EQ(Cell(counter, COL_SCALE_END), "100");
    EXPECT_EQ(Cell(counter, COL_LOWER_LIMIT), "20");
    EXPECT_EQ(Cell(counter, COL_UPPER_LIMIT), "10000");
    std::vector<std::string> units;
    ASSERT_TRUE(counter->GetInfo()->GetColumnList(COL_UNIT - 1, units));
    EXPECT_EQ(units, (std::vector<std::string>{"W", "KW"}));
    EXPECT_EQ(Cell(Child(counter, 4), COL_UNIT), "kvarh");
    EXPECT_EQ(Cell(Child(counter, 0), COL_SCALE_START), "210");
    EXPECT_EQ(gTVS.aRS485Nodes[1].Min(3), 2147483647.0);
    EXPECT_EQ(gTVS.aRS485Nodes[0].Min(3), 0.0) << "the skipped counter's record is left alone";
    const std::string counterKey = RowFolderPath("RS485-I/O") + "\\" + Cell(counter, COL_ID);
    for (const auto& [factor, expected] :
         std::vector<std::pair<const char*, double>>{{"", 1.0}, {"25", 1.0}, {"250", 250.0}}) {
        if (*factor)
            m_settings->Inner().SetValue(counterKey, "06", factor);
        else
            m_settings->Inner().DeleteValue(counterKey, "06");
        m_tree->DeleteAll();
        ASSERT_NE(roots.InsertRS485Root(nullptr), nullptr);
        EXPECT_EQ(gTVS.g_RS485Counters[1].dFactor, expected) << "\"" << factor << "\"";
    }
    m_tree->DeleteAll();

    // EDL: a meter that has not delivered its id does not hide the next; an id with '/' names
    // keys and stores only in a harmless form.
    gTVS.nMeters = 2;
    std::strcpy(gTVS.g_EDLMeters[1].szMeterId, "1ESY/1160");
    gTVS.g_EDLMeters[1].adwFoundMask[0] = 0x7;
    m_settings->Inner().SetValue(RowFolderPath("EDL-I/O") + "\\1ESY/1160", "UseCRC", "1");
    CTreeItem* edl = roots.InsertEDLRoot(nullptr);
    ASSERT_NE(edl, nullptr);
    ASSERT_EQ(ChildTexts(edl), std::vector<std::string>{"02"});
    EXPECT_EQ(Cell(Child(edl, 0), COL_ID), "ESY_11602000F8");
    EXPECT_EQ(ChildTexts(Child(edl, 0)), (std::vector<std::string>{"02.01", "02.02"}));
    EXPECT_EQ(Child(edl, 0)->GetInfo()->m_pStorage->GetMapName(), "ESY_11602000F8_00");
    EXPECT_EQ(gTVS.g_EDLMeters[1].nUseCRC, 1) << "the key named by the whole id";
}

// Meters named by the server id entry of their SML files: an id of letters and digits by the
// entry's own last four bytes, a binary one (here of ten bytes with a tail of digits) by all its
// bytes in hex, whose last eight characters name its rows. Those characters alone name the
// meter's rows, stores and day files, and the stored-day view lists the files the live rows wrote
// as the same meter with the same rows.
TEST_F(StoredDayTreeTest, SmlServerIdsNameTheMetersRowsAndDayFiles) {
    const struct {
        const char* capture;
        const char* meterId;
        const char* part; // the eight characters of the rows' ID texts
    } meters[] = {
        {"sml-decode/server-id-8-bytes.hex", "0816", "00081600"},
        {"sml-decode/server-id-10-bytes.hex", "0A014553591130373931", "30373931"},
    };
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    gTVS.nMeters = 2;
    for (int m = 0; m < 2; ++m) {
        const std::string file = FixtureBytes(meters[m].capture);
        ASSERT_GT(DecodeSMLTelegram(m, std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())), 0)
            << meters[m].capture;
        EXPECT_EQ(gTVS.g_EDLMeters[m].szMeterId, std::string(meters[m].meterId)) << meters[m].capture;
    }
    CTreeItem* edl = roots.InsertEDLRoot(nullptr);
    ASSERT_NE(edl, nullptr);
    ASSERT_EQ(ChildTexts(edl), (std::vector<std::string>{"01", "02"}));
    std::set<std::string> stores;
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(meters[m].capture);
        const std::string part = meters[m].part;
        CTreeItem* meter = Child(edl, m);
        EXPECT_EQ(Cell(meter, COL_ID), part + "2000F8");
        ASSERT_EQ(ChildTexts(meter), std::vector<std::string>{Fmt("%02d.02", m + 1)}) << "the power register";
        EXPECT_EQ(Cell(Child(meter, 0), COL_ID), part + "2002F8");
        stores.insert(meter->GetInfo()->m_pStorage->GetMapName());
        stores.insert(Child(meter, 0)->GetInfo()->m_pStorage->GetMapName());
    }
    EXPECT_EQ(stores, (std::set<std::string>{"303739312000F8_00", "303739312002F8_02", "000816002000F8_00",
                                             "000816002002F8_02"}));

    // The live rows go (their stores write the day files of today) and the stored-day view lists
    // those files.
    m_tree->DeleteAll();
    FlushStoreWrites();
    const std::filesystem::path today = m_root / "Data" / "20260615";
    std::set<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(today))
        if (e.path().extension() == ".TLN")
            files.insert(e.path().stem().string());
    EXPECT_EQ(files, stores);
    m_tree->m_nShownPeriod = 1;
    ASSERT_EQ(CStoredDayTree(*m_tree).InsertHistoryRoots((today.string() + "/").c_str()), 1);
    CTreeItem* stored = RootNamed("EDL-I/O");
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(ChildTexts(stored), (std::vector<std::string>{"01", "02"}));
    for (int m = 0; m < 2; ++m) {
        // Sorted by name: the eight-byte id's files first.
        CTreeItem* meter = Child(stored, m);
        EXPECT_EQ(Cell(meter, COL_ID), std::string(meters[m].part) + "2000F8");
        ASSERT_EQ(meter->GetChildCount(), 1);
        EXPECT_EQ(Cell(Child(meter, 0), COL_ID), std::string(meters[m].part) + "2002F8");
    }
}

// Four SML meters on COM 21..24 named by server ids of eight bytes: two of ASCII ids that end
// alike ("02280816", "01280816": both "0816") and two of binary ids with the same head
// (06 45 4D 48 01 02 03 04 and 06 45 4D 48 05 06 07 08). Each meter gets rows, stores and day
// files of its own, holding its own power: the binary ids are named in hex, so their last four
// bytes tell them apart; of the two that end alike the one on the lower COM number keeps the
// name meters of that id have always had, the other gets its COM number in it. A build of the
// tree again keeps every name, also when the meters come in another order.
TEST_F(StoredDayTreeTest, SmlMetersWhoseIdsEndAlikeGetRowsAndFilesOfTheirOwn) {
    const struct {
        std::string serverId;
        int port;
        double watts;
        const char* part; // the eight characters of the rows' ID texts
    } meters[] = {
        {"02280816", 21, 666, "00081600"},
        {"01280816", 22, 444, "00161600"},
        {std::string("\x06\x45\x4D\x48\x01\x02\x03\x04", 8), 23, 222, "01020304"},
        {std::string("\x06\x45\x4D\x48\x05\x06\x07\x08", 8), 24, 111, "05060708"},
    };
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    gTVS.nMeters = 4;
    for (int m = 0; m < 4; ++m) {
        gTVS.g_EDLMeters[m].nPort = meters[m].port;
        const std::string file = SmlServerIdFile(meters[m].serverId, static_cast<std::uint32_t>(meters[m].watts));
        ASSERT_GT(DecodeSMLTelegram(m, std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())), 0);
        ASSERT_DOUBLE_EQ(gTVS.g_EDLMeters[m].adSlotValue[2], meters[m].watts);
    }
    const auto expectOwnRows = [&] {
        CTreeItem* edl = RootNamed("EDL-I/O");
        ASSERT_NE(edl, nullptr);
        ASSERT_EQ(edl->GetChildCount(), 4);
        for (int m = 0; m < 4; ++m) {
            SCOPED_TRACE(meters[m].port);
            CTreeItem* meter = Child(edl, m);
            EXPECT_EQ(meter->GetInfo()->m_strText, Fmt("%02d", m + 1));
            EXPECT_EQ(Cell(meter, COL_ID), std::string(meters[m].part) + "2000F8");
            ASSERT_EQ(ChildTexts(meter), std::vector<std::string>{Fmt("%02d.02", m + 1)}) << "the power register";
            EXPECT_EQ(Child(meter, 0)->GetInfo()->m_pStorage->GetMapName(), std::string(meters[m].part) + "2002F8_02");
        }
    };
    ASSERT_NE(roots.InsertEDLRoot(nullptr), nullptr);
    expectOwnRows();
    // A build again, after the first two meters' records changed places (a meter ended and was
    // found again): each keeps its name.
    m_tree->DeleteAll();
    const auto swapRecords = [] {
        std::swap(gTVS.g_EDLMeters[0].nPort, gTVS.g_EDLMeters[1].nPort);
        std::swap(gTVS.g_EDLMeters[0].szMeterId, gTVS.g_EDLMeters[1].szMeterId);
        std::swap(gTVS.g_EDLMeters[0].szMeterKey, gTVS.g_EDLMeters[1].szMeterKey);
    };
    swapRecords();
    ASSERT_NE(roots.InsertEDLRoot(nullptr), nullptr);
    CTreeItem* edl = RootNamed("EDL-I/O");
    ASSERT_NE(edl, nullptr);
    ASSERT_EQ(edl->GetChildCount(), 4);
    EXPECT_EQ(Cell(Child(edl, 0), COL_ID), "001616002000F8");
    EXPECT_EQ(Cell(Child(edl, 1), COL_ID), "000816002000F8");
    swapRecords();
    m_tree->DeleteAll();
    ASSERT_NE(roots.InsertEDLRoot(nullptr), nullptr);
    expectOwnRows();

    // The live rows go and write the day files of today: four sets, each with its meter's power.
    m_tree->DeleteAll();
    FlushStoreWrites();
    const std::filesystem::path today = m_root / "Data" / "20260615";
    std::set<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(today))
        if (e.path().extension() == ".TLN")
            files.insert(e.path().stem().string());
    std::set<std::string> expected;
    for (const auto& meter : meters) {
        expected.insert(std::string(meter.part) + "2000F8_00");
        expected.insert(std::string(meter.part) + "2002F8_02");
    }
    EXPECT_EQ(files, expected);
}

// The row IDs of SML meters over several starts (each a new run: the run's table empty, the
// settings kept): a meter gets the row ID it was first given at every start, whatever its COM
// number, whichever meter is shown first and whichever is silent, as the settings remember it by
// the meter's whole server id. Names that stand stay: meters whose ids give names of their own
// keep them, and a binary id with a tail of digits, which earlier versions named by that tail,
// keeps the rows of that name where they exist and no other meter has the name.
TEST_F(StoredDayTreeTest, SmlMetersKeepTheirRowIdsAtEveryStart) {
    const std::string binaryTail("\x06\x45\x4D\x48\x30\x38\x31\x36", 8); // earlier named "0816"
    const std::string binary("\x06\x45\x4D\x48\x01\x02\x03\x04", 8);
    struct SMeter {
        std::string serverId;
        int port;
    };
    struct SStart {
        std::vector<SMeter> meters;
        std::vector<std::string> parts; // the eight characters of each one's row IDs
    };
    const struct {
        const char* name;
        bool earlierRows; // the settings hold the rows of "00081600" from an earlier version
        std::vector<SStart> starts;
    } cases[] = {
        {"ids that end alike, then on each other's COM numbers, then each one silent",
         false,
         {{{{"02280816", 21}, {"01280816", 22}}, {"00081600", "00161600"}},
          {{{"01280816", 21}, {"02280816", 22}}, {"00161600", "00081600"}},
          {{{"01280816", 21}}, {"00161600"}},
          {{{"02280816", 22}}, {"00081600"}}}},
        {"the other one first and alone",
         false,
         {{{{"01280816", 22}}, {"00081600"}},
          {{{"02280816", 21}, {"01280816", 22}}, {"00151600", "00081600"}},
          {{{"01280816", 21}, {"02280816", 22}}, {"00081600", "00151600"}}}},
        {"a silent meter's name is given to no other",
         false,
         {{{{"02280816", 21}}, {"00081600"}},
          {{{"01280816", 22}}, {"00161600"}},
          {{{"01280816", 21}, {"02280816", 22}}, {"00161600", "00081600"}}}},
        {"names of their own stay",
         false,
         {{{{"02280816", 3}, {binary, 4}}, {"00081600", "01020304"}},
          {{{binary, 3}, {"02280816", 4}}, {"01020304", "00081600"}}}},
        {"a binary id with a tail of digits, new", false, {{{{binaryTail, 5}}, {"30383136"}}}},
        {"a binary id with a tail of digits, its rows of an earlier version kept",
         true,
         {{{{binaryTail, 5}}, {"00081600"}}, {{{"02280816", 4}, {binaryTail, 5}}, {"00041600", "00081600"}}}},
        {"a binary id with a tail of digits, its earlier name another meter's",
         true,
         {{{{"02280816", 4}}, {"00081600"}}, {{{binaryTail, 5}, {"02280816", 4}}, {"30383136", "00081600"}}}},
    };
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetSettingsStore(CreateMemorySettingsStore());
        if (c.earlierRows) {
            ASSERT_TRUE(Settings().CreateKey(RowKeyPath("EDL-I/O", "000816002000F8", 0)));
        }
        int number = 0;
        for (const SStart& start : c.starts) {
            SCOPED_TRACE("start " + std::to_string(++number));
            m_tree->DeleteAll();
            gTVS.g_EDLRowNames = SMeterRowNames{};
            gTVS.nMeters = static_cast<int>(start.meters.size());
            for (std::size_t m = 0; m < start.meters.size(); ++m) {
                SEDLMeter& meter = gTVS.g_EDLMeters[m];
                std::memset(static_cast<void*>(&meter), 0, offsetof(SEDLMeter, mtx));
                meter.nPort = start.meters[m].port;
                const std::string file = SmlServerIdFile(start.meters[m].serverId, 100);
                ASSERT_GT(DecodeSMLTelegram(static_cast<int>(m),
                                            std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())),
                          0);
            }
            CTreeItem* edl = roots.InsertEDLRoot(nullptr);
            ASSERT_NE(edl, nullptr);
            std::vector<std::string> ids;
            for (int m = 0; m < edl->GetChildCount(); ++m)
                ids.push_back(Cell(Child(edl, m), COL_ID));
            std::vector<std::string> expected;
            for (const std::string& part : start.parts)
                expected.push_back(part + "2000F8");
            EXPECT_EQ(ids, expected);
        }
    }
    m_tree->DeleteAll();
    // A meter named otherwise than by its id is logged, by its whole id and COM number.
    EXPECT_NE(std::find(m_log.begin(), m_log.end(), "EDL|Meter name..........|01280816 -> 00161600"), m_log.end());
}

// The row IDs given to live meters in a run, by the meters' ids and COM numbers, build after
// build: a meter keeps its ID; of meters whose ids give the same ID, the one on the lowest COM
// number of those shown first takes it, any other (also one found later on a lower COM number)
// gets its COM number in it, and a count when that is taken too; the ID of a meter that ended is
// never given to another one, and the meter gets it back on its COM number.
TEST(GiveMeterRowIds, EveryMeterHasAnIdOfItsOwnForTheRun) {
    struct SStep {
        std::vector<SLiveMeterName> shown;
        std::vector<std::string> ids;
    };
    struct SCase {
        const char* name;
        std::vector<SStep> steps;
    };
    const SCase cases[] = {
        {"ids of their own", {{{{"0816", 3}, {"06454D4801020304", 4}}, {"00081600", "01020304"}}}},
        {"ids that end alike", {{{{"0816", 22}, {"0816", 21}}, {"00161600", "00081600"}}}},
        {"found later on a lower COM number",
         {{{{"0816", 22}}, {"00081600"}}, {{{"0816", 22}, {"0816", 5}}, {"00081600", "00051600"}}}},
        {"ids that differ only where a file name writes '_'",
         {{{{"AB.1", 9}, {"AB:1", 8}, {"AB_1", 7}}, {"0009_100", "0008_100", "00AB_100"}}}},
        {"a meter that ended and one of its id found later",
         {{{{"0816", 1}}, {"00081600"}}, {{}, {}}, {{{"0816", 2}}, {"00021600"}}, {{{"0816", 1}}, {"00081600"}}}},
        {"COM-number form taken",
         {{{{"0316", 1}, {"0816", 2}}, {"00031600", "00081600"}},
          {{{"0316", 1}, {"0816", 2}, {"0816", 3}}, {"00031600", "00081600", "01031600"}}}},
        {"a meter named otherwise since",
         {{{{"0816", 4}}, {"00081600"}}, {{{"ESY0816", 4}}, {"ESY08160"}}, {{{"0816", 5}}, {"00051600"}}}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SGivenMeterRowId> given;
        int step = 0;
        for (const SStep& s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(++step));
            EXPECT_EQ(GiveMeterRowIds(s.shown, given), s.ids);
        }
    }
}

// Modbus meters and RS485 counters whose serial or id texts end alike (their IDs read the texts
// from the third character on) get rows and day files of their own, as the electricity meters
// do: the first one shown keeps the ID meters of that text have always had (of those shown
// together, the one on the lowest COM number), another one gets its COM number in it. A build of
// the tree again keeps every ID.
TEST_F(StoredDayTreeTest, ModbusAndRS485MetersWhoseTextsEndAlikeGetRowsAndFilesOfTheirOwn) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    const struct {
        int port;
        const char* busText;
        std::vector<const char*> meterTexts; // of a bus with more than one meter
        std::vector<const char*> ids;        // the meters' rows'
    } buses[] = {
        {5, "FT12ABCD", {}, {"000003D53DEDEC"}},
        {6, "XY12ABCD", {}, {"000603D53DEDEC"}}, // the same tail on another bus
        {7, "FT00BUS7", {"AA99ZZ", "BB99ZZ"}, {"000000069ADFEC", "000700069ADFEC"}}, // two alike on one bus
    };
    gTVS.nModbusBuses = 3;
    int record = 0;
    for (int b = 0; b < 3; ++b) {
        SModbusBus& bus = gTVS.g_ModbusBuses[b];
        bus.nPort = buses[b].port;
        bus.nFirstMeter = record;
        bus.nMeters = std::max<int>(1, static_cast<int>(buses[b].meterTexts.size()));
        std::strcpy(bus.szPortId, buses[b].busText);
        for (int m = 0; m < bus.nMeters; ++m, ++record) {
            gTVS.g_ModbusMeters[record].nModel = 5; // the energy row alone
            if (!buses[b].meterTexts.empty())
                std::strcpy(gTVS.g_ModbusMeters[record].szMeterId, buses[b].meterTexts[static_cast<std::size_t>(m)]);
        }
    }
    // Counter 0 on COM 8 and counter 1 on COM 3: the lower COM number keeps the plain ID.
    gTVS.nRS485Adapters = 2;
    gTVS.g_RS485Counters[0].nPort = 8;
    std::strcpy(gTVS.g_RS485Counters[0].szId, "FT77QRST");
    gTVS.g_RS485Counters[1].nPort = 3;
    std::strcpy(gTVS.g_RS485Counters[1].szId, "AB77QRST");
    const std::vector<std::string> counterIds = {"00081A00F23DEB", "00001A00F23DEB"};

    std::set<std::string> expected;
    for (int build = 1; build <= 2; ++build) {
        SCOPED_TRACE("build " + std::to_string(build));
        m_tree->DeleteAll();
        for (int b = 0; b < 3; ++b) {
            CTreeItem* root = roots.InsertModbusRoot(nullptr, b, "");
            ASSERT_NE(root, nullptr);
            ASSERT_EQ(root->GetChildCount(), static_cast<int>(buses[b].ids.size())) << "bus " << b;
            for (int m = 0; m < root->GetChildCount(); ++m) {
                EXPECT_EQ(Cell(Child(root, m), COL_ID), buses[b].ids[static_cast<std::size_t>(m)]) << "bus " << b;
                expected.insert(buses[b].ids[static_cast<std::size_t>(m)]);
            }
        }
        CTreeItem* rs485 = roots.InsertRS485Root(nullptr);
        ASSERT_NE(rs485, nullptr);
        ASSERT_EQ(rs485->GetChildCount(), 2);
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(Cell(Child(rs485, c), COL_ID), counterIds[static_cast<std::size_t>(c)]) << "counter " << c;
            expected.insert(counterIds[static_cast<std::size_t>(c)]);
        }
    }

    // The live rows go and write the day files of today: one set per meter, named by its ID.
    m_tree->DeleteAll();
    FlushStoreWrites();
    std::set<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(m_root / "Data" / "20260615"))
        if (e.path().extension() == ".TLN")
            files.insert(e.path().stem().string().substr(0, 14));
    EXPECT_EQ(files, expected);
}

// Modbus meters and RS485 counters keep the IDs they were first given at every start (a new run,
// the settings kept): two meters of one library bus, whose text is their converter's serial text,
// by their slave addresses, whichever record each one gets; two counters whose texts end alike by
// their texts, whatever their COM numbers.
TEST_F(StoredDayTreeTest, BusMetersKeepTheirIdsAtEveryStart) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    const std::string meterPlain = BusMeterIdText("FT00BUS7", KIND_MODBUS_METER);
    const std::string meterCom = meterPlain.substr(0, 2) + "07" + meterPlain.substr(4);
    const std::string counterPlain = BusMeterIdText("FT77QRST", KIND_RS485_METER);
    ASSERT_EQ(BusMeterIdText("AB77QRST", KIND_RS485_METER), counterPlain);
    const struct {
        int addresses[2];    // of the bus's meters by record
        int counterPorts[2]; // of "FT77QRST" and "AB77QRST"
        std::vector<std::string> meterIds, counterIds;
    } starts[] = {
        {{1, 2},
         {3, 8},
         {meterPlain, meterCom},
         {counterPlain, counterPlain.substr(0, 2) + "08" + counterPlain.substr(4)}},
        {{2, 1},
         {8, 3},
         {meterCom, meterPlain},
         {counterPlain, counterPlain.substr(0, 2) + "08" + counterPlain.substr(4)}},
    };
    int number = 0;
    for (const auto& start : starts) {
        SCOPED_TRACE("start " + std::to_string(++number));
        m_tree->DeleteAll();
        gTVS.g_ModbusRowNames = SMeterRowNames{};
        gTVS.g_RS485RowNames = SMeterRowNames{};
        gTVS.nModbusBuses = 1;
        SModbusBus& bus = gTVS.g_ModbusBuses[0];
        bus.nPort = 7;
        bus.nFirstMeter = 0;
        bus.nMeters = 2;
        std::strcpy(bus.szPortId, "FT00BUS7");
        for (int m = 0; m < 2; ++m) {
            gTVS.g_ModbusMeters[m].nModel = 5; // the energy row alone
            gTVS.g_ModbusMeters[m].nAddress = start.addresses[m];
            std::memcpy(gTVS.g_ModbusMeters[m].szMeterId, "FT00BUS7", 8);
        }
        gTVS.nRS485Adapters = 2;
        std::strcpy(gTVS.g_RS485Counters[0].szId, "FT77QRST");
        std::strcpy(gTVS.g_RS485Counters[1].szId, "AB77QRST");
        for (int c = 0; c < 2; ++c)
            gTVS.g_RS485Counters[c].nPort = start.counterPorts[c];
        CTreeItem* modbus = roots.InsertModbusRoot(nullptr, 0, "");
        ASSERT_NE(modbus, nullptr);
        ASSERT_EQ(modbus->GetChildCount(), 2);
        CTreeItem* rs485 = roots.InsertRS485Root(nullptr);
        ASSERT_NE(rs485, nullptr);
        ASSERT_EQ(rs485->GetChildCount(), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(Cell(Child(modbus, i), COL_ID), start.meterIds[static_cast<std::size_t>(i)]) << "meter " << i;
            EXPECT_EQ(Cell(Child(rs485, i), COL_ID), start.counterIds[static_cast<std::size_t>(i)]) << "counter " << i;
        }
    }
    m_tree->DeleteAll();
}

// A meter whose thread ended keeps its place in the live tree until a meter found later takes
// its record: the meter after it whose thread runs keeps its rows, though the count of running
// meters no longer reaches its record.
TEST_F(StoredDayTreeTest, ARunningMetersRowsStayWhenAMeterBeforeItEnded) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    const struct {
        const char* id;
        int port;
        int state;
    } meters[] = {{"11111111", 4, EDL_RECORD_ENDED}, {"22222222", 5, EDL_RECORD_RUNNING}};
    for (int m = 0; m < 2; ++m) {
        SEDLMeter& meter = gTVS.g_EDLMeters[m];
        std::strcpy(meter.szMeterId, meters[m].id);
        meter.nPort = meters[m].port;
        meter.nRecordState = meters[m].state;
    }
    gTVS.nMeters = 1; // the meter of record 1 runs
    CTreeItem* edl = roots.InsertEDLRoot(nullptr);
    ASSERT_NE(edl, nullptr);
    ASSERT_EQ(ChildTexts(edl), (std::vector<std::string>{"01", "02"}));
    EXPECT_EQ(Cell(Child(edl, 0), COL_ID), "111111112000F8");
    EXPECT_EQ(Cell(Child(edl, 1), COL_ID), "222222222000F8") << "the running meter's rows";
}

// Which channel rows a live meter gets by its model; a meter alone on its bus takes its ID from
// the bus's id text, and a meter row without a key shows the catalogue's defaults.
TEST_F(StoredDayTreeTest, LiveModbusMeterChannelsByModel) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    gTVS.g_ModbusBuses[0].nFirstMeter = 0;
    gTVS.g_ModbusBuses[0].nMeters = 1;
    std::strcpy(gTVS.g_ModbusBuses[0].szPortId, "A1B2C3D4");
    std::strcpy(gTVS.g_ModbusMeters[0].szMeterId, "OWN1");
    const auto channels = [](int from, int to) {
        std::vector<std::string> texts;
        for (int k = from; k <= to; ++k)
            texts.push_back(Fmt("01.%02d", k));
        return texts;
    };
    const struct {
        int model, systemType;
        std::vector<std::string> rows;
    } cases[] = {
        {16, 0, channels(1, 14)}, {5, 0, {"01.04"}},       {3, 0, channels(1, 7)},  {4, 0, channels(1, 7)},
        {7, 1, channels(1, 7)},   {7, 2, channels(1, 14)}, {6, 0, channels(1, 14)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Fmt("model %d, system %d", c.model, c.systemType));
        gTVS.g_ModbusMeters[0].nModel = c.model;
        gTVS.g_ModbusMeters[0].nSystemType = c.systemType;
        m_tree->DeleteAll();
        CTreeItem* bus = roots.InsertModbusRoot(nullptr, 0, "");
        ASSERT_NE(bus, nullptr);
        ASSERT_EQ(ChildTexts(bus), std::vector<std::string>{"01"});
        CTreeItem* meter = Child(bus, 0);
        EXPECT_EQ(ChildTexts(meter), c.rows);
        EXPECT_EQ(Cell(meter, COL_ID), "000027E0EA08EC") << "base 36 of the bus's id from its third character";
        EXPECT_EQ(Cell(meter, COL_NAME), "Momentanleistung");
        EXPECT_EQ(Cell(meter, COL_UNIT), "W");
        EXPECT_EQ(Cell(meter, COL_SCALE_START), "0");
        EXPECT_EQ(Cell(meter, COL_SCALE_END), "1000");
        EXPECT_EQ(Cell(meter, COL_LOWER_LIMIT), "20");
        EXPECT_EQ(Cell(meter, COL_UPPER_LIMIT), "10000");
        std::vector<std::string> units;
        ASSERT_TRUE(meter->GetInfo()->GetColumnList(COL_UNIT - 1, units));
        EXPECT_EQ(units, (std::vector<std::string>{"W", "KW"}));
    }
}

// The frequency offset and the consumption factor that the user keeps in the value cells of a
// meter's rows come back into the meter record at every live build; a text of two characters
// or fewer does not count.
TEST_F(StoredDayTreeTest, LiveModbusMeterTakesItsDriverValuesFromTheRowKeys) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    gTVS.g_ModbusBuses[0].nMeters = 1;
    std::strcpy(gTVS.g_ModbusBuses[0].szPortId, "A1B2C3D4");
    gTVS.g_ModbusMeters[0].nModel = 16;
    const std::string meterKey = RowFolderPath("MODBUS-I/O") + "\\000027E0EA08EC";
    const std::string frequencyKey = meterKey + "\\6";
    const struct {
        const char* offsetText; // "06" of the frequency row; nullptr: none
        const char* factorText; // "06" of the meter row
        double offset, factor;
        const char* frequencyCell;
    } cases[] = {
        {nullptr, nullptr, 0.0, 1.0, "0.0000"},
        {"12", "25", 0.0, 1.0, "12"},
        {"0.0200", "0,300", 0.02, 0.3, "0.0200"},
        {"-0,125", "1.5", -0.125, 1.5, "-0,125"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offsetText ? c.offsetText : "(none)");
        for (const auto& [key, text] : {std::pair{frequencyKey, c.offsetText}, std::pair{meterKey, c.factorText}}) {
            if (text)
                m_settings->Inner().SetValue(key, "06", text);
            else
                m_settings->Inner().DeleteValue(key, "06");
        }
        gTVS.g_ModbusMeters[0].dFrequencyOffset = 9.0; // what an earlier build or the user left
        gTVS.g_ModbusMeters[0].dCostFactor = 9.0;
        m_tree->DeleteAll();
        CTreeItem* bus = roots.InsertModbusRoot(nullptr, 0, "");
        ASSERT_NE(bus, nullptr);
        ASSERT_EQ(bus->GetChildCount(), 1);
        CTreeItem* meter = Child(bus, 0);
        EXPECT_DOUBLE_EQ(gTVS.g_ModbusMeters[0].dFrequencyOffset, c.offset);
        EXPECT_DOUBLE_EQ(gTVS.g_ModbusMeters[0].dCostFactor, c.factor);
        ASSERT_EQ(meter->GetChildCount(), 14);
        EXPECT_EQ(Cell(Child(meter, 5), COL_VALUE), c.frequencyCell) << "the frequency row's value cell";
        EXPECT_EQ(Cell(Child(meter, 0), COL_VALUE), "0.0000") << "a channel row without a value";
        EXPECT_EQ(Cell(meter, COL_VALUE), c.factorText ? c.factorText : "") << "the meter row's value cell";
    }
}

TEST_F(StoredDayTreeTest, StoredModbusMeterShowsTheFrequencyOffsetOfItsKey) {
    DayFiles({"0000000000A1EC_0.TLN", "0000000000B2EC_0.TLN"});
    m_settings->Inner().SetValue(RowFolderPath("MODBUS-I/O") + "\\0000000000B2EC\\6", "06", "0.0300");
    gTVS.g_ModbusMeters[0].dFrequencyOffset = 0.5;

    ASSERT_EQ(Build(), 1);
    for (const auto& [rootText, cell] : {std::pair{"Modbus-I/O 1", "0.0000"}, std::pair{"Modbus-I/O 2", "0.0300"}}) {
        SCOPED_TRACE(rootText);
        CTreeItem* root = RootNamed(rootText);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->GetChildCount(), 1);
        CTreeItem* meter = Child(root, 0);
        ASSERT_EQ(meter->GetChildCount(), 14) << "a stored meter has every channel row";
        EXPECT_EQ(Cell(Child(meter, 5), COL_VALUE), cell);
        EXPECT_EQ(Cell(meter, COL_VALUE), "");
    }
    EXPECT_EQ(gTVS.g_ModbusMeters[0].dFrequencyOffset, 0.5) << "a stored day leaves the live meters alone";
    EXPECT_EQ(m_settingsWrites, 0);
}

TEST_F(StoredDayTreeTest, LiveBuildInsertsTheRootsOfTheDevicesFound) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots(*m_tree).InitColumns();
    gTVS.dwK8055BoardMask = 0x2;  // board 1
    gTVS.dwK8061BoardMask = 0x80; // board 7
    gTVS.nMfcCards = 1;
    gTVS.nS0Adapters = 1;
    InsertLiveDeviceRoots(*m_tree);
    EXPECT_EQ(RootTexts(), (std::vector<std::string>{"USB-I/O 1", "USB-I/O 7", "MFC-I/O 0", "S0-Counter"}));
    EXPECT_TRUE(gTVS.dwCategories & 0x80000000u);
    EXPECT_EQ(RootNamed("USB-I/O 1")->GetChildCount(), 19);

    gTVS.nMeters = 1;
    InsertLiveEDLRoot(*m_tree);
    EXPECT_EQ(RootNamed("EDL-I/O"), nullptr) << "without category bit 23";
}

TEST_F(StoredDayTreeTest, LiveMeterIdsByTheLengthOfTheMetersId) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    const struct {
        const char* id;
        const char* part; // the eight characters of the rows' ID texts
    } cases[] = {
        {"XYZABCDEFGHKMN", "DEFGHKMN"}, {"ABCDEFGH", "ABCDEFGH"}, {"ABCDEFG", "ABCDEFG0"}, {"ABCDEF", "0ABCDEF0"},
        {"ABCDE", "00ABCDE0"},          {"ABCD", "00ABCD00"},     {"ABC", "00ABC000"},
    };
    gTVS.nMeters = 1;
    gTVS.g_EDLMeters[0].adwFoundMask[0] = 1u << 5;
    for (const auto& c : cases) {
        std::strcpy(gTVS.g_EDLMeters[0].szMeterId, c.id);
        m_tree->DeleteAll();
        CTreeItem* edl = roots.InsertEDLRoot(nullptr);
        ASSERT_NE(edl, nullptr);
        ASSERT_EQ(edl->GetChildCount(), 1) << c.id;
        CTreeItem* meter = Child(edl, 0);
        const std::string part = c.part;
        EXPECT_EQ(Cell(meter, COL_ID), part + "2000F8") << c.id;
        EXPECT_EQ(meter->GetInfo()->m_pStorage->GetMapName(), part + "2000F8_00") << c.id;
        ASSERT_EQ(ChildTexts(meter), std::vector<std::string>{"01.05"}) << c.id;
        EXPECT_EQ(Cell(Child(meter, 0), COL_ID), part + "2005F8") << c.id;
        EXPECT_EQ(Child(meter, 0)->GetInfo()->m_pStorage->GetMapName(), part + "2005F8_05") << c.id;
    }

    // "DelayInSek" of the key named by the whole id: 0 leaves the driver's interval.
    const std::string whole = RowFolderPath("EDL-I/O") + "\\ABC";
    gTVS.g_EDLMeters[0].nIntervalMs = 3000;
    for (const auto& [delay, interval] : {std::pair{"0", 3000}, std::pair{"15", 15000}}) {
        m_settings->Inner().SetValue(whole, "DelayInSek", delay);
        m_tree->DeleteAll();
        ASSERT_NE(roots.InsertEDLRoot(nullptr), nullptr);
        EXPECT_EQ(gTVS.g_EDLMeters[0].nIntervalMs, interval) << delay;
    }
}

// ---- fine dust and serial devices ----

TEST_F(StoredDayTreeTest, LiveAirRootFromTheSensorTable) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    gTVS.nAirSensors = 2;
    std::strcpy(gTVS.g_SDS011Sensors[0].szSerial, "FTDI1A2B");
    std::strcpy(gTVS.g_SDS011Sensors[1].szSerial, "FTD"); // too short for a number
    m_settings->Inner().SetValue(RowFolderPath("SDS011-Inputs") + "\\000000000000DD", "03", "Balkon");

    InsertLiveDeviceRoots(*m_tree);
    CTreeItem* air = RootNamed("Air-Sensor");
    ASSERT_NE(air, nullptr);
    EXPECT_TRUE(gTVS.dwCategories & 0x80u);
    EXPECT_EQ(Cell(air, COL_ID), "FF0000000000DD");
    EXPECT_EQ(Cell(air, COL_NAME), "Feinstaubsensor");
    EXPECT_EQ(Cell(air, COL_GROUP), "Air-Sensor");
    EXPECT_EQ(Cell(air, COL_LOCATION), "COM-Ports");
    EXPECT_EQ(Cell(air, COL_VALUE), "2");
    ASSERT_EQ(ChildTexts(air), (std::vector<std::string>{"01", "02"}));

    CTreeItem* first = Child(air, 0);
    EXPECT_EQ(Cell(first, COL_ID), "00000000E933DD") << "base 36 of the serial from its fifth character";
    EXPECT_EQ(Cell(first, COL_NAME), GetKindDefaultName(KIND_FINE_DUST, 0, 0));
    ASSERT_EQ(ChildTexts(first), std::vector<std::string>{"01.1"});
    CTreeItem* child = Child(first, 0);
    EXPECT_EQ(Cell(child, COL_NAME), GetKindDefaultName(KIND_FINE_DUST, 0, 1));
    for (CTreeItem* row : {first, child}) {
        EXPECT_EQ(Cell(row, COL_UNIT), "\xC2\xB5g/m\xC2\xB3");
        EXPECT_EQ(Cell(row, COL_SCALE_START), "0");
        EXPECT_EQ(Cell(row, COL_SCALE_END), "500");
        EXPECT_EQ(Cell(row, COL_RANGE), "1000");
        EXPECT_EQ(Cell(row, COL_UPPER_LIMIT), "300");
    }
    EXPECT_EQ(Cell(child, COL_VALUE), "0.0000");
    std::vector<std::string> units;
    ASSERT_TRUE(first->GetInfo()->GetColumnList(COL_UNIT - 1, units));
    EXPECT_EQ(units, (std::vector<std::string>{"\xC2\xB0", ""}));

    CTreeItem* second = Child(air, 1);
    EXPECT_EQ(Cell(second, COL_ID), "000000000000DD");
    EXPECT_EQ(Cell(second, COL_NAME), "Balkon") << "a name of the key is kept";
}

TEST_F(StoredDayTreeTest, LiveSerialsRootFromTheDeviceTable) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    m_settings->Inner().SetValue(RowFolderPath("Powerline A"), "15", "old place");
    gTVS.nSerialDevices = 2;
    std::strcpy(gTVS.g_SerialDevices[0].szValUnit, "abcdefgh");
    std::strcpy(gTVS.g_SerialDevices[1].szValUnit, "hPa");

    InsertLiveDeviceRoots(*m_tree);
    EXPECT_TRUE(gTVS.dwCategories & 0x100u);
    CTreeItem* serials = RootNamed("Serials");
    ASSERT_NE(serials, nullptr);
    EXPECT_EQ(Cell(serials, COL_NAME), "SerialDevice");
    EXPECT_EQ(Cell(serials, COL_GROUP), "Serials");
    EXPECT_EQ(Cell(serials, COL_VALUE), "1");
    EXPECT_EQ(Cell(serials, COL_LOWER_ACTION), "old place");
    ASSERT_EQ(serials->GetChildCount(), 2);
    EXPECT_EQ(Cell(Child(serials, 0), COL_UNIT), "abcdefg") << "seven characters of the unit";
    EXPECT_EQ(Cell(Child(serials, 1), COL_UNIT), "hPa");

    // The user's edit of column 15 is saved in the root's own key and comes back.
    m_settings->Inner().SetValue(RowFolderPath("Serial"), "15", "'SendSMS edited");
    m_tree->DeleteAll();
    serials = roots.InsertSerialsRoot(nullptr);
    ASSERT_NE(serials, nullptr);
    EXPECT_EQ(Cell(serials, COL_LOWER_ACTION), "'SendSMS edited");
}

} // namespace
