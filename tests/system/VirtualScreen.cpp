/*
 * Starts an X server with its screen in a file, turns that file into RGB pixels or a PNG, and acts
 * as another X client that finds windows and drops files on them. A picture goes from the screen
 * file through ReadXwdPicture to WritePng or ColourCount. A drop needs a window id from
 * MappedWindow, then opens its own connection and plays the source's side of the drag protocol.
 * The constructor waits for the screen file but does not report failure, so callers ask Ready()
 * first.
 */
#include "VirtualScreen.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <png.h>
#include <regex>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <xcb/xcb.h>

#include "ServiceUnderTest.h"

namespace fs = std::filesystem;

namespace tlnsys {

namespace {

// The caller must make sure four bytes exist at the offset. The cast keeps a byte of 0x80 or more
// from being sign-extended over the bits already gathered.
std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The shift that moves a colour mask's lowest bit to bit 0.
int MaskShift(std::uint32_t mask) {
    int shift = 0;
    // A mask of 0 has no lowest bit, so it is tested first to end the loop. 0x00FF00 gives 8.
    while (mask != 0 && !(mask & 1u)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

SPicture ReadXwdPicture(const std::string& bytes) {
    // The header: 25 big-endian words, then the window name up to the header's size, then the
    // colour entries (12 bytes each), then the rows.
    constexpr std::size_t kHeaderWords = 25, kColourEntry = 12;
    // The highest word read below is 19, at bytes 76 to 79, so this one test covers all the header
    // reads.
    if (bytes.size() < kHeaderWords * 4)
        return {};
    const auto word = [&](int n) { return BigEndian32(bytes, static_cast<std::size_t>(n) * 4); };
    const std::uint32_t headerSize = word(0), version = word(1), format = word(2), width = word(4), height = word(5),
                        byteOrder = word(7), bitsPerPixel = word(11), bytesPerLine = word(12), redMask = word(14),
                        greenMask = word(15), blueMask = word(16), colours = word(19);
    // Taken in 64 bits so that large header values cannot wrap and pass the size test below. A
    // header of 100 bytes with 256 colours puts the first row at 100 + 256 x 12 = 3172.
    const std::uint64_t start = std::uint64_t{headerSize} + std::uint64_t{colours} * kColourEntry;
    // The order matters: width is limited before it is multiplied, so the row length cannot
    // overflow. The last test makes sure that every row lies within the bytes, and the pixel loop
    // relies on it without checks of its own.
    if (version != 7 || format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0 ||
        width > 16384 || height > 16384 || bytesPerLine < width * (bitsPerPixel / 8) ||
        start + std::uint64_t{bytesPerLine} * height > bytes.size())
        return {};
    SPicture p;
    p.width = static_cast<int>(width);
    p.height = static_cast<int>(height);
    p.rgb.resize(std::size_t{width} * height * 3);
    const int step = static_cast<int>(bitsPerPixel / 8);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Rows are bytesPerLine apart, which may be more than the pixels need, so the row
            // offset is not derived from the width.
            const std::size_t at =
                static_cast<std::size_t>(start) + std::size_t{y} * bytesPerLine + std::size_t{x} * step;
            std::uint32_t pixel = 0;
            for (int i = 0; i < step; ++i) {
                const std::uint32_t b = static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
                pixel |= byteOrder == 0 ? b << (8 * i) : b << (8 * (step - 1 - i)); // 0: least significant first
            }
            unsigned char* out = &p.rgb[(std::size_t{y} * width + x) * 3];
            // With a red mask of 0xFF0000 the pixel 0x123456 gives 0x12 here, then 0x34 and 0x56
            // from the usual green and blue masks.
            out[0] = static_cast<unsigned char>((pixel & redMask) >> MaskShift(redMask));
            out[1] = static_cast<unsigned char>((pixel & greenMask) >> MaskShift(greenMask));
            out[2] = static_cast<unsigned char>((pixel & blueMask) >> MaskShift(blueMask));
        }
    return p;
}

bool WritePng(const std::string& path, const SPicture& picture) {
    // The row pointers below are computed from width and height alone, so a buffer of another size
    // is refused before the file is created.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgb.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3)
        return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    // libpng reports an error by jumping back here with a value other than 0, which leads to the
    // else branch. The file and both structures are set before this point and not changed after
    // it, so they are still valid for the cleanup.
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < picture.height; ++y)
            png_write_row(png, &picture.rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) * 3]);
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    png_destroy_write_struct(&png, &info);
    // The file is closed on failure too, since fclose comes before ok. Its result counts because
    // buffered data may fail to reach the disk only now.
    return std::fclose(file) == 0 && ok;
}

