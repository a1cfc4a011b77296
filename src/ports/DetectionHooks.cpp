/*
 * Keeps the process's single hook table, shared by reference.
 */
#include "ports/DetectionHooks.h"

namespace {
SDetectionHooks g_hooks;
} // namespace

const SDetectionHooks& DetectionHooks() {
    return g_hooks;
}

void SetDetectionHooks(SDetectionHooks hooks) {
    // Replaces the whole table; entries left unset become empty.
    g_hooks = std::move(hooks);
}
