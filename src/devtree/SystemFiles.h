#pragma once
// What the Info and Webserver roots read of the running system: mounted drives, batteries,
// sound capture devices and network interfaces, from /proc, /sys and /etc below one root folder
// (normally "/"), so tests can hand in a folder of fixtures instead.

#include <cstdint>
#include <string>
#include <vector>

// The root folder the system files are read below ("" or "/" for the running system).
void SetSystemFilesRoot(std::string root);
const std::string& SystemFilesRoot();

// A drive of the Info root: a block-device or network file system.
struct SDriveEntry {
    std::string mountPoint; // the row's text
    std::string source;     // device or network source
    std::string fsType;
    std::string label;    // file-system label, "" when none
    std::uint32_t serial; // the first 32 bits of the file system's UUID, 0 when none
    int driveType;        // 2 removable, 3 fixed, 4 network
};

// The drives from <root>/proc/self/mounts: block devices (no loop devices, no optical or
// image file systems) and network file systems; each source once (bind mounts), "/" first, at
// most 26.
std::vector<SDriveEntry> ListDrives();
// Whether a battery is among <root>/sys/class/power_supply.
bool HasSystemBattery();
// Capture devices listed in <root>/proc/asound/pcm.
int CountCaptureDevices();

// The file-system serial of the root drive, noted by the Info root (S0 inputs without a device
// text are named by it).
std::uint32_t& SystemVolumeSerial();
