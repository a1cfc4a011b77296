// The two OpenGL chart windows on a real OpenGL context (run under xvfb-run with Mesa): both
// open from a list whose rows read stored day files, their frame buffers show the background
// and series colours of the rows, keys and drags change the picture through the charts' OpenGL
// objects, the texts come from the shared bitmap font lists, the options follow the windows, a
// closed chart tells only its list, a failed OpenGL set-up leaves no chart and no option, and
// printing places the frame buffer's picture on the page.

#include "../GLChartFixture.h" // before the Qt headers: its loops use the name "slots"
#include "../ReturnRecordingList.h"

#include <dlfcn.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "charts/ClassChart.h"
#include "charts/LineChartPlacement.h"
#include "charts/qt/GL3DGraph.h"
#include "charts/qt/GLGraph.h"
#include "charts/qt/GLShared.h"
#include "charts/qt/PrintWindowImage.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "sim/QtTestSupport.h"
#include "widgets/qt/ProgramMessage.h"

using namespace charttest;

namespace {

bool Reddish(QColor c) {
    return c.red() > 90 && c.green() < 60 && c.blue() < 60;
}

int CountPixels(const QImage& img, const std::function<bool(QColor)>& test) {
    int n = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            if (test(img.pixelColor(x, y)))
                ++n;
    return n;
}

// Runs the event loop until the condition holds (a generous minute for a loaded machine).
bool WaitFor(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// The program messages a window receives.
class CMessageSpy : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == CProgramMessage::EventType()) {
            auto* m = static_cast<CProgramMessage*>(e);
            messages.push_back({m->Message(), m->WParam()});
        }
        return false;
    }
    std::vector<std::pair<std::uint32_t, std::uint64_t>> messages;
};

class GLChartWindowTest : public GLChartTest {
protected:
    void SetUp() override {
        GLChartTest::SetUp();
        ResetGLSharedState(); // the charts' first set-up makes the shared font lists
        SetGLChartSetUpFailureForTest(false);
        // A stored day: a route of 100 slots, three temperature rows (series colour red,
        // background light yellow) below the same root.
        NewTree(1, "Position 1");
        std::vector<std::pair<int, std::int32_t>> lon, lat;
        std::vector<std::pair<int, std::uint16_t>> value;
        for (int i = 0; i < 100; ++i) {
            lon.push_back({i, 1340000 + i * 20});
            lat.push_back({i, 5250000 + (i % 10) * 30});
            value.push_back({i, static_cast<std::uint16_t>(200 + i * 7)});
        }
        AddPositionDayRow(m_root, "000000000000F0", 240, lon);
        AddPositionDayRow(m_root, "000000000000F1", 241, lat);
        const char* ids[] = {"00000000AB0126", "00000000AB0226", "00000000AB0326"};
        for (const char* id : ids) {
            CTreeItem* row = AddValueDayRow(m_root, id, std::string("T") + id[11], value);
            row->GetInfo()->SetSubItem(24, "E0FFFF"); // COLORREF: red FF, green FF, blue E0
            row->GetInfo()->SetSubItem(21, "0000FF"); // red
            row->GetInfo()->m_nFlags |= 0x10000000;   // marked
            m_rows.push_back(row);
        }
        Range(0, 1000);
        Select(m_rows[0], 5);
        m_view = std::make_unique<QWidget>();
        m_list = std::make_unique<CLiveTabulorixCtrl>(*m_tree, m_view.get(), 1);
    }
    void TearDown() override {
        delete m_3d.data();
        delete m_classes.data();
        m_list.reset();
        m_view.reset();
        SetGLChartSetUpFailureForTest(false);
        SetPrintDialogHook(nullptr);
        GLChartTest::TearDown();
    }

    QImage Grab(CGLChartWindow* w) {
        Pump();
        return w->Picture();
    }

    std::vector<CTreeItem*> m_rows;
    std::unique_ptr<QWidget> m_view;
    std::unique_ptr<CLiveTabulorixCtrl> m_list;
    QPointer<CGL_3DGraph> m_3d;
    QPointer<CGL_Graph> m_classes;
};

