// The rows of the 1-Wire families with inserters of their own, built by the live tree build over
// a serial adapter whose node buffer the test fills: which rows each family and variant gets,
// their default cells and editors, what the build writes into the node records, the rows of an
// offline group and those of a stored day.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/store/SharedMemory.h"
#include "devtree/DeviceTree.h"
#include "devtree/NodeKinds.h"
#include "grid/GridLog.h"
#include "sim/StoreSegments.h"

namespace {

// Runs the live tree build over a faked serial adapter and checks the rows, cells, editors and
// node records that come out of it. A test calls Adapter to fill the node buffer, writes settings
// under NodeKey where a user's choice matters, then builds and looks the row up by its ID text.
// The order counts, since the build reads both the buffer and the settings. Settings, data folder,
// shared segments and clock are private to each test, so no result carries over. Offline groups
// and stored days use the same fixture.
constexpr const char* kAdapter = "AA000000000109";

class OneWireFamilyRowsTest : public ::testing::Test {
protected:
    // The global state is reset first because later steps fill it. The tree is made before the
    // CDeviceTree, which is constructed on a reference to it.
    void SetUp() override {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        // Process ID and test name keep runs in parallel processes out of each other's folders.
        m_root =
            std::filesystem::temp_directory_path() / ("tln-devtree-family-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was broken off may have left files under the same name, and they would be
        // read as stored data.
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        // The trailing slash belongs to the value, so that file names can be appended to it
        // directly.
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_root.c_str());
        gTVS.nStorageDays = 7;
        std::strcpy(gTVS.szDecimalSep, ",");
        // The counter gives every SetUp a new prefix, including the repeated ones through Fresh,
        // so a build starts without the segments of the one before.
        SetSharedSegmentPrefix("fam" + std::to_string(getpid()) + "-" + std::to_string(++s_counter) + "-");
        SetProgramClock(&m_clock);
        SetGridLogHook([](const char*, const char*, const char*, int) { return 1; });
        InstallNodeKindCatalogue();
        // Nothing in the fixture creates this folder, so the build finds no system files of the
        // host there and the rows do not vary with the machine.
        SetSystemFilesRoot((m_root / "no-system").string());
        m_tree = std::make_unique<CTabulorixTree>();
        m_build = std::make_unique<CDeviceTree>(*m_tree);
    }
    void TearDown() override {
        // The builder goes before the tree it refers to.
        m_build.reset();
        m_tree.reset();
        SetSystemFilesRoot("/");
        SetGridLogHook(nullptr);
        // The clock is a member of the fixture, so the global pointer to it must be cleared before
        // the fixture is destroyed.
        SetProgramClock(nullptr);
        // The segments are removed while the prefix that marks them as this test's own is still
        // set.
        tlntest::RemoveOwnSharedSegments();
        SetSharedSegmentPrefix("");
        SetSettingsStore(CreateMemorySettingsStore());
        std::filesystem::remove_all(m_root);
        ResetGlobalState();
    }

    // A new tree, settings and data root for the next case of a table.
    void Fresh() {
        // The old tree is destroyed here, so row pointers taken earlier are dangling afterwards.
        // Adapter must be called again, because the global state it fills is reset as well.
        TearDown();
        SetUp();
    }

