#pragma once
// The caller's records of a workbook: window and font of the whole workbook, and the print
// settings each sheet takes when it is added. Texts are UTF-8; the writer converts them to
// Windows-1252.

#include <cstdint>
#include <string>

struct SXlsWorkbookParams {
    std::uint16_t wWindowOptions = 0x38; // only the bits of 0x3B reach the file
    std::int16_t nWindowLeft = 0;        // screen pixels
    std::int16_t nWindowTop = 0;
    std::int16_t nWindowWidth = 0;
    std::int16_t nWindowHeight = 0;
    std::int16_t nTabRatio = 500; // thousandths of the window width given to the sheet tabs
    std::int16_t nFontSize = 10;  // points
    std::string strFontName = "Arial";
};

struct SXlsPageSetup {
    std::uint16_t wPaperSize = 9; // A4
    std::uint16_t wFirstPage = 1;
    std::int16_t nOrientation = 0; // 1 portrait, anything else landscape
    std::int16_t nCenterHorizontally = 0;
    std::int16_t nCenterVertically = 0;
    std::uint16_t wFitWidth = 0;
    std::uint16_t wFitHeight = 0;
    std::uint16_t wScale = 0; // percent; 0 fits the page
    std::uint16_t wCopies = 1;
    std::int16_t nPrintHeadings = 0;  // 1 prints row and column headings
    std::int16_t nPrintGridlines = 0; // 1 prints gridlines
    double dLeftMargin = 1.9;         // centimetres
    double dTopMargin = 2.2;
    double dRightMargin = 1.8;
    double dBottomMargin = 2.4;
    double dHeaderMargin = 0.4; // inches
    double dFooterMargin = 0.4;
    std::string strHeader = "Kopfzeile"; // empty or starting with 0x14: no record
    std::string strFooter = "Fußzeile";
};