TEST_F(GLChartWindowTest, BothChartsDrawTheirRowsAndKeepTheirOptions) {
    m_3d = static_cast<CGL_3DGraph*>(CreateGL3DGraph(m_view.get(), m_list.get(), 0));
    ASSERT_TRUE(m_3d) << "no OpenGL context";
    EXPECT_TRUE(IsOptionSet(OPT_3D_CHART_OPEN));
    EXPECT_EQ(CreateGL3DGraph(m_view.get(), m_list.get(), 0), nullptr); // one at a time
    m_3d->resize(400, 300);
    QImage img = Grab(m_3d);
    ASSERT_FALSE(img.isNull());
    // the background of sub-item 24 in the corner, the red bars of sub-item 21 in the scene
    EXPECT_EQ(img.pixelColor(2, 2).rgb(), QColor(0xFF, 0xFF, 0xE0).rgb());
    EXPECT_GT(CountPixels(img, Reddish), 20);
    EXPECT_EQ(m_3d->Scene().bars.size(), 100u);
    EXPECT_EQ(m_3d->m_nListCount, 1); // the route list
    EXPECT_GT(gTVS.nGLBitmapFontBase, 0);

    // keys and drags turn the scene
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QCoreApplication::sendEvent(m_3d, &left);
    const QImage turned = Grab(m_3d);
    EXPECT_EQ(m_3d->View().fRotZ, 170.0f);
    EXPECT_EQ(m_3d->m_fRotZ, 170.0f); // the object renders the turned view
    EXPECT_NE(turned, img);
    QWidget* surface = m_3d->Surface();
    SendMouse(surface, QEvent::MouseButtonPress, QPoint(200, 150), Qt::LeftButton);
    SendMouse(surface, QEvent::MouseMove, QPoint(170, 120), Qt::LeftButton);
    SendMouse(surface, QEvent::MouseButtonRelease, QPoint(170, 120), Qt::LeftButton);
    EXPECT_EQ(m_3d->View().fRotZ, 160.0f);
    EXPECT_EQ(m_3d->View().fRotX, -80.0f);
    EXPECT_NE(Grab(m_3d), turned);
    EXPECT_EQ(m_3d->m_fRotX, -80.0f);

    // the class chart of the three marked rows (focus on the first column)
    Select(m_rows[0], -1);
    m_classes = static_cast<CGL_Graph*>(CreateGLGraph(m_view.get(), m_list.get(), 0));
    ASSERT_TRUE(m_classes);
    EXPECT_TRUE(IsOptionSet(OPT_CLASS_CHART_OPEN));
    m_classes->resize(400, 300);
    img = Grab(m_classes);
    EXPECT_EQ(m_classes->Pass().rows.size(), 3u);
    EXPECT_EQ(m_classes->m_nListCount, 3); // one list per row
    EXPECT_TRUE(m_classes->MultiRow());
    EXPECT_GT(CountPixels(img, Reddish), 20);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QCoreApplication::sendEvent(m_classes, &down);
    EXPECT_NE(Grab(m_classes), img);
    EXPECT_EQ(m_classes->m_fDistance, 0.5f);

    // closing clears the options and tells the list (with the window's whole address), never the
    // view, which would take it for the end of its line chart
    CMessageSpy viewSpy, listSpy;
    m_view->installEventFilter(&viewSpy);
    m_list->installEventFilter(&listSpy);
    const auto address3d = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(static_cast<QWidget*>(m_3d)));
    m_3d->close();
    m_classes->close();
    Pump();
    EXPECT_TRUE(viewSpy.messages.empty());
    EXPECT_TRUE(std::count(listSpy.messages.begin(), listSpy.messages.end(),
                           std::pair<std::uint32_t, std::uint64_t>{UM_CHILD_DESTROY, address3d}) == 1);
    EXPECT_FALSE(m_3d);
    EXPECT_FALSE(m_classes);
    EXPECT_FALSE(IsOptionSet(OPT_3D_CHART_OPEN));
    EXPECT_FALSE(IsOptionSet(OPT_CLASS_CHART_OPEN));
}

