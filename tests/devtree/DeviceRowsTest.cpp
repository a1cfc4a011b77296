// The row inserters over the core tree with a memory settings store, a private data root and a
// fake clock: cells from keys and defaults, the variant overrides, the S0 clamps, the Phone root,
// the columns, and the faults mended in them.

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Golden.h"
#include "core/codes/Adapters.h"
#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/store/SharedMemory.h"
#include "core/store/Storage.h"
#include "devtree/DeviceRows.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/TreeText.h"
#include "grid/GridLog.h"
#include "ports/PortRecords.h"
#include "sim/StoreSegments.h"

namespace {

// One call of the grid log hook, kept as copies: the hook passes bare character pointers, and the
// tests read the lines after the insertion has returned.
struct SLogLine {
    std::string category, label, text;
    int number;
};

// Fixture that gives each test a world of its own: global state, settings, data root, shared
// segments, clock and place texts are set up first, and a tree with its inserter is built on top.
// The tests write keys or fill records in gTVS, insert a row, and then read back its cells, its
// store and the records the inserter changed.
class DeviceRowsTest : public ::testing::Test {
protected:
    // The reset comes first because the lines after it write into gTVS. The tree and its inserter
    // come last, when settings, data root, segment prefix, clock and place texts are already in
    // place.
    void SetUp() override {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        // The folder name joins the process id and the test name, so test processes running side
        // by side do not delete each other's data.
        m_root =
            std::filesystem::temp_directory_path() / ("tln-devtree-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        // The path is stored with a closing slash, so file names can be appended directly.
        // snprintf is bounded by the buffer size and cuts a longer path instead of running past
        // the end.
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_root.c_str());
        gTVS.nStorageDays = 7;
        std::strcpy(gTVS.szDecimalSep, ".");
        // Process id plus a running number: neither another process nor an earlier test of this
        // one has used the prefix, so a store cannot join a segment left over from them.
        SetSharedSegmentPrefix("dt" + std::to_string(getpid()) + "-" + std::to_string(++s_counter) + "-");
        SetProgramClock(&m_clock);
        // A std::string must not be built from a null pointer, so null texts are recorded as empty
        // ones. The lambda holds this, which is why TearDown has to take the hook away before the
        // fixture dies.
        SetGridLogHook([this](const char* c, const char* l, const char* t, int n) {
            m_log.push_back({c ? c : "", l ? l : "", t ? t : "", n});
            return 1;
        });
        // Each line is a number, a tab and a text. The 240xx texts end in longitude and latitude,
        // the 230xx texts in a tide offset after the last comma. Tests below depend on these
        // values, for example Berlin at 13.37 and 52.55 and the offset 16320 of Hamburg, St.Pauli.
        CStringTable places;
        places.Parse("24000\tGPS-Antenna  000,00  000,00\n24001\tAachen  006,10  050,77\n"
                     "24010\tBerlin  013,37  052,55\n24011\tLima -077,03 -012,05\n"
                     "23000\tBorkum, Fischerbalje,-03360\n23007\tHamburg, St.Pauli,+16320\n"
                     "23008\tHelgoland,+00000\n");
        SetLanguageStrings(std::move(places));
        InstallNodeKindCatalogue();
        m_tree = std::make_unique<CTabulorixTree>();
        m_rows = std::make_unique<CDeviceTreeRows>(*m_tree);
        m_rows->InitColumns();
    }
    // Takes things down from the top: the inserter was built on a reference to the tree and goes
    // first. The log hook and the clock point into this fixture, so both are unset here, while the
    // fixture still exists.
    void TearDown() override {
        m_rows.reset();
        m_tree.reset(); // frees the stores before their segments go
        SetLanguageStrings(CStringTable());
        SetGridLogHook(nullptr);
        SetProgramClock(nullptr);
        tlntest::RemoveOwnSharedSegments();
        SetSharedSegmentPrefix("");
        SetSettingsStore(CreateMemorySettingsStore());
        std::filesystem::remove_all(m_root);
        ResetGlobalState();
    }

    // Ownership of the item info moves into the tree. The returned pointer is only borrowed and
    // must not be used after DeleteAll or once m_tree is replaced.
    CTreeItem* Root(const char* text) {
        auto info = std::make_unique<CItemInfo>();
        info->m_strText = text;
        return m_tree->InsertRootItem(std::move(info));
    }
    // Everything not named is zero, so a row is a full one unless a test sets nReducedRow. The
    // scale end doubles as end value, and the defaults describe a scale of 0 to 100 with range
    // 100.
    static SStoreHeader Header(int category, double scaleEnd = 100, std::uint32_t range = 100) {
        SStoreHeader h{};
        h.nCategory = category;
        h.dScaleEnd = scaleEnd;
        h.dEndValue = scaleEnd;
        h.dwRange = range;
        return h;
    }
    // The column codes are one higher than the subitem index, hence the minus one. A row's own
    // label is not among the subitems; tests read it from m_strText. The reference is valid only
    // as long as the row lives.
    static const std::string& Cell(CTreeItem* item, int column) { return item->GetInfo()->GetSubItem(column - 1); }
    // Cuts the last part off the application key to get the parent of the category keys. Only the
    // length is used, so the key has to end in that very part. The result has no closing
    // backslash, and callers start their part with one.
    static std::string Base() {
        std::string p = GetRegKeyName(REG_APPLICATION);
        return p.substr(0, p.size() - std::strlen("\\Application"));
    }

