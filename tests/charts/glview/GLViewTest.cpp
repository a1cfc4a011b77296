// The OpenGL instrument view on a real renderer (Mesa's llvmpipe on a virtual X server): what it
// draws, what it picks, how the mouse zooms and turns it, its fonts and lists, the shared
// context, and the information dialog against what glxinfo reports.

#include <QApplication>
#include <QLabel>
#include <QOpenGLContext>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "GLTestApp.h"
#include "charts/qt/GLInfoDlg.h"
#include "charts/qt/GLObj.h"
#include "charts/qt/GLShared.h"
#include "charts/qt/TestGLView.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"

// Fontconfig keeps its cache once text is drawn, Mesa its driver and shader caches, both for the
// life of the process (see tests/lsan.supp).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:swrast_dri.so\n";
}

namespace {

constexpr COLORREF kBackground = 0x00C08040; // slot 0: red 0x40, green 0x80, blue 0xC0
constexpr COLORREF kNeedle = 0x000000FF;     // pure red

// Client point of a model point of the dial (units before the view's scale of 0.21), for a
// square view of side px: the eye stands 4 units before the dial with a field of 45 degrees.
QPoint DialPoint(double mx, double my, int px) {
    const double half = 4 * std::tan(22.5 * 3.14159265358979 / 180);
    const double sx = px / 2.0 + mx * 0.21 / half * px / 2.0;
    const double sy = px / 2.0 - my * 0.21 / half * px / 2.0;
    return {static_cast<int>(std::lround(sx)), static_cast<int>(std::lround(sy))};
}

class GLView : public ::testing::Test {
protected:
    void SetUp() override {
        GLApp();
        gTVS.nGLTest = -1;
        gTVS.nLineWidth = 2;
        m_view = MakeView();
        ASSERT_TRUE(m_view->HasGL()) << "no OpenGL context on this display";
    }
    // The shared fonts and lists stay for the next test, as they stay for the program's run.
    void TearDown() override { m_view.reset(); }

    std::unique_ptr<CTestGLView> MakeView() {
        auto view = std::make_unique<CTestGLView>();
        SInstrumentState& s = view->m_State;
        for (COLORREF& c : s.adwColors)
            c = 0x00A0A0A0;
        s.adwColors[SLOT_BACKGROUND] = kBackground;
        s.crNeedle = kNeedle;
        s.dScaleStart = 0;
        s.dScaleEnd = 100;
        s.dValue = 50;
        s.dLowLimit = 0;    // no low zone
        s.dHighLimit = 100; // no high zone
        s.dRecordedMin = s.dRecordedMax = 50;
        s.nValueDecimals = 0;
        QImage icon(16, 16, QImage::Format_RGB32);
        icon.fill(Qt::blue);
        view->SetItemIcon(icon);
        view->setFixedSize(300, 300);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        Frame(*view);
        return view;
    }

    static QImage Frame(CTestGLView& view) {
        view.update();
        QCoreApplication::processEvents();
        return view.grabFramebuffer();
    }