    // Cuts "\Application" off the application key and appends "\Tarvelin", the adapter ID and the
    // node ID. Channel 4 adds "\4"; channel 0 means the node itself and adds nothing.
    static std::string NodeKey(const std::string& id, int channel = 0) {
        std::string p = GetRegKeyName(REG_APPLICATION);
        p = p.substr(0, p.size() - std::strlen("\\Application")) + "\\Tarvelin\\" + kAdapter + "\\" + id;
        if (channel > 0)
            p += "\\" + std::to_string(channel);
        return p;
    }
    // Takes a COL_ constant, which is one above the sub-item index. The result refers to the
    // item's own text and must not be kept beyond the item.
    static const std::string& Cell(const CTreeItem* item, int column) {
        return item->GetInfo()->GetSubItem(column - 1);
    }
    static std::vector<std::string> ChildTexts(const CTreeItem* item) {
        std::vector<std::string> out;
        for (const auto& c : item->m_Children)
            out.push_back(c->GetInfo()->m_strText);
        return out;
    }
    static std::vector<std::string> Choices(const CTreeItem* item, int column) {
        std::vector<std::string> list;
        item->GetInfo()->GetColumnList(column - 1, list);
        return list;
    }
    // A cell without any control type counts as no combo box, since the type is compared only if
    // GetControlType succeeds.
    static bool IsCombo(const CTreeItem* item, int column) {
        CItemInfo::CONTROLTYPE type{};
        return item->GetInfo()->GetControlType(column - 1, type) && type == CItemInfo::COMBOBOX;
    }
    CTreeItem* Root(const std::string& text) const {
        for (int i = 0; i < m_tree->GetRootCount(); ++i)
            if (m_tree->GetRoot(i)->GetInfo()->m_strText == text)
                return m_tree->GetRoot(i);
        return nullptr;
    }
    // The node row of ID text `id` under a root.
    static CTreeItem* Node(const CTreeItem* root, const std::string& id) {
        // Searches direct children only. Channel rows carry the same ID text as their node, so a
        // deeper search could not tell the two apart.
        for (const auto& c : root->m_Children)
            if (Cell(c.get(), COL_ID) == id)
                return c.get();
        return nullptr;
    }
    // A serial adapter with its id chip and these nodes on the bus (ROM bytes from the ID texts).
    void Adapter(std::vector<std::string> ids) {
        SAdapterInfo& a = gTVS.g_TLNAdapters[0];
        std::strcpy(a.szId, kAdapter);
        a.nPort = 3;
        m_nodes.assign(SAdapterInfo::kNodes, SNodeInfo{});
        // The adapter's own chip takes record 0. The first node a test passes is therefore
        // m_nodes[1] and shows as row "02".
        ids.insert(ids.begin(), kAdapter);
        // The ID text lists its bytes from the highest down, so byte b comes from the digits at 2
        // * (6 - b). For "0000000001AB28" byte 0 is 0x28, the family code, byte 1 is 0xAB and byte
        // 2 is 0x01. A text shorter than 12 characters would make substr throw.
        for (std::size_t n = 0; n < ids.size(); ++n)
            for (int b = 0; b < 7; ++b)
                m_nodes[n].abId[b] = static_cast<std::uint8_t>(
                    std::strtoul(ids[n].substr(static_cast<std::size_t>(2 * (6 - b)), 2).c_str(), nullptr, 16));
        // The adapter holds raw pointers into the fixture's vectors. Calling Adapter again may
        // move m_nodes, but it also sets the pointer anew.
        a.pNodes = m_nodes.data();
        a.pNodes2 = m_offline.data();
        a.nNodes = static_cast<std::int32_t>(ids.size());
        gTVS.nTLNAdapters = 1;
    }
    // Returns null when the root or the row is missing, so callers assert on the result. A test
    // that builds twice has to fetch the row again.
    CTreeItem* BuildAndFind(const std::string& id) {
        EXPECT_EQ(m_build->InitializeGrid(), 1);
        CTreeItem* root = Root("Tarvelin 1");
        return root ? Node(root, id) : nullptr;
    }

