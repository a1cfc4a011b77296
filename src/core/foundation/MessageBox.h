#pragma once
// Message boxes asked for by code without a UI of its own. The UI installs a presenter that
// shows them on the UI thread (a self-closing box when a time is given). Without a presenter
// (service mode, tests, tools) the message goes to standard error and the box counts as timed
// out.
//
// From a worker thread, only NotifyUser() may be used: it hands the message over and returns
// at once, so a worker never waits for a person and never owns a window.

#include <string>

// Style bits and results, with the values the program's callers use.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNO = 0x4,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7, IDTIMEOUT = -1 };

class IMessagePresenter {
public:
    virtual ~IMessagePresenter() = default;
    // Shows a modal box on the UI thread and returns the button's result, or IDTIMEOUT when
    // timeoutMs > 0 passed without an answer. Called on the UI thread only.
    virtual int Show(const std::string& text, const std::string& caption, unsigned style, int timeoutMs) = 0;
    // Shows a box without waiting for it (any thread).
    virtual void Notify(const std::string& text, const std::string& caption, unsigned style, int timeoutMs) = 0;
};

void SetMessagePresenter(IMessagePresenter* presenter);

// A modal box on the UI thread; IDTIMEOUT without a presenter.
int MessageBox(const std::string& text, const std::string& caption, unsigned style = MB_OK);

// A modal box that closes itself after ms milliseconds (result IDTIMEOUT then).
int TimedMessageBox(const std::string& text, const std::string& caption, unsigned style, int ms);

// Tells the user without waiting (any thread).
void NotifyUser(const std::string& text, const std::string& caption, unsigned style = MB_OK, int ms = 0);
