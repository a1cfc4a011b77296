// The main grid's row icons on expansion and the start of its slider editor.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/codes/Columns.h"
#include "core/foundation/GlobalState.h"
#include "devtree/DeviceTree.h"
#include "devtree/MainGridRules.h"
#include "devtree/NodeKinds.h"

namespace {

// Builds small device trees by hand and checks the icon a row gets on expansion and the value its
// slider starts from. OnAfterExpand works on a row already in the tree, so each test inserts the
// row, calls it and reads m_nImage back. SliderStartValue combines the row's scale cells with raw
// node words that the tests place in gTVS, found through the root's text and the row's number.
// gTVS is global, so it is reset before and after each test.
class MainGridRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        InstallNodeKindCatalogue();
    }
    void TearDown() override { ResetGlobalState(); }

    // Image 99 is a marker: a row that still shows 99 after OnAfterExpand was left alone by the
    // icon rules.
    CTreeItem* AddRoot(const std::string& text, int image = 99) {
        auto info = std::make_unique<CItemInfo>();
        info->m_strText = text;
        info->m_nImage = image;
        return m_tree.InsertRootItem(std::move(info));
    }
    // A row with the ID text, variant and the cells 8, 10..13 (scale start, scale end, zero
    // point, end value, measuring range).
    CTreeItem* AddRow(CTreeItem* parent, const std::string& text, const std::string& id, const std::string& variant,
                      std::vector<std::string> scale = {"0", "100", "0", "100", "100"}) {
        auto info = std::make_unique<CItemInfo>();
        info->m_strText = text;
        info->m_nImage = 99;
        // The COL_ constants are one higher than the sub-item index, hence the minus one on each
        // cell.
        info->SetSubItem(COL_ID - 1, id);
        info->SetSubItem(COL_KEY - 1, variant);
        info->SetSubItem(COL_SCALE_START - 1, scale[0]);
        info->SetSubItem(COL_SCALE_END - 1, scale[1]);
        info->SetSubItem(COL_ZERO - 1, scale[2]);
        info->SetSubItem(COL_END_VALUE - 1, scale[3]);
        info->SetSubItem(COL_RANGE - 1, scale[4]);
        return m_tree.InsertItem(parent, std::move(info), false);
    }

    CDeviceGridTree m_tree;
};

TEST_F(MainGridRulesTest, RootIconsByCategory) {
    struct SCase {
        const char* text;
        int icon;
    };
    // Kalendro and WEATHER-I/O expect 99, so expansion must leave their icons as inserted.
    const SCase cases[] = {
        {"Tarvelin 1", 5}, {"Info", 20},       {"Webserver", 36},  {"Position 1", 110}, {"Powerline A", 122},
        {"USB-I/O 0", 1},  {"MFC-I/O 0", 142}, {"S0-Inputs", 149}, {"RS485-I/O", 150},  {"Modbus-I/O 1", 150},
        {"Air", 186},      {"Serials", 5},     {"Phone", 31},      {"Kalendro", 99},    {"WEATHER-I/O", 99},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.text);
        CTreeItem* root = AddRoot(c.text);
        m_tree.OnAfterExpand(root, 0);
        EXPECT_EQ(root->GetInfo()->m_nImage, c.icon);
    }
    gTVS.dwFacts |= 0x8; // the modem is online
    CTreeItem* phone = AddRoot("Phone");
    m_tree.OnAfterExpand(phone, 0);
    EXPECT_EQ(phone->GetInfo()->m_nImage, 51);

    // The icon follows the children at the time of the call: 22 while the group is empty, 21 once
    // it has a row. Expanding again must therefore work it out anew.
    CTreeItem* offline = AddRoot("Offline 1");
    m_tree.OnAfterExpand(offline, 0);
    EXPECT_EQ(offline->GetInfo()->m_nImage, 22);
    AddRow(offline, "01", "0000000001AB10", "");
    m_tree.OnAfterExpand(offline, 0);
    EXPECT_EQ(offline->GetInfo()->m_nImage, 21);
}

