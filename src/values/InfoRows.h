#pragma once
// The row formatter of the Info root: the PC's own state, asked of the system on every pass
// (processor load, free memory, page file, battery and mains, the program's resident memory,
// the sound level) and the free space of drives (mount points), measured in the background on
// full passes. The root row shows the program's run time and the update notice.
//
// The system is read under a /proc and a /sys root that tests replace.

#include <cstdint>
#include <string>

class CTabulorixTree;
class CTreeItem;
class CCpuUsage;

// The duration of the call in milliseconds; 0 when the category is switched off.
int UpdateInfoRows(CTabulorixTree& grid, CTreeItem* root, int full, int secondOfDay);

// The roots the Info rows read the system under ("/proc" and "/sys" by default) and the load
// meter they ask (null: the program's shared meter). Start-up and tests.
void SetInfoSystemRoots(std::string procRoot, std::string sysRoot);
void SetInfoCpuUsage(CCpuUsage* usage);

// Battery and mains as the rows use them; 255 and 0xFFFFFFFF stand for unknown.
struct SPowerStatus {
    int nACLineStatus = 255; // 0 off line, 1 on line
    int nBatteryLifePercent = 255;
    std::uint32_t dwBatteryLifeTime = 0xFFFFFFFF; // seconds left
    std::uint32_t dwBatteryFullLifeTime = 0xFFFFFFFF;
};
// Reads the power supplies under sysRoot/class/power_supply.
SPowerStatus ReadPowerStatus(const std::string& sysRoot);

// The run-time text of the root row for s seconds.
std::string RunTimeText(std::int64_t seconds);

// Whether the block device mounted at path (procRoot/self/mountinfo) is removable
// (sysRoot/dev/block); false for a path that is no mount point.
bool IsRemovableMount(const std::string& path, const std::string& procRoot, const std::string& sysRoot);
