#pragma once
// The instrument layout of rows: any channel row can be shown in a floating analog instrument
// (grid/InstrumentWindow.h). OpenInstrument creates it (or brings an open one to the front) with
// the geometry remembered per row in the settings, and sets it up in a fixed order; the count
// helpers serve the instrument commands of the view.
//
// The instrument window itself belongs to the charts subsystem; it is created through the
// installed IInstrumentFactory. The grid reaches the layout through the instrument services
// InstallInstrumentLayout installs.

#include <string>

#include "core/system/Desktop.h"
#include "grid/InstrumentWindow.h"

class CTabulorixTree;
class CTreeItem;
struct SNodeInfo;

struct SGridPoint {
    int x = 0;
    int y = 0;
};

// What a new instrument is constructed with.
struct SInstrumentSetup {
    SNodeInfo* pRecord = nullptr;
    SRect rc{};
    int nFlags = 0;
    int nIcon = -1;
    int nGroup = 0;
    int nAdapterKind = 0;
    int nType = 0;
    double dScaleEnd = 0;
};

class IInstrumentFactory {
public:
    virtual ~IInstrumentFactory() = default;
    // A new instrument window (owned by itself; it tells the grid when it closes), or null.
    virtual IInstrumentWindow* CreateInstrument(const SInstrumentSetup& setup) = 0;
    // The mouse position in the grid's client coordinates.
    virtual SGridPoint CursorPosition() = 0;
};
// Installs the factory (null: no instrument can be opened).
void SetInstrumentFactory(IInstrumentFactory* factory);
// Installs OpenInstrument and CountRegValues as the grid's instrument services; RemoveInstrumentLayout
// takes them away again.
void InstallInstrumentLayout();
void RemoveInstrumentLayout();

// Opens (or raises and moves) the row's instrument; x = y = -1 restores it from its stored
// geometry only. Returns the window or null.
IInstrumentWindow* OpenInstrument(CTabulorixTree& grid, CTreeItem* node, int x, int y, int flags);
// Closes the instrument of a list row and forgets it.
void CloseRowWindow(CTabulorixTree& grid, int row);
// Nodes (shown or not) with an instrument window.
int CountInstrumentWindows(const CTabulorixTree& grid);

// Stored instrument geometries: values "TLN_IS0".."TLN_IS4" (or "CB0".."CB4") in every sub-key
// of the settings base key, at any depth.
int FindValueInRegistry(int index);
int FindValueInRegistryCB();
// The walk behind both: counts (and with erase deletes) the values prefix + digit 0..4 in every
// sub-key of path, recursively. A prefix shorter than 2 characters does nothing.
void CountRegValues(const std::string& path, const std::string& prefix, int& count, bool erase);
