#pragma once
// Facts about the computer and the system the program runs on, for start-up, the event log,
// the crash report, the PC-information rows and the windows: the system class, an edition
// text, the program's version, administrator rights, remote sessions, a 32-bit process on a
// 64-bit kernel, memory, the monotonic clock, monitor geometry and the wM-Bus edition.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/system/Desktop.h"

// The system class stored in gTVS.nOSClass. This program always reports the class of a current
// desktop system, so every caller takes its modern branch.
constexpr int OS_CLASS_CURRENT = 31;

// The system class; build, release id and revision receive the kernel's version numbers
// (major, minor, patch level).
int GetOSClass(int* build = nullptr, int* releaseId = nullptr, int* revision = nullptr);

// "LINUX_<distribution id>_<version id>_<kernel release>", then "_64" for a 32-bit process on
// a 64-bit kernel and "_<n>CPU" with more than one processor. Characters other than letters,
// digits, '.', '-' and '_' become '_'.
std::string GetWindowsEditionText();
// The same from given parts (the text of an os-release file, the kernel release).
std::string BuildEditionText(std::string_view osRelease, std::string_view kernelRelease, bool is32On64, int cpus);

// The program's version: kind 0 the product version ("1.0.0"), kind 1 the file version
// ("1.0.0.0"), kind 2 "V. " and the file version; "Error" for another kind. The binary file
// version goes to hi (major << 16 | minor) and lo (patch << 16 | tweak).
std::string GetVersionString(int kind, std::uint32_t* hi = nullptr, std::uint32_t* lo = nullptr);

// 1 when the effective user is root.
int IsUserAdministrator();

// 1 when the program runs in a remote (SSH) session.
int IsRemoteSession();
// The same from an environment lookup (tests).
int IsRemoteSessionIn(const char* (*getEnv)(const char*));

// 1 for a 32-bit process on a 64-bit kernel, 0 otherwise.
int IsWow64();

// The memory status record (64 bytes, dwLength set), filled from sysinfo and /proc.
struct SMemoryStatus {
    std::uint32_t dwLength;
    std::uint32_t dwMemoryLoad; // percent of physical memory in use
    std::uint64_t ullTotalPhys;
    std::uint64_t ullAvailPhys;
    std::uint64_t ullTotalPageFile; // physical memory plus swap
    std::uint64_t ullAvailPageFile;
    std::uint64_t ullTotalVirtual; // the process's address space
    std::uint64_t ullAvailVirtual;
    std::uint64_t ullAvailExtendedVirtual; // always 0
};
static_assert(sizeof(SMemoryStatus) == 64);

// Fills the record from the running system; 1 on success, 0 when /proc cannot be read.
int GetMemoryStatus(SMemoryStatus& status);
// The same from the texts of /proc/meminfo and /proc/self/status (tests).
[[nodiscard]] int ParseMemoryStatus(std::string_view meminfo, std::string_view selfStatus, SMemoryStatus& status);

// 1 when the monotonic clock is usable and no PCI device with a known unreliable timer is
// present under pciRoot (sysfs device folders with "vendor" and "device" files).
int IsPerfCounterReliable(const std::string& pciRoot = "/sys/bus/pci/devices");

// 1 when the rectangle meets the work area of the monitor nearest to it; 1 for a null one.
int IsRectOnMonitor(const SRect& rc, int unused = 0);

// The invisible frame borders (left, top, right, bottom) a window manager adds: the window
// rectangles here are the frames' own, so all are 0. Returns 0.
int GetDwmFrameBorders(WindowId window, SRect& borders);

// The window's rectangle; 1 on success.
int GetWindowBounds(WindowId window, SRect& rc);

// Raises, activates and shows the window, restoring it when minimised; 1 on success.
int BringWindowToFront(WindowId window);

// The local server name a running wM-Bus edition of the program listens on.
constexpr const char* kWMBusEditionServerName = "TarvelinMain-wM-Bus-Trakka";

// 1 when a local server of that name accepts connections (a wM-Bus edition runs).
int IsWMBusEditionRunning();
// 1 when a local (Unix-domain) server of the name listens: in the abstract namespace or as a
// socket file of that name in the temporary folder ($TMPDIR or /tmp), or at the name itself
// when it is an absolute path.
int IsLocalServerListening(const std::string& name);
