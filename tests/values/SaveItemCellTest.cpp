/*
 * Checks how an edited grid cell reaches the settings store, the node records and the row itself.
 * The tests build rows of several categories in a tree, call SaveItemCell on them, then read back
 * the value below kBase, the change bits in nodes and the row's own text. The fixture lends its
 * node array to the first adapter through a global pointer, so the array has to be attached before
 * a call and detached before the fixture ends. Later tests cover writes that fail and the
 * instrument attached to a position row.
 */
#include <cstring>

#include "ValuesFixture.h"
#include "core/codes/WindowMessages.h"
#include "values/SaveItemCell.h"

namespace {

using namespace valuestest;

const std::string kBase = "Software\\Brivantel\\TarvelinNet\\1.00\\";

class SaveItemCellTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        // Change bits add up in the flag words, so they start at zero and a bit found later comes
        // from the calls under test.
        std::memset(nodes, 0, sizeof nodes);
        std::strcpy(gTVS.g_TLNAdapters[0].szId, "A1B2C3D4000009");
        gTVS.g_TLNAdapters[0].pNodes = nodes;
    }
    void TearDown() override {
        // The global adapter table outlives the fixture that owns nodes; the pointer must not stay
        // behind.
        gTVS.g_TLNAdapters[0].pNodes = nullptr;
        CValuesFixture::TearDown();
    }
    // An absent value gives an empty optional, which lets a test tell a deleted value from a
    // stored empty text.
    std::optional<std::string> Value(const std::string& key, const std::string& name) {
        return Settings().GetValue(kBase + key, name);
    }
    SNodeInfo nodes[32];
};

TEST_F(SaveItemCellTest, KeysByCategoryAndRowLevel) {
    CTreeItem* tln = tree.InsertRootItem(Row("Tarvelin 1", {"", "", "", "", "COM1"}));
    CTreeItem* device = tree.InsertItem(tln, Row("1", {"X"}));
    // Channel 10 becomes the hexadecimal key part A and uses flag word 10 of node 0. Sub item 2 is
    // saved as value 03 and marked by bit 3: both numbers are the sub item plus one.
    CTreeItem* channel = tree.InsertItem(device, Row("1.10", {"X"}));
    CTreeItem* edl = tree.InsertRootItem(Row("EDL-I/O"));
    CTreeItem* meter = tree.InsertItem(edl, Row("1", {"M1"}));
    CTreeItem* meterChannel = tree.InsertItem(meter, Row("1.2", {"M1"}));
    CTreeItem* offline = tree.InsertRootItem(Row("Offline"));
    CTreeItem* gone = tree.InsertItem(offline, Row("1", {"G"}));
    CTreeItem* s0 = tree.InsertRootItem(Row("S0-Counter"));
    CTreeItem* s0Row = tree.InsertItem(tree.InsertItem(s0, Row("1", {"S"})), Row("1.1", {"S"}));

    SaveItemCell(tree, channel, 2, "Name A");
    EXPECT_EQ(Value("Tarvelin\\A1B2C3D4000009\\X\\A", "03"), "Name A");
    EXPECT_TRUE(nodes[0].HasFlags(10, 1u << 3)) << "column 3 sets bit 3 of the channel's flag word";
    SaveItemCell(tree, device, SAVE_INIT, "7");
    EXPECT_EQ(Value("Tarvelin\\A1B2C3D4000009\\X", "Init"), "7");
    EXPECT_TRUE(nodes[0].HasFlags(0, 1u << 30));
    SaveItemCell(tree, meterChannel, 6, "kWh");
    EXPECT_EQ(Value("EDL-I/O\\M1", "07"), "kWh") << "meter channels are kept in the meter's key";
    SaveItemCell(tree, gone, 3, "Keller");
    EXPECT_EQ(Value("Offline\\G", "04"), "Keller");
    SaveItemCell(tree, s0Row, SAVE_FLAGS, "10000000");
    EXPECT_EQ(Value("S0-Inputs\\S\\1", "CB0"), "10000000");
    EXPECT_EQ(channel->GetInfo()->GetSubItem(2), "Name A");
    EXPECT_EQ(meter->GetInfo()->GetSubItem(6), "") << "a channel row's text goes into its own record";
    // Sub item 1 would raise bit 2, so that is the bit to look at afterwards.
    SaveItemCell(tree, tln, 1, "root");
    EXPECT_FALSE(nodes[0].HasFlags(0, 1u << 2)) << "a root row has no node record";
}

TEST_F(SaveItemCellTest, EmptyTextsDeleteNumberedValuesButAreKeptForFlagsAndInit) {
    CTreeItem* root = tree.InsertRootItem(Row("Info"));
    CTreeItem* row = tree.InsertItem(root, Row("1", {"I"}));
    SaveItemCell(tree, row, 3, "Keller");
    ASSERT_EQ(Value("Info\\I", "04"), "Keller");
    SaveItemCell(tree, row, 3, "");
    EXPECT_FALSE(Value("Info\\I", "04"));
    SaveItemCell(tree, row, SAVE_FLAGS, "");
    SaveItemCell(tree, row, SAVE_INIT, "");
    EXPECT_EQ(Value("Info\\I", "CB0"), "");
    EXPECT_EQ(Value("Info\\I", "Init"), "");
    EXPECT_EQ(view.calls.size(), 12u) << "each call tells the view three times";
    EXPECT_EQ(view.calls[0].a, UM_SELECTION_CHANGED);
}