    std::filesystem::path m_root;
    CManualClock m_clock{1781510400};
    std::vector<SNodeInfo> m_nodes;
    std::vector<SNodeInfo> m_offline = std::vector<SNodeInfo>(SAdapterInfo::kNodes);
    std::unique_ptr<CTabulorixTree> m_tree;
    std::unique_ptr<CDeviceTree> m_build;
    // Static because a new fixture object is made for each test, and an ordinary member would
    // start from 0 every time.
    static inline int s_counter = 0;
};

// Which channel rows a node gets by family and variant ("" variant: no key value).
TEST_F(OneWireFamilyRowsTest, ChannelRowsByFamilyAndVariant) {
    struct SCase {
        const char* id;
        const char* variant;
        std::vector<std::string> rows;
    };
    // The last two digits give the family and the digits before them keep the IDs distinct on one
    // bus. Family 26 shows what the variant does: four channels without one, 1, 2 and 4 with
    // variant 1, and only 1 and 2 with variants 17 and 23.
    const SCase cases[] = {
        {"00000000001028", "", {}},
        {"00000000002010", "", {}},
        {"00000000003005", "", {}},
        {"00000000004012", "", {"02.1", "02.2"}},
        {"00000000005029", "", {"02.1", "02.2", "02.3", "02.4"}},
        {"0000000000603A", "", {"02.1", "02.2"}},
        {"00000000007026", "", {"02.1", "02.2", "02.3", "02.4"}},
        {"00000000007126", "1", {"02.1", "02.2", "02.4"}},
        {"00000000007226", "17", {"02.1", "02.2"}},
        {"00000000007326", "23", {"02.1", "02.2"}},
        {"00000000008020", "", {"02.1", "02.2", "02.3", "02.4"}},
        {"00000000008120", "1", {}},
        {"00000000009030", "", {"02.1", "02.2", "02.3", "02.4"}},
        {"00000000009130", "2", {"02.1", "02.2", "02.3", "02.4", "02.5"}},
    };
    // All on one bus: each node's variant is its own key's.
    std::vector<std::string> ids;
    for (const SCase& c : cases) {
        ids.push_back(c.id);
        // The variant is stored as value "02" of the node's key and has to be there before the
        // build. Without a variant no value is written, which tests the default.
        if (*c.variant)
            Settings().SetValue(NodeKey(c.id), "02", c.variant);
    }
    Adapter(ids);
    ASSERT_EQ(m_build->InitializeGrid(), 1);
    CTreeItem* root = Root("Tarvelin 1");
    ASSERT_NE(root, nullptr);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const SCase& c = cases[i];
        SCOPED_TRACE(c.id);
        CTreeItem* node = Node(root, c.id);
        ASSERT_NE(node, nullptr);
        char text[8];
        // The number is the place on the bus, counted from one, and the adapter chip is "01". Case
        // 0 is therefore "02" and case 3 is "05".
        std::snprintf(text, sizeof text, "%02zu", i + 2);
        EXPECT_EQ(node->GetInfo()->m_strText, text);
        std::vector<std::string> rows;
        for (const std::string& r : c.rows)
            rows.push_back(text + r.substr(2));
        EXPECT_EQ(ChildTexts(node), rows);
        for (const auto& child : node->m_Children)
            EXPECT_EQ(Cell(child.get(), COL_ID), c.id) << "channel rows carry the node's ID text";
    }
}

TEST_F(OneWireFamilyRowsTest, ThermometerWithoutKeyTakesTheCatalogueDefaults) {
    Adapter({"0000000001AB28"});
    CTreeItem* node = BuildAndFind("0000000001AB28");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Cell(node, COL_NAME), "Temperatur") << "a name equal to the ID becomes the catalogue's";
    EXPECT_EQ(Cell(node, COL_UNIT), "°C");
    ASSERT_TRUE(IsCombo(node, COL_UNIT));
    EXPECT_EQ(Choices(node, COL_UNIT), (std::vector<std::string>{"°C", "°F", "°R", "K"}));
    // These defaults come without any settings key, so a change in the built-in values shows up
    // here column by column.
    const std::vector<std::pair<int, const char*>> cells = {
        {COL_VALUE, "999.9999"},      {COL_SCALE_START, "5"},     {COL_SCALE_END, "30"},   {COL_ZERO, "-55"},
        {COL_END_VALUE, "125"},       {COL_RANGE, "2880"},        {COL_LOWER_LIMIT, "18"}, {COL_UPPER_LIMIT, "29"},
        {COL_LIMITS_COLOR, "A0A0FF"}, {COL_GRID_COLOR, "6F6F6F"},
    };
    for (const auto& [column, text] : cells)
        EXPECT_EQ(Cell(node, column), text) << "column " << column;
    EXPECT_EQ(node->GetInfo()->m_nHelpId, 20072);
    EXPECT_EQ(node->GetInfo()->m_nImage, GetKindImage(KIND_THERMOMETER, 0, 0));
    // The row takes the catalogue's mask without bit 1, which the build clears on this live row.
    EXPECT_EQ(node->GetInfo()->m_nCaps, GetKindFlags(KIND_THERMOMETER, 0, 0, 0) & ~2u);
    EXPECT_EQ(node->GetInfo()->m_crAlarm, -1);
    EXPECT_TRUE(Settings().KeyExists(NodeKey("0000000001AB28"))) << "the live row makes its key";
}