std::size_t ColourCount(const SPicture& picture) {
    std::unordered_set<std::uint32_t> colours;
    // Each pixel becomes one 24-bit key, so 0x12, 0x34, 0x56 is stored as 0x123456. An empty
    // picture gives 0.
    for (std::size_t i = 0; i + 2 < picture.rgb.size(); i += 3)
        colours.insert(std::uint32_t{picture.rgb[i]} << 16 | std::uint32_t{picture.rgb[i + 1]} << 8 |
                       picture.rgb[i + 2]);
    return colours.size();
}

CVirtualScreen::CVirtualScreen()
    : m_server(
          {"-screen", "0", std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-fbdir", m_dir.Path()}) {
    // A server without a display name ends the wait at once; otherwise the screen file has 20
    // seconds to appear.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_server.Name().empty() && !Ready() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the screen file being made
}

// Members are destroyed in reverse order, so the server object goes before the folder that holds
// its screen file.
CVirtualScreen::~CVirtualScreen() = default;

bool CVirtualScreen::Ready() const {
    return !m_server.Name().empty() && fs::exists(m_dir.File("Xvfb_screen0"));
}

SPicture CVirtualScreen::Picture() const {
    return ReadXwdPicture(tlntest::ReadFile(m_dir.File("Xvfb_screen0")));
}

std::string CVirtualScreen::MappedWindow(const std::string& title) const {
    const std::string tree = RunProgram("xwininfo", {"xwininfo", "-display", m_server.Name(), "-root", "-tree"});
    // The pattern has no closing quote, so a title need only start with the text: "TarvelinNet"
    // also finds "TarvelinNet - Explorer".
    const std::regex line("(0x[0-9a-f]+) \"" + title);
    for (std::sregex_iterator it(tree.begin(), tree.end(), line), end; it != end; ++it) {
        // The title once more after the window was seen mapped: until then a window the toolkit
        // has just made bears the program's name, not its own title.
        const std::string id = (*it)[1];
        // Each call runs xwininfo again, so the title check sees the window as it is after the map
        // check, not the older listing.
        const auto look = [&] { return RunProgram("xwininfo", {"xwininfo", "-display", m_server.Name(), "-id", id}); };
        if (look().find("Map State: IsViewable") != std::string::npos &&
            look().find("Window id: " + id + " \"" + title) != std::string::npos)
            return id;
    }
    return {};
}

} // namespace tlnsys

namespace tlnsys {

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    // The 0 asks the server to create the atom if it does not exist yet. A failed request leaves
    // no reply and gives XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = XCB_ATOM_NONE;
    if (r)
        atom = r->atom;
    std::free(r);
    return atom;
}

void SendClientMessage(xcb_connection_t* c, xcb_window_t to, xcb_atom_t type, const std::uint32_t (&data)[5]) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = to;
    e.type = type;
    for (int i = 0; i < 5; ++i)
        e.data.data32[i] = data[i];
    // With no event mask the X server delivers the event to the client that created the window.
    // The flush is needed because xcb otherwise keeps the request in its buffer while the caller
    // waits for an answer.
    xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(c);
}

} // namespace

