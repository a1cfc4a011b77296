// A stored day as the user sees and exports it: the rows the stored-day tree makes from the day
// folder's files, their means over the day (the grid's range statistics) and the list workbook
// of that day, read back by xlrd. Every row shows the values of its own file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../sim/TestSupport.h"
#include "PeerRun.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/codes/StateFlags.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/SettingsStore.h"
#include "core/store/SharedMemory.h"
#include "core/store/Storage.h"
#include "devtree/NodeKinds.h"
#include "devtree/StoredDayTree.h"
#include "grid/TabulorixTree.h"
#include "sim/StoreSegments.h"
#include "values/RangeStatistics.h"
#include "web/export/ListExport.h"
#include "web/workbook/ListWorkbookExport.h"

namespace {

namespace fs = std::filesystem;

// One Info file of the day: what its header says and the reading recorded all day long.
struct SInfoFile {
    const char* id;
    EKind type;
    const char* name;
    const char* unit;
    const char* range; // also the scale end and the end value: a raw reading is the value
    int raw;
};

// The files of a day the live Info root recorded: its rows count their place in the root, the
// drive keeps the number it got among the drives, so the drive's file sorts between the others.
const SInfoFile kFiles[] = {
    {"000000000000B0", KIND_CPU_LOAD, "Last", "%", "100", 25},
    {"00001234ABCDBF", KIND_FREE_SPACE, "Platte", "GB", "465", 200},
    {"010000000000BE", KIND_PROGRAM_MEMORY, "Programm", "MB", "4096", 1000},
    {"020000000000B1", KIND_MEMORY_LOAD, "Speicher", "MB", "16384", 8000},
    {"030000000000B2", KIND_PAGE_FILE, "Auslagerung", "KB", "50000", 30000},
};

// Bits of the visible-column mask: ID, name, value and unit.
constexpr std::uint32_t kIdNameValueUnit = 1u << 0 | 1u << 2 | 1u << 5 | 1u << 6;

class StoredDayWorkbookTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_dir.Path().c_str());
        std::strcpy(gTVS.szDecimalSep, ".");
        gTVS.nStorageDays = 7;
        gTVS.dwCategories = CATS_INFO;
        SetSharedSegmentPrefix("sw" + std::to_string(getpid()) + "-");
        SetProgramClock(&m_clock);
        InstallNodeKindCatalogue();
        InstallListWorkbookExport();
        SetWorkbookOpener([](const std::string&) {});
    }
    void TearDown() override {
        SetWorkbookSaveDialog(nullptr);
        SetWorkbookOpener(nullptr);
        SetProgramClock(nullptr);
        tlntest::RemoveOwnSharedSegments();
        SetSharedSegmentPrefix("");
        SetSettingsStore(CreateMemorySettingsStore());
        ResetGlobalState();
    }

    // Records the files as live stores do (header, a reading a minute from 10:00 to 11:00) and
    // gives the day folder.
    std::string RecordDay() {
        std::string folder;
        for (const SInfoFile& f : kFiles) {
            CStorage live(nullptr, nullptr, (std::string(f.id) + "_0").c_str(), STORE_DAY_SLOTS, f.type, 0, 0, 1);
            EXPECT_TRUE(live.IsOwner()) << f.id;
            for (const auto& [column, text] :
                 std::map<int, std::string>{{3, f.name}, {7, f.unit}, {10, f.range}, {12, f.range}, {13, f.range}})
                live.SetHeaderField(f.type, 0, column, text);
            for (int second = 36000; second < 39600; second += 60) {
                m_clock.Set(m_tDay + second);
                live.PutValue(second, f.raw);
            }
            EXPECT_EQ(live.SaveMemFileToFile(), 1) << f.id;
            folder = fs::path(live.GetDayFileName()).parent_path().string() + "/";
        }
        return folder;
    }

    const std::time_t m_tDay = tlntest::LocalTime(2026, 6, 15);
    tlntest::CTempDir m_dir{"tln-stored-workbook"};
    CManualClock m_clock{m_tDay};
};

TEST_F(StoredDayWorkbookTest, EveryInfoRowShowsAndExportsItsOwnFile) {
    const std::string folder = RecordDay();
    CTabulorixTree tree;
    tree.m_nShownPeriod = 1;
    ASSERT_EQ(CStoredDayTree(tree).InsertHistoryRoots(folder.c_str()), 1);
    tree.m_nRange = 0;
    tree.m_aRanges[0] = {0, 0, 86399, 0};
    ASSERT_EQ(UpdateRangeStatistics(tree), 1);

    // The grid: the rows come in the order of their files, each with its file's ID, name, mean
    // of the day and unit.
    auto join = [](std::initializer_list<std::string> parts) {
        std::string out;
        for (const std::string& p : parts)
            out += (out.empty() ? "" : "|") + p;
        return out;
    };
    std::vector<std::string> want, wantExported;
    for (const SInfoFile& f : kFiles) {
        const std::string raw = std::to_string(f.raw);
        want.push_back(join({f.id, f.name, raw, f.unit}));
        wantExported.push_back(join({std::string("text ") + f.id, std::string("text ") + f.name, "number " + raw + ".0",
                                     std::string("text ") + f.unit}));
    }
    ASSERT_EQ(tree.GetRootCount(), 1);
    std::vector<std::string> shown;
    for (const auto& row : tree.GetRoot(0)->m_Children) {
        const CItemInfo* info = row->GetInfo();
        char value[32] = "";
        if (const std::string& cell = info->GetSubItem(COL_VALUE - 1); !cell.empty())
            std::snprintf(value, sizeof value, "%g", std::stod(cell));
        shown.push_back(join(
            {info->GetSubItem(COL_ID - 1), info->GetSubItem(COL_NAME - 1), value, info->GetSubItem(COL_UNIT - 1)}));
    }
    EXPECT_EQ(shown, want);

    // The list workbook of that day, as the user exports it.
    if (!peer::HavePython("olefile, xlrd"))
        GTEST_SKIP() << "python3-olefile and python3-xlrd are not installed";
    const std::string path = m_dir.File("tag.xls");
    SetWorkbookSaveDialog([&](const SWorkbookSaveRequest&) { return std::optional<std::string>(path); });
    gTVS.bMainGridShown = true;
    gTVS.dwActionFlags |= ACTION_TREE_COMPLETE;
    gTVS.g_ViewState[0].dwVisibleColumns = kIdNameValueUnit;
    ASSERT_EQ(ExportList(tree, 2, 0), 1);
    ASSERT_TRUE(fs::exists(path));

    // "cell <row> <column> <kind> <value>": columns category, index, ID, name, value, unit; row 0
    // holds the headings, row 1 the root.
    std::map<int, std::map<int, std::string>> cells;
    std::istringstream dump(peer::Run("/usr/bin/python3", {peer::Script("read_workbook.py"), path}));
    for (std::string line; std::getline(dump, line);) {
        int r = 0, c = 0;
        char kind[16] = {};
        int used = 0;
        if (std::sscanf(line.c_str(), "cell %d %d %15s %n", &r, &c, kind, &used) == 3)
            cells[r][c] = std::string(kind) + " " + line.substr(static_cast<std::size_t>(used));
    }
    std::vector<std::string> exported;
    for (auto& [r, row] : cells)
        if (r >= 2)
            exported.push_back(join({row[2], row[3], row[4], row[5]}));
    EXPECT_EQ(exported, wantExported);
}

} // namespace