TEST_F(OneWireFamilyRowsTest, AKeyKeepsWhatTheUserSet) {
    Adapter({"0000000001AB28"});
    Settings().SetValue(NodeKey("0000000001AB28"), "03", "Keller");
    // The value is written with a point although the decimal separator is set to a comma, and it
    // must reach the cell unchanged.
    Settings().SetValue(NodeKey("0000000001AB28"), "10", "35.5");
    // CB0 is read as hexadecimal, so "1F" sets the five lowest flag bits.
    Settings().SetValue(NodeKey("0000000001AB28"), "CB0", "1F");
    CTreeItem* node = BuildAndFind("0000000001AB28");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Cell(node, COL_NAME), "Keller");
    EXPECT_EQ(Cell(node, COL_SCALE_END), "35.5");
    EXPECT_EQ(node->GetInfo()->m_nFlags, 0x1Fu);
}

TEST_F(OneWireFamilyRowsTest, OfflineThermometerIsReducedAndNamesItsNode) {
    // No node is on the bus, but its key exists under the adapter. With the category bit set
    // below, that makes it an offline row.
    Adapter({});
    Settings().SetValue(NodeKey("0000000001AB10"), "10", "40");
    gTVS.dwCategories = 0x1;
    ASSERT_EQ(m_build->InitializeGrid(), 1);
    CTreeItem* group = Root("Offline 1");
    ASSERT_NE(group, nullptr);
    CTreeItem* node = Node(group, "0000000001AB10");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Cell(node, COL_NAME), "0000000001AB10") << "no end steps: the name stays the ID";
    EXPECT_EQ(Cell(node, COL_SCALE_END), "") << "only columns 1 to 5";
    EXPECT_EQ(node->GetInfo()->m_nImage, GetKindImage(KIND_THERMOMETER_S, 0, 0));
    EXPECT_EQ(node->GetInfo()->m_nCaps, 0u);
    EXPECT_FALSE(IsCombo(node, COL_UNIT));
    EXPECT_EQ(node->GetInfo()->m_pStorage, nullptr);
    // The record in the second buffer gets its ID from the key's text, lowest byte first: 10, then
    // AB.
    EXPECT_EQ(m_offline[0].abId[0], 0x10) << "the offline record names its node";
    EXPECT_EQ(m_offline[0].abId[1], 0xAB);
    EXPECT_EQ(m_offline[0].adMin[0], 2147483647.0);
}

TEST_F(OneWireFamilyRowsTest, BarometerPairRowsAndTheReadSwitchHasNone) {
    const std::string readSwitch = "0000000000AA12", writeSwitch = "0000000000BB12";
    Adapter({readSwitch, writeSwitch});
    SAdapterInfo& a = gTVS.g_TLNAdapters[0];
    a.nBarometers = 1;
    // The pair is recognised by ROM: A is the read switch and B the write switch. Both are copied
    // from the node records, so they match what is on the bus.
    for (int b = 0; b < 8; ++b) {
        a.aBarometers[0].abRomA[b] = m_nodes[1].abId[b];
        a.aBarometers[0].abRomB[b] = m_nodes[2].abId[b];
    }
    Settings().SetValue(NodeKey(writeSwitch), "02", "1");
    ASSERT_EQ(m_build->InitializeGrid(), 1);
    CTreeItem* root = Root("Tarvelin 1");
    ASSERT_NE(root, nullptr);
    // The read switch gets no row of its own, yet the write switch keeps number 03, as its child
    // "03.1" shows. Row numbers follow the node records, not the visible rows.
    EXPECT_EQ(Node(root, readSwitch), nullptr);
    CTreeItem* node = Node(root, writeSwitch);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetInfo()->m_nImage, 144);
    EXPECT_EQ(Cell(node, COL_UNIT), "hPa");
    EXPECT_EQ(Cell(node, COL_SCALE_START), "950");
    EXPECT_EQ(Cell(node, COL_SCALE_END), "1050");
    EXPECT_EQ(Cell(node, COL_NAME), GetKindDefaultName(KIND_SWITCH_2, 1, 0));
    ASSERT_EQ(ChildTexts(node), std::vector<std::string>{"03.1"});
    const CTreeItem* channel = node->m_Children.front().get();
    EXPECT_EQ(Cell(channel, COL_UNIT), "°C");
    EXPECT_EQ(Cell(channel, COL_KEY), "1") << "the channel row copies the node's variant cell";
    EXPECT_EQ(channel->GetInfo()->m_nImage, 10);
    EXPECT_TRUE(IsCombo(channel, COL_UNIT));
    EXPECT_EQ(node->GetInfo()->m_nCaps & 0x00FFFFE2u, 0u) << "bits 1 and 5..23 of the node row cleared";
}

