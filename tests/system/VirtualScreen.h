#pragma once
// A virtual X server of the test's own for the desktop program, with its screen kept in a file
// (Xvfb's -fbdir), so the test sees what a user at that screen would see and keeps it as a PNG.

#include <string>
#include <vector>

#include "sim/TestSupport.h"

namespace tlnsys {

// A picture as rows of RGB bytes.
struct SPicture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb; // width * height * 3
};

// The picture of an XWD file as Xvfb writes its screen (ZPixmap, 24 or 32 bits a pixel, true
// colour); an empty picture when the bytes are no such file.
SPicture ReadXwdPicture(const std::string& bytes);
// Writes the picture as a PNG file; false when it could not.
bool WritePng(const std::string& path, const SPicture& picture);
// The number of distinct colours of the picture (a blank screen has one).
std::size_t ColourCount(const SPicture& picture);

class CVirtualScreen {
public:
    CVirtualScreen();
    ~CVirtualScreen();
    CVirtualScreen(const CVirtualScreen&) = delete;
    CVirtualScreen& operator=(const CVirtualScreen&) = delete;

    bool Ready() const;
    // The display name (":<n>").
    const std::string& Name() const { return m_server.Name(); }
    // What the screen shows now.
    SPicture Picture() const;
    // The id of a mapped top-level window whose title starts with the text, or "".
    std::string MappedWindow(const std::string& title) const;
    // Drags a file from another program onto the window (id as MappedWindow gives it) and drops
    // it at the point (window coordinates), as a file manager does (the X drag-and-drop
    // protocol): true when the window took the drop.
    bool DropFile(const std::string& window, int x, int y, const std::string& path) const;

    static constexpr int kWidth = 1280, kHeight = 800;

private:
    tlntest::CTempDir m_dir{"tln-screen"};
    // After the folder: the server keeps its screen there.
    tlntest::CXServer m_server;
};

} // namespace tlnsys
