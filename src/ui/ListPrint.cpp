/*
 * Prints the grid's visible columns page by page. Print runs the whole sequence: PreparePrinting
 * clears the old state, BeginPrinting measures the fonts on the printer and gets the layout from
 * ComputePrintLayout, PrintPage draws from that stored layout, and EndPrinting closes the run. The
 * entries of m_anColumns, anLefts and anWidths belong together by index and must stay equally
 * long. Cell texts are read from the tree only while a page is drawn.
 */
#include "ui/ListPrint.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <algorithm>
#include <cmath>

#include "core/foundation/GlobalState.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "grid/GridSelection.h"
#include "grid/KindCatalogue.h"
#include "grid/TabulorixTree.h"

namespace {

// Background of the column-header line and of every second row.
constexpr std::uint32_t kBand = 0xF0F0F0;

QColor FromColorRef(std::uint32_t c) {
    // Red is in the lowest byte: 0x112233 has red 0x33, green 0x22 and blue 0x11.
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// The program's logo for the page header: a blue tile with a white "T".
QPixmap LogoPixmap() {
    QPixmap pm(32, 32);
    pm.fill(QColor(0x1F, 0x4E, 0x9A));
    QPainter p(&pm);
    p.setPen(Qt::white);
    QFont f("Arial");
    f.setPixelSize(26);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, "T");
    return pm;
}

} // namespace

SPrintLayout ComputePrintLayout(const SPrintLayoutInput& in) {
    SPrintLayout l;
    l.rcPage = QRect(0, 0, in.nPageWidth, in.nPageHeight);
    // A QRect built from two points includes both corners, hence the -1: a page width of 2000 with
    // margin 100 gives 100..1899, which is 1800 wide.
    l.rcPrintable =
        QRect(QPoint(in.nMargin, in.nMargin), QPoint(in.nPageWidth - in.nMargin - 1, in.nPageHeight - in.nMargin - 1));
    const int left = l.rcPrintable.left(), width = l.rcPrintable.width();
    l.rcHeader = QRect(left, l.rcPrintable.top(), width, 2 * in.nTitleHeight);
    l.rcFooter = QRect(left, l.rcPrintable.bottom() + 1 - 2 * in.nTextHeight, width, 2 * in.nTextHeight);
    // The body fills exactly what header and footer leave. With the header ending at 219 and the
    // footer starting at 2820 it begins at 220 and is 2600 high.
    l.rcBody = QRect(left, l.rcHeader.bottom() + 1, width, l.rcFooter.top() - l.rcHeader.bottom() - 1);
    // Converts screen widths to printer pixels by the ratio of the character widths, for example
    // 40 / 8 = 5.
    const double firstScale =
        static_cast<double>(in.nBodyCharWidth) / static_cast<double>(std::max(1, in.nScreenCharWidth));
    long long total = 0;
    for (int w : in.anShownWidths)
        total += std::llround(w * firstScale);
    // Avoids a division by zero when there are no columns or all widths are 0.
    if (total < 2)
        total = 1;
    // Stretches or shrinks the columns to the printable width. Widths 100, 200 and 300 at scale 5
    // total 3000; on 1800 pixels the scale becomes 1800 * 5 / 3000 = 3 and the columns 300, 600
    // and 900.
    l.dColumnScale = width * firstScale / static_cast<double>(total);
    int x = 0;
    for (int w : in.anShownWidths) {
        // Each column is rounded by itself, so the sum can miss the page width by a few pixels;
        // the drawing code cuts at the body's right edge.
        const int scaled = static_cast<int>(std::lround(w * l.dColumnScale));
        l.anLefts.push_back(x);
        l.anWidths.push_back(scaled);
        x += scaled;
    }
    const int bodyHeight = std::max(1, in.nBodyHeight);
    // One line is taken off for the column headings. A body of 2600 with lines of 50 holds 51
    // rows.
    l.nRowsPerPage = std::max(1, (l.rcBody.height() - in.nBodyHeight) / bodyHeight);
    // Rounds up: 120 rows at 51 per page need 3 pages, and no rows give 0 pages.
    l.nPages = (in.nItems + l.nRowsPerPage - 1) / l.nRowsPerPage;
    return l;
}