    std::filesystem::path m_root;
    CManualClock m_clock{1781510400}; // 2026-06-15
    std::vector<SLogLine> m_log;
    std::unique_ptr<CTabulorixTree> m_tree;
    // Declared after m_tree so that, even without TearDown, the inserter is destroyed before the
    // tree it refers to.
    std::unique_ptr<CDeviceTreeRows> m_rows;
    // Static because the framework builds a new fixture object for each test; an ordinary member
    // would start from zero every time and repeat the segment prefix.
    static inline int s_counter = 0;
};

// The header passes a range of 100, yet the cell must show 1: for this kind the default wins over
// the header. In the ID text the digits 0B are channel 11 in hexadecimal, the first digit stands
// for board 0 and E3 for the kind.
TEST_F(DeviceRowsTest, DigitalOutputWithoutKeyOffersOnAndOff) {
    CTreeItem* row = m_rows->InsertDeviceItem(ADAPTER_NONE, nullptr, Root("USB-I/O 0"), nullptr, 11,
                                              KIND_K8055_DIGITAL_OUT, Header(CAT_USBIO), 0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(Cell(row, COL_VALUE), "Off");
    EXPECT_EQ(Cell(row, COL_RANGE), "1");
    EXPECT_EQ(Cell(row, COL_UPPER_LIMIT), "1");
    std::vector<std::string> list;
    // GetColumnList counts like the subitems, from zero, so the column code is lowered by one here
    // as in Cell.
    EXPECT_TRUE(row->GetInfo()->GetColumnList(COL_VALUE - 1, list));
    EXPECT_EQ(list, (std::vector<std::string>{"On", "Off"}));
    EXPECT_EQ(Cell(row, COL_NAME), "Digital-Ausgang 1");
    EXPECT_EQ(Cell(row, COL_ID), "00B000000000E3");
}

// The place text is written with decimal commas while the C library reads numbers by the current
// locale, so the same text has to give the same position under each locale tried. Longitude lands
// in the node's offset, latitude in its factor.
TEST_F(DeviceRowsTest, SunPlaceSetsThePositionUnderEveryNumericLocale) {
    for (const char* locale : {"C", "de_DE.UTF-8", "en_US.UTF-8"}) {
        // setlocale returns null for a locale that is not installed; such a one is skipped, so the
        // test also passes on a machine that has only "C".
        if (!std::setlocale(LC_NUMERIC, locale))
            continue;
        const std::string id = "00000000000AAA";
        (void)id;
        Settings().SetValue(Base() + "\\Kalendro\\000000000000AA", "05", "Berlin");
        // Cleared so that a pass cannot succeed on the longitude left by the pass before.
        gTVS.aKalendroNodes[0].dOffset() = 0;
        m_rows->InsertDeviceItem(ADAPTER_NONE, nullptr, Root("Kalendro"), nullptr, 0, KIND_SUN_ELEVATION,
                                 Header(CAT_KALENDRO), 0);
        EXPECT_DOUBLE_EQ(gTVS.aKalendroNodes[0].dOffset(), 13.37) << locale;
        EXPECT_DOUBLE_EQ(gTVS.aKalendroNodes[0].dFactor(), 52.55) << locale;
        EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[0].Latitude(), 52.55) << locale;
        // While an older row still records the same store, a new one is treated as a second
        // instance, so each pass starts with an empty tree.
        m_tree->DeleteAll();
    }
    // The locale belongs to the whole process and would otherwise leak into the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
}

// Three sources in rising rank: built-in position, position stored under the CAT_POSITION key,
// running receiver. The test adds them one at a time and inserts again after each, so every step
// must displace the value of the one before.
TEST_F(DeviceRowsTest, SunAntennaTakesReceiverElseStoredElseBuiltIn) {
    Settings().SetValue(Base() + "\\Kalendro\\000000000000AA", "05", "GPS-Antenna");
    auto insert = [&] {
        m_rows->InsertDeviceItem(ADAPTER_NONE, nullptr, Root("Kalendro"), nullptr, 0, KIND_SUN_ELEVATION,
                                 Header(CAT_KALENDRO), 0);
        return gTVS.aKalendroNodes[0].dOffset();
    };
    EXPECT_DOUBLE_EQ(insert(), kDefaultLongitude);
    EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[0].Altitude(), kDefaultAltitude);
    const std::string position = GetRegKeyName(CAT_POSITION);
    // One value has a comma and the next a dot: both forms of the decimal separator must be read,
    // giving 7.5 and 51.25.
    Settings().SetValue(position, "LONGITUDE", "7,5");
    Settings().SetValue(position, "LATITUDE", "51.25");
    Settings().SetValue(position, "ALTITUDE", "120");
    EXPECT_DOUBLE_EQ(insert(), 7.5);
    EXPECT_DOUBLE_EQ(gTVS.aKalendroNodes[0].dFactor(), 51.25);
    // The receiver count makes the difference here, not a filled record: the first insertion has
    // already put the built-in altitude into aGpsInfo[0] while the count was zero, and the stored
    // position still won after that.
    gTVS.nGpsDevices = 1;
    gTVS.aGpsInfo[0].SetPosition(-3.5, 40.25, 600);
    EXPECT_DOUBLE_EQ(insert(), -3.5);
    EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[0].Altitude(), 600);
}

// A row built while a receiver runs takes its place for itself: the first receiver record holds
// the receiver's own position, which a place written over it would turn into a stored one.
TEST_F(DeviceRowsTest, SunPlaceLeavesARunningReceiversPosition) {
    Settings().SetValue(Base() + "\\Kalendro\\000000000000AA", "05", "Berlin");
    gTVS.nGpsDevices = 1;
    gTVS.aGpsInfo[0].SetPosition(-2.12, 57.16, 35);
    m_rows->InsertDeviceItem(ADAPTER_NONE, nullptr, Root("Kalendro"), nullptr, 0, KIND_SUN_ELEVATION,
                             Header(CAT_KALENDRO), 0);
    // The node gets Berlin just as it does without a receiver. The difference is in the first
    // receiver record, which takes the place's latitude when no receiver runs and must keep all
    // three of its own values here.
    EXPECT_DOUBLE_EQ(gTVS.aKalendroNodes[0].dOffset(), 13.37);
    EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[0].Longitude(), -2.12);
    EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[0].Latitude(), 57.16);
    EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[0].Altitude(), 35);
}

// A place name may hold blanks itself, as "Frankfurt am Main" does, so the two numbers have to be
// found from the end of the text. Leading zeros are mere padding: "-077,03" is -77.03. A text
// without numbers is refused.
TEST_F(DeviceRowsTest, PlacesAndGaugesParse) {
    SPlace p;
    ASSERT_TRUE(ParsePlace("Lima -077,03 -012,05", p));
    EXPECT_EQ(p.name, "Lima");
    EXPECT_DOUBLE_EQ(p.longitude, -77.03);
    EXPECT_DOUBLE_EQ(p.latitude, -12.05);
    ASSERT_TRUE(ParsePlace("Frankfurt am Main  008,68  050,11", p));
    EXPECT_EQ(p.name, "Frankfurt am Main");
    EXPECT_FALSE(ParsePlace("Nowhere", p));
    std::string name;
    int offset = 0;
    // The gauge's name contains a comma too, so the offset is what follows the last one, and
    // "-03360" is read as decimal -3360 in spite of its leading zero.
    ASSERT_TRUE(ParseTideGauge("Borkum, Fischerbalje,-03360", name, offset));
    EXPECT_EQ(name, "Borkum, Fischerbalje");
    EXPECT_EQ(offset, -3360);
}

// An unknown gauge name falls back to 16320, the offset the string table gives for Hamburg,
// St.Pauli. A known one brings its own, -3360 for Borkum.
TEST_F(DeviceRowsTest, TideOffsetAndTheMaskOfASecondInstance) {
    Settings().SetValue(Base() + "\\Kalendro\\000000000000AD", "05", "Nirgendwo");
    CTreeItem* row = m_rows->InsertDeviceItem(ADAPTER_NONE, nullptr, Root("Kalendro"), nullptr, 0, KIND_TIDE,
                                              Header(CAT_KALENDRO), 0);
    EXPECT_DOUBLE_EQ(gTVS.aKalendroNodes[0].dOffset(), 16320);
    EXPECT_NE(row->GetInfo()->m_nCaps, 0u);
    Settings().SetValue(Base() + "\\Kalendro\\000000000000AD", "05", "Borkum, Fischerbalje");
    // The first row still records the store: a second one is shown without editable columns.
    CTreeItem* second = m_rows->InsertDeviceItem(ADAPTER_NONE, nullptr, Root("Kalendro"), nullptr, 0, KIND_TIDE,
                                                 Header(CAT_KALENDRO), 0);
    EXPECT_EQ(second->GetInfo()->m_nCaps, 0u);
    // The second row has lost its editable columns but still updates the shared node record, so
    // the newly stored gauge takes effect.
    EXPECT_DOUBLE_EQ(gTVS.aKalendroNodes[0].dOffset(), -3360);
}

