/*
 * Checks the mean, extremes, times and deviation that UpdateRangeStatistics puts into the cells
 * for a chosen part of a stored series. Tests build rows, write a series file with Store, which
 * also attaches a CStorage to the row, select the limits with Range and then run the update. Files
 * and limits must be in place before that call, because the cells are filled from them. Day, cost,
 * position and year views are covered, with expected texts that can be worked out from the few
 * values stored.
 */
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ValuesFixture.h"
#include "core/store/Storage.h"
#include "devtree/NodeKinds.h"
#include "grid/KindCatalogue.h"
#include "values/RangeStatistics.h"
#include "values/SaveItemCell.h"

namespace {

using namespace valuestest;

class RangeStatisticsTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        InstallNodeKindCatalogue();
        data = UseDataRoot();
        std::strcpy(gTVS.szCurrency, "€");
        tree.m_nShownPeriod = 1;
    }
    void TearDown() override {
        // The catalogue is set through a free function and would outlast the fixture object, so it
        // is emptied for whatever test runs next.
        SetRowKindCatalogue({});
        CValuesFixture::TearDown();
    }
    // Writes the stored file of a series (slot values, 2 or 4 bytes each) and gives the row its
    // private copy.
    void Store(CTreeItem* row, const std::string& id, int slots, int width,
               const std::vector<std::pair<int, std::int32_t>>& values, const std::string& folder,
               const char* adapter = nullptr) {
        // Header and slots start as zeros. A slot left at 0 counts as having no value, so a test
        // lists just the slots that matter.
        std::vector<char> image(static_cast<std::size_t>(STORE_HEADER_SIZE + slots * width), 0);
        // Copies the low bytes of the number, which come first on a little-endian machine. With a
        // width of 2 the value has to fit into 16 bits, as 12000 does.
        for (auto [slot, v] : values)
            std::memcpy(image.data() + STORE_HEADER_SIZE + slot * width, &v, static_cast<std::size_t>(width));
        const std::string dir = data + folder + (adapter ? std::string("/") + adapter : std::string());
        std::filesystem::create_directories(dir);
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before CStorage is created on it.
        std::ofstream(dir + "/" + id + ".TLN", std::ios::binary).write(image.data(), std::streamsize(image.size()));
        const std::string shownFolder = data + folder;
        // The row takes ownership of the new object. The folder is passed without the adapter,
        // which goes in as an argument of its own.
        row->GetInfo()->m_pStorage.reset(new CStorage(shownFolder.c_str(), adapter, id.c_str(), STORE_DAY_SLOTS,
                                                      tree.GetItemType(row), tree.GetItemVariant(row),
                                                      tree.GetChannelIndex(row), 0));
    }
    CTreeItem* Add(CTreeItem* parent, const std::string& text, const SRowCells& cells) {
        return tree.InsertItem(parent, CellsRow(text, cells));
    }
    // Selects range 0 and fills it. Day views count in seconds, the year view in hours.
    void Range(int first, int last) {
        tree.m_nRange = 0;
        tree.m_aRanges[0] = {first, 0, last, 0};
    }
    const std::string& Cell(CTreeItem* node, int sub) { return node->GetInfo()->GetSubItem(sub); }
    std::string data;
};

TEST_F(RangeStatisticsTest, DayRangeCellsAndAnEmptyRange) {
    CTreeItem* root = tree.InsertRootItem(Row("Info"));
    CTreeItem* row = Add(root, "1", {.id = "00000000ABCD26", .range = "1000"});
    // A slot spans 10 seconds and carries the time of its end: slot 0 gives 00:00:10, slot 8639
    // gives 8640 * 10 = 86400 seconds, shown as 24:00:00. The stored 100 and 300 appear as 10.00
    // and 30.00.
    Store(row, "00000000ABCD26_0", STORE_DAY_SLOTS, 2, {{0, 100}, {8639, 300}}, "20250615");
    // The full day has mean 20 and deviation sqrt((100 + 100) / 1) = 14.14, dividing by the count
    // less one. Ending at 86384 stops in slot 8638, so 30.00 drops out and a single value has
    // deviation 0. A start behind the end is an empty range and gives zeros.
    struct {
        int first, last;
        const char* mean;
        const char* bar;
        const char* minimum;
        const char* minTime;
        const char* maximum;
        const char* maxTime;
        const char* deviation;
    } cases[] = {
        {0, 86399, "20.00", "20 %", "10.00", "00:00:10", "30.00", "24:00:00", "14.14"},
        {0, 86384, "10.00", "10 %", "10.00", "00:00:10", "10.00", "00:00:10", "0.00"},
        {50000, 100, "0.00", " 0 %", "0.00", "00:00:00", "0.00", "00:00:00", "0.00"},
    };
    for (const auto& c : cases) {
        Range(c.first, c.last);
        EXPECT_EQ(UpdateRangeStatistics(tree), 1);
        EXPECT_EQ(Cell(row, SUB_VALUE), c.mean) << c.first << ".." << c.last;
        EXPECT_EQ(Cell(row, SUB_BAR), c.bar);
        EXPECT_EQ(Cell(row, SUB_MIN), c.minimum);
        EXPECT_EQ(Cell(row, SUB_MIN_TIME), c.minTime);
        EXPECT_EQ(Cell(row, SUB_MAX), c.maximum);
        EXPECT_EQ(Cell(row, SUB_MAX_TIME), c.maxTime);
        EXPECT_EQ(Cell(row, SUB_STD_DEVIATION), c.deviation);
    }
    EXPECT_EQ(Cell(root, SUB_STD_DEVIATION), " ") << "a root without a store";
}