TEST_F(GLChartWindowTest, LiveRouteOfTheDayProfilesStandsInTheSeriesColour) {
    // The live day at 12:00: the receiver's rows read the built-in day profiles, the value row
    // its live store; every slot up to now stands as a bar.
    m_list.reset();
    NewTree(0, "Position 1");
    AddLivePositionRows(m_root);
    CTreeItem* value = AddRow(m_root, TemperatureCells("00000000ABCD26", "Vorlauf"), nullptr, 0x26, 0);
    value->GetInfo()->SetSubItem(24, "E0FFFF");
    value->GetInfo()->SetSubItem(21, "0000FF");
    Range(0, 86399);
    m_clock.Set(Local(2026, 6, 16, 12, 0, 0));
    Select(value, 5);
    m_list = std::make_unique<CLiveTabulorixCtrl>(*m_tree, m_view.get(), 0);
    m_3d = static_cast<CGL_3DGraph*>(CreateGL3DGraph(m_view.get(), m_list.get(), 0));
    ASSERT_TRUE(m_3d);
    m_3d->resize(400, 300);
    const QImage img = Grab(m_3d);
    EXPECT_EQ(m_3d->Scene().bars.size(), 4320u);
    EXPECT_EQ(img.pixelColor(2, 2).rgb(), QColor(0xFF, 0xFF, 0xE0).rgb());
    EXPECT_GT(CountPixels(img, Reddish), 20);
}

