#include "widgets/qt/Splash.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <memory>

#include "core/foundation/GlobalState.h"
#include "widgets/SnapGeometry.h"
#include "widgets/qt/ScreenFit.h"

namespace {

int& FadeInterval() {
    static int ms = 50;
    return ms;
}

std::optional<bool>& WindowSystemCanFade() {
    static std::optional<bool> can;
    return can;
}

std::function<void(QWidget*, int)>& FadeObserver() {
    static std::function<void(QWidget*, int)> fn;
    return fn;
}

// The banner itself: paints the picture at its top-left corner.
class CSplashWnd : public QWidget {
public:
    explicit CSplashWnd(const QPixmap& picture)
        : QWidget(nullptr,
                  Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
          m_picture(picture) {
        setWindowTitle(QStringLiteral("Banner"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_DeleteOnClose);
        setCursor(Qt::WaitCursor);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0)); // light grey under a missing picture
        setPalette(pal);
        setAutoFillBackground(true);
        setFixedSize(picture.isNull() ? QSize(0, 0) : picture.size());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_picture.isNull())
            return;
        QPainter p(this);
        p.drawPixmap(0, 0, m_picture);
    }

private:
    QPixmap m_picture;
};

// Fades a window out on a timer and closes it after the last step. It owns nothing but the
// timer; the window deletes itself on close.
void StartFadeOut(QWidget* window) {
    if (!CSplash::CanFade()) {
        window->close();
        if (FadeObserver())
            FadeObserver()(window, -1);
        return;
    }
    auto* timer = new QTimer(window);
    auto step = std::make_shared<int>(0);
    auto apply = [window, timer, step] {
        if (*step >= SPLASH_FADE_STEPS) {
            timer->stop();
            window->close();
            if (FadeObserver())
                FadeObserver()(window, -1);
            return;
        }
        const int alpha = SplashFadeAlpha((*step)++);
        window->setWindowOpacity(alpha / 255.0);
        if (FadeObserver())
            FadeObserver()(window, alpha);
    };
    QObject::connect(timer, &QTimer::timeout, window, apply);
    apply(); // the first step at once, then one per interval
    timer->start(FadeInterval());
}

} // namespace

CSplash::CSplash() = default;

CSplash::~CSplash() {
    // A splash still shown goes with its owner (no fade: the timer would outlive nothing).
    if (m_hWnd)
        m_hWnd->close();
}

bool CSplash::CanFade() {
    if (gTVS.nOSClass < 10 || gTVS.nOSClass > 31)
        return false;
    if (WindowSystemCanFade())
        return *WindowSystemCanFade();
    // Window opacity exists on X11 (with a compositor; without one the banner just stays its
    // fade time). Wayland clients cannot set it, nor can the headless platforms.
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform == QLatin1String("windows") ||
           platform == QLatin1String("cocoa");
}

void CSplash::SetWindowSystemCanFade(std::optional<bool> can) {
    WindowSystemCanFade() = can;
}

void CSplash::SetFadeInterval(int ms) {
    FadeInterval() = ms > 0 ? ms : 1;
}

void CSplash::SetFadeObserver(std::function<void(QWidget*, int)> fn) {
    FadeObserver() = std::move(fn);
}

bool CSplash::SetBitmap(const QPixmap& bitmap) {
    m_hBitmap = bitmap;
    m_nWidth = bitmap.isNull() ? 0 : bitmap.width();
    m_nHeight = bitmap.isNull() ? 0 : bitmap.height();
    return true;
}

bool CSplash::SetTransparentColor(COLORREF key) {
    m_crTransparent = key;
    // A shown splash takes a new key at once; key 0 only applies to the next showing.
    if (m_hWnd && key != 0)
        ApplyMask();
    return true;
}

// The colour key as a mask: pixels of exactly that colour are not part of the window. With no
// key (0) the whole picture shows.
void CSplash::ApplyMask() {
    if (!m_hWnd)
        return;
    if (m_crTransparent == 0 || m_hBitmap.isNull()) {
        m_hWnd->clearMask();
        return;
    }
    const QColor key(GetRValue(m_crTransparent), GetGValue(m_crTransparent), GetBValue(m_crTransparent));
    m_hWnd->setMask(m_hBitmap.createMaskFromColor(key, Qt::MaskInColor));
}

void CSplash::ShowSplash(QWidget* centreOn) {
    if (m_hWnd) {
        StartFadeOut(m_hWnd);
        m_hWnd = nullptr;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect full = screen ? screen->geometry() : QRect();
    const SSnapRect centring = centreOn
                                   ? SSnapRect{centreOn->frameGeometry().left(), centreOn->frameGeometry().top(),
                                               centreOn->frameGeometry().left() + centreOn->frameGeometry().width(),
                                               centreOn->frameGeometry().top() + centreOn->frameGeometry().height()}
                                   : SSnapRect{0, 0, full.width(), full.height()};

    auto* wnd = new CSplashWnd(m_hBitmap);
    m_hWnd = wnd;
    ApplyMask();
    const SSnapPoint at = CentreOn(centring, m_nWidth, m_nHeight);
    // Centred on a window near a screen edge the banner would stick out: it stays on the screen.
    const QRect banner(at.x, at.y, m_nWidth, m_nHeight);
    wnd->move(KeepInsideArea(banner, AvailableAreaAt(banner.center())).topLeft());
    wnd->show();
    wnd->raise();
}

bool CSplash::CloseSplash() {
    if (!m_hWnd)
        return false;
    QWidget* wnd = m_hWnd;
    m_hWnd = nullptr;
    StartFadeOut(wnd);
    return true;
}
