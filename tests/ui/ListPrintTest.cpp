// List printing: the page layout as a table, and a real job on a PDF printer read back with the
// poppler tools (page count, footer text, the header bar and the banded rows on the picture).

#include <gtest/gtest.h>

#include <QImage>
#include <QPageSize>
#include <QPrinter>
#include <QProcess>
#include <filesystem>

#include "../grid/widget/SampleGrid.h"
#include "../sim/QtTestSupport.h"
#include "../sim/TestSupport.h"
#include "core/foundation/GlobalState.h"
#include "grid/GridSelection.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "ui/ListPrint.h"

namespace {

TEST(ListPrintLayout, PagesRowsAndColumns) {
    const struct {
        const char* name;
        int items, bodyHeight, pageHeight;
        int rowsPerPage, pages;
    } cases[] = {
        // Body: page height - 2 margins - 2 title lines (2 x 40) - 2 text lines (2 x 30); the
        // column-header line takes one body line.
        {"45 rows at 20 a page", 45, 50, 300 + 80 + 60 + 21 * 50 + 10, 20, 3},
        {"exactly full pages", 40, 50, 300 + 80 + 60 + 21 * 50, 20, 2},
        {"an empty list has no page", 0, 50, 2000, 30, 0},
        {"no room for a row: one row a page", 3, 50, 300 + 80 + 60 + 50, 1, 3},
    };
    for (const auto& c : cases) {
        SPrintLayoutInput in;
        in.nPageWidth = 2000;
        in.nPageHeight = c.pageHeight;
        in.nTitleHeight = 40;
        in.nTextHeight = 30;
        in.nBodyHeight = c.bodyHeight;
        in.nBodyCharWidth = 20;
        in.nScreenCharWidth = 7;
        in.anShownWidths = {100, 50, 0, 50};
        in.nItems = c.items;
        const SPrintLayout l = ComputePrintLayout(in);
        EXPECT_EQ(l.nRowsPerPage, c.rowsPerPage) << c.name;
        EXPECT_EQ(l.nPages, c.pages) << c.name;
        // The shown columns fill the printable width.
        EXPECT_EQ(l.rcPrintable.width(), 2000 - 300) << c.name;
        EXPECT_NEAR(l.anWidths[0] + l.anWidths[1] + l.anWidths[2] + l.anWidths[3], 1700, 2) << c.name;
        EXPECT_EQ(l.anLefts[1], l.anWidths[0]) << c.name;
        EXPECT_EQ(l.rcHeader.top(), 150) << c.name;
        EXPECT_EQ(l.rcBody.top(), 150 + 80) << c.name;
        EXPECT_EQ(l.rcFooter.bottom(), c.pageHeight - 151) << c.name;
    }
    // Columns without widths: the total counts as 1, so the scale becomes large.
    SPrintLayoutInput in;
    in.nPageWidth = 1000;
    in.nPageHeight = 1000;
    in.nBodyHeight = 10;
    in.nBodyCharWidth = 7;
    in.nScreenCharWidth = 7;
    in.anShownWidths = {0, 0};
    EXPECT_DOUBLE_EQ(ComputePrintLayout(in).dColumnScale, 700.0);

    EXPECT_EQ(PrintedPositions(5, 0b0101, 1), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(PrintedPositions(26, 0xFFFFFFFF, 4).size(), 8u);
    EXPECT_EQ(std::string(kPrintSample).size(), 63u);
}

std::string RunTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(20000))
        return "not finished: " + p.errorString().toStdString();
    return p.readAllStandardOutput().toStdString() + p.readAllStandardError().toStdString();
}

class ListPrintTest : public CQtTest {};

// A grid without a widget: its columns in the order the user arranged them.
class CArrangedGrid : public IGridSelection {
public:
    CArrangedGrid(CTabulorixTree& tree, std::vector<int> order) : m_tree(tree), m_order(std::move(order)) {}
    CTabulorixTree& Tree() const override { return m_tree; }
    bool IsDragging() const override { return false; }
    void RedrawRows() override {}
    void TakeFocus() override {}
    int ColumnAt(int position) const override {
        return position < static_cast<int>(m_order.size()) ? m_order[static_cast<std::size_t>(position)] : -1;
    }
    int TextWidth(const std::string& text) const override { return 7 * static_cast<int>(text.size()); }
    std::int64_t SendGridMessage(std::uint32_t, std::uint64_t, std::uint32_t) override { return 0; }
    void PostGridMessage(std::uint32_t, std::uint64_t, std::uint32_t) override {}
    void RunCommand(EGridCommand) override {}
    void PostCommand(EGridCommand) override {}

private:
    CTabulorixTree& m_tree;
    std::vector<int> m_order;
};