bool CVirtualScreen::DropFile(const std::string& window, int x, int y, const std::string& path) const {
    xcb_connection_t* c = xcb_connect(m_server.Name().c_str(), nullptr);
    // xcb_connect hands back an object even when connecting failed, so the error is asked for
    // separately and the object still has to be released.
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The id is hexadecimal with its 0x prefix. An empty one, MappedWindow's answer for no match,
    // makes stoul throw, so callers check it first.
    const auto target = static_cast<xcb_window_t>(std::stoul(window, nullptr, 16));
    // The point in root coordinates.
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        c,
        xcb_translate_coordinates(c, target, screen->root, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)),
        nullptr);
    if (!at) {
        xcb_disconnect(c);
        return false;
    }
    // x goes in the upper 16 bits and y in the lower: 110, 340 gives 0x006E0154. The 16-bit cast
    // stops a negative y from overwriting x with its sign bits.
    const std::uint32_t rootPoint = static_cast<std::uint32_t>(at->dst_x) << 16 | static_cast<std::uint16_t>(at->dst_y);
    std::free(at);

    const xcb_atom_t selection = Atom(c, "XdndSelection"), enter = Atom(c, "XdndEnter"),
                     position = Atom(c, "XdndPosition"), status = Atom(c, "XdndStatus"), drop = Atom(c, "XdndDrop"),
                     finished = Atom(c, "XdndFinished"), leave = Atom(c, "XdndLeave"), copy = Atom(c, "XdndActionCopy"),
                     uriList = Atom(c, "text/uri-list");
    // The drag source: a window of its own that owns the drag's selection.
    const xcb_window_t source = xcb_generate_id(c);
    // The window is never mapped. It serves as the selection's owner and as the address for the
    // target's replies, so it must live until the drag is over.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, source, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, 0, nullptr);
    xcb_set_selection_owner(c, source, selection, XCB_CURRENT_TIME);

    const std::string uris = "file://" + path + "\r\n";
    // Answers the target's request for the dragged data: the file's URI.
    const auto giveData = [&](const xcb_selection_request_event_t* r) {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = r->time;
        n.requestor = r->requestor;
        n.selection = r->selection;
        n.target = r->target;
        // A reply without a property means refusal, and this stays so for any type other than the
        // URI list.
        n.property = XCB_ATOM_NONE;
        if (r->target == uriList) {
            const xcb_atom_t property = r->property != XCB_ATOM_NONE ? r->property : r->target;
            // The data is stored before the notification is sent, because the requestor reads the
            // property once notified.
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, property, uriList, 8,
                                static_cast<std::uint32_t>(uris.size()), uris.data());
            n.property = property;
        }
        xcb_send_event(c, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
        xcb_flush(c);
    };
    // Waits for a client message of the type up to the time, serving data requests meanwhile;
    // the message's second word, or nothing.
    const auto waitFor = [&](xcb_atom_t type,
                             std::chrono::steady_clock::time_point until) -> std::optional<std::uint32_t> {
        while (std::chrono::steady_clock::now() < until) {
            // Polling rather than blocking lets the deadline be checked even when no event comes.
            // Events that are neither the awaited message nor a data request are dropped.
            xcb_generic_event_t* e = xcb_poll_for_event(c);
            if (!e) {
                if (xcb_connection_has_error(c))
                    return std::nullopt;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            std::optional<std::uint32_t> word;
            // The top bit marks events sent by another client, as the target's replies are;
            // without the mask they would not compare equal to the plain event codes.
            const std::uint8_t kind = e->response_type & 0x7F;
            if (kind == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
                if (m->type == type)
                    word = m->data.data32[1];
            } else if (kind == XCB_SELECTION_REQUEST) {
                giveData(reinterpret_cast<const xcb_selection_request_event_t*>(e));
            }
            std::free(e);
            if (word)
                return word;
        }
        return std::nullopt;
    };

    // A window that is still settling refuses the drag, and a program that a loaded machine
    // holds up answers late: the drag is then left and made again, as a user would, until the
    // window takes it or the time is up.
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + 120s;
    bool taken = false;
    while (!taken && std::chrono::steady_clock::now() < end) {
        // The top byte of the second word is the protocol version, 5. Its lowest bit is clear
        // because the offered types fit in the three words that follow.
        SendClientMessage(c, target, enter, {source, 5u << 24, uriList, XCB_ATOM_NONE, XCB_ATOM_NONE});
        SendClientMessage(c, target, position, {source, 0, rootPoint, XCB_CURRENT_TIME, copy});
        // One attempt waits at most 30 seconds and never past the overall limit: with 20 seconds
        // left it waits 20.
        const std::optional<std::uint32_t> answer =
            waitFor(status, std::min(end, std::chrono::steady_clock::now() + 30s));
        // Bit 0 of the status says whether the target would accept a drop here. No answer and a
        // refusal both lead to another attempt.
        if (answer && (*answer & 1u) != 0) {
            SendClientMessage(c, target, drop, {source, 0, XCB_CURRENT_TIME, 0, 0});
            // The target asks for the data during this wait, and waitFor serves it. Once the drop
            // is sent the loop ends whatever comes, since a repeat could hand over the file twice.
            taken = waitFor(finished, end).has_value();
            break;
        }
        // Ends this drag on the target's side before the next attempt enters anew.
        SendClientMessage(c, target, leave, {source, 0, 0, 0, 0});
        if (xcb_connection_has_error(c))
            break;
        std::this_thread::sleep_for(200ms); // polling the target again until the deadline
    }
    // Comes after the wait for the finished message, since destroying the owner earlier would take
    // the selection away while the target may still be reading it.
    xcb_destroy_window(c, source);
    xcb_disconnect(c);
    return taken;
}

} // namespace tlnsys
