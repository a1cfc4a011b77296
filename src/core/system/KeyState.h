#pragma once
// Whether a modifier key is held down right now. Some actions change when the user holds a key
// (SHIFT asks for the online help, CTRL opens a document without its associated program); the
// UI installs the query, which may be called from any thread. Without one no key is held.

#include <functional>

// The modifier keys, with the key numbers the program uses for them (VK_SHIFT, VK_CONTROL).
enum : int { MODKEY_SHIFT = 0x10, MODKEY_CONTROL = 0x11 };

void SetModifierKeyQuery(std::function<bool(int vk)> query);
bool IsModifierKeyDown(int vk);