// The printed columns follow the order the user gave them on the screen; a position the grid
// does not know prints the column of that number.
TEST_F(ListPrintTest, ColumnsPrintInTheShownOrder) {
    ResetGlobalState();
    gTVS.nViewType = 1;
    gTVS.g_ViewState[1].dwVisibleColumns = 0x7; // positions 0..3
    CSampleTree tree;
    const int widths[] = {100, 200, 300, 400};
    for (int c = 0; c < 4; ++c)
        tree.InsertColumn(c, "Spalte " + std::to_string(c), LVCFMT_LEFT, widths[c]);
    tree.InsertRootItem(SampleRoot("Zeile"));
    const struct {
        const char* name;
        std::vector<int> order;   // the column at each position
        std::vector<int> printed; // the columns printed, left to right
    } cases[] = {
        {"as inserted", {0, 1, 2, 3}, {0, 1, 2, 3}},
        {"moved by the user", {0, 3, 1, 2}, {0, 3, 1, 2}},
        {"position unknown to the grid", {0, 2, -1, 1}, {0, 2, 2, 1}},
    };
    for (const auto& c : cases) {
        CArrangedGrid grid(tree, c.order);
        CListDemoViewPrint print;
        print.SetListCtrl(&grid);
        QImage page(2100, 2970, QImage::Format_RGB32);
        print.PreparePrinting();
        ASSERT_EQ(print.BeginPrinting(page), 1) << c.name;
        const SPrintLayout& l = print.Layout();
        ASSERT_EQ(l.anWidths.size(), c.printed.size()) << c.name;
        for (std::size_t i = 0; i < c.printed.size(); ++i)
            EXPECT_NEAR(l.anWidths[i], widths[c.printed[i]] * l.dColumnScale, 1) << c.name << " position " << i;
        print.EndPrinting();
    }
}

TEST_F(ListPrintTest, FortyFiveRowsOnThreePdfPages) {
    ResetGlobalState();
    gTVS.nViewType = 1;
    gTVS.g_ViewState[1].dwVisibleColumns = 0x3F; // positions 0..6
    CSampleTree tree;
    InsertSampleColumns(tree);
    for (int i = 0; i < 45; ++i)
        tree.InsertRootItem(SampleRoot("Zeile " + std::to_string(i)));
    CLiveTabulorixCtrl list(tree, nullptr, 1);
    list.setFont(SampleFont());

    tlntest::CTempDir dir("tln-print");
    const QString pdf = QString::fromStdString(dir.Path() + "/list.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setFullPage(true);
    printer.setResolution(300);
    CListDemoViewPrint print;
    print.SetListCtrl(&list);
    print.SetTitle("TarvelinNet Explorer");
    print.SetSubTitle("[Zeitraum] Basis-Ansicht");
    // A page just high enough for 20 rows under the column-header line.
    print.PreparePrinting();
    print.BeginPrinting(printer);
    const int units =
        300 + 2 * print.TitleHeight() + 2 * print.TextHeight() + 21 * print.BodyHeight() + print.BodyHeight() / 2;
    printer.setPageSize(QPageSize(QSizeF(595, units * 72.0 / 300.0), QPageSize::Point));
    ASSERT_EQ(print.Print(printer), 3);
    EXPECT_EQ(print.Layout().nRowsPerPage, 20);
    const SPrintLayout layout = print.Layout();

    ASSERT_TRUE(std::filesystem::exists(pdf.toStdString()));
    const std::string info = RunTool("pdfinfo", {pdf});
    const auto pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info;
    EXPECT_EQ(std::stoi(info.substr(pages + 6)), 3) << info;
    const std::string page2 = RunTool("pdftotext", {"-f", "2", "-l", "2", "-layout", pdf, "-"});
    EXPECT_NE(page2.find("Seite 2 von 3"), std::string::npos) << page2;
    EXPECT_NE(page2.find("Zeile 20"), std::string::npos);
    EXPECT_EQ(page2.find("Zeile 40"), std::string::npos);

    // Page 1 at the printer's resolution: the header bar is black, row 1 is banded, row 2 not.
    const QString prefix = QString::fromStdString(dir.Path() + "/page");
    RunTool("pdftoppm", {"-f", "1", "-l", "1", "-r", "300", "-png", pdf, prefix});
    QImage page(prefix + "-1.png");
    ASSERT_FALSE(page.isNull());
    const int x = layout.rcBody.right() - 20; // right of the texts
    const int barY = layout.rcHeader.top() + print.TitleHeight() * 3 / 2 + 2;
    EXPECT_LT(qGray(page.pixel(x, barY)), 40);
    const int rowTop = layout.rcBody.top() + print.BodyHeight(); // row 0
    const int half = print.BodyHeight() / 2;
    EXPECT_GT(qGray(page.pixel(x, rowTop + half)), 250);                            // row 0: white
    EXPECT_NEAR(qGray(page.pixel(x, rowTop + print.BodyHeight() + half)), 0xF0, 3); // row 1: banded
    EXPECT_NEAR(qGray(page.pixel(x, layout.rcBody.top() + half)), 0xF0, 3);         // column headings
    ResetGlobalState();
}

} // namespace