TEST_F(SaveItemCellTest, CounterOffsetTakesTheShownCount) {
    CTreeItem* root = tree.InsertRootItem(Row("Tarvelin 1", {"", "", "", "", "COM1"}));
    CTreeItem* counter = tree.InsertItem(root, Row("1", {"1111111100001D"}));
    nodes[0].SetValue(0, 120);
    nodes[0].dOffset() = 30.0;
    // The new offset is the count plus the old offset, 120 + 30 = 150. That sum goes to the
    // record, the store and the return value, while the row's cell keeps the passed text.
    EXPECT_EQ(SaveItemCell(tree, counter, 5, "999"), "150");
    EXPECT_DOUBLE_EQ(nodes[0].dOffset(), 150.0);
    EXPECT_EQ(Value("Tarvelin\\A1B2C3D4000009\\1111111100001D", "06"), "150");
    EXPECT_EQ(counter->GetInfo()->GetSubItem(5), "999");
}

TEST_F(SaveItemCellTest, OutsideNamesStayOneKeyAndDotDotIsRefused) {
    // The adapter ID is a part of the key, so this one would lead a level up.
    std::strcpy(gTVS.g_TLNAdapters[0].szId, "..");
    CTreeItem* tln = tree.InsertRootItem(Row("Tarvelin 1", {"", "", "", "", "COM1"}));
    CTreeItem* sensor = tree.InsertItem(tln, Row("1", {"S"}));
    SaveItemCell(tree, sensor, 3, "x");
    EXPECT_TRUE(nodes[0].HasFlags(0, 1u << 4)) << "the change bit is set even when nothing was saved";
    EXPECT_FALSE(Settings().KeyExists(kBase + "Tarvelin\\S"));
    EXPECT_FALSE(Settings().KeyExists(kBase + "S"));

    CTreeItem* root = tree.InsertRootItem(Row("Info"));
    CTreeItem* evil = tree.InsertItem(root, Row("1", {"..\\..\\Evil"}));
    SaveItemCell(tree, evil, 3, "y");
    EXPECT_EQ(Value("Info\\..%5C..%5CEvil", "04"), "y");
    EXPECT_FALSE(Settings().KeyExists("Software\\Brivantel\\Evil"));
    CTreeItem* dots = tree.InsertItem(root, Row("2", {".."}));
    SaveItemCell(tree, dots, 3, "z");
    // A save that merely dropped the refused part would land in Info itself, hence the look at its
    // values.
    EXPECT_EQ(Settings().EnumValues(kBase + "Info").size(), 0u);
    EXPECT_EQ(dots->GetInfo()->GetSubItem(3), "z") << "the row keeps the text";
}

TEST_F(SaveItemCellTest, ReadOnlySettingsAreLoggedForChannelRowsOnly) {
    SetSettingsStore(CreateMemorySettingsStore(true));
    CTreeItem* root = tree.InsertRootItem(Row("Info"));
    CTreeItem* device = tree.InsertItem(root, Row("1", {"I"}));
    CTreeItem* channel = tree.InsertItem(device, Row("1.1", {"I"}));
    // This write fails as well, but a device row reports nothing.
    SaveItemCell(tree, device, 3, "a");
    EXPECT_TRUE(log.empty());
    SaveItemCell(tree, channel, 3, "b");
    EXPECT_EQ(log, std::vector<std::string>{"REG|No WriteAccess......||5"});
    EXPECT_EQ(channel->GetInfo()->GetSubItem(3), "b");
}

} // namespace

namespace {

TEST_F(SaveItemCellTest, PositionInstrumentsTakeTheReceiversScaleExceptForScaleCells) {
    gTVS.aGpsInfo[0].SetScaleLimits(1, 0, 3000);
    std::strcpy(gTVS.aGpsInfo[0].szAltitudeUnit, "ft");
    CTreeItem* root = tree.InsertRootItem(Row("Position 1"));
    CTreeItem* altitude = tree.InsertItem(root, Row("3", {"000000000000F2"}));
    CRecordingInstrument instrument;
    altitude->GetInfo()->m_pChildWnd = &instrument;
    SaveItemCell(tree, altitude, SUB_SCALE_START, "10");
    SaveItemCell(tree, altitude, SUB_SCALE_END, "20");
    EXPECT_TRUE(instrument.calls.empty());
    SaveItemCell(tree, altitude, SUB_NAME, "Höhe");
    EXPECT_EQ(instrument.calls, (std::vector<std::string>{"range 0 3000", "unit ft", "redraw"}));
    // The instrument is a local that dies with the test body, before the tree does, so the row
    // must let go of it.
    altitude->GetInfo()->m_pChildWnd = nullptr;
}

} // namespace
