// The live tree build over the core tree with a memory settings store, a private data root, a
// fake clock and a fake web server: the build settings, the 1-Wire roots with their offline
// groups, the Webserver and weather roots, the port log and the guard against a second build.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/calendar/Calendar.h"
#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/state/GpsReceiver.h"
#include "core/state/PortInfo.h"
#include "core/store/SharedMemory.h"
#include "core/store/Storage.h"
#include "core/system/ResourceMeters.h"
#include "devtree/DeviceTree.h"
#include "devtree/NodeKinds.h"
#include "devtree/StoredDayTree.h"
#include "grid/GridLiveServices.h"
#include "grid/GridLog.h"
#include "meters/SerialDevice.h"
#include "phone/SoundIn.h"
#include "sim/StoreSegments.h"

namespace {

// One call of the grid log hook, copied into owned strings because the hook receives bare
// character pointers. A null pointer is stored as an empty text.
struct STreeLogLine {
    std::string category, label, text;
    int number;
};

// Shared fixture: it replaces the settings, clock, web server, system files and data folder with
// private ones, then lets a test either run a whole build through InitializeGrid or call single
// inserters on m_build. The settings keys are written before the build, since the build reads
// them.
class DeviceTreeTest : public ::testing::Test {
protected:
    // The globals are reset first because the lines after it write the data path, the storage days
    // and the decimal separator into gTVS. The method may be called again within one test; it then
    // starts over with an empty folder, a new memory store and a new segment prefix, but leaves
    // m_log, m_restarts, m_webPort and m_refusedPort as they are.
    void SetUp() override {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        // The process id and the test name keep test processes that run at the same time out of
        // each other's folders.
        m_root =
            std::filesystem::temp_directory_path() / ("tln-devtree-build-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier SetUp of the same test, or an aborted run whose process id came round again,
        // can have left files here that would be taken for stored days.
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        // The path ends in a slash, like the day folders which the tests further down hand to the
        // inserters.
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_root.c_str());
        gTVS.nStorageDays = 7;
        std::strcpy(gTVS.szDecimalSep, ".");
        // The counter makes the prefix new for each SetUp, also within one process, so a store
        // never attaches to a segment that an earlier case created.
        SetSharedSegmentPrefix("db" + std::to_string(getpid()) + "-" + std::to_string(++s_counter) + "-");
        SetProgramClock(&m_clock);
        // The hook captures the fixture, so TearDown has to take it out before the object ends.
        // Null texts are replaced because a std::string must not be built from a null pointer.
        SetGridLogHook([this](const char* c, const char* l, const char* t, int n) {
            m_log.push_back({c ? c : "", l ? l : "", t ? t : "", n});
            return 1;
        });
        SGridLiveServices services;
        // The fake server notes each port it is asked for, also a refused one, and then plays the
        // outcome. With m_refusedPort 8080, a start on 8080 leaves m_webPort at 0 and returns
        // false; a start on 80 sets m_webPort to 80 and returns true.
        services.RestartWebServer = [this](int port, int) {
            m_restarts.push_back(port);
            m_webPort = port == m_refusedPort ? 0 : port;
            return m_webPort > 0;
        };
        services.WebServerPort = [this] { return m_webPort; };
        SetGridLiveServices(services);
        InstallNodeKindCatalogue();
        // The folder "no-system" is not created, so a plain fixture finds no mounts, batteries or
        // network adapters, and the row counts do not depend on the computer that runs the test.
        SetSystemFilesRoot((m_root / "no-system").string()); // nothing of this machine
        m_tree = std::make_unique<CTabulorixTree>();
        // The build works on the tree it is given here, so the tree has to exist first and has to
        // outlive it.
        m_build = std::make_unique<CDeviceTree>(*m_tree);
    }
    // Undoes SetUp in an order that matters: the build goes before the tree it fills, and the tree
    // with the stores its rows hold goes before the shared segments and the data folder are
    // removed. The hooks that point into the fixture are taken out before it is destroyed.
    void TearDown() override {
        m_build.reset();
        m_tree.reset();
        SetGridLiveServices({});
        SetSystemFilesRoot("/");
        SetGridLogHook(nullptr);
        SetProgramClock(nullptr);
        // Runs while the test's own prefix is still in force; the prefix is cleared only after it.
        tlntest::RemoveOwnSharedSegments();
        SetSharedSegmentPrefix("");
        SetSettingsStore(CreateMemorySettingsStore());
        std::filesystem::remove_all(m_root);
        ResetGlobalState();
    }

    // Gives the key above "\Application", under which the tests write device keys such as
    // "\Tarvelin\..." or "\Kalendro\...". It cuts off the last 12 characters without looking at
    // them, so it relies on the application key ending in that name.
    static std::string Base() {
        std::string p = GetRegKeyName(REG_APPLICATION);
        return p.substr(0, p.size() - std::strlen("\\Application"));
    }
    // Column codes count from 1 and sub items from 0, hence the subtraction; the tests that read
    // GetSubItem(0) get the same text as Cell with COL_ID. The reference points into the row and
    // is good only as long as the row lives, and the item must not be null.
    static const std::string& Cell(CTreeItem* item, int column) { return item->GetInfo()->GetSubItem(column - 1); }
    // Compares the whole text and returns the first match, or nullptr when there is none, so
    // callers assert on the result before they read cells from it.
    CTreeItem* RootNamed(const std::string& text) const {
        for (int i = 0; i < m_tree->GetRootCount(); ++i)
            if (m_tree->GetRoot(i)->GetInfo()->m_strText == text)
                return m_tree->GetRoot(i);
        return nullptr;
    }
    // Keeps the order of the tree, so a comparison with this list checks the sorting of the roots
    // as well as their names.
    std::vector<std::string> RootTexts() const {
        std::vector<std::string> out;
        for (int i = 0; i < m_tree->GetRootCount(); ++i)
            out.push_back(m_tree->GetRoot(i)->GetInfo()->m_strText);
        return out;
    }
    // The label has to match exactly, including the dots that pad it.
    bool Logged(const std::string& category, const std::string& label) const {
        for (const STreeLogLine& l : m_log)
            if (l.category == category && l.label == label)
                return true;
        return false;
    }
    // A serial adapter with its id chip and the given further nodes (ROM bytes 0..6 from an ID
    // text read backwards, as the tree writes them).
    void SerialAdapter(int index, const char* id, std::vector<std::string> nodeIds) {
        SAdapterInfo& a = gTVS.g_TLNAdapters[index];
        std::strcpy(a.szId, id);
        // Adapter 0 gets port 3 and adapter 1 port 4, which is why the first root is expected to
        // show "COM   3".
        a.nPort = static_cast<std::int16_t>(3 + index);
        a.nIndex = index;
        // The array is given its full size at once, because pNodes will point into it; a later
        // resize would leave that pointer dangling.
        m_nodes[index].assign(SAdapterInfo::kNodes, SNodeInfo{});
        // The adapter's own chip becomes node 0. An adapter with one further node thus has two
        // nodes, and its root shows the value 2.
        nodeIds.insert(nodeIds.begin(), id);
        // Each byte b comes from the two characters at 2 * (6 - b). For "0000000001AB28", byte 0
        // is taken from position 12 and becomes 0x28, byte 1 from position 10 and becomes 0xAB,
        // byte 6 from position 0 and becomes 0. The family code at the end of the text therefore
        // lands in the first byte.
        for (std::size_t n = 0; n < nodeIds.size(); ++n)
            for (int b = 0; b < 7; ++b)
                m_nodes[index][n].abId[b] = static_cast<std::uint8_t>(
                    std::strtoul(nodeIds[n].substr(static_cast<std::size_t>(2 * (6 - b)), 2).c_str(), nullptr, 16));
        a.pNodes = m_nodes[index].data();
        a.nNodes = static_cast<std::int32_t>(nodeIds.size());
        // Taking the maximum keeps the count right whatever the order of the calls: setting up
        // adapter 0 after adapter 1 still leaves a count of 2.
        gTVS.nTLNAdapters = std::max(gTVS.nTLNAdapters, index + 1);
    }

