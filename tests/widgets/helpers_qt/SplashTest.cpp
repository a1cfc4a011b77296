/*
 * Tests the splash window from the outside, through the window it exposes and the alphas it
 * reports. The fixture hooks a fade observer that appends each report to a list, and a negative
 * alpha there marks the end of a window's fade. Closing only starts a fade, so tests that need its
 * end pump the event loop until that mark appears. The fade settings are static or global, so they
 * are set before each test and put back after it.
 */
#include "widgets/qt/Splash.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <vector>

#include "../../sim/QtTestSupport.h"
#include "core/foundation/GlobalState.h"
#include "widgets/SnapGeometry.h"

namespace {

struct SFade {
    QWidget* window;
    int alpha;
    double opacity;
};

class SplashTest : public CQtTest {
protected:
    void SetUp() override {
        TestApp();
        m_savedClass = gTVS.nOSClass;
        gTVS.nOSClass = 20;
        CSplash::SetFadeInterval(1);
        // The offscreen platform keeps the opacity without showing it; let it fade here.
        CSplash::SetWindowSystemCanFade(true);
        CSplash::SetFadeObserver([this](QWidget* w, int alpha) {
            // Opacity is read at the moment of the report, and only for a non-negative alpha; the
            // end report stores -1.0 without touching the window.
            fades.push_back({w, alpha, alpha >= 0 ? w->windowOpacity() : -1.0});
        });
    }
    void TearDown() override {
        // The observer captures this fixture, so it goes before Pump runs pending events, which
        // could otherwise still report into it.
        CSplash::SetFadeObserver(nullptr);
        CSplash::SetWindowSystemCanFade(std::nullopt);
        CSplash::SetFadeInterval(50);
        gTVS.nOSClass = m_savedClass;
        Pump();
    }

    static QPixmap Banner(int w, int h) {
        QPixmap pm(w, h);
        pm.fill(Qt::red);
        QPainter p(&pm);
        p.fillRect(0, 0, 10, 10, QColor(0x80, 0x80, 0x80));  // the colour key
        p.fillRect(10, 0, 10, 10, QColor(0x80, 0x80, 0x81)); // one off the key
        return pm;
    }

    // Compares addresses only, so the pointer may outlive its window.
    bool Ended(QWidget* w) const {
        for (const SFade& f : fades)
            if (f.window == w && f.alpha < 0)
                return true;
        return false;
    }

    std::vector<SFade> fades;
    int m_savedClass = 0;
};

TEST_F(SplashTest, FadesOutInTwentySixStepsOnATimer) {
    CSplash splash;
    splash.SetBitmap(Banner(40, 30));
    EXPECT_FALSE(splash.CloseSplash()) << "nothing shown yet";
    splash.ShowSplash();
    QWidget* w = splash.Window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());

    ASSERT_TRUE(splash.CloseSplash());
    EXPECT_EQ(splash.Window(), nullptr);
    // One report may already have come from within CloseSplash; a blocking loop would have left
    // all 27.
    EXPECT_LE(fades.size(), 1u) << "the fade runs on the timer, not in a loop";
    ASSERT_TRUE(PumpUntil([&] { return Ended(w); }));

    std::vector<int> alphas;
    for (const SFade& f : fades) {
        alphas.push_back(f.alpha);
        if (f.alpha >= 0) {
            EXPECT_NEAR(f.opacity, f.alpha / 255.0, 0.01);
        }
    }
    std::vector<int> expected;
    // Alpha is counted in hundredths to keep the arithmetic whole: 25500 down to 0 by 1020 gives
    // 26 values. The second is 24480 / 100 = 244, truncated from 244.8, and the 25th is 1020 / 100
    // = 10.
    for (int n = 25500; n >= 0; n -= 1020)
        expected.push_back(n / 100);
    expected.push_back(-1);
    ASSERT_EQ(expected.size(), 27u);
    EXPECT_EQ(alphas, expected);
    EXPECT_EQ(alphas[1], 244);
    EXPECT_EQ(alphas[24], 10);
    EXPECT_FALSE(splash.CloseSplash());
}

TEST_F(SplashTest, WithoutFadingItClosesAtOnce) {
    // An operating-system class outside 10..31, or a window system without opacity.
    for (const bool oldClass : {true, false}) {
        fades.clear();
        // Each pass breaks one condition alone: first class 32 with a fading window system, then
        // class 20 without one.
        gTVS.nOSClass = oldClass ? 32 : 20;
        CSplash::SetWindowSystemCanFade(oldClass);
        CSplash splash;
        splash.SetBitmap(Banner(40, 30));
        splash.ShowSplash();
        QWidget* w = splash.Window();
        ASSERT_TRUE(splash.CloseSplash());
        ASSERT_EQ(fades.size(), 1u);
        EXPECT_EQ(fades[0].window, w);
        EXPECT_EQ(fades[0].alpha, -1);
    }
}

TEST_F(SplashTest, ShowingTwiceReplacesTheFirstWindow) {
    CSplash splash;
    splash.SetBitmap(Banner(40, 30));
    splash.ShowSplash();
    QWidget* first = splash.Window();
    splash.ShowSplash();
    QWidget* second = splash.Window();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // The replaced window fades out on its own while the new one stays up.
    ASSERT_TRUE(PumpUntil([&] { return Ended(first); }));
    EXPECT_FALSE(Ended(second));
    EXPECT_TRUE(second->isVisible());
}

TEST_F(SplashTest, ColourKeyMasksExactlyThatColour) {
    CSplash splash;
    splash.SetBitmap(Banner(40, 30));
    splash.SetTransparentColor(0x808080);
    splash.ShowSplash();
    const QRegion mask = splash.Window()->mask();
    EXPECT_FALSE(mask.contains(QPoint(5, 5)));
    EXPECT_TRUE(mask.contains(QPoint(15, 5))) << "a colour one step off stays";
    EXPECT_TRUE(mask.contains(QPoint(30, 20)));

    splash.SetTransparentColor(0);
    splash.ShowSplash();
    // In Qt an empty region from mask() means that no mask is set.
    EXPECT_TRUE(splash.Window()->mask().isEmpty()) << "no key, no mask";
}

TEST_F(SplashTest, CentredOnTheScreenOrAWindow) {
    CSplash splash;
    splash.SetBitmap(Banner(40, 30));
    EXPECT_EQ(splash.Width(), 40);
    EXPECT_EQ(splash.Height(), 30);
    splash.ShowSplash();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const SSnapPoint centre = CentreOn({0, 0, screen.width(), screen.height()}, 40, 30);
    EXPECT_EQ(splash.Window()->pos(), QPoint(centre.x, centre.y));
    EXPECT_EQ(splash.Window()->size(), QSize(40, 30));
    EXPECT_TRUE(splash.Window()->windowFlags() & Qt::WindowStaysOnTopHint);

    QWidget host;
    host.setGeometry(100, 50, 301, 201);
    host.show();
    splash.ShowSplash(&host);
    const QRect f = host.frameGeometry();
    // Right and bottom are built from the sizes because QRect::right() and bottom() give the last
    // pixel inside, one less than the edge.
    const SSnapPoint onHost = CentreOn({f.left(), f.top(), f.left() + f.width(), f.top() + f.height()}, 40, 30);
    EXPECT_EQ(splash.Window()->pos(), QPoint(onHost.x, onHost.y));
}

} // namespace
