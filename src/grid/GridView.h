#pragma once
// What the grid logic asks of the widget that shows the tree: painting, scrolling, the view's
// column sets, a rebuild of the device tree and messages to its parent window. The Qt widget
// implements it; tests put a recorder in its place. Every call comes on the UI thread.

#include <cstdint>

// Key codes used as commands (the Windows numbers).
enum : int { VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_F5 = 0x74, VK_F9 = 0x78, VK_F11 = 0x7A };

class IGridView {
public:
    virtual ~IGridView() = default;
    // Asks for a rebuild of the device tree. The widget runs it as its F9 command once the
    // current event (the refresh pass that asks) is done.
    virtual void RequestRebuild() {}
    // Paints what is invalid now and validates the whole client area.
    virtual void RepaintNow() {}
    virtual void EnsureRowVisible(int /*row*/) {}
    virtual void EnsureColumnVisible(int /*column*/) {}
    // Applies and fits the column set of a view type.
    virtual void ApplyViewColumns(int /*viewType*/) {}
    // Posts a program message to the grid's parent window.
    virtual void PostToParent(std::uint32_t /*message*/, std::int64_t /*wParam*/, std::int64_t /*lParam*/) {}
    // Posts a window message to the program's main window (WM_SYSCOMMAND for minimising).
    virtual void PostToMainWindow(std::uint32_t /*message*/, std::int64_t /*wParam*/, std::int64_t /*lParam*/) {}
    // Whether a modifier key is held right now.
    virtual bool IsKeyHeld(int /*vk*/) { return false; }
};
