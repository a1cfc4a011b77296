/*
 * Finds, measures and moves windows through xcb, and reads the Caps Lock state. Finding, measuring
 * and moving each open their own server connection and close it on return; a window id found by
 * one call still works in the next because ids belong to the server, not to a connection. Without
 * a usable display the functions return 0 or false.
 */
#include "core/qt/X11Windows.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace {

struct SConnection {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    // On failure conn stays null or root stays 0, and operator bool turns either into false.
    // Without DISPLAY no connection is tried.
    SConnection() {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return;
        int screenNumber = 0;
        conn = xcb_connect(display, &screenNumber);
        // xcb_connect reports failure through an error object rather than null, and that object
        // must still be released with xcb_disconnect.
        if (!conn || xcb_connection_has_error(conn)) {
            if (conn)
                xcb_disconnect(conn);
            conn = nullptr;
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (it.rem)
            root = it.data->root;
    }
    ~SConnection() {
        if (conn)
            xcb_disconnect(conn);
    }
    SConnection(const SConnection&) = delete;
    SConnection& operator=(const SConnection&) = delete;
    explicit operator bool() const { return conn && root; }
};

template <typename T> struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// The 1 asks for existing atoms only: an unknown name gives XCB_ATOM_NONE, for which Property
// returns an empty text.
xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    if (property == XCB_ATOM_NONE)
        return {};
    // The length counts 32-bit units, so at most 4096 bytes are read and a longer text is cut. A
    // missing property comes back with format 0 and gives an empty string.
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr));
    if (!r || r->format != 8)
        return {};
    const int len = xcb_get_property_value_length(r.get());
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())), static_cast<std::size_t>(len));
}

bool Matches(xcb_connection_t* c, xcb_window_t w, const std::string& className, const std::string& title,
             xcb_atom_t netWmName, xcb_atom_t utf8) {
    // WM_CLASS holds "instance\0class\0".
    const std::string wmClass = Property(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    // For "xterm\0XTerm\0" the split is at 5 and the class compared is "XTerm", with case.
    const std::size_t split = wmClass.find('\0');
    if (split == std::string::npos)
        return false;
    std::string cls = wmClass.substr(split + 1);
    if (const std::size_t end = cls.find('\0'); end != std::string::npos)
        cls.resize(end);
    if (cls != className)
        return false;
    std::string name = Property(c, w, netWmName, utf8);
    if (name.empty())
        name = Property(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    return name == title;
}

} // namespace

WindowId FindX11Window(const std::string& className, const std::string& title) {
    SConnection x;
    if (!x)
        return 0;
    const xcb_atom_t netWmName = InternAtom(x.conn, "_NET_WM_NAME");
    const xcb_atom_t utf8 = InternAtom(x.conn, "UTF8_STRING");
    Reply<xcb_query_tree_reply_t> top(xcb_query_tree_reply(x.conn, xcb_query_tree(x.conn, x.root), nullptr));
    if (!top)
        return 0;
    const xcb_window_t* children = xcb_query_tree_children(top.get());
    const int count = xcb_query_tree_children_length(top.get());
    // Top-level windows and their direct children are searched, no deeper. X11 lists siblings from
    // bottom to top, so the lowest matching one is found first.
    for (int i = 0; i < count; ++i) {
        if (Matches(x.conn, children[i], className, title, netWmName, utf8))
            return children[i];
        // A reparenting window manager puts the client window inside its frame.
        Reply<xcb_query_tree_reply_t> inner(xcb_query_tree_reply(x.conn, xcb_query_tree(x.conn, children[i]), nullptr));
        if (!inner)
            continue;
        const xcb_window_t* grand = xcb_query_tree_children(inner.get());
        const int grandCount = xcb_query_tree_children_length(inner.get());
        for (int j = 0; j < grandCount; ++j) {
            if (Matches(x.conn, grand[j], className, title, netWmName, utf8))
                return grand[j];
        }
    }
    return 0;
}

bool GetX11WindowRect(WindowId window, SRect& rc) {
    SConnection x;
    if (!x || window == 0 || window > 0xFFFFFFFFu)
        return false;
    const auto w = static_cast<xcb_window_t>(window);
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(x.conn, xcb_get_geometry(x.conn, w), nullptr));
    if (!g)
        return false;
    // Geometry positions are relative to the parent, so the window's own origin is translated to
    // the root. A client at 4,24 in a borderless frame at 100,100 gives left 104, top 124.
    Reply<xcb_translate_coordinates_reply_t> t(
        xcb_translate_coordinates_reply(x.conn, xcb_translate_coordinates(x.conn, w, x.root, 0, 0), nullptr));
    if (!t)
        return false;
    rc = {t->dst_x, t->dst_y, t->dst_x + g->width, t->dst_y + g->height};
    return true;
}

bool MoveX11Window(WindowId window, const SRect& rc) {
    SConnection x;
    if (!x || window == 0 || window > 0xFFFFFFFFu || rc.IsEmpty())
        return false;
    // The values must follow the order of the mask bits: x, y, width, height. A negative left
    // keeps its bit pattern in the cast and the server reads it as signed.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(rc.left), static_cast<std::uint32_t>(rc.top),
                                    static_cast<std::uint32_t>(rc.Width()), static_cast<std::uint32_t>(rc.Height())};
    const xcb_void_cookie_t cookie = xcb_configure_window_checked(
        x.conn, static_cast<xcb_window_t>(window),
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    // Waiting for the check makes sure the server has handled the request before the connection
    // closes.
    std::unique_ptr<xcb_generic_error_t, FreeDeleter<xcb_generic_error_t>> error(xcb_request_check(x.conn, cookie));
    return !error;
}

bool X11CapsLockOn() {
    // Opened once and kept for the process; if that attempt fails, later calls keep returning
    // false.
    static SConnection connection;
    if (!connection || xcb_connection_has_error(connection.conn))
        return false;
    Reply<xcb_query_pointer_reply_t> r(
        xcb_query_pointer_reply(connection.conn, xcb_query_pointer(connection.conn, connection.root), nullptr));
    return r && (r->mask & XCB_MOD_MASK_LOCK) != 0;
}
