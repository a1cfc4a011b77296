// The analog instrument window with its OpenGL face on a real renderer: which face the window
// takes from option 5 and the shared set-up, the test scene of "GLTest", the damped needle, and
// the mouse input that passes from the face to the window.

#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "GLTestApp.h"
#include "charts/InstrumentState.h"
#include "charts/qt/AnalogMeter.h"
#include "charts/qt/InstrumentGLFace.h"
#include "charts/qt/InstrumentGLFaceView.h"
#include "charts/qt/PrintWindowImage.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/SettingsStore.h"
#include "core/system/KeyState.h"
#include "core/system/SysInfo.h"
#include "core/system/Utilities.h"

namespace {

constexpr dword kFace = 0x00C08040; // the system face colour: red 0x40, green 0x80, blue 0xC0

int FailingSetUp() {
    return -2; // as without a compatibility context
}

class InstrumentGLFace : public ::testing::Test {
protected:
    void SetUp() override {
        GLApp();
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        gTVS.nGLTest = -1;
        gTVS.nLineWidth = 2;
        SetSysColorCached(15, kFace);
        SetSysColorCached(18, 0x000000);
        ResetSharedColours(kFace, 0x000000);
        SetInstrumentPixelFormatState(0);
        InstallInstrumentGLFace();
        m_grid = std::make_unique<QWidget>();
    }
    void TearDown() override {
        delete m_meter.data();
        m_grid.reset();
        SetInstrumentGLFaceMaker(nullptr);
        SetInstrumentGLSetUp(nullptr);
        SetInstrumentPixelFormatState(0);
        SetModifierKeyQuery(nullptr);
        ClearOption(OPT_OPENGL);
        ResetGlobalState();
    }

    CAnalogMeter& Open(int side, int kind = 0x28) {
        SInstrumentSetup setup;
        setup.rc = {100, 100, 100 + side, 100 + side};
        setup.nType = kind;
        setup.dScaleEnd = 100;
        setup.nIcon = m_icon;
        m_meter = CreateAnalogMeter(setup, m_grid.get(), nullptr);
        m_meter->SetItemIdentity("0000000ABC1228", 0, kind, 1);
        m_meter->SetTitle("Vorlauf");
        m_meter->SetColor(1, 0x0000FF);
        m_meter->SetRange(0, 100);
        m_meter->SetLimits(0, 100);
        m_meter->SetValueDecimals(0);
        m_meter->SetValue(50);
        m_meter->resize(side, side);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_meter.data()));
        return *m_meter;
    }

    // The GL child of the window (null for the painted face).
    CInstrumentGLView* View() const { return m_meter ? m_meter->findChild<CInstrumentGLView*>() : nullptr; }

    std::unique_ptr<QWidget> m_grid;
    QPointer<CAnalogMeter> m_meter;
    int m_icon = -1; // the row's icon index for the next Open
};

int GizmoPixels(const QImage& image, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const QColor c = image.pixel(x, y);
            const int high = std::max({c.red(), c.green(), c.blue()});
            const int low = std::min({c.red(), c.green(), c.blue()});
            n += high > 200 && low > 100 && low < 160; // the test scene's pale axis colours
        }
    return n;
}

TEST_F(InstrumentGLFace, FaceFollowsOptionAndSetUp) {
    struct Case {
        const char* name;
        bool option;
        InstrumentGLSetUp setUp;
        bool openGL;
        int stateSign; // of the pixel-format state afterwards
    };
    const Case cases[] = {
        {"option 5 with a working set-up", true, InstrumentGLSetUpOfGroup, true, 1},
        {"option 5 with a failing set-up", true, FailingSetUp, false, -1},
        {"option 5 off", false, InstrumentGLSetUpOfGroup, false, 0},
    };
    for (const Case& c : cases) {
        SetInstrumentPixelFormatState(0);
        SetInstrumentGLSetUp(c.setUp);
        if (c.option)
            SetOption(OPT_OPENGL);
        else
            ClearOption(OPT_OPENGL);
        CAnalogMeter& m = Open(300);
        EXPECT_EQ(m.UsesOpenGL(), c.openGL) << c.name;
        EXPECT_EQ(View() != nullptr, c.openGL) << c.name;
        const int state = InstrumentPixelFormatState();
        EXPECT_EQ((state > 0) - (state < 0), c.stateSign) << c.name;
        const QImage picture = m.FaceImage();
        ASSERT_FALSE(picture.isNull()) << c.name;
        if (c.openGL) {
            // The frame buffer shows shared colour 0, the system face, in its corners.
            EXPECT_EQ(picture.size(), QSize(300, 300)) << c.name;
            EXPECT_EQ(QColor(picture.pixel(296, 4)), QColor(0x40, 0x80, 0xC0)) << c.name;
            EXPECT_EQ(GizmoPixels(picture, 0, 250, 50, 300), 0) << c.name;
        }
        delete m_meter.data();
    }
}