    std::filesystem::path m_root;
    // The value is 08:00 UTC on a Monday. The clock stands still until a test sets it.
    CManualClock m_clock{1781510400}; // 2026-06-15
    // Log calls in the order they came, so the last entry is the latest one.
    std::vector<STreeLogLine> m_log;
    // Ports the build asked the fake server to open, successful or not. An empty list means that
    // no start was tried.
    std::vector<int> m_restarts;
    // Port the fake server runs on, 0 while it is stopped.
    int m_webPort = 0;
    // The one port the fake server fails on; -1 matches no port, so by default each start
    // succeeds.
    int m_refusedPort = -1;
    // Owns the node records that the adapters in gTVS point to, which is why it is a member and
    // not a local of SerialAdapter. It has room for adapter indexes 0 to 7.
    std::vector<SNodeInfo> m_nodes[8];
    std::unique_ptr<CTabulorixTree> m_tree;
    // Declared after m_tree, so it is also destroyed before the tree if TearDown did not run.
    std::unique_ptr<CDeviceTree> m_build;
    // Shared by the tests of one process; it only grows and numbers the segment prefixes.
    static inline int s_counter = 0;
};

// ReadBuildSettings is called without a build. Most values are chosen just outside what is
// accepted: 9 spark days fall back to 2, width 5 to 1, line format 0 to 17 and a slew of -1 to 10.
// WRITE1LOW is the counterpart, as its 3 is valid and has to survive.
TEST_F(DeviceTreeTest, BuildSettingsOutsideTheirRangesTakeTheDefaults) {
    const std::string app = GetRegKeyName(REG_APPLICATION);
    const std::string web = GetRegKeyName(CAT_WEBSERVER);
    Settings().SetValue(web, "WebSparkDays", "9");
    Settings().SetValue(web, "LineWidth", "5");
    Settings().SetValue(web, "LineFormat", "0");
    Settings().SetValue(app, "SLEW", "-1");
    Settings().SetValue(app, "WRITE1LOW", "3");
    Settings().SetValue(app, "GLCurrencySymbol", "20");
    // The name carries mask and view: "CR1_2" is the first collapse mask of view 2, stored as a
    // decimal number.
    Settings().SetValue(app, "CR1_2", "16");
    // View 3 has no stored mask, so this value must still be there after the settings are read.
    gTVS.g_ViewState[3].dwCollapsed1 = 0x40;
    CDeviceTree::ReadBuildSettings();
    EXPECT_EQ(gTVS.nWebSparkDays, 2);
    EXPECT_EQ(gTVS.nWebLineWidth, 1);
    EXPECT_EQ(gTVS.dwLineFormat, 17u);
    EXPECT_EQ(gTVS.nLogLevel, -1);
    EXPECT_EQ(gTVS.nGLTest, -1);
    EXPECT_EQ(gTVS.nGLCurrencySymbol, 128);
    // SLEW and WRITE1LOW are single settings that are copied into the state of the ports; the
    // first port, one in between and index 256 are checked. The sample offset has no stored value
    // and shows its default of 14.
    for (int port : {0, 7, 256}) {
        EXPECT_EQ(gTVS.g_DS2480State[port].nSlew, 10) << port;
        EXPECT_EQ(gTVS.g_DS2490State[port].nWrite1Low, 3) << port;
        EXPECT_EQ(gTVS.g_DS2490State[port].nSampleOffset, 14) << port;
    }
    EXPECT_EQ(gTVS.g_ViewState[2].dwCollapsed1, 16u);
    EXPECT_EQ(gTVS.g_ViewState[3].dwCollapsed1, 0x40u) << "a missing mask keeps the one in force";

    // The second pass takes 7 days and width 4, which lie inside the ranges; together with 9 and 5
    // above they fence in the upper limits.
    Settings().SetValue(web, "WebSparkDays", "7");
    Settings().SetValue(web, "LineWidth", "4");
    Settings().SetValue(app, "GLCurrencySymbol", "36");
    CDeviceTree::ReadBuildSettings();
    EXPECT_EQ(gTVS.nWebSparkDays, 7);
    EXPECT_EQ(gTVS.nWebLineWidth, 4);
    EXPECT_EQ(gTVS.nGLCurrencySymbol, 36);
}

TEST_F(DeviceTreeTest, WithoutAdapterOnePlaceholderRoot) {
    // Bit 0x1 asks for the offline groups. Without an adapter there is nothing to hang them on, so
    // the placeholder has to remain the only root.
    gTVS.dwCategories = 0x1; // offline groups asked for, but there is no adapter
    ASSERT_EQ(m_build->InitializeGrid(), 1);
    ASSERT_EQ(RootTexts(), std::vector<std::string>{"Tarvelin 0"});
    CTreeItem* root = m_tree->GetRoot(0);
    EXPECT_EQ(Cell(root, COL_NAME), "Nicht verfügbar");
    EXPECT_EQ(Cell(root, COL_GROUP), "Netzknoten");
    EXPECT_EQ(Cell(root, COL_LOCATION), "TarvelinNet");
    EXPECT_EQ(Cell(root, COL_ID), "1") << "the build counter";
    EXPECT_EQ(root->GetInfo()->m_nImage, 6);
    EXPECT_EQ(CTabulorixTree::GetChildCount(root), 0);
    EXPECT_TRUE(Logged("TK1", "Nodes found at......"));
    EXPECT_TRUE(Logged("APP", "Startfacts.........."));
    EXPECT_EQ(gTVS.nReInitRunning.load(), 0);
    // With no adapter the build leaves 2 read cycles; the test with adapters expects 0.
    EXPECT_EQ(gTVS.nReadCycles, 2);
}

TEST_F(DeviceTreeTest, ASecondBuildWhileOneRunsChangesNothing) {
    // Plays a build that is already running. The refused call must return 0 without counting
    // itself in nGridInits, and must leave the flag set, because clearing it belongs to the build
    // that runs.
    gTVS.nReInitRunning = 1;
    EXPECT_EQ(m_build->InitializeGrid(), 0);
    EXPECT_EQ(m_tree->GetRootCount(), 0);
    EXPECT_EQ(gTVS.nGridInits, 0);
    EXPECT_EQ(gTVS.nReInitRunning.load(), 1);
}

// Two serial adapters and one USB adapter share one numbering of offline groups: 1 and 2 belong to
// the serial ones, 3 to the USB one. Adapter 2 has no remembered nodes, so "Offline 2" is left out
// and the others keep their numbers.
TEST_F(DeviceTreeTest, AdapterRootsAndTheirOfflineGroups) {
    SerialAdapter(0, "AA000000000109", {"0000000001AB28"});
    SerialAdapter(1, "AA000000000209", {});
    // The USB adapter's own offline group continues the numbering after the serial adapters.
    std::strcpy(gTVS.g_USBAdapters[0].szId, "BB000000000181");
    // This port is shown as "USB   1" in the location cell.
    gTVS.g_USBAdapters[0].nPort = 1537;
    gTVS.nUSBAdapters = 1;
    // Keys of nodes seen before: one is on the bus now, one is offline on adapter 1; one of 13
    // characters and one whose family code is no hexadecimal number are no nodes.
    const std::string t = Base() + "\\Tarvelin\\";
    // The value "03" holds the name that the row later shows in COL_NAME. This node is also in
    // adapter 0's node list, so it must not turn up among the offline ones.
    Settings().SetValue(t + "AA000000000109\\0000000001AB28", "03", "Keller");
    Settings().SetValue(t + "AA000000000109\\000000000007FF", "03", "Alt"); // 0xFF: any other family
    Settings().SetValue(t + "AA000000000109\\0000000000710", "03", "x");
    Settings().SetValue(t + "AA000000000109\\0000000000071G", "03", "y");
    Settings().SetValue(t + "BB000000000181\\00000000C0FF1D", "03", "Zähler");
    gTVS.dwCategories = 0x1;
    ASSERT_EQ(m_build->InitializeGrid(), 1);
    // The expected order is the order by text, not the order of insertion: the offline groups
    // stand before the adapters, and "Tarvelin A" for the USB adapter follows the numbered ones.
    EXPECT_EQ(RootTexts(),
              (std::vector<std::string>{"Offline 1", "Offline 3", "Tarvelin 1", "Tarvelin 2", "Tarvelin A"}));
    CTreeItem* first = RootNamed("Tarvelin 1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Cell(first, COL_LOCATION), "COM   3");
    EXPECT_EQ(Cell(first, COL_VALUE), "2");
    EXPECT_EQ(Cell(first, COL_GROUP), "Ist-Werte");
    EXPECT_EQ(first->GetInfo()->m_nImage, 5);
    EXPECT_EQ(CTabulorixTree::GetChildCount(first), 2);
    EXPECT_EQ(Cell(RootNamed("Tarvelin A"), COL_LOCATION), "USB   1");

    CTreeItem* off1 = RootNamed("Offline 1");
    EXPECT_EQ(Cell(off1, COL_VALUE), "1");
    EXPECT_EQ(Cell(off1, COL_ID), "AA000000000109");
    EXPECT_EQ(Cell(off1, COL_LOCATION), "TarvelinNet 1");
    // Image 21 marks a group that has rows; the delete test expects 22 once the last row is gone.
    EXPECT_EQ(off1->GetInfo()->m_nImage, 21);
    ASSERT_EQ(CTabulorixTree::GetChildCount(off1), 1);
    EXPECT_EQ(Cell(off1->m_Children.front().get(), COL_NAME), "Alt");
    CTreeItem* off3 = RootNamed("Offline 3");
    ASSERT_NE(off3, nullptr);
    EXPECT_EQ(Cell(off3, COL_LOCATION), "TarvelinNet 1");
    ASSERT_EQ(CTabulorixTree::GetChildCount(off3), 1);
    EXPECT_EQ(Cell(off3->m_Children.front().get(), COL_NAME), "Zähler") << "the counter's offline row";
    EXPECT_TRUE(Logged("OFF", "Offline Node........"));
    EXPECT_TRUE(Logged("TK1", "Offline Nodes at...."));
    EXPECT_EQ(gTVS.nReadCycles, 0);
}

TEST_F(DeviceTreeTest, OfflineNodesStopAtThirtyTwo) {
    SerialAdapter(0, "AA000000000109", {});
    // Forty keys are eight more than the limit. Each ID is twelve hexadecimal digits and the
    // family code 28, so the first one is "00000000000128" with 14 characters, the length a node
    // key must have.
    for (int i = 0; i < 40; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "%012X28", i + 1);
        Settings().SetValue(Base() + "\\Tarvelin\\AA000000000109\\" + id, "03", "n");
    }
    // The inserter is called directly, without a build, and its result is the number of nodes it
    // took.
    EXPECT_EQ(m_build->InsertOfflineNodes(ADAPTER_SERIAL, nullptr, 0), 32);
}

TEST_F(DeviceTreeTest, WebserverPortAndItsStart) {
    struct Case {
        const char* port; // nullptr: no value
        bool otherInstance;
        int refused;
        std::vector<int> restarts;
        const char* name;
    };
    // Without a setting the server is started on 80. Port 79 is not accepted, so no start is
    // tried. With another instance running, 8080 moves to 8082. A refused 8080 is tried once, not
    // retried on another port, and the root then says that the server is not started.
    const Case cases[] = {
        {nullptr, false, -1, {80}, nullptr},
        {"79", false, -1, {}, "Nicht gestartet"},
        {"8080", true, -1, {8082}, nullptr},
        {"8080", false, 8080, {8080}, "Nicht gestartet"},
    };
    for (const Case& c : cases) {
        // Each case needs fresh globals, settings and shared segments, so the fixture is set up
        // and torn down by hand around it.
        SetUp();
        // SetUp does not touch the records of the fake server, so the ports of the case before
        // have to be cleared here.
        m_restarts.clear();
        m_webPort = 0;
        if (c.port)
            Settings().SetValue(GetRegKeyName(CAT_WEBSERVER), "TLN-PORT", c.port);
        // Has to come after SetUp, which resets gTVS.
        gTVS.bOtherInstance = c.otherInstance;
        m_refusedPort = c.refused;
        gTVS.dwCategories = 0x20;
        ASSERT_EQ(m_build->InitializeGrid(), 1);
        EXPECT_EQ(m_restarts, c.restarts) << (c.port ? c.port : "none");
        CTreeItem* root = RootNamed("Webserver");
        ASSERT_NE(root, nullptr);
        // Six rows without a network branch, because the empty system folder has no adapters; the
        // network test with its fake files expects seven.
        EXPECT_EQ(CTabulorixTree::GetChildCount(root), 6);
        EXPECT_EQ(Cell(root, COL_GROUP), "Intra-/Internet");
        if (c.name) {
            EXPECT_EQ(Cell(root, COL_NAME), c.name);
            // The fact bit follows the server: set when it runs on a port, clear when it was not
            // tried or was refused.
            EXPECT_FALSE(HasFact(0x1));
        } else {
            EXPECT_NE(Cell(root, COL_NAME), "Nicht gestartet");
            EXPECT_TRUE(HasFact(0x1));
        }
        TearDown();
    }
    // The loop ended with TearDown, and gtest will call TearDown once more after the body; this
    // gives it a complete fixture to take apart.
    SetUp();
}

// LogPorts is called by itself. It has two effects to check: one log line for each port found, in
// port order with the port as the number, and the categories it opens in the views.
TEST_F(DeviceTreeTest, PortLogCountsKindsAndExpandsTheirCategories) {
    gTVS.aPortInfo[4].PortType = PORT_S0;
    gTVS.aPortInfo[9].PortType = PORT_MODBUS_INI;
    gTVS.aPortInfo[11].PortType = PORT_MODBUS_OWN;
    gTVS.aPortInfo[12].PortType = PORT_RS485;
    // All bits set means that each category is collapsed in all nine views, so a cleared bit can
    // only come from LogPorts.
    for (int v = 0; v < 9; ++v)
        gTVS.g_ViewState[v].dwCollapsed1 = gTVS.g_ViewState[v].dwCollapsed2 = 0xFFFFFFFF;
    CDeviceTree::LogPorts();
    std::vector<std::string> lines;
    for (const STreeLogLine& l : m_log)
        lines.push_back(l.category + "|" + l.label + "|" + l.text + "|" + std::to_string(l.number));
    // The text is a running count. The RS485 port shows 2 although it is the only one of its kind
    // here, so its count goes on from a kind before it, while S0 and the two Modbus kinds each
    // start at 1.
    EXPECT_EQ(lines, (std::vector<std::string>{"APP|S0-Adapter..........|1|4", "APP|UniModbus-Adapter......|1|9",
                                               "APP|Modbus-Adapter......|1|11", "APP|RS485-Adapter.......|2|12"}));
    // Category c sits at bit c + 1 of the two masks taken as one: category 30 is bit 31 of the
    // first mask, and categories 32 and 33 are bits 1 and 2 of the second.
    EXPECT_EQ(gTVS.g_ViewState[0].dwCollapsed1, 0xFFFFFFFF & ~(1u << 31)) << "category 30";
    EXPECT_EQ(gTVS.g_ViewState[4].dwCollapsed2, 0xFFFFFFFF & ~(1u << 1) & ~(1u << 2)) << "categories 32 and 33";
    EXPECT_EQ(gTVS.g_ViewState[5].dwCollapsed1, 0xFFFFFFFF) << "views above 4 keep their masks";
}

// A Modbus port expands category 32 in the build only while the view has no stored mask: a
// category the user collapsed (stored "CR2_2") stays collapsed after F9.
TEST_F(DeviceTreeTest, StoredCollapseMasksWinOverThePortLog) {
    gTVS.aPortInfo[11].PortType = PORT_MODBUS_OWN;
    // The view whose masks are checked; the key "CR2_2" below is the second mask of this same
    // view.
    gTVS.nViewType = 2;
    gTVS.g_ViewState[2].dwCollapsed2 = 0x2; // category 32, in force but not stored
    ASSERT_EQ(m_build->InitializeGrid(), 1);
    EXPECT_EQ(gTVS.g_ViewState[2].dwCollapsed2, 0u) << "the port found expands its category";

    // The stored 2 has bit 1 set, which is category 32. The second build finds the same Modbus
    // port again, yet the mask has to end at 0x2 instead of being cleared to 0 as before.
    Settings().SetValue(GetRegKeyName(REG_APPLICATION), "CR2_2", "2");
    ASSERT_EQ(m_build->InitializeGrid(), 1);
    EXPECT_EQ(gTVS.g_ViewState[2].dwCollapsed2, 0x2u);
}

// Every build reads the value items of the described serial devices again: an edited
// description counts from the next F9, and the Serials row takes the new unit.
TEST_F(DeviceTreeTest, EveryBuildReloadsTheValueItemsOfSerialDevices) {
    constexpr int kPort = 9;
    // Opening an output stream creates a file but no folder, so the folder has to exist before the
    // description is written.
    std::filesystem::create_directories(m_root / "Config");
    std::snprintf(gTVS.aPortInfo[kPort].szSerial, sizeof gTVS.aPortInfo[kPort].szSerial, "FTAB12CD");
    // The record starts with the very values that count as defaults. The first build must replace
    // them by those of the file, and the second must bring them back, so a build that reads
    // nothing fails at the first check.
    SSerialDevice& device = gTVS.g_SerialDevices[0];
    device.nPort = kPort;
    device.nNewLine = 6;
    device.nKalman = 1;
    std::strcpy(device.szValForm, "%*4c%f");
    std::strcpy(device.szValUnit, "bIps");
    gTVS.nSerialDevices = 1;
    // The stream is a temporary that is closed at the end of the statement, so the text is on disk
    // before the build reads it.
    std::ofstream(SerialDeviceIniPath(kPort, 0))
        << "[Device]\nAdaptorType=17\nValForm1=V=%f\nValUnit1=mbar\nNewLine1=10\nKalman1=0\n";

    ASSERT_EQ(m_build->InitializeGrid(), 1);
    EXPECT_STREQ(device.szValForm, "V=%f");
    EXPECT_STREQ(device.szValUnit, "mbar");
    EXPECT_EQ(device.nNewLine, 10);
    EXPECT_EQ(device.nKalman, 0);
    // The root's name comes from the string table, so the lookup takes the same entry instead of a
    // literal.
    CTreeItem* root = RootNamed(Str(22551));
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(CTabulorixTree::GetChildCount(root), 1);
    EXPECT_EQ(Cell(root->m_Children.front().get(), COL_UNIT), "mbar");

    // A description without the items gives their defaults at the next build.
    std::ofstream(SerialDeviceIniPath(kPort, 0)) << "[Device]\nAdaptorType=17\n";
    // Rewriting the file cut away the four items. The build has to set them back to their defaults
    // and must not leave "V=%f", "mbar", 10 and 0 from the build before.
    ASSERT_EQ(m_build->InitializeGrid(), 1);
    EXPECT_STREQ(device.szValForm, "%*4c%f");
    EXPECT_STREQ(device.szValUnit, "bIps");
    EXPECT_EQ(device.nNewLine, 6);
    EXPECT_EQ(device.nKalman, 1);
}

// Units a row key kept from an earlier run: a quantity with other units shows the kept one among
// its choices; a humidity shows "%" and offers nothing, so that no unit can convert it.
TEST_F(DeviceTreeTest, WeatherRowsShowKeptUnitsOnlyWhereTheyApply) {
    struct Case {
        const char* id;
        const char* kept; // the row key's unit, nullptr: none
        const char* shown;
        std::vector<std::string> choices;
    };
    const std::vector<std::string> temperatures = {"°C", "°F", "°R", "K"};
    // The same kept unit "°F" is honoured for a temperature and ignored for a humidity; the case
    // without a kept unit shows that "%" does not depend on the key.
    const Case cases[] = {
        {"000000008004F8", "°F", "°F", temperatures}, // outdoor temperature
        {"000000008005F8", "°F", "%", {}},            // outdoor humidity
        {"000000008005F8", "K", "%", {}},
        {"000000008005F8", nullptr, "%", {}},
        {"000000008002F8", "°C", "%", {}},                           // indoor humidity
        {"000000008007F8", "inHg", "inHg", {"hPa", "mmHg", "inHg"}}, // pressure
    };
    for (const Case& c : cases) {
        // A new store drops the unit that the case before wrote. The tree needs no such step, as
        // the next build makes its rows again.
        SetSettingsStore(CreateMemorySettingsStore());
        if (c.kept)
            Settings().SetValue(Base() + "\\WEATHER-I/O\\" + c.id, "07", c.kept);
        gTVS.nWeatherStations = 1;
        ASSERT_EQ(m_build->InitializeGrid(), 1);
        CTreeItem* root = RootNamed("WEATHER-I/O");
        ASSERT_NE(root, nullptr);
        CTreeItem* row = nullptr;
        // The row is looked up by its ID, so the test does not depend on its place under the root.
        for (const auto& child : root->m_Children)
            if (Cell(child.get(), COL_ID) == c.id)
                row = child.get();
        ASSERT_NE(row, nullptr) << c.id;
        EXPECT_EQ(Cell(row, COL_UNIT), c.shown) << c.id << " " << (c.kept ? c.kept : "-");
        std::vector<std::string> choices;
        // GetColumnList counts columns from 0 like GetSubItem, so the code is lowered by one,
        // while GetHeaderText below takes the column code itself.
        row->GetInfo()->GetColumnList(COL_UNIT - 1, choices);
        EXPECT_EQ(choices, c.choices) << c.id;
        // Today's day file names the unit the row shows.
        std::string stored;
        ASSERT_NE(row->GetInfo()->m_pStorage, nullptr);
        row->GetInfo()->m_pStorage->GetHeaderText(KIND_NONE, 0, COL_UNIT, stored);
        EXPECT_EQ(stored, c.shown) << c.id;
    }
}

TEST_F(DeviceTreeTest, WeatherRootHasThirteenOrFifteenRows) {
    // One station is enough for the root; the test sets no category bit for it.
    gTVS.nWeatherStations = 1;
    ASSERT_EQ(m_build->InitializeGrid(), 1);
    CTreeItem* root = RootNamed("WEATHER-I/O");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(CTabulorixTree::GetChildCount(root), 13) << "a station whose record size is not known yet";
    EXPECT_EQ(Cell(root, COL_NAME), "Wetterstation");
}

// Covers both ways to delete, by a channel row and by the device row itself. The two offline
// devices are a converter with five channel keys and a counter with one, and the adapter holds one
// further node that is on the bus.
TEST_F(DeviceTreeTest, DeleteTakesTheOfflineDeviceWithAllItsKeys) {
    SerialAdapter(0, "AA000000000109", {"0000000001AB28"});
    const std::string adapterKey = Base() + "\\Tarvelin\\AA000000000109";
    const std::string dev = adapterKey + "\\0000000002CD20";
    // Channel 7 is there to show that the delete takes all keys below the device and not a fixed
    // list of channels.
    for (const char* channel : {"1", "2", "3", "4", "7"})
        Settings().SetValue(dev + "\\" + channel, "03", "Kanal");
    Settings().SetValue(dev, "03", "Wandler");
    const std::string counter = adapterKey + "\\0000000003EF1D";
    Settings().SetValue(counter, "03", "Zähler");
    Settings().SetValue(counter + "\\1", "03", "Stand");
    gTVS.dwCategories = 0x1;
    ASSERT_EQ(m_build->InitializeGrid(), 1);
    CTreeItem* offline = RootNamed("Offline 1");
    ASSERT_NE(offline, nullptr);
    ASSERT_EQ(CTabulorixTree::GetChildCount(offline), 2);
    // The second child is the node given to SerialAdapter, after the adapter's own chip. The call
    // must return 0.
    EXPECT_EQ(m_build->DeleteDeviceRow(RootNamed("Tarvelin 1")->m_Children[1].get()), 0) << "a device on the bus";

    // The counter's channel row stands for its device: both rows and every key go.
    CTreeItem* counterRow = nullptr;
    // Sub item 0 is the ID. The search avoids relying on the order in which the settings store
    // lists its keys.
    for (const auto& child : offline->m_Children)
        if (child->GetInfo()->GetSubItem(0) == "0000000003EF1D")
            counterRow = child.get();
    ASSERT_NE(counterRow, nullptr);
    ASSERT_EQ(CTabulorixTree::GetChildCount(counterRow), 1);
    // Deleting frees the counter's row and its channel row, so counterRow must not be used after
    // this call.
    EXPECT_EQ(m_build->DeleteDeviceRow(counterRow->m_Children.front().get()), 1);
    EXPECT_FALSE(Settings().KeyExists(counter));
    // The group's value follows its number of devices, here from 2 down to 1.
    EXPECT_EQ(Cell(offline, COL_VALUE), "1");

    // A converter's channel keys, also one the inserters never name, go with it.
    EXPECT_EQ(m_build->DeleteDeviceRow(offline->m_Children.front().get()), 1);
    EXPECT_FALSE(Settings().KeyExists(dev + "\\7"));
    EXPECT_FALSE(Settings().KeyExists(dev));
    // Only the device's own keys may go; the adapter key above them has to stay.
    EXPECT_TRUE(Settings().KeyExists(adapterKey));
    // An empty group is not removed. It stays as a root with the value 0 and changes to the image
    // for empty groups.
    EXPECT_EQ(Cell(offline, COL_VALUE), "0");
    EXPECT_EQ(offline->GetInfo()->m_nImage, 22);
    EXPECT_TRUE(Logged("DEL", "DeleteItem.........."));
}

TEST_F(DeviceTreeTest, KalendroDeleteAndInsertKeys) {
    // Bit 0x4 asks for the Kalendro root.
    gTVS.dwCategories = 0x4;
    ASSERT_EQ(m_build->InitializeGrid(), 1);
    CTreeItem* root = RootNamed("Kalendro");
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(CTabulorixTree::GetChildCount(root), 8);
    // The row is looked up afresh for each call, because a delete frees rows and would leave a
    // kept pointer dangling. Row texts count from 1 while IDs count from 0, so "06" is the row
    // with the ID "050000000000A1".
    auto row = [&](const char* text) -> CTreeItem* {
        for (const auto& child : root->m_Children)
            if (child->GetInfo()->m_strText == text)
                return child.get();
        return nullptr;
    };
    EXPECT_EQ(m_build->DeleteDeviceRow(row("05")), 0) << "the first five rows stay";
    EXPECT_EQ(m_build->DeleteDeviceRow(row("06")), 1);
    EXPECT_FALSE(Settings().KeyExists(Base() + "\\Kalendro\\050000000000A1"));
    EXPECT_EQ(m_build->InsertKalendroEntry(row("03")), -1) << "no second moon";
    EXPECT_EQ(m_build->InsertKalendroEntry(row("05")), 8);
    // The delete left seven rows, and the insert makes it eight again.
    EXPECT_EQ(Cell(root, COL_VALUE), "8");
}

// The sentence kinds a receiver has decoded choose its rows: GGA gives the eight position rows,
// MWV alone the three wind rows. Receiver 1 has both, which shows the precedence.
TEST_F(DeviceTreeTest, PositionRootsByTheSentencesTheirReceiversDecoded) {
    const std::string base = Base();
    // "CB0" holds the flags of the root. Receiver 2 stores 9, but 6 is expected on both roots,
    // while the colour under "22" does come from receiver 2's own key.
    Settings().SetValue(base + "\\Position 1", "CB0", "6");
    Settings().SetValue(base + "\\Position 2", "CB0", "9");
    Settings().SetValue(base + "\\Position 2", "22", "123456");
    gTVS.nGpsDevices = 2;
    gTVS.aGpsInfo[0].nPort = 5;
    gTVS.aGpsInfo[1].nPort = 6;
    gTVS.aGpsInfo[0].dwSentenceKinds = GPS_KIND_GGA | GPS_KIND_MWV;
    gTVS.aGpsInfo[1].dwSentenceKinds = GPS_KIND_MWV;
    ASSERT_EQ(m_build->InitializeGrid(), 1);
    CTreeItem* first = RootNamed("Position 1");
    CTreeItem* second = RootNamed("Position 2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(CTabulorixTree::GetChildCount(first), 8) << "position rows win over wind rows";
    EXPECT_EQ(Cell(first->m_Children[2].get(), COL_SCALE_START), "0") << "altitude scale with a receiver";
    EXPECT_EQ(CTabulorixTree::GetChildCount(second), 3);
    // An ID has 14 characters, so this compares the last six and leaves out the part in front.
    EXPECT_EQ(Cell(second->m_Children[0].get(), COL_ID).substr(8), "1000F8");
    EXPECT_EQ(second->GetInfo()->m_nFlags, 6u) << "every receiver's flags come from Position 1";
    EXPECT_EQ(Cell(second, COL_SERIES_COLOR), "123456");
    EXPECT_EQ(Cell(second, COL_LOCATION), "COM   6");
    EXPECT_EQ(Cell(first, COL_NAME), "NMEA-Gerät");
    EXPECT_TRUE(Settings().KeyExists(base + "\\Position 2\\" + Cell(second->m_Children[0].get(), COL_ID)));
}

TEST_F(DeviceTreeTest, SecondReceiverKeepsEveryPositionRowInItsOwnFolder) {
    const std::string base = Base();
    gTVS.nGpsDevices = 2;
    // Both receivers deliver position sentences, so both roots have the same eight rows and could
    // mix up their keys.
    for (int r = 0; r < 2; ++r) {
        gTVS.aGpsInfo[r].nPort = 5 + r;
        gTVS.aGpsInfo[r].dwSentenceKinds = GPS_KIND_GGA;
    }
    ASSERT_EQ(m_build->InitializeGrid(), 1);
    CTreeItem* second = RootNamed("Position 2");
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(CTabulorixTree::GetChildCount(second), 8);
    EXPECT_EQ(Cell(second->m_Children[3].get(), COL_ID).substr(12), "F3") << "the height above the geoid";
    // Checks each row, since a single one that wrote into the folder of "Position 1" would
    // overwrite a setting of the first receiver.
    for (const auto& row : second->m_Children) {
        const std::string id = Cell(row.get(), COL_ID);
        EXPECT_TRUE(Settings().KeyExists(base + "\\Position 2\\" + id)) << id;
    }
}

// The inserter is called three times with different conditions: no wind kind gives eight rows, the
// wind speed kind gives three, and the option for the built-in day profile lowers the eight to
// seven.
TEST_F(DeviceTreeTest, StoredDayPositionRootChoosesItsRowsByTheFiles) {
    const std::string day = (m_root / "Data" / "20260614").string() + "/";
    std::filesystem::create_directories(day);
    // A shown period of 1 puts the tree into the view of a stored day, as the other stored-day
    // tests do.
    m_tree->m_nShownPeriod = 1;
    // InitializeGrid is not used here, so the columns have to be set up before a root is inserted
    // by hand.
    m_build->InitColumns();
    CTreeItem* positions = m_build->InsertPositionRoot(day.c_str(), 0, KIND_NONE);
    ASSERT_NE(positions, nullptr);
    EXPECT_EQ(CTabulorixTree::GetChildCount(positions), 8) << "no receiver decoded anything today";
    // The live case with a receiver expects 0 in the same cell.
    EXPECT_EQ(Cell(positions->m_Children[2].get(), COL_SCALE_START), "350")
        << "no receiver found since the start: the altitude scale starts at 350";
    EXPECT_EQ(Cell(positions, COL_NAME), "Nicht verfügbar");
    EXPECT_EQ(Cell(positions, COL_LOCATION), "NMEA-Gerät");
    CTreeItem* wind = m_build->InsertPositionRoot(day.c_str(), 1, KIND_NMEA_WIND_SPEED);
    EXPECT_EQ(CTabulorixTree::GetChildCount(wind), 3);
    SetOption(OPT_BUILTIN_DAY_PROFILE);
    CTreeItem* seven = m_build->InsertPositionRoot(day.c_str(), 2, KIND_NONE);
    EXPECT_EQ(CTabulorixTree::GetChildCount(seven), 7);
    EXPECT_EQ(seven->m_Children.back()->GetInfo()->m_strText, "07");
}

TEST_F(DeviceTreeTest, StoredDayAdapterRootTakesUpToThirtyTwoNodeFiles) {
    const std::filesystem::path day = m_root / "Data" / "20260614";
    const std::filesystem::path adapter = day / "AA000000000109";
    std::filesystem::create_directories(adapter);
    // Forty nodes with two channel files each make 80 files. The limit counts nodes, so 32 rows
    // are expected, not 16.
    for (int i = 0; i < 40; ++i)
        for (int channel : {0, 1}) {
            char name[32];
            std::snprintf(name, sizeof name, "%012X28_%d.TLN", i + 1, channel);
            std::ofstream(adapter / name) << "";
        }
    // On a POSIX system the backslash is an ordinary character, so this is one odd file name in
    // the adapter folder. Like the next name it has 14 characters before the underscore that are
    // not all hexadecimal digits, and neither may become a row.
    std::ofstream(adapter / "..\\evil_____28_0.TLN") << "";
    std::ofstream(adapter / "ZZ0000000000AB_0.TLN") << "";
    // The live adapter has a different ID from the stored one. Showing the stored day must not
    // write that ID into the live record, which is checked at the end.
    std::strcpy(gTVS.g_TLNAdapters[0].szId, "BB000000000209"); // the live adapter
    m_tree->m_nShownPeriod = 1;
    m_build->InitColumns();
    const std::string folder = day.string() + "/";
    CTreeItem* root = m_build->InsertStoredAdapterRoot(ADAPTER_SERIAL, folder.c_str(), "AA000000000109", 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(CTabulorixTree::GetChildCount(root), 32);
    EXPECT_EQ(Cell(root, COL_VALUE), "32");
    EXPECT_EQ(Cell(root, COL_LOCATION), "COM");
    // Hexadecimal 20 is 32, so the last row is the 32nd node and the other names took no place in
    // front of it.
    EXPECT_EQ(Cell(root->m_Children[31].get(), COL_ID), "00000000002028");
    EXPECT_EQ(root->m_Children[31]->GetInfo()->m_strText, "32");
    EXPECT_STREQ(gTVS.g_TLNAdapters[0].szId, "BB000000000209") << "the live adapter keeps its id";
    EXPECT_FALSE(Settings().KeyExists(Base() + "\\Tarvelin\\AA000000000109")) << "a stored day writes no settings";
}

// Kalendro: the root's rows, the timers' defaults and starts, and entries the user added.
class KalendroTest : public DeviceTreeTest {
protected:
    // The services are read back, extended and set again, so the web server fakes of the base
    // fixture stay in force. The columns are set up as well, because these tests insert the root
    // without a build.
    void SetUp() override {
        DeviceTreeTest::SetUp();
        SGridLiveServices services = GridLiveServices();
        // The timer texts as numbers: what the value services parse (here only the forms used).
        services.ParseTimerText = [](int type, const std::string& text) {
            // "23:59" gives 23 + 59 / 60, the hours of the day as a fraction.
            if (type == KIND_TIMER_DAILY)
                return std::stoi(text.substr(0, 2)) + std::stoi(text.substr(3, 2)) / 60.0;
            // "15.03.2024 12:00" gives its day number plus 0.5. The minutes are not read, so a
            // test may use only full hours here.
            if (type == KIND_TIMER_YEARLY) // "DD.MM.YYYY hh:mm" as a serial day
                return DayNumberOf(text) + std::stoi(text.substr(11, 2)) / 24.0;
            return 0.0;
        };
        SetGridLiveServices(services);
        m_build->InitColumns();
    }
    // Cuts day, month and year from the fixed places 0, 3 and 6 of "DD.MM.YYYY". The constant only
    // moves the zero of the count, so differences between two days are not affected.
    static double DayNumberOf(const std::string& text) {
        return DayNumber(std::stoi(text.substr(6, 4)), std::stoi(text.substr(3, 2)), std::stoi(text.substr(0, 2))) -
               2415019.0;
    }
    CTreeItem* Child(CTreeItem* root, int i) { return root->m_Children[static_cast<std::size_t>(i)].get(); }
};

// The date is picked so that the calendar shows: February has 29 days and the year 366. In the
// cells checked, the range is a thousand times the length, so 24 hours give 24000, 29 days 29000
// and 366 days 366000.
TEST_F(KalendroTest, RootHasEightRowsAndTheTimerDefaults) {
    m_clock.Set(1708430400); // Tuesday 2024-02-20 12:00 UTC, calendar week 8, a leap year
    CTreeItem* root = m_build->InsertKalendroRoot(nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetInfo()->m_strText, "Kalendro");
    ASSERT_EQ(CTabulorixTree::GetChildCount(root), 8);
    EXPECT_EQ(Cell(root, COL_BAR), "Di, KW08");
    EXPECT_EQ(Cell(root, COL_GROUP), "Termine");

    // Child 4 is the row with the text "05", and its ID begins with the index 04.
    CTreeItem* day = Child(root, 4);
    EXPECT_EQ(Cell(day, COL_ID), "040000000000A0");
    EXPECT_EQ(Cell(day, COL_UNIT), "h");
    EXPECT_EQ(Cell(day, COL_SCALE_END), "24");
    EXPECT_EQ(Cell(day, COL_RANGE), "24000");
    EXPECT_EQ(Cell(day, COL_LOWER_LIMIT), "00:00");
    EXPECT_EQ(Cell(day, COL_UPPER_LIMIT), "23:59");
    EXPECT_EQ(Cell(day, COL_UPPER_ACTION), "SET Zählerstand*=0;SET Niederschlag=0");
    CTreeItem* week = Child(root, 5);
    EXPECT_EQ(Cell(week, COL_LOWER_LIMIT), "Mo, 00:00");
    EXPECT_EQ(Cell(week, COL_UPPER_LIMIT), "So, 23:59");
    EXPECT_EQ(Cell(week, COL_UPPER_ACTION), "");
    CTreeItem* month = Child(root, 6);
    EXPECT_EQ(Cell(month, COL_END_VALUE), "29");
    EXPECT_EQ(Cell(month, COL_RANGE), "29000");
    CTreeItem* year = Child(root, 7);
    EXPECT_EQ(Cell(year, COL_LOWER_LIMIT), "01.01.2024 00:00") << "a time cell keeps its zeros";
    EXPECT_EQ(Cell(year, COL_RANGE), "366000");
    // The upper limit "23:59" went through the timer parser set in SetUp.
    EXPECT_DOUBLE_EQ(gTVS.aKalendroNodes[4].adTimer[1], 23 + 59 / 60.0);
    // The minimum starts at the largest 32-bit integer, so the first real value will be below it.
    EXPECT_EQ(gTVS.aKalendroNodes[4].Min(0), 2147483647.0);
}

TEST_F(KalendroTest, YearTimerStartIsTheDayOfTheYear) {
    m_clock.Set(1713441600); // 2024-04-18
    // The value "14" is the start of the year timer, taken here from the settings instead of the
    // default of 1 January.
    Settings().SetValue(Base() + "\\Kalendro\\070000000000A3", "14", "15.03.2024 12:00");
    CTreeItem* root = m_build->InsertKalendroRoot(nullptr);
    ASSERT_NE(root, nullptr);
    // 15 March is the 75th day of a leap year (31 + 29 + 15), so 74 full days have passed since 1
    // January, and noon adds the half.
    EXPECT_NEAR(gTVS.aKalendroNodes[7].adTimer[0], 74.5, 1e-9);
    m_clock.Set(1712448000); // 2024-04-07: April has 30 days
    CTreeItem* april = m_build->InsertKalendroNode(nullptr, root, 9, KIND_TIMER_MONTHLY);
    EXPECT_EQ(Cell(april, COL_RANGE), "30000");
}

// An entry's index lives in its row and in its settings key. The root itself uses 0 to 7, so added
// entries start at 8, and the sixteen records end at 15.
TEST_F(KalendroTest, AddedEntriesTakeTheLowestFreeIndexAndComeBack) {
    CTreeItem* root = m_build->InsertKalendroRoot(nullptr);
    EXPECT_EQ(m_build->AddKalendroEntry(root, KIND_TIMER_DAILY), 8);
    EXPECT_EQ(m_build->AddKalendroEntry(root, KIND_TIDE), 9);
    EXPECT_EQ(m_build->AddKalendroEntry(root, KIND_TIMER_WEEKLY), 10);
    EXPECT_EQ(m_build->AddKalendroEntry(root, KIND_MOON_PHASE), -1) << "not an entry the user adds";
    // A deleted entry's index is free again; its row and key are gone.
    Settings().DeleteKey(Base() + "\\Kalendro\\090000000000AD");
    // The key is already deleted; now the row goes too. The pointer is dead after DeleteItem.
    CTreeItem* tide = Child(root, 9);
    m_tree->DeleteItem(tide, -1);
    // Index 9 is filled again although 10 is taken, so the new entry does not simply go to the
    // end.
    EXPECT_EQ(m_build->AddKalendroEntry(root, KIND_TIMER_YEARLY), 9);
    // Eleven rows are there, and five more use the indexes 11 to 15.
    for (int i = 0; i < 5; ++i)
        m_build->AddKalendroEntry(root, KIND_TIMER_DAILY);
    EXPECT_EQ(CTabulorixTree::GetChildCount(root), 16);
    EXPECT_EQ(m_build->AddKalendroEntry(root, KIND_TIMER_DAILY), -1) << "the sixteen records are taken";

    // The next build brings every added entry back, under its own ID.
    m_tree->DeleteAll();
    CTreeItem* again = m_build->InsertKalendroRoot(nullptr);
    ASSERT_EQ(CTabulorixTree::GetChildCount(again), 16);
    // The reused index comes back as the yearly timer with A3 and not as the deleted tide with AD.
    // The row after it shows that the index is written in hexadecimal, 10 as 0A.
    EXPECT_EQ(Cell(Child(again, 9), COL_ID), "090000000000A3");
    EXPECT_EQ(Cell(Child(again, 10), COL_ID), "0A0000000000A1");
}

// The Info root over a folder of system files: which rows a machine gets, the drives with their
// units, names and IDs.
class InfoRootTest : public DeviceTreeTest {
protected:
    // Builds a small system folder and points the program at it; this must follow the base SetUp,
    // which creates m_root and sets the root to an empty folder.
    void SetUp() override {
        DeviceTreeTest::SetUp();
        m_sys = m_root / "sys-root";
        // The mount list holds the cases to be told apart: the root volume is not on the first
        // line, sda2 is mounted a second time at a path with an escaped space, and proc, tmpfs, a
        // loop image and a CD must not count as drives.
        Write("proc/self/mounts", "/dev/sda1 /boot/efi vfat rw 0 0\n"
                                  "/dev/sda2 / ext4 rw,relatime 0 0\n"
                                  "proc /proc proc rw 0 0\n"
                                  "tmpfs /run tmpfs rw 0 0\n"
                                  "/dev/loop0 /snap/core squashfs ro 0 0\n"
                                  "/dev/sda2 /srv/bound\\040dir ext4 rw 0 0\n"
                                  "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
                                  "server:/export /mnt/nfs nfs4 rw 0 0\n");
        // The links lead to device names that do not exist in the folder; a symbolic link can be
        // made without its target, and the name in it is enough to tie the UUID to a mounted
        // device.
        Link("dev/disk/by-uuid/1234abcd-0000-4000-8000-000000000000", "../../sda2");
        Link("dev/disk/by-uuid/ABCD-1234", "../../sda1");
        Link("dev/disk/by-label/EFI\\x20SYS", "../../sda1");
        Write("sys/class/power_supply/BAT0/type", "Battery\n");
        Write("sys/class/power_supply/AC/type", "Mains\n");
        // Two sound devices are listed, but only the first line offers capture, so the count of
        // capture devices has to be 1.
        Write("proc/asound/pcm", "00-00: ALC3246 Analog : ALC3246 Analog : playback 1 : capture 1\n"
                                 "00-03: HDMI 0 : HDMI 0 : playback 1\n");
        SetSystemFilesRoot(m_sys.string());
        // Fixed sizes for the drives, so that the units and scales can be calculated by hand
        // below.
        SetDiskSpaceQuery([](const std::string& path, std::uint64_t& freeBytes, std::uint64_t& totalBytes) {
            freeBytes = 1000000000ull;
            totalBytes = path == "/" ? 500000000000ull : path == "/boot/efi" ? 32000000000ull : 2000000000ull;
            return true;
        });
        gTVS.nOSClass = 10;
        // A level of -1 stands for no sound level; with 12 the machine gets a sound row.
        g_nSoundLevel = 12;
        m_build->InitColumns();
    }
    // The sound level and the disk query are put back here because the base class does not know
    // them. The base TearDown comes last, as it deletes the folder with the system files.
    void TearDown() override {
        SetDiskSpaceQuery(nullptr);
        SetSystemFilesRoot("/");
        g_nSoundLevel = -1;
        DeviceTreeTest::TearDown();
    }
    // Creates the folders above the file, and an existing file is replaced.
    void Write(const std::string& relative, const std::string& text) {
        const std::filesystem::path p = m_sys / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // The target is stored as given and is not checked. A link that is already there makes
    // create_symlink throw, so each name may be used once per test.
    void Link(const std::string& relative, const std::string& target) {
        const std::filesystem::path p = m_sys / relative;
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::create_symlink(target, p);
    }
    // Returns the IDs in row order, so an index in this list is also the index of the child.
    std::vector<std::string> Ids(CTreeItem* root) {
        std::vector<std::string> ids;
        for (const auto& child : root->m_Children)
            ids.push_back(child->GetInfo()->GetSubItem(0));
        return ids;
    }
    std::filesystem::path m_sys;
};

// The root volume moves to the front although the mount list names it second. The second mount of
// sda2 is dropped because its device is already listed.
TEST_F(InfoRootTest, DrivesAreBlockAndNetworkMountsWithRootFirst) {
    const std::vector<SDriveEntry> drives = ListDrives();
    std::vector<std::string> points;
    for (const SDriveEntry& d : drives)
        points.push_back(d.mountPoint);
    EXPECT_EQ(points, (std::vector<std::string>{"/", "/boot/efi", "/mnt/nfs"}));
    // The serial number is made of the first eight hexadecimal digits of the UUID: "1234abcd-..."
    // gives 0x1234ABCD, and the short form "ABCD-1234" gives 0xABCD1234 once the hyphen is left
    // out.
    EXPECT_EQ(drives[0].serial, 0x1234ABCDu);
    EXPECT_EQ(drives[1].label, "EFI SYS");
    EXPECT_EQ(drives[1].serial, 0xABCD1234u);
    // Type 4 is the network drive, whose row shows "Netzlaufwerk".
    EXPECT_EQ(drives[2].driveType, 4);
    EXPECT_TRUE(HasSystemBattery());
    EXPECT_EQ(CountCaptureDevices(), 1);
}

TEST_F(InfoRootTest, RowsOfTheMachineAndItsDrives) {
    CTreeItem* root = m_build->InsertInfoRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetInfo()->m_strText, "Info");
    const std::vector<std::string> ids = Ids(root);
    // Seven rows for the machine and three for the drives.
    ASSERT_EQ(ids.size(), 10u);
    std::vector<std::string> types;
    for (const std::string& id : ids)
        types.push_back(id.substr(12));
    // The last two characters of an ID are the row's type. The drives share the type BF, so the
    // serial number in the middle tells them apart.
    EXPECT_EQ(types, (std::vector<std::string>{"B0", "BE", "B1", "B2", "B4", "B5", "B3", "BF", "BF", "BF"}));
    EXPECT_EQ(Cell(root, COL_VALUE), "10");

    CTreeItem* rootDrive = root->m_Children[7].get();
    EXPECT_EQ(Cell(rootDrive, COL_ID), "00001234ABCDBF");
    EXPECT_EQ(Cell(rootDrive, COL_UNIT), "GB");
    // 500000000000 bytes divided by 2^30 are 465.66, cut down to 465.
    EXPECT_EQ(Cell(rootDrive, COL_SCALE_END), "465");
    EXPECT_EQ(Cell(rootDrive, COL_UPPER_LIMIT), "465");
    CTreeItem* efi = root->m_Children[8].get();
    EXPECT_EQ(Cell(efi, COL_NAME), "/boot/efi (EFI SYS)");
    EXPECT_EQ(Cell(efi, COL_UNIT), "MB");
    // 32000000000 bytes are 29.8 GB, cut to 29, and 29 * 1024 gives 29696. The rounding thus
    // happens in whole gigabytes, although the row shows megabytes.
    EXPECT_EQ(Cell(efi, COL_RANGE), "29696");
    EXPECT_EQ(Cell(efi, COL_LOCATION), "Festplatte");
    EXPECT_EQ(Cell(root->m_Children[9].get(), COL_LOCATION), "Netzlaufwerk");
    EXPECT_EQ(SystemVolumeSerial(), 0x1234ABCDu);
    ASSERT_FALSE(m_log.empty());
    // The last line logged by the root reports the sound input: the text is the number of capture
    // devices, and the number is the sound level set in SetUp.
    EXPECT_EQ(m_log.back().category, "WAV");
    EXPECT_EQ(m_log.back().text, "1");
    EXPECT_EQ(m_log.back().number, 12);
}

// The drive's ID is built from its number among the drives and its serial number, not from its
// place under the root. When three rows in front of it vanish, it moves from index 7 to index 4
// but keeps its ID, and with it its settings and files.
TEST_F(InfoRootTest, ADriveKeepsItsIdWhenOtherRowsGo) {
    CTreeItem* before = m_build->InsertInfoRoot();
    const std::string rootId = Ids(before)[7];
    m_tree->DeleteAll();
    // No battery and no sound level: three rows fewer ahead of the drives.
    std::filesystem::remove_all(m_sys / "sys/class/power_supply/BAT0");
    g_nSoundLevel = -1;
    CTreeItem* after = m_build->InsertInfoRoot();
    const std::vector<std::string> ids = Ids(after);
    ASSERT_EQ(ids.size(), 7u);
    EXPECT_EQ(ids[4], rootId);
    EXPECT_EQ(after->m_Children[4]->GetInfo()->m_strText, "05") << "row numbers stay contiguous";
}

// The day the live root recorded, shown as a stored day: every row reads the file of its own
// live row. The drives keep the numbers they got among the drives, the other rows count their
// place in the root, so the files of the drives sort between those of the other rows.
TEST_F(InfoRootTest, AStoredDayShowsEveryRowFromItsOwnFile) {
    CTreeItem* live = m_build->InsertInfoRoot();
    ASSERT_NE(live, nullptr);
    // The stores are written by the second of the local day, so the time is broken down in the
    // local zone and not in UTC.
    std::tm local{};
    const std::time_t now = m_clock.Now();
    localtime_r(&now, &local);
    const int second = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    std::filesystem::path dayFolder;
    for (std::size_t k = 0; k < live->m_Children.size(); ++k) {
        CStorage* store = live->m_Children[k]->GetInfo()->m_pStorage.get();
        ASSERT_TRUE(store && store->IsOwner()) << k;
        // Each row gets its own value, 1001 for the first, 1002 for the second and so on, so that
        // a row which opens another row's file is noticed.
        store->PutValue(second, 1001 + static_cast<int>(k));
        ASSERT_EQ(store->SaveMemFileToFile(), 1) << k;
        // The rows write into the same day folder, so it does not matter that the last one sets
        // the path.
        dayFolder = std::filesystem::path(store->GetDayFileName()).parent_path();
    }
    const std::vector<std::string> liveIds = Ids(live);
    std::vector<std::string> sorted = liveIds;
    std::sort(sorted.begin(), sorted.end());
    // Guards the test itself: if the order of the files were the order of the rows, a mix-up by
    // position could not show.
    ASSERT_NE(sorted, liveIds) << "the case of the fault: a drive's file sorts between the others";

    // A second tree leaves the live one in place, so both can be compared row by row.
    CTabulorixTree storedTree;
    storedTree.m_nShownPeriod = 1;
    CTreeItem* stored = CStoredDayTree(storedTree).InsertInfoHistoryRoot((dayFolder.string() + "/").c_str());
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->m_Children.size(), live->m_Children.size());
    for (const auto& row : stored->m_Children) {
        const std::string id = Cell(row.get(), COL_ID);
        SCOPED_TRACE(id);
        // The rows are matched by ID, because the stored root may list them in a different order.
        const auto at = std::find(liveIds.begin(), liveIds.end(), id);
        ASSERT_NE(at, liveIds.end()) << "an ID of no live row";
        CTreeItem* own = live->m_Children[static_cast<std::size_t>(at - liveIds.begin())].get();
        for (const int column : {COL_NAME, COL_UNIT, COL_SCALE_END, COL_RANGE})
            EXPECT_EQ(Cell(row.get(), column), Cell(own, column)) << "column " << column;
        const CStorage* store = row->GetInfo()->m_pStorage.get();
        ASSERT_NE(store, nullptr);
        // Values are kept in slots of ten seconds, so the second is divided by 10; second 28800,
        // for instance, is slot 2880.
        EXPECT_EQ(store->MemFileGetValueAt(second / 10), own->GetInfo()->m_pStorage->MemFileGetValueAt(second / 10));
        EXPECT_TRUE(store->HoldsSampleAt(second / 10));
    }
}

// MemoryRowHeader is tested without a tree. 16 GB are 16384 MB as scale end and 16777216 KB as
// range; 64 MB are 65536 KB, which serve as both.
TEST_F(InfoRootTest, MemoryUnitsByTheirSize) {
    // 16 GB: "MB" with the total in KB as range; 64 MB: "KB" and the total in KB as scale end.
    struct Case {
        std::uint64_t bytes;
        const char* unit;
        std::uint32_t range;
        double end;
    };
    const Case cases[] = {{16ull << 30, "MB", 16777216, 16384}, {64ull << 20, "KB", 65536, 65536}};
    for (const Case& c : cases) {
        const SStoreHeader h = MemoryRowHeader(c.bytes);
        EXPECT_STREQ(h.szUnit, c.unit);
        EXPECT_EQ(h.dwRange, c.range);
        EXPECT_EQ(h.dScaleEnd, c.end);
        EXPECT_EQ(h.nCategory, CAT_INFO);
    }
}

// The network adapters over the same folder of system files and a fake address list.
class NetAdapterTest : public InfoRootTest {
protected:
    // Adds four network interfaces with a route, name servers, IP statistics and a list of
    // addresses to the files of the base fixture. The interfaces cover loopback, wired, wireless
    // and PPP.
    void SetUp() override {
        InfoRootTest::SetUp();
        Write("sys/class/net/lo/type", "772\n");
        Write("sys/class/net/eth0/type", "1\n");
        Write("sys/class/net/eth0/ifindex", "2\n");
        // The driver's name is the last part of the link target. It is long on purpose, so that
        // the description has to be cut in the tree.
        Link("sys/class/net/eth0/device/driver", "../../../bus/pci/drivers/a_driver_with_a_rather_long_name");
        Write("sys/class/net/wlan0/type", "1\n");
        // The type file of wlan0 says 1, the same as eth0; the "wireless" folder is what sets it
        // apart.
        std::filesystem::create_directories(m_sys / "sys/class/net/wlan0/wireless");
        Write("sys/class/net/ppp0/type", "512\n");
        // Addresses in this table are hexadecimal with the lowest byte first: 0101A8C0 read
        // backwards is C0.A8.01.01, which is 192.168.1.1. The second line has no gateway and must
        // not replace the first.
        Write("proc/net/route", "Iface\tDestination\tGateway \tFlags\n"
                                "eth0\t00000000\t0101A8C0\t0003\n"
                                "eth0\t0001A8C0\t00000000\t0001\n");
        Write("etc/resolv.conf", "# local\nnameserver 192.168.1.1\nnameserver 9.9.9.9\n");
        // Names and values stand on two lines and belong together by position, so InDelivers is
        // 480 and OutRequests 470.
        Write("proc/net/snmp", "Ip: Forwarding DefaultTTL InReceives InDelivers OutRequests\n"
                               "Ip: 1 64 500 480 470\n");
        // eth0 gets ten addresses, two more than an adapter keeps. ppp0 has one that is all zeros,
        // and wlan0 has none.
        SetInterfaceAddressSource([] {
            std::vector<std::tuple<std::string, std::string, std::string>> list;
            for (int i = 1; i <= 10; ++i)
                list.emplace_back("eth0", "192.168.1." + std::to_string(i), "255.255.255.0");
            list.emplace_back("ppp0", "0.0.0.0", "0.0.0.0");
            return list;
        });
    }
    void TearDown() override {
        SetInterfaceAddressSource(nullptr);
        InfoRootTest::TearDown();
    }
};

TEST_F(NetAdapterTest, LoadAsksForItsSizeAndFillsTheAdapters) {
    std::size_t needed = 0;
    // Load is called twice: a first call without a buffer returns 122 and writes the number of
    // bytes needed, and a second one with a buffer of that size fills it and returns 0.
    EXPECT_EQ(CNetAdapterInfo::Load(nullptr, 0, needed), 122);
    EXPECT_EQ(needed, 3 * sizeof(CNetAdapterInfo)) << "loopback is left out";
    // The vector has to hold at least the bytes that the first call reported, since Load is given
    // a size in bytes and not a number of elements.
    std::vector<CNetAdapterInfo> adapters(3);
    ASSERT_EQ(CNetAdapterInfo::Load(adapters.data(), needed, needed), 0);
    EXPECT_EQ(adapters[0].GetDescription(), "eth0 (a_driver_with_a_rather_long_name)");
    EXPECT_EQ(adapters[0].GetAdapterTypeName(), "Ethernet");
    EXPECT_EQ(adapters[1].GetAdapterTypeName(), "PPP");
    EXPECT_EQ(adapters[2].GetType(), 71u);
    EXPECT_EQ(adapters[2].GetAdapterTypeName(), "unknown");
    // Index 7 is the last address kept; index 8 gives no value although the list had ten entries.
    EXPECT_EQ(adapters[0].GetIpAddress(7), "192.168.1.8") << "the first eight addresses";
    EXPECT_EQ(adapters[0].GetIpAddress(8), std::nullopt);
    EXPECT_EQ(adapters[1].GetIpAddress(0), "0.0.0.0");
    EXPECT_EQ(adapters[1].GetIpAddress(1), std::nullopt);
    EXPECT_EQ(adapters[2].GetCurrentIpAddress(), std::string("0.0.0.0"));
    EXPECT_STREQ(adapters[0].GetGateway(0), "192.168.1.1");
    EXPECT_STREQ(adapters[1].GetDnsServer(1), "9.9.9.9");
    CNetAdapterInfo::SIpStatistics statistics;
    ASSERT_EQ(CNetAdapterInfo::QueryIpStatistics(statistics), 1);
    EXPECT_EQ(statistics.dwInDelivers, 480u);
    EXPECT_EQ(statistics.dwOutRequests, 470u);
}

TEST_F(NetAdapterTest, WebserverRootShowsTheNetworkAndItsAdapters) {
    // No port is stored, so the build tries 80 and is refused. The network branch must appear
    // although the server does not run.
    m_refusedPort = 80;
    gTVS.dwCategories = 0x20;
    ASSERT_EQ(m_build->InitializeGrid(), 1);
    CTreeItem* root = RootNamed("Webserver");
    ASSERT_NE(root, nullptr);
    // The six usual rows and the network row, which has the adapters below it.
    ASSERT_EQ(CTabulorixTree::GetChildCount(root), 7);
    CTreeItem* network = root->m_Children[6].get();
    EXPECT_EQ(Cell(network, COL_ID), "060000000000D6");
    ASSERT_EQ(CTabulorixTree::GetChildCount(network), 3);
    CTreeItem* third = network->m_Children[2].get();
    // Adapter rows carry the number of their parent row and their own, here the third adapter
    // under row 07.
    EXPECT_EQ(third->GetInfo()->m_strText, "07.3");
    EXPECT_EQ(Cell(third, COL_ID), "060000000000D7");
    const std::string description = Cell(network->m_Children[0].get(), COL_GROUP);
    // The cell holds at most 31 characters of the description, so the expected text is cut in the
    // same way.
    EXPECT_EQ(description, std::string("eth0 (a_driver_with_a_rather_long_name)").substr(0, 31));
    EXPECT_EQ(Cell(root, COL_NAME), "Nicht gestartet");
}

} // namespace
