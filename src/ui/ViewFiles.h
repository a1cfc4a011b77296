#pragma once
// The names and checks behind the view's file commands: window-copy names, the settings-export
// file, the space a data root needs, whether a folder lies on a removable drive, and the
// address of the GSM check page.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

// What a window copy shows: the main window or one of the chart or instrument windows.
enum EWindowCopyKind : int { COPY_MAIN = 0, COPY_LINE_CHART, COPY_CLASS_CHART, COPY_3D_CHART, COPY_OTHER };

// The label in a window copy's name: the view type's label for the main window (none for types
// other than 0..4), "Linien-Diagramm", "Klassen-Diagramm", "3D-Diagramm" or "AnalogMeter".
std::string WindowCopyLabel(int kind, int viewType);

// "<images>YYYYMMDD_hhmmss_<label>.png": the date of the shown day with the current time.
std::string WindowCopyName(const std::string& imagesPath, std::time_t shownDay, std::time_t now,
                           const std::string& label);

// "<config>YYYYMMDD_hhmmss_Tarvelin.reg".
std::string SettingsExportName(const std::string& configPath, std::time_t now);

// The free space a data root needs, in KB: 20 x (storage days x live stores + 500).
std::uint64_t RequiredFreeKB(int storageDays, int liveStores);

// Whether a folder lies on a removable drive (the "removable" flag of its block device in
// /sys/block); a folder that does not exist yet is judged by its nearest existing parent.
bool IsOnRemovableDrive(const std::string& folder);
// Replaces the check (tests); null restores it.
void SetRemovableDriveQuery(std::function<bool(const std::string&)> query);

// The application's GSM-check page with the modem's identity; "" unless it is an https address.
std::string GsmCheckAddress();