// The row IDs are built from the modem identity: the 14 digits lose their first two, which leaves
// 693803564380, and the kind's two digits C0, C1 and so on follow. The key written below uses the
// same text, otherwise the stored name would not be found.
TEST_F(DeviceRowsTest, PhoneRootHasSevenRowsNamedByTheModemIdentity) {
    SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szImei, "35693803564380");
    SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szOperator, "Telekom.de");
    Settings().SetValue(Base() + "\\Phone\\693803564380C1", "03", "Ausgang");
    CTreeItem* root = m_rows->InsertPhoneRoot(nullptr, nullptr);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->GetChildCount(), 7);
    EXPECT_EQ(root->GetInfo()->m_strText, "Phone");
    EXPECT_EQ(Cell(root, COL_LOCATION), "GSM-Gerät");
    EXPECT_EQ(Cell(root, COL_BAR), "Telekom.de");
    EXPECT_EQ(Cell(root, COL_SERIES_COLOR), "A0A0A0");
    CTreeItem* first = root->m_Children[0].get();
    EXPECT_EQ(Cell(first, COL_ID), "693803564380C0");
    EXPECT_EQ(Cell(first, COL_NAME), "SMS-Eingang"); // the name equal to the ID text is replaced
    EXPECT_EQ(first->GetInfo()->m_nImage, 32);
    EXPECT_EQ(Cell(root->m_Children[1].get(), COL_NAME), "Ausgang"); // the user's name stays
    // Child 5 is the signal strength row: its unit and its range of 31 come from the kind, as no
    // key was written for it.
    EXPECT_EQ(Cell(root->m_Children[5].get(), COL_UNIT), "dBm");
    EXPECT_EQ(Cell(root->m_Children[5].get(), COL_RANGE), "31");
    EXPECT_EQ(root->m_Children[5]->GetInfo()->m_nFlags & 0x10000000u, 0x10000000u);

    // Without a known modem identity the rows are numbered by their place.
    SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szImei, "ERROR");
    // The text "ERROR" counts as no identity, so the ID starts with the row's place instead: 02
    // for the third row, then zeros and C2. With a port number set, the location cell names the
    // port, padded with blanks, in place of the general device text.
    gTVS.GSM_Info.nPort = 3;
    CTreeItem* other = m_rows->InsertPhoneRoot(nullptr, "Handy");
    EXPECT_EQ(Cell(other->m_Children[2].get(), COL_ID), "020000000000C2");
    EXPECT_EQ(Cell(other, COL_LOCATION), "COM   3");
    EXPECT_EQ(Cell(other, COL_NAME), "Handy");
}

// The ID text becomes part of a settings key and of store names, so its length and its characters
// are both checked. "ABC" is too short; the other three bad texts have the right 14 characters but
// hold dots, backslashes, a control character or a slash. Letters of both cases, digits,
// underscore and hyphen pass.
TEST_F(DeviceRowsTest, CallerIdTextsMustBeSafe) {
    CTreeItem* root = Root("Serial");
    for (const char* bad : {"..\\..\\Evil0000", "ABC", "0000000000000\x01", "00000000/000ED"}) {
        // Emptied for each text, so that a size of one proves exactly one log line per refusal.
        // The size is checked with ASSERT because the next line reads element 0.
        m_log.clear();
        EXPECT_EQ(
            m_rows->InsertDeviceItem(ADAPTER_NONE, nullptr, root, bad, 0, KIND_SERIAL_DEVICE, Header(CAT_SERIALS), 0),
            nullptr)
            << bad;
        ASSERT_EQ(m_log.size(), 1u) << bad;
        EXPECT_EQ(m_log[0].category, "ERR");
    }
    // A refusal must happen before the item is hung into the tree; the root would otherwise keep a
    // row that the caller never got a pointer to.
    EXPECT_EQ(root->GetChildCount(), 0);
    EXPECT_NE(m_rows->InsertDeviceItem(ADAPTER_NONE, nullptr, root, "Ab_-0123456789", 0, KIND_SERIAL_DEVICE,
                                       Header(CAT_SERIALS), 0),
              nullptr);
    // The second argument is the position to start from, so "xy" is skipped: ZZ is 35 * 36 + 35 =
    // 1295. Reading stops at the first character that is no base 36 digit, so "1\2" gives 1.
    EXPECT_EQ(ParseBase36("xyZZ", 2), 35u * 36 + 35);
    EXPECT_EQ(ParseBase36("xy1\\2", 2), 1u);
}

// A channel's settings lie in the subkey "1" below the key of its node. The name is written there
// and must therefore appear on the child row, not on the node.
TEST_F(DeviceRowsTest, ValueWrittenUnderOneCaseIsReadUnderAnother) {
    Settings().SetValue(Base() + "\\MODBUS-I/O\\000000000000EC\\1", "03", "Zähler Keller");
    m_rows->InsertNode(ADAPTER_NONE, nullptr, Root("MODBUS-I/O"), nullptr, 0, KIND_MODBUS_METER, Header(CAT_MODBUS), 0);
    CTreeItem* node = m_tree->GetRoot(0)->m_Children[0].get();
    EXPECT_EQ(Cell(node->m_Children[0].get(), COL_NAME), "Zähler Keller");
}

// The two limits work differently. A debounce time out of range falls back to 10 ms on either
// side, so both -5 and 2500 give 10. The range is moved to the nearer bound instead: 0 becomes 1
// and 50000 becomes 10000. Values inside, 40 and 60, are kept.
TEST_F(DeviceRowsTest, S0InputClampsAndItsStores) {
    std::strcpy(gTVS.g_S0Adapters[2].szId, "FTA1B2C3");
    struct Case {
        const char* debounce;
        const char* range;
        int debounceMs;
        double factor;
    };
    const Case cases[] = {{"-5", "0", 10, 1.0}, {"2500", "50000", 10, 10000.0}, {"40", "60", 40, 60.0}};
    for (const Case& c : cases) {
        m_tree->DeleteAll();
        const std::string id = "02" + std::string("00") + "0000000000"; // replaced below
        (void)id;
        CTreeItem* root = Root("S0-Inputs");
        // The key names the input by its device text; find it from a first insertion.
        m_rows->InsertNode(ADAPTER_NONE, nullptr, root, nullptr, 2, KIND_S0_INPUT, Header(CAT_S0), 0);
        const std::string nodeId = Cell(root->m_Children[0].get(), COL_ID);
        Settings().SetValue(Base() + "\\S0-Inputs\\" + nodeId, "Debounce", c.debounce);
        Settings().SetValue(Base() + "\\S0-Inputs\\" + nodeId, "13", c.range);
        Settings().SetValue(Base() + "\\S0-Inputs\\" + nodeId + "\\1", "07", "kWh");
        // The first insertion served only to learn the ID. Its rows have to go before the second
        // one, which then reads the keys just written and is not taken for a second instance of
        // the same store.
        m_tree->DeleteAll();
        root = Root("S0-Inputs");
        m_rows->InsertNode(ADAPTER_NONE, nullptr, root, nullptr, 2, KIND_S0_INPUT, Header(CAT_S0), 0);
        EXPECT_EQ(gTVS.g_S0Adapters[2].nDebounceMs, c.debounceMs) << c.debounce;
        EXPECT_DOUBLE_EQ(gTVS.aS0Nodes[2].dFactor(), c.factor) << c.range;
        CTreeItem* node = root->m_Children[0].get();
        // The label is the zero-based index 2 shown as a two-digit number from one. The child adds
        // its channel after a dot, giving "03.1".
        EXPECT_EQ(node->GetInfo()->m_strText, "03");
        EXPECT_EQ(Cell(node, COL_NAME), "S0-Adapter 3");
        CTreeItem* child = node->m_Children[0].get();
        EXPECT_EQ(child->GetInfo()->m_strText, "03.1");
        // The child's store is named by its channel id and keeps a day file under that name.
        ASSERT_NE(child->GetInfo()->m_pStorage, nullptr);
        // The underscore and the channel keep the child's store apart from that of its node, whose
        // ID it shares.
        EXPECT_EQ(child->GetInfo()->m_pStorage->GetMapName(), nodeId + "_1");
        EXPECT_NE(child->GetInfo()->m_pStorage->GetDayFileName().find(nodeId + "_1"), std::string::npos);
    }
}