TEST_F(RangeStatisticsTest, CostViewUsesTheRowsPriceOrTheDefault) {
    gTVS.nViewType = 4;
    CTreeItem* root = tree.InsertRootItem(Row("S0-Counter"));
    CTreeItem* device = Add(root, "1", {.id = "000000000000DE"});
    CTreeItem* meter = Add(device, "1.1", {.id = "000000000000DE", .end = "1000", .range = "1000"});
    CTreeItem* power = Add(device, "1.0", {.id = "000000000000DE", .end = "1000", .range = "1000"});
    Store(meter, "000000000000DE_1", STORE_DAY_SLOTS, 2, {{10, 12000}}, "20250615");
    Store(power, "000000000000DE_0", STORE_DAY_SLOTS, 2, {{10, 12000}}, "20250615");
    Range(0, 86399);
    UpdateRangeStatistics(tree);
    // 12000 / 1000 * 0.20, the default price, is 2.4000.
    EXPECT_EQ(Cell(meter, SUB_VALUE), "2.4000");
    EXPECT_EQ(Cell(meter, SUB_UNIT), "€");
    EXPECT_EQ(Cell(meter, SUB_MIN), "12000.0000") << "only the mean is a cost";
    EXPECT_EQ(Cell(power, SUB_VALUE), "2.4000");
    // A mean power costs money per hour, a meter reading a plain amount; the row's channel makes
    // the difference.
    EXPECT_EQ(Cell(power, SUB_UNIT), "€ / h");

    // The price is looked up again on each update, so a new setting works without rebuilding the
    // row: 12 * 0.3150 = 3.7800.
    Settings().SetValue(ItemKeyPath(tree, meter), "06", "0.3150");
    UpdateRangeStatistics(tree);
    EXPECT_EQ(Cell(meter, SUB_VALUE), "3.7800") << "the row's own price";
    Settings().SetValue(ItemKeyPath(tree, meter), "06", "12");
    UpdateRangeStatistics(tree);
    EXPECT_EQ(Cell(meter, SUB_VALUE), "2.4000") << "a text of 2 characters or less is no price";
}

TEST_F(RangeStatisticsTest, PositionsWithFiveDecimalsAndRootRows) {
    CTreeItem* root = tree.InsertRootItem(CellsRow("Position 1", {.id = "000000000000F0", .range = "36000000"}));
    CTreeItem* row = Add(root, "1", {.id = "000000000000F0", .range = "36000000"});
    // These values exceed 16 bits and need slots of 4 bytes. Five decimals are implied: 1234567
    // reads as 12.34567.
    Store(row, "000000000000F0_0", STORE_DAY_SLOTS, 4, {{1, 1234567}, {2, 1234667}}, "20250615");
    Store(root, "000000000000F0_0", STORE_DAY_SLOTS, 4, {{1, 1234567}}, "20250615");
    // A marker text, to tell a bar that was never written from one that was cleared.
    root->GetInfo()->SetSubItem(SUB_BAR, "x");
    Range(0, 86399);
    UpdateRangeStatistics(tree);
    EXPECT_EQ(Cell(row, SUB_MIN), "12.34567");
    EXPECT_EQ(Cell(row, SUB_MAX), "12.34667");
    EXPECT_EQ(Cell(root, SUB_STD_DEVIATION), "") << "a root with a store ends with an empty deviation";
    EXPECT_EQ(Cell(root, SUB_BAR), "x") << "and gets no bar";
}

TEST_F(RangeStatisticsTest, YearViewWithoutValuesShowsNoTimes) {
    // A year number here switches to the year view, while 1 stands for the day view.
    tree.m_nShownPeriod = 2024;
    CTreeItem* root = tree.InsertRootItem(Row("Info"));
    CTreeItem* row = Add(root, "1", {.id = "00000000ABCD26", .range = "1000"});
    // The old text must be emptied, not merely left unwritten, when the range holds no value.
    row->GetInfo()->SetSubItem(SUB_MIN_TIME, "old");
    Store(row, "00000000ABCD26_0", STORE_YEAR_SLOTS, 2, {}, "2024", "ABCDEF12345678");
    // 2024 is a leap year: 366 * 24 = 8784 hours, numbered 0 to 8783.
    Range(0, 8783);
    UpdateRangeStatistics(tree);
    EXPECT_EQ(Cell(row, SUB_VALUE), "0.00");
    EXPECT_EQ(Cell(row, SUB_MIN_TIME), "");
    EXPECT_EQ(Cell(row, SUB_MAX_TIME), "");
}

} // namespace
