#pragma once
// CStoredDayTree: the tree of one stored day. The day folder (Data/YYYYMMDD, or a year folder,
// or a meter protocol file "YYYYMMDD.dat") tells by its names which devices recorded that day;
// the build inserts each kind's root in its stored-day form. Stores of a stored day are private
// read-only copies of the day files: nothing on disk and nothing in the settings changes, not
// when the day is built, rebuilt (F9) or closed.
//
// Names read from the folder are taken only in the form the program writes them
// (devtree/StoredDayNames.h); others are skipped with a log line. Damaged day files (cut,
// unreadable, a header whose numbers are no numbers) still give their rows; each is logged once
// and, after the build, the user is told once how many there were and the first of them.
//
// Runs on the UI thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devtree/DeviceRoots.h"
#include "devtree/StoredDayFiles.h"

// What a build found wrong in the day folder.
struct SStoredDayDamage {
    std::vector<std::string> files; // damaged day files, relative to the day folder, sorted
    std::vector<std::string> refusedNames;
};

class CStoredDayTree : public CDeviceRoots {
public:
    explicit CStoredDayTree(CTabulorixTree& tree) : CDeviceRoots(tree) {}

    // Builds the tree of the day. 1 when the path was accepted (the caller then tells the
    // window to update its title), 0 when it is neither a year folder nor a day (the tree is
    // left empty).
    int InsertHistoryRoots(const char* dayFolder);

    // The Info root of a stored day: one row per Info day file (at most 31).
    CTreeItem* InsertInfoHistoryRoot(const char* dayFolder);

    // What the last InsertHistoryRoots found damaged or refused.
    const SStoredDayDamage& GetDamage() const { return m_damage; }

    // Checks every day file of a day folder (and of its adapter folders).
    static SStoredDayDamage ScanDayFolder(const std::string& dayFolder);

    // The message the user gets about damaged files ("" when none).
    static std::string DamageMessage(const SStoredDayDamage& damage);

private:
    SStoredDayDamage m_damage;
};

// The import of a weather protocol file (".dat") shown as a stored day, for the weather code to
// install. The build calls it twice with the file's path: mode 1 counts, mode 0 reads. The
// weather station code has no reader of protocol files yet, so nothing installs it and such a
// file gives an empty weather root.
void SetStoredWeatherImport(std::function<int(const std::string& path, int mode)> import);
