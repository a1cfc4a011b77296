#pragma once
// What the tests of the running desktop program on a virtual X display share: its windows found
// by title, keys typed into them as a user would, and its event log.

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/mman.h>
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

// Gives the window the keyboard focus and types the keys into it.
inline std::string TypeInto(const std::string& display, const std::string& window, const std::string& keys) {
    std::vector<std::string> env = EnvironmentWithout({"DISPLAY"});
    env.push_back("DISPLAY=" + display);
    return RunAndRead({"xdotool", "windowfocus", window, "sleep", "0.5", "key", "--clearmodifiers", keys}, env);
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
