/*
 * Checks the shared helpers that turn numbers into cell texts, write cells, keep minimum and
 * maximum and raise or end alarms. The plain tests feed single values, above all the awkward ones
 * such as NaN, infinity and overflow. The tests with a tree pass a row and a zeroed record through
 * the helpers and look at the flags, the stored extremes and the commands run. FindStatisticsSlot
 * closes the set: it decides which record and channel a row's extremes belong to.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "ValuesFixture.h"
#include "core/codes/Categories.h"
#include "values/RowFrame.h"

namespace {

using namespace valuestest;

TEST(RowFrame, NumberAndBarTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Texts stop at a magnitude of 1000000: from there on, and for NaN and infinity, the cell
    // shows #inf. A %d format gets a rounded whole number, with halves going away from zero: 2.5
    // gives 3, -2.5 gives -3.
    struct {
        double v;
        const char* format;
        const char* text;
    } numbers[] = {
        {12.345, "%0.2f", "12.35"}, {999999.99, "%0.2f", "999999.99"},
        {1000000, "%0.2f", "#inf"}, {-1000000, "%0.4f", "#inf"},
        {nan, "%0.2f", "#inf"},     {inf, "%0.0f", "#inf"},
        {2.5, "%d", "3"},           {-2.5, "%d", "-3"},
        {-2.4, "%d", "-2"},
    };
    for (const auto& c : numbers)
        EXPECT_EQ(FormatNumber(c.v, c.format), c.text) << c.v << " " << c.format;

    // Percentages are rounded the same way and padded to two characters; -0.4 becomes 0 without a
    // minus sign.
    struct {
        double percent;
        const char* text;
    } bars[] = {{0, " 0 %"},    {4.5, " 5 %"}, {-4.5, "-5 %"}, {-0.4, " 0 %"},
                {150, "150 %"}, {1e6, "#inf"}, {nan, "#inf"}};
    for (const auto& c : bars)
        EXPECT_EQ(BarText(c.percent), c.text) << c.percent;

    // Values beyond 32 bits stop at the nearest limit instead of wrapping around, and NaN, which
    // has no nearest limit, gives 0.
    EXPECT_EQ(RoundToInt32(3e10), 2147483647);
    EXPECT_EQ(RoundToInt32(-3e10), -2147483647 - 1);
    EXPECT_EQ(RoundToInt32(nan), 0);
    EXPECT_EQ(BarPercent(50, 10, 10), 0.0) << "a scale without span gives 0 %";
}

TEST(RowFrame, TimeTextOfAnUnconvertibleTime) {
    // The largest 64-bit time has no calendar date. The text must still come out in the usual
    // shape, with -1 for hour, minute and second.
    EXPECT_EQ(TimeText(std::numeric_limits<time64>::max()), "00.00. -1:-1:-1");
}

// Counts the notifications of the tree, so a test can tell a skipped write from a repeated one.
class CCellCounter : public ITreeGridListener {
public:
    void OnCellChanged(int, int, bool) override { ++changes; }
    int changes = 0;
};

class RowFrameTreeTest : public CValuesFixture {};

TEST_F(RowFrameTreeTest, CellsAreWrittenOnlyWhenTheirTextChanges) {
    CTreeItem* root = tree.InsertRootItem(Row("Info"));
    CTreeItem* row = tree.InsertItem(root, Row("1", {"0000000000A0D0"}), true);
    tree.Expand(root, root->m_nRow);
    CCellCounter counter;
    tree.SetListener(&counter);
    EXPECT_TRUE(WriteCell(tree, row, SUB_VALUE, "12.5"));
    EXPECT_FALSE(WriteCell(tree, row, SUB_VALUE, "12.5"));
    EXPECT_EQ(counter.changes, 1);
    // Grid columns lie one above the sub items, as column 0 holds the row's own text.
    EXPECT_EQ(tree.GetRowText(row->m_nRow, SUB_VALUE + 1), "12.5");
    // The counter is a local variable and dies before the tree does, so the tree must let go of
    // it.
    tree.SetListener(nullptr);
}

TEST_F(RowFrameTreeTest, FirstValueAfterAResetBecomesMinimumAndMaximum) {
    SNodeInfo record;
    std::memset(&record, 0, sizeof record);
    record.SetMin(3, kMinStart);
    record.SetMax(3, kMaxStart);
    auto slot = SStatisticsSlot::Of(&record, 3);
    ASSERT_TRUE(slot);
    // 21.5 lies below the start minimum and above the start maximum, so one call sets both, with
    // the same time.
    EXPECT_EQ(KeepMinMax(*slot, 21.5, 100), CF_NEW_MIN | CF_NEW_MAX);
    EXPECT_EQ(record.Min(3), 21.5);
    EXPECT_EQ(record.Max(3), 21.5);
    EXPECT_EQ(record.MinTime(3), 100);
    EXPECT_EQ(record.MaxTime(3), 100);
    // NaN and infinity are dropped: no flag is raised and the extremes stay. Otherwise minus
    // infinity would remain the minimum for good.
    EXPECT_EQ(KeepMinMax(*slot, std::nan(""), 200), 0u);
    EXPECT_EQ(KeepMinMax(*slot, -std::numeric_limits<double>::infinity(), 200), 0u);
    EXPECT_EQ(KeepMinMax(*slot, 22, 300), CF_NEW_MAX);
    EXPECT_EQ(record.Min(3), 21.5);
    // A record has channels 0 to 31; a number outside gives an empty slot rather than a pointer
    // past the arrays.
    EXPECT_FALSE(SStatisticsSlot::Of(&record, 32)) << "no channel 32 in a record";
}

TEST_F(RowFrameTreeTest, AlarmEndsTwoPointsInsideAndWithoutScaleByTheValue) {
    gTVS.tRunTime = 200;
    CTreeItem* root = tree.InsertRootItem(Row("Info"));
    CTreeItem* row = tree.InsertItem(root, Row("1", {"0000000000A0D0"}), true);
    SNodeInfo record;
    std::memset(&record, 0, sizeof record);
    SRowNumbers n;
    n.scaleEnd = 100;
    n.upper = 80;
    // Far below any value used here, so the lower limit stays out of play.
    n.lower = -1000;
    tree.GetItemInfo(row)->SetSubItem(SUB_UPPER_ACTION, "Beep");
    // The two numbers are the value and its percentage of the scale. LIMITS_BOTH lets an alarm
    // begin; the calls with LIMITS_NONE only check whether it ends.
    CheckLimits(tree, row, &record, 0, 90, 90, n, LIMITS_BOTH);
    EXPECT_TRUE(record.HasFlags(0, CF_UPPER_ALARM));
    EXPECT_EQ(runner.commands, std::vector<std::string>{"16:Beep"});
    CheckLimits(tree, row, &record, 0, 79, 79, n, LIMITS_NONE);
    EXPECT_TRUE(record.HasFlags(0, CF_UPPER_ALARM)) << "1 point inside keeps the alarm";
    // On a scale of 0 to 100 the limit 80 lies at 80 %, and the alarm ends below 78 %. The gap
    // keeps a value that wavers around the limit from running the action again and again.
    CheckLimits(tree, row, &record, 0, 77.9, 77.9, n, LIMITS_NONE);
    EXPECT_FALSE(record.HasFlags(0, CF_UPPER_ALARM));

    // Without a scale span the percentages are not numbers: the value itself ends the alarm.
    n.scaleEnd = 0;
    CheckLimits(tree, row, &record, 0, 90, 0, n, LIMITS_BOTH);
    EXPECT_TRUE(record.HasFlags(0, CF_UPPER_ALARM));
    CheckLimits(tree, row, &record, 0, 90, 0, n, LIMITS_NONE);
    EXPECT_TRUE(record.HasFlags(0, CF_UPPER_ALARM)) << "still beyond the limit";
    CheckLimits(tree, row, &record, 0, 70, 0, n, LIMITS_NONE);
    EXPECT_FALSE(record.HasFlags(0, CF_UPPER_ALARM));
    // One command for each alarm that began; the calls in between ran none.
    EXPECT_EQ(runner.commands.size(), 2u);
}

TEST_F(RowFrameTreeTest, StatisticsSlotOfARegisteredCategory) {
    SNodeInfo elsewhere;
    std::memset(&elsewhere, 0, sizeof elsewhere);
    RegisterStatisticsLookup(CAT_WEATHER, [&](const CTabulorixTree&, const CTreeItem*, const CTreeItem*) {
        return SStatisticsSlot::Of(&elsewhere, 7);
    });
    CTreeItem* root = tree.InsertRootItem(Row("WEATHER-I/O"));
    CTreeItem* row = tree.InsertItem(root, Row("1.2", {"000000008004F8"}));
    auto slot = FindStatisticsSlot(tree, row);
    ASSERT_TRUE(slot);
    // The slot points into the record itself, so writing through it changes the record.
    EXPECT_EQ(slot->pMin, &elsewhere.adMin[7]);
    // An empty function removes the lookup, which also holds a reference to the local record. The
    // row 1.2 then falls back to channel 2 of the weather table.
    RegisterStatisticsLookup(CAT_WEATHER, {});
    slot = FindStatisticsSlot(tree, row);
    ASSERT_TRUE(slot) << "the weather table's channel record by default";
    EXPECT_EQ(slot->pRecord, &gTVS.aWeatherNodes[0]);
    EXPECT_EQ(slot->nChannel, 2);
}

} // namespace