// A 1-Wire counter on a serial adapter: node 0 of adapter 0 with the ROM 1D 01..06.
class CounterNodeTest : public DeviceRowsTest {
protected:
    // The base SetUp has to run first: it resets the global state, which would undo the adapter
    // entry filled in below.
    void SetUp() override {
        DeviceRowsTest::SetUp();
        m_nodes.assign(SAdapterInfo::kNodes, SNodeInfo{});
        // The family code comes first and the serial number follows from its lowest byte. The ID
        // text shows bytes 6 down to 0, hence "0605040302011D"; the eighth byte does not appear in
        // it.
        const std::uint8_t rom[8] = {0x1D, 1, 2, 3, 4, 5, 6, 0x99};
        std::memcpy(m_nodes[0].abId, rom, 8);
        // The adapter borrows the buffer of m_nodes. The vector must not grow or be reassigned
        // after this line, or the pointer would be left hanging.
        gTVS.g_TLNAdapters[0].pNodes = m_nodes.data();
        std::strcpy(gTVS.g_TLNAdapters[0].szId, "AA000000000001");
    }
    // Rebuilds the tree with a single counter node, so that keys and records changed by a test are
    // read afresh. Returns null when the insertion left no child under the root; callers check
    // that with ASSERT where they look at the node first.
    CTreeItem* Insert(int reduced = 0) {
        m_tree->DeleteAll();
        CTreeItem* root = Root("Tarvelin 1");
        SStoreHeader h = Header(CAT_TARVELIN);
        h.nReducedRow = reduced;
        m_rows->InsertNode(ADAPTER_SERIAL, nullptr, root, nullptr, 0, KIND_COUNTER, h, 0);
        return root->GetChildCount() ? root->m_Children[0].get() : nullptr;
    }
    // Path of the node's key, or of its channel's subkey. Any channel other than 0 gives "\1",
    // which fits the counter's single child.
    std::string Key(int channel = 0) const {
        return Base() + "\\Tarvelin\\AA000000000001\\0605040302011D" + (channel ? "\\1" : "");
    }
    std::vector<SNodeInfo> m_nodes;
};

// With nothing stored, the node falls back to its ID text as name, while the child gets a name
// from its kind. Numbers are still shown in full form, "0.00" and " 0 %", not as empty cells.
TEST_F(CounterNodeTest, WithoutKeyTheNodeShowsItsIdText) {
    CTreeItem* node = Insert();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Cell(node, COL_ID), "0605040302011D");
    EXPECT_EQ(Cell(node, COL_NAME), "0605040302011D");
    EXPECT_EQ(Cell(node, COL_VALUE), "0.00");
    EXPECT_EQ(Cell(node, COL_BAR), " 0 %");
    ASSERT_EQ(node->GetChildCount(), 1);
    CTreeItem* child = node->m_Children[0].get();
    EXPECT_EQ(child->GetInfo()->m_strText, "01.1");
    EXPECT_EQ(Cell(child, COL_NAME), "Zählerstand");
    EXPECT_EQ(child->GetInfo()->m_pStorage->GetMapName(), "0605040302011D_1");
    EXPECT_EQ(m_nodes[0].nSubType, 1); // the counter's first sample slot
    EXPECT_DOUBLE_EQ(m_nodes[0].dFactor(), 1.0);
    // The flag is looked up under both indexes, so setting it under the wrong one fails as well as
    // not setting it at all.
    EXPECT_TRUE(m_nodes[0].HasFlags(1, 0x20));
    EXPECT_FALSE(m_nodes[0].HasFlags(0, 0x20));
}

// The value "02" picks the variant, and the variant then fixes the end values, whatever the key
// says. The 7 stored under "12" for both node and child is there to be overruled and must not show
// up in either end value cell.
TEST_F(CounterNodeTest, VariantsOneAndFiveOverrideTheKey) {
    struct Case {
        const char* variant;
        const char* nodeEnd;
        const char* childEnd;
        int help;
        const char* scaleStart;
    };
    const Case cases[] = {{"1", "0.0329", "0.00055", 40221, "0"}, {"5", "0.016666", "0.0010", 40033, "49.5"}};
    for (const Case& c : cases) {
        Settings().SetValue(Key(), "02", c.variant);
        Settings().SetValue(Key(), "12", "7");
        Settings().SetValue(Key(1), "12", "7");
        CTreeItem* node = Insert();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(Cell(node, COL_END_VALUE), c.nodeEnd) << c.variant;
        EXPECT_EQ(Cell(node, COL_RANGE), "1") << c.variant;
        EXPECT_EQ(Cell(node, COL_SCALE_START), c.scaleStart) << c.variant;
        EXPECT_EQ(node->GetInfo()->m_nHelpId, c.help) << c.variant;
        // The bit has to be missing from the row's editable columns for as long as one of these
        // variants is chosen.
        EXPECT_EQ(node->GetInfo()->m_nCaps & 0x1000u, 0u) << c.variant;
        EXPECT_EQ(Cell(node->m_Children[0].get(), COL_END_VALUE), c.childEnd) << c.variant;
        // The store header takes the overrides too.
        std::string end;
        // Reads the range back through the store and not from the cell, so an override that
        // reached only the display is caught.
        node->GetInfo()->m_pStorage->GetHeaderText(0x1D, 0, COL_RANGE, end);
        EXPECT_EQ(end, "1") << c.variant;
    }
}

// Example: raw 5 with range 2 gives 5 / (2 / 1) + 0 = 2.50, and the bar rounds 2.5 % up to " 3 %".
// A range of 0 yields zero instead of a division by it, and the bar is not capped, so 250 shows as
// "250 %".
TEST_F(CounterNodeTest, ValueAndBarOfTheChild) {
    struct Case {
        int raw;
        const char* range;
        const char* value;
        const char* bar;
    };
    // value = raw / (range / (end - zero)) + zero with end 1 and zero 0; bar over 0..100 %.
    const Case cases[] = {
        {50, "1", "50.00", "50 %"}, {5, "2", "2.50", " 3 %"}, {7, "0", "0.00", " 0 %"}, {250, "1", "250.00", "250 %"}};
    for (const Case& c : cases) {
        // The raw value must be in the record before Insert, because the cells are computed while
        // the row is being built.
        m_nodes[0].SetShown(0, c.raw);
        Settings().SetValue(Key(1), "13", c.range);
        CTreeItem* node = Insert();
        CTreeItem* child = node->m_Children[0].get();
        EXPECT_EQ(Cell(child, COL_VALUE), c.value) << c.raw << "/" << c.range;
        EXPECT_EQ(Cell(child, COL_BAR), c.bar) << c.raw << "/" << c.range;
    }
}

// Name and unit are both stored, but the short row reads just the first: "Wind" appears and the
// unit cell stays empty. Such a row also opens no store, and its child offers no editable columns.
TEST_F(CounterNodeTest, ReducedRowReadsOnlyTheFirstFiveValues) {
    Settings().SetValue(Key(), "03", "Wind");
    Settings().SetValue(Key(), "07", "m/s");
    CTreeItem* node = Insert(1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Cell(node, COL_NAME), "Wind");
    EXPECT_EQ(node->GetInfo()->GetSubItemCount(), 9); // five values, then value and bar
    EXPECT_EQ(Cell(node, COL_UNIT), "");
    EXPECT_EQ(node->GetInfo()->m_pStorage, nullptr);
    EXPECT_EQ(node->m_Children[0]->GetInfo()->m_nCaps, 0u);
}