// All four rows get the same editors and defaults, but only channels 1 and 2 have flag 0x20 set in
// the node record. Code that reads the record must not infer the flag from the existence of a row.
TEST_F(OneWireFamilyRowsTest, EightChannelSwitchMarksOnlyItsFirstTwoChannels) {
    Adapter({"00000000005029"});
    CTreeItem* node = BuildAndFind("00000000005029");
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->m_Children.size(), 4u);
    for (const auto& child : node->m_Children) {
        EXPECT_TRUE(IsCombo(child.get(), COL_VALUE));
        EXPECT_EQ(Choices(child.get(), COL_VALUE), (std::vector<std::string>{"On", "Off"}));
        EXPECT_EQ(Cell(child.get(), COL_LOWER_LIMIT), "0,1") << "a default quoted with ',' keeps it";
        EXPECT_EQ(Cell(child.get(), COL_LOWER_ACTION), "'Start Smartplug_Off.bat");
        EXPECT_EQ(child->GetInfo()->m_nImage, 9);
        EXPECT_EQ(child->GetInfo()->m_nCaps & 2u, 0u);
    }
    // Record 1, because record 0 belongs to the adapter's chip.
    const SNodeInfo& rec = m_nodes[1];
    EXPECT_TRUE(rec.HasFlags(1, 0x20));
    EXPECT_TRUE(rec.HasFlags(2, 0x20));
    EXPECT_FALSE(rec.HasFlags(3, 0x20));
    EXPECT_FALSE(rec.HasFlags(4, 0x20));
    EXPECT_TRUE(rec.HasFlags(0, 0x20)) << "the adapter root marks every node's channel 0";
}

TEST_F(OneWireFamilyRowsTest, BatteryMonitorVariantsOverrideTheirCells) {
    const std::string id = "00000000007126";
    Adapter({id});
    Settings().SetValue(NodeKey(id), "02", "1");
    // The key holds a unit and a scale end that do not suit variant 1. The build must replace them
    // with °C and 40, and not keep them as it would a user's ordinary setting.
    Settings().SetValue(NodeKey(id, 4), "07", "mV");
    Settings().SetValue(NodeKey(id, 4), "10", "250");
    CTreeItem* node = BuildAndFind(id);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(ChildTexts(node), (std::vector<std::string>{"02.1", "02.2", "02.4"}));
    // Index 2 is channel 4, since variant 1 has no channel 3.
    const CTreeItem* ch4 = node->m_Children[2].get();
    EXPECT_EQ(Cell(ch4, COL_NAME), GetKindDefaultName(KIND_BATTERY, 1, 4));
    EXPECT_EQ(Cell(ch4, COL_UNIT), "°C") << "forced over the key at every build";
    EXPECT_EQ(Cell(ch4, COL_SCALE_START), "0");
    EXPECT_EQ(Cell(ch4, COL_SCALE_END), "40");
    EXPECT_TRUE(IsCombo(ch4, COL_UNIT));
    const CTreeItem* ch2 = node->m_Children[1].get();
    EXPECT_EQ(Cell(ch2, COL_SCALE_START), "3,5");
    EXPECT_EQ(Cell(ch2, COL_END_VALUE), "10.23") << "our own numbers use '.' under any separator";
    EXPECT_EQ(Cell(node, COL_UNIT), "%");
    EXPECT_EQ(m_nodes[1].nSubType, 1) << "the node record's mode is the variant";
}

