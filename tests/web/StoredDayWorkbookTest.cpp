// A stored day as the user sees and exports it: the rows the stored-day tree makes from the day
// folder's files, their means over the day (the grid's range statistics) and the list workbook
// of that day, read back by xlrd. Every row shows the values of its own file: the Info rows, and
// the rows of a receiver that recorded the day alone.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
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

// One file of the day: what its header says and the reading recorded all day long.
struct SRecordedFile {
    const char* id;
    EKind type;
    const char* name;
    const char* unit;
    const char* range; // also the scale end and the end value: a raw reading is the value
    int raw;
    const char* shown = nullptr; // the value shown when it is not the reading (degrees x 100000)
};

// The files of a day the live Info root recorded: its rows count their place in the root, the
// drive keeps the number it got among the drives, so the drive's file sorts between the others.
const SRecordedFile kFiles[] = {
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
    std::string RecordDay(std::span<const SRecordedFile> files) {
        std::string folder;
        for (const SRecordedFile& f : files) {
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

    // The day folder's tree as the user sees it, the values the means over the whole day.
    void ShowDay(CTabulorixTree& tree, const std::string& folder) {
        tree.m_nShownPeriod = 1;
        ASSERT_EQ(CStoredDayTree(tree).InsertHistoryRoots(folder.c_str()), 1);
        tree.m_nRange = 0;
        tree.m_aRanges[0] = {0, 0, 86399, 0};
        ASSERT_EQ(UpdateRangeStatistics(tree), 1);
    }

    static std::string Join(std::initializer_list<std::string> parts) {
        std::string out;
        for (const std::string& p : parts)
            out += (out.empty() ? "" : "|") + p;
        return out;
    }

    // What the rows should show: ID, name, mean of the day and unit; in the workbook each cell
    // with its kind.
    static std::vector<std::string> Wanted(std::span<const SRecordedFile> files, bool exported) {
        std::vector<std::string> out;
        for (const SRecordedFile& f : files) {
            // The grid shows "%g" of the value, xlrd the number as Python writes it.
            const std::string value = f.shown ? f.shown : std::to_string(f.raw);
            const std::string number = f.shown ? value : value + ".0";
            const std::string text = exported ? "text " : "";
            out.push_back(exported ? Join({text + f.id, text + f.name, "number " + number, text + f.unit})
                                   : Join({f.id, f.name, value, f.unit}));
        }
        return out;
    }

    // The rows below root, as the grid shows them: ID, name, value and unit.
    static std::vector<std::string> Shown(const CTreeItem& root) {
        std::vector<std::string> shown;
        for (const auto& row : root.m_Children) {
            const CItemInfo* info = row->GetInfo();
            char value[32] = "";
            if (const std::string& cell = info->GetSubItem(COL_VALUE - 1); !cell.empty())
                std::snprintf(value, sizeof value, "%g", std::stod(cell));
            shown.push_back(Join(
                {info->GetSubItem(COL_ID - 1), info->GetSubItem(COL_NAME - 1), value, info->GetSubItem(COL_UNIT - 1)}));
        }
        return shown;
    }

    // The list workbook of the tree, as the user exports it, read back by xlrd: its rows below
    // the headings, each "<row>": column -> "<kind> <value>" (columns category, index, ID, name,
    // value, unit).
    std::map<int, std::map<int, std::string>> ExportedRows(CTabulorixTree& tree) {
        const std::string path = m_dir.File("tag.xls");
        SetWorkbookSaveDialog([&](const SWorkbookSaveRequest&) { return std::optional<std::string>(path); });
        gTVS.bMainGridShown = true;
        gTVS.dwActionFlags |= ACTION_TREE_COMPLETE;
        gTVS.g_ViewState[0].dwVisibleColumns = kIdNameValueUnit;
        EXPECT_EQ(ExportList(tree, 2, 0), 1);
        EXPECT_TRUE(fs::exists(path));
        std::map<int, std::map<int, std::string>> cells;
        std::istringstream dump(peer::Run("/usr/bin/python3", {peer::Script("read_workbook.py"), path}));
        for (std::string line; std::getline(dump, line);) {
            int r = 0, c = 0;
            char kind[16] = {};
            int used = 0;
            if (std::sscanf(line.c_str(), "cell %d %d %15s %n", &r, &c, kind, &used) == 3 && r >= 1)
                cells[r][c] = std::string(kind) + " " + line.substr(static_cast<std::size_t>(used));
        }
        return cells;
    }

    const std::time_t m_tDay = tlntest::LocalTime(2026, 6, 15);
    tlntest::CTempDir m_dir{"tln-stored-workbook"};
    CManualClock m_clock{m_tDay};
};

TEST_F(StoredDayWorkbookTest, EveryInfoRowShowsAndExportsItsOwnFile) {
    CTabulorixTree tree;
    ShowDay(tree, RecordDay(kFiles));

    // The grid: the rows come in the order of their files, each with its file's ID, name, mean
    // of the day and unit.
    ASSERT_EQ(tree.GetRootCount(), 1);
    EXPECT_EQ(Shown(*tree.GetRoot(0)), Wanted(kFiles, false));

    // The list workbook: row 1 holds the root.
    if (!peer::HavePython("olefile, xlrd"))
        GTEST_SKIP() << "python3-olefile and python3-xlrd are not installed";
    std::vector<std::string> exported;
    for (auto& [r, row] : ExportedRows(tree))
        if (r >= 2)
            exported.push_back(Join({row[2], row[3], row[4], row[5]}));
    EXPECT_EQ(exported, Wanted(kFiles, true));
}

// A day that only receiver 1 recorded shows receiver 1: its root "Position 2", whose rows read
// the receiver's files, in the grid and in the list workbook.
TEST_F(StoredDayWorkbookTest, DayOfReceiverOneAloneShowsAndExportsReceiverOne) {
    // The receiver's longitude (the file the day's receivers are found by), altitude, speed and
    // satellite rows (rows 1, 3, 5 and 8 of its root).
    const SRecordedFile receiverFiles[] = {
        {"100000000000F0", KIND_GPS_LONGITUDE, "Länge", "°", "36000000", 1340000, "13.4"},
        {"120000000000F2", KIND_GPS_ALTITUDE, "Höhe", "m", "6000", 350},
        {"140000000000F4", KIND_GPS_SPEED, "Tempo", "km/h", "400", 50},
        {"170000000000F7", KIND_GPS_SATELLITES, "Satelliten", "Stk", "12", 8},
    };
    gTVS.dwCategories = 0;
    gTVS.nGpsDevices = 2; // receivers that record their day files
    const std::string folder = RecordDay(receiverFiles);
    gTVS.nGpsDevices = 0;
    CTabulorixTree tree;
    ShowDay(tree, folder);

    std::vector<std::string> roots;
    for (int r = 0; r < tree.GetRootCount(); ++r)
        roots.push_back(tree.GetRoot(r)->GetInfo()->m_strText);
    EXPECT_EQ(roots, std::vector<std::string>{"Position 2"});
    ASSERT_EQ(tree.GetRootCount(), 1);
    // Every row is one of receiver 1 (its ID begins with the receiver's number); those whose
    // files the day holds show them.
    auto isRecorded = [&](const std::string& id) {
        return std::any_of(std::begin(receiverFiles), std::end(receiverFiles),
                           [&](const SRecordedFile& f) { return id == f.id; });
    };
    std::vector<std::string> recorded;
    for (const std::string& row : Shown(*tree.GetRoot(0))) {
        EXPECT_TRUE(row.starts_with("1")) << row << ": a row of receiver 1";
        if (isRecorded(row.substr(0, row.find('|'))))
            recorded.push_back(row);
    }
    EXPECT_EQ(recorded, Wanted(receiverFiles, false));

    if (!peer::HavePython("olefile, xlrd"))
        GTEST_SKIP() << "python3-olefile and python3-xlrd are not installed";
    const auto cells = ExportedRows(tree);
    std::vector<std::string> exported;
    for (const auto& [r, row] : cells) {
        auto cell = [&row](int c) {
            const auto it = row.find(c);
            return it == row.end() ? std::string() : it->second;
        };
        if (r >= 2 && cell(2).size() > 5 && isRecorded(cell(2).substr(5))) // "text <ID>"
            exported.push_back(Join({cell(2), cell(3), cell(4), cell(5)}));
    }
    EXPECT_EQ(exported, Wanted(receiverFiles, true));
}

} // namespace
