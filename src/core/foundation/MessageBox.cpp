/*
 * Sends message boxes to one shared presenter, or to standard error while none is set; modal boxes
 * go through TimedMessageBox, notices through Notify.
 */
#include "core/foundation/MessageBox.h"

#include <atomic>
#include <cstdio>

namespace {
// Not owned: nothing here deletes the presenter, so it must outlive its last use.
std::atomic<IMessagePresenter*> g_presenter{nullptr};

void ToStandardError(const std::string& text, const std::string& caption) {
    std::fprintf(stderr, "tarvelinnet: %s: %s\n", caption.c_str(), text.c_str());
}
} // namespace

void SetMessagePresenter(IMessagePresenter* presenter) { g_presenter.store(presenter); }

int TimedMessageBox(const std::string& text, const std::string& caption, unsigned style, int ms) {
    // Loaded once, so the test and the call use the same pointer.
    if (IMessagePresenter* p = g_presenter.load())
        return p->Show(text, caption, style, ms);
    ToStandardError(text, caption);
    return IDTIMEOUT;
}

int MessageBox(const std::string& text, const std::string& caption, unsigned style) {
    // 0 means no time limit.
    return TimedMessageBox(text, caption, style, 0);
}

void NotifyUser(const std::string& text, const std::string& caption, unsigned style, int ms) {
    if (IMessagePresenter* p = g_presenter.load())
        p->Notify(text, caption, style, ms);
    else
        ToStandardError(text, caption);
}
