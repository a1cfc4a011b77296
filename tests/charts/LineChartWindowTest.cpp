// The line chart window, offscreen: screenshots against reference pictures, probes of what the
// paint must put where, mouse, keys and wheel through the window, and printing into a PDF.

#include "ChartFixture.h"
#include "ReturnRecordingList.h"

#include <QDir>
#include <QImage>
#include <QLocale>
#include <QPrinter>
#include <QProcess>
#include <QTest>

#include "charts/LineChartMenus.h"
#include "charts/qt/AnalogGraph.h"
#include "charts/qt/PrintWindowImage.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/settings/Registry.h"
#include "grid/GridSelection.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "sim/QtTestSupport.h"
#include "widgets/qt/ProgramMessage.h"

using namespace charttest;

namespace {

// A stand-in for the main view: records the program messages it receives.
class CFakeView : public QWidget {
public:
    std::vector<std::uint32_t> m_messages;

protected:
    bool event(QEvent* e) override {
        if (e->type() == CProgramMessage::EventType()) {
            m_messages.push_back(static_cast<CProgramMessage*>(e)->Message());
            return true;
        }
        return QWidget::event(e);
    }
};

// A grid without a widget: notes each program message and command in a log that outlives it.
struct SGridCall {
    std::uint32_t message; // 0 for a command
    std::uint32_t lParam;  // the command for a command
    bool operator==(const SGridCall&) const = default;
};
class CRecordingGrid : public IGridSelection {
public:
    CRecordingGrid(CTabulorixTree& tree, std::vector<SGridCall>& log) : m_tree(tree), m_log(log) {}
    CTabulorixTree& Tree() const override { return m_tree; }
    bool IsDragging() const override { return false; }
    void RedrawRows() override {}
    void TakeFocus() override {}
    int ColumnAt(int position) const override { return position; }
    int TextWidth(const std::string& text) const override { return 7 * static_cast<int>(text.size()); }
    std::int64_t SendGridMessage(std::uint32_t message, std::uint64_t, std::uint32_t lParam) override {
        m_log.push_back({message, lParam});
        return 0;
    }
    void PostGridMessage(std::uint32_t message, std::uint64_t, std::uint32_t lParam) override {
        m_log.push_back({message, lParam});
    }
    void RunCommand(EGridCommand command) override { m_log.push_back({0, static_cast<std::uint32_t>(command)}); }
    void PostCommand(EGridCommand command) override { m_log.push_back({0, static_cast<std::uint32_t>(command)}); }

private:
    CTabulorixTree& m_tree;
    std::vector<SGridCall>& m_log;
};

QColor Px(const QImage& img, int x, int y) {
    return img.pixelColor(x, y);
}

bool Near(QColor a, QColor b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Compares with tests/charts/reference/<name>.png: pixels whose channels differ by more than 40
// count as different; at most 0.5 % may (text rendering varies a little between font builds).
// TLN_UPDATE_REFERENCE=1 writes the picture instead.
void ExpectLikeReference(const QImage& image, const std::string& name) {
    const QString path =
        QString::fromStdString(std::string(TLN_SOURCE_DIR) + "/tests/charts/reference/" + name + ".png");
    if (qEnvironmentVariableIntValue("TLN_UPDATE_REFERENCE") == 1) {
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(image.save(path, "PNG"));
        return;
    }
    QImage ref(path);
    ASSERT_FALSE(ref.isNull()) << path.toStdString();
    ref = ref.convertToFormat(QImage::Format_RGB32);
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(ref.size(), img.size());
    long long different = 0;
    for (int y = 0; y < img.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(ref.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (std::abs(qRed(a[x]) - qRed(b[x])) > 40 || std::abs(qGreen(a[x]) - qGreen(b[x])) > 40 ||
                std::abs(qBlue(a[x]) - qBlue(b[x])) > 40)
                ++different;
    }
    EXPECT_LE(different, img.width() * img.height() / 200) << name;
}

class LineChartWindowTest : public ChartTest {
protected:
    void SetUp() override {
        TestApp();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); // the day names of the pictures
        ChartTest::SetUp();
        SLineChartLinks links;
        links.readDaySelector = [this](int& current, int& count) { return m_host.ReadDaySelector(current, count); };
        links.selectDay = [this](int entry) { return m_host.SelectDayEntry(entry); };
        SetLineChartLinks(std::move(links));
    }
    void TearDown() override {
        delete m_chart.data();
        m_list.reset();
        m_view.reset();
        SetLineChartLinks({});
        SetPrintDialogHook(nullptr);
        ChartTest::TearDown();
    }

    CAnalogGraph& Open(int period, int cx = 1200, int cy = 480) {
        m_view = std::make_unique<CFakeView>();
        m_list = std::make_unique<CLiveTabulorixCtrl>(*m_tree, m_view.get(), period);
        IChartWindow* w = CreateLineChart(m_view.get(), m_list.get(), 0);
        m_chart = static_cast<CAnalogGraph*>(w);
        m_chart->resize(cx, cy);
        m_chart->Model().SetPointer({-1, -1});
        Pump();
        m_chart->Redraw();
        return *m_chart;
    }

    std::unique_ptr<CFakeView> m_view;
    std::unique_ptr<CLiveTabulorixCtrl> m_list;
    QPointer<CAnalogGraph> m_chart;
};

TEST_F(LineChartWindowTest, StoredDayPicture) {
    NewTree(1);
    CTreeItem* row = AddGoldenDayRow();
    AddTemperatureDayRow("000000000ABC28", "Aussen", {{3000, 200}, {3001, 220}, {6000, 400}});
    Select(row, 2);
    CAnalogGraph& chart = Open(1);
    chart.Model().m_bAutoScale = false;
    chart.Redraw();
    const QImage img = chart.BackBuffer();
    ASSERT_EQ(img.size(), QSize(1200, 480));
    // the series colour (red) at the points the model computed: slot 3600 at (500, 360)
    bool red = false;
    for (int y = 357; y <= 363; ++y)
        red |= Near(Px(img, 500, y), QColor(255, 0, 0), 0);
    EXPECT_TRUE(red);
    // limit bands: the lower band below 10 (y 432..480) and the upper band above 90 (y 0..48) carry
    // the limit colour in their hatch rows; between them there is none
    auto redInRow = [&](int y) {
        int n = 0;
        for (int x = 40; x < 400; ++x)
            n += Near(Px(img, x, y), QColor(255, 0, 0), 0);
        return n;
    };
    EXPECT_GT(redInRow(460), 20);
    EXPECT_GT(redInRow(30), 20);
    EXPECT_EQ(redInRow(250), 0);
    // legend: its frame ends 6 pixels inside the right and bottom edges
    const SChartRect legend = chart.Model().LegendRect();
    EXPECT_EQ(legend.right, 1200 - 6);
    EXPECT_EQ(legend.bottom, 480 - 6);
    EXPECT_NE(Px(img, legend.right - 1, legend.bottom - 10), Px(img, legend.right + 2, legend.bottom - 10));
    ExpectLikeReference(img, "stored_day_1200x480");
}

TEST_F(LineChartWindowTest, TodayPictureWithAFixedClock) {
    NewTree(0, "Position");
    gTVS.nGpsDevices = 0;
    SCells cells = TemperatureCells("000000000000F2", "Hoehe");
    cells[12] = "65535";
    cells[11] = "10000";
    cells[9] = "1000";
    cells[13] = "0"; // limits at the ends of the scale: no bands
    cells[15] = "1000";
    CTreeItem* row = AddRow(m_root, cells, nullptr, 242, 0);
    Select(row, 2);
    m_clock.Set(Local(2026, 6, 16, 12, 0, 0));
    CAnalogGraph& chart = Open(0);
    chart.Model().m_bAutoScale = false;
    chart.Redraw();
    const QImage img = chart.BackBuffer();
    // nothing is drawn right of now (12:00 is the middle): the right half keeps the background
    const QColor background = Px(img, 1100, 300);
    for (int x = 645; x < 1150; x += 10) // between the grid lines
        EXPECT_TRUE(Near(Px(img, x, 300), background, 12)) << x;
    ExpectLikeReference(img, "today_1200x480");
}

// The globe viewer's four menu items write the files of the receiver of the selected row's group.
TEST_F(LineChartWindowTest, GlobeItemsWriteTheFilesOfTheSelectedRowsReceiver) {
    NewTree(0, "Position 2");
    CTreeItem* row = AddRow(m_root, TemperatureCells("000000000000F0", "Laenge"), nullptr, 240, 0);
    Select(row, 2);
    std::vector<int> written;
    SLineChartLinks links;
    links.writeGlobeFile = [&](int receiver) { written.push_back(receiver); };
    SetLineChartLinks(std::move(links));
    CAnalogGraph& chart = Open(0);
    for (const int id : {LCM_SHOW_POSITION, LCM_TRACK_POSITION, LCM_SHOW_MODE, LCM_TRACK_MODE})
        chart.RunCommand(id, false);
    EXPECT_EQ(written, (std::vector<int>{1, 1, 1, 1})) << "the second receiver, once per item";
}

TEST_F(LineChartWindowTest, YearPictureWithTheSummerTimeBar) {
    NewTree(2026);
    Select(AddGoldenYearRow(), 2);
    CAnalogGraph& chart = Open(2026);
    chart.Redraw();
    const QImage img = chart.BackBuffer();
    const SYearCalendar& cal = m_tree->m_YearCalendar;
    ASSERT_LT(cal.nDstStartHour, cal.nDstEndHour);
    const int end = m_tree->m_aRanges[0].nLast;
    const int x1 = cal.nDstStartHour * 1200 / end, x2 = cal.nDstEndHour * 1200 / end;
    // two yellow rows along the top over the summer-time period, not before it
    for (int y : {0, 1}) {
        EXPECT_TRUE(Near(Px(img, (x1 + x2) / 2, y), QColor(255, 255, 0), 0)) << y;
        EXPECT_FALSE(Near(Px(img, x1 / 2, y), QColor(255, 255, 0), 0)) << y;
    }
    EXPECT_FALSE(Near(Px(img, (x1 + x2) / 2, 2), QColor(255, 255, 0), 0));
    ExpectLikeReference(img, "year_1200x480");
}

TEST_F(LineChartWindowTest, CursorOverlayShowsTheValueAndTime) {
    NewTree(1);
    Select(AddGoldenDayRow(), 2);
    CAnalogGraph& chart = Open(1);
    chart.Model().m_bAutoScale = false;
    chart.setFocus();
    chart.Redraw();
    chart.Model().SetPointer({500, 200});
    const QImage screen = chart.ScreenImage();
    // the label of 10:00:00 (five blanks each side) is drawn on the grid colour at the top
    int grid = 0;
    for (int x = 460; x < 540; ++x)
        grid += Near(Px(screen, x, 5), QColor(0x6F, 0x6F, 0x6F), 0);
    EXPECT_GT(grid, 30);
}

TEST_F(LineChartWindowTest, MouseKeysAndWheel) {
    NewTree(1);
    Select(AddGoldenDayRow(), 2);
    m_host.m_nDay = 1;
    m_host.m_nDayCount = 6;
    CAnalogGraph& chart = Open(1);
    // a drag selects a time range: zoom level 1
    SendMouse(&chart, QEvent::MouseButtonPress, {500, 200}, Qt::LeftButton);
    SendMouse(&chart, QEvent::MouseMove, {550, 200}, Qt::NoButton);
    EXPECT_TRUE(chart.Model().BandDrawn());
    SendMouse(&chart, QEvent::MouseButtonRelease, {550, 200}, Qt::LeftButton);
    EXPECT_EQ(m_tree->m_nRange, 1);
    EXPECT_EQ(m_tree->m_aRanges[1].nFirst, 36000);
    EXPECT_NE(chart.windowTitle().indexOf("10:00 - 11:00"), -1) << chart.windowTitle().toStdString();
    // a click goes back
    Click(&chart, {600, 200});
    EXPECT_EQ(m_tree->m_nRange, 0);
    // the next-day button: entry k - 1 and the view hears of it
    Click(&chart, {1195, 5});
    EXPECT_EQ(m_host.m_nDay, 0);
    Pump();
    EXPECT_NE(std::find(m_view->m_messages.begin(), m_view->m_messages.end(), UM_DAY_SELECTED),
              m_view->m_messages.end());
    // line width on the number pad
    gTVS.nLineWidth = 1;
    Key(&chart, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(gTVS.nLineWidth, 2);
    EXPECT_EQ(GetRegIntValue(REG_GRAPH, "LW", nullptr), 2);
    // arrows move the window of the current level
    m_tree->m_aRanges[0] = {36000, 0, 36300, 0};
    Key(&chart, Qt::Key_Right);
    EXPECT_EQ(m_tree->m_aRanges[0].nFirst, 36030);
    // the wheel goes to the list; the view is told to follow the selection
    m_view->m_messages.clear();
    Wheel(&chart, -120);
    Pump();
    EXPECT_NE(std::find(m_view->m_messages.begin(), m_view->m_messages.end(), UM_SELECTION_CHANGED),
              m_view->m_messages.end());
    // CTRL + left button pans: horizontal motion steps the window
    m_tree->m_aRanges[0] = {36000, 0, 36300, 0};
    SendMouse(&chart, QEvent::MouseButtonPress, {600, 200}, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_TRUE(chart.IsPanning());
    SendMouse(&chart, QEvent::MouseMove, {620, 200}, Qt::NoButton, Qt::ControlModifier);
    Pump();
    EXPECT_GT(m_tree->m_aRanges[0].nFirst, 36000);
    SendMouse(&chart, QEvent::MouseButtonRelease, {620, 200}, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_FALSE(chart.IsPanning());
}

TEST_F(LineChartWindowTest, VerticalPanStepsTheListsSelection) {
    NewTree(1);
    CTreeItem* first = AddGoldenDayRow();
    CTreeItem* second = AddTemperatureDayRow("000000000ABC28", "Aussen", {{3000, 200}});
    for (int c = 0; c < 8; ++c) // the list shows its rows in columns
        m_tree->InsertColumn(c, "c" + std::to_string(c), 0, 60);
    CAnalogGraph& chart = Open(1);
    m_view->show();
    Select(first, 2); // the list's current row follows
    Pump();
    m_view->m_messages.clear();
    // CTRL + left button pans; a pan step down or up moves the list's selected row with it and
    // the view follows the selection
    SendMouse(&chart, QEvent::MouseButtonPress, {600, 200}, Qt::LeftButton, Qt::ControlModifier);
    ASSERT_TRUE(chart.IsPanning());
    SendMouse(&chart, QEvent::MouseMove, {600, 208}, Qt::NoButton, Qt::ControlModifier);
    Pump();
    EXPECT_EQ(m_tree->GetSelectedItem(), second->m_nRow);
    EXPECT_NE(std::find(m_view->m_messages.begin(), m_view->m_messages.end(), UM_SELECTION_CHANGED),
              m_view->m_messages.end());
    SendMouse(&chart, QEvent::MouseMove, {600, 200}, Qt::NoButton, Qt::ControlModifier);
    Pump();
    EXPECT_EQ(m_tree->GetSelectedItem(), first->m_nRow);
    // while a row of the list is dragged the step leaves the selection alone
    m_list->m_bDragging = 1;
    SendMouse(&chart, QEvent::MouseMove, {600, 208}, Qt::NoButton, Qt::ControlModifier);
    Pump();
    EXPECT_EQ(m_tree->GetSelectedItem(), first->m_nRow);
    m_list->m_bDragging = 0;
    SendMouse(&chart, QEvent::MouseButtonRelease, {600, 208}, Qt::LeftButton, Qt::ControlModifier);
}

TEST_F(LineChartWindowTest, InstrumentCommandOpensTheFocusCellOfTheList) {
    const struct {
        const char* name;
        bool dragging;
        std::size_t opened;
    } cases[] = {
        {"the list runs Return on its focus cell once the menu is done", false, 1},
        {"a list dragging a row runs nothing", true, 0},
    };
    NewTree(1);
    CTreeItem* row = AddGoldenDayRow();
    Select(row, 4);
    for (const auto& c : cases) {
        delete m_chart.data(); // one chart per list
        m_list.reset();
        m_view = std::make_unique<CFakeView>();
        auto* list = new CReturnRecordingList(*m_tree, m_view.get(), 1);
        m_list.reset(list);
        m_chart = static_cast<CAnalogGraph*>(CreateLineChart(m_view.get(), list, 0));
        ASSERT_TRUE(m_chart) << c.name;
        list->m_bDragging = c.dragging;
        m_chart->RunCommand(LCM_INSTRUMENT, false);
        EXPECT_TRUE(list->opened.empty()) << c.name;
        Pump();
        ASSERT_EQ(list->opened.size(), c.opened) << c.name;
        if (c.opened) {
            EXPECT_EQ(list->opened[0], std::make_pair(row->m_nRow, 5)) << c.name;
        }
        list->m_bDragging = 0;
    }
}

// The chart draws a grid it knows only by its selection, and may outlive it: once the grid is
// gone the chart tells only the view of its end.
TEST_F(LineChartWindowTest, AChartOutlivesTheGridItDraws) {
    NewTree(1);
    Select(AddGoldenDayRow(), 4);
    m_view = std::make_unique<CFakeView>();
    std::vector<SGridCall> log;
    auto grid = std::make_unique<CRecordingGrid>(*m_tree, log);
    m_chart = static_cast<CAnalogGraph*>(CreateLineChart(m_view.get(), grid.get(), 0));
    ASSERT_TRUE(m_chart);
    m_chart->resize(1200, 480);
    EXPECT_EQ(log, (std::vector<SGridCall>{{UM_LOAD_DASHBOARD, static_cast<std::uint32_t>(-2)}}));
    log.clear();
    m_chart->RunCommand(LCM_INSTRUMENT, false);
    EXPECT_EQ(log, (std::vector<SGridCall>{{0, GRIDCMD_OPEN_CELL}}));

    grid.reset();
    log.clear();
    m_chart->Redraw();
    Pump();
    m_view->m_messages.clear();
    delete m_chart.data();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(m_view->m_messages, (std::vector<std::uint32_t>{UM_CHILD_DESTROY}));
}

TEST_F(LineChartWindowTest, FocusKindFollowsTheKeyboardFocus) {
    NewTree(1);
    Select(AddGoldenDayRow(), 2);
    CAnalogGraph& chart = Open(1);
    QFocusEvent in(QEvent::FocusIn);
    QCoreApplication::sendEvent(&chart, &in);
    EXPECT_EQ(gTVS.nFocusKind, -8);
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(&chart, &out);
    EXPECT_EQ(gTVS.nFocusKind, 0);
}

// Prints into a PDF at 72 dpi (device pixels are points) and finds the rows of the page the
// picture covers.
class LineChartPrintTest : public LineChartWindowTest {
protected:
    struct SPrinted {
        int pages = 0;
        int top = -1, bottom = -1; // first and last row that is not white
        int pageHeight = 0;
    };
    SPrinted Print(QPageLayout::Orientation orientation) {
        SPrinted printed;
        const QString pdf = QString::fromStdString(m_dir / "chart.pdf");
        SetPrintDialogHook([&](QPrinter& printer, QWidget*) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            printer.setResolution(72);
            printer.setFullPage(true);
            printer.setPageOrientation(orientation);
            return true;
        });
        EXPECT_EQ(PrintWindowImage(m_chart, "Tarvelin-LineChart"), 1);
        QProcess info;
        info.start("pdfinfo", {pdf});
        info.waitForFinished(20000);
        const QString out = QString::fromUtf8(info.readAllStandardOutput());
        for (const QString& line : out.split('\n'))
            if (line.startsWith("Pages:"))
                printed.pages = line.mid(6).trimmed().toInt();
        QProcess render;
        const QString prefix = QString::fromStdString(m_dir / "page");
        render.start("pdftoppm", {"-r", "72", "-png", "-singlefile", pdf, prefix});
        render.waitForFinished(20000);
        const QImage page(prefix + ".png");
        EXPECT_FALSE(page.isNull());
        printed.pageHeight = page.height();
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); x += 3)
                if (!Near(page.pixelColor(x, y), Qt::white, 10)) {
                    printed.top = printed.top < 0 ? y : printed.top;
                    printed.bottom = y;
                    break;
                }
        return printed;
    }
};

TEST_F(LineChartPrintTest, OnePagePlacedByOrientation) {
    NewTree(1);
    Select(AddGoldenDayRow(), 2);
    Open(1, 600, 300);
    const SPrinted portrait = Print(QPageLayout::Portrait);
    EXPECT_EQ(portrait.pages, 1);
    EXPECT_NEAR(portrait.top, 50, 1);
    // portrait: the picture is as wide as the page less 100 points, so it is flatter than the
    // space below the margin
    EXPECT_GT(portrait.pageHeight - 1 - portrait.bottom, 100);
    const SPrinted landscape = Print(QPageLayout::Landscape);
    EXPECT_EQ(landscape.pages, 1);
    // centred: as much page above the picture as below it
    ASSERT_GE(landscape.top, 0);
    EXPECT_GT(landscape.top, 50);
    EXPECT_NEAR(landscape.top, landscape.pageHeight - 1 - landscape.bottom, 2);
}

} // namespace
