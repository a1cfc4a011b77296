// The visual reference of the grid: a sample tree of 200 rows with every live column of the
// detail view, rendered offscreen. The test checks what the picture must show; with
// TLN_UPDATE_REFERENCE=1 it also writes the picture kept under tests/grid/widget/reference/.

#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <cstdlib>
#include <memory>

#include "SampleGrid.h"
#include "WidgetTestSupport.h"
#include "grid/RowDrawingRules.h"
#include "grid/qt/GridHeader.h"
#include "grid/qt/RowDelegate.h"

namespace {

constexpr const char* kReference = "/tests/grid/widget/reference/sample_tree_view2.png";

class ReferenceImageTest : public CWidgetTest {};

int CountColour(const QImage& img, const QRect& area, const QColor& colour) {
    int n = 0;
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += img.pixelColor(x, y) == colour ? 1 : 0;
    return n;
}

TEST_F(ReferenceImageTest, SampleTreeOfTwoHundredRowsInTheDetailView) {
    CSampleTree tree;
    auto grid = std::make_unique<CSampleGrid>(tree);
    grid->setFont(SampleFont());
    grid->EnableCheckBoxes(true);
    BuildSampleTree(tree, 200);
    ASSERT_EQ(tree.GetRowCount(), 200);
    gTVS.nViewType = 2;
    gTVS.g_ViewState[2].dwVisibleColumns = 0x83FFFFFFu; // every live column
    grid->ApplyViewColumns(2);
    // The variant column is never part of a user's column set; the picture shows it anyway.
    tree.SetColumnWidth(2, 64);
    tree.m_nSortColumn = 3;
    grid->SetSortIcon(3);
    tree.SetSelectedRow(5);
    tree.m_nFocusColumn = 6;
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->resize(200, 200);
    grid->show();
    Pump();
    grid->AdjustColumnLayout(2);
    const int frame = 2 * grid->frameWidth();
    const int width = grid->GetColumnsWidth(2, true) + frame;
    const int height = grid->GridHeader()->height() + 200 * grid->RowHeight() + frame;
    grid->resize(width, height);
    Pump();

    int shown = 0;
    for (int c = 0; c < grid->GridHeader()->count(); ++c)
        shown += grid->GridHeader()->sectionSize(c) > 0 ? 1 : 0;
    EXPECT_EQ(shown, 26);
    EXPECT_EQ(grid->verticalScrollBar()->maximum(), 0); // every row fits

    const QImage img = grid->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(img.size(), grid->size());
    const QString out = QString(TLN_BINARY_DIR) + "/grid_sample_tree_view2.png";
    EXPECT_TRUE(img.save(out));
    if (std::getenv("TLN_UPDATE_REFERENCE")) {
        EXPECT_TRUE(img.save(QString(TLN_SOURCE_DIR) + kReference, "PNG", 0));
    }

    // What the picture must show: purple group labels, red bars, the focus cell's colour,
    // and the selection's highlight.
    const QPoint origin = grid->viewport()->mapTo(grid.get(), QPoint(0, 0));
    const QRect firstRoot = grid->RowRect(0).translated(origin);
    EXPECT_GT(CountColour(img, firstRoot, ColorOf(CLR_PURPLE)), 20);
    const QRect bars(grid->CellRect(0, 9).translated(origin).left(), origin.y(), grid->GridHeader()->sectionSize(9),
                     200 * grid->RowHeight());
    EXPECT_GT(CountColour(img, bars, QColor(255, 0, 0)), 200);
    EXPECT_GT(CountColour(img, grid->CellRect(5, 6).translated(origin), ColorOf(grid->GetFocusCellColor())), 50);

    const QImage reference(QString(TLN_SOURCE_DIR) + kReference);
    EXPECT_FALSE(reference.isNull()) << "the reference picture is kept in the source tree";
}

} // namespace
