#pragma once
// The program as a user runs it: `tarvelinnet --service` in a throw-away home with a settings
// store prepared beforehand, stopped by signals, looked at only through its web pages, the files
// of its data folder and its event log.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

#include "sim/TestSupport.h"

namespace tlnsys {

// A USB identity declared for a COM number (converter chips the probes ask for).
struct SComIdentity {
    const char* vendor = "";
    const char* product = "";
    const char* serial = "";
    const char* kind = ""; // the port kind the search takes for granted ("" to search)
};

// An answer of the web server: status line and body ("" status when nothing came).
struct SHttpAnswer {
    std::string status;
    std::string body;
};

// How long a start of the service over no serial port may take before a test gives it up. Only a
// start that hangs should cross it: on two busy cores a sanitizer build's start, with its restore
// of the stores after a kill, took over a minute.
inline constexpr std::chrono::seconds kStartLimit{180};

class CServiceHome {
public:
    CServiceHome();
    ~CServiceHome();
    CServiceHome(const CServiceHome&) = delete;
    CServiceHome& operator=(const CServiceHome&) = delete;

    std::string Home() const { return m_dir.Path() + "/home"; }
    std::string DataRoot() const { return Home() + "/.local/share/Tarvelin_net/"; }
    std::string SettingsPath() const { return Home() + "/.config/Brivantel/TarvelinNet/settings.db"; }
    int WebPort() const { return m_webPort; }
    // The live-store segments in /dev/shm that belong to this home's program.
    std::vector<std::string> SharedSegments() const;

    // A value below "Software\Brivantel\TarvelinNet\1.00\<section>" in the settings store.
    bool Preset(const std::string& section, const std::string& name, const std::string& value) const;
    // COM number n is the device at path (a pseudo-terminal), with the identity when given.
    bool MapCom(int com, const std::string& path, const SComIdentity& identity = {});
    // Every COM number that MapCom did not name is left out of the search.
    bool LeaveOtherPortsOut() const;

    // Starts the service (false when it did not report running in time).
    bool Start(std::chrono::seconds limit = kStartLimit, std::vector<std::string> extraEnv = {});
    // Starts the service and returns once it serves its search page, while its hardware search
    // runs (false when that did not come in time); "service running" follows when it has ended.
    bool StartSearching(std::chrono::seconds limit, std::vector<std::string> extraEnv = {});
    // Starts the desktop program on the X display instead (false when its web server did not
    // report running in time, that is when its start-up with the hardware search did not end).
    // Stop, Kill, Output and the pages serve it as they serve the service.
    bool StartDesktop(const std::string& display, std::chrono::seconds limit, std::vector<std::string> extraEnv = {});
    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Starts one more program in this home beside the one running, with the same environment
    // (a second instance: a viewer when the settings allow one). The caller waits for it
    // (tlntest::WaitForText) and ends it.
    tlntest::SChild StartAnother(std::vector<std::string> args) const;
    // SIGTERM and the exit code (-1: it did not end in time). The limit only catches a stop that
    // hangs: a desktop program's clean stop took over a minute on an overloaded machine.
    int Stop(std::chrono::seconds limit = std::chrono::seconds(180));
    // SIGKILL, reaped.
    void Kill();
    // What the program wrote to standard error so far.
    std::string Output() const;
    bool WaitForOutput(const std::string& text, std::chrono::seconds limit) const;

    SHttpAnswer Get(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(20)) const;
    // The event log as text (every monthly file, oldest first).
    std::string EventLog() const;
    // The path the list page is asked by ("/" unless set; a configured access code wants
    // "/Listview.htm?C=<stored code>" to see every row).
    void SetListPagePath(std::string path) { m_listPath = std::move(path); }
    // Polls until the condition holds on the list page's body or time runs out; the last body.
    bool WaitForListPage(const std::function<bool(const std::string&)>& ok, std::chrono::seconds limit,
                         std::string* last = nullptr) const;

private:
    std::vector<std::string> Environment(std::vector<std::string> extraEnv) const;
    static std::string ProgramPath();
    bool Launch(std::vector<std::string> args, std::vector<std::string> env, const std::string& ready,
                std::chrono::seconds limit);
    void Drain(int fd);

    tlntest::CTempDir m_dir{"tln-house"};
    std::set<int> m_mapped;
    std::string m_listPath = "/";
    int m_webPort = 0;
    std::string m_shmPrefix;
    pid_t m_pid = -1;
    mutable std::mutex m_outMutex;
    std::string m_out;
    std::thread m_drain;
};

// CPU seconds (user + system) the process used so far; -1 when unreadable.
double ProcessCpuSeconds(pid_t pid);
// Resident set size in KiB; -1 when unreadable.
long ProcessRssKiB(pid_t pid);

// True when a program of that name is on PATH.
bool HaveProgram(const std::string& name);
// Runs a program found on PATH with the argument vector; its standard output.
std::string RunProgram(const std::string& name, std::vector<std::string> args);

// Counts the occurrences of text in all.
int CountOf(const std::string& all, const std::string& text);

// The address sanitizer's runtime when this process loaded it as a library ("" when it is linked
// into the program or absent): a library preloaded into the program under test comes after it.
std::string SanitizerRuntime();

} // namespace tlnsys
