// Row painting of the tree-grid widget offscreen, at the pixels the drawing rules give: signs,
// tree lines, bars, marks, the print mode and the views that leave cells empty.

#include <QImage>
#include <QRect>
#include <memory>

#include "GridWidgetFixture.h"
#include "core/codes/Options.h"
#include "core/system/Utilities.h"
#include "grid/ColumnSets.h"
#include "grid/GridLiveServices.h"
#include "grid/KindCatalogue.h"
#include "grid/RowDrawingRules.h"
#include "grid/qt/RowDelegate.h"

namespace {

// A small tree: Info root with rows 1 (bar 50 %) and 2, row 2 with a channel 2.1.
class PaintTest : public GridWidgetTest {
protected:
    void SetUp() override {
        MakeGrid();
        SetDefaultViewMasks();
        InsertSampleColumns(tree);
        root = tree.InsertRootItem(SampleRoot("Info"));
        auto r1 = SampleRow(1, 0, 0x70, 0);
        r1->SetSubItem(8, "50");
        r1->SetSubItem(21, "0000FF"); // red as COLORREF
        r1->m_nCaps |= 1u << 8;
        c1 = tree.InsertItem(root, std::move(r1));
        c2 = tree.InsertItem(root, SampleRow(2, 0, 0x71, 1));
        c21 = tree.InsertItem(c2, SampleRow(2, 1, 0x71, 2));
        int row = 0;
        tree.ExpandAll(root, row);
        ASSERT_EQ(tree.GetRowCount(), 4);
        tree.SetSelectedRow(-1);
    }
    QImage Render() {
        Pump();
        return grid->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    static SRect ToS(const QRect& r) { return SRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1}; }
    CTreeItem *root = nullptr, *c1 = nullptr, *c2 = nullptr, *c21 = nullptr;
};

TEST_F(PaintTest, SignTreeLinesAndBarAtTheirPixels) {
    Show(1);
    const QImage img = Render();
    const int W = tree.m_nSignWidth, H = tree.m_nSignHeight;
    const QColor black(0, 0, 0), white(255, 255, 255);

    // The root's expanded sign: black frame, white inside, minus through the centre.
    const QRect row0 = grid->RowRect(0);
    const SRect sign = GetSignRect(1, ToS(row0), W, H);
    EXPECT_EQ(img.pixelColor(sign.left, sign.top), black);
    EXPECT_EQ(img.pixelColor(sign.right - 1, sign.bottom - 1), black);
    EXPECT_EQ(img.pixelColor(sign.left + 1, sign.top + 1), white);
    const int cx = W - W / 2 + row0.left(), cy = ((row0.bottom() + 1 - H - row0.top()) >> 1) + row0.top() + W / 2;
    EXPECT_EQ(img.pixelColor(cx, cy), black);
    EXPECT_EQ(img.pixelColor(cx, cy - 2), white); // no plus
    // The children's line starts below the sign at x + W.
    EXPECT_EQ(img.pixelColor(cx + W, row0.bottom()), black);

    // Row 1 (not the last child): a branch, the vertical line over the whole row height.
    const QRect row1 = grid->RowRect(1);
    const int x = 2 * W + row1.left() - W / 2;
    EXPECT_EQ(img.pixelColor(x, row1.top()), black);
    EXPECT_EQ(img.pixelColor(x, row1.bottom()), black);
    // Row 3 (the channel, last child of row 2): a corner that stops at mid height, and the
    // continuation of the root's line is absent because row 2 is the root's last child.
    const QRect row3 = grid->RowRect(3);
    const int x3 = 3 * W + row3.left() - W / 2;
    const int y3 = W / 2 + ((row3.height() - H) >> 1) + row3.top();
    EXPECT_EQ(img.pixelColor(x3, row3.top()), black);
    EXPECT_EQ(img.pixelColor(x3, y3 + 2), ColorOf(GetSysColorCached(15)));
    EXPECT_NE(img.pixelColor(x, row3.top() + 1), black);

    // The bar of row 1: 50 % of the inner rectangle in the series colour, the rest button face.
    const QRect cell = grid->CellRect(1, 9);
    ASSERT_GE(cell.width(), kMinBarWidth);
    const SBarGeometry bar = BarGeometry(ToS(cell), 50);
    EXPECT_EQ(img.pixelColor(bar.rcBar.left + 2, bar.rcBar.top + 2), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(bar.rcBar.right - 1, bar.rcBar.bottom - 1), ColorOf(ScaleColor(0x0000FF, 0.8)));
    EXPECT_EQ(img.pixelColor(bar.rcRest.right - 2, bar.rcRest.top + 1), ColorOf(GetSysColorCached(15)));
    EXPECT_EQ(img.pixelColor(bar.rcRest.left + 1, bar.rcRest.top), ColorOf(GetSysColorCached(15)));
    // The raised frame: white top-left.
    EXPECT_EQ(img.pixelColor(cell.left(), cell.top()), white);
    EXPECT_EQ(img.pixelColor(cell.right(), cell.bottom()), ColorOf(CLR_BAR_SHADOW));
}

// A value beyond its scale keeps its text, and its bar stays within the cell: full above 100 %,
// empty below 0 %, and the cells beside it look as they do with any other bar.
TEST_F(PaintTest, BarsBeyondTheScaleStayInTheirCell) {
    Show(1);
    const QRect cell = grid->CellRect(1, 9);
    ASSERT_GE(cell.width(), kMinBarWidth);
    const SBarGeometry full = BarGeometry(ToS(cell), 100);
    const QPoint left(cell.left() - 2, cell.center().y()), right(cell.right() + 2, cell.center().y());
    const QImage plain = Render();
    const QColor red(255, 0, 0), face = ColorOf(GetSysColorCached(15));
    const struct {
        const char* text;
        bool filled; // the bar reaches the inner right edge; otherwise no bar at all
    } cases[] = {{"1235 %", true}, {"369 %", true}, {"161 %", true}, {"100 %", true}, {"-5 %", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        c1->m_pInfo->SetSubItem(8, c.text);
        tree.UpdateCellText(c1, 8, true);
        grid->viewport()->update();
        const QImage img = Render();
        EXPECT_EQ(img.pixelColor(full.rcInner.left + 2, full.rcInner.top + 2), c.filled ? red : face);
        EXPECT_EQ(img.pixelColor(full.rcInner.right - 3, full.rcInner.bottom - 3), c.filled ? red : face);
        EXPECT_EQ(img.pixelColor(left), plain.pixelColor(left));
        EXPECT_EQ(img.pixelColor(right), plain.pixelColor(right));
        EXPECT_EQ(tree.GetRowText(1, 9), c.text);
    }
}

TEST_F(PaintTest, MarksAndPlusOfCollapsedRows) {
    c1->m_pInfo->m_nFlags |= (1u << 7) | 1u; // marks of column 7 and of the label
    Show(3);
    tree.Collapse(c2);
    const QImage img = Render();
    const QColor red(255, 0, 0);
    const QRect cell = grid->CellRect(1, 7);
    EXPECT_EQ(img.pixelColor(cell.right() + 1 - 4, cell.bottom() - 1), red);
    EXPECT_EQ(img.pixelColor(cell.right() + 1 - 3, cell.bottom()), red);
    EXPECT_NE(img.pixelColor(cell.right() + 1 - 5, cell.bottom()), red);
    const QRect label = grid->CellRect(1, 0);
    EXPECT_EQ(img.pixelColor(label.right() - 1, label.bottom()), red);
    // Row 2 collapsed with capability bit 1 clear: a plus.
    const QRect row2 = grid->RowRect(2);
    const int W = tree.m_nSignWidth, H = tree.m_nSignHeight;
    const int cx = 2 * W + row2.left() - W / 2;
    const int cy = ((row2.bottom() + 1 - H - row2.top()) >> 1) + row2.top() + W / 2;
    EXPECT_EQ(img.pixelColor(cx, cy - 2), QColor(0, 0, 0));
    EXPECT_EQ(img.pixelColor(cx, cy + 2), QColor(0, 0, 0));
}

TEST_F(PaintTest, PrintModeKeepsOnlyTheFocusFrameOfCells) {
    c1->m_pInfo->m_crAlarm = 0x0000FF;
    Show(1);
    tree.SetSelectedRow(1);
    tree.m_nFocusColumn = 3;
    const QColor focusFill = ColorOf(grid->GetFocusCellColor());
    const QColor red(255, 0, 0);
    QImage img = Render();
    const QRect cell = grid->CellRect(1, 3);
    const QRect label = grid->CellRect(1, 0);
    EXPECT_EQ(img.pixelColor(cell.right() - 2, cell.top() + 2), focusFill);
    EXPECT_EQ(img.pixelColor(label.right() - 3, label.top() + 3), red); // the alarm highlight
    SetOption(OPT_GRID_BACKGROUND);
    img = Render();
    EXPECT_NE(img.pixelColor(cell.right() - 2, cell.top() + 2), focusFill);
    EXPECT_EQ(img.pixelColor(cell.right() - 2, cell.top() + 2), ColorOf(CLR_GREY));
    EXPECT_NE(img.pixelColor(label.right() - 3, label.top() + 3), red);
    // The focus on column 0 is filled in every mode.
    tree.m_nFocusColumn = 0;
    grid->viewport()->update();
    img = Render();
    EXPECT_EQ(img.pixelColor(label.right() - 3, label.top() + 3), focusFill);
    ClearOption(OPT_GRID_BACKGROUND);
}

TEST_F(PaintTest, ConsumptionViewLeavesOtherKindsEmptyFromColumnSix) {
    SRowKindCatalogue catalogue;
    catalogue.IsHourlyRateKind = [](int type, int, int) { return type == 0x71 ? 1 : 0; };
    SetRowKindCatalogue(catalogue);
    gTVS.g_ViewState[4].dwVisibleColumns = 0x3FC;
    std::snprintf(gTVS.szCurrency, sizeof gTVS.szCurrency, "EUR");
    Show(4);
    const QImage img = Render();
    const QColor face = ColorOf(GetSysColorCached(15));
    auto inked = [&](const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += img.pixelColor(x, y) != face ? 1 : 0;
        return n;
    };
    // Row 1 (type 0x70) is neither kind: the value and unit cells stay empty.
    EXPECT_EQ(inked(grid->CellRect(1, 6)), 0);
    EXPECT_EQ(inked(grid->CellRect(1, 7)), 0);
    EXPECT_GT(inked(grid->CellRect(1, 3)), 0); // the name is still shown
    // Row 2 (type 0x71) is an hourly rate: its unit cell shows the currency per hour.
    EXPECT_GT(inked(grid->CellRect(2, 7)), 0);
    EXPECT_GT(inked(grid->CellRect(2, 6)), 0);
    SetRowKindCatalogue({});
}

TEST_F(PaintTest, RowsBeyondTheirCategoryTableShowOnlyTheirLabel) {
    // The calendar table holds 16 nodes: node 17 has no cells to show, node 16 has.
    CTreeItem* kalendro = tree.InsertRootItem(SampleRoot("Kalendro"));
    CTreeItem* in = tree.InsertItem(kalendro, SampleRow(16, 0, 0xA0, 3));
    CTreeItem* beyond = tree.InsertItem(kalendro, SampleRow(17, 0, 0xA0, 4));
    int row = kalendro->m_nRow;
    tree.ExpandAll(kalendro, row);
    Show(1);
    const QImage img = Render();
    const QColor face = ColorOf(GetSysColorCached(15));
    auto inked = [&](const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += img.pixelColor(x, y) != face ? 1 : 0;
        return n;
    };
    EXPECT_GT(inked(grid->CellRect(in->m_nRow, 3)), 0);
    EXPECT_EQ(inked(grid->CellRect(beyond->m_nRow, 3)), 0);
    EXPECT_GT(inked(grid->CellRect(beyond->m_nRow, 0)), 0); // the item text stays
}

TEST_F(PaintTest, PositionRootShowsTheReceiverClockDifference) {
    // The centred cell of a Position root is red while the receiver's clock is more than 4 s
    // off the computer's, else in the normal text colour.
    CTreeItem* position = tree.InsertRootItem(SampleRoot("Position 2"));
    position->GetInfo()->SetSubItem(8, "x"); // one character: text, not a bar
    tree.RefreshRow(position);
    gTVS.nGpsDevices = 1;
    int asked = -1;
    std::int64_t difference = 0;
    SGridLiveServices live;
    live.GpsClockDifference = [&](int receiver) -> std::optional<std::int64_t> {
        asked = receiver;
        return difference;
    };
    SetGridLiveServices(live);
    Show(1);
    auto redIn = [&](const QRect& r) {
        const QImage img = Render();
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += img.pixelColor(x, y) == QColor(255, 0, 0) ? 1 : 0;
        return n;
    };
    const QRect cell = grid->CellRect(position->m_nRow, 9);
    EXPECT_EQ(redIn(cell), 0);
    EXPECT_EQ(asked, 1); // the receiver of group 1 ("Position 2")
    difference = -7;
    grid->viewport()->update();
    EXPECT_GT(redIn(cell), 0);
    SetGridLiveServices({});
}

} // namespace