TEST_F(MainGridRulesTest, DeviceRowIconsByKindAndVariant) {
    CTreeItem* root = AddRoot("Tarvelin 1");
    struct SCase {
        const char* id;
        const char* variant;
        int icon;
    };
    // The last two hex digits of the ID select the kind, so 0000000000AB12 is kind 0x12. With that
    // kind, variant 0 gives 45 and variant 1 the catalogue's image.
    const SCase cases[] = {
        {"0000000000AA12", "0", 45},
        {"0000000000AB12", "1", GetKindImage(KIND_SWITCH_2, 1, 0)},
        {"0000000000AC3A", "1", 45},
        {"0000000000AD28", "0", GetKindImage(KIND_THERMOMETER, 0, 0)},
        {"0000000000AE26", "23", GetKindImage(KIND_BATTERY, 23, 0)},
        {"0000000000AFFA", "0", 99}, // wireless M-Bus rows keep theirs
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.id);
        CTreeItem* row = AddRow(root, "01", c.id, c.variant);
        m_tree.OnAfterExpand(row, 0);
        EXPECT_EQ(row->GetInfo()->m_nImage, c.icon);
    }
    CTreeItem* kalendro = AddRoot("Kalendro");
    CTreeItem* timer = AddRow(kalendro, "05", "000000000000A0", "0");
    m_tree.OnAfterExpand(timer, 0);
    EXPECT_EQ(timer->GetInfo()->m_nImage, 99) << "Kalendro rows keep their icons";
}

TEST_F(MainGridRulesTest, SliderStartsAtTheDevicesSetValue) {
    std::vector<SNodeInfo> nodes(SAdapterInfo::kNodes);
    // gTVS keeps only a raw pointer, so the vector must outlive the calls. "Tarvelin 2" leads to
    // adapter index 1 and row "03" to record 2, both one less than the number shown.
    gTVS.g_TLNAdapters[1].pNodes = nodes.data();
    nodes[2].anRaw[0] = 17;
    nodes[2].anRaw[1] = 40;
    CTreeItem* root = AddRoot("Tarvelin 2");
    CTreeItem* rising = AddRow(root, "03", "00000000000A2C", "0", {"0", "255", "0", "255", "255"});
    EXPECT_EQ(SliderStartValue(m_tree, rising, false), 40);
    EXPECT_EQ(SliderStartValue(m_tree, rising, true), 17) << "Return reads the first value word";
    // Start 255 and end 0 make the scale fall, so raw 40 becomes 255 - 40 = 215.
    CTreeItem* falling = AddRow(root, "03", "00000000000A2C", "0", {"255", "0", "0", "255", "255"});
    EXPECT_EQ(SliderStartValue(m_tree, falling, false), 255 - 40) << "a falling scale turns the slider round";
    EXPECT_EQ(SliderStartValue(m_tree, falling, true), 17) << "without the turn on Return";
    CTreeItem* flat = AddRow(root, "03", "00000000000A2C", "0", {"0", "255", "10", "10", "255"});
    EXPECT_EQ(SliderStartValue(m_tree, flat, false), 0) << "end value equal to the zero point";
    CTreeItem* outside = AddRow(root, "40", "00000000000A2C", "0", {"0", "255", "0", "255", "255"});
    EXPECT_EQ(SliderStartValue(m_tree, outside, false), 0) << "a node beyond the buffer reads nothing";
}

TEST_F(MainGridRulesTest, SliderOfBoardsAndPowerline) {
    CTreeItem* usb = AddRoot("USB-I/O 1");
    CTreeItem* output = AddRow(usb, "02", "101000000000E0", "0", {"0", "255", "0", "255", "255"});
    EXPECT_EQ(SliderStartValue(m_tree, output, false), std::nullopt) << "no board table: no slider";
    std::vector<SNodeInfo> board(19);
    board[1].anRaw[1] = 128;
    // The board number is used as it stands, "USB-I/O 1" being table 1, while row "02" still means
    // record 1.
    gTVS.apK8055Nodes[1] = board.data();
    EXPECT_EQ(SliderStartValue(m_tree, output, false), 128);

    std::vector<SNodeInfo> house(16);
    house[0].anRaw[1] = 50;
    // The letter picks the table, A being 0, so "Powerline C" reads table 2 and row "01" its
    // record 0.
    gTVS.apX10Nodes[2] = house.data();
    CTreeItem* x10 = AddRoot("Powerline C");
    CTreeItem* dimmer = AddRow(x10, "01", "0000000000002A", "0", {"0", "200", "0", "100", "100"});
    // ((50 - 0) * 100 / 100 - 0) * (100 / 200)
    EXPECT_EQ(SliderStartValue(m_tree, dimmer, false), 25);

    CTreeItem* info = AddRoot("Info");
    // A row without a slider value of its own gives 0, whereas a null item gives no value at all.
    EXPECT_EQ(SliderStartValue(m_tree, AddRow(info, "01", "000000000000C8", "0"), false), 0);
    EXPECT_EQ(SliderStartValue(m_tree, nullptr, false), std::nullopt);
}

} // namespace