std::vector<int> PrintedPositions(int columns, std::uint32_t mask, int viewType) {
    if (viewType == 4)
        columns = std::min(columns, 8);
    std::vector<int> out;
    // Position 0 is always printed and position p depends on bit p - 1: mask 5 with five columns
    // gives 0, 1 and 3. The check against 32 prevents a shift beyond the word, so positions above
    // 32 are not printed.
    for (int p = 0; p < columns; ++p)
        if (p == 0 || (p - 1 < 32 && (mask >> (p - 1)) & 1u))
            out.push_back(p);
    return out;
}

int CListDemoViewPrint::PreparePrinting() {
    m_layout = SPrintLayout{};
    m_anColumns.clear();
    m_nTitleHeight = m_nTextHeight = m_nBodyHeight = m_nRowHeight = 0;
    // Keeps PrintPage from drawing until BeginPrinting has filled the layout again.
    m_bBegun = false;
    return 1;
}

int CListDemoViewPrint::BeginPrinting(QPaintDevice& device) {
    // A copy, so that a change of the view during printing does not mix fonts and columns of two
    // view types.
    m_nViewType = gTVS.nViewType;
    const bool config = m_nViewType == 3;
    m_nTitlePt = config ? 10 : 12;
    m_nTextPt = config ? 8 : 10;
    m_nBodyPt = config ? 6 : 8;
    const QString sample = QString::fromLatin1(kPrintSample);
    const auto measure = [&](int pt, bool bold, int& height) {
        QFont f("Arial");
        f.setPointSize(pt);
        f.setBold(bold);
        // Measuring against the device gives printer pixels, the unit of the page size below.
        QFontMetrics fm(f, &device);
        height = fm.height();
        // The screen text below is divided by the same number, so the two widths can be compared.
        // Integer division drops the fraction.
        return fm.horizontalAdvance(sample) / 63;
    };
    measure(m_nTitlePt, true, m_nTitleHeight);
    measure(m_nTextPt, false, m_nTextHeight);
    SPrintLayoutInput in;
    in.nBodyCharWidth = measure(m_nBodyPt, false, m_nBodyHeight);
    measure(m_nBodyPt, false, m_nRowHeight);
    in.nPageWidth = device.width();
    in.nPageHeight = device.height();
    in.nTitleHeight = m_nTitleHeight;
    in.nTextHeight = m_nTextHeight;
    in.nBodyHeight = m_nBodyHeight;
    m_anColumns.clear();
    if (m_pList) {
        const CTabulorixTree& tree = m_pList->Tree();
        in.nScreenCharWidth = std::max(1, m_pList->TextWidth(kPrintSample) / 63);
        in.nItems = tree.GetRowCount();
        // The clamp keeps the index within 0..8 whatever the view type holds.
        const std::uint32_t mask = gTVS.g_ViewState[std::clamp(m_nViewType, 0, 8)].dwVisibleColumns;
        for (int p : PrintedPositions(tree.GetColumnCount(), mask, m_nViewType)) {
            // Translates the shown position into the column's own index, because the user may see
            // the columns in another order. A negative answer falls back to the position itself.
            const int column = m_pList->ColumnAt(p);
            const SGridColumn* c = tree.GetColumn(column < 0 ? p : column);
            m_anColumns.push_back(column < 0 ? p : column);
            // A missing column is still entered, with width 0, to keep the lists parallel; drawing
            // skips it for lack of room.
            in.anShownWidths.push_back(c ? c->nWidth : 0);
        }
    }
    m_layout = ComputePrintLayout(in);
    m_bBegun = true;
    return m_layout.nPages;
}

