/*
 * Keeps the desktop the core asks in one atomic pointer; while that is null, Desktop() hands out a
 * headless object that lives as long as the program.
 */
#include "core/system/Desktop.h"

#include <atomic>

namespace {
// One monitor of 1920 x 1080 without a task bar and without windows.
class CHeadlessDesktop final : public IDesktop {
public:
    SRect PrimaryWorkArea() override { return {0, 0, 1920, 1080}; }
    SRect WorkAreaNearest(const SRect&) override { return PrimaryWorkArea(); }
    bool GetWindowRect(WindowId, SRect&) override { return false; }
    bool BringToFront(WindowId) override { return false; }
    WindowId FindTopLevelWindow(const std::string&, const std::string&) override { return 0; }
    bool MoveWindowNoActivate(WindowId, const SRect&) override { return false; }
};

CHeadlessDesktop g_headless;
std::atomic<IDesktop*> g_desktop{nullptr};
} // namespace

void SetDesktop(IDesktop* desktop) {
    // Release pairs with the acquire in Desktop(): a thread that sees the pointer also sees the
    // object built before it was installed.
    g_desktop.store(desktop, std::memory_order_release);
}

IDesktop& Desktop() {
    IDesktop* d = g_desktop.load(std::memory_order_acquire);
    return d ? *d : g_headless;
}
