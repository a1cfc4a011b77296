/*
 * Keeps one replaceable start hook and calls it unless it is empty or CTRL is down.
 */
#include "core/app/AboutStarter.h"

#include "core/system/KeyState.h"

namespace {
std::function<int()> g_start;
} // namespace

void SetAboutStarter(std::function<int()> start) {
    g_start = std::move(start);
}

int StartAboutAfterSearch() {
    if (!g_start || IsModifierKeyDown(MODKEY_CONTROL))
        return 0;
    return g_start();
}
