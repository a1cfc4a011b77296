// Start and see on the desktop: the desktop program (not the service) against the 1-Wire corner of
// the house, on a virtual X screen of the test's own. Its start-up search finds the adapter, its
// main window comes up on the screen, and the grid shows the thermometer's temperature: the text
// list the grid exports (/Tarvelin.txt, the grid's rows and cell texts) and the list page of the
// same program show the value the simulator holds. The screen and the program's own picture of
// its grid are kept as PNG files beside the test.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "House.h"
#include "ServiceUnderTest.h"
#include "VirtualScreen.h"

using namespace tlnsys;

namespace {

// The cells of a line of the text list (TAB-separated, CR LF at the end).
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line.substr(0, line.find('\r')));
    for (std::string cell; std::getline(in, cell, '\t');)
        cells.push_back(cell);
    return cells;
}

// The temperature the grid shows for the thermometer, from its text list: the row "Temperatur"
// below the adapter's root "Tarvelin 1", its value the cell before the unit "°C". The text list
// writes a row's category cell, then the cells of the columns the view shows; its heading line
// names every column, shown or not, so the cells are found by the unit. "" when there is none.
std::string GridThermometerValue(const std::string& list) {
    std::istringstream lines(list);
    bool inRoot = false;
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> cells = Cells(line);
        if (cells.empty())
            continue;
        if (cells[0].rfind("Tarvelin 1", 0) == 0)
            inRoot = true;
        else if (inRoot && cells.size() > 3 && cells[1] == "Temperatur")
            for (std::size_t i = 2; i < cells.size(); ++i)
                if (cells[i] == "\u00B0C")
                    return cells[i - 1];
    }
    return {};
}

// The same number, whatever the decimals ("21.50" on the grid, "21.5" on the list page).
bool SameNumber(const std::string& text, double value) {
    char* end = nullptr;
    const double read = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::fabs(read - value) < 1e-9;
}

TEST(StartAndSee, TheDesktopGridShowsTheThermometer) {
    if (!HaveProgram("Xvfb") || !HaveProgram("xwininfo"))
        GTEST_SKIP() << "Xvfb and xwininfo (packages xvfb, x11-utils) are needed";
    COneWireCorner oneWire;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(20, oneWire.Path(), kOneWireConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    CVirtualScreen screen;
    ASSERT_TRUE(screen.Ready());
    ASSERT_TRUE(home.StartDesktop(screen.Name(), kSearchLimit)) << home.Output() << home.EventLog();

    // The thermometer's row on the list page and in the grid's text list, as the simulator holds it.
    const auto gridAndPageShow = [&home](double celsius, std::string& grid, std::string& page) {
        grid.clear();
        home.WaitForListPage(
            [&](const std::string& body) {
                grid = GridThermometerValue(home.Get("/Tarvelin.txt").body);
                return SameNumber(LinkedValue(body, kThermometerRow), celsius) && SameNumber(grid, celsius);
            },
            std::chrono::seconds(60), &page);
        return SameNumber(LinkedValue(page, kThermometerRow), celsius) && SameNumber(grid, celsius);
    };
    std::string grid, page;
    EXPECT_TRUE(gridAndPageShow(COneWireCorner::kCelsius, grid, page)) << "grid: " << grid << "\n"
                                                                       << page << home.EventLog();
    std::printf("The grid shows %s, the list page %s\n", grid.c_str(), LinkedValue(page, kThermometerRow).c_str());
    for (const char* rom : kOneWireRomIds)
        EXPECT_NE(page.find(rom), std::string::npos) << rom;

    // What a user at the screen sees: the main window, and in it the grid (kept as a picture
    // beside the test, as is the program's own picture of its grid).
    EXPECT_FALSE(screen.MappedWindow("TarvelinNet").empty());
    const SPicture picture = screen.Picture();
    EXPECT_EQ(picture.width, CVirtualScreen::kWidth);
    EXPECT_EQ(picture.height, CVirtualScreen::kHeight);
    EXPECT_GT(ColourCount(picture), 16u) << "a blank screen";
    EXPECT_TRUE(WritePng(std::string(TLN_SYSTEM_ARTEFACTS) + "/desktop-screen.png", picture));
    // The server waits two seconds for the grid to draw its picture and otherwise serves the
    // last one; a busy program may have none yet, so the test asks again as a user would.
    SHttpAnswer gridPicture;
    const auto pictureLimit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (bool first = true; gridPicture.body.size() <= 8 && std::chrono::steady_clock::now() < pictureLimit;
         first = false) {
        if (!first)
            std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // one grab a second at most
        gridPicture = home.Get("/tarvelin.png");
    }
    EXPECT_EQ(gridPicture.body.substr(0, 8), "\x89PNG\r\n\x1A\n") << gridPicture.status;
    tlntest::WriteFile(std::string(TLN_SYSTEM_ARTEFACTS) + "/desktop-grid.png", gridPicture.body);

    // A changed temperature reaches the grid and the page.
    oneWire.Thermometer().SetTemperature(23.0);
    EXPECT_TRUE(gridAndPageShow(23.0, grid, page)) << "grid: " << grid << "\n" << page;
    EXPECT_EQ(home.Stop(), 0) << home.Output();
}

} // namespace