TEST_F(InstrumentGLFace, RowIconFromTheGridsTable) {
    // The face's upper left corner holds the row's icon (model point (-6.5, 6.5) of the dial,
    // about (26, 26) in a 300-pixel view); without an icon the background shows there.
    SetOption(OPT_OPENGL);
    const auto marked = [](const QImage& image) {
        int n = 0;
        for (int y = 18; y < 34; ++y)
            for (int x = 18; x < 34; ++x) {
                const QColor c = image.pixel(x, y);
                n += std::abs(c.red() - 0x40) > 30 || std::abs(c.green() - 0x80) > 30 || std::abs(c.blue() - 0xC0) > 30;
            }
        return n;
    };
    for (const int icon : {-1, 2}) {
        m_icon = icon;
        CAnalogMeter& m = Open(300);
        ASSERT_TRUE(m.UsesOpenGL());
        const int n = marked(m.FaceImage());
        if (icon < 0)
            EXPECT_EQ(n, 0);
        else
            EXPECT_GT(n, 100);
        delete m_meter.data();
    }
}

TEST_F(InstrumentGLFace, NewSystemColoursWithFailingSetUpGivePaintedFace) {
    SetOption(OPT_OPENGL);
    SetInstrumentGLSetUp(InstrumentGLSetUpOfGroup);
    CAnalogMeter& m = Open(300);
    ASSERT_TRUE(m.UsesOpenGL());
    SetInstrumentGLSetUp(FailingSetUp);
    QEvent change(QEvent::PaletteChange);
    QCoreApplication::sendEvent(&m, &change);
    EXPECT_FALSE(m.UsesOpenGL());
    EXPECT_EQ(View(), nullptr);
    EXPECT_FALSE(m.FaceImage().isNull());
}

