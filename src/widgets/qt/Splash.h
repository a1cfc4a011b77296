#pragma once
// The banner window: a borderless, topmost picture centred on the screen or on a window, shown
// while the device tree is built at start-up and when the program ends. One colour of the
// picture can be made transparent (a colour key, used as the window's mask). Closing fades it
// out in 26 steps of 50 ms on a timer; where the window system cannot fade, it just goes.

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "widgets/ColorTables.h"

// Opacity (0..255) of fade step 0..25: 25500, 24480, ... 0 in steps of 1020, divided by 100.
constexpr int SPLASH_FADE_STEPS = 26;
constexpr int SplashFadeAlpha(int step) {
    return (25500 - 1020 * step) / 100;
}

class CSplash : public QObject {
    Q_OBJECT
public:
    CSplash();
    ~CSplash() override;

    // Takes the picture (a null picture clears it); true.
    bool SetBitmap(const QPixmap& bitmap);
    // Sets the colour key (0: none). A shown splash takes a new non-zero key at once. True.
    bool SetTransparentColor(COLORREF key);
    // Shows the splash centred on the window, or on the screen without one. A splash already
    // shown fades out and is replaced.
    void ShowSplash(QWidget* centreOn = nullptr);
    // False when no splash is shown; otherwise starts its fade-out (or closes it at once where
    // fading is not possible) and returns true.
    bool CloseSplash();

    QWidget* Window() const { return m_hWnd; }
    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }

    // True when the window system and the operating-system class allow fading.
    static bool CanFade();
    // For tests: the time between fade steps, and a receiver told each step's opacity after it
    // was set (and -1 when the faded window is gone).
    static void SetFadeInterval(int ms);
    static void SetFadeObserver(std::function<void(QWidget* window, int alpha)> fn);
    // For tests: whether the window system can fade (nothing: ask the platform).
    static void SetWindowSystemCanFade(std::optional<bool> can);

private:
    void ApplyMask();

    QPointer<QWidget> m_hWnd;
    COLORREF m_crTransparent = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    QPixmap m_hBitmap;
};
