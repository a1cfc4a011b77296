/*
 * Checks how the identity of a row is read out of its texts: category and group from the root
 * text, type, variant, node and channel from the ID and item texts. The first tests call the free
 * functions on plain strings. The fixture then builds a small tree and reads the same values
 * through its accessors and finders, where a child takes its category from its root. The last
 * tests cover the bit masks that remember collapsed categories, and how they are carried across a
 * sort.
 */
#include <gtest/gtest.h>

#include "TreeTestUtil.h"
#include "core/codes/Options.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"

// "Airport" shows that some names match by their beginning, while "Offline 2" and "Kalendro " show
// that others must match as a whole. Case counts, as "tarvelin 1" gives -1. "2024 Mon" is
// recognised although the name stands at the end, but "Mon" alone is not.
TEST(RowIdentity, CategoryTableInOrder) {
    struct {
        const char* text;
        int category;
    } cases[] = {
        {"Tarvelin 1", CAT_TARVELIN},
        {"Tarvelin C", CAT_TARVELIN},
        {"Powerline B", CAT_POWERLINE},
        {"USB-I/O 0", CAT_USBIO},
        {"MFC-I/O 1", CAT_MFCIO},
        {"MLD-I/O 2", CAT_MLDIO},
        {"ECU 1", CAT_ECU},
        {"Position 2", CAT_POSITION},
        {"S0_Plus 1", CAT_S0PLUS},
        {"S0-1", CAT_S0},
        {"Air-1", CAT_AIR},
        {"Airport", CAT_AIR},
        {"CO2-1", CAT_CO2},
        {"RS485-1", CAT_RS485},
        {"Modbus-1", CAT_MODBUS},
        {"Modbus-I/O 3", CAT_MODBUS},
        {"ModbusDev 2", CAT_MODBUSDEV},
        {"wM-Bus-I/O 1", CAT_WMBUS},
        {"EDL-1", CAT_EDL},
        {"WEATHER", CAT_WEATHER},
        {"Offline", CAT_OFFLINE},
        {"Offline 2", -1},
        {"Kalendro", CAT_KALENDRO},
        {"Kalendro ", -1},
        {"Info", CAT_INFO},
        {"Phone", CAT_PHONE},
        {"Webserver", CAT_WEBSERVER},
        {"Ping", CAT_PING},
        {"Serials", CAT_SERIALS},
        {"COM-Ports", CAT_COMPORTS},
        {"USB-Ports", CAT_USBPORTS},
        {"Web-Ports", CAT_WEBPORTS},
        {"2024 Mon", CAT_MON},
        {"tarvelin 1", -1},
        {"", -1},
        {"Mon", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CategoryFromRootText(c.text), c.category) << c.text;
}

// The result is zero-based: "Tarvelin 3" and "Tarvelin C" both give 2, whereas "USB-I/O 1",
// "MFC-I/O 2" and "ECU 4" keep their number as it is. Each upper limit depends on the kind of
// root: "Modbus-I/O 40" would be 39 and is held at 31, "99.Zone" would be 98 and is held at 63.
// Missing, zero or negative numbers end at 0. "Offline 2" has a group although it has no category.
TEST(RowIdentity, GroupIndexClampsAndFallbacks) {
    struct {
        const char* text;
        int group;
    } cases[] = {
        {"Tarvelin 3", 2},  {"Tarvelin C", 2},   {"Tarvelin", 0},    {"Tarvelin 0", 0},     {"Tarvelin Z", 25},
        {"Offline 2", 1},   {"Offline", 0},      {"USB-I/O 1", 1},   {"Modbus-I/O 40", 31}, {"Modbus-I/O 0", 0},
        {"ModbusDev 3", 2}, {"wM-Bus-I/O 5", 0}, {"01.Zone", 0},     {"12.Zone", 11},       {"99.Zone", 63},
        {"Position 9", 3},  {"Position 2", 1},   {"MFC-I/O 0", 0},   {"MFC-I/O 2", 2},      {"MLD-I/O 9", 7},
        {"Powerline C", 2}, {"Powerline Z", 15}, {"Powerline !", 0}, {"Powerline ", 0},     {"ECU 4", 4},
        {"Kalendro", 0},    {"Tarvelin -4", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GroupIndexFromRootText(c.text), c.group) << c.text;
}

// The type code sits at the end of a 14-character ID and can be longer than two digits: "03F8" at
// the end gives 0x3F8 and "2001F8" gives 0x2001F8. An "FF" before the last two digits is not part
// of the code, so "FF28" gives 0x28.
TEST(RowIdentity, TypeCodesVariantsNodesAndChannels) {
    EXPECT_EQ(TypeCodeFromIdText("44332211000078"), 0x78);
    EXPECT_EQ(TypeCodeFromIdText("4433221100FF28"), 0x28);
    EXPECT_EQ(TypeCodeFromIdText("443322110003F8"), 0x3F8);
    EXPECT_EQ(TypeCodeFromIdText("000000002001F8"), 0x2001F8);
    EXPECT_EQ(TypeCodeFromIdText("443322110000"), 0) << "12 characters";
    EXPECT_EQ(VariantFromText("12abc"), 12);
    EXPECT_EQ(VariantFromText("x"), 0);

    // The node index is the number before the dot less one, so "12.40" gives 11. It never drops
    // below 0 here, which makes "0", "1", "-3" and "abc" indistinguishable.
    struct {
        const char* text;
        int node;
    } nodes[] = {{"0", 0}, {"abc", 0}, {"1", 0}, {"12.40", 11}, {"998", 997}, {"-3", 0}};
    for (const auto& c : nodes)
        EXPECT_EQ(NodeIndexFromItemText(c.text), c.node) << c.text;

    // The channel is the number after the dot, and its limit depends on the type: 38 is accepted
    // for 0x3F8, while 0x28 accepts 31 and turns 32 into 0. At most three digits before the dot
    // are shown to work: "123.7" gives 7, "1234.7" gives 0.
    struct {
        const char* text;
        int type;
        int channel;
    } channels[] = {
        {"12.40", 0x28, 0}, {"12.40", 0x3F8, 0}, {"12.38", 0x3F8, 38}, {"12.31", 0x28, 31}, {"12.32", 0x28, 0},
        {"1.5", 0x28, 5},   {"123.7", 0x28, 7},  {"1234.7", 0x28, 0},  {"12", 0x28, 0},     {"1.-3", 0x28, 0},
    };
    for (const auto& c : channels)
        EXPECT_EQ(ChannelIndexFromItemText(c.text, c.type), c.channel) << c.text << " type " << c.type;
}

// The literal pins the hash itself, so a different algorithm fails here even if it is consistent.
// The fixture expects the same number from GetItemKeyHash for the item "3", whose text has no
// channel part.
TEST(RowIdentity, ShortIdIsTheHashOfIdAndChannel) {
    EXPECT_EQ(ShortIdOf("4433221100FF28", 0), 0x4F37CF0Eu);
    EXPECT_NE(ShortIdOf("4433221100FF28", 1), ShortIdOf("4433221100FF28", 0));
}

namespace {

// Two roots, each with a device of type 0x28. The sensor has a channel row that repeats its ID, so
// the finders have to choose between two matches.
class IdentityFixture : public CGridCoreTest {
protected:
    void SetUp() override {
        CGridCoreTest::SetUp();
        usb = tree.InsertRootItem(Row("Tarvelin B", {"", "", "", "", "USB 1"}));
        sensor = tree.InsertItem(usb, Row("3", {"4433221100FF28", "1", "Temp Keller", "", "", "21.5", "°C"}), true);
        // Inserted with false, so it exists in the tree but has no list row; the value search
        // relies on this hidden item.
        sensorCh =
            tree.InsertItem(sensor, Row("3.1", {"4433221100FF28", "", "Temp Keller 2", "", "", "22", "°C"}), false);
        offline = tree.InsertRootItem(Row("Offline"));
        gone = tree.InsertItem(offline, Row("1", {"AABBCCDDEE0028", "", "Alt"}), true);
    }
    CTabulorixTree tree;
    CTreeItem *usb, *sensor, *sensorCh, *offline, *gone;
};

} // namespace

TEST_F(IdentityFixture, AccessorsOfNodes) {
    EXPECT_EQ(tree.GetCategory(sensorCh), CAT_TARVELIN);
    EXPECT_EQ(tree.GetGroupIndex(usb), 1);
    EXPECT_EQ(tree.GetAdapterKind(usb), ADAPTER_USB);
    EXPECT_EQ(tree.GetAdapterKind(offline), ADAPTER_SERIAL);
    EXPECT_EQ(tree.GetItemType(sensor), 0x28);
    EXPECT_EQ(tree.GetItemVariant(sensor), 1);
    EXPECT_EQ(tree.GetNodeIndex(sensor), 2);
    EXPECT_EQ(tree.GetNodeIndex(usb), 0) << "a root";
    EXPECT_EQ(tree.GetChannelIndex(sensorCh), 1);
    EXPECT_EQ(tree.GetItemKeyHash(sensor), 0x4F37CF0Eu);
    EXPECT_EQ(tree.IsInOfflineGroup(gone), 1);
    EXPECT_EQ(tree.IsInOfflineGroup(sensor), 0);
    // No node gives 0, while a damaged record gives -1, so callers can tell the two apart.
    EXPECT_EQ(tree.GetItemType(nullptr), 0);

    sensor->GetInfo()->m_nGuard1 = 0; // a damaged record gives the fallbacks
    EXPECT_EQ(tree.GetItemType(sensor), -1);
    EXPECT_EQ(tree.GetItemVariant(sensor), -1);
    EXPECT_EQ(tree.GetItemKeyHash(sensor), 0u);
    // Restored before the fixture ends, because deleting a node leaves a damaged record unfreed.
    sensor->m_pInfo->m_nGuard1 = CItemInfo::kGuard1;
}

// The option alone makes the answers -1; the tree is not touched, so clearing it brings the old
// category back.
TEST_F(IdentityFixture, RebuildFlagHidesCategoriesAndValues) {
    std::string out;
    SetOption(OPT_TREE_REBUILDING);
    EXPECT_EQ(tree.GetCategory(sensor), -1);
    EXPECT_EQ(tree.GetCategory(usb), -1);
    EXPECT_EQ(tree.GetValueByName("*", out), -1);
    ClearOption(OPT_TREE_REBUILDING);
    EXPECT_EQ(tree.GetCategory(sensor), CAT_TARVELIN);
}

TEST_F(IdentityFixture, FindersWalkInTreeOrder) {
    // The sensor and its channel both have group 1 and type 0x28; the parent is visited first.
    EXPECT_EQ(tree.FindItemByGroupAndType(1, 0x28), sensor) << "first in pre-order";
    EXPECT_EQ(tree.FindItemByGroupAndType(0, 0x28), gone) << "the Offline root has group 0";
    EXPECT_EQ(tree.FindItemByGroupAndType(2, 0x28), nullptr);

    EXPECT_EQ(tree.FindRowById("AABBCCDDEE0028"), gone->m_nRow);
    EXPECT_EQ(tree.FindRowById("4433221100FF28"), 1);
    // Not found is 0, which is also the row number of the first root, so the result alone cannot
    // tell the two apart.
    EXPECT_EQ(tree.FindRowById("nothing"), 0);

    std::string out;
    // An underscore in the pattern stands where the name has a space, '*' takes the rest, and case
    // is ignored, so "temp_*" finds "Temp Keller". The result joins value and unit with a space,
    // which is why a row with neither gives " " below.
    EXPECT_EQ(tree.GetValueByName("temp_*", out), 1);
    EXPECT_EQ(out, "21.5 °C");
    EXPECT_EQ(tree.GetValueByName("Temp_Keller_2", out), 1) << "collapsed rows are searched too";
    EXPECT_EQ(out, "22 °C");
    EXPECT_EQ(tree.GetValueByName("Temp_Keller_22", out), -1);
    EXPECT_EQ(tree.GetValueByName("*", out), 1) << "the first item in tree order (a root, empty texts)";
    EXPECT_EQ(out, " ");
}

TEST_F(IdentityFixture, RowAccessors) {
    const int row = sensor->m_nRow;
    // The check mark is kept in the record and in the list row; both must follow the call.
    tree.SetRowChecked(row, true);
    EXPECT_EQ(tree.IsRowChecked(row), 1);
    EXPECT_TRUE(tree.GetListRow(row)->bChecked);
    tree.SetColumnFlag(row, 20, true);
    EXPECT_EQ(tree.IsColumnFlagSet(row, 20), 1);
    // A column flag lies one bit above its column number, so column 20 is bit 21.
    EXPECT_EQ(tree.GetRowFlags(row), CItemInfo::kCheckFlag | (1u << 21));
    EXPECT_EQ(tree.IsRootRow(0), 1);
    EXPECT_EQ(tree.IsRootRow(row), 0);
    std::string id;
    EXPECT_EQ(tree.GetRowIdText(row, id), 1);
    EXPECT_EQ(id, "4433221100FF28");
    EXPECT_EQ(tree.GetRowIdText(-1, id), 0);
    EXPECT_EQ(tree.GetRowItemNumber(row), 3);
    EXPECT_EQ(tree.GetCategoryOfRow(-1), -1);
}

// The codes are switched on one after another and the whole range is read back each time. If codes
// 8 and 9 shared a bit, 9 would already read as set after step 8.
TEST(CollapsedMasks, EveryCodeHasItsOwnBit) {
    SViewState view{};
    for (int code = -1; code <= 39; ++code) {
        SetCategoryInCollapsedMask(view, code, true);
        for (int other = -1; other <= 39; ++other)
            ASSERT_EQ(IsCategoryInCollapsedMask(view, other), other <= code) << code << " / " << other;
    }
    SViewState stored{};
    stored.dwCollapsed1 = 1u << 9; // what the program always stored for Powerline C (6 + 2 + 1)
    stored.dwCollapsed2 = 1u << 1; // and for code 32
    EXPECT_TRUE(IsCategoryInCollapsedMask(stored, 8));
    EXPECT_TRUE(IsCategoryInCollapsedMask(stored, 32));
    EXPECT_FALSE(IsCategoryInCollapsedMask(stored, 31)) << "code 31 has its own bit in the second word";
    // The bit number is the code plus one, counted across both words. Code 31 becomes bit 32,
    // which is bit 0 of the second word, so 2 turns into 3 and the first word stays as it was.
    SetCategoryInCollapsedMask(stored, 31, true);
    EXPECT_EQ(stored.dwCollapsed2, 3u);
    EXPECT_EQ(stored.dwCollapsed1, 1u << 9);
    EXPECT_EQ(CategoryBit(39), std::uint64_t{1} << 40);
}

TEST_F(IdentityFixture, CollapsedCategoriesSurviveASort) {
    CTreeItem* web = tree.InsertRootItem(Row("Webserver"));
    tree.InsertItem(web, Row("1"), false); // collapsed
    // The mask must be read before sorting, because SortEx(true) expands every root again;
    // CollapseCategories then puts the state back.
    const std::uint64_t before = tree.GetCollapsedCategories();
    EXPECT_EQ(before & CategoryBit(CAT_WEBSERVER), CategoryBit(CAT_WEBSERVER));
    EXPECT_EQ(before & CategoryBit(CAT_TARVELIN), 0u);
    SetOption(OPT_SORT_ASCENDING);
    tree.SortEx(true);
    tree.CollapseCategories(before);
    EXPECT_EQ(tree.GetCollapsedCategories(), before);
    EXPECT_TRUE(ListMirrorsTree(tree));
}
