#pragma once
// CListDemoViewPrint: prints the list the view shows (the live grid, a stored day or a year).
// Each page has a header (logo, program title on the left, shown period on the right, a black
// bar), a column-header line, the rows in the columns of the current view type scaled to fill
// the printable width, and a footer "Seite %d von %d". The page layout is a pure function of the
// page size, the font metrics, the column widths and the row count (ComputePrintLayout), so it
// can be checked without a printer.

#include <QRect>
#include <cstdint>
#include <string>
#include <vector>

class QPainter;
class QPaintDevice;
class QPrinter;
class QWidget;
class IGridSelection;

// What the layout needs to know, in printer units except the screen widths.
struct SPrintLayoutInput {
    int nPageWidth = 0, nPageHeight = 0; // the printer's resolution (whole page)
    int nMargin = 150;                   // each of the four margins
    int nTitleHeight = 0;                // title-font character height
    int nTextHeight = 0;                 // text-font character height
    int nBodyCharWidth = 0;              // body-font average character width
    int nBodyHeight = 0;                 // body-font character height
    int nScreenCharWidth = 1;            // average character width of the list's font on the screen
    std::vector<int> anShownWidths;      // screen widths of the printed columns, in print order
    int nItems = 0;                      // rows of the list
};

struct SPrintLayout {
    QRect rcPage, rcPrintable, rcHeader, rcFooter, rcBody;
    double dColumnScale = 0;   // screen column width to printer units
    int nRowsPerPage = 0;      // rows a page holds (at least 1, see below)
    int nPages = 0;            // pages of the job
    std::vector<int> anLefts;  // left edge of each printed column, relative to the body
    std::vector<int> anWidths; // its width
};
// The header is two title-font lines high, the footer two text-font lines; the body lies
// between them and starts with a column-header line one body-font line high. A page without room
// for a row besides that line still prints one row per page.
SPrintLayout ComputePrintLayout(const SPrintLayoutInput& in);

// The display positions printed in a view type: position 0 always, position p from 1 on when bit
// p-1 of the column mask is set; view type 4 prints at most the first 8 columns.
std::vector<int> PrintedPositions(int columns, std::uint32_t columnMask, int viewType);

// The 63-character sample whose width gives a font's average character width.
inline constexpr const char* kPrintSample = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSATUVWXYZ";

class CListDemoViewPrint {
public:
    void SetTitle(std::string text) { m_strTitle = std::move(text); }
    void SetSubTitle(std::string text) { m_strSubTitle = std::move(text); }
    void SetListCtrl(IGridSelection* list) { m_pList = list; }
    void SetView(QWidget* view) { m_pView = view; }
    IGridSelection* ListCtrl() const { return m_pList; }
    const std::string& Title() const { return m_strTitle; }
    const std::string& SubTitle() const { return m_strSubTitle; }

    // Resets for a new job; 1.
    int PreparePrinting();
    // Fonts, layout and page count on the printer (or any paint device); returns the page count.
    int BeginPrinting(QPaintDevice& device);
    // Draws page 1..pages.
    void PrintPage(QPainter& painter, int page);
    void EndPrinting();
    // A whole job on a printer: prepare, begin, every page (or the printer's page range), end.
    // Returns the number of pages printed.
    int Print(QPrinter& printer);

    const SPrintLayout& Layout() const { return m_layout; }
    int BodyHeight() const { return m_nBodyHeight; }
    int TitleHeight() const { return m_nTitleHeight; }
    int TextHeight() const { return m_nTextHeight; }

private:
    void PrintRow(QPainter& painter, int row);

    std::string m_strTitle, m_strSubTitle;
    IGridSelection* m_pList = nullptr;
    QWidget* m_pView = nullptr;
    SPrintLayout m_layout;
    std::vector<int> m_anColumns; // the column printed at each printed position
    int m_nViewType = 1;
    int m_nTitleHeight = 0, m_nTextHeight = 0, m_nBodyHeight = 0, m_nRowHeight = 0;
    int m_nTitlePt = 12, m_nTextPt = 10, m_nBodyPt = 8;
    bool m_bBegun = false;
};