void CListDemoViewPrint::PrintPage(QPainter& painter, int page) {
    if (!m_bBegun)
        return;
    const SPrintLayout& l = m_layout;
    painter.setBackgroundMode(Qt::TransparentMode);
    QFont title("Arial");
    title.setPointSize(m_nTitlePt);
    title.setBold(true);
    QFont text("Arial");
    text.setPointSize(m_nTextPt);
    QFont body("Arial");
    body.setPointSize(m_nBodyPt);

    // Header: logo, bar, title left and period right on the first title line.
    painter.setFont(title);
    painter.setPen(Qt::black);
    // The logo is a square of one title line, so it grows with the printer's resolution.
    const QRect logo(l.rcHeader.left(), l.rcHeader.top(), m_nTitleHeight, m_nTitleHeight);
    painter.drawPixmap(logo, LogoPixmap());
    QRect textArea = l.rcHeader;
    textArea.setLeft(logo.right() + 1 + logo.width() / 10);
    painter.fillRect(QRect(textArea.left(), l.rcHeader.top() + m_nTitleHeight * 3 / 2, textArea.width(), 5), Qt::black);
    const QRect firstLine(textArea.left(), textArea.top(), textArea.width(), m_nTitleHeight);
    painter.drawText(firstLine, Qt::AlignLeft | Qt::AlignBottom, QString::fromStdString(m_strTitle));
    painter.drawText(firstLine, Qt::AlignRight | Qt::AlignBottom, QString::fromStdString(m_strSubTitle));

    // Column-header line.
    painter.setFont(body);
    painter.fillRect(QRect(l.rcHeader.left(), l.rcBody.top(), l.rcHeader.width(), m_nBodyHeight), FromColorRef(kBand));
    if (m_pList) {
        const CTabulorixTree& tree = m_pList->Tree();
        for (std::size_t i = 0; i < m_anColumns.size(); ++i) {
            const SGridColumn* c = tree.GetColumn(m_anColumns[i]);
            // The indent of 5 is in screen pixels and scaled like the columns: at scale 3 it is
            // 15. A column too narrow to hold it shows no heading.
            const int left = l.rcBody.left() + l.anLefts[i] + static_cast<int>(5 * l.dColumnScale);
            const int right = std::min(l.rcBody.right(), l.rcBody.left() + l.anLefts[i] + l.anWidths[i]);
            if (c && right > left)
                painter.drawText(QRect(left, l.rcBody.top(), right - left, m_nBodyHeight), Qt::AlignLeft,
                                 QString::fromStdString(c->strHeading.substr(0, 1024)));
        }
        // Pages count from 1, rows from 0: with 51 rows per page, page 2 covers rows 51 to 101.
        // The row count is read again here, so a list that has become shorter is not read past its
        // end.
        const int first = l.nRowsPerPage * (page - 1);
        const int last = std::min(tree.GetRowCount(), l.nRowsPerPage * page);
        for (int row = first; row < last; ++row)
            PrintRow(painter, row);
    }

    // Footer: bar and page number.
    painter.setFont(text);
    painter.fillRect(QRect(l.rcFooter.left(), l.rcFooter.top() + m_nTitleHeight / 2, l.rcFooter.width(), 5), Qt::black);
    painter.drawText(l.rcFooter, Qt::AlignRight | Qt::AlignBottom,
                     QString::fromStdString(FormatText(Str(20121).c_str(), page, l.nPages)));
}

