#pragma once
// What the tests of the running desktop program on a virtual X display share: its windows found
// by title, keys typed into them as a user would, and its event log.

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DesktopSupport.h"
#include "sim/TestSupport.h"

namespace tlntest {

inline std::string WaitForWindow(const std::string& display, const std::string& title, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string window;
    while (window.empty() && std::chrono::steady_clock::now() < end) {
        window = FindMappedWindow(display, title);
        if (window.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // polling another process
    }
    return window;
}

// Every window of the display with its title, as the failure of a test shows it.
inline std::string WindowTree(const std::string& display) {
    return RunAndRead({"xwininfo", "-display", display, "-root", "-tree"}, EnvironmentWithout({}));
}

// Whether the window is still on the screen (mapped, with its parents).
inline bool IsViewable(const std::string& display, const std::string& window) {
    return RunAndRead({"xwininfo", "-display", display, "-id", window}, EnvironmentWithout({}))
               .find("Map State: IsViewable") != std::string::npos;
}

// What typing into a window came to.
struct STyped {
    bool held = false; // the window had the keyboard focus before the keys and still had it after them
    std::string said;  // what xdotool said
};

// Gives the window the keyboard focus and types the keys once the X server reports the window
// focused. The window's focus-in comes to the program before the keys in the same stream, so the
// toolkit has made it the active window when it reads them (a window shortcut such as Alt+F11
// fires only there). Without a window manager the program may still give the focus to a window
// it maps or activates meanwhile: the focus is given again then, until the limit. Whether the
// window still had the focus after the keys tells whether they reached it; a window no longer
// on the screen gets none.
inline STyped TypeInto(const std::string& display, const std::string& window, const std::string& keys,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<std::string> env = EnvironmentWithout({"DISPLAY"});
    env.push_back("DISPLAY=" + display);
    const std::string id = std::to_string(std::stoul(window, nullptr, 16)); // as xdotool prints it
    // The last line xdotool printed is the window that has the focus (-f: as the X server says).
    const auto focusedIs = [&id](std::string said) {
        while (!said.empty() && said.back() == '\n')
            said.pop_back();
        return said.substr(said.rfind('\n') + 1) == id; // the whole text when it is one line
    };
    STyped typed;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        typed.said = RunAndRead({"xdotool", "getwindowfocus", "-f"}, env);
        if (!focusedIs(typed.said)) {
            if (!IsViewable(display, window)) {
                typed.said += "(the window " + window + " is not on the screen)\n";
                return typed;
            }
            RunAndRead({"xdotool", "windowfocus", window}, env);
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polling the X server
            continue;
        }
        typed.said = RunAndRead({"xdotool", "key", "--clearmodifiers", keys, "getwindowfocus", "-f"}, env);
        typed.held = focusedIs(typed.said);
        return typed;
    }
    return typed;
}

// The exit code of the child once it has ended (128 + the signal when a signal ended it); -1
// when it still runs after the limit (it is left running).
inline int ExitStatusWithin(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polling another process
    }
    return -1;
}

// Types the keys into a window that ends the program with them (Esc in a dialog) and returns its
// exit status (-1: it still ran at the limit). While the window is still there and did not keep
// the focus with the keys, they are typed again; once it is gone it has taken them, and the
// program's shut-down is waited for.
inline int TypeToEndTheProgram(const std::string& display, const std::string& window, const std::string& keys,
                               pid_t pid, std::chrono::seconds limit, STyped& typed) {
    int status = -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (status == -1 && std::chrono::steady_clock::now() < end) {
        bool taken = true;
        if (IsViewable(display, window)) {
            typed = TypeInto(display, window, keys,
                             std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now()));
            taken = typed.held;
        }
        status = ExitStatusWithin(pid, taken ? std::chrono::seconds(60) : std::chrono::seconds(1));
    }
    return status;
}

// The event log of the data root (every monthly file).
inline std::string EventLog(const std::string& dataRoot) {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dataRoot + "Protocol", ec))
        if (e.path().filename().string().find("_Tarvelinlog.txt") != std::string::npos)
            all += ReadFile(e.path());
    return all;
}

} // namespace tlntest