TEST_F(OneWireFamilyRowsTest, BatteryMonitorVariant23IsAThermometer) {
    const std::string id = "00000000007326";
    Adapter({id});
    Settings().SetValue(NodeKey(id), "02", "23");
    // The user's name gives way to the catalogue's under this variant, unlike the plain
    // thermometer, whose stored name is kept.
    Settings().SetValue(NodeKey(id), "03", "Mine");
    CTreeItem* node = BuildAndFind(id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Cell(node, COL_NAME), GetKindDefaultName(KIND_BATTERY, 23, 0));
    EXPECT_EQ(Cell(node, COL_UNIT), "°C");
    EXPECT_EQ(Cell(node, COL_END_VALUE), "2500");
    EXPECT_EQ(Cell(node, COL_RANGE), "25000");
    EXPECT_EQ(node->GetInfo()->m_nImage, GetKindImage(KIND_BATTERY, 23, 0));
}

TEST_F(OneWireFamilyRowsTest, WeatherMastAndThermocoupleModule) {
    const std::string mast = "00000000009130", module = "00000000009230";
    Adapter({mast, module});
    Settings().SetValue(NodeKey(mast), "02", "2");
    CTreeItem* node = BuildAndFind(mast);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->m_Children.size(), 5u);
    // Channel 1 is the one with a full circle as its scale, 0 to 360 degrees, while the node row
    // itself is in m/s.
    const CTreeItem* ch1 = node->m_Children[0].get();
    EXPECT_EQ(Cell(ch1, COL_UNIT), "°");
    EXPECT_EQ(Cell(ch1, COL_SCALE_START), "0");
    EXPECT_EQ(Cell(ch1, COL_SCALE_END), "360");
    const CTreeItem* ch4 = node->m_Children[3].get();
    EXPECT_EQ(Cell(ch4, COL_VALUE), " ");
    EXPECT_EQ(Choices(ch4, COL_VALUE), (std::vector<std::string>{"On", "Off"}));
    EXPECT_EQ(Cell(node->m_Children[1].get(), COL_LOWER_LIMIT), "2.5");
    EXPECT_EQ(Cell(node, COL_UNIT), "m/s");
    EXPECT_EQ(node->GetInfo()->m_nHelpId, 20241);

    CTreeItem* tc = Node(Root("Tarvelin 1"), module);
    ASSERT_NE(tc, nullptr);
    ASSERT_EQ(tc->m_Children.size(), 4u);
    // Zero point and end value span 2048 degrees: 1774.85 + 273.15. Channel 1 repeats the zero
    // point.
    EXPECT_EQ(Cell(tc, COL_ZERO), "-273.15");
    EXPECT_EQ(Cell(tc, COL_END_VALUE), "1774.85");
    const CTreeItem* tc1 = tc->m_Children[0].get();
    EXPECT_EQ(Cell(tc1, COL_ZERO), "-273.15");
    EXPECT_EQ(Choices(tc1, COL_GROUP),
              (std::vector<std::string>{"mV", "Type E", "Type J", "Type K", "Type R", "Type S", "Type T"}));
}

TEST_F(OneWireFamilyRowsTest, ThermocoupleTypeGoesIntoTheOffset) {
    struct SCase {
        const char* group;
        double offset;
    };
    // The offset is the position of the text in the group's choice list: mV is 0, Type K is 3 and
    // Type T is 6. "Typ K" is not in the list and gives 0, the same as mV, so the match must be
    // exact.
    for (const SCase& c : {SCase{"Type K", 3}, SCase{"Type T", 6}, SCase{"mV", 0}, SCase{"Typ K", 0}}) {
        SCOPED_TRACE(c.group);
        // Every case needs new settings and a new tree, or the previous group text would still
        // apply.
        Fresh();
        const std::string id = "00000000009230";
        Adapter({id});
        // With a leftover of 5, the cases that expect 0 show that the build writes the zero and
        // does not merely skip the record.
        m_nodes[1].adParam[0] = 5; // left from an earlier build
        Settings().SetValue(NodeKey(id, 1), "04", c.group);
        ASSERT_NE(BuildAndFind(id), nullptr);
        EXPECT_EQ(m_nodes[1].dOffset(), c.offset);
    }
}