TEST_F(InstrumentGLFace, TestSceneTakesTheMouse) {
    SetOption(OPT_OPENGL);
    gTVS.nGLTest = 1;
    CAnalogMeter& m = Open(300);
    ASSERT_TRUE(m.UsesOpenGL());
    CInstrumentGLView* view = View();
    ASSERT_NE(view, nullptr);
    EXPECT_GT(GizmoPixels(m.FaceImage(), 0, 250, 50, 300), 10) << "the test scene's axis gizmo";

    // The left drag turns the scene's trackball and leaves the window where it is.
    const QPoint place = m.pos();
    const float before = view->m_BallController.m_qCurrent.s;
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
    QMouseEvent move(QEvent::MouseMove, QPointF(220, 150), QPointF(view->mapToGlobal(QPoint(220, 150))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(220, 150));
    EXPECT_NE(view->m_BallController.m_qCurrent.s, before);
    EXPECT_EQ(m.pos(), place);
    // The wheel zooms the scene.
    const float zoom = view->m_fZoom;
    QWheelEvent wheel(QPointF(150, 150), QPointF(view->mapToGlobal(QPoint(150, 150))), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &wheel);
    EXPECT_NE(view->m_fZoom, zoom);

    // Back to the instrument: the dial again, no gizmo.
    gTVS.nGLTest = -1;
    EXPECT_EQ(GizmoPixels(m.FaceImage(), 0, 250, 50, 300), 0);
}

TEST_F(InstrumentGLFace, FaceInputReachesTheWindow) {
    SetOption(OPT_OPENGL);
    bool shift = false;
    SetModifierKeyQuery([&](int vk) { return vk == MODKEY_SHIFT && shift; });
    CAnalogMeter& m = Open(300);
    CInstrumentGLView* view = View();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->focusPolicy(), Qt::NoFocus) << "keys stay with the window";

    // A left drag on the face moves the window.
    const QPoint place = m.pos();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
    QMouseEvent move(QEvent::MouseMove, QPointF(190, 170), QPointF(view->mapToGlobal(QPoint(190, 170))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(190, 170));
    EXPECT_EQ(m.pos(), place + QPoint(40, 20));

    // SHIFT and a left drag inside the inner rectangle turn the instrument: x angle -= dy/2,
    // y angle -= dx/2.
    shift = true;
    m.State().m_fRotX = m.State().m_fRotY = 0;
    QTest::mousePress(view, Qt::LeftButton, Qt::ShiftModifier, QPoint(150, 150));
    QMouseEvent turn(QEvent::MouseMove, QPointF(130, 170), QPointF(view->mapToGlobal(QPoint(130, 170))), Qt::NoButton,
                     Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(view, &turn);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::ShiftModifier, QPoint(130, 170));
    EXPECT_EQ(m.State().m_fRotX, 10);
    EXPECT_EQ(m.State().m_fRotY, -10);

    // The SHIFT wheel on the face changes the view distance.
    m.State().m_fViewDistance = -4;
    QWheelEvent wheel(QPointF(150, 150), QPointF(view->mapToGlobal(QPoint(150, 150))), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &wheel);
    EXPECT_EQ(m.State().m_fViewDistance, -4.5f);
}

TEST_F(InstrumentGLFace, DampedNeedleStepsTowardTheFedValue) {
    SetOption(OPT_OPENGL);
    CAnalogMeter& m = Open(300, INSTRUMENT_KIND_PC_LOAD);
    ASSERT_TRUE(m.UsesOpenGL());
    CInstrumentGLView* view = View();
    ASSERT_NE(view, nullptr);
    m.SetValue(10);
    m.SetRange(0, 100); // the needle jumps to the last fed value
    m.SetValue(20);
    EXPECT_EQ(m.State().m_dValue, 10);
    double last = m.State().m_dValue;
    for (int step = 0; step < 5; ++step) {
        m.OnTimer();
        const double now = m.State().m_dValue;
        EXPECT_GT(now, last) << step;
        EXPECT_LE(now, 20.0 + 1e-9) << step;
        last = now;
    }
    EXPECT_EQ(m.State().TextValue(), 20);
    view->TakeState();
    EXPECT_EQ(view->m_State.dTargetValue, 20);
    EXPECT_TRUE(view->m_State.bDamped) << "the scene's texts show the target";
}

TEST_F(InstrumentGLFace, PrintsTheFrameBuffer) {
    SetOption(OPT_OPENGL);
    CAnalogMeter& m = Open(300);
    ASSERT_TRUE(m.UsesOpenGL());
    const QTemporaryDir dir;
    const QString pdf = dir.filePath("instrument.pdf");
    SetPrintDialogHook([&](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setResolution(72);
        printer.setFullPage(true);
        return true;
    });
    EXPECT_EQ(m.PrintInstrument(), 1);
    SetPrintDialogHook(nullptr);
    QProcess render;
    render.start("pdftoppm", {"-r", "72", "-png", "-singlefile", pdf, dir.filePath("page")});
    render.waitForFinished(20000);
    const QImage page(dir.filePath("page.png"));
    ASSERT_FALSE(page.isNull());
    // The printed picture is the rendered face: its background is shared colour 0.
    int background = 0;
    for (int y = 0; y < page.height(); y += 2)
        for (int x = 0; x < page.width(); x += 2) {
            const QColor c = page.pixelColor(x, y);
            background +=
                std::abs(c.red() - 0x40) < 12 && std::abs(c.green() - 0x80) < 12 && std::abs(c.blue() - 0xC0) < 12;
        }
    EXPECT_GT(background, 1000);
}

} // namespace