void CListDemoViewPrint::PrintRow(QPainter& painter, int row) {
    const SPrintLayout& l = m_layout;
    const CTabulorixTree& tree = m_pList->Tree();
    // The row's place starts again on each page, below the heading line: row 53 at 51 rows per
    // page is in place 2.
    const int top = l.rcBody.top() + m_nBodyHeight + (row % l.nRowsPerPage) * m_nBodyHeight;
    // Goes by the row number in the whole list, so with 51 rows per page the second page starts
    // with a band.
    if (row % 2 == 1)
        painter.fillRect(QRect(l.rcHeader.left(), top, l.rcHeader.width(), m_nBodyHeight), FromColorRef(kBand));
    for (std::size_t i = 0; i < m_anColumns.size(); ++i) {
        const int column = m_anColumns[i];
        const int left = l.rcBody.left() + l.anLefts[i] + static_cast<int>(5 * l.dColumnScale);
        const int right = std::min(l.rcBody.right(), l.rcBody.left() + l.anLefts[i] + l.anWidths[i]);
        if (right <= left)
            continue;
        std::string cell = tree.GetRowText(row, column);
        // The index counts printed columns, not tree columns. Root rows and kinds matching neither
        // test leave the cell blank.
        if (m_nViewType == 4 && i == 7) {
            // The costs column: the currency per hour for rates, the currency for readings.
            cell.clear();
            CTreeItem* item = tree.GetTreeItem(row);
            if (item && !tree.IsRootItem(item)) {
                const int type = tree.GetItemType(item), variant = tree.GetItemVariant(item),
                          channel = tree.GetChannelIndex(item);
                if (KindIsHourlyRate(type, variant, channel))
                    cell = FormatText("%s / h", gTVS.szCurrency);
                else if (KindIsMeterReading(type, variant, channel))
                    cell = gTVS.szCurrency;
            }
        }
        const QRect rc(left, top, right - left, m_nBodyHeight);
        const SGridColumn* c = tree.GetColumn(column);
        // Without column data the cell is aligned to the left.
        const int format = c ? c->nFormat : LVCFMT_LEFT;
        const QString qtext = QString::fromStdString(cell);
        if (format == LVCFMT_RIGHT) {
            painter.drawText(rc, Qt::AlignRight | Qt::AlignVCenter, qtext);
        } else if (format == LVCFMT_CENTER && !cell.empty() && cell.back() == '%') {
            // A percentage draws a bar of its share of the cell, with the text over it.
            const double percent = std::clamp(std::atof(cell.c_str()), 0.0, 100.0);
            // atof stops at the percent sign. 40% of a 300 pixel cell gives 120, and the border
            // adjustment leaves 118; a bar of 2 pixels or less disappears.
            QRect bar(rc.left(), rc.top(), static_cast<int>(rc.width() * percent / 100.0), rc.height());
            bar.adjust(1, 1, -1, -1);
            if (bar.width() > 0 && bar.height() > 0) {
                painter.setPen(Qt::white);
                painter.drawLine(bar.topLeft(), bar.topRight());
                painter.drawLine(bar.topLeft(), bar.bottomLeft());
                painter.setPen(FromColorRef(0x818181));
                painter.drawLine(bar.bottomLeft(), bar.bottomRight());
                painter.drawLine(bar.topRight(), bar.bottomRight());
                painter.fillRect(bar.adjusted(1, 1, -1, -1), FromColorRef(0xC1C1C1));
                // The cell text and all later cells use the painter's pen, so black has to be
                // restored after the bar's edges.
                painter.setPen(Qt::black);
            }
            painter.drawText(rc, Qt::AlignHCenter | Qt::AlignVCenter, qtext);
        } else {
            painter.drawText(rc, Qt::AlignLeft | Qt::AlignVCenter, qtext);
        }
    }
}

void CListDemoViewPrint::EndPrinting() {
    // Only the flag is reset; the layout stays until the next PreparePrinting.
    m_bBegun = false;
}

int CListDemoViewPrint::Print(QPrinter& printer) {
    PreparePrinting();
    const int pages = BeginPrinting(printer);
    // An empty list ends here, before the painter starts a print job.
    if (pages <= 0) {
        EndPrinting();
        return 0;
    }
    int from = 1, to = pages;
    // A first page of 0 means that no range was set. A last page of 0 stands for the end, and a
    // start beyond the last page prints nothing.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        from = std::max(1, printer.fromPage());
        to = std::min(pages, printer.toPage() > 0 ? printer.toPage() : pages);
    }
    QPainter painter;
    if (!painter.begin(&printer)) {
        EndPrinting();
        return 0;
    }
    int printed = 0;
    for (int page = from; page <= to; ++page) {
        // The painter already begins on a fresh page, so a break is needed only between pages. It
        // counts printed pages because a range may start later than page 1.
        if (printed > 0)
            printer.newPage();
        PrintPage(painter, page);
        ++printed;
    }
    painter.end();
    EndPrinting();
    return printed;
}