TEST_F(GLChartWindowTest, ProfileRouteAndTemperatureDaysFromDayFiles) {
    // A stored day whose receiver rows read day files holding the built-in day profiles 804 and
    // 805, and three marked temperature rows (1/16 degree, -10..40 degrees) read from theirs.
    m_list.reset();
    m_rows.clear();
    NewTree(1, "Position 1");
    ASSERT_TRUE(AddProfileDayRow(m_root, "000000000000F0", 240));
    ASSERT_TRUE(AddProfileDayRow(m_root, "000000000000F1", 241));
    for (int k = 0; k < 3; ++k) {
        std::vector<std::pair<int, std::int16_t>> samples;
        for (int i = 2880; i < 3600; ++i)
            samples.push_back({i, static_cast<std::int16_t>(16 * (15 + k * 5))}); // 15, 20, 25 degrees
        CTreeItem* row =
            AddTemperatureDayRow("00000000AC0" + std::to_string(k) + "28", "T" + std::to_string(k), samples);
        row->GetInfo()->SetSubItem(24, "E0FFFF");
        row->GetInfo()->SetSubItem(21, "0000FF");
        row->GetInfo()->m_nFlags |= 0x10000000; // marked
        m_rows.push_back(row);
    }
    Range(8 * 3600, 10 * 3600);
    Select(m_rows[1], 5);
    m_list = std::make_unique<CLiveTabulorixCtrl>(*m_tree, m_view.get(), 1);

    m_3d = static_cast<CGL_3DGraph*>(CreateGL3DGraph(m_view.get(), m_list.get(), 0));
    ASSERT_TRUE(m_3d);
    m_3d->resize(400, 300);
    QImage img = Grab(m_3d);
    const S3DScene& scene = m_3d->Scene();
    EXPECT_TRUE(scene.bRoute);
    EXPECT_TRUE(scene.fit.Usable());
    ASSERT_EQ(scene.bars.size(), 720u);
    // 20 degrees on -10..40: 60 % of the scale, 1.2 high
    EXPECT_DOUBLE_EQ(scene.bars[0].height, 1.2);
    EXPECT_EQ(img.pixelColor(2, 2).rgb(), QColor(0xFF, 0xFF, 0xE0).rgb());
    EXPECT_GT(CountPixels(img, Reddish), 20);

    Select(m_rows[0], -1); // the marked rows
    m_classes = static_cast<CGL_Graph*>(CreateGLGraph(m_view.get(), m_list.get(), 0));
    ASSERT_TRUE(m_classes);
    m_classes->resize(400, 300);
    img = Grab(m_classes);
    const SClassPass& pass = m_classes->Pass();
    ASSERT_EQ(pass.rows.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(pass.rows[static_cast<std::size_t>(k)].counts[static_cast<std::size_t>(50 + k * 10)], 720) << k;
    EXPECT_EQ(m_classes->m_nListCount, 3);
    EXPECT_GT(CountPixels(img, Reddish), 20);
    m_3d->close();
    m_classes->close();
    Pump();
    EXPECT_FALSE(IsOptionSet(OPT_3D_CHART_OPEN));
    EXPECT_FALSE(IsOptionSet(OPT_CLASS_CHART_OPEN));
}

TEST_F(GLChartWindowTest, LabelsComeFromTheSharedBitmapFont) {
    // The axes' labels and the class rows' scale texts are the shared font lists called at
    // raster positions: without those lists the same scene lacks their pixels.
    m_3d = static_cast<CGL_3DGraph*>(CreateGL3DGraph(m_view.get(), m_list.get(), 0));
    ASSERT_TRUE(m_3d);
    m_3d->resize(400, 300);
    const QColor grid =
        QColor(m_3d->GridColour() & 0xFF, (m_3d->GridColour() >> 8) & 0xFF, (m_3d->GridColour() >> 16) & 0xFF);
    const auto gridPixel = [&](QColor c) { return c.rgb() == grid.rgb(); };
    const QImage withText = Grab(m_3d);
    const int fontBase = gTVS.nGLBitmapFontBase;
    ASSERT_GT(fontBase, 0);
    gTVS.nGLBitmapFontBase = 0;
    m_3d->Redraw();
    const QImage without = Grab(m_3d);
    EXPECT_GT(CountPixels(withText, gridPixel), CountPixels(without, gridPixel) + 10);

    Select(m_rows[0], 5);
    m_classes = static_cast<CGL_Graph*>(CreateGLGraph(m_view.get(), m_list.get(), 0));
    ASSERT_TRUE(m_classes);
    m_classes->resize(400, 300);
    const QImage rowsWithout = Grab(m_classes);
    gTVS.nGLBitmapFontBase = fontBase;
    m_classes->Redraw();
    EXPECT_NE(Grab(m_classes), rowsWithout);
}

TEST_F(GLChartWindowTest, MenuExportsWriteWhatThePassDrew) {
    Select(m_rows[0], -1);
    m_classes = static_cast<CGL_Graph*>(CreateGLGraph(m_view.get(), m_list.get(), 0));
    ASSERT_TRUE(m_classes);
    const std::vector<SMenuItem> items = m_classes->MenuItems();
    ASSERT_TRUE(std::any_of(items.begin(), items.end(), [](const SMenuItem& i) { return i.id == GLM_EXCEL; }));
    m_answer = m_dir.File("classes.xls");
    m_classes->RunCommand(GLM_EXCEL);
    Grab(m_classes);
    EXPECT_EQ(m_opened, std::vector<std::string>{*m_answer});
    EXPECT_GT(std::filesystem::file_size(*m_answer), 0u);
    // the 3-D chart's export of the selected row; a cancelled dialog writes nothing
    Select(m_rows[1], 5);
    m_3d = static_cast<CGL_3DGraph*>(CreateGL3DGraph(m_view.get(), m_list.get(), 0));
    ASSERT_TRUE(m_3d);
    m_answer = std::nullopt;
    m_3d->RunCommand(GLM_ROUTE_EXPORT);
    Grab(m_3d);
    EXPECT_EQ(m_opened.size(), 1u);
    m_answer = m_dir.File("route.xls");
    m_3d->RunCommand(GLM_ROUTE_EXPORT);
    Grab(m_3d);
    ASSERT_EQ(m_opened.size(), 2u);
    EXPECT_EQ(m_opened[1], *m_answer);
    EXPECT_EQ(gTVS.dwChartExportBusy, 0);
}

TEST_F(GLChartWindowTest, InstrumentCommandOpensTheValueCellOfTheSelectedRow) {
    Select(m_rows[1], 2);
    auto* list = new CReturnRecordingList(*m_tree, m_view.get(), 1);
    m_list.reset(list);
    m_3d = static_cast<CGL_3DGraph*>(CreateGL3DGraph(m_view.get(), list, 0));
    ASSERT_TRUE(m_3d) << "no OpenGL context";
    // the focus moves to the value column at once; the list runs Return there once the menu is
    // done
    m_3d->RunCommand(GLM_INSTRUMENT);
    EXPECT_EQ(m_tree->m_nFocusColumn, 6);
    EXPECT_TRUE(list->opened.empty());
    Pump();
    ASSERT_EQ(list->opened.size(), 1u);
    EXPECT_EQ(list->opened[0], std::make_pair(m_rows[1]->m_nRow, 6));
}

TEST_F(GLChartWindowTest, FixedArrangementHoldsTheWindowAndTheCopyReachesTheView) {
    m_3d = static_cast<CGL_3DGraph*>(CreateGL3DGraph(m_view.get(), m_list.get(), 0));
    ASSERT_TRUE(m_3d);
    Pump();
    // with the arrangement fixed (option 2) a move from outside the chart is undone
    SetOption(OPT_FRAME_STYLE);
    m_3d->Restyle(true);
    const QRect fixed = m_3d->geometry();
    m_3d->move(m_3d->pos() + QPoint(40, 30));
    EXPECT_TRUE(WaitFor([&] { return m_3d->geometry() == fixed; }));
    ClearOption(OPT_FRAME_STYLE);
    m_3d->Restyle(false);
    m_3d->move(m_3d->pos() + QPoint(40, 30));
    Pump();
    EXPECT_EQ(m_3d->pos(), fixed.topLeft() + QPoint(40, 30));
    // the window copy: once the menu has had its second to go, the view saves the main window
    CMessageSpy viewSpy;
    m_view->installEventFilter(&viewSpy);
    m_3d->RunCommand(GLM_WINDOW_COPY);
    EXPECT_TRUE(WaitFor([&] {
        return std::any_of(viewSpy.messages.begin(), viewSpy.messages.end(),
                           [](const auto& m) { return m.first == UM_SAVE_WINDOW_COPY; });
    }));
    m_view->removeEventFilter(&viewSpy);
}

TEST_F(GLChartWindowTest, FailedSetUpLeavesNoChartAndNoOption) {
    SetGLChartSetUpFailureForTest(true);
    EXPECT_EQ(CreateGL3DGraph(m_view.get(), m_list.get(), 0), nullptr);
    EXPECT_EQ(CreateGLGraph(m_view.get(), m_list.get(), 0), nullptr);
    EXPECT_FALSE(IsOptionSet(OPT_3D_CHART_OPEN));
    EXPECT_FALSE(IsOptionSet(OPT_CLASS_CHART_OPEN));
    EXPECT_EQ(m_boxes.shown.size(), 2u);
    // the next try works again
    SetGLChartSetUpFailureForTest(false);
    m_3d = static_cast<CGL_3DGraph*>(CreateGL3DGraph(m_view.get(), m_list.get(), 0));
    EXPECT_TRUE(m_3d);
}

TEST_F(GLChartWindowTest, PrintPlacesTheFrameBufferOnThePage) {
    m_3d = static_cast<CGL_3DGraph*>(CreateGL3DGraph(m_view.get(), m_list.get(), 0));
    ASSERT_TRUE(m_3d);
    m_3d->resize(400, 300);
    Pump();
    const QString pdf = QString::fromStdString(m_dir.File("chart.pdf"));
    QSizeF page;
    SetPrintDialogHook([&](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setResolution(72);
        printer.setFullPage(true);
        printer.setPageOrientation(QPageLayout::Portrait);
        page = QSizeF(printer.width(), printer.height());
        return true;
    });
    m_3d->PrintChart();
    QProcess render;
    const QString prefix = QString::fromStdString(m_dir.File("page"));
    render.start("pdftoppm", {"-r", "72", "-png", "-singlefile", pdf, prefix});
    render.waitForFinished(20000);
    const QImage sheet(prefix + ".png");
    ASSERT_FALSE(sheet.isNull());
    // where the picture lands: the same rule as every chart printout
    const SPrintPlacement place = PrintPlacement(static_cast<int>(page.width()), static_cast<int>(page.height()),
                                                 m_3d->Surface()->width(), m_3d->Surface()->height(), true);
    auto background = [](QColor c) { return c.red() > 240 && c.green() > 240 && c.blue() > 200 && c.blue() < 240; };
    int top = -1, left = -1;
    for (int y = 0; y < sheet.height() && top < 0; ++y)
        for (int x = 0; x < sheet.width(); ++x)
            if (background(sheet.pixelColor(x, y))) {
                top = y;
                left = x;
                break;
            }
    EXPECT_NEAR(top, place.y, 2);
    EXPECT_NEAR(left, place.x, 2);
}

} // namespace

int main(int argc, char** argv) {
    // A real display (xvfb-run) for the OpenGL context.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    // the program's one share group of OpenGL contexts (list names are shared in it)
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The software driver stays loaded to the end, so the leak checker can name what it keeps
    // (and the suppressions match) instead of reporting an unloaded module.
    for (const char* driver : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(driver, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
