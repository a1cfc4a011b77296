/*
 * Runs the Qt desktop and the X11 window functions against real windows, and the colour cache
 * against a palette built by hand. The first test lets CQtDesktop act on a widget of the test
 * process itself. The second starts its own X server, plays a foreign program over a separate xcb
 * connection, and checks the lookups first directly, then through SetDesktop and
 * FindGoogleEarthWindow. There the order matters: DISPLAY must name the server and the window must
 * exist before anything is looked up.
 */
#include "core/qt/QtDesktop.h"
#include "core/qt/X11Windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

#include "core/system/Utilities.h"
#include "sim/TestSupport.h"

extern char** environ;

namespace {

// QApplication keeps references to argc and argv, so both are static like the application itself.
// The first call builds it and later calls return the same one, since Qt allows one application
// object per process.
QApplication& App() {
    static int argc = 1;
    static char name[] = "tln_core_desktop_qt_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

TEST(QtDesktop, ScreensAndOwnWindows) {
    App();
    CQtDesktop desktop;
    const SRect wa = desktop.PrimaryWorkArea();
    EXPECT_FALSE(wa.IsEmpty());
    EXPECT_EQ(desktop.WorkAreaNearest({wa.right + 5000, 0, wa.right + 5100, 100}), wa)
        << "a rectangle off every screen gets the nearest one";

    QWidget window;
    window.setGeometry(40, 50, 300, 200);
    window.show();
    const auto id = static_cast<WindowId>(window.winId());
    SRect rc{};
    ASSERT_TRUE(desktop.GetWindowRect(id, rc));
    EXPECT_EQ(rc.Width(), window.frameGeometry().width());
    // Minimised first, so that BringToFront has to restore the window and not merely raise it.
    window.showMinimized();
    EXPECT_TRUE(desktop.BringToFront(id));
    EXPECT_FALSE(window.isMinimized());
    // SRect holds edges, not sizes: {10, 20, 410, 320} is 400 wide, the width read back below.
    EXPECT_TRUE(desktop.MoveWindowNoActivate(id, {10, 20, 410, 320}));
    EXPECT_EQ(window.geometry().width(), 400);
    EXPECT_FALSE(desktop.BringToFront(0));
}

// An X server of its own for one test.
class XServer {
public:
    const std::string& Display() const { return m_server.Name(); }

private:
    tlntest::CXServer m_server{{"-screen", "0", "1280x1024x24"}};
};

void SetStringProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, const std::string& value) {
    // Format 8 makes the length count bytes. It comes from size(), so the null characters inside a
    // class value are sent too.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(value.size()), value.data());
}

// Creates and maps a top-level window with the given class ("instance\0class\0") and title.
xcb_window_t MapTopLevelWindow(xcb_connection_t* c, xcb_screen_t* screen, std::int16_t x, std::int16_t y,
                               std::uint16_t width, std::uint16_t height, const std::string& wmClass,
                               const std::string& title) {
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, x, y, width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    // Class and title are set before the window is mapped, so it never shows up without them.
    SetStringProperty(c, w, XCB_ATOM_WM_CLASS, wmClass);
    SetStringProperty(c, w, XCB_ATOM_WM_NAME, title);
    xcb_map_window(c, w);
    return w;
}

TEST(X11Windows, FindsMeasuresAndMovesAnotherProgramsWindow) {
    XServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    // The lookups take no display name, so the environment has to lead them to this server.
    setenv("DISPLAY", server.Display().c_str(), 1);

    // The "other program": a top-level window with the globe viewer's class and title.
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(server.Display().c_str(), &screenNumber);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The length is given because a plain C string would end at the first null: 16 bytes for the
    // instance with its null and 8 for the class make 24.
    const xcb_window_t w = MapTopLevelWindow(c, screen, 100, 120, 500, 400,
                                             std::string("googleearth-bin\0QWidget\0", 24), "Google Earth Pro");
    xcb_flush(c);
    // A window with the right title but another class does not count.
    MapTopLevelWindow(c, screen, 0, 0, 50, 50, std::string("x\0Other\0", 8), "Google Earth");
    // The server handles one connection's requests in order, so once this reply is here both
    // windows exist. The reply is allocated by xcb and freed by the caller.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // round trip

    EXPECT_EQ(FindX11Window("QWidget", "Google Earth Pro"), w);
    // This exact title exists only on the window of class Other. The result 0 also shows that a
    // title which merely begins with the text does not match.
    EXPECT_EQ(FindX11Window("QWidget", "Google Earth"), 0u);
    SRect rc{};
    ASSERT_TRUE(GetX11WindowRect(w, rc));
    // Position plus size gives the far edges: 100 + 500 = 600 and 120 + 400 = 520.
    EXPECT_EQ(rc, (SRect{100, 120, 600, 520}));
    ASSERT_TRUE(MoveX11Window(w, {0, 0, 640, 480}));
    ASSERT_TRUE(GetX11WindowRect(w, rc));
    EXPECT_EQ(rc, (SRect{0, 0, 640, 480}));

    // The whole way through the utilities: the globe viewer is found and placed above the
    // chart strip (work area 1000 x 1000 of a stand-in desktop with the X11 lookups).
    class Desktop : public IDesktop {
    public:
        SRect PrimaryWorkArea() override { return {0, 0, 1000, 1000}; }
        SRect WorkAreaNearest(const SRect&) override { return PrimaryWorkArea(); }
        bool GetWindowRect(WindowId id, SRect& r) override { return GetX11WindowRect(id, r); }
        bool BringToFront(WindowId) override { return false; }
        WindowId FindTopLevelWindow(const std::string& cls, const std::string& t) override {
            return FindX11Window(cls, t);
        }
        bool MoveWindowNoActivate(WindowId id, const SRect& r) override { return MoveX11Window(id, r); }
    } desktop;
    SetDesktop(&desktop);
    SRect chart{};
    GetDefaultWindowRect(-8, 0, chart); // strip from 800 to 1000
    SRect former{};
    // The former rectangle is the one from the direct move above; the window itself then fills the
    // 1000 x 800 left over the strip.
    EXPECT_EQ(FindGoogleEarthWindow(true, former), 1);
    EXPECT_EQ(former, (SRect{0, 0, 640, 480}));
    ASSERT_TRUE(GetX11WindowRect(w, rc));
    EXPECT_EQ(rc, (SRect{0, 0, 1000, 800}));
    // The desktop is a local object, so its pointer is taken back before the object goes out of
    // scope.
    SetDesktop(nullptr);

    xcb_disconnect(c);
    unsetenv("DISPLAY");
    EXPECT_EQ(FindX11Window("QWidget", "Google Earth Pro"), 0u) << "no X server named";
}

} // namespace

#include <QPalette>

#include "core/qt/SystemColours.h"

namespace {

TEST(SystemColours, CachedAsColorrefFromThePalette) {
    App();
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(0x11, 0x22, 0x33));
    palette.setColor(QPalette::Active, QPalette::Base, QColor(0xFE, 0xFD, 0xFC));
    EXPECT_EQ(CacheSystemColours(palette), 15);
    // Red 0x11 lands in bits 0 to 7, green 0x22 in 8 to 15 and blue 0x33 in 16 to 23, which reads
    // as 0x332211. Index 2 shares the highlight colour; index 5 takes the base colour.
    EXPECT_EQ(GetSysColorCached(13), 0x332211u) << "COLORREF keeps red in the low byte";
    EXPECT_EQ(GetSysColorCached(2), 0x332211u);
    EXPECT_EQ(GetSysColorCached(5), 0xFCFDFEu);
    EXPECT_EQ(GetSysColorCached(1), 255u);
}

} // namespace
