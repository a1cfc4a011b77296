/*
 * Checks how grid cells are converted to numbers, rescaled and formatted, and how a row is turned
 * into text, a help id or a set value. The conversion tests build sensor or value rows under one
 * root, run a tree method, then compare the stored sub-item, the displayed text and the cells
 * passed to the save callback. The row-text tests use numbered headings and sub-items, so an
 * expected string shows which column it came from. Both fixtures start from a reset global state,
 * which the tree methods read for the view type and node data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "TreeTestUtil.h"
#include "grid/ChannelRecord.h"
#include "grid/GridServices.h"
#include "grid/RowTexts.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"

namespace {

// The adapter entry and the save service both point into this fixture, so they are set after the
// global reset and dropped before the members are destroyed.
class ConversionTest : public CGridCoreTest {
protected:
    void SetUp() override {
        // The reset has to come first, because run later it would clear the pNodes pointer set on
        // the next line.
        CGridCoreTest::SetUp();
        gTVS.g_TLNAdapters[0].pNodes = nodes.data();
        SGridServices services;
        // Saves are keyed by node and sub-item, so saved.size() counts distinct cells and a
        // repeated save of one cell does not raise it.
        services.SaveItemCell = [this](CTabulorixTree&, CTreeItem* node, int subItem, const std::string& text) {
            saved[{node, subItem}] = text;
        };
        SetGridServices(services);
        root = tree.InsertRootItem(Row("Tarvelin 1"));
    }
    void TearDown() override {
        // The callback captures this fixture, so it is removed before the fixture goes away.
        SetGridServices({});
        CGridCoreTest::TearDown();
    }
    // A DS18B20 row of node number n with its raw value.
    CTreeItem* Sensor(int n, int raw, bool checked) {
        // n starts at 1: node n is read from nodes[n - 1], and the row text carries the same
        // number.
        auto info = Row(std::to_string(n), {"0000000000" + std::to_string(n) + "0028"});
        info->SetSubItem(10, "-55");
        info->SetSubItem(11, "125");
        if (checked)
            info->m_nFlags |= CItemInfo::kCheckFlag;
        // A DS18B20 raw step is 1/16 °C, so 400 stands for 25 °C.
        nodes[static_cast<std::size_t>(n - 1)].SetValue(0, raw);
        return tree.InsertItem(root, std::move(info), true);
    }
    // Sized once and not resized afterwards, since the adapter entry keeps a raw pointer to its
    // data.
    std::vector<SNodeInfo> nodes = std::vector<SNodeInfo>(kAdapterNodeRecords);
    std::map<std::pair<CTreeItem*, int>, std::string> saved;
    CTabulorixTree tree;
    CTreeItem* root = nullptr;
};

} // namespace

// The mean of 400, 404 and 402 is 402. Sensor a lies 2 steps below it, so 2/16 = 0.125 is added to
// both scale ends: -55 becomes -54.8750 and 125 becomes 125.1250. Sensor b lies 2 steps above and
// moves the other way. Counting d would have pulled the mean up to 551.5.
TEST_F(ConversionTest, AlignCheckedSensorsToTheirMean) {
    CTreeItem* a = Sensor(1, 400, true);
    CTreeItem* b = Sensor(2, 404, true);
    CTreeItem* c = Sensor(3, 402, true);   // already at the mean
    CTreeItem* d = Sensor(4, 1000, false); // not checked: neither counted nor changed
    tree.AlignCheckedDS18B20();
    EXPECT_EQ(a->GetInfo()->GetSubItem(10), "-54.8750");
    EXPECT_EQ(a->GetInfo()->GetSubItem(11), "125.1250");
    EXPECT_EQ(b->GetInfo()->GetSubItem(10), "-55.1250");
    EXPECT_EQ(b->GetInfo()->GetSubItem(11), "124.8750");
    // Grid columns are one ahead of sub-items because column 0 holds the row's own text, so column
    // 11 shows sub-item 10.
    EXPECT_EQ(tree.GetRowText(a->m_nRow, 11), "-54.8750") << "the cell is redrawn";
    EXPECT_EQ(c->GetInfo()->GetSubItem(10), "-55");
    EXPECT_EQ(d->GetInfo()->GetSubItem(10), "-55");
    EXPECT_EQ(saved.size(), 4u) << "zero point and end value of the two shifted sensors only";
    EXPECT_EQ(saved[std::make_pair(b, 11)], "124.8750");
}

// A single sensor is its own mean, so there is nothing to shift or save.
TEST_F(ConversionTest, OneCheckedSensorStaysAsItIs) {
    CTreeItem* a = Sensor(1, 400, true);
    tree.AlignCheckedDS18B20();
    EXPECT_EQ(a->GetInfo()->GetSubItem(10), "-55");
    EXPECT_TRUE(saved.empty());
}

// The new value is before * factor + offset, and a zero fraction is dropped: 2 * 1.5 gives "3",
// while 12 + 0.5 with two decimals keeps "12.50". A decimal comma is read as a point, "text"
// counts as 0 and leaves just the offset 7.25, and an overflowing product is written as "inf".
TEST_F(ConversionTest, RescalingCells) {
    struct {
        int view;
        const char* before;
        double factor;
        double offset;
        int decimals;
        const char* after;
    } cases[] = {
        {3, "2", 1.5, 0, 3, "3"},        {3, "12", 1, 0.5, 2, "12.50"},    {0, "10", 1, 0, 5, "10"},
        {1, "1,5", 2, 0, 2, "3"},        {3, "-0.5", 1, 0, 1, "-0.5"},     {2, "100", 1, 0, 0, "100"},
        {3, "text", 1, 7.25, 2, "7.25"}, {3, "1e300", 1e300, 0, 2, "inf"},
    };
    for (const auto& c : cases) {
        gTVS.nViewType = c.view;
        auto info = Row("1");
        info->SetSubItem(7, c.before);
        CTreeItem* row = tree.InsertItem(root, std::move(info), true);
        tree.RescaleCellText(row, 7, c.factor, c.offset, c.decimals);
        EXPECT_EQ(row->GetInfo()->GetSubItem(7), c.after) << c.before << " view " << c.view;
        EXPECT_EQ(tree.GetRowText(row->m_nRow, 8), c.after);
    }
}

TEST_F(ConversionTest, ScaleValueColumnsRescalesEightCellsAndSavesSix) {
    gTVS.nViewType = 3;
    CTreeItem* row = tree.InsertItem(root, Row("1"), true);
    for (int s : kScaledSubItems)
        row->GetInfo()->SetSubItem(s, "10");
    // 10 * 1.8 + 32 = 50, and the one requested decimal is a zero, so the cells read "50" and not
    // "50.0".
    tree.ScaleValueColumns(row, 1.8, 32, 1);
    for (int s : kScaledSubItems)
        EXPECT_EQ(row->GetInfo()->GetSubItem(s), "50") << s;
    EXPECT_EQ(saved.size(), 6u);
    EXPECT_EQ(saved.count(std::make_pair(row, 17)), 0u) << "minimum and maximum are not saved";
}

// The decimals argument, not the digits present, decides how much is cut: "10.00" loses one zero
// with 0 but becomes "10" with 1. "12.50" stays whole because its fraction does not start with 0.
TEST(CompactNumberText, Cases) {
    struct {
        const char* in;
        int decimals;
        const char* out;
    } cases[] = {{"3.000", 3, "3"}, {"12.50", 2, "12.50"}, {"10.00", 0, "10.0"}, {"10.00", 1, "10"},
                 {"7.", 2, "7"},    {"0,0", 1, "0"},       {"100", 2, "100"}};
    for (const auto& c : cases)
        EXPECT_EQ(CompactNumberText(c.in, c.decimals), c.out) << c.in;
}

TEST(CellNumber, ReadsLeadingNumbers) {
    EXPECT_DOUBLE_EQ(CellNumber("9.5 °C"), 9.5);
    EXPECT_DOUBLE_EQ(CellNumber(" 1,25"), 1.25);
    EXPECT_DOUBLE_EQ(CellNumber("+3"), 3);
    EXPECT_DOUBLE_EQ(CellNumber("On"), 0);
    EXPECT_DOUBLE_EQ(CellNumber(""), 0);
    // NaN compares unequal even to itself, so this needs isnan rather than an equality check.
    EXPECT_TRUE(std::isnan(CellNumber("nan")));
    EXPECT_EQ(FormatScaleText(2e6), "#inf");
    EXPECT_EQ(FormatScaleText(-0.125), "-0.1250");
}

namespace {

// One row "2.3" under "Info" with sub-items s0 to s25; sub-item s belongs to column s + 1.
class RowTextTest : public CGridCoreTest {
protected:
    void SetUp() override {
        CGridCoreTest::SetUp();
        for (int c = 0; c < kGridColumns; ++c)
            tree.InsertColumn(c, "H" + std::to_string(c), LVCFMT_LEFT, 50);
        info = tree.InsertRootItem(Row("Info"));
        std::vector<std::string> subs;
        for (int s = 0; s < 26; ++s)
            subs.push_back("s" + std::to_string(s));
        row = tree.InsertItem(info, Row("2.3", subs), true);
        row->GetInfo()->m_nHelpId = 77;
    }
    CTabulorixTree tree;
    CTreeItem *info, *row;
};

} // namespace

TEST_F(RowTextTest, RowAsText) {
    const int r = row->m_nRow;
    std::string headings = "H0\tH1";
    // Column 2 is left out of the headings, and so is its sub-item 1 in the row text below; both
    // end at column 21, which is sub-item 20.
    for (int c = 3; c <= 21; ++c)
        headings += "\tH" + std::to_string(c);
    headings += "\r\n";
    std::string line = "2.3\ts0";
    for (int s = 2; s <= 20; ++s)
        line += "\ts" + std::to_string(s);
    EXPECT_EQ(tree.GetRowAsText(r, ROWTEXT_HEADINGS), headings);
    EXPECT_EQ(tree.GetRowAsText(r, ROWTEXT_HEADINGS_AND_ROW), headings + line);
    EXPECT_EQ(tree.GetRowAsText(r, ROWTEXT_ROW), line);
    // A mode that is not one of the ROWTEXT constants is taken as a sub-item index, and 26 lies
    // just past the last one filled.
    EXPECT_EQ(tree.GetRowAsText(r, 6), "s6");
    EXPECT_EQ(tree.GetRowAsText(r, 26), "");
    EXPECT_EQ(tree.GetRowAsText(-1, ROWTEXT_HEADINGS), "") << "every mode needs a row";
    EXPECT_EQ(tree.GetCellText(r, 25), "s25");
    EXPECT_EQ(tree.GetCellText(-1, 2), "");
}

TEST_F(RowTextTest, HelpIds) {
    EXPECT_EQ(tree.GetRowHelpId(row->m_nRow), 77);
    EXPECT_EQ(tree.GetRowHelpId(-1), 0);
    CTreeItem* ports = tree.InsertRootItem(Row("COM-Ports"));
    CTreeItem* port = tree.InsertItem(ports, Row("3"), true);
    port->GetInfo()->m_nHelpId = 55;
    port->GetInfo()->m_nCaps = 4;
    // This port row hides its help id behind -1 until the second argument is true, whereas a
    // missing row gives 0.
    EXPECT_EQ(tree.GetRowHelpId(port->m_nRow), -1);
    EXPECT_EQ(tree.GetRowHelpId(port->m_nRow, true), 55) << "SHIFT";
}

TEST_F(RowTextTest, SetValueSources) {
    // Row "2.3": node index 1, channel 3 of the Info table.
    gTVS.aInfoNodes[1].anSetValue()[3] = 12;
    EXPECT_EQ(tree.GetChannelSetValue(row->m_nRow), 12);
    // The table is read on each call, so the change shows without touching the row.
    gTVS.aInfoNodes[1].anSetValue()[3] = -1;
    EXPECT_EQ(tree.GetChannelSetValue(row->m_nRow), -1);

    CTreeItem* high = tree.InsertItem(info, Row("2.7"), true);
    gTVS.aInfoNodes[1].anRaw[64 + 7] = 5; // not a set-value source: another field's bytes
    EXPECT_EQ(tree.GetChannelSetValue(high->m_nRow), -1) << "a record has five sources";

    CTreeItem* edl = tree.InsertRootItem(Row("EDL-1"));
    CTreeItem* meter = tree.InsertItem(edl, Row("1"), true);
    EXPECT_EQ(tree.GetChannelSetValue(meter->m_nRow), -1) << "no table for meters";
    EXPECT_EQ(tree.GetChannelSetValue(-1), -1);
}