// Variant 2 puts the catalogue name into the row but leaves the stored name alone. After the
// switch to variant 0 the second build still finds "Umbenannt", which it could not if the first
// had saved its own name.
TEST_F(OneWireFamilyRowsTest, DualSwitchVariantTwoTakesTheCatalogueNameAtEveryBuild) {
    const std::string id = "0000000000603A";
    Adapter({id});
    Settings().SetValue(NodeKey(id), "02", "2");
    Settings().SetValue(NodeKey(id), "03", "Umbenannt");
    CTreeItem* node = BuildAndFind(id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Cell(node, COL_NAME), GetKindDefaultName(KIND_RELAY_3A, 0, 0));
    // Another variant keeps the user's name.
    Settings().SetValue(NodeKey(id), "02", "0");
    node = BuildAndFind(id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Cell(node, COL_NAME), "Umbenannt");
}

TEST_F(OneWireFamilyRowsTest, SingleSwitchAndConverterEditors) {
    Adapter({"00000000003005", "00000000008020"});
    ASSERT_EQ(m_build->InitializeGrid(), 1);
    CTreeItem* root = Root("Tarvelin 1");
    CTreeItem* relay = Node(root, "00000000003005");
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(Cell(relay, COL_VALUE), "Off");
    EXPECT_EQ(Choices(relay, COL_VALUE), (std::vector<std::string>{"On", "Off"}));
    EXPECT_EQ(relay->GetInfo()->m_nCaps, GetKindFlags(KIND_RELAY, 0, 0, 0) & ~2u);
    CTreeItem* adc = Node(root, "00000000008020");
    ASSERT_NE(adc, nullptr);
    // The empty second choice lets the converter be shown without a unit.
    EXPECT_EQ(Choices(adc, COL_UNIT), (std::vector<std::string>{"°", ""}));
    EXPECT_EQ(Cell(adc, COL_RANGE), "16");
    EXPECT_EQ(Cell(adc->m_Children[0].get(), COL_END_VALUE), "5.12");
}

TEST_F(OneWireFamilyRowsTest, StoredDayRowsReadTheirHeadersAndWriteNoKeys) {
    const std::string id = "00000000007126";
    // A live build records the store header of each row; the stored day reads it back.
    Adapter({id});
    Settings().SetValue(NodeKey(id), "02", "1");
    ASSERT_NE(BuildAndFind(id), nullptr);
    m_tree->DeleteAll();
    // Deleted after the live build, so a key found at the end can only have been made by the
    // stored-day insert.
    Settings().DeleteKey(NodeKey(id, 1));
    const std::string day = (m_root / "Data" / "20260615").string();
    CTreeItem* root = m_tree->InsertRootItem(std::make_unique<CItemInfo>());
    // The inserter is called directly, without the build that would supply an adapter, so the
    // adapter's ID is given here. It is emptied again after the call so that it does not apply to
    // later rows.
    m_build->SetStoredAdapterId(kAdapter);
    m_build->InsertBatteryMonitorNode(ADAPTER_SERIAL, day.c_str(), root, id.c_str(), 0, 0, 0);
    m_build->SetStoredAdapterId(std::string());
    ASSERT_EQ(CTabulorixTree::GetChildCount(root), 1);
    EXPECT_FALSE(Settings().KeyExists(NodeKey(id, 1))) << "a stored day creates no keys";
}

// An ID text must be exactly 14 hex digits, or no row is made. The first text has 14 characters
// but contains path parts, so a check of the length alone would let it through; the other two are
// one too short and one too long.
TEST_F(OneWireFamilyRowsTest, UnsafeIdTextsMakeNoRows) {
    CTreeItem* root = m_tree->InsertRootItem(std::make_unique<CItemInfo>());
    for (const char* id : {"..\\..\\x0000028", "0000000001AB2", "0000000001AB28X"})
        m_build->InsertTemperatureNode(ADAPTER_SERIAL, nullptr, root, id, 0, 0, 0, KIND_THERMOMETER);
    EXPECT_EQ(CTabulorixTree::GetChildCount(root), 0);
}

} // namespace
