#pragma once
// A grid tree whose rows carry history stores opened from real files of the measurement store:
// the golden day and year files of the store tests (a channel "Vorlauf" with four slots), a
// temperature day written here, and the built-in day profiles of the GPS rows (no receiver
// attached). Berlin local time, a manual clock on 16 June 2026, an in-memory settings store,
// and a host that measures texts at 7 pixels a character.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "charts/LineChartModel.h"
#include "core/calendar/Calendar.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/SettingsStore.h"
#include "core/store/SharedMemory.h"
#include "core/store/Storage.h"
#include "core/store/StoreWriter.h"
#include "grid/TabulorixTree.h"
#include "grid/TreeItem.h"
#include "sim/StoreSegments.h"
#include "sim/TestSupport.h"

namespace charttest {

inline std::time_t Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return tlntest::LocalTime(y, mo, d, h, mi, s);
}

// Bytes of a hex dump of the store tests ("offset: bytes" rows of non-zero data, then "size n").
inline std::vector<std::uint8_t> BytesFromDump(const std::string& dump) {
    std::vector<std::uint8_t> bytes;
    std::istringstream in(dump);
    std::string line;
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> rows;
    std::size_t size = 0;
    while (std::getline(in, line)) {
        if (line.rfind("size ", 0) == 0) {
            size = std::stoul(line.substr(5));
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::pair<std::size_t, std::vector<std::uint8_t>> row{std::stoul(line.substr(0, colon), nullptr, 16), {}};
        std::istringstream hex(line.substr(colon + 1));
        std::string b;
        while (hex >> b)
            row.second.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
        rows.push_back(std::move(row));
    }
    bytes.assign(size, 0);
    for (const auto& [offset, data] : rows)
        std::memcpy(bytes.data() + offset, data.data(), std::min(data.size(), size - offset));
    return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A host that records what the chart asks and sends.
class CFakeHost : public ILineChartHost {
public:
    int CaptionTextWidth(const std::string& text) override { return static_cast<int>(text.size()) * 7; }
    SChartPoint TextExtent(const std::string& text) override { return {static_cast<int>(text.size()) * 7, 14}; }
    std::string DayName(int weekday, bool abbreviated) override {
        static const char* shortNames[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
        static const char* longNames[] = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                          "Donnerstag", "Freitag", "Samstag"};
        return abbreviated ? shortNames[weekday % 7] : longNames[weekday % 7];
    }
    bool ReadDaySelector(int& current, int& count) override {
        current = m_nDay;
        count = m_nDayCount;
        return m_nDayCount > 0;
    }
    bool SelectDayEntry(int entry) override {
        if (entry < 0 || entry >= m_nDayCount)
            return false;
        m_nDay = entry;
        m_selected.push_back(entry);
        return true;
    }
    int ShowNextDay() override { return m_nDay > 0 ? (--m_nDay, 1) : 0; }
    int ShowPreviousDay() override { return m_nDay + 1 <= m_nDayCount - 4 ? (++m_nDay, 1) : 0; }
    void PostToView(std::uint32_t message, std::int64_t, std::int64_t) override { m_viewMessages.push_back(message); }
    void PostToGrid(std::uint32_t message, std::int64_t, std::int64_t) override { m_gridMessages.push_back(message); }
    void UpdateRangeStatistics() override { ++m_nStatistics; }

    int m_nDay = 0;
    int m_nDayCount = 0;
    std::vector<int> m_selected;
    std::vector<std::uint32_t> m_viewMessages, m_gridMessages;
    int m_nStatistics = 0;
};

// Cells of a channel row (sub-items), by number.
using SCells = std::map<int, std::string>;

inline SCells TemperatureCells(const std::string& id, const std::string& name) {
    return {{0, id},    {1, "0"},       {2, name},      {3, "Heizung"}, {4, "Keller"}, {6, "°C"},
            {7, "0"},   {9, "100"},     {10, "0"},      {11, "100"},    {12, "1000"},  {13, "10"},
            {15, "90"}, {21, "0000FF"}, {22, "0000FF"}, {23, "6F6F6F"}, {24, "FFFFFF"}};
}

class ChartTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        ResetGlobalState();
        std::snprintf(gTVS.szDecimalSep, sizeof gTVS.szDecimalSep, ",");
        gTVS.nLineWidth = 1;
        gTVS.nStorageDays = 7;
        SetSettingsStore(CreateMemorySettingsStore());
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_dir.Path().c_str());
        m_prefix = "c" + std::to_string(getpid()) + "-" + std::to_string(++s_counter) + "-";
        SetSharedSegmentPrefix(m_prefix);
        m_clock.Set(Local(2026, 6, 16, 10, 0, 0));
        SetProgramClock(&m_clock);
    }
    void TearDown() override {
        m_tree.reset();
        for (const auto& name : m_names) {
            RemoveSharedSegment(name);
            RemoveSharedSegment("Y" + name);
        }
        SetProgramClock(nullptr);
        tlntest::RemoveOwnSharedSegments();
        SetSharedSegmentPrefix("");
        ResetGlobalState();
    }

    std::string Data() const { return m_dir.Path() + "/Data/"; }
    static std::string Golden(const char* name) {
        return tlntest::ReadFile(std::string(TLN_SOURCE_DIR) + "/tests/core/store/golden/" + name);
    }

    // A tree of a stored day (period 1) or a year (period 2026) with one root.
    CTabulorixTree& NewTree(int period, const std::string& rootText = "Tarvelin") {
        m_tree = std::make_unique<CTabulorixTree>();
        m_tree->m_nShownPeriod = period;
        if (period == 1) {
            m_tree->m_tShownDay = Local(2026, 6, 15);
            m_tree->m_aRanges.fill(STimeWindow{0, 0, 86399, 0xFFFF});
        } else if (period > 1) {
            BuildYearCalendar(period, m_tree->m_YearCalendar);
            m_tree->m_aRanges.fill(STimeWindow{0, 0, m_tree->m_YearCalendar.nYearHours, 0xFFFF});
        }
        m_root = AddRoot(rootText);
        return *m_tree;
    }

    CTreeItem* AddRoot(const std::string& text) {
        auto info = std::make_unique<CItemInfo>();
        info->m_strText = text;
        info->SetSubItem(23, "FFFFFF");
        info->SetSubItem(24, "C0C0C0");
        return m_tree->InsertRootItem(std::move(info));
    }

    // A row below parent with the cells and a store opened from folder (null: a live store).
    CTreeItem* AddRow(CTreeItem* parent, const SCells& cells, const char* folder, int type, int channel,
                      bool storeWanted = true) {
        auto info = std::make_unique<CItemInfo>();
        info->m_strText = "1." + std::to_string(channel);
        for (const auto& [n, text] : cells)
            info->SetSubItem(n, text);
        if (storeWanted) {
            const std::string id = cells.at(0) + "_" + std::to_string(channel);
            info->m_pStorage.reset(
                new CStorage(folder, nullptr, id.c_str(), STORE_DAY_SLOTS, type, 0, channel, folder ? 0 : 1));
            m_names.push_back(id);
        }
        return m_tree->InsertItem(parent, std::move(info), true);
    }

    // The golden day of the store tests (15 June 2026) as a stored-day row.
    CTreeItem* AddGoldenDayRow() {
        WriteBytes(Data() + "20260615/00000000ABCD26_3.TLN", charttest::BytesFromDump(Golden("day.hex")));
        return AddRow(m_root, TemperatureCells("00000000ABCD26", "Vorlauf"), (Data() + "20260615").c_str(), 0x26, 3);
    }

    CTreeItem* AddGoldenYearRow(int year = 2026) {
        const std::string folder = Data() + std::to_string(year);
        WriteBytes(folder + "/00000000ABCD26_3.TLN", charttest::BytesFromDump(Golden("year.hex")));
        return AddRow(m_root, TemperatureCells("00000000ABCD26", "Vorlauf"), folder.c_str(), 0x26, 3);
    }

    // A row of the stored day 15 June 2026 whose day file a live store recorded: the samples
    // (second of the day, raw value) with their sample marks, so a recorded 0 is a sample. The
    // row's kind is the family code its ID ends in.
    CTreeItem* AddRecordedDayRow(const SCells& cells, int type, int channel,
                                 const std::vector<std::pair<int, int>>& samples) {
        const std::string channelId = cells.at(0) + "_" + std::to_string(channel);
        m_names.push_back(channelId);
        const std::time_t day = Local(2026, 6, 15);
        m_clock.Set(day);
        {
            CStorage live(nullptr, nullptr, channelId.c_str(), STORE_DAY_SLOTS, type, 0, channel, 1);
            EXPECT_TRUE(live.IsOwner());
            for (const auto& [second, value] : samples) {
                m_clock.Set(day + second);
                live.PutValue(second, value);
            }
            EXPECT_EQ(live.SaveMemFileToFile(), 1);
        }
        FlushStoreWrites();
        m_clock.Set(Local(2026, 6, 16, 10, 0, 0));
        return AddRow(m_root, cells, (Data() + "20260615").c_str(), type, channel);
    }

    // A temperature day (DS18B20, signed samples in 1/16 of a degree over 0..100 °C).
    CTreeItem* AddTemperatureDayRow(const std::string& id, const std::string& name,
                                    const std::vector<std::pair<int, std::int16_t>>& samples) {
        std::vector<std::uint8_t> img(STORE_DAY_FILE_SIZE_2, 0);
        for (auto [i, v] : samples)
            std::memcpy(img.data() + 160 + 2 * i, &v, 2);
        WriteBytes(Data() + "20260615/" + id + "_0.TLN", img);
        SCells cells = TemperatureCells(id, name);
        cells[12] = "1600";
        cells[7] = "-10";
        cells[9] = "40";
        return AddRow(m_root, cells, (Data() + "20260615").c_str(), 0x28, 0);
    }

    void Select(CTreeItem* node, int focusSubItem) {
        m_tree->SetSelectedRow(node ? node->m_nRow : -1);
        m_tree->m_nFocusColumn = focusSubItem + 1;
    }

    SChartEnv Env(int cx = 1200, int cy = 480) const {
        SChartEnv env;
        env.cx = cx;
        env.cy = cy;
        env.hasFocus = true;
        return env;
    }

    tlntest::CTempDir m_dir{"tln-chart"};
    CManualClock m_clock;
    std::string m_prefix;
    std::vector<std::string> m_names;
    std::unique_ptr<CTabulorixTree> m_tree;
    CTreeItem* m_root = nullptr;
    CFakeHost m_host;
    static inline int s_counter = 0;
};

} // namespace charttest
