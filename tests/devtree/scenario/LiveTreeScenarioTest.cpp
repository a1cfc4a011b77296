// The live tree over a running serial 1-Wire adapter: the adapter thread enumerates a simulated
// bus on a pseudo-terminal mapped to COM 7, F9 on the main grid shows "Tarvelin 1" with a row
// per device; a device taken off the bus is, after the next F9, a row of "Offline 1".

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "core/codes/Columns.h"
#include "core/codes/Options.h"
#include "core/foundation/StringTable.h"
#include "core/store/SharedMemory.h"
#include "devtree/DeviceTree.h"
#include "devtree/NodeKinds.h"
#include "devtree/qt/MyTabulorix.h"
#include "grid/GridLog.h"
#include "onewire/threads/AdapterRig.h"
#include "sim/QtTestSupport.h"
#include "sim/SimOwSwitches.h"
#include "sim/SimOwThermo.h"
#include "sim/StoreSegments.h"

namespace {

using owtest::SSerialRig;

// The ID text of a device as the tree writes it: ROM bytes 6 down to 0.
std::string IdText(const SimRom& rom) {
    std::string id;
    for (int b = 6; b >= 0; --b) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(rom[static_cast<std::size_t>(b)]));
        id += pair;
    }
    return id;
}

std::set<std::string> RowIds(const CTabulorixTree& tree, const std::string& rootText) {
    std::set<std::string> ids;
    for (int i = 0; i < tree.GetRootCount(); ++i) {
        const CTreeItem* root = tree.GetRoot(i);
        if (root->GetInfo()->m_strText != rootText)
            continue;
        for (const auto& child : root->m_Children)
            ids.insert(child->GetInfo()->GetSubItem(COL_ID - 1));
    }
    return ids;
}

TEST(LiveTreeScenario, ADeviceTakenOffTheBusIsOfflineAfterF9) {
    TestApp();
    SSerialRig rig; // resets the global state and the settings first
    const std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("tln-devtree-scenario-" + std::to_string(getpid()));
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", data.c_str());
    gTVS.nStorageDays = 7;
    gTVS.dwCategories = 0x1; // the offline groups
    SetSharedSegmentPrefix("scn" + std::to_string(getpid()) + "-");
    SetGridLogHook([](const char*, const char*, const char*, int) { return 1; });
    InstallNodeKindCatalogue();
    // A device that leaves the bus changes the ROM checksum: the thread enumerates again.
    SetOption(OPT_LATE_SENSOR_CHECK);

    rig.bus.Add<owtest::CSimIdChip>(0x09, 0x4711);
    rig.bus.Add<CSimDS18B20>(0x100)->SetTemperature(21.5);
    const SimRom gone = rig.bus.Add<CSimDS18B20>(0x101)->Rom();
    const SimRom pio = rig.bus.Add<CSimDS2408>(0x700)->Rom();
    rig.Start();
    ASSERT_TRUE(rig.WaitCycles(2));

    {
        CDeviceGridTree tree;
        CMyTabulorix grid(tree, nullptr, 0);
        ASSERT_EQ(grid.OnReInitKey(), 1);
        const std::set<std::string> online = RowIds(tree, "Tarvelin 1");
        EXPECT_EQ(online.size(), 4u);
        EXPECT_TRUE(online.count("00000000471109")) << "the adapter's id chip";
        EXPECT_TRUE(online.count(IdText(gone)));
        EXPECT_TRUE(online.count(IdText(pio)));
        EXPECT_TRUE(RowIds(tree, "Offline 1").empty());

        rig.bus.Remove(gone);
        ASSERT_TRUE(rig.WaitFor([&](const auto&, const auto&) { return OwGet(rig.adapter.nNodes) == 3; }));
        ASSERT_TRUE(rig.WaitCycles(1));
        ASSERT_EQ(grid.OnReInitKey(), 1);
        EXPECT_EQ(RowIds(tree, "Tarvelin 1").count(IdText(gone)), 0u);
        EXPECT_EQ(RowIds(tree, "Offline 1"), std::set<std::string>{IdText(gone)});
        // The grid's end tells every thread to stop.
    }
    StopAllAdapters();
    SetGridLogHook(nullptr);
    tlntest::RemoveOwnSharedSegments();
    SetSharedSegmentPrefix("");
    std::filesystem::remove_all(data);
}

// The counter's rows after F9: the count row shows what the DS2423 holds (less the offset)
// although it does not count, the rate row 0.
TEST(LiveTreeScenario, ACounterRowShowsTheCountTheDeviceHolds) {
    TestApp();
    SSerialRig rig;
    const std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("tln-devtree-counter-" + std::to_string(getpid()));
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", data.c_str());
    gTVS.nStorageDays = 7;
    std::strcpy(gTVS.szDecimalSep, ".");
    SetSharedSegmentPrefix("scc" + std::to_string(getpid()) + "-");
    SetGridLogHook([](const char*, const char*, const char*, int) { return 1; });
    InstallNodeKindCatalogue();

    rig.bus.Add<owtest::CSimIdChip>(0x09, 0x4711);
    CSimDS2423* counter = rig.bus.Add<CSimDS2423>(0x3001);
    counter->SetCounter(14, 1234);
    counter->SetCounter(15, 77);
    rig.Start();
    ASSERT_TRUE(rig.WaitCycles(3));
    {
        CDeviceGridTree tree;
        CMyTabulorix grid(tree, nullptr, 0);
        ASSERT_EQ(grid.OnReInitKey(), 1);
        ASSERT_TRUE(rig.WaitCycles(2));
        ASSERT_EQ(grid.OnReInitKey(), 1); // the tree build set the slot and the factor
        const CTreeItem* node = nullptr;
        for (int i = 0; i < tree.GetRootCount(); ++i)
            if (tree.GetRoot(i)->GetInfo()->m_strText == "Tarvelin 1")
                for (const auto& child : tree.GetRoot(i)->m_Children)
                    if (child->GetInfo()->GetSubItem(COL_ID - 1) == IdText(counter->Rom()))
                        node = child.get();
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->m_Children.size(), 1u);
        EXPECT_EQ(node->GetInfo()->GetSubItem(COL_VALUE - 1), "0.00") << "no rate without counting";
        EXPECT_EQ(node->m_Children.front()->GetInfo()->GetSubItem(COL_VALUE - 1), "1234.00");
    }
    StopAllAdapters();
    SetGridLogHook(nullptr);
    tlntest::RemoveOwnSharedSegments();
    SetSharedSegmentPrefix("");
    std::filesystem::remove_all(data);
}

} // namespace
