#pragma once
// Whether a modifier key is held down right now. Some actions change when the user holds a key
// (SHIFT asks for the online help, CTRL opens a document without its associated program); the
// UI installs the query. The query may ask the window system, which is allowed only on the UI
// thread: the thread that installs the query counts as the UI thread, and only there is it
// called. Every other thread (the modem's threads, the hardware search, the web server) gets the
// keys as the UI thread last saw them; the UI thread refreshes that view with RefreshModifierKeys
// (a timer) and with each query it makes. Without a query no key is held.

#include <functional>

// The modifier keys, with the key numbers the program uses for them (VK_SHIFT, VK_CONTROL).
enum : int { MODKEY_SHIFT = 0x10, MODKEY_CONTROL = 0x11 };

void SetModifierKeyQuery(std::function<bool(int vk)> query);
bool IsModifierKeyDown(int vk);
// On the UI thread: asks the query for both keys and keeps the answer for the other threads.
// Elsewhere it does nothing.
void RefreshModifierKeys();
