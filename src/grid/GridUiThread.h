#pragma once
// The grid's UI thread, and running work on it from other threads.

#include <functional>
#include <thread>

// Tells the grid logic which thread is the UI thread (the widget does so at creation).
void SetGridUiThread(std::thread::id id);
bool IsGridUiThread();

// Runs task on the UI thread and waits for it (at once on the UI thread itself, or on the
// calling thread when no UI bridge is installed). The task may run after a false return, so it
// owns what it touches. False when the program stopped before the UI thread ran it, or when the
// calling thread holds a tree lock: the UI thread needs the lock exclusively for its passes and
// edits, so that wait would never end. A debug build stops at an assertion in that case.
// A maxWaitMs above 0 or a cancelled() that turns true ends the wait too (false).
bool RunOnGridUiThread(std::function<void()> task, int maxWaitMs = 0, const std::function<bool()>& cancelled = {});