// The defaults agree with each other and log nothing. With range 100 on the node and 1000 on its
// channel, two lines are logged, one for each: number 0 is the node and number 1 the channel.
TEST_F(DeviceRowsTest, S0InputWithWrongParametersIsLogged) {
    std::strcpy(gTVS.g_S0Adapters[0].szId, "FTA1B2C3");
    CTreeItem* root = Root("S0-Inputs");
    m_rows->InsertNode(ADAPTER_NONE, nullptr, root, nullptr, 0, KIND_S0_INPUT, Header(CAT_S0), 0);
    EXPECT_TRUE(m_log.empty()); // end value 60 and range 60, child range 1
    const std::string id = Cell(root->m_Children[0].get(), COL_ID);
    Settings().SetValue(Base() + "\\S0-Inputs\\" + id, "13", "100");
    Settings().SetValue(Base() + "\\S0-Inputs\\" + id + "\\1", "13", "1000");
    m_rows->InsertNode(ADAPTER_NONE, nullptr, Root("S0-Inputs"), nullptr, 0, KIND_S0_INPUT, Header(CAT_S0), 0);
    ASSERT_EQ(m_log.size(), 2u);
    EXPECT_EQ(m_log[0].category, "S00");
    EXPECT_EQ(m_log[0].text, "Wrong parameter");
    EXPECT_EQ(m_log[0].number, 0);
    EXPECT_EQ(m_log[1].number, 1);
    // The offset of the S0 node carries the channel's range, here the 1000 from the subkey "1".
    EXPECT_DOUBLE_EQ(gTVS.aS0Nodes[0].dOffset(), 1000);
}

// Arguments are raw value, range, end and zero point. 500 / (1000 / 100) gives 50. A range of 0 or
// an end equal to the zero point would mean dividing by zero; both return 0, even where the zero
// point itself is 5.
TEST_F(DeviceRowsTest, CounterValueWithoutRangeOrSpanIsZero) {
    EXPECT_DOUBLE_EQ(CounterValue(500, 0, 100, 0), 0.0);
    EXPECT_DOUBLE_EQ(CounterValue(500, 10, 5, 5), 0.0);
    EXPECT_DOUBLE_EQ(CounterValue(500, 1000, 100, 0), 50.0);
    EXPECT_DOUBLE_EQ(CounterValue(0, 1, 1, 0), 0.0);
}

// The accepted range is 0 to 200 with both ends included. A missing value, -1 and 201 leave the
// current latency alone, whereas "abc" reads as the number 0, which is inside the range and
// therefore taken.
TEST_F(DeviceRowsTest, AdapterLatencyOutsideItsRangeKeepsTheCurrentOne) {
    // Two serial adapters, each with settings of its own.
    gTVS.g_TLNAdapters[0].nPort = 3;
    gTVS.g_TLNAdapters[1].nPort = 4;
    std::strcpy(gTVS.g_TLNAdapters[0].szId, "AA000000000001");
    std::strcpy(gTVS.g_TLNAdapters[1].szId, "BB000000000002");
    const std::string key = Base() + "\\Tarvelin\\AA000000000001";
    struct Case {
        const char* value; // null: missing
        int latency;
    };
    const Case cases[] = {{nullptr, 80}, {"-1", 80}, {"201", 80}, {"abc", 0}, {"0", 0}, {"200", 200}};
    for (const Case& c : cases) {
        // Set again for each case: 80 is none of the values being written, so "kept" can be told
        // from "taken".
        gTVS.anOwLatency[0] = 80;
        // Removes the value of the case before, without which the missing case would depend on its
        // place in the list.
        Settings().DeleteValue(key, "9097LAT");
        if (c.value)
            Settings().SetValue(key, "9097LAT", c.value);
        m_rows->InsertDeviceItem(ADAPTER_SERIAL, nullptr, Root("Tarvelin 1"), "00000000000001", 0, KIND_ADAPTER_ID,
                                 Header(CAT_TARVELIN), 0);
        EXPECT_EQ(gTVS.anOwLatency[0], c.latency) << (c.value ? c.value : "missing");
    }
    Settings().SetValue(key, "SLEW", "3");
    Settings().SetValue(key, "DELAY", "100");
    Settings().SetValue(Base() + "\\Tarvelin\\BB000000000002", "SLEW", "15");
    m_rows->InsertDeviceItem(ADAPTER_SERIAL, nullptr, Root("Tarvelin 1"), "00000000000001", 0, KIND_ADAPTER_ID,
                             Header(CAT_TARVELIN), 0);
    m_rows->InsertDeviceItem(ADAPTER_SERIAL, nullptr, Root("Tarvelin 2"), "00000000000001", 0, KIND_ADAPTER_ID,
                             Header(CAT_TARVELIN), 1);
    // The timing entries are indexed by port number, not by adapter index, so adapters 0 and 1
    // appear at 3 and 4. The second adapter's slew shows that one adapter's settings do not spill
    // into the other's entry.
    EXPECT_EQ(gTVS.g_DS2480State[3].nSlew, 3);
    EXPECT_EQ(gTVS.g_DS2480State[4].nSlew, 10); // 15 is outside 0..14
    EXPECT_EQ(gTVS.g_TLNAdapters[0].nIdPauseMs, 100);
}

// The four timing values of a link's entry: slew, write-1 low time, sample offset, latency.
template <class State> std::vector<int> Timing(const State& state) {
    // The order has to match the literal lists in the test below. It is a template because the
    // serial and the USB entries are read through the same four member names.
    return {state.nSlew, state.nWrite1Low, state.nSampleOffset, state.nLatency};
}