    std::unique_ptr<CTestGLView> m_view;
};

TEST_F(GLView, DrawsTheInstrumentAndItsLamp) {
    QImage image = Frame(*m_view);
    ASSERT_EQ(image.width(), 300);
    EXPECT_EQ(QColor(image.pixel(296, 4)), QColor(0x40, 0x80, 0xC0)); // background = slot 0

    // The lamp's centre: grey while unpublished, the needle's red once published.
    const QPoint lamp = DialPoint(-6.5, -6.5, 300);
    const QColor grey = image.pixel(lamp);
    // (half transparent over the bluish background)
    EXPECT_LT(std::abs(grey.red() - grey.green()), 24) << grey.name().toStdString();
    EXPECT_LT(std::abs(grey.red() - grey.blue()), 24) << grey.name().toStdString();
    m_view->m_State.bPublished = true;
    image = Frame(*m_view);
    const QColor red = image.pixel(lamp);
    EXPECT_GT(red.red(), red.green() + 80) << red.name().toStdString();
    EXPECT_GT(red.red(), red.blue() + 80) << red.name().toStdString();
}

TEST_F(GLView, PicksTheElementUnderThePoint) {
    struct Case {
        double mx, my;
        int name;
    };
    const double a = (-(2.7 * 50 + 120)) * 3.14159265358979 / 180; // the needle at 50 of 0..100
    const Case cases[] = {
        {1.5 * std::cos(a), 1.5 * std::sin(a), 12}, // the needle over the case
        {-3, 2.5, 3},                               // the case alone
        {-6.5, -6.5, 25},                           // the lamp
        {-6.5, 6.5, 0},                             // the item icon
        {9.3, 9.3, -1},                             // outside every element
    };
    for (const Case& c : cases) {
        const QPoint p = DialPoint(c.mx, c.my, 300);
        EXPECT_EQ(m_view->GetPickName(0, p.x(), p.y()), c.name) << c.mx << "," << c.my;
    }
}

TEST_F(GLView, WheelAndRightDragZoom) {
    QWheelEvent forward(QPointF(150, 150), QPointF(m_view->mapToGlobal(QPoint(150, 150))), QPoint(), QPoint(0, 120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(m_view.get(), &forward);
    EXPECT_FLOAT_EQ(m_view->m_fZoom, 0.9f);

    QTest::mousePress(m_view.get(), Qt::RightButton, Qt::NoModifier, QPoint(150, 200));
    for (int i = 0; i < 3; ++i) {
        QMouseEvent move(QEvent::MouseMove, QPointF(150, 100), QPointF(m_view->mapToGlobal(QPoint(150, 100))),
                         Qt::NoButton, Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_view.get(), &move);
    }
    QTest::mouseRelease(m_view.get(), Qt::RightButton, Qt::NoModifier, QPoint(150, 100));
    EXPECT_NEAR(m_view->m_fZoom, 0.87f, 1e-5); // 0.01 per move 100 pixels above the press point
    EXPECT_EQ(m_view->m_ptLastMouse.y, 0);
}

TEST_F(GLView, TestSceneTurnsWithTheTrackballAndKeepsItsGizmo) {
    gTVS.nGLTest = 1;
    const auto gizmoPixels = [](const QImage& image, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const QColor c = image.pixel(x, y);
                const int high = std::max({c.red(), c.green(), c.blue()});
                const int low = std::min({c.red(), c.green(), c.blue()});
                n += high > 200 && low > 100 && low < 160; // the gizmo's pale axis colours
            }
        return n;
    };
    for (const float zoom : {0.5f, 1.0f, 3.0f}) {
        m_view->m_fZoom = zoom;
        const QImage image = Frame(*m_view);
        EXPECT_GT(gizmoPixels(image, 0, 250, 50, 300), 10) << zoom; // the lower-left sixth
        EXPECT_EQ(gizmoPixels(image, 250, 0, 300, 50), 0) << zoom;
    }
    // A left-button drag turns the scene.
    const float before = m_view->m_BallController.m_qCurrent.s;
    QTest::mousePress(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 150), QPointF(m_view->mapToGlobal(QPoint(200, 150))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view.get(), &move);
    QTest::mouseRelease(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    EXPECT_NE(m_view->m_BallController.m_qCurrent.s, before);
}

TEST_F(GLView, FontsListsAndTheSharedContext) {
    // The outline fonts were built by the first view; a rebuild after a release builds once.
    EXPECT_GT(gTVS.nGLOutlineFontBase, 0);
    ReleaseSharedGL();
    gTVS.hGLRC = SharedGLContext();
    EXPECT_EQ(m_view->BuildOutlineFonts(), 1);
    EXPECT_EQ(m_view->BuildOutlineFonts(), -1);
    EXPECT_GT(m_view->MeasureOutlineText("€"), 0.3f);

    // A label with the euro sign draws its own glyph, not the replacement '?'.
    m_view->m_State.strUnit = "€";
    const QImage euro = Frame(*m_view);
    m_view->m_State.strUnit = "?";
    const QImage question = Frame(*m_view);
    EXPECT_NE(euro, question);

    // A second BeginViewList before EndViewList compiles no second list.
    const int lists = m_view->ViewListCount();
    m_view->BeginViewList();
    m_view->BeginViewList();
    m_view->EndViewList();
    EXPECT_EQ(m_view->ViewListCount(), lists + 1);

    // A second view joins the share group: the program's context stays the one it was.
    void* const shared = gTVS.hGLRC;
    auto second = MakeView();
    EXPECT_EQ(gTVS.hGLRC, shared);
    EXPECT_TRUE(QOpenGLContext::areSharing(second->context(), static_cast<QOpenGLContext*>(shared)));
}

// A chart widget with its object base, as the 3-D chart holds one.
class CChartWidget : public QOpenGLWidget {
public:
    CGL3DObj obj;
    bool initOk = false;
    GLenum errorAfterRender = GL_NO_ERROR;

protected:
    void initializeGL() override {
        initOk = obj.Init(this);
        if (initOk)
            obj.InitLighting();
    }
    void resizeGL(int w, int h) override { obj.Resize(w, h); }
    void paintGL() override {
        obj.Render();
        errorAfterRender = glGetError();
    }
};

TEST_F(GLView, ChartObjectBase) {
    CChartWidget chart;
    chart.resize(200, 100);
    chart.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    chart.grabFramebuffer();
    ASSERT_TRUE(chart.initOk);
    EXPECT_GT(gTVS.nGLBitmapFontBase, 0); // the shared glyph lists exist
    for (int list : chart.obj.m_nLists)
        EXPECT_GT(list, 0);
    EXPECT_DOUBLE_EQ(chart.obj.m_dAspect, 2.0);
    chart.obj.Resize(300, 0);
    EXPECT_DOUBLE_EQ(chart.obj.m_dAspect, 300.0);
    // Without numbered lists Render draws the part lists only, and cleanly.
    chart.obj.m_nListCount = 0;
    chart.obj.SetClearColor(0, 0x00FF0000); // blue
    const QImage image = chart.grabFramebuffer();
    EXPECT_EQ(chart.errorAfterRender, static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(QColor(image.pixel(5, 5)), QColor(0, 0, 255));
}

TEST(GLViewWithoutContext, DeletingNeverBuiltListsTracesEachOne) {
    GLApp();
    std::vector<std::string> traces;
    SetDebugSink([&](const std::string& text) {
        if (text.rfind("--glDL ", 0) == 0)
            traces.push_back(text);
    });
    { CTestGLView view; } // never shown: no context, no lists
    SetDebugSink(nullptr);
    ASSERT_EQ(traces.size(), 9u);
    EXPECT_EQ(traces.front(), "--glDL m_nMyCaseList\n");
}

std::string GlxInfoLine(const QString& output, const QString& key) {
    for (const QString& line : output.split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().toStdString();
    return {};
}

TEST_F(GLView, InformationDialogShowsWhatGlxinfoReports) {
    QProcess glxinfo;
    glxinfo.start("glxinfo", {"-B"});
    ASSERT_TRUE(glxinfo.waitForFinished(20000));
    const QString output = QString::fromUtf8(glxinfo.readAllStandardOutput());

    const SGLInformation info = m_view->GetGLInformation();
    COGLInfoDlg dlg;
    dlg.Fill(info);
    EXPECT_EQ(dlg.m_pVendor->text().toStdString(), GlxInfoLine(output, "OpenGL vendor string:"));
    EXPECT_EQ(dlg.m_pRenderer->text().toStdString(), GlxInfoLine(output, "OpenGL renderer string:"));
    EXPECT_EQ(dlg.m_pVersion->text().toStdString(), GlxInfoLine(output, "OpenGL version string:"));
    EXPECT_EQ(dlg.m_pAcceleration->text().toStdString(), "Not Accelerated (Software)");
    EXPECT_EQ(dlg.windowTitle().toStdString(), "OpenGL Informationen...");

    const int extensions =
        static_cast<int>(QString::fromStdString(info.strExtensions).split(' ', Qt::SkipEmptyParts).size());
    EXPECT_GT(extensions, 10);
    EXPECT_EQ(dlg.m_pGLExtensions->document()->blockCount(), extensions);
    EXPECT_GE(info.nDepthBits, 16);
    EXPECT_NE(dlg.m_strDetails.find("Depth buffer: " + std::to_string(info.nDepthBits) + " bit."), std::string::npos);
    EXPECT_NE(dlg.m_pGluVersion->text().toStdString(), "Not Available");
}

} // namespace