TEST_F(DeviceRowsTest, AdapterTimingReachesTheEntryItsLinkUses) {
    // A serial adapter on COM3 and a USB adapter with USB number 3 (1-Wire port 0x603): each row's
    // values go into the entry of its own link, found by the adapter's number and kind, and the
    // other link's entry of that number is left alone.
    const std::vector<int> untouched{10, 8, 14, 0};
    const struct {
        const char* name;
        EAdapterKind kind;
        SAdapterInfo* adapter;
        std::int16_t port;
        // Only the latency goes by a different name for each link; slew, write-1 low time and
        // sample offset are stored under the same names for both.
        const char* latencyName;
        // Functions rather than stored values, as the entries must be read after the insertion.
        // The lambdas capture nothing and so convert to plain function pointers.
        std::vector<int> (*entry)();
        std::vector<int> (*other)();
    } cases[] = {
        {"serial", ADAPTER_SERIAL, &gTVS.g_TLNAdapters[0], 3, "9097LAT", [] { return Timing(gTVS.g_DS2480State[3]); },
         [] { return Timing(gTVS.g_DS2490State[3]); }},
        {"USB", ADAPTER_USB, &gTVS.g_USBAdapters[0], 0x603, "9490LAT", [] { return Timing(gTVS.g_DS2490State[3]); },
         [] { return Timing(gTVS.g_DS2480State[3]); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Generic, since it is called on entries of both links. Both are reset in each pass
        // because the previous case has written to one of them.
        const auto reset = [](auto& state) {
            state.nSlew = 10, state.nWrite1Low = 8, state.nSampleOffset = 14, state.nLatency = 0;
        };
        reset(gTVS.g_DS2480State[3]);
        reset(gTVS.g_DS2490State[3]);
        // Both cases end up at number 3: the serial port directly, the USB port 0x603 through its
        // low byte. If the kind were ignored, the values would land in the other link's entry,
        // which is checked too.
        c.adapter->nPort = c.port;
        std::strcpy(c.adapter->szId, "AA000000000001");
        const std::string key = Base() + "\\Tarvelin\\AA000000000001";
        Settings().SetValue(key, "SLEW", "3");
        Settings().SetValue(key, "WRITE1LOW", "5");
        Settings().SetValue(key, "SAMPLEOFFSET", "7");
        Settings().SetValue(key, c.latencyName, "40");
        m_rows->InsertDeviceItem(c.kind, nullptr, Root("Tarvelin 1"), "00000000000001", 0, KIND_ADAPTER_ID,
                                 Header(CAT_TARVELIN), 0);
        EXPECT_EQ(c.entry(), (std::vector<int>{3, 5, 7, 40}));
        EXPECT_EQ(c.other(), untouched);
    }
}

// An offline row belongs to the adapter given by the last argument, so its name comes from that
// adapter's key in the Tarvelin branch, although the header's category is CAT_OFFLINE.
TEST_F(DeviceRowsTest, OfflineRowsReadTheKeysOfTheirAdapter) {
    std::strcpy(gTVS.g_TLNAdapters[1].szId, "BB000000000002");
    Settings().SetValue(Base() + "\\Tarvelin\\BB000000000002\\0000000000AB28", "03", "Keller");
    SStoreHeader h = Header(CAT_OFFLINE);
    h.nReducedRow = 1;
    CTreeItem* row =
        m_rows->InsertDeviceItem(ADAPTER_SERIAL, nullptr, Root("Offline"), "0000000000AB28", 3, KIND_THERMOMETER, h, 1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(Cell(row, COL_NAME), "Keller");
    EXPECT_EQ(row->GetInfo()->GetSubItemCount(), 5);
    EXPECT_EQ(row->GetInfo()->m_nCaps, 0u);
    EXPECT_EQ(row->GetInfo()->m_pStorage, nullptr);
}

// The index passed in picks the record in the second buffer, and the ID text is written into it
// from the back: "01AB28" gives 0x28, 0xAB, 0x01 in bytes 0 to 2. InsertNode must do the same as
// InsertDeviceItem.
TEST_F(DeviceRowsTest, OfflineRowsNameTheirNodeInTheSecondBuffer) {
    std::strcpy(gTVS.g_TLNAdapters[1].szId, "BB000000000002");
    std::vector<SNodeInfo> second(SAdapterInfo::kNodes);
    gTVS.g_TLNAdapters[1].pNodes2 = second.data();
    SStoreHeader h = Header(CAT_OFFLINE);
    h.nReducedRow = 1;
    m_rows->InsertDeviceItem(ADAPTER_SERIAL, nullptr, Root("Offline 2"), "0000000001AB28", 3, KIND_THERMOMETER, h, 1);
    h.nImage = 12;
    m_rows->InsertNode(ADAPTER_SERIAL, nullptr, Root("Offline 2"), "00000000C0FF1D", 4, KIND_COUNTER, h, 1);
    EXPECT_EQ(second[3].abId[0], 0x28) << "the family code";
    EXPECT_EQ(second[3].abId[1], 0xAB);
    EXPECT_EQ(second[3].abId[2], 0x01);
    EXPECT_EQ(second[4].abId[0], 0x1D);
    EXPECT_EQ(second[4].abId[1], 0xFF);
    // The minimum starts at the largest 32-bit value and the maximum at the smallest, so the first
    // real reading replaces both.
    EXPECT_EQ(second[3].Min(0), 2147483647.0);
    EXPECT_EQ(second[4].Max(1), -2147483648.0);
    // The buffer is a local vector, so the adapter must let go of it before the test returns and
    // TearDown runs.
    gTVS.g_TLNAdapters[1].pNodes2 = nullptr;
}

// The last argument picks serial record 1, the record gives port 7, and the port leads to the
// device text. The ID is then 01 for the record, the number in hexadecimal padded to ten digits,
// and ED for the kind.
TEST_F(DeviceRowsTest, SerialDeviceRowIsNamedByItsPort) {
    gTVS.g_SerialDevices[1].nPort = 7;
    SetPortDeviceId(7, "AB12\\0001");
    CTreeItem* row = m_rows->InsertDeviceItem(ADAPTER_NONE, nullptr, Root("Serial"), nullptr, 0, KIND_SERIAL_DEVICE,
                                              Header(CAT_SERIALS), 1);
    ASSERT_NE(row, nullptr);
    // Base 36 of "AB12" (stopping at the backslash) is 480854 = 0x75656.
    EXPECT_EQ(Cell(row, COL_ID), "010000075656ED");
    EXPECT_EQ(Cell(row, COL_LOCATION), "COM   7");
    EXPECT_EQ(row->GetInfo()->m_nImage, 6);
}

// The counter start may be written with a dot or a comma: "1234.5" and "12,75" are both taken. The
// plain "12" has no decimal part and ends with an offset of 0.
TEST_F(DeviceRowsTest, RainRowTakesItsCounterStartFromInit) {
    const std::string key = Base() + "\\WEATHER-I/O\\00000000800BF8";
    struct Case {
        const char* init;
        double offset;
    };
    const Case cases[] = {{"1234.5", 1234.5}, {"12", 0.0}, {"12,75", 12.75}};
    for (const Case& c : cases) {
        // Cleared so that the 1234.5 of the first case cannot be mistaken for a result of the
        // second.
        gTVS.aWeatherNodes[0].dOffset() = 0;
        Settings().SetValue(key, "Init", c.init);
        SStoreHeader h = Header(CAT_WEATHER);
        m_rows->InsertDeviceItem(ADAPTER_NONE, nullptr, Root("WEATHER-I/O"), nullptr, 10, KIND_WS_RAIN, h, 0);
        EXPECT_DOUBLE_EQ(gTVS.aWeatherNodes[0].dOffset(), c.offset) << c.init;
    }
}

// Inserting a row may come before the board has a channel table, so the inserter makes one when
// the pointer is null and writes the kind code into the channel's record. A channel past the table
// still gets its row, only without a record.
TEST_F(DeviceRowsTest, BoardRowsMakeTheirChannelTableWhenMissing) {
    ASSERT_EQ(gTVS.g_apMfcChannels[0], nullptr);
    m_rows->InsertDeviceItem(ADAPTER_NONE, nullptr, Root("MFC-I/O 0"), nullptr, 1, KIND_MFC_COUNTER, Header(CAT_MFCIO),
                             0);
    ASSERT_NE(gTVS.g_apMfcChannels[0], nullptr);
    EXPECT_EQ(gTVS.g_apMfcChannels[0][1].abId[0], 0xE9);
    // A channel beyond the card's 16 records has no record to prepare.
    CTreeItem* beyond = m_rows->InsertDeviceItem(ADAPTER_NONE, nullptr, Root("MFC-I/O 0"), nullptr, 20,
                                                 KIND_MFC_COUNTER, Header(CAT_MFCIO), 0);
    ASSERT_NE(beyond, nullptr);
    EXPECT_EQ(beyond->GetInfo()->m_nHelpId, 20341);
    // A table the board's thread made stays in place.
    std::vector<SNodeInfo> own(19);
    gTVS.apK8055Nodes[2] = own.data();
    m_rows->InsertDeviceItem(ADAPTER_NONE, nullptr, Root("USB-I/O 2"), nullptr, 1, KIND_K8055_ANALOG_IN,
                             Header(CAT_USBIO), 2);
    EXPECT_EQ(gTVS.apK8055Nodes[2], own.data());
    EXPECT_EQ(own[1].abId[0], 0xE1);
    gTVS.apK8055Nodes[2] = nullptr;
    m_rows->InsertDeviceItem(ADAPTER_NONE, nullptr, Root("USB-I/O 9"), nullptr, 30, KIND_K8055_ANALOG_IN,
                             Header(CAT_USBIO), 9);
    EXPECT_NE(gTVS.apK8061Nodes[5], nullptr) << "board 9 is the second kind's board 5";
}

// Boards of the second kind are counted from 0 again: board 5 gives the leading digit 1 and board
// 11 gives 7, with an extra 1 before the kind code to keep them apart from boards 1 and 7 counted
// plainly. Board 3 is still of the first kind and has no such digit.
TEST_F(DeviceRowsTest, BoardsFourToElevenAreTheSecondKind) {
    struct Case {
        int board;
        const char* id;
        const char* group;
    };
    const Case cases[] = {
        {3, "30B000000000E3", "K8055"}, {5, "10B000000001E3", "K8061"}, {11, "70B000000001E3", "K8061"}};
    for (const Case& c : cases) {
        CTreeItem* row = m_rows->InsertDeviceItem(ADAPTER_NONE, nullptr, Root("USB-I/O"), nullptr, 11,
                                                  KIND_K8055_DIGITAL_OUT, Header(CAT_USBIO), c.board);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(Cell(row, COL_ID), c.id) << c.board;
        EXPECT_EQ(Cell(row, COL_GROUP), c.group) << c.board;
    }
}

// Looking at a past day must not leave traces in the settings, so the row falls back to defaults
// and its key still does not exist afterwards.
TEST_F(DeviceRowsTest, StoredDayReadsKeysWithoutCreatingThem) {
    const std::string day = (m_root / "Data" / "20260614").string() + "/";
    std::filesystem::create_directories(day);
    m_tree->m_nShownPeriod = 1;
    // The set of columns depends on the shown period, so it has to be built again after the period
    // has changed.
    m_rows->InitColumns();
    CTreeItem* row = m_rows->InsertDeviceItem(ADAPTER_NONE, day.c_str(), Root("Info"), nullptr, 0, KIND_CPU_LOAD,
                                              Header(CAT_INFO), 0);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(Settings().KeyExists(Base() + "\\Info\\000000000000B0"));
    // Compared with what GetKindFlags returns and not with a fixed number, so a change in the
    // kind's flags does not break this test.
    EXPECT_EQ(row->GetInfo()->m_nCaps, GetKindFlags(KIND_CPU_LOAD, 0, 0, 1));
}

// The live view has 26 columns. A stored period adds one for the standard deviation and turns the
// value titles into mean value titles. Column 2 is there in both but hidden by its width of 0.
TEST_F(DeviceRowsTest, ColumnsLiveStoredAndUserTitles) {
    ASSERT_EQ(m_tree->GetColumnCount(), 26);
    EXPECT_EQ(m_tree->GetColumn(2)->nWidth, 0);
    EXPECT_EQ(m_tree->GetColumn(6)->strHeading, "Wert");
    EXPECT_EQ(m_tree->GetColumn(6)->nFormat, LVCFMT_RIGHT);
    EXPECT_EQ(m_tree->GetColumn(9)->nFormat, LVCFMT_CENTER);
    EXPECT_EQ(m_tree->GetColumn(15)->nFormat, LVCFMT_LEFT);
    // rfind with position 0 can match only at the start, so this tests the beginning of the tool
    // tip and leaves the rest of its text open.
    EXPECT_EQ(m_rows->GetColumnToolTip(0).rfind("Klick sortiert nach Kategorie\nRechtsklick", 0), 0u);

    // A title given by the user replaces the heading of column 3, but the tool tip goes on using
    // the built-in "Name", as checked below.
    Settings().SetValue(GetRegKeyName(REG_COLUMNS, nullptr, 3), "CN", "Temperatur");
    m_tree->m_nShownPeriod = 1;
    m_rows->InitColumns();
    m_rows->InitColumns(); // twice: the same columns
    ASSERT_EQ(m_tree->GetColumnCount(), 27);
    EXPECT_EQ(m_tree->GetColumn(6)->strHeading, "Mittelwert");
    EXPECT_EQ(m_rows->GetColumnToolTip(6).rfind("Klick sortiert nach Mittelwert\n", 0), 0u);
    EXPECT_EQ(m_tree->GetColumn(9)->strHeading, "Skalenmittelwert");
    EXPECT_EQ(m_tree->GetColumn(3)->strHeading, "Temperatur");
    EXPECT_EQ(m_rows->GetColumnToolTip(3).rfind("Klick sortiert nach Name\n", 0), 0u);
    EXPECT_EQ(m_tree->GetColumn(26)->nWidth, 60);
    EXPECT_EQ(m_tree->GetColumn(26)->strHeading, "StdAbw");
    EXPECT_EQ(m_tree->GetColumn(2)->nWidth, 0);
    // Column 4 has no title of its own; looking for one must not create its key.
    EXPECT_FALSE(Settings().KeyExists(GetRegKeyName(REG_COLUMNS, nullptr, 4)));
}

// Rows of the kinds the inserter treats apart (and a few it does not) in every category it knows
// (and one it refuses), live and on a stored day, and one row of every named kind under one root,
// against a golden table (tests/fixtures/devtree/device-items.txt, see Golden.h): every cell, the
// image, the editable columns, the help id, the flags, the alarm colour and the editors.
// Reshaping the inserter must leave the file unchanged.
TEST_F(DeviceRowsTest, EveryKindInEveryCategoryGivesTheTabledRow) {
    // The order of this list is part of the golden table: rows are written in this order, and a
    // row's channel index comes from its position. A kind put in the middle changes the rows after
    // it, so new ones belong at the end.
    std::vector<int> kinds = {KIND_ADAPTER_ID,     KIND_ADAPTER,       KIND_ADAPTER_81,
                              KIND_THERMOMETER,    KIND_POTENTIOMETER, 0x77,
                              KIND_SMS_IN,         KIND_SERIAL_DEVICE, KIND_S0_INPUT,
                              KIND_DATA_VOLUME,    KIND_OBD_FIRST,     KIND_METER_REGISTER,
                              KIND_NMEA_WIND_SPEED};
    for (int t = KIND_SUN_ELEVATION; t <= KIND_TIDE; ++t)
        kinds.push_back(t);
    for (int t = KIND_MEMORY_LOAD; t <= KIND_AUDIO_LEVEL; ++t)
        kinds.push_back(t);
    for (int t = KIND_GSM_SIGNAL; t <= KIND_GSM_CHARGE; ++t)
        kinds.push_back(t);
    for (int t = KIND_WEB_PORT; t <= KIND_WEB_CONNECTIONS; ++t)
        kinds.push_back(t);
    for (int t = KIND_K8055_ANALOG_OUT; t <= KIND_MFC_COUNTER; ++t)
        kinds.push_back(t);
    for (int t = KIND_GPS_LONGITUDE; t <= KIND_GPS_SATELLITES; ++t)
        kinds.push_back(t);
    // The station's sensors share one kind code in the low byte and differ in the next byte, which
    // runs from 1 to 15 here. The bare code without a sensor number is in the named list.
    for (int nn = 0x01; nn <= 0x0F; ++nn)
        kinds.push_back(KIND_WEATHER_STATION | (nn << 8));
    // Every named kind, once.
    const std::vector<int> named = {KIND_RELAY,
                                    KIND_MEMORY_4K,
                                    KIND_MEMORY_1K,
                                    KIND_THERMOMETER_S,
                                    KIND_SWITCH_2,
                                    KIND_COUNTER,
                                    KIND_COUPLER,
                                    KIND_AD_CONVERTER,
                                    KIND_THERMOCHRON,
                                    KIND_THERMOMETER_22,
                                    KIND_CLOCK_24,
                                    KIND_BATTERY,
                                    KIND_CLOCK_27,
                                    KIND_RADIO_SWITCH,
                                    KIND_THERMOCOUPLE,
                                    KIND_RELAY_3A,
                                    KIND_TIMER_DAILY,
                                    KIND_TIMER_WEEKLY,
                                    KIND_TIMER_MONTHLY,
                                    KIND_TIMER_YEARLY,
                                    KIND_CPU_LOAD,
                                    KIND_BATTERY_CHARGE,
                                    KIND_POWER_STATUS,
                                    KIND_BATTERY_TIME,
                                    KIND_BACKUP_TIME,
                                    KIND_BATTERY_VOLTAGE,
                                    KIND_BATTERY_CURRENT,
                                    KIND_BATTERY_MEAN_CURRENT,
                                    KIND_BATTERY_ENERGY,
                                    KIND_BATTERY_TEMPERATURE,
                                    KIND_BACKUP_VOLTAGE,
                                    KIND_PROGRAM_MEMORY,
                                    KIND_FREE_SPACE,
                                    KIND_SMS_OUT,
                                    KIND_CALLS,
                                    KIND_GSM_CELL,
                                    KIND_GSM_AREA,
                                    KIND_NETWORK_ADAPTER,
                                    KIND_IP_ADDRESS,
                                    KIND_FINE_DUST,
                                    KIND_PING_HOST,
                                    KIND_X10_MODULE,
                                    KIND_RS485_METER,
                                    KIND_MODBUS_METER,
                                    KIND_UNKNOWN,
                                    KIND_WMBUS_DEVICE,
                                    KIND_SYSTEM,
                                    KIND_OBD_LAST,
                                    KIND_NMEA_WIND_DIRECTION,
                                    KIND_NMEA_TEMPERATURE,
                                    KIND_NMEA_HUMIDITY,
                                    KIND_METER_REGISTER_B,
                                    KIND_WEATHER_STATION,
                                    KIND_METER_REGISTER_2,
                                    KIND_NONE,
                                    KIND_SENSOR_MODULE,
                                    KIND_METER_POWER_IMPORT,
                                    KIND_METER_POWER_L1,
                                    KIND_METER_POWER_L2,
                                    KIND_METER_POWER_L3,
                                    KIND_METER_IMPORT_33,
                                    KIND_METER_IMPORT_34};
    // Local to this test and unrelated to the SPlace that ParsePlace fills, which it hides from
    // here on.
    struct SPlace {
        int category;
        EAdapterKind adapterKind;
        int board;
        const char* idText;
    };
    // A null ID text leaves it to the inserter to form the ID from kind, index and board. Board 1
    // and board 5 of CAT_USBIO cover both kinds of board.
    const SPlace places[] = {
        {CAT_OFFLINE, ADAPTER_SERIAL, 1, "0000000000AB28"},
        {CAT_TARVELIN, ADAPTER_SERIAL, 0, nullptr},
        {CAT_TARVELIN, ADAPTER_USB, 1, nullptr},
        {CAT_TARVELIN, ADAPTER_NONE, 0, "00000000000001"},
        {CAT_KALENDRO, ADAPTER_NONE, 0, nullptr},
        {CAT_INFO, ADAPTER_NONE, 0, nullptr},
        {CAT_PHONE, ADAPTER_NONE, 0, nullptr},
        {CAT_WEBSERVER, ADAPTER_NONE, 0, nullptr},
        {CAT_POSITION, ADAPTER_NONE, 1, nullptr},
        {CAT_POWERLINE, ADAPTER_NONE, 0, nullptr},
        {CAT_EDL, ADAPTER_NONE, 0, nullptr},
        {CAT_USBIO, ADAPTER_NONE, 1, nullptr},
        {CAT_USBIO, ADAPTER_NONE, 5, nullptr},
        {CAT_MFCIO, ADAPTER_NONE, 0, nullptr},
        {CAT_S0, ADAPTER_NONE, 0, nullptr},
        {CAT_MODBUS, ADAPTER_NONE, 0, nullptr},
        {CAT_WEATHER, ADAPTER_NONE, 0, nullptr},
        {CAT_SERIALS, ADAPTER_NONE, 0, nullptr},
        {CAT_ECU, ADAPTER_NONE, 0, nullptr},
        {CAT_INFO, ADAPTER_NONE, 2, nullptr}, // the named kinds
    };
    // The folder exists but holds no files, so the stored rows are built from keys and defaults
    // alone.
    const std::string day = (m_root / "day").string() + "/";
    std::filesystem::create_directories(day);
    // The machine's name can turn up in a cell. It is replaced by a fixed mark below so that the
    // table is the same on every computer.
    const std::string host = tlntest::HostNameText();
    std::string table;
    for (const SPlace& p : places) {
        // The last place is recognised by its address, so it must stay last in the array, and the
        // loop has to take its elements by reference: a copy would never have that address.
        const bool namedKinds = &p == &places[std::size(places) - 1];
        // The cast gives both list elements the same type, without which the braced list could not
        // be deduced. The second pointer refers to the text of day, which lives until the test
        // ends.
        for (const char* dayFolder : {static_cast<const char*>(nullptr), day.c_str()}) {
            // A fresh tree for each pass: rows left from the live pass would make the stored ones
            // second instances and change their editable columns.
            m_tree = std::make_unique<CTabulorixTree>();
            m_rows = std::make_unique<CDeviceTreeRows>(*m_tree);
            m_rows->InitColumns();
            CTreeItem* root = Root("Root");
            table += Fmt("== category %d adapter %d board %d id %s %s\n", p.category, p.adapterKind, p.board,
                         p.idText ? p.idText : "-", dayFolder ? "stored" : "live");
            int index = 0;
            for (int kind : namedKinds ? named : kinds) {
                // The remainder keeps the channel index within 0 to 11 however long the list is;
                // the thirteenth kind starts at 0 again.
                const CTreeItem* row = m_rows->InsertDeviceItem(p.adapterKind, dayFolder, root, p.idText, index % 12,
                                                                static_cast<EKind>(kind), Header(p.category), p.board);
                // Counted before the null check, so a refused kind uses up its index as well and
                // the rows after it do not depend on whether it was accepted.
                ++index;
                std::string line = Fmt("%X:", kind);
                const CItemInfo* info = row ? row->GetInfo() : nullptr;
                if (!info) {
                    table += line + " none\n";
                    continue;
                }
                line += Fmt(" '%s' image %d caps %X help %d flags %X alarm %d", info->m_strText.c_str(), info->m_nImage,
                            info->m_nCaps, info->m_nHelpId, info->m_nFlags, info->m_crAlarm);
                for (int c = 0; c < info->GetSubItemCount(); ++c) {
                    std::string cell = info->GetSubItem(c);
                    // The check for an empty cell matters when the host name itself is empty, as
                    // each empty cell would then be replaced by the mark.
                    if (!cell.empty() && cell == host)
                        cell = "<host>";
                    line += "|" + cell;
                }
                // Editors and choice lists go onto the same line as the cells, so the table keeps
                // one line per row and a difference points straight at the kind.
                for (const auto& [column, type] : info->m_controlType)
                    line += Fmt(" editor %d:%d", column, static_cast<int>(type));
                for (const auto& [column, list] : info->m_listData) {
                    line += Fmt(" list %d:", column);
                    for (const std::string& choice : list)
                        line += choice + ",";
                }
                table += line + "\n";
            }
        }
    }
    tlntest::ExpectGoldenLines("device-items.txt", table);
    table.clear();
}

} // namespace
